// The parts of the simulated Windows that the sweeps rely on: late waits,
// the end of a killed run, and what the call log and process records hold.
#include <gtest/gtest.h>

#include "platform/scoped_handle.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"
#include "testlib/image_markers.h"
#include "testlib/pe_image.h"

namespace lu::sim {
namespace {

using namespace lu::win;

TEST(SimLateWait, TimesOutAfterItsWholeTimeoutAndTheWorldCatchesUpAfterwards) {
  SimWindows sim;
  sim.CreateEvent("e", true, false);
  sim.At(10, [&] { sim.SetNamedEvent("e"); });
  const Handle event = sim.OpenEventA(SYNCHRONIZE, false, "e");
  sim.TimeOutWait(sim::Op::WaitForSingleObject, 1);
  EXPECT_EQ(sim.WaitForSingleObject(event, 500), WAIT_TIMEOUT);
  EXPECT_EQ(sim.Now(), 500u);
  EXPECT_FALSE(sim.IsEventSet("e"));
  EXPECT_EQ(sim.WaitForSingleObject(event, 500), WAIT_OBJECT_0);  // once only
  EXPECT_EQ(sim.Now(), 500u);
  ASSERT_EQ(sim.CallLog().size(), 3u);
  EXPECT_EQ(sim.CallLog()[1].WaitResult, WAIT_TIMEOUT);
  EXPECT_FALSE(sim.CallLog()[1].Failed);
  EXPECT_EQ(sim.CallLog()[2].WaitResult, WAIT_OBJECT_0);
  EXPECT_TRUE(sim.CloseHandle(event));
}

TEST(SimLateWait, AFailureDueOnTheSameCallComesFirstWhenRequestedFirst) {
  SimWindows sim;
  sim.CreateEvent("e", true, true);
  const Handle event = sim.OpenEventA(SYNCHRONIZE, false, "e");
  sim.FailCall(sim::Op::WaitForMultipleObjects, 1, ERROR_INVALID_HANDLE);
  sim.TimeOutWait(sim::Op::WaitForMultipleObjects, 1, true);
  EXPECT_EQ(sim.WaitForMultipleObjects(1, &event, false, 100), WAIT_FAILED);
  EXPECT_EQ(sim.GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(sim.WaitForMultipleObjects(1, &event, false, 100), WAIT_TIMEOUT);
  EXPECT_EQ(sim.WaitForMultipleObjects(1, &event, false, 100), WAIT_TIMEOUT);
  EXPECT_EQ(sim.Now(), 200u);
  EXPECT_THROW(sim.TimeOutWait(sim::Op::CreateFileA, 1), std::logic_error);
  EXPECT_TRUE(sim.CloseHandle(event));
}

TEST(SimKilledRun, ClosesEveryHandleRemovesDeleteOnCloseFilesAndClearsTheCrash) {
  SimWindows sim;
  sim.AddFile("C:\\keep.txt", "k");
  sim.CreateEvent("e", true, false);
  const Handle lock = sim.CreateFileA("C:\\a.lock", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS,
                                      FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(lock, kInvalidHandle);
  const Handle kept =
      sim.CreateFileA("C:\\keep.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(kept, kInvalidHandle);
  ASSERT_NE(sim.OpenEventA(SYNCHRONIZE, false, "e"), 0u);
  Handle provider = 0;
  ASSERT_TRUE(sim.CryptAcquireContextA(provider, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  sim.CrashAfterDiskChange(1);
  ASSERT_TRUE(sim.DeleteFileA("C:\\keep.txt"));  // pending while the reader holds it
  EXPECT_TRUE(sim.Crashed());
  EXPECT_FALSE(sim.CloseHandle(lock));  // after the crash a release does nothing
  EXPECT_TRUE(sim.Exists("C:\\a.lock"));

  const std::size_t logged = sim.CallLog().size();
  sim.EndRunAsKilled();
  EXPECT_EQ(sim.CallLog().size(), logged);
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
  EXPECT_FALSE(sim.Exists("C:\\a.lock"));
  EXPECT_FALSE(sim.Exists("C:\\keep.txt"));
  EXPECT_FALSE(sim.Crashed());
  EXPECT_TRUE(sim.EventExists("e"));
  const std::vector<ProcessRecord> processes = sim.Processes();
  ASSERT_EQ(processes.size(), 1u);  // the run's own
  EXPECT_FALSE(processes.front().Running);
  EXPECT_EQ(processes.front().ExitCode, 1u);
  sim.AddFile("C:\\after.txt", "x");  // the machine can be used again
  EXPECT_NE(sim.GetFileAttributesA("C:\\after.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST(SimCallLog, HoldsTheOpenModeTheBytesWrittenAndTheProcessTimes) {
  SimWindows sim;
  {
    ScopedObject file = ScopedFile(sim, sim.CreateFileA("C:\\r.tmp", GENERIC_READ | GENERIC_WRITE,
                                                        0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
    Dword written = 0;
    ASSERT_TRUE(sim.WriteFile(file.Get(), "status=x\r\n", 10, written));
  }
  const CallRecord& open = sim.CallLog()[0];
  EXPECT_EQ(open.Access, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(open.Disposition, CREATE_ALWAYS);
  EXPECT_EQ(sim.CallLog()[1].Written, "status=x\r\n");

  sim.AddFile("C:\\l.exe", testlib::PayloadImage(testlib::MarkerExit(3, 50)));
  sim.Advance(100);
  std::vector<char> line = {'l', '\0'};
  ProcessInformation info;
  ASSERT_TRUE(sim.CreateProcessA("C:\\l.exe", line.data(), false, 0, "C:\\", info));
  EXPECT_EQ(sim.WaitForSingleObject(info.Process, 1000), WAIT_OBJECT_0);
  const ProcessRecord* process = sim.FindProcess(info.ProcessId);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->StartedAt, 100u);
  EXPECT_EQ(process->EndedAt, 150u);
  EXPECT_TRUE(sim.CloseHandle(info.Process));
  EXPECT_TRUE(sim.CloseHandle(info.Thread));
}

}  // namespace
}  // namespace lu::sim
