#include "tool.h"

#include <algorithm>
#include <new>
#include <optional>
#include <set>

#include "failure/family_failure.h"
#include "jobs/hand_over.h"
#include "jobs/job_directory.h"
#include "jobs/job_preparation.h"
#include "jobs/job_prune.h"
#include "jobs/job_recovery.h"
#include "jobs/launcher_identity.h"
#include "launcher_failure.h"
#include "platform/win_constants.h"
#include "status/job_status.h"
#include "status_text.h"
#include "support/paths.h"
#include "tool_arguments.h"
#include "tool_help.h"
#include "trust/release_trust.h"

namespace lu::tool {

namespace {

using launcher::ELauncher;
using launcher::TFailureKind;

// The helper checks the job, its launcher and both digests before "ready".
constexpr Dword kReadyTimeoutMs = 30000;
// A helper holds the lock for ParentTimeout and StartupGrace at most, twice
// with the restart after a rollback, and a little more for its checks.
constexpr std::uint32_t kLongestWaitSeconds = 600;

// The same fault gives the same exit code in every subcommand, and the same
// code as the library's kind of failure.
int ExitCodeOf(TFailureKind kind) {
  switch (kind) {
    case TFailureKind::Argument:
    case TFailureKind::CodePage:
      return kExitUsage;
    case TFailureKind::Busy:
      return kExitNo;
    default:
      return kExitFailed;
  }
}

// The trust options that hand-over and verify share.
const std::set<std::string> kTrustValued = {"--manifest", "--signature", "--public-key",
                                            "--product",  "--pin",       "--max-lifetime"};
const std::set<std::string> kTrustFlags = {"--same-publisher", "--check-revocation", "--newer-only",
                                           "--allow-downgrade"};

std::set<std::string> With(std::set<std::string> options, const std::set<std::string>& more) {
  options.insert(more.begin(), more.end());
  return options;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// "--pin HEX[,HEX...]": SHA-256 digests of signers' public keys, 64 digits each.
std::vector<std::string> PinsOf(const std::string& text) {
  std::vector<std::string> pins;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = std::min(text.find(',', at), text.size());
    const std::string hex = text.substr(at, end - at);
    std::string digest;
    for (std::size_t i = 0; hex.size() == 64 && i < hex.size(); i += 2) {
      const int high = HexValue(hex[i]);
      const int low = HexValue(hex[i + 1]);
      if (high < 0 || low < 0)
        break;
      digest += static_cast<char>(high * 16 + low);
    }
    if (digest.size() != 32)
      throw EUsage("--pin 的值应为逗号分隔的 64 位十六进制 SHA-256：" + hex);
    pins.push_back(digest);
    if (end == text.size())
      return pins;
    at = end + 1;
  }
}

// The options as given; which go together is the launcher logic's rule, the
// same as the C interface's.
launcher::TTrustOptions TrustOptionsOf(const TArguments& arguments) {
  launcher::TTrustOptions trust;
  const auto given = [&](const char* option) -> std::optional<std::string> {
    if (!arguments.Has(option))
      return std::nullopt;
    return arguments.Text(option);
  };
  trust.ManifestPath = given("--manifest");
  trust.SignaturePath = given("--signature");
  trust.Product = given("--product");
  trust.PublicKeyFile = given("--public-key");
  trust.MaxLifetimeDays = arguments.Number("--max-lifetime").value_or(0);
  if (arguments.Has("--max-lifetime") && trust.MaxLifetimeDays == 0)
    throw EUsage("--max-lifetime 须在 1 到 " +
                 std::to_string(launcher::kLongestManifestLifetimeDays) + " 天之间");
  trust.AllowDowngrade = arguments.Has("--allow-downgrade");
  trust.RequireNewerVersion = arguments.Has("--newer-only");
  trust.SamePublisher = arguments.Has("--same-publisher");
  trust.CheckRevocation = arguments.Has("--check-revocation");
  if (arguments.Has("--pin"))
    trust.PinnedSigners = PinsOf(arguments.Text("--pin"));
  return trust;
}

bool WantsHelp(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == "--help")
      return true;
  }
  return false;
}

// The tool's parent, unless it is a shell that runs the tool for the
// launcher (system(), popen, "cmd /c"): a shell ends when the tool does,
// and the helper would replace the exe of a launcher that still runs.
Dword DefaultLauncher(Context& ctx) {
  const launcher::TParentProcess parent = launcher::ParentProcessOf(ctx);
  if (launcher::IsCommandInterpreter(parent.ExeFile))
    throw EUsage("本工具的父进程 " + std::to_string(parent.ProcessId) + "（" + parent.ExeFile +
                 "）是命令解释器，不是启动器；请用 --parent PID 指明启动器进程，"
                 "或用 --self 让本工具自身作为启动器");
  return parent.ProcessId;
}

