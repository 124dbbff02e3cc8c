// LuWaitLastUpdateA's wait, on the simulated clock: it returns by its
// timeout, whatever the timeout is against the interval it looks at the lock.
#include <gtest/gtest.h>

#include "launcher/launcher_failure.h"
#include "launcher/status/job_status.h"
#include "testlib/failure_of.h"
#include "testlib/sim/launcher_fixture.h"

namespace lu::launcher {
namespace {

TEST(LastUpdateWait, EndsAtItsTimeoutWhileTheLockStays) {
  for (const std::uint32_t timeout : {0u, 1u, 130u, 2000u, 2049u}) {
    testlib::LauncherFixture machine;
    machine.Sim.AddFile(machine.Target + ".update.lock", "", 0x02);
    const std::uint64_t start = machine.Sim.Now();
    const auto failure = testlib::Caught<ELauncher>(
        [&] { WaitForLastUpdate(machine.Ctx, machine.Target, timeout); });
    ASSERT_TRUE(failure) << timeout;
    EXPECT_EQ(failure->Kind(), TFailureKind::Timeout);
    EXPECT_EQ(machine.Sim.Now() - start, timeout);
  }
}

}  // namespace
}  // namespace lu::launcher
