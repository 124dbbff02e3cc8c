// The tool's JSON report of any texts: the input's NUL-separated fields are
// the target, the job directory, the saved old exe, the result's four records
// and the later jobs; the first byte picks the state, the exe at the target
// and whether there is a result. Any texts give one valid JSON object whose
// strings read back as the texts in UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "launcher/ansi_text.h"
#include "launcher/launcher_context.h"
#include "launcher/reasons/reason_report.h"
#include "launcher/status/job_status.h"
#include "machine_reset.h"
#include "platform/sim/sim_windows.h"
#include "testlib/json_check.h"
#include "tool/status_text.h"

namespace {

using lu::fuzz::Require;
using lu::launcher::TJobState;
using lu::launcher::TTargetExe;

constexpr TJobState kStates[] = {
    TJobState::NoJob,  TJobState::NotStarted,  TJobState::Running,    TJobState::Succeeded,
    TJobState::Failed, TJobState::Interrupted, TJobState::Unreadable, TJobState::Unchanged};
constexpr TTargetExe kTargets[] = {TTargetExe::Unknown, TTargetExe::Absent, TTargetExe::NewExe,
                                   TTargetExe::PreviousExe, TTargetExe::Other};

std::vector<std::string> Fields(std::string_view text, std::size_t count) {
  std::vector<std::string> fields;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const std::size_t end = text.find('\0');
    fields.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  fields.emplace_back(text);
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  static lu::sim::SimWindows sim;
  static lu::Context ctx = lu::launcher::MakeContext(sim);
  const lu::fuzz::TResetWhenDone reset(sim);
  const std::vector<std::string> f =
      Fields(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), 9);

  lu::launcher::TLastUpdate status;
  status.State = kStates[data[0] & 7];
  status.Target = kTargets[((data[0] >> 3) & 7) % 5];
  status.JobDir = f[1];
  status.SavedPreviousExe = f[2];
  const bool hasResult = (data[0] & 0x40) != 0;
  if (hasResult)
    status.Result = lu::launcher::TResultRecord{f[3], f[4], f[5], f[6]};
  if (!f[7].empty())
    status.LaterUnchanged = {f[7], f[8]};

  const std::string json = lu::tool::StatusJson(ctx, f[0], status);
  lu::testlib::TJsonReader reader(json);
  const auto fault = reader.Fault();
  Require(!fault, "one valid JSON object");
  const auto& strings = reader.Strings();
  const auto readsBack = [&](const char* key, const std::string& ansi) {
    const auto found = strings.find(key);
    return found != strings.end() && found->second == lu::launcher::AnsiToUtf8(ctx, ansi);
  };
  Require(readsBack("target", f[0]), "the target reads back");
  Require(status.JobDir.empty() ? strings.count("job_dir") == 0 : readsBack("job_dir", f[1]),
          "the job directory reads back, or is null");
  Require(status.SavedPreviousExe.empty() ? strings.count("saved_previous_exe") == 0
                                          : readsBack("saved_previous_exe", f[2]),
          "the saved old exe reads back, or is null");
  if (hasResult) {
    Require(readsBack("result.status", f[3]) && readsBack("result.time", f[4]) &&
                readsBack("result.target", f[5]),
            "the result's records read back");
    // The detail as a message: each line's fixed texts and gaps apart.
    Require(strings.count("result.detail") == 1 &&
                strings.at("result.detail") == lu::launcher::reasons::MessageUtf8(ctx, f[6]),
            "the result's detail reads back as a message");
    Require(strings.count("result.reason_name") == 1 && strings.count("result.reason_text") == 1,
            "the detail's reason is named");
  }
  Require(strings.count("state") == 1 && strings.count("target_exe") == 1,
          "the state and the exe are named");
  lu::tool::StatusText(f[0], status);
  return 0;
}
