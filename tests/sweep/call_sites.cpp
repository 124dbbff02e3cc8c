#include "call_sites.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "call_site_table.h"
#include "failure/check_os.h"
#include "platform/win_constants.h"
#include "support/brief_holders.h"

namespace lu::sweep {

namespace {

using sim::Op;
using table::Opening;
using table::Phase;
using table::Role;
using table::SiteRow;
using table::Step;
using table::Tail;

// The calls whose argument is the file they work on.
const std::set<Op> kFileCalls = {Op::GetFileAttributesA, Op::CreateFileA,  Op::ReadFile,
                                 Op::WriteFile,          Op::GetFileSize,  Op::SetFilePointer,
                                 Op::FlushFileBuffers,   Op::CopyFileA,    Op::SetFileAttributesA,
                                 Op::MoveFileExA,        Op::ReplaceFileA, Op::DeleteFileA,
                                 Op::CreateProcessA,     Op::SetEndOfFile};

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

Site FixedSite(std::string text) {
  return Site{SiteKind::Reported, MessageForm::Fixed, std::move(text), {}};
}

constexpr char kEndedEarly[] = "新登录器提前退出，退出码：";
constexpr char kRestartFailed[] = "旧版本重启失败：";
constexpr char kRestoredByMove[] = "原登录器已由恢复副本移回原位";

Opening OpeningOf(const sim::CallRecord& call) {
  if (call.Disposition == win::OPEN_ALWAYS)
    return Opening::Lock;
  if (call.Disposition == win::CREATE_ALWAYS)
    return Opening::Create;
  return call.Access == win::GENERIC_WRITE ? Opening::ForFlush : Opening::ForRead;
}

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

// The system text of a code as a machine of its own gives it. Taken once for
// every reading: a machine costs more to build than a reading of a log.
const std::string& SystemTextOf(Dword code) {
  static std::mutex mutex;
  static std::map<Dword, std::string> texts;
  const std::lock_guard<std::mutex> lock(mutex);
  auto found = texts.find(code);
  if (found == texts.end()) {
    sim::SimWindows machine;
    found = texts.emplace(code, SystemErrorText(machine, code)).first;
  }
  return found->second;
}

std::string Render(const Piece& piece) {
  const std::string text = piece.EmptyText ? std::string() : SystemTextOf(piece.Code);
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

bool IsNoRoom(Dword error) {
  return error == win::ERROR_DISK_FULL || error == win::ERROR_HANDLE_DISK_FULL;
}

bool Matches(const Fault& fault, std::size_t nth) {
  if (fault.Kind == FaultKind::LongHolder)
    return nth >= fault.Nth && nth < fault.Nth + TriesPastBriefHolders();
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

}  // namespace

bool IsAbsenceAnswer(const sim::CallRecord& call) {
  const bool lookup =
      call.Operation == Op::GetFileAttributesA || call.Operation == Op::FindFirstFileA;
  // The removal of what a copy without room left: it may have left nothing.
  const bool removal = call.Operation == Op::DeleteFileA;
  return ((lookup || removal) &&
          (call.Error == win::ERROR_FILE_NOT_FOUND || call.Error == win::ERROR_PATH_NOT_FOUND)) ||
         (call.Operation == Op::FormatMessageA && call.Error == win::ERROR_MR_MID_NOT_FOUND);
}

namespace {

// The operations whose earlier calls a row of the table looks back for.
const std::set<Op>& EarlierCalls() {
  static const std::set<Op> operations = [] {
    std::set<Op> found;
    for (const SiteRow& row : table::kSites) {
      if (row.SinceCall)
        found.insert(*row.SinceCall);
    }
    return found;
  }();
  return operations;
}

// The state of one pass over a log.
class Pass {
 public:
  Pass(const std::vector<sim::CallRecord>& log, const std::vector<Fault>& faults,
       const RunFacts& facts, const std::vector<sim::ProcessRecord>& started)
      : log_(log), faults_(faults), facts_(facts), started_(started) {
    // Looked up for every row of a call's operation, so each is made once.
    for (std::size_t role = 0; role < paths_.size(); ++role)
      paths_[role] = MakePathOf(static_cast<Role>(role));
  }

  Reading Read() {
    for (std::size_t i = 0; i < log_.size(); ++i)
      ReadCall(i);
    for (const Piece& piece : pieces_)
      reading_.Detail += Render(piece);
    reading_.Writes = writes_;
    return std::move(reading_);
  }

 private:
  void ReadCall(std::size_t i) {
    const sim::CallRecord& call = log_[i];
    const std::size_t nth = ++ordinals_[call.Operation];
    // The digest calls name no file: they work on the one last named.
    if (kFileCalls.count(call.Operation))
      currentPath_ = call.Argument;
    TrackDigest(call);
    if (call.Operation == Op::CreateFileA && OpeningOf(call) == Opening::Create &&
        Plays(Role::ResultTmp, call.Argument) && !IsRetry(i)) {
      // A new attempt to write the result starts here.
      writes_.push_back(
          ResultWrite{i, reading_.FailureAt.has_value() || livenessPassed_, "", false});
    }
    // A row's occurrence counts steps: a try again is not one.
    const std::size_t step = IsRetry(i) ? steps_[call.Operation] : ++steps_[call.Operation];
    const SiteRow* row = RowFor(i, call, step);
    const Step follows = row ? row->Follows : Step::Other;
    Site site = row ? SiteOf(*row, call) : Site{};
    const Fault* fault = AppliedFault(faults_, call.Operation, nth);
    if (fault && fault->Kind == FaultKind::FullVolume)
      volumeFull_ = true;
    // From a full volume on, what finds no room fails as by a fault.
    const bool failedByFault =
        call.Failed &&
        ((fault && (fault->Kind == FaultKind::Error || fault->Kind == FaultKind::LongHolder)) ||
         (volumeFull_ && IsNoRoom(call.Error)));
    if (fault && fault->Kind == FaultKind::ShortMove && !call.Failed)
      OnShortMove(i, site);
    // Writing over "result.txt" finds none before the first report landed.
    const bool noReportYet = call.Operation == Op::CreateFileA && call.Failed &&
                             call.Error == win::ERROR_FILE_NOT_FOUND &&
                             Plays(Role::ResultTxt, call.Argument);
    if (noReportYet)
      CommitPendingReport();
    if (call.Failed && !failedByFault && !IsAbsenceAnswer(call) && !noReportYet &&
        !reading_.Quiet) {
      reading_.Unexpected.push_back("call " + std::to_string(i) + " " +
                                    std::string(sim::OperationName(call.Operation)) + " " +
                                    call.Argument + " failed with " + std::to_string(call.Error));
    }
    // A brief holder's error is tried again after a pause: only the last
    // try counts.
    const bool retried = call.Failed && i + 2 < log_.size() &&
                         log_[i + 1].Operation == Op::GetLastError &&
                         log_[i + 2].Operation == Op::Sleep;
    TrackStagingIntoAnEmptyPlace(call, row);
    if (failedByFault && !retried)
      OnInjectedFailure(i, call, site, follows);
    TrackInterruptedRollback(i, call, site, follows, retried);
    if (call.WaitResult && !failedByFault)
      OnWaitResult(i, call, site, follows);
    if (call.Operation == Op::CreateProcessA) {
      if (reading_.FailureAt && *reading_.FailureAt < i)
        reading_.LaterStarts.push_back(i);
      if (!call.Failed)
        ++startsSucceeded_;
    }
    TrackResultWrite(call);
    TrackInstall(call);
    if (call.Operation == Op::CryptGetHashParam && !call.Failed && currentPath_ == facts_.Target)
      finishedByMove_.reset();
    if (call.Operation == Op::ReadFile && Plays(Role::JobFile, call.Argument) && !call.Failed &&
        !reading_.FailureAt) {
      reading_.JobRead = true;
    }
    reading_.Sites.push_back(std::move(site));
    rows_.push_back(row);
    previousRow_ = row;
    if (EarlierCalls().count(call.Operation))
      made_.insert({call.Operation, call.Argument});
  }

  // Whether the call tries again what failed just before it, after a pause.
  bool IsRetry(std::size_t i) const {
    return i >= 3 && log_[i - 1].Operation == Op::Sleep &&
           log_[i - 2].Operation == Op::GetLastError && log_[i - 3].Failed &&
           log_[i - 3].Operation == log_[i].Operation && log_[i - 3].Argument == log_[i].Argument;
  }

  // The first row of the table that fits the call.
  const SiteRow* RowFor(std::size_t i, const sim::CallRecord& call, std::size_t nth) {
    if (table::kNeverFailed.count(call.Operation))
      return nullptr;
    // A try again after a brief holder's error is the same step as the first.
    if (IsRetry(i))
      return rows_[i - 3];
    for (const SiteRow& row : table::kSites) {
      if (Fits(row, i, call, nth))
        return &row;
    }
    reading_.Unexpected.push_back("call " + std::to_string(i) + " " +
                                  std::string(sim::OperationName(call.Operation)) + " " +
                                  call.Argument + " fits no row of the table");
    return nullptr;
  }

  bool Fits(const SiteRow& row, std::size_t i, const sim::CallRecord& call, std::size_t nth) const {
    const bool failed = reading_.FailureAt.has_value();
    return row.Operation == call.Operation && Plays(row.On, call.Argument) &&
           (row.Open == Opening::Any || row.Open == OpeningOf(call)) &&
           (row.When == Phase::Any || (row.When == Phase::AfterFailure) == failed) &&
           (!row.InDigest || inDigest_) && (row.Occurrence == 0 || row.Occurrence == nth) &&
           (!row.AfterCall || (i > 0 && log_[i - 1].Operation == *row.AfterCall)) &&
           (row.AfterAction.empty() || (previousRow_ && previousRow_->Action == row.AfterAction)) &&
           (!row.SinceCall || made_.count({*row.SinceCall, PathOf(row.SinceOn)}));
  }

  Site SiteOf(const SiteRow& row, const sim::CallRecord& call) const {
    std::string text = row.Action;
    if (row.Then == Tail::TheFile)
      text += call.Argument;
    if (row.Then == Tail::Into)
      text += PathOf(row.Into);
    Site site{row.Kind,
              row.Form,
              std::move(text),
              row.Codes,
              row.TimesOut && call.WaitResult != win::WAIT_TIMEOUT,
              row.MovesShort,
              row.AbsorbsShortMove,
              row.MovesWhenNoRoom};
    // Whatever fails in writing "success" or "failed" is ignored.
    if (site.Kind == SiteKind::Reported && Plays(Role::ResultTmp, call.Argument) &&
        !writes_.empty() && writes_.back().Final)
      site.Kind = SiteKind::FinalReport;
    return site;
  }

  const std::string& PathOf(Role role) const { return paths_[static_cast<std::size_t>(role)]; }

  std::string MakePathOf(Role role) const {
    switch (role) {
      case Role::Target:
        return facts_.Target;
      case Role::Config:
        return facts_.ConfigPath;
      case Role::PreviousConfig:
        return facts_.ConfigExisted ? facts_.ConfigPath : "";
      case Role::NewConfig:
        return facts_.ConfigExisted ? "" : facts_.ConfigPath;
      case Role::TempSettings:
        return facts_.TempSettingsPath;
      default:
        for (const table::FileRow& file : table::kFiles) {
          if (file.File == role && file.InJobDirectory)
            return facts_.JobDir + "\\" + file.InJobDirectory;
        }
        return "";
    }
  }

  bool Plays(Role role, const std::string& argument) const {
    switch (role) {
      case Role::Any:
        return true;
      case Role::UpdateDirectory:
        return std::find(facts_.DirectoryChain.begin(), facts_.DirectoryChain.end(), argument) !=
               facts_.DirectoryChain.end();
      case Role::ReadyEvent:
        return EndsWith(argument, "-ready");
      case Role::CommitEvent:
        return EndsWith(argument, "-commit");
      case Role::AbortEvent:
        return EndsWith(argument, "-abort");
      case Role::NoTimeout:
        return argument == "0";
      default: {
        const std::string& path = PathOf(role);
        return !path.empty() && argument == path;
      }
    }
  }

  // Which launcher file a call works on, by the file of the call or, for the
  // digest calls, of the file being hashed.
  std::string LauncherFileOf(const std::string& path) const {
    for (const table::FileRow& file : table::kFiles) {
      if (*file.LauncherFile && Plays(file.File, path))
        return file.LauncherFile;
    }
    return "";
  }

  void TrackDigest(const sim::CallRecord& call) {
    if (call.Operation == Op::CryptCreateHash)
      inDigest_ = !call.Failed;
    if (call.Operation == Op::CryptDestroyHash)
      inDigest_ = false;
  }

  void Fail(std::size_t i, Piece piece) {
    if (finishedByMove_) {
      // The proof of what the finishing move put in place failed.
      piece.Prefix = std::move(pieces_[*finishedByMove_].Prefix);
      pieces_[*finishedByMove_] = std::move(piece);
      finishedByMove_.reset();
      modifiable_ = true;
      return;
    }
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

  void OnInjectedFailure(std::size_t i, const sim::CallRecord& call, const Site& site, Step step) {
    switch (site.Kind) {
      case SiteKind::Quiet:
        reading_.Quiet = true;
        if (!reading_.FailureAt)
          reading_.FailureAt = i;
        break;
      case SiteKind::Reported: {
        // Without room for a copy, the restore moves the backup itself; so
        // does an empty place whose copy cannot be made or moved there.
        if ((site.MovesWhenNoRoom && IsNoRoom(call.Error)) || stagingIntoEmptyPlace_) {
          stagingIntoEmptyPlace_ = false;
          break;
        }
        Piece piece{"", site, call.Error, false, false, std::nullopt};
        if (step == Step::Restart)
          piece.Prefix = kRestartFailed;
        if (step == Step::LaunchCheck)
          reading_.LaunchUnclear = true;
        Fail(i, std::move(piece));
        break;
      }
      case SiteKind::FinalReport:
        // Ignored, and so is whatever its message would have been built from.
        modifiable_ = false;
        break;
      case SiteKind::Fallback:
        CommitPendingReport();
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

  void CommitPendingReport() {
    if (!pendingReport_)
      return;
    auto [at, piece] = std::move(*pendingReport_);
    pendingReport_.reset();
    Fail(at, std::move(piece));
  }

  // A read or write that moved less than it was asked to.
  void OnShortMove(std::size_t i, const Site& site) {
    if (site.AbsorbsShortMove)
      return;
    if (site.Kind == SiteKind::FinalReport) {
      modifiable_ = false;
      return;
    }
    Fail(i, Piece{"", FixedSite(site.Text), 0, false, false, std::nullopt});
  }

  void OnWaitResult(std::size_t i, const sim::CallRecord& call, const Site& site, Step step) {
    const Dword result = *call.WaitResult;
    switch (step) {
      case Step::CommitWait:
        if (result == win::WAIT_OBJECT_0 + 1)
          reading_.Committed = true;
        else
          Fail(i, Piece{"", site, 0, false, false, std::nullopt});
        return;
      case Step::ParentExitWait:
        if (result == win::WAIT_OBJECT_0 + 1) {
          parentGone_ = true;
        } else if (result == win::WAIT_TIMEOUT) {
          Fail(i, Piece{"", FixedSite("等待旧登录器退出超时，未修改旧文件"), 0, false, false,
                        std::nullopt});
        } else {
          Fail(i, Piece{"", site, 0, false, false, std::nullopt});
        }
        return;
      case Step::ParentIdentity:
        if (result != win::WAIT_TIMEOUT)
          Fail(i, Piece{"", site, 0, false, false, std::nullopt});
        return;
      case Step::LaunchCheck:
      case Step::RestartCheck:
        OnLaunchChecked(i, result, step == Step::RestartCheck);
        return;
      default:
        return;
    }
  }

  void OnLaunchChecked(std::size_t i, Dword result, bool restart) {
    if (result == win::WAIT_TIMEOUT) {
      if (!restart)
        livenessPassed_ = true;
      return;
    }
    if (result == win::WAIT_OBJECT_0) {
      const Dword exitCode = startsSucceeded_ > 0 && startsSucceeded_ <= started_.size()
                                 ? started_[startsSucceeded_ - 1].ExitCode
                                 : 0;
      Fail(i,
           Piece{restart ? kRestartFailed : "", FixedSite(kEndedEarly), 0, false, false, exitCode});
    }
  }

  // Whether the target was found absent when the rollback began to stage the
  // old exe: a copy that cannot be made or moved there then gives way to the
  // move of the backup itself. That ends at its first failure, at the copy's
  // move into the place or at the backup's own.
  void TrackStagingIntoAnEmptyPlace(const sim::CallRecord& call, const SiteRow* row) {
    if (call.Operation == Op::GetFileAttributesA && Plays(Role::Target, call.Argument))
      targetAbsent_ = call.Failed && IsAbsenceAnswer(call);
    if (call.Operation == Op::CopyFileA && row && row->Into == Role::RollbackExe)
      stagingIntoEmptyPlace_ = targetAbsent_;
    if ((call.Operation == Op::MoveFileExA &&
         (!call.Failed || Plays(Role::PreviousExe, call.Argument))) ||
        call.Operation == Op::ReplaceFileA)
      stagingIntoEmptyPlace_ = false;
  }

  // A rollback replace that stopped half way is finished by moving the
  // verified copy into the empty place; a finish without failure says so,
  // and a failure of the proof after the move takes its place.
  void TrackInterruptedRollback(std::size_t i, const sim::CallRecord& call, const Site& site,
                                Step step, bool retried) {
    // The texts of the failure being reported are no step of the finish.
    const bool composing = site.Kind == SiteKind::SystemText || site.Kind == SiteKind::ReportPath;
    if (step == Step::RollbackReplace && call.Failed &&
        call.Error == win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
      finishingRollback_ = true;
    } else if (finishingRollback_ && call.Failed && !retried && !composing &&
               !IsAbsenceAnswer(call)) {
      finishingRollback_ = false;
    } else if (finishingRollback_ && step == Step::RollbackMove && !call.Failed) {
      finishingRollback_ = false;
      Fail(i, Piece{"", FixedSite(kRestoredByMove), 0, false, false, std::nullopt});
      finishedByMove_ = pieces_.size() - 1;
    }
  }

  void TrackResultWrite(const sim::CallRecord& call) {
    if (writes_.empty() || call.Failed)
      return;
    const bool temporary = Plays(Role::ResultTmp, call.Argument);
    const bool inPlace = Plays(Role::ResultTxt, call.Argument);
    if (!temporary && !inPlace)
      return;
    if (call.Operation == Op::WriteFile)
      writes_.back().Written = call.Written;
    // The move puts the report in place, or the cut of the one written over
    // "result.txt".
    if ((temporary && call.Operation == Op::MoveFileExA) ||
        (inPlace && call.Operation == Op::SetEndOfFile)) {
      writes_.back().Completed = true;
      pendingReport_.reset();
      if (writes_.back().Written.rfind("status=replacing\r\n", 0) == 0)
        replacingWritten_ = true;
    }
  }

  // A digest of the target taken after "replacing" is of the new exe in place.
  void TrackInstall(const sim::CallRecord& call) {
    if (call.Operation == Op::CryptGetHashParam && !call.Failed && replacingWritten_ &&
        !reading_.FailureAt && currentPath_ == facts_.Target) {
      reading_.TargetInstalled = true;
    }
  }

  const std::vector<sim::CallRecord>& log_;
  const std::vector<Fault>& faults_;
  const RunFacts& facts_;
  const std::vector<sim::ProcessRecord>& started_;

  Reading reading_;
  std::vector<Piece> pieces_;
  std::vector<ResultWrite> writes_;
  std::map<Op, std::size_t> ordinals_;
  std::map<Op, std::size_t> steps_;  // the calls of each operation, tries again left out
  const SiteRow* previousRow_ = nullptr;
  std::vector<const SiteRow*> rows_;  // the row of each call so far
  // A report that found no room, until it lands over "result.txt" or fails there too.
  std::optional<std::pair<std::size_t, Piece>> pendingReport_;
  // The calls so far, with their arguments, of the operations that rows look back for.
  std::set<std::pair<Op, std::string>> made_;
  std::array<std::string, static_cast<std::size_t>(Role::Count)> paths_;
  bool inDigest_ = false;
  bool finishingRollback_ = false;
  // The piece of a finishing move, until the proof of what it moved ends.
  std::optional<std::size_t> finishedByMove_;
  bool targetAbsent_ = false;
  bool volumeFull_ = false;
  bool stagingIntoEmptyPlace_ = false;
  bool modifiable_ = false;
  bool parentGone_ = false;
  bool livenessPassed_ = false;
  bool replacingWritten_ = false;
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
    case FaultKind::LongHolder:
      text += " and its tries fail with " + std::to_string(fault.Error);
      break;
    case FaultKind::FullVolume:
      return text + " finds " + fault.Volume + " full";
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
    case FaultKind::LongHolder:
      for (std::size_t tried = 0; tried < TriesPastBriefHolders(); ++tried)
        sim.FailCall(fault.Operation, fault.Nth + tried, fault.Error);
      break;
    case FaultKind::FullVolume:
      sim.BeforeCall(fault.Operation, fault.Nth,
                     [&sim, volume = fault.Volume] { sim.SetFreeSpace(volume, 0); });
      break;
  }
}

std::size_t TriesPastBriefHolders() {
  return std::size(kBriefHolderPauses) + 1;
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

std::vector<Fault> FaultsAt(std::span<const sim::CallRecord> log, const Reading& reading,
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
      faults.push_back(Fault{operation, nth, code, sticky, FaultKind::Error, ""});
    if (site.CanTimeOut)
      faults.push_back(Fault{operation, nth, 0, sticky, FaultKind::Timeout, ""});
  }
  // The simulation shortens one transfer at a time.
  if (site.CanMoveShort)
    faults.push_back(Fault{operation, nth, 0, false, FaultKind::ShortMove, ""});
  return faults;
}

std::vector<Fault> FurtherFaultsAt(std::span<const sim::CallRecord> log, const Reading& reading,
                                   std::size_t index) {
  std::vector<Fault> faults = FaultsAt(log, reading, index);
  if (faults.empty())
    return faults;
  const sim::CallRecord& call = log[index];
  const std::size_t nth = faults.front().Nth;
  // Only these are tried past holders; the tries of any other call would be
  // later calls of their own.
  static const std::set<Op> kTried = {Op::CopyFileA, Op::MoveFileExA, Op::ReplaceFileA,
                                      Op::DeleteFileA};
  const std::span<const Dword> codes = reading.Sites[index].Codes;
  if (kTried.count(call.Operation) &&
      std::find(codes.begin(), codes.end(), win::ERROR_SHARING_VIOLATION) != codes.end()) {
    faults.push_back(
        Fault{call.Operation, nth, win::ERROR_SHARING_VIOLATION, false, FaultKind::LongHolder, ""});
  }
  if (call.DiskChanges > 0 && call.Argument.size() >= 3 && call.Argument.compare(1, 2, ":\\") == 0)
    faults.push_back(
        Fault{call.Operation, nth, 0, false, FaultKind::FullVolume, call.Argument.substr(0, 3)});
  return faults;
}

}  // namespace lu::sweep
