#include "launcher/status/result_reader.h"

#include <gtest/gtest.h>

#include "launcher/launcher_failure.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "testlib/failure_of.h"
#include "testlib/sim/launcher_fixture.h"

namespace lu::launcher {
namespace {

struct ParseCase {
  const char* Name;
  std::string Text;
  std::optional<TResultRecord> Expected;
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, TakesThreeLinesAndTheRestUpToTheFinalLineEndAsDetail) {
  const std::optional<TResultRecord> parsed = ParseResult(GetParam().Text);
  ASSERT_EQ(parsed.has_value(), GetParam().Expected.has_value());
  if (!parsed)
    return;
  EXPECT_EQ(parsed->Status, GetParam().Expected->Status);
  EXPECT_EQ(parsed->Time, GetParam().Expected->Time);
  EXPECT_EQ(parsed->Target, GetParam().Expected->Target);
  EXPECT_EQ(parsed->Detail, GetParam().Expected->Detail);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, Parse,
    ::testing::Values(
        ParseCase{"OneLineDetail",
                  "status=ready\r\ntime=2026-12-20 09:05:07\r\ntarget=C:\\G\\a.exe\r\n"
                  "detail=准备完成，等待旧登录器提交\r\n",
                  TResultRecord{"ready", "2026-12-20 09:05:07", "C:\\G\\a.exe",
                                "准备完成，等待旧登录器提交"}},
        ParseCase{"DetailOverSeveralLines",
                  "status=failed\r\ntime=t\r\ntarget=\r\ndetail=第一行\r\n第二行\r\n\r\n",
                  TResultRecord{"failed", "t", "", "第一行\r\n第二行\r\n"}},
        ParseCase{"EmptyDetail", "status=success\r\ntime=t\r\ntarget=x\r\ndetail=\r\n",
                  TResultRecord{"success", "t", "x", ""}},
        ParseCase{"NoFinalLineEnd", "status=failed\r\ntime=t\r\ntarget=x\r\ndetail=cut", {}},
        ParseCase{"LoneLineFeeds", "status=failed\ntime=t\ntarget=x\ndetail=d\n", {}},
        ParseCase{"KeysOutOfOrder", "time=t\r\nstatus=failed\r\ntarget=x\r\ndetail=d\r\n", {}},
        ParseCase{"UpperCaseKey", "Status=failed\r\ntime=t\r\ntarget=x\r\ndetail=d\r\n", {}},
        ParseCase{"ThreeRecords", "status=failed\r\ntime=t\r\ntarget=x\r\n", {}},
        ParseCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ReadResult, ReadsAtOnceSharingEverythingAndLeavesNoHandle) {
  // Each holder shares everything itself, and takes one right that the
  // reader must share: reading, writing, or the deletion a replacement needs.
  for (const Dword holderAccess : {win::GENERIC_READ, win::GENERIC_WRITE, win::DELETE}) {
    testlib::LauncherFixture machine;
    const std::string dir = machine.AddJob(".login-update-1", "failed", "行一\r\n行二");
    const Handle holder = machine.Sim.CreateFileA(
        dir + "\\result.txt", holderAccess,
        win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, win::OPEN_EXISTING,
        win::FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(holder, kInvalidHandle);
    const std::size_t callsBefore = machine.Sim.CallLog().size();
    const std::optional<TResultRecord> result = ReadResult(machine.Ctx, dir);
    ASSERT_TRUE(result) << "access " << holderAccess;
    EXPECT_EQ(result->Detail, "行一\r\n行二");
    machine.Sim.CloseHandle(holder);
    EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
    const std::vector<sim::CallRecord>& calls = machine.Sim.CallLog();
    for (std::size_t i = callsBefore; i < calls.size(); ++i) {
      if (calls[i].Operation == sim::Op::CreateFileA) {
        EXPECT_EQ(calls[i].Access, win::GENERIC_READ);
      }
    }
  }
}

TEST(ReadResult, IsNothingWithoutAResultFile) {
  testlib::LauncherFixture machine;
  EXPECT_FALSE(ReadResult(machine.Ctx, machine.AddJob(".login-update-1", "")));
  EXPECT_FALSE(ReadResult(machine.Ctx, "C:\\Game\\.login-update-none"));
}

TEST(ReadResult, ReadsBesideAWriterThatSharesTheFile) {
  testlib::LauncherFixture machine;
  const std::string dir = machine.AddJob(".login-update-1", "ready");
  const ScopedObject writer = ScopedFile(
      machine.Sim,
      machine.Sim.CreateFileA(dir + "\\result.txt", win::GENERIC_WRITE,
                              win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                              win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(writer.Valid());
  EXPECT_EQ(ReadResult(machine.Ctx, dir)->Status, "ready");
}

TEST(ReadResult, RetriesBrieflyThenReportsAFileHeldWithoutSharing) {
  testlib::LauncherFixture machine;
  const std::string dir = machine.AddJob(".login-update-1", "ready");
  const ScopedObject holder = ScopedFile(
      machine.Sim, machine.Sim.CreateFileA(dir + "\\result.txt", win::GENERIC_READ, 0,
                                           win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL));
  const std::uint64_t start = machine.Sim.Now();
  const auto failure = testlib::Caught<ELauncher>([&] { ReadResult(machine.Ctx, dir); });
  ASSERT_TRUE(failure) << "read a file held without sharing";
  EXPECT_EQ(failure->Kind(), TFailureKind::System);
  EXPECT_NE(failure->Message().find("读取更新结果：" + dir + "\\result.txt（错误 32："),
            std::string::npos)
      << failure->Message();
  // A brief retry: well under the helper's own waits.
  EXPECT_GT(machine.Sim.Now(), start);
  EXPECT_LE(machine.Sim.Now() - start, 200u);
}

TEST(ReadResult, FindsTheNewReportOnceAReplacementEnds) {
  testlib::LauncherFixture machine;
  const std::string dir = machine.AddJob(".login-update-1", "ready");
  Handle holder = machine.Sim.CreateFileA(dir + "\\result.txt", win::GENERIC_READ, 0,
                                          win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
  machine.Sim.At(machine.Sim.Now() + 12, [&] {
    machine.Sim.CloseHandle(holder);
    machine.Sim.AddFile(dir + "\\result.txt", testlib::ResultText("waiting", "w"));
  });
  EXPECT_EQ(ReadResult(machine.Ctx, dir)->Status, "waiting");
}

}  // namespace
}  // namespace lu::launcher
