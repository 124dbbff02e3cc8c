#include "job/job_file.h"

#include <cstdint>
#include <optional>

#include "failure/errors.h"
#include "job/job_rules.h"
#include "support/integer_text.h"
#include "support/paths.h"
#include "support/settings_file.h"

namespace lu {

namespace {

const std::string kJobFileName = "\\job.ini";
const std::string kSection = "Update";
constexpr std::int32_t kJobVersion = 1;
constexpr std::int32_t kDefaultParentTimeout = 120000;
constexpr std::int32_t kDefaultStartupGrace = 2000;

void ClearTexts(TLoginUpdateJob& job) {
  job.JobDir.clear();
  job.Target.clear();
  job.ConfigName.clear();
  job.PayloadHash.clear();
  job.TargetHash.clear();
}

// The launcher writes 64-bit values for process ids and time halves; only the
// low 32 bits are meaningful. A value that does not convert is a broken job,
// unlike the integer reads, which fall back to their defaults.
std::uint32_t ReadLow32(Context& ctx, const SettingsFile& settings, const std::string& key) {
  const std::string text = ReadSettingText(ctx, settings, kSection, key, "0");
  const std::optional<std::int64_t> value = ParseInt64(text);
  if (!value)
    throw EConvertError("'" + text + "' is not a valid integer value");
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value));
}

// Each field is written as its key is read, so after a failure the fields not
// yet reached keep what the caller left in them.
void ReadJobFile(Context& ctx, TLoginUpdateJob& job) {
  const SettingsFile settings = OpenSettings(ctx, job.JobDir + kJobFileName);
  if (ReadSettingInteger(ctx, settings, kSection, "Version", 0) != kJobVersion) {
    throw ELoginUpdate("更新任务版本无效");
  }
  job.Target = ReadSettingText(ctx, settings, kSection, "Target", "");
  job.ConfigName = ReadSettingText(ctx, settings, kSection, "ConfigName", "");
  job.PayloadHash = ReadSettingText(ctx, settings, kSection, "PayloadHash", "");
  job.TargetHash = ReadSettingText(ctx, settings, kSection, "TargetHash", "");
  job.ParentId = ReadLow32(ctx, settings, "ParentId");
  job.ParentCreatedLow = ReadLow32(ctx, settings, "ParentCreatedLow");
  job.ParentCreatedHigh = ReadLow32(ctx, settings, "ParentCreatedHigh");
  // Negative values keep their two's-complement pattern; the rules refuse them.
  job.ParentTimeout = static_cast<std::uint32_t>(
      ReadSettingInteger(ctx, settings, kSection, "ParentTimeout", kDefaultParentTimeout));
  job.StartupGrace = static_cast<std::uint32_t>(
      ReadSettingInteger(ctx, settings, kSection, "StartupGrace", kDefaultStartupGrace));
  job.Interactive = ReadSettingFlag(ctx, settings, kSection, "Interactive", true);
}

}  // namespace

void LoadJob(Context& ctx, const std::string& directory, TLoginUpdateJob& job) {
  ClearTexts(job);
  // Set before anything can fail, so that every failure can be recorded in the
  // job directory.
  job.JobDir = WithoutTrailingDelimiter(ctx.Dbcs, FullPathOf(ctx.Os, directory));
  ReadJobFile(ctx, job);
  ValidateJob(ctx, job);
}

}  // namespace lu
