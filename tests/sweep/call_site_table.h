// Which of the product's actions each call of an update run belongs to, keyed
// by what the call is and what it works on. The first row that fits a call
// gives its site, so a more particular row comes before a general one of the
// same operation. A step that moves in the product changes a row here, not
// the pass that reads the log.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "call_sites.h"
#include "platform/sim/sim_operations.h"
#include "platform/win_constants.h"

namespace lu::sweep::table {

using sim::Op;

// Codes of the cryptographic provider that win_constants.h does not name.
inline constexpr Dword kNteBadHash = 0x80090002;
inline constexpr Dword kNteBadHashState = 0x8009000C;
inline constexpr Dword kNteProviderDllFail = 0x8009001D;
inline constexpr Dword kErrorFilenameTooLong = 206;

// Opening a file that is there: gone in between, no right, held by another.
inline const std::vector<Dword> kOpenErrors = {2, 3, 5, 32};
// Creating one: its directory gone, no right, held by another, disk full.
inline const std::vector<Dword> kCreateErrors = {3, 5, 32, 112};
inline const std::vector<Dword> kReadErrors = {5, 30, 33};
inline const std::vector<Dword> kWriteErrors = {5, 29, 33, 112};
inline const std::vector<Dword> kFlushErrors = {5, 29, 112};
inline const std::vector<Dword> kCopyErrors = {2, 3, 5, 32, 80, 112};
inline const std::vector<Dword> kMoveErrors = {2, 3, 5, 32, 112, 183};
inline const std::vector<Dword> kReplaceErrors = {2, 5, 32, 1175, 1176, 1177};
inline const std::vector<Dword> kDeleteErrors = {2, 3, 5, 32};
// 2 and 3 would say "there is no file", which the fingerprint reads as an
// answer, not a failure: an existing file never gives them.
inline const std::vector<Dword> kAttributeErrors = {5, 32};
inline const std::vector<Dword> kFullPathErrors = {123, kErrorFilenameTooLong};
inline const std::vector<Dword> kWaitErrors = {6};

inline constexpr char kStreamRead[] = "Stream read error";
inline constexpr char kStreamWrite[] = "Stream write error";
inline constexpr char kLaunchUnclear[] = "已启动新登录器，但无法确认其进程状态；请检查恢复目录";
inline constexpr char kNoOnlineRollback[] = "新进程状态不明确，保留现场，未执行在线回滚。";

// Calls that have no site: they report no failure; the releases, whose
// result the logic never looks at (a valid handle is always released); and
// the directory search, which only the settings files' presence test falls
// back on, never in a run without faults.
inline const std::set<Op> kNeverFailed = {
    Op::GetLastError,  Op::SetLastError,    Op::SetErrorMode,     Op::GetCommandLineA,
    Op::GetLocalTime,  Op::GetThreadLocale, Op::CharUpperBuffA,   Op::CloseHandle,
    Op::Sleep,         Op::FindClose,       Op::CryptDestroyHash, Op::CryptReleaseContext,
    Op::FindFirstFileA};

// What a call works on, by its part in the update: its file, its event, or
// for a wait its timeout.
enum class Role {
  Any,
  UpdateDirectory,  // the job directory or one above it, up to its root
  Target,
  Config,          // empty without a configuration name
  PreviousConfig,  // the configuration, where there was one before the update
  NewConfig,       // the configuration, where there was none before: the failed version's
  TempSettings,    // "LoginTemp.ini"
  JobFile,
  Payload,
  ResultTmp,
  ResultTxt,
  PreviousExe,
  RollbackExe,  // the verified copy that puts the previous exe back
  FailedExe,
  ConfigBackup,
  ConfigRestore,  // the verified copy that puts the configuration back
  FailedConfig,   // where the rollback keeps the failed version's configuration
  TempSettingsBackup,
  TempSettingsNew,  // first the verified copy of "LoginTemp.ini", then its edited version
  TempSettingsRestore,
  ReadyEvent,
  CommitEvent,
  AbortEvent,
  NoTimeout,  // a wait that only looks whether its object is signalled
  Count,      // not a role: how many there are
};

struct FileRow {
  Role File;
  const char* InJobDirectory;  // its name there; nullptr: a path of the run's facts
  const char* LauncherFile;    // which of the launcher's files undoing it puts back
};

inline const FileRow kFiles[] = {
    {Role::Target, nullptr, "exe"},
    {Role::Config, nullptr, "config"},
    {Role::TempSettings, nullptr, "settings"},
    {Role::JobFile, "job.ini", ""},
    {Role::Payload, "payload.exe", "exe"},
    {Role::ResultTmp, "result.tmp", ""},
    {Role::ResultTxt, "result.txt", ""},
    {Role::PreviousExe, "previous.exe", "exe"},
    {Role::RollbackExe, "rollback.exe", "exe"},
    {Role::FailedExe, "failed.exe", "exe"},
    {Role::ConfigBackup, "config.bak", "config"},
    {Role::ConfigRestore, "config.bak.restore", "config"},
    {Role::FailedConfig, "failed-config.bak", "config"},
    {Role::TempSettingsBackup, "tempini.bak", "settings"},
    {Role::TempSettingsNew, "tempini.new", ""},
    {Role::TempSettingsRestore, "tempini.bak.restore", "settings"},
};

// How CreateFileA opens its file.
enum class Opening {
  Any,
  Lock,      // OPEN_ALWAYS
  Create,    // CREATE_ALWAYS
  ForFlush,  // GENERIC_WRITE, the file being there
  ForRead,
};

// Whether the run has already failed: undoing, restarting and reporting come
// after the first failure, the update's own steps before it.
enum class Phase { Any, BeforeFailure, AfterFailure };

// What the action text is followed by.
enum class Tail { Nothing, TheFile, Into };

// The steps whose outcome the pass follows beyond the failure of their call.
enum class Step {
  Other,
  ParentIdentity,  // the old launcher still runs, as the process of the job
  CommitWait,
  ParentExitWait,
  LaunchCheck,   // the new launcher lives through its grace period
  Restart,       // the old launcher started again after a rollback
  RestartCheck,  // and lives through its grace period
  RollbackReplace,
  RollbackMove,  // the verified copy of the old exe moved into an empty place
};

struct SiteRow {
  // What the call is and what it works on; a field left empty fits any call.
  Op Operation = Op::GetLastError;
  Role On = Role::Any;
  Opening Open = Opening::Any;
  Phase When = Phase::Any;
  bool InDigest = false;          // a read while a digest is being taken
  std::size_t Occurrence = 0;     // the nth call of its operation in the run
  std::optional<Op> AfterCall{};  // the call just before
  std::string AfterAction{};      // the action of the call just before
  std::optional<Op> SinceCall{};  // a call made earlier in the run, on SinceOn
  Role SinceOn = Role::Any;
  // The site.
  SiteKind Kind = SiteKind::Reported;
  MessageForm Form = MessageForm::CheckOs;
  std::string Action{};
  Tail Then = Tail::Nothing;
  Role Into = Role::Any;  // the file that a copy makes or a move restores
  std::vector<Dword> Codes{};
  bool TimesOut = false;
  bool MovesShort = false;
  bool AbsorbsShortMove = false;  // the digest reads on to the end
  bool MovesWhenNoRoom = false;   // a restore's copy, which a full disk turns into a move
  Step Follows = Step::Other;
};

inline const std::vector<SiteRow> kSites = {
    // Starting up: what fails here is absorbed, or ends the run before it
    // knows where to record anything.
    {.Operation = Op::GetSystemMetrics, .Kind = SiteKind::Absorbed, .Codes = {87}},
    {.Operation = Op::GetCPInfo, .Kind = SiteKind::Absorbed, .Codes = {87}},
    {.Operation = Op::GetLocaleInfoA, .Kind = SiteKind::Absorbed, .Codes = {87, 122}},
    {.Operation = Op::GetModuleFileNameA, .Kind = SiteKind::Quiet, .Codes = {5}},
    // The job directory of the command line.
    {.Operation = Op::GetFullPathNameA,
     .Occurrence = 1,
     .Kind = SiteKind::Quiet,
     .Codes = kFullPathErrors},

    // Reporting a failure.
    {.Operation = Op::FormatMessageA, .Kind = SiteKind::SystemText, .Codes = {317, 122}},
    {.Operation = Op::GetFullPathNameA,
     .AfterCall = Op::FormatMessageA,
     .Kind = SiteKind::ReportPath,
     .Codes = kFullPathErrors},
    {.Operation = Op::MessageBoxA, .Kind = SiteKind::Absorbed, .Codes = {1400, 8}},

    // The job's rules.
    {.Operation = Op::GetFullPathNameA,
     .Form = MessageForm::Fixed,
     .Action = "更新路径无效或超过 Delphi 2007 支持的路径长度",
     .Codes = kFullPathErrors},
    {.Operation = Op::GetFileAttributesA,
     .On = Role::UpdateDirectory,
     .Action = "检查更新目录：",
     .Then = Tail::TheFile,
     .Codes = kAttributeErrors},

    // The hand-off.
    {.Operation = Op::OpenProcess, .Action = "打开旧登录器进程", .Codes = {5, 87}},
    {.Operation = Op::GetProcessTimes, .Action = "核对旧进程身份", .Codes = {5, 6}},
    {.Operation = Op::WaitForSingleObject,
     .On = Role::NoTimeout,
     .Form = MessageForm::Fixed,
     .Action = "旧登录器已退出或进程身份不匹配",
     .Codes = kWaitErrors,
     .Follows = Step::ParentIdentity},
    {.Operation = Op::CreateFileA,
     .Open = Opening::Lock,
     .Action = "获取独占更新锁",
     .Codes = kCreateErrors},
    {.Operation = Op::OpenEventA,
     .On = Role::ReadyEvent,
     .Action = "打开就绪事件",
     .Codes = {2, 5}},
    {.Operation = Op::OpenEventA,
     .On = Role::CommitEvent,
     .Action = "打开提交事件",
     .Codes = {2, 5}},
    {.Operation = Op::OpenEventA,
     .On = Role::AbortEvent,
     .Action = "打开取消事件",
     .Codes = {2, 5}},
    {.Operation = Op::SetEvent, .Action = "发送就绪信号", .Codes = {5, 6}},
    {.Operation = Op::WaitForMultipleObjects,
     .Occurrence = 1,
     .Form = MessageForm::Fixed,
     .Action = "更新未提交或已取消，未修改旧文件",
     .Codes = kWaitErrors,
     .TimesOut = true,
     .Follows = Step::CommitWait},
    {.Operation = Op::WaitForMultipleObjects,
     .Occurrence = 2,
     .Form = MessageForm::Fixed,
     .Action = "更新已取消或等待失败，未修改旧文件",
     .Codes = kWaitErrors,
     .TimesOut = true,
     .Follows = Step::ParentExitWait},

    // Fingerprints: the file's state, then its digest. The settings files'
    // presence test looks again by a directory search.
    {.Operation = Op::GetFileAttributesA,
     .On = Role::JobFile,
     .Kind = SiteKind::Absorbed,
     .Codes = kAttributeErrors},
    {.Operation = Op::GetFileAttributesA,
     .On = Role::TempSettingsNew,
     .Kind = SiteKind::Absorbed,
     .Codes = kAttributeErrors},
    {.Operation = Op::GetFileAttributesA,
     .Action = "读取文件状态：",
     .Then = Tail::TheFile,
     .Codes = kAttributeErrors},
    {.Operation = Op::CryptAcquireContextA,
     .Action = "初始化 SHA-256",
     .Codes = {kNteProviderDllFail, 8}},
    {.Operation = Op::CryptCreateHash, .Action = "创建 SHA-256", .Codes = {win::NTE_BAD_ALGID, 8}},
    {.Operation = Op::ReadFile,
     .InDigest = true,
     .Action = "计算文件校验值",
     .Codes = kReadErrors,
     .MovesShort = true,
     .AbsorbsShortMove = true},
    {.Operation = Op::CryptHashData, .Action = "计算文件校验值", .Codes = {kNteBadHash, 8}},
    {.Operation = Op::CryptGetHashParam,
     .Action = "读取文件校验值",
     .Codes = {kNteBadHash, kNteBadHashState}},

    // With no room for "result.tmp", the report goes over "result.txt": it
    // is opened, written whole (a write that does not fit fails whole) and
    // cut to its length, which needs no room. Its flush is only for a power
    // cut: the report is in place without it.
    {.Operation = Op::CreateFileA,
     .On = Role::ResultTxt,
     .Kind = SiteKind::Fallback,
     .Codes = kOpenErrors},
    {.Operation = Op::WriteFile,
     .On = Role::ResultTxt,
     .Kind = SiteKind::Fallback,
     .Codes = kWriteErrors},
    {.Operation = Op::SetEndOfFile, .On = Role::ResultTxt, .Kind = SiteKind::NotFaulted},
    {.Operation = Op::FlushFileBuffers,
     .On = Role::ResultTxt,
     .Kind = SiteKind::Absorbed,
     .Codes = kFlushErrors},

    // Files read and written whole: "job.ini", the settings, "result.tmp".
    {.Operation = Op::CreateFileA,
     .Open = Opening::ForRead,
     .Form = MessageForm::CannotOpen,
     .Then = Tail::TheFile,
     .Codes = kOpenErrors},
    {.Operation = Op::CreateFileA,
     .Open = Opening::Create,
     .Form = MessageForm::CannotCreate,
     .Then = Tail::TheFile,
     .Codes = kCreateErrors},
    {.Operation = Op::GetFileSize, .Form = MessageForm::Fixed, .Action = kStreamRead, .Codes = {5}},
    {.Operation = Op::SetFilePointer,
     .Form = MessageForm::Fixed,
     .Action = kStreamRead,
     .Codes = {5}},
    {.Operation = Op::ReadFile,
     .Form = MessageForm::Fixed,
     .Action = kStreamRead,
     .Codes = kReadErrors,
     .MovesShort = true},
    {.Operation = Op::WriteFile,
     .Form = MessageForm::Fixed,
     .Action = kStreamWrite,
     .Codes = kWriteErrors,
     .MovesShort = true},

    // Writing the result: after the file, its flush and its move.
    {.Operation = Op::FlushFileBuffers,
     .On = Role::ResultTmp,
     .Action = "刷新更新结果",
     .Codes = kFlushErrors},
    {.Operation = Op::MoveFileExA,
     .On = Role::ResultTmp,
     .Action = "保存更新结果",
     .Codes = kMoveErrors},

    // A verified copy: copied, made writable, flushed, then hashed.
    {.Operation = Op::CopyFileA,
     .On = Role::TempSettings,
     .Occurrence = 1,
     .Action = "暂存文件：",
     .Then = Tail::Into,
     .Into = Role::TempSettingsBackup,
     .Codes = kCopyErrors},
    {.Operation = Op::CopyFileA,
     .On = Role::TempSettings,
     .Occurrence = 2,
     .Action = "暂存文件：",
     .Then = Tail::Into,
     .Into = Role::TempSettingsNew,
     .Codes = kCopyErrors},
    {.Operation = Op::CopyFileA,
     .On = Role::TempSettingsBackup,
     .Action = "暂存文件：",
     .Then = Tail::Into,
     .Into = Role::TempSettingsRestore,
     .Codes = kCopyErrors,
     .MovesWhenNoRoom = true},
    {.Operation = Op::CopyFileA,
     .On = Role::ConfigBackup,
     .Action = "暂存文件：",
     .Then = Tail::Into,
     .Into = Role::ConfigRestore,
     .Codes = kCopyErrors,
     .MovesWhenNoRoom = true},
    {.Operation = Op::CopyFileA,
     .On = Role::PreviousExe,
     .Action = "暂存文件：",
     .Then = Tail::Into,
     .Into = Role::RollbackExe,
     .Codes = kCopyErrors,
     .MovesWhenNoRoom = true},
    // A backup moved back itself is given the attributes that a copy has.
    {.Operation = Op::SetFileAttributesA,
     .On = Role::Target,
     .Action = "设置移回文件属性",
     .Codes = kAttributeErrors},
    {.Operation = Op::SetFileAttributesA,
     .On = Role::Config,
     .Action = "设置移回文件属性",
     .Codes = kAttributeErrors},
    {.Operation = Op::SetFileAttributesA,
     .On = Role::TempSettings,
     .Action = "设置移回文件属性",
     .Codes = kAttributeErrors},
    {.Operation = Op::SetFileAttributesA, .Action = "设置暂存文件属性", .Codes = {2, 5, 32}},
    {.Operation = Op::CreateFileA,
     .Open = Opening::ForFlush,
     .AfterCall = Op::SetFileAttributesA,
     .Action = "打开暂存文件",
     .Codes = kOpenErrors},
    {.Operation = Op::FlushFileBuffers,
     .AfterAction = "打开暂存文件",
     .Action = "刷新暂存文件",
     .Codes = kFlushErrors},

    // Installing.
    {.Operation = Op::CreateFileA,
     .On = Role::Payload,
     .Open = Opening::ForFlush,
     .Action = "打开更新文件",
     .Codes = kOpenErrors},
    {.Operation = Op::FlushFileBuffers,
     .On = Role::Payload,
     .Action = "刷新更新文件",
     .Codes = kFlushErrors},
    // The rollback replaces the target too, but only with a fresh copy of
    // "previous.exe".
    {.Operation = Op::ReplaceFileA,
     .SinceCall = Op::CopyFileA,
     .SinceOn = Role::PreviousExe,
     .Action = "回滚原登录器",
     .Codes = kReplaceErrors,
     .Follows = Step::RollbackReplace},
    {.Operation = Op::ReplaceFileA, .Action = "替换登录器并保存旧版本", .Codes = kReplaceErrors},
    {.Operation = Op::MoveFileExA,
     .On = Role::Payload,
     .Action = "安装登录器",
     .Codes = kMoveErrors},
    {.Operation = Op::MoveFileExA,
     .On = Role::PreviousConfig,
     .Action = "保存旧配置",
     .Codes = kMoveErrors},

    // The temporary settings: edited on a copy, flushed, moved over the live file.
    {.Operation = Op::CreateFileA,
     .On = Role::TempSettingsNew,
     .Open = Opening::ForFlush,
     .Action = "打开临时配置",
     .Codes = kOpenErrors},
    {.Operation = Op::FlushFileBuffers,
     .On = Role::TempSettingsNew,
     .Action = "刷新临时配置",
     .Codes = kFlushErrors},
    {.Operation = Op::MoveFileExA,
     .On = Role::TempSettingsNew,
     .Action = "提交临时配置",
     .Codes = kMoveErrors},

    // Starting the new launcher; after a rollback, the old one again.
    {.Operation = Op::CreateProcessA,
     .When = Phase::BeforeFailure,
     .Form = MessageForm::StartFailed,
     .Codes = {2, 5, 193}},
    {.Operation = Op::CreateProcessA,
     .When = Phase::AfterFailure,
     .Form = MessageForm::StartFailed,
     .Codes = {2, 5, 193},
     .Follows = Step::Restart},
    {.Operation = Op::WaitForSingleObject,
     .When = Phase::BeforeFailure,
     .Form = MessageForm::Fixed,
     .Action = std::string(kLaunchUnclear) + "\r\n" + kNoOnlineRollback,
     .Codes = kWaitErrors,
     .TimesOut = true,
     .Follows = Step::LaunchCheck},
    {.Operation = Op::WaitForSingleObject,
     .When = Phase::AfterFailure,
     .Form = MessageForm::Fixed,
     .Action = kLaunchUnclear,
     .Codes = kWaitErrors,
     .TimesOut = true,
     .Follows = Step::RestartCheck},
    {.Operation = Op::GetExitCodeProcess, .Kind = SiteKind::ExitCode, .Codes = {5, 6}},

    // The rollback. What a restore's copy left without room is removed
    // again, whatever becomes of that.
    {.Operation = Op::DeleteFileA,
     .On = Role::TempSettingsRestore,
     .Kind = SiteKind::Absorbed,
     .Codes = kDeleteErrors},
    {.Operation = Op::DeleteFileA,
     .On = Role::ConfigRestore,
     .Kind = SiteKind::Absorbed,
     .Codes = kDeleteErrors},
    {.Operation = Op::DeleteFileA,
     .On = Role::RollbackExe,
     .Kind = SiteKind::Absorbed,
     .Codes = kDeleteErrors},
    // Without room for a copy, the backup itself is moved back.
    {.Operation = Op::MoveFileExA,
     .On = Role::TempSettingsBackup,
     .Action = "恢复配置：",
     .Then = Tail::Into,
     .Into = Role::TempSettings,
     .Codes = kMoveErrors},
    {.Operation = Op::MoveFileExA,
     .On = Role::ConfigBackup,
     .Action = "恢复配置：",
     .Then = Tail::Into,
     .Into = Role::Config,
     .Codes = kMoveErrors},
    {.Operation = Op::MoveFileExA,
     .On = Role::PreviousExe,
     .Action = "恢复原登录器",
     .Codes = kMoveErrors,
     .Follows = Step::RollbackMove},
    {.Operation = Op::MoveFileExA,
     .On = Role::TempSettingsRestore,
     .Action = "恢复配置：",
     .Then = Tail::Into,
     .Into = Role::TempSettings,
     .Codes = kMoveErrors},
    {.Operation = Op::DeleteFileA, .Action = "删除本次生成的临时配置", .Codes = kDeleteErrors},
    {.Operation = Op::MoveFileExA,
     .On = Role::ConfigRestore,
     .Action = "恢复配置：",
     .Then = Tail::Into,
     .Into = Role::Config,
     .Codes = kMoveErrors},
    {.Operation = Op::MoveFileExA,
     .On = Role::NewConfig,
     .Action = "保存失败版本生成的配置",
     .Codes = kMoveErrors},
    {.Operation = Op::MoveFileExA,
     .On = Role::Target,
     .Action = "移回未启动的新登录器",
     .Codes = kMoveErrors},
    {.Operation = Op::MoveFileExA,
     .On = Role::RollbackExe,
     .Action = "恢复原登录器",
     .Codes = kMoveErrors,
     .Follows = Step::RollbackMove},
};

}  // namespace lu::sweep::table