int HandOver(Context& ctx, const std::vector<std::string>& words, TToolOutput& output) {
  const TArguments arguments(words,
                             With({"--target", "--payload", "--helper", "--config", "--grace",
                                   "--parent-timeout", "--parent"},
                                  kTrustValued),
                             With({"--interactive", "--self", "--first-install"}, kTrustFlags));
  arguments.Operands(0, "");
  if (arguments.Has("--parent") && arguments.Has("--self"))
    throw EUsage("--parent 与 --self 只能给出一个");
  launcher::TJobRequest request;
  request.Trust = TrustOptionsOf(arguments);
  request.Target = arguments.Required("--target");
  request.NewExe = arguments.Required("--payload");
  request.Helper = arguments.Required("--helper");
  request.ConfigName = arguments.Text("--config");
  request.StartupGrace = arguments.Number("--grace").value_or(launcher::kDefaultStartupGrace);
  request.ParentTimeout =
      arguments.Number("--parent-timeout").value_or(launcher::kDefaultParentTimeout);
  request.Interactive = arguments.Has("--interactive");
  request.FirstInstall = arguments.Has("--first-install");
  // The trust options are decided on before the launcher is looked for.
  { const launcher::TReleaseCheck decided(ctx, request.Trust, request.FirstInstall); }
  if (const auto pid = arguments.Number("--parent"))
    request.Launcher = launcher::IdentifyLauncher(ctx, *pid);
  else if (!arguments.Has("--self"))
    request.Launcher = launcher::IdentifyLauncher(ctx, DefaultLauncher(ctx));

  const launcher::TPreparedJob prepared = launcher::PrepareJob(ctx, request);
  launcher::THandOver handOver(ctx, prepared);
  handOver.WaitForReady(kReadyTimeoutMs);
  try {
    handOver.Commit();
  } catch (...) {
    // The helper then gives up at once instead of after its commit window.
    FamilyFailureOf([&] { handOver.Abort(); });
    throw;
  }
  output.Out = prepared.Job.JobDir + "\r\n";
  return kExitOk;
}

int Verify(Context& ctx, const std::vector<std::string>& words, TToolOutput& output) {
  const TArguments arguments(words, With({"--target", "--payload"}, kTrustValued),
                             With({"--first-install"}, kTrustFlags));
  arguments.Operands(0, "");
  const std::string target = FullPathOf(ctx.Os, arguments.Required("--target"));
  const std::string payload = arguments.Required("--payload");
  const launcher::TTrustOptions trust = TrustOptionsOf(arguments);
  if (target.empty())
    throw EUsage("路径无法展开为完整路径：" + arguments.Text("--target"));
  try {
    launcher::VerifyRelease(ctx, trust, payload, target, arguments.Has("--first-install"));
  } catch (const ELauncher& failure) {
    if (failure.Kind() != TFailureKind::Untrusted)
      throw;
    output.Out = failure.Message() + "\r\n";
    return kExitNo;
  }
  output.Out = "新版本 EXE 通过了要求的全部检查：" + payload + "\r\n";
  return kExitOk;
}

