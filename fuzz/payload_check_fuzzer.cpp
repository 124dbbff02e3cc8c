// The payload check on the simulated Windows with any bytes as "payload.exe":
// it either passes or refuses with one of its own messages, and always closes
// the file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "failure/errors.h"
#include "fuzz_check.h"
#include "integrity/payload_check.h"
#include "machine_reset.h"
#include "platform/sim/sim_windows.h"
#include "support/context.h"

namespace {

using lu::fuzz::Require;

const std::string kPayloadPath = "C:\\Game\\.login-update-1\\payload.exe";

// Every refusal the headers alone can cause. The file exists and the disk has
// no faults, so a failed open or a short read would be a defect.
bool IsRefusalMessage(const std::string& message) {
  return message == "更新文件过短：" + kPayloadPath || message == "更新文件 DOS/PE 头无效" ||
         message == "更新文件不是有效的 32 位 Windows EXE" || message == "更新文件节表已截断" ||
         message == "更新文件节区数据已截断";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lu::sim::SimWindows sim;
  static lu::Context ctx{sim, lu::DbcsState::Gbk(), ":"};
  const lu::fuzz::TResetWhenDone reset(sim);
  sim.AddFile(kPayloadPath, std::string(reinterpret_cast<const char*>(data), size));
  try {
    lu::CheckPayloadExe(ctx, kPayloadPath);
    Require(size >= 64 + 248 + 40, "a payload that passes holds the headers and a section");
  } catch (const lu::EFailure& failure) {
    const bool refusal = dynamic_cast<const lu::ELoginUpdate*>(&failure) != nullptr &&
                         IsRefusalMessage(failure.Message());
    if (!refusal)
      std::fprintf(stderr, "failure: %s\n", failure.Message().c_str());
    Require(refusal, "a refusal is an ELoginUpdate with one of the check's messages");
  }
  Require(sim.OpenHandleCount() == 0, "the payload is closed on every path");
  Require(sim.FileContent(kPayloadPath) == std::string(reinterpret_cast<const char*>(data), size),
          "the check changes nothing on disk");
  return 0;
}
