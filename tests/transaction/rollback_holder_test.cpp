// The rollback's replace of the target past a program that holds the
// launcher's exe for a moment, as the forward replace is.
#include <gtest/gtest.h>

#include "failure/check_os.h"
#include "platform/win_constants.h"
#include "testlib/sim/job_fixture.h"
#include "testlib/sim/update_fixture.h"
#include "transaction/replacement.h"
#include "transaction/rollback.h"

namespace lu {
namespace {

using testlib::UpdateFixture;

struct HolderCase {
  const char* Name;
  std::optional<std::uint64_t> ClosesAfterMs;  // nullopt: holds it throughout
};

class RollbackPastAHolder : public ::testing::TestWithParam<HolderCase> {};

TEST_P(RollbackPastAHolder, PutsTheOldExeBackOnceABriefHolderLetsGo) {
  UpdateFixture fx;
  // The new exe was installed and failed; the old one waits in the job.
  fx.Sim.AddFile(fx.Target, fx.PayloadImage);
  fx.Sim.AddFile(fx.JobDir + "\\previous.exe", fx.CurrentImage);
  ReplacementState state = MakeReplacementState(fx.Ctx, fx.Job);
  state.ConfigState = testlib::Sha256Hex(fx.Sim.FileContent(fx.ConfigPath).value_or(""));
  state.TempSettingsState = "-";
  state.TargetInstalled = state.TargetReplaced = true;
  const Handle holder = fx.Sim.CreateFileA(fx.Target, win::GENERIC_READ, win::FILE_SHARE_READ,
                                           win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(holder, kInvalidHandle);
  if (GetParam().ClosesAfterMs) {
    fx.Sim.At(fx.Sim.Now() + *GetParam().ClosesAfterMs,
              [&sim = fx.Sim, holder] { sim.CloseHandle(holder); });
  }

  RollBack(fx.Ctx, state);

  if (GetParam().ClosesAfterMs) {
    EXPECT_EQ(state.RollbackErrors, "");
    EXPECT_EQ(fx.Sim.FileContent(fx.Target), fx.CurrentImage);
  } else {
    fx.Sim.CloseHandle(holder);
    EXPECT_NE(state.RollbackErrors.find("回滚原登录器"), std::string::npos) << state.RollbackErrors;
    EXPECT_EQ(fx.Sim.FileContent(fx.Target), fx.PayloadImage);
  }
  EXPECT_EQ(fx.Sim.FileContent(fx.JobDir + "\\previous.exe"), fx.CurrentImage);
  EXPECT_EQ(fx.Sim.OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rollback, RollbackPastAHolder,
                         ::testing::Values(HolderCase{"ForAMoment", 300},
                                           HolderCase{"ForLongerThanTheTries", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace lu