// A job directory names its target in "job.ini"; anything else is a target.
int Status(Context& ctx, const std::vector<std::string>& words, TToolOutput& output) {
  const TArguments arguments(words, {"--wait"}, {"--json"});
  const std::string path = arguments.Operands(1, "目标 EXE 或任务目录")[0];
  const std::optional<std::uint32_t> waitSeconds = arguments.Number("--wait");
  if (waitSeconds && *waitSeconds > kLongestWaitSeconds)
    throw EUsage("选项 --wait 的值超过 " + std::to_string(kLongestWaitSeconds) + " 秒：" +
                 std::to_string(*waitSeconds));
  const std::string full = FullPathOf(ctx.Os, path);
  if (full.empty())
    throw EUsage("路径无法展开为完整路径：" + path);
  const Dword attributes = ctx.Os.GetFileAttributesA(full);
  std::string target = full;
  launcher::TLastUpdate status;
  if (attributes != win::INVALID_FILE_ATTRIBUTES &&
      (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0) {
    const std::string jobDir = WithoutTrailingDelimiter(ctx.Dbcs, full);
    target = launcher::TargetOfJob(ctx, jobDir);
    if (target.empty())
      throw ELauncher(TFailureKind::Argument, "不是更新任务目录（没有可读的 job.ini）：" + jobDir);
    status = waitSeconds ? launcher::WaitForJobStatus(ctx, target, jobDir, *waitSeconds * 1000)
                         : launcher::JobStatusOf(ctx, target, jobDir);
  } else {
    status = waitSeconds ? launcher::WaitForLastUpdate(ctx, full, *waitSeconds * 1000)
                         : launcher::LastUpdateOf(ctx, full);
  }
  output.OutIsUtf8 = arguments.Has("--json");
  output.Out = output.OutIsUtf8 ? StatusJson(ctx, target, status) : StatusText(target, status);
  return kExitOk;
}

int Check(Context& ctx, const std::vector<std::string>& words, TToolOutput& output) {
  const TArguments arguments(words, {}, {});
  const std::string path = arguments.Operands(1, "任务目录")[0];
  const std::string full = FullPathOf(ctx.Os, path);
  if (full.empty())
    throw EUsage("路径无法展开为完整路径：" + path);
  const std::string jobDir = WithoutTrailingDelimiter(ctx.Dbcs, full);
  if (ctx.Os.GetFileAttributesA(jobDir + "\\job.ini") == win::INVALID_FILE_ATTRIBUTES)
    throw ELauncher(TFailureKind::Argument, "不是更新任务目录（没有 job.ini）：" + jobDir);
  if (const auto refusal = launcher::CheckPreparedJob(ctx, jobDir)) {
    output.Out = *refusal + "\r\n";
    return kExitNo;
  }
  output.Out = "任务通过更新程序的检查：" + jobDir + "\r\n";
  return kExitOk;
}

int Prune(Context& ctx, const std::vector<std::string>& words, TToolOutput& output) {
  const TArguments arguments(words, {"--keep"}, {});
  const std::string target = arguments.Operands(1, "目标 EXE")[0];
  const auto keep = arguments.Number("--keep");
  if (!keep)
    throw EUsage("缺少选项：--keep");
  const launcher::TPruneOutcome outcome = launcher::PruneJobs(ctx, target, *keep);
  for (const std::string& dir : outcome.Removed)
    output.Out += "已删除：" + dir + "\r\n";
  for (const std::string& dir : outcome.Kept)
    output.Out += "已保留（含有其他文件）：" + dir + "\r\n";
  output.Out += "共删除 " + std::to_string(outcome.Removed.size()) + " 个任务目录\r\n";
  return kExitOk;
}

int Recover(Context& ctx, const std::vector<std::string>& words, TToolOutput& output) {
  const TArguments arguments(words, {}, {});
  const std::string target = arguments.Operands(1, "目标 EXE")[0];
  try {
    const launcher::TRecovery done = launcher::RecoverTarget(ctx, target);
    output.Out =
        "已将 " + done.Source + " 放回 " + done.Target + "，SHA-256 " + done.Digest + " 已校验\r\n";
    return kExitOk;
  } catch (const ELauncher& failure) {
    if (failure.Kind() != TFailureKind::State)
      throw;
    output.Out = failure.Message() + "\r\n";
    return kExitNo;
  }
}

int Dispatch(Context& ctx, const std::vector<std::string>& arguments, TToolOutput& output) {
  if (arguments.empty())
    throw EUsage("缺少子命令（见 login-update --help）");
  const std::string& command = arguments.front();
  const std::vector<std::string> words(arguments.begin() + 1, arguments.end());
  if (command == "--help" && words.empty()) {
    output.Out = ToolHelp();
    return kExitOk;
  }
  if (command == "--version" && words.empty()) {
    output.Out = VersionText();
    return kExitOk;
  }
  const std::string help = SubcommandHelp(command);
  if (help.empty())
    throw EUsage("未知子命令：" + command + "（见 login-update --help）");
  if (WantsHelp(words)) {
    output.Out = help;
    return kExitOk;
  }
  try {
    if (command == "hand-over")
      return HandOver(ctx, words, output);
    if (command == "status")
      return Status(ctx, words, output);
    if (command == "verify")
      return Verify(ctx, words, output);
    if (command == "check")
      return Check(ctx, words, output);
    if (command == "prune")
      return Prune(ctx, words, output);
    return Recover(ctx, words, output);
  } catch (EUsage& usage) {
    throw EUsage(usage.TakeMessage() + "（见 login-update " + command + " --help）");
  }
}

}  // namespace

int RunTool(Context& ctx, const std::vector<std::string>& arguments, TToolOutput& output) {
  output = TToolOutput{};
  int code = kExitFailed;
  try {
    code = Dispatch(ctx, arguments, output);
  } catch (EUsage& usage) {
    output.Err = "命令行有误：" + usage.TakeMessage();
    code = kExitUsage;
  } catch (const ELauncher& failure) {
    output.Err = failure.Message();
    code = ExitCodeOf(failure.Kind());
  } catch (EFailure& failure) {
    output.Err = failure.TakeMessage();
  } catch (const std::bad_alloc&) {
    output.Err = EOutOfMemory().TakeMessage();
  } catch (const std::exception& failure) {
    output.Err = failure.what();
  }
  if (output.Err.empty())
    return code;
  try {
    output.ErrMessage = output.Err;
    output.ErrReason = ReasonLine(output.Err);
  } catch (const std::bad_alloc&) {
    // The failure's own message is what counts.
  }
  // One line: the helper's detail may run over several, and a word of the
  // command line may hold line ends.
  for (char& c : output.Err) {
    if (c == '\r' || c == '\n')
      c = ' ';
  }
  output.Out.clear();
  return code;
}

}  // namespace lu::tool
