// login-update.exe's command line of any bytes, split as the tool's entry
// point splits it, on a machine with one finished job of the target: every
// run ends with one of the four exit codes, says why on one line when it
// fails, and prints valid JSON when it prints JSON.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "launcher_machine.h"
#include "machine_reset.h"
#include "run/command_line.h"
#include "testlib/json_check.h"
#include "tool/tool.h"

namespace {

using lu::fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lu::fuzz::TLauncherMachine machine;
  const lu::fuzz::TResetWhenDone reset(machine);
  machine.Sim.AddFile(machine.JobDir + "\\job.ini", machine.JobFile());
  machine.Sim.AddFile(machine.JobDir + "\\previous.exe", machine.OldExe);
  machine.Sim.AddFile(machine.JobDir + "\\result.txt",
                      "status=success\r\ntime=t\r\ntarget=" + machine.Target +
                          "\r\ndetail=line one\r\nline two\r\n");
  machine.Sim.AddFile("C:\\Kit\\LoginUpdateWorker.exe", "MZ helper <<sim:stay>>");

  const std::string line =
      "login-update.exe " + std::string(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words = lu::SplitCommandLine(machine.Ctx.Dbcs, line);
  words.erase(words.begin());

  lu::tool::TToolOutput output;
  const int code = lu::tool::RunTool(machine.Ctx, words, output);
  Require(code >= lu::tool::kExitOk && code <= lu::tool::kExitFailed, "one of the exit codes");
  Require(output.Err.find_first_of("\r\n") == std::string::npos, "the reason is one line");
  Require(output.Err.empty() == (code == lu::tool::kExitOk || code == lu::tool::kExitNo),
          "a reason exactly when the run failed");
  Require(output.Err.empty() || output.Out.empty(), "a failed run prints nothing else");
  if (output.OutIsUtf8 && code == lu::tool::kExitOk)
    Require(!lu::testlib::TJsonReader(output.Out).Fault(), "JSON output is one valid object");
  Require(machine.Sim.OpenHandleCount() == 0, "every handle is closed");
  return 0;
}
