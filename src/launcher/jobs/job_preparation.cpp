#include "jobs/job_preparation.h"

#include <cstdio>
#include <vector>

#include "failure/check_os.h"
#include "failure/family_failure.h"
#include "integrity/fingerprint.h"
#include "integrity/payload_check.h"
#include "integrity/verified_copy.h"
#include "job/job_file.h"
#include "job/job_rules.h"
#include "jobs/helper_exe_check.h"
#include "jobs/job_directory.h"
#include "jobs/space_check.h"
#include "launcher_failure.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "support/paths.h"
#include "support/text_lines.h"

namespace lu::launcher {

namespace {

// Creating the directory fails when the name is taken; a few fresh names
// are enough, as the random part alone makes a clash unlikely.
constexpr int kNameAttempts = 8;

[[noreturn]] void RefuseArgument(const std::string& what) {
  throw ELauncher(TFailureKind::Argument, "参数无效：" + what);
}

void RequireFile(Context& ctx, const std::string& path, const std::string& what) {
  if (path.empty())
    RefuseArgument("缺少" + what);
  const Dword attributes = ctx.Os.GetFileAttributesA(path);
  if (attributes == win::INVALID_FILE_ATTRIBUTES ||
      (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RefuseArgument(what + "不存在或不是文件：" + path);
  }
}

std::string Random32Hex(Context& ctx) {
  Platform& os = ctx.Os;
  Handle acquired = 0;
  CheckOs(os, os.CryptAcquireContextA(acquired, win::PROV_RSA_AES, win::CRYPT_VERIFYCONTEXT),
          "初始化随机数");
  const ScopedCryptProvider provider(os, acquired);
  std::uint32_t value = 0;
  CheckOs(os, os.CryptGenRandom(provider.Get(), sizeof value, &value), "生成随机数");
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

// The files written so far, removed again when the preparation fails: a job
// that never started leaves nothing behind.
class TJobDirectoryScope {
 public:
  TJobDirectoryScope(Context& ctx, std::string dir) : ctx_(ctx), dir_(std::move(dir)) {}
  TJobDirectoryScope(const TJobDirectoryScope&) = delete;
  TJobDirectoryScope& operator=(const TJobDirectoryScope&) = delete;
  ~TJobDirectoryScope() {
    if (kept_)
      return;
    // Removal after a failure: each step's own failure is ignored.
    for (const std::string& file : files_)
      ctx_.Os.DeleteFileA(file);
    ctx_.Os.RemoveDirectoryA(dir_);
  }
  std::string Add(const std::string& name) { return files_.emplace_back(dir_ + "\\" + name); }
  void Keep() { kept_ = true; }

 private:
  Context& ctx_;
  std::string dir_;
  std::vector<std::string> files_;
  bool kept_ = false;
};

std::string MakeJobDirectory(Context& ctx, const std::string& targetDir, const std::string& name) {
  Platform& os = ctx.Os;
  if (!name.empty()) {
    std::string dir = targetDir + "\\" + name;
    CheckOs(os, os.CreateDirectoryA(dir), "创建更新目录：", dir);
    return dir;
  }
  for (int attempt = 1;; ++attempt) {
    std::string dir = targetDir + "\\" + NewJobDirectoryName(ctx);
    if (os.CreateDirectoryA(dir))
      return dir;
    if (os.GetLastError() != win::ERROR_ALREADY_EXISTS || attempt == kNameAttempts)
      CheckOs(os, false, "创建更新目录：", dir);
  }
}

FileTime OwnCreationTime(Platform& os) {
  FileTime creation;
  FileTime exit;
  FileTime kernel;
  FileTime user;
  CheckOs(os, os.GetProcessTimes(os.GetCurrentProcess(), creation, exit, kernel, user),
          "读取本进程创建时间");
  return creation;
}

// job.ini goes out in one write and is flushed before the helper can read it.
void WriteJobFile(Context& ctx, const std::string& path, const std::string& text) {
  Platform& os = ctx.Os;
  const Handle handle = os.CreateFileA(path, win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                       win::CREATE_NEW, win::FILE_ATTRIBUTE_NORMAL);
  CheckOs(os, handle != kInvalidHandle, "创建更新任务文件：", path);
  const ScopedObject file = ScopedFile(os, handle);
  Dword written = 0;
  CheckOs(os,
          os.WriteFile(handle, text.data(), static_cast<Dword>(text.size()), written) &&
              written == text.size(),
          "写入更新任务文件：", path);
  CheckOs(os, os.FlushFileBuffers(handle), "刷新更新任务文件：", path);
}

bool SameJob(const TLoginUpdateJob& a, const TLoginUpdateJob& b) {
  return a.JobDir == b.JobDir && a.Target == b.Target && a.ConfigName == b.ConfigName &&
         a.PayloadHash == b.PayloadHash && a.TargetHash == b.TargetHash &&
         a.ParentId == b.ParentId && a.ParentCreatedLow == b.ParentCreatedLow &&
         a.ParentCreatedHigh == b.ParentCreatedHigh && a.ParentTimeout == b.ParentTimeout &&
         a.StartupGrace == b.StartupGrace && a.Interactive == b.Interactive;
}

[[noreturn]] void RefuseAsHelper(const std::string& message) {
  throw ELauncher(TFailureKind::Refused, message);
}

// The helper's rules on the job as it stands in memory, before the target is
// looked at: a path the rules refuse is reported in their words rather than
// as whatever the file system makes of it. The target digest is not known
// yet; "-" passes its rules and the real one is tested below.
void CheckRulesFirst(Context& ctx, TLoginUpdateJob job) {
  job.TargetHash = std::string(kAbsentFingerprint);
  if (const auto refusal = FamilyFailureOf([&] { ValidateJob(ctx, job); }))
    RefuseAsHelper(*refusal);
}

// The helper's own loading and rules on the file as written: what it would
// refuse is refused here, in its words.
void CheckAsHelper(Context& ctx, const TLoginUpdateJob& written) {
  TLoginUpdateJob loaded;
  if (const auto refusal = FamilyFailureOf([&] { LoadJob(ctx, written.JobDir, loaded); }))
    RefuseAsHelper(*refusal);
  // The settings dialect trims values; a job that reads back otherwise would
  // be carried out on other paths than the ones asked for.
  if (!SameJob(loaded, written))
    RefuseAsHelper("更新任务文件读回的内容与写入的不同");
  if (const auto refusal =
          FamilyFailureOf([&] { CheckPayloadExe(ctx, written.JobDir + "\\payload.exe"); }))
    RefuseAsHelper(*refusal);
}

void RequireWithin(std::uint32_t value, std::uint32_t lowest, std::uint32_t highest,
                   const char* name) {
  if (value < lowest || value > highest)
    RefuseArgument(std::string(name) + "须在 " + std::to_string(lowest) + " 到 " +
                   std::to_string(highest) + " 毫秒之间，给出的是 " + std::to_string(value));
}

// What the helper's rules would refuse as one sentence for all of it, said
// here with the value and the limit; and what the file system would report
// under a job directory never made.
void CheckRequest(Context& ctx, const TJobRequest& request, const std::string& target) {
  Platform& os = ctx.Os;
  const std::string dir = TargetDirectoryOf(ctx, target);
  const std::size_t nameLength =
      request.JobName.empty() ? kJobDirectoryNameLength : request.JobName.size();
  if (dir.size() + 1 + nameLength > kLongestJobDirectory)
    RefuseArgument("目标 EXE 所在目录的路径长 " + std::to_string(dir.size()) + " 字节，超过上限 " +
                   std::to_string(kLongestJobDirectory - 1 - nameLength) + " 字节：" + dir);
  if (target.size() > kLongestTarget)
    RefuseArgument("目标 EXE 的路径长 " + std::to_string(target.size()) + " 字节，超过上限 " +
                   std::to_string(kLongestTarget) + " 字节：" + target);
  const Dword attributes = os.GetFileAttributesA(dir.size() == 2 ? dir + "\\" : dir);
  if (attributes == win::INVALID_FILE_ATTRIBUTES ||
      (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0) {
    RefuseArgument("目标 EXE 所在的目录不存在：" + dir);
  }
  RequireWithin(request.StartupGrace, kShortestStartupGrace, kLongestStartupGrace,
                "StartupGrace（startup_grace_ms，--grace）");
  RequireWithin(request.ParentTimeout, kShortestParentTimeout, kLongestParentTimeout,
                "ParentTimeout（parent_timeout_ms，--parent-timeout）");
  // The helper's own check, on the caller's file: its refusal then names the
  // file the caller has, not the job's copy that is gone again.
  if (auto refusal = FamilyFailureOf([&] { CheckPayloadExe(ctx, request.NewExe); })) {
    if (refusal->find(request.NewExe) == std::string::npos)
      *refusal += "：" + request.NewExe;
    RefuseAsHelper(*refusal + "（更新程序只接受 32 位 Windows EXE）");
  }
}

// A missing target is a first install only when the caller says so: a
// mistyped path would otherwise install a new exe and report success.
void CheckFirstInstall(const TJobRequest& request, const TLoginUpdateJob& job) {
  const bool absent = job.TargetHash == kAbsentFingerprint;
  if (absent && !request.FirstInstall)
    RefuseArgument("目标 EXE 不存在：" + job.Target +
                   "（首次安装须指明 first_install / --first-install）");
  if (!absent && request.FirstInstall)
    RefuseArgument("指明了首次安装，但目标 EXE 已存在：" + job.Target);
}

}  // namespace

std::string NewJobDirectoryName(Context& ctx) {
  SystemTime now;
  ctx.Os.GetLocalTime(now);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u%03u", unsigned{now.Year},
                unsigned{now.Month}, unsigned{now.Day}, unsigned{now.Hour}, unsigned{now.Minute},
                unsigned{now.Second}, unsigned{now.Milliseconds});
  char pid[16];
  std::snprintf(pid, sizeof pid, "%08X", static_cast<unsigned>(ctx.Os.GetCurrentProcessId()));
  return std::string(kJobDirectoryPrefix) + stamp + "-" + pid + "-" + Random32Hex(ctx);
}

std::string JobFileText(const TLoginUpdateJob& job) {
  const std::vector<std::string> lines = {
      "[Update]",
      "Version=1",
      "Target=" + job.Target,
      "ConfigName=" + job.ConfigName,
      "PayloadHash=" + job.PayloadHash,
      "TargetHash=" + job.TargetHash,
      "ParentId=" + std::to_string(job.ParentId),
      "ParentCreatedLow=" + std::to_string(job.ParentCreatedLow),
      "ParentCreatedHigh=" + std::to_string(job.ParentCreatedHigh),
      "ParentTimeout=" + std::to_string(job.ParentTimeout),
      "StartupGrace=" + std::to_string(job.StartupGrace),
      std::string("Interactive=") + (job.Interactive ? "1" : "0"),
  };
  std::string text;
  for (const std::string& line : lines)
    text += line + "\r\n";
  return text;
}

TPreparedJob PrepareJob(Context& ctx, const TJobRequest& request) {
  Platform& os = ctx.Os;
  // The trust options are decided on before anything else.
  const TReleaseCheck trust(ctx, request.Trust, request.FirstInstall);
  if (request.Target.empty())
    RefuseArgument("缺少目标 EXE 路径");
  RequireFile(ctx, request.NewExe, "新版本 EXE");
  RequireFile(ctx, request.Helper, "更新程序 EXE");
  const std::string helperName = FileNameOf(ctx.Dbcs, request.Helper);
  if (IsJobFileName(helperName))
    RefuseArgument("更新程序的文件名与任务目录中的文件重名：" + helperName);
  CheckHelperExe(ctx, request.Helper);

  TLoginUpdateJob job;
  job.Target = FullTargetOf(ctx, request.Target);
  CheckRequest(ctx, request, job.Target);
  job.ConfigName = request.ConfigName;
  job.ParentTimeout = request.ParentTimeout;
  job.StartupGrace = request.StartupGrace;
  job.Interactive = request.Interactive;
  const TProcessIdentity launcher =
      request.Launcher ? *request.Launcher
                       : TProcessIdentity{os.GetCurrentProcessId(), OwnCreationTime(os)};
  job.ParentId = launcher.ProcessId;
  job.ParentCreatedLow = launcher.Created.Low;
  job.ParentCreatedHigh = launcher.Created.High;
  // Taken before anything is written, from the file as the caller named it.
  job.PayloadHash = FileSha256(ctx, request.NewExe);

  CheckRoomForUpdate(ctx, {request.Helper, request.NewExe, job.Target, request.ConfigName});
  job.JobDir = MakeJobDirectory(ctx, TargetDirectoryOf(ctx, job.Target), request.JobName);
  TJobDirectoryScope scope(ctx, job.JobDir);
  CheckRulesFirst(ctx, job);
  job.TargetHash = FileFingerprint(ctx, job.Target);
  CheckFirstInstall(request, job);
  TPreparedJob prepared{job, scope.Add(helperName)};
  StageVerifiedCopy(ctx, request.Helper, prepared.Helper, FileSha256(ctx, request.Helper));
  const std::string payload = scope.Add("payload.exe");
  StageVerifiedCopy(ctx, request.NewExe, payload, job.PayloadHash);
  // The copy is the file the helper installs, proved by its digest; a swap
  // of the caller's file after the checks cannot reach it.
  if (trust.Any())
    trust.Run(payload, job.Target, job.PayloadHash);
  WriteJobFile(ctx, scope.Add("job.ini"), JobFileText(job));
  CheckAsHelper(ctx, job);
  scope.Keep();
  return prepared;
}

}  // namespace lu::launcher
