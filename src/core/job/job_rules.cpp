#include "job/job_rules.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "failure/check_os.h"
#include "failure/errors.h"
#include "platform/win_constants.h"
#include "support/paths.h"

namespace lu {

namespace {

constexpr std::string_view kJobDirPrefix = ".login-update-";
constexpr std::size_t kMaxPath = 260;
// Room for the names the run adds below the job directory and after Target.
constexpr std::size_t kJobDirReserve = 24;
constexpr std::size_t kTargetReserve = 12;
constexpr std::size_t kConfigPathReserve = 2;
constexpr std::uint32_t kMinParentTimeout = 100;
constexpr std::uint32_t kMaxParentTimeout = 120000;
constexpr std::uint32_t kMinStartupGrace = 100;
constexpr std::uint32_t kMaxStartupGrace = 10000;
constexpr std::size_t kFingerprintLength = 64;
constexpr std::string_view kNoTargetMarker = "-";

[[noreturn]] void Refuse(const std::string& message) {
  throw ELoginUpdate(message);
}

bool Contains(std::string_view text, std::string_view bytes) {
  return text.find_first_of(bytes) != std::string_view::npos;
}

bool HasPathsInPlace(Context& ctx, const TLoginUpdateJob& job, const std::string& jobParent) {
  const std::string& target = job.Target;
  // Only a drive letter's colon may stand in the first two bytes; any later
  // one names a stream or a device path.
  const bool lateColon = target.size() > 2 && target.find(':', 2) != std::string::npos;
  return job.JobDir == FullPathOf(ctx.Os, job.JobDir) && target == FullPathOf(ctx.Os, target) &&
         SameTextNoCase(jobParent, DirectoryOf(ctx.Dbcs, target)) &&
         FileNameOf(ctx.Dbcs, job.JobDir).starts_with(kJobDirPrefix) &&
         job.JobDir.size() + kJobDirReserve < kMaxPath &&
         target.size() + kTargetReserve < kMaxPath && !Contains(target, "\"\r\n") && !lateColon;
}

bool IsPlainConfigName(Context& ctx, const TLoginUpdateJob& job) {
  const std::string& name = job.ConfigName;
  // Windows also takes "/" for a separator: a name holding one would reach
  // outside the target's directory.
  return FileNameOf(ctx.Dbcs, name) == name && !Contains(name, ":/\"\r\n*?") &&
         TrimBlanks(name) == name && name.back() != '.' &&
         !SameTextNoCase(ExtensionOf(ctx.Dbcs, name), ".exe") &&
         !SameTextNoCase(name, "LoginTemp.ini") &&
         !SameTextNoCase(name, FileNameOf(ctx.Dbcs, job.Target) + ".update.lock");
}

bool HasParametersInRange(const TLoginUpdateJob& job) {
  return job.ParentId != 0 && job.ParentTimeout >= kMinParentTimeout &&
         job.ParentTimeout <= kMaxParentTimeout && job.StartupGrace >= kMinStartupGrace &&
         job.StartupGrace <= kMaxStartupGrace;
}

bool IsHexDigit(char byte) {
  const char upper = UpperAscii(byte);
  return (upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'F');
}

bool IsHexText(std::string_view text) {
  for (const char byte : text) {
    if (!IsHexDigit(byte))
      return false;
  }
  return true;
}

// A junction or link anywhere above the job directory could redirect the
// run's writes, so every directory up to the root is checked, the root too.
void CheckDirectoryChain(Context& ctx, const std::string& jobDir) {
  std::string dir = jobDir;
  while (true) {
    const Dword attributes = ctx.Os.GetFileAttributesA(dir);
    CheckOs(ctx.Os, attributes != win::INVALID_FILE_ATTRIBUTES, "检查更新目录：", dir);
    if ((attributes & win::FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      Refuse("更新目录不支持重解析点：" + dir);
    }
    std::string parent = DirectoryOf(ctx.Dbcs, dir);
    if (SameTextNoCase(parent, dir))
      return;
    dir = std::move(parent);
    if (dir.empty())
      return;
  }
}

}  // namespace

void ValidateJob(Context& ctx, const TLoginUpdateJob& job) {
  const std::string jobParent =
      DirectoryOf(ctx.Dbcs, WithoutTrailingDelimiter(ctx.Dbcs, job.JobDir));
  if (!HasPathsInPlace(ctx, job, jobParent)) {
    Refuse("更新路径无效或超过 Delphi 2007 支持的路径长度");
  }
  if (!SameTextNoCase(ExtensionOf(ctx.Dbcs, job.Target), ".exe")) {
    Refuse("更新目标必须是登录器 EXE");
  }
  if (!job.ConfigName.empty() && !IsPlainConfigName(ctx, job)) {
    Refuse("配置文件名必须是独立的本地文件名");
  }
  if (jobParent.size() + job.ConfigName.size() + kConfigPathReserve >= kMaxPath) {
    Refuse("配置文件路径过长");
  }
  if (!HasParametersInRange(job)) {
    Refuse("更新任务参数无效");
  }
  if (job.PayloadHash.size() != kFingerprintLength ||
      (job.TargetHash != kNoTargetMarker && job.TargetHash.size() != kFingerprintLength)) {
    Refuse("更新任务缺少 SHA-256 校验值");
  }
  if (!IsHexText(job.PayloadHash)) {
    Refuse("更新任务 SHA-256 格式错误");
  }
  CheckDirectoryChain(ctx, job.JobDir);
}

}  // namespace lu
