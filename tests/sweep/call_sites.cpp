#include "call_sites.h"

#include <cstdio>
#include <map>

#include "failure/check_os.h"
#include "platform/win_constants.h"

namespace lu::sweep {

namespace {

using sim::Op;

// Codes of the cryptographic provider that win_constants.h does not name.
constexpr Dword kNteBadHash = 0x80090002;
constexpr Dword kNteBadHashState = 0x8009000C;
constexpr Dword kNteProviderDllFail = 0x8009001D;
constexpr Dword kErrorFilenameTooLong = 206;

// Opening a file that is there: gone in between, no right, held by another.
const std::vector<Dword> kOpenErrors = {2, 3, 5, 32};
// Creating one: its directory gone, no right, held by another, disk full.
const std::vector<Dword> kCreateErrors = {3, 5, 32, 112};
const std::vector<Dword> kReadErrors = {5, 30, 33};
const std::vector<Dword> kWriteErrors = {5, 29, 33, 112};
const std::vector<Dword> kFlushErrors = {5, 29, 112};
const std::vector<Dword> kCopyErrors = {2, 3, 5, 32, 80, 112};
const std::vector<Dword> kMoveErrors = {2, 3, 5, 32, 112, 183};
const std::vector<Dword> kReplaceErrors = {2, 5, 32, 1175, 1176, 1177};
const std::vector<Dword> kDeleteErrors = {2, 3, 5, 32};
// 2 and 3 would say "there is no file", which the fingerprint reads as an
// answer, not a failure: an existing file never gives them.
const std::vector<Dword> kAttributeErrors = {5, 32};
const std::vector<Dword> kWaitErrors = {6};

// Calls that report no failure; the releases, whose result the logic never
// looks at (a valid handle is always released); and the directory search,
// which only the settings files' presence test falls back on, never in a run
// without faults.
const std::set<Op> kNeverFailed = {
    Op::GetLastError,  Op::SetLastError,    Op::SetErrorMode,     Op::GetCommandLineA,
    Op::GetLocalTime,  Op::GetThreadLocale, Op::CharUpperBuffA,   Op::CloseHandle,
    Op::Sleep,         Op::FindClose,       Op::CryptDestroyHash, Op::CryptReleaseContext,
    Op::FindFirstFileA};

// The calls whose argument is the file they work on.
const std::set<Op> kFileCalls = {Op::GetFileAttributesA, Op::CreateFileA,  Op::ReadFile,
                                 Op::WriteFile,          Op::GetFileSize,  Op::SetFilePointer,
                                 Op::FlushFileBuffers,   Op::CopyFileA,    Op::SetFileAttributesA,
                                 Op::MoveFileExA,        Op::ReplaceFileA, Op::DeleteFileA,
                                 Op::CreateProcessA};

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

Site Make(SiteKind kind, MessageForm form, std::string text, std::vector<Dword> codes) {
  return Site{kind, form, std::move(text), std::move(codes), false};
}
Site CheckOsSite(std::string action, std::vector<Dword> codes) {
  return Make(SiteKind::Reported, MessageForm::CheckOs, std::move(action), std::move(codes));
}
Site FixedSite(std::string text, std::vector<Dword> codes) {
  return Make(SiteKind::Reported, MessageForm::Fixed, std::move(text), std::move(codes));
}

constexpr char kStreamRead[] = "Stream read error";
constexpr char kStreamWrite[] = "Stream write error";
constexpr char kLaunchUnclear[] = "已启动新登录器，但无法确认其进程状态；请检查恢复目录";
constexpr char kNoOnlineRollback[] = "新进程状态不明确，保留现场，未执行在线回滚。";
constexpr char kEndedEarly[] = "新登录器提前退出，退出码：";
constexpr char kRestartFailed[] = "旧版本重启失败：";
constexpr char kRestoredByMove[] = "原登录器已由恢复副本移回原位";

// A part of the expected message: the first failure, or one added to it.
struct Piece {
  std::string Prefix;
  Site From;
  Dword Code = 0;
  bool EmptyText = false;
  bool EmptyPath = false;
  std::optional<Dword> ExitCode;  // a launcher that ended early
};

std::string Hex8(Dword value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

std::string Render(const Piece& piece, sim::SimWindows& texts) {
  const std::string text = piece.EmptyText ? std::string() : SystemErrorText(texts, piece.Code);
  const std::string code = std::to_string(static_cast<std::int32_t>(piece.Code));
  const std::string path = piece.EmptyPath ? std::string() : piece.From.Text;
  std::string message;
  switch (piece.From.Form) {
    case MessageForm::CheckOs:
      message = piece.From.Text + "（错误 " + code + "：" + text + "）";
      break;
    case MessageForm::CannotOpen:
      message = "Cannot open file \"" + path + "\". " + text;
      break;
    case MessageForm::CannotCreate:
      message = "Cannot create file \"" + path + "\". " + text;
      break;
    case MessageForm::StartFailed:
      message = "启动失败（" + code + "）：" + text;
      break;
    case MessageForm::Fixed:
      message = piece.From.Text + (piece.ExitCode ? Hex8(*piece.ExitCode) : std::string());
      break;
  }
  return piece.Prefix + message;
}

bool Matches(const Fault& fault, std::size_t nth) {
  return nth == fault.Nth || (fault.Sticky && nth > fault.Nth);
}

// Which fault the sim applied to this call, if any: the first one due.
const Fault* AppliedFault(const std::vector<Fault>& faults, Op operation, std::size_t nth) {
  for (const Fault& fault : faults) {
    if (fault.Operation == operation && Matches(fault, nth))
      return &fault;
  }
  return nullptr;
}

// A failure that the run did not cause: a file that is not there.
bool IsAbsenceAnswer(const sim::CallRecord& call) {
  const bool lookup =
      call.Operation == Op::GetFileAttributesA || call.Operation == Op::FindFirstFileA;
  return (lookup &&
          (call.Error == win::ERROR_FILE_NOT_FOUND || call.Error == win::ERROR_PATH_NOT_FOUND)) ||
         (call.Operation == Op::FormatMessageA && call.Error == win::ERROR_MR_MID_NOT_FOUND);
}

// The state of one pass over a log.
class Pass {
 public:
  Pass(const std::vector<sim::CallRecord>& log, const std::vector<Fault>& faults,
       const RunFacts& facts, const std::vector<sim::ProcessRecord>& started)
      : log_(log), faults_(faults), facts_(facts), started_(started) {}

  Reading Read() {
    for (std::size_t i = 0; i < log_.size(); ++i)
      Step(i);
    for (const Piece& piece : pieces_)
      reading_.Detail += Render(piece, texts_);
    reading_.Writes = writes_;
    return std::move(reading_);
  }

 private:
  void Step(std::size_t i) {
    const sim::CallRecord& call = log_[i];
    const std::size_t nth = ++ordinals_[call.Operation];
    // The digest calls name no file: they work on the one last named.
    if (kFileCalls.count(call.Operation))
      currentPath_ = call.Argument;
    Site site = Classify(i, call, nth);
    const Fault* fault = AppliedFault(faults_, call.Operation, nth);
    const bool failedByFault = call.Failed && fault && fault->Kind == FaultKind::Error;
    if (fault && fault->Kind == FaultKind::ShortMove && !call.Failed)
      OnShortMove(i, site);
    if (call.Failed && !failedByFault && !IsAbsenceAnswer(call) && !reading_.Quiet) {
      reading_.Unexpected.push_back("call " + std::to_string(i) + " " +
                                    std::string(sim::OperationName(call.Operation)) + " " +
                                    call.Argument + " failed with " + std::to_string(call.Error));
    }
    // A brief holder's error is tried again after a pause: only the last
    // try counts.
    const bool retried = call.Failed && i + 2 < log_.size() &&
                         log_[i + 1].Operation == Op::GetLastError &&
                         log_[i + 2].Operation == Op::Sleep;
    if (failedByFault && !retried)
      OnInjectedFailure(i, call, site);
    TrackInterruptedRollback(i, call);
    if (call.WaitResult && !failedByFault)
      OnWaitResult(i, call, nth, site);
    if (call.Operation == Op::CreateProcessA) {
      if (reading_.FailureAt && *reading_.FailureAt < i)
        reading_.LaterStarts.push_back(i);
      if (!call.Failed)
        ++startsSucceeded_;
    }
    TrackResultWrite(call);
    TrackInstall(call);
    if (call.Operation == Op::ReadFile && call.Argument == facts_.JobDir + "\\job.ini" &&
        !call.Failed && !reading_.FailureAt) {
      reading_.JobRead = true;
    }
    reading_.Sites.push_back(std::move(site));
  }

  Site Classify(std::size_t i, const sim::CallRecord& call, std::size_t nth) {
    const Op op = call.Operation;
    const std::string& arg = call.Argument;
    if (kNeverFailed.count(op)) {
      if (op == Op::CryptDestroyHash)
        inHash_ = false;
      return Site{};
    }
    if (op == Op::GetModuleFileNameA)
      return Make(SiteKind::Quiet, MessageForm::Fixed, "", {5});
    if (op == Op::GetSystemMetrics || op == Op::GetCPInfo)
      return Make(SiteKind::Absorbed, MessageForm::Fixed, "", {87});
    if (op == Op::GetLocaleInfoA)
      return Make(SiteKind::Absorbed, MessageForm::Fixed, "", {87, 122});
    if (op == Op::MessageBoxA)
      return Make(SiteKind::Absorbed, MessageForm::Fixed, "", {1400, 8});
    if (op == Op::FormatMessageA)
      return Make(SiteKind::SystemText, MessageForm::Fixed, "", {317, 122});
    if (op == Op::GetFullPathNameA) {
      if (nth == 1)
        return Make(SiteKind::Quiet, MessageForm::Fixed, "", {123, kErrorFilenameTooLong});
      if (i > 0 && log_[i - 1].Operation == Op::FormatMessageA)
        return Make(SiteKind::ReportPath, MessageForm::Fixed, "", {123, kErrorFilenameTooLong});
      return FixedSite("更新路径无效或超过 Delphi 2007 支持的路径长度",
                       {123, kErrorFilenameTooLong});
    }
    if (op == Op::GetFileAttributesA) {
      for (const std::string& dir : facts_.DirectoryChain) {
        if (arg == dir)
          return CheckOsSite("检查更新目录：" + arg, kAttributeErrors);
      }
      // The settings files' presence test looks again by a directory search.
      if (arg == facts_.JobDir + "\\job.ini" || arg == facts_.JobDir + "\\tempini.new")
        return Make(SiteKind::Absorbed, MessageForm::Fixed, "", kAttributeErrors);
      return CheckOsSite("读取文件状态：" + arg, kAttributeErrors);
    }
    if (op == Op::CryptAcquireContextA)
      return CheckOsSite("初始化 SHA-256", {kNteProviderDllFail, 8});
    if (op == Op::CryptCreateHash) {
      inHash_ = !call.Failed;
      return CheckOsSite("创建 SHA-256", {win::NTE_BAD_ALGID, 8});
    }
    if (op == Op::CryptHashData)
      return CheckOsSite("计算文件校验值", {kNteBadHash, 8});
    if (op == Op::CryptGetHashParam)
      return CheckOsSite("读取文件校验值", {kNteBadHash, kNteBadHashState});
    if (op == Op::CreateFileA)
      return ClassifyCreateFile(i, call);
    if (op == Op::ReadFile) {
      // The digest reads on to the end; every other read wants its whole count.
      Site site = inHash_ ? CheckOsSite("计算文件校验值", kReadErrors)
                          : FixedSite(kStreamRead, kReadErrors);
      site.CanMoveShort = true;
      site.AbsorbsShortMove = inHash_;
      return site;
    }
    if (op == Op::GetFileSize || op == Op::SetFilePointer)
      return FixedSite(kStreamRead, {5});
    if (op == Op::WriteFile) {
      Site site = FixedSite(kStreamWrite, kWriteErrors);
      site.CanMoveShort = true;
      return arg == facts_.ResultTmp ? InResultWrite(site) : site;
    }
    if (op == Op::FlushFileBuffers) {
      if (arg == facts_.PayloadPath)
        return CheckOsSite("刷新更新文件", kFlushErrors);
      if (arg == facts_.ResultTmp)
        return InResultWrite(CheckOsSite("刷新更新结果", kFlushErrors));
      return CheckOsSite(flushStaging_ ? "刷新暂存文件" : "刷新临时配置", kFlushErrors);
    }
    if (op == Op::CopyFileA)
      return CheckOsSite("暂存文件：" + StagingFor(arg), kCopyErrors);
    if (op == Op::SetFileAttributesA)
      return CheckOsSite("设置暂存文件属性", {2, 5, 32});
    if (op == Op::MoveFileExA)
      return ClassifyMove(arg);
    if (op == Op::ReplaceFileA)
      return CheckOsSite(copiedPrevious_ ? "回滚原登录器" : "替换登录器并保存旧版本",
                         kReplaceErrors);
    if (op == Op::DeleteFileA)
      return CheckOsSite("删除本次生成的临时配置", kDeleteErrors);
    if (op == Op::OpenProcess)
      return CheckOsSite("打开旧登录器进程", {5, 87});
    if (op == Op::GetProcessTimes)
      return CheckOsSite("核对旧进程身份", {5, 6});
    if (op == Op::OpenEventA) {
      if (EndsWith(arg, "-ready"))
        return CheckOsSite("打开就绪事件", {2, 5});
      if (EndsWith(arg, "-commit"))
        return CheckOsSite("打开提交事件", {2, 5});
      return CheckOsSite("打开取消事件", {2, 5});
    }
    if (op == Op::SetEvent)
      return CheckOsSite("发送就绪信号", {5, 6});
    if (op == Op::WaitForSingleObject)
      return ClassifySingleWait(call);
    if (op == Op::WaitForMultipleObjects) {
      Site site = FixedSite(
          nth == 1 ? "更新未提交或已取消，未修改旧文件" : "更新已取消或等待失败，未修改旧文件",
          kWaitErrors);
      site.CanTimeOut = call.WaitResult != win::WAIT_TIMEOUT;
      return site;
    }
    if (op == Op::CreateProcessA)
      return Make(SiteKind::Reported, MessageForm::StartFailed, "", {2, 5, 193});
    if (op == Op::GetExitCodeProcess)
      return Make(SiteKind::ExitCode, MessageForm::Fixed, "", {5, 6});
    reading_.Unexpected.push_back("call " + std::to_string(i) + " " +
                                  std::string(sim::OperationName(op)) + " has no site");
    return Site{};
  }

  Site ClassifyCreateFile(std::size_t i, const sim::CallRecord& call) {
    const std::string& arg = call.Argument;
    if (call.Disposition == win::OPEN_ALWAYS)
      return CheckOsSite("获取独占更新锁", kCreateErrors);
    if (call.Disposition == win::CREATE_ALWAYS) {
      Site site = Make(SiteKind::Reported, MessageForm::CannotCreate, arg, kCreateErrors);
      if (arg == facts_.ResultTmp) {
        // A new attempt to write the result starts here.
        writes_.push_back(
            ResultWrite{i, reading_.FailureAt.has_value() || livenessPassed_, "", false});
        return InResultWrite(site);
      }
      return site;
    }
    if (call.Access == win::GENERIC_WRITE && arg == facts_.PayloadPath)
      return CheckOsSite("打开更新文件", kOpenErrors);
    if (call.Access == win::GENERIC_WRITE && arg == facts_.ResultTmp)
      return InResultWrite(CheckOsSite("打开更新结果", kOpenErrors));
    if (call.Access == win::GENERIC_WRITE) {
      // A staged copy is opened for its flush straight after its attributes
      // were cleared; the edited settings copy after it was written.
      flushStaging_ =
          i > 0 && log_[i - 1].Operation == Op::SetFileAttributesA && log_[i - 1].Argument == arg;
      return CheckOsSite(flushStaging_ ? "打开暂存文件" : "打开临时配置", kOpenErrors);
    }
    return Make(SiteKind::Reported, MessageForm::CannotOpen, arg, kOpenErrors);
  }

  Site ClassifyMove(const std::string& source) {
    const std::string& job = facts_.JobDir;
    if (source == facts_.ResultTmp)
      return InResultWrite(CheckOsSite("保存更新结果", kMoveErrors));
    if (source == facts_.PayloadPath)
      return CheckOsSite("安装登录器", kMoveErrors);
    if (!facts_.ConfigPath.empty() && source == facts_.ConfigPath) {
      return CheckOsSite(facts_.ConfigExisted ? "保存旧配置" : "保存失败版本生成的配置",
                         kMoveErrors);
    }
    if (source == job + "\\tempini.new")
      return CheckOsSite("提交临时配置", kMoveErrors);
    if (source == job + "\\tempini.bak.restore")
      return CheckOsSite("恢复配置：" + facts_.TempSettingsPath, kMoveErrors);
    if (source == job + "\\config.bak.restore")
      return CheckOsSite("恢复配置：" + facts_.ConfigPath, kMoveErrors);
    if (source == facts_.Target)
      return CheckOsSite("移回未启动的新登录器", kMoveErrors);
    if (source == job + "\\rollback.exe")
      return CheckOsSite("恢复原登录器", kMoveErrors);
    reading_.Unexpected.push_back("a move of " + source + " that no step makes");
    return Site{};
  }

  Site ClassifySingleWait(const sim::CallRecord& call) {
    if (call.Argument == "0")
      return FixedSite("旧登录器已退出或进程身份不匹配", kWaitErrors);
    // The liveness wait: of the new launcher before the failure, of the
    // previous one restarted after it.
    Site site =
        FixedSite(reading_.FailureAt ? std::string(kLaunchUnclear)
                                     : std::string(kLaunchUnclear) + "\r\n" + kNoOnlineRollback,
                  kWaitErrors);
    site.CanTimeOut = call.WaitResult != win::WAIT_TIMEOUT;
    return site;
  }

  std::string StagingFor(const std::string& source) {
    const std::string& job = facts_.JobDir;
    const int copy = ++copies_[source];
    if (source == facts_.TempSettingsPath)
      return job + (copy == 1 ? "\\tempini.bak" : "\\tempini.new");
    if (source == job + "\\tempini.bak" || source == job + "\\config.bak")
      return source + ".restore";
    if (source == job + "\\previous.exe") {
      copiedPrevious_ = true;
      return job + "\\rollback.exe";
    }
    reading_.Unexpected.push_back("a copy of " + source + " that no step makes");
    return "";
  }

  Site InResultWrite(Site site) {
    if (!writes_.empty() && writes_.back().Final)
      site.Kind = SiteKind::FinalReport;
    return site;
  }

  // Which launcher file a call works on, by the file of the call or, for the
  // digest calls, of the file being hashed.
  std::string LauncherFileOf(const std::string& path) const {
    const std::string& job = facts_.JobDir;
    if (path == facts_.TempSettingsPath || path == job + "\\tempini.bak" ||
        path == job + "\\tempini.bak.restore") {
      return "settings";
    }
    if ((!facts_.ConfigPath.empty() && path == facts_.ConfigPath) || path == job + "\\config.bak" ||
        path == job + "\\config.bak.restore" || path == job + "\\failed-config.bak") {
      return "config";
    }
    if (path == facts_.Target || path == job + "\\previous.exe" || path == job + "\\rollback.exe" ||
        path == job + "\\failed.exe" || path == facts_.PayloadPath) {
      return "exe";
    }
    return "";
  }

  void Fail(std::size_t i, Piece piece) {
    if (!reading_.FailureAt) {
      reading_.FailureAt = i;
      reading_.InTransaction = parentGone_;
    } else {
      piece.Prefix = "\r\n" + piece.Prefix;
      ++reading_.LaterFailures;
      if (!reading_.FirstLaterFailure)
        reading_.FirstLaterFailure = i;
      const std::string file = LauncherFileOf(currentPath_);
      reading_.UndoFailedFor.insert(file.empty() ? "unknown: " + currentPath_ : file);
    }
    pieces_.push_back(std::move(piece));
    modifiable_ = true;
  }

  void OnInjectedFailure(std::size_t i, const sim::CallRecord& call, const Site& site) {
    const bool restart = reading_.FailureAt.has_value();
    switch (site.Kind) {
      case SiteKind::Quiet:
        reading_.Quiet = true;
        if (!reading_.FailureAt)
          reading_.FailureAt = i;
        break;
      case SiteKind::Reported: {
        Piece piece{"", site, call.Error, false, false, std::nullopt};
        if (site.Form == MessageForm::StartFailed && restart)
          piece.Prefix = kRestartFailed;
        if (call.Operation == Op::WaitForSingleObject && call.Argument != "0" && !restart)
          reading_.LaunchUnclear = true;
        Fail(i, std::move(piece));
        break;
      }
      case SiteKind::FinalReport:
        // Ignored, and so is whatever its message would have been built from.
        modifiable_ = false;
        break;
      case SiteKind::SystemText:
        if (modifiable_ && !pieces_.empty() && call.Argument == std::to_string(pieces_.back().Code))
          pieces_.back().EmptyText = true;
        break;
      case SiteKind::ReportPath:
        if (modifiable_ && !pieces_.empty())
          pieces_.back().EmptyPath = true;
        break;
      case SiteKind::ExitCode:
        if (!pieces_.empty() && pieces_.back().ExitCode)
          pieces_.back().ExitCode = 0;
        break;
      case SiteKind::Absorbed:
      case SiteKind::NotFaulted:
        break;
    }
  }

  // A read or write that moved less than it was asked to.
  void OnShortMove(std::size_t i, const Site& site) {
    if (site.AbsorbsShortMove)
      return;
    if (site.Kind == SiteKind::FinalReport) {
      modifiable_ = false;
      return;
    }
    Fail(i, Piece{"", FixedSite(site.Text, {}), 0, false, false, std::nullopt});
  }

  void OnWaitResult(std::size_t i, const sim::CallRecord& call, std::size_t nth, const Site& site) {
    const Dword result = *call.WaitResult;
    if (call.Operation == Op::WaitForMultipleObjects) {
      if (nth == 1) {
        if (result == win::WAIT_OBJECT_0 + 1)
          reading_.Committed = true;
        else
          Fail(i, Piece{"", site, 0, false, false, std::nullopt});
        return;
      }
      if (result == win::WAIT_OBJECT_0 + 1) {
        parentGone_ = true;
      } else if (result == win::WAIT_TIMEOUT) {
        Fail(i, Piece{"", FixedSite("等待旧登录器退出超时，未修改旧文件", {}), 0, false, false,
                      std::nullopt});
      } else {
        Fail(i, Piece{"", site, 0, false, false, std::nullopt});
      }
      return;
    }
    if (call.Argument == "0") {
      if (result != win::WAIT_TIMEOUT)
        Fail(i, Piece{"", site, 0, false, false, std::nullopt});
      return;
    }
    if (result == win::WAIT_TIMEOUT) {
      if (!reading_.FailureAt)
        livenessPassed_ = true;
      return;
    }
    if (result == win::WAIT_OBJECT_0) {
      const Dword exitCode = startsSucceeded_ > 0 && startsSucceeded_ <= started_.size()
                                 ? started_[startsSucceeded_ - 1].ExitCode
                                 : 0;
      Piece piece{reading_.FailureAt ? kRestartFailed : "",
                  FixedSite(kEndedEarly, {}),
                  0,
                  false,
                  false,
                  exitCode};
      Fail(i, std::move(piece));
    }
  }

  // A rollback replace that stopped half way is finished by moving the
  // verified copy into the empty place; a finish without failure says so.
  void TrackInterruptedRollback(std::size_t i, const sim::CallRecord& call) {
    if (call.Operation == Op::ReplaceFileA && call.Failed && copiedPrevious_ &&
        call.Error == win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
      finishingRollback_ = true;
    } else if (finishingRollback_ && call.Failed && !IsAbsenceAnswer(call)) {
      finishingRollback_ = false;
    } else if (finishingRollback_ && call.Operation == Op::MoveFileExA &&
               call.Argument == facts_.JobDir + "\\rollback.exe") {
      finishingRollback_ = false;
      Fail(i, Piece{"", FixedSite(kRestoredByMove, {}), 0, false, false, std::nullopt});
    }
  }

  void TrackResultWrite(const sim::CallRecord& call) {
    if (call.Argument != facts_.ResultTmp || writes_.empty() || call.Failed)
      return;
    if (call.Operation == Op::WriteFile)
      writes_.back().Written = call.Written;
    if (call.Operation == Op::MoveFileExA) {
      writes_.back().Completed = true;
      if (writes_.back().Written.rfind("status=replacing\r\n", 0) == 0)
        replacingWritten_ = true;
    }
  }

  // The first digest taken after "replacing" is the new exe's in place.
  void TrackInstall(const sim::CallRecord& call) {
    if (call.Operation == Op::CryptGetHashParam && !call.Failed && replacingWritten_ &&
        !reading_.FailureAt && !installChecked_) {
      installChecked_ = true;
      reading_.TargetInstalled = true;
    }
  }

  const std::vector<sim::CallRecord>& log_;
  const std::vector<Fault>& faults_;
  const RunFacts& facts_;
  const std::vector<sim::ProcessRecord>& started_;
  sim::SimWindows texts_;  // the system texts, away from the run's own log

  Reading reading_;
  std::vector<Piece> pieces_;
  std::vector<ResultWrite> writes_;
  std::map<Op, std::size_t> ordinals_;
  std::map<std::string, int> copies_;
  bool inHash_ = false;
  bool finishingRollback_ = false;
  bool flushStaging_ = true;
  bool copiedPrevious_ = false;
  bool modifiable_ = false;
  bool parentGone_ = false;
  bool livenessPassed_ = false;
  bool replacingWritten_ = false;
  bool installChecked_ = false;
  std::size_t startsSucceeded_ = 0;
  std::string currentPath_;
};

}  // namespace

std::string Describe(const Fault& fault) {
  std::string text =
      std::string(sim::OperationName(fault.Operation)) + " #" + std::to_string(fault.Nth);
  switch (fault.Kind) {
    case FaultKind::Error:
      text += " fails with " + std::to_string(fault.Error);
      break;
    case FaultKind::Timeout:
      text += " times out";
      break;
    case FaultKind::ShortMove:
      text += " moves one byte";
      break;
  }
  return text + (fault.Sticky ? " from then on" : " once");
}

void Inject(sim::SimWindows& sim, const Fault& fault) {
  switch (fault.Kind) {
    case FaultKind::Error:
      sim.FailCall(fault.Operation, fault.Nth, fault.Error, fault.Sticky);
      break;
    case FaultKind::Timeout:
      sim.TimeOutWait(fault.Operation, fault.Nth, fault.Sticky);
      break;
    case FaultKind::ShortMove:
      sim.ShortTransfer(fault.Operation, fault.Nth, 1);
      break;
  }
}

RunFacts FactsOf(const testlib::UpdateFixture& machine) {
  RunFacts facts;
  facts.TargetDir = machine.TargetDir;
  facts.JobDir = machine.JobDir;
  facts.Target = machine.Target;
  facts.ConfigPath = machine.Setup.ConfigName.empty() ? std::string() : machine.ConfigPath;
  facts.TempSettingsPath = machine.TempSettingsPath;
  facts.LockPath = machine.LockPath();
  facts.PayloadPath = machine.JobDir + "\\payload.exe";
  facts.ResultTmp = machine.JobDir + "\\result.tmp";
  facts.DirectoryChain = {machine.JobDir, machine.TargetDir, machine.TargetDir.substr(0, 3)};
  facts.ConfigExisted = !machine.Setup.ConfigName.empty() && machine.Setup.Config.has_value();
  facts.Grace = machine.Setup.StartupGrace;
  return facts;
}

Reading ReadRun(const std::vector<sim::CallRecord>& log, const std::vector<Fault>& faults,
                const RunFacts& facts, const std::vector<sim::ProcessRecord>& started) {
  return Pass(log, faults, facts, started).Read();
}

std::vector<Fault> FaultsAt(const std::vector<sim::CallRecord>& log, const Reading& reading,
                            std::size_t index) {
  const Site& site = reading.Sites[index];
  std::vector<Fault> faults;
  if (site.Kind == SiteKind::NotFaulted)
    return faults;
  const Op operation = log[index].Operation;
  std::size_t nth = 0;
  for (std::size_t i = 0; i <= index; ++i)
    nth += log[i].Operation == operation ? 1 : 0;
  for (const bool sticky : {false, true}) {
    for (const Dword code : site.Codes)
      faults.push_back(Fault{operation, nth, code, sticky, FaultKind::Error});
    if (site.CanTimeOut)
      faults.push_back(Fault{operation, nth, 0, sticky, FaultKind::Timeout});
  }
  // The simulation shortens one transfer at a time.
  if (site.CanMoveShort)
    faults.push_back(Fault{operation, nth, 0, false, FaultKind::ShortMove});
  return faults;
}

}  // namespace lu::sweep
