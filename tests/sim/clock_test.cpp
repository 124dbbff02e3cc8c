// The virtual clock, scripted actors and the waits that advance the clock.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/scoped_handle.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {
namespace {

using namespace lu::win;

TEST(SimClock, AWaitRunsActorsUpToItsDeadlineInVirtualTime) {
  SimWindows sim;
  sim.CreateEvent("commit", true, false);
  const Handle commit = sim.OpenEventA(SYNCHRONIZE, false, "commit");
  std::vector<std::uint64_t> ranAt;
  sim.At(29999, [&] { ranAt.push_back(sim.Now()); });
  sim.At(30001, [&] { ranAt.push_back(sim.Now()); });
  EXPECT_EQ(sim.WaitForSingleObject(commit, 30000), WAIT_TIMEOUT);
  EXPECT_EQ(sim.Now(), 30000u);
  EXPECT_EQ(ranAt, std::vector<std::uint64_t>{29999});
  sim.At(100000, [&] { sim.SetNamedEvent("commit"); });
  EXPECT_EQ(sim.WaitForSingleObject(commit, 120000), WAIT_OBJECT_0);
  EXPECT_EQ(sim.Now(), 100000u);
  EXPECT_EQ(ranAt, (std::vector<std::uint64_t>{29999, 30001}));
  sim.CloseHandle(commit);
}

TEST(SimClock, AdvanceRunsDueActionsInTimeOrder) {
  SimWindows sim;
  std::string order;
  sim.At(20, [&] { order += "b"; });
  sim.At(10, [&] { order += "a"; });
  sim.At(20, [&] { order += "c"; });
  sim.At(50, [&] { order += "d"; });
  sim.Advance(20);
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(sim.Now(), 20u);
}

TEST(SimClock, AnInfiniteWaitWithNothingScheduledFailsTheTestLoudly) {
  SimWindows sim;
  sim.CreateEvent("never", true, false);
  const Handle never = sim.OpenEventA(SYNCHRONIZE, false, "never");
  EXPECT_THROW(sim.WaitForSingleObject(never, INFINITE), std::logic_error);
  sim.CloseHandle(never);
}

TEST(SimActors, AnEventActorRunsOnceWhenTheRunSetsTheEvent) {
  SimWindows sim;
  sim.CreateEvent("ready", false, false);
  sim.CreateEvent("commit", false, false);
  int calls = 0;
  sim.OnEventSet("ready", [&] {
    ++calls;
    sim.SetNamedEvent("commit");
  });
  const Handle ready = sim.OpenEventA(EVENT_MODIFY_STATE, false, "ready");
  const Handle commit = sim.OpenEventA(SYNCHRONIZE, false, "commit");
  ASSERT_TRUE(sim.SetEvent(ready));
  ASSERT_TRUE(sim.SetEvent(ready));
  EXPECT_EQ(calls, 1);
  // Auto-reset: the satisfied wait resets the event.
  EXPECT_EQ(sim.WaitForSingleObject(commit, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(sim.IsEventSet("commit"));
  EXPECT_TRUE(sim.IsEventSet("ready"));
  sim.CloseHandle(ready);
  sim.CloseHandle(commit);
}

TEST(SimActors, AProcessEndingAtAScheduledTimeSignalsItsHandle) {
  SimWindows sim;
  const Dword launcher = sim.AddProcess("C:\\Game\\launcher.exe", FileTime{1, 2});
  sim.At(5000, [&] { sim.EndProcess(launcher, 3); });
  ScopedObject process(sim,
                       sim.OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, false, launcher));
  ASSERT_TRUE(process.Valid());
  Dword code = 0;
  ASSERT_TRUE(sim.GetExitCodeProcess(process.Get(), code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(sim.WaitForSingleObject(process.Get(), 60000), WAIT_OBJECT_0);
  EXPECT_EQ(sim.Now(), 5000u);
  ASSERT_TRUE(sim.GetExitCodeProcess(process.Get(), code));
  EXPECT_EQ(code, 3u);
}

}  // namespace
}  // namespace lu::sim
