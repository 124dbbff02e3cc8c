// "result.txt" of any bytes, as the launcher's side reads it: the result
// reader, the state of the job and the last update, and the tool's report of
// it as text and as JSON. The first input byte arranges the job directory
// (whether the replacement began, whether the target holds the new exe); the
// rest is the file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "failure/errors.h"
#include "fuzz_check.h"
#include "launcher/reasons/reason_report.h"
#include "launcher/status/job_status.h"
#include "launcher/status/result_reader.h"
#include "launcher_machine.h"
#include "machine_reset.h"
#include "testlib/json_check.h"
#include "tool/status_text.h"
#include "tool/tool.h"

namespace {

using lu::fuzz::Require;

// The file a record was read from: the reader takes nothing but the records.
std::string TextOf(const lu::launcher::TResultRecord& record) {
  return "status=" + record.Status + "\r\ntime=" + record.Time + "\r\ntarget=" + record.Target +
         "\r\ndetail=" + record.Detail + "\r\n";
}

bool SameRecord(const std::optional<lu::launcher::TResultRecord>& a,
                const std::optional<lu::launcher::TResultRecord>& b) {
  if (!a || !b)
    return !a && !b;
  return a->Status == b->Status && a->Time == b->Time && a->Target == b->Target &&
         a->Detail == b->Detail;
}

bool ValidJson(const std::string& text) {
  return !lu::testlib::TJsonReader(text).Fault();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::optional<lu::launcher::TResultRecord> parsed = lu::launcher::ParseResult(text);
  if (parsed) {
    Require(TextOf(*parsed) == text, "a parsed result is exactly the file's four records");
    for (const std::string* field : {&parsed->Status, &parsed->Time, &parsed->Target})
      Require(field->find("\r\n") == std::string::npos, "only the detail holds line ends");
  }

  static lu::fuzz::TLauncherMachine machine;
  const lu::fuzz::TResetWhenDone reset(machine);
  machine.Sim.AddFile(machine.JobDir + "\\job.ini", machine.JobFile());
  machine.Sim.AddFile(machine.JobDir + "\\result.txt", text);
  machine.Sim.AddFile(machine.JobDir + "\\previous.exe", machine.OldExe);
  if ((data[0] & 1) == 0)
    machine.Sim.AddFile(machine.JobDir + "\\payload.exe", machine.NewExe);
  if ((data[0] & 2) != 0)
    machine.Sim.AddFile(machine.Target, machine.NewExe);

  lu::launcher::TLastUpdate last;
  try {
    Require(SameRecord(lu::launcher::ReadResult(machine.Ctx, machine.JobDir), parsed),
            "the reader gives what the parser gives");
    last = lu::launcher::LastUpdateOf(machine.Ctx, machine.Target);
  } catch (const lu::EFailure&) {
    Require(false, "a readable result.txt of any bytes fails no read");
  }
  Require(last.JobDir == machine.JobDir, "the one job is the last update");
  Require(SameRecord(last.Result, parsed), "the last update carries the parsed result");
  Require(!parsed || last.State != lu::launcher::TJobState::Unreadable ||
              (parsed->Status != "success" && parsed->Status != "failed"),
          "a result of a known status is never unreadable");
  Require(parsed || last.State == lu::launcher::TJobState::Unreadable,
          "a file that is no result is unreadable");

  const std::string json = lu::tool::StatusJson(machine.Ctx, machine.Target, last);
  lu::testlib::TJsonReader reader(json);
  Require(!reader.Fault(), "the report is one valid JSON object");
  if (parsed) {
    Require(reader.Strings().at("result.detail") ==
                lu::launcher::reasons::MessageUtf8(machine.Ctx, parsed->Detail),
            "the JSON detail is the detail in UTF-8, decoded as a message");
  }
  lu::tool::StatusText(machine.Target, last);

  lu::tool::TToolOutput output;
  const int code = lu::tool::RunTool(machine.Ctx, {"status", machine.Target, "--json"}, output);
  Require(code == lu::tool::kExitOk && output.Err.empty(), "status reports any result");
  Require(output.Out == json, "the tool prints the report");
  Require(ValidJson(output.Out), "the tool's JSON is valid");
  Require(machine.Sim.OpenHandleCount() == 0, "every handle is closed");
  return 0;
}
