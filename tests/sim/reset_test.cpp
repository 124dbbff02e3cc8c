// A machine reset between runs: the next run on it is the run a fresh
// machine makes, call for call, whatever the one before left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure/errors.h"
#include "launcher/ansi_text.h"
#include "launcher/launcher_context.h"
#include "launcher/status/job_status.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {
namespace {

const std::string kTarget = "C:\\Game\\launcher.exe";
const std::string kJobDir = "C:\\Game\\.login-update-20261220090507000-00000010-00000000";

// The launcher's reading of a job whose "result.txt" holds `result`, as one
// text: every call it made with its outcome, what it found, and the machine
// it left (files, clock, handles, processes).
std::string Transcript(SimWindows& sim, const std::string& result) {
  sim.AddFile(kTarget, "MZ old launcher");
  sim.AddFile(kJobDir + "\\job.ini", "[Update]\r\nVersion=1\r\nTarget=" + kTarget + "\r\n");
  sim.AddFile(kJobDir + "\\result.txt", result);
  Context ctx = launcher::MakeContext(sim, sim);
  std::string text;
  try {
    const launcher::TLastUpdate last = launcher::LastUpdateOf(ctx, kTarget);
    text += "state " + std::to_string(static_cast<int>(last.State)) + "\n";
    text += "detail " + launcher::AnsiToUtf8(ctx, last.Result ? last.Result->Detail : "-") + "\n";
  } catch (const EFailure& failure) {
    text += "failed: " + failure.Message() + "\n";
  }
  for (const CallRecord& call : sim.CallLog()) {
    text += std::string(OperationName(call.Operation)) + " " + call.Argument + " " +
            (call.Failed ? "failed " + std::to_string(call.Error) : "ok") + " " + call.Written +
            "\n";
  }
  for (const auto& [path, content] : sim.Files())
    text += path + " = " + content + "\n";
  text += "now " + std::to_string(sim.Now()) + ", handles " +
          std::to_string(sim.OpenHandleCount()) + ", processes " +
          std::to_string(sim.Processes().size()) + "\n";
  return text;
}

// Leaves on `sim` whatever a run and a test can leave: files, an open handle,
// a process, an event, faults and a crash point still due, a scheduled
// action, changed locale, code page, room, time and message box.
void LeaveEverythingBehind(SimWindows& sim) {
  EXPECT_NE(Transcript(sim, "status=failed\r\ntime=t\r\ntarget=" + kTarget +
                                "\r\ndetail=\xB4\xED\xCE\xF3\r\n"),
            "");
  sim.AddDrive("D:\\");
  sim.AddFile("D:\\other.txt", "other");
  EXPECT_NE(sim.CreateFileA(kTarget, win::GENERIC_READ, 0, win::OPEN_EXISTING,
                            win::FILE_ATTRIBUTE_NORMAL),
            kInvalidHandle);
  sim.AddProcess("C:\\Game\\other.exe", FileTime{1, 2});
  sim.CreateEvent("left-over", true, true);
  sim.FailCall(Op::CreateFileA, 3, win::ERROR_ACCESS_DENIED, true);
  sim.CrashAfterDiskChange(2);
  sim.At(sim.Now() + 10, [&sim] { sim.RemovePath(kTarget); });
  sim.Advance(5);
  sim.SetTimeSeparator(".");
  sim.SetDbcsEnabled(false);
  sim.SetFreeSpace("C:\\", 0);
  sim.SetLocalTime(SystemTime{2030, 1, 2, 3, 4, 5, 6, 7});
  sim.OnMessageBox = [](const MessageBoxRecord&) { return 2; };
}

TEST(SimReset, TheNextRunIsTheRunOfAFreshMachine) {
  const std::vector<std::string> results = {
      "status=success\r\ntime=2026-12-20 09:05:07\r\ntarget=" + kTarget + "\r\ndetail=ok\r\n",
      "status=failed\r\ntime=t\r\ntarget=" + kTarget + "\r\ndetail=\xCA\xA7\xB0\xDC\r\nline\r\n",
      "not a result"};
  for (const std::string& result : results) {
    SimWindows fresh;
    const std::string expected = Transcript(fresh, result);

    SimWindows used;
    LeaveEverythingBehind(used);
    used.Reset();
    EXPECT_EQ(Transcript(used, result), expected) << result;
    EXPECT_EQ(used.MessageBoxA("text", "caption", 0), fresh.MessageBoxA("text", "caption", 0));
    EXPECT_FALSE(used.EventExists("left-over"));
    // Reset again after a clean run: nothing of it stays either.
    used.Reset();
    EXPECT_EQ(Transcript(used, result), expected) << result;
  }
}

}  // namespace
}  // namespace lu::sim
