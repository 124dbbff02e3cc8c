#include "reporting/result_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "failure/check_os.h"
#include "failure/errors.h"
#include "platform/scoped_handle.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"
#include "testlib/failure_of.h"

namespace lu {
namespace {

using testlib::FailureOf;

constexpr const char* kJobDir = "C:\\Game\\.login-update-1";
constexpr const char* kResultTxt = "C:\\Game\\.login-update-1\\result.txt";
constexpr const char* kResultTmp = "C:\\Game\\.login-update-1\\result.tmp";

SystemTime TimeOfDay(std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
  SystemTime time;
  time.Year = 2026;
  time.Month = 3;
  time.Day = 4;
  time.Hour = hour;
  time.Minute = minute;
  time.Second = second;
  time.Milliseconds = 999;
  return time;
}

class ResultFile : public testing::Test {
 protected:
  ResultFile() {
    sim.AddDirectory(kJobDir);
    sim.SetLocalTime(TimeOfDay(14, 5, 9));
  }

  // Opens a file from outside the run, as another program would.
  ScopedObject HoldOpen(const std::string& path, Dword share) {
    const Handle handle = sim.CreateFileA(path, win::GENERIC_READ, share, win::OPEN_EXISTING,
                                          win::FILE_ATTRIBUTE_NORMAL);
    EXPECT_NE(handle, kInvalidHandle) << "test could not open " << path;
    return ScopedFile(sim, handle);
  }

  sim::SimWindows sim;
  Context ctx{sim, DbcsState::Gbk(), ":"};
  std::string target = "C:\\Game\\launcher.exe";
};

TEST_F(ResultFile, WritesFourRecordsAndReplacesThePreviousReport) {
  sim.AddFile(kResultTxt, "old report");
  WriteResult(ctx, kJobDir, target, "ready", "准备完成，等待旧登录器提交");
  EXPECT_EQ(sim.FileContent(kResultTxt),
            "status=ready\r\n"
            "time=2026-03-04 14:05:09\r\n"
            "target=C:\\Game\\launcher.exe\r\n"
            "detail=准备完成，等待旧登录器提交\r\n");
  EXPECT_FALSE(sim.Exists(kResultTmp));
}

TEST_F(ResultFile, KeepsLineBreaksInsideTheDetailAndAnEmptyTarget) {
  target.clear();
  WriteResult(ctx, kJobDir, target, "failed", "第一行\r\n第二行");
  EXPECT_EQ(sim.FileContent(kResultTxt),
            "status=failed\r\n"
            "time=2026-03-04 14:05:09\r\n"
            "target=\r\n"
            "detail=第一行\r\n第二行\r\n");
}

TEST_F(ResultFile, UsesTheSeparatorReadAtStartUp) {
  ctx.TimeSeparator = ".";
  sim.SetLocalTime(TimeOfDay(7, 0, 3));
  WriteResult(ctx, kJobDir, target, "waiting", "x");
  const std::optional<std::string> content = sim.FileContent(kResultTxt);
  ASSERT_TRUE(content.has_value());
  EXPECT_NE(content->find("\r\ntime=2026-03-04 07.00.03\r\n"), std::string::npos) << *content;
}

TEST_F(ResultFile, FailsWithTheCreateMessageWhenTheTemporaryFileIsHeldOpen) {
  sim.AddFile(kResultTxt, "old report");
  sim.AddFile(kResultTmp, "");
  sim.SetSystemText(win::ERROR_SHARING_VIOLATION, "另一个程序正在使用此文件，进程无法访问。\r\n");
  const ScopedObject holder = HoldOpen(kResultTmp, 0);
  EXPECT_EQ(FailureOf([&] { WriteResult(ctx, kJobDir, target, "ready", "x"); }),
            "Cannot create file \"C:\\Game\\.login-update-1\\result.tmp\". "
            "另一个程序正在使用此文件，进程无法访问。")
      << "WriteResult succeeded with result.tmp held open";
  EXPECT_EQ(sim.FileContent(kResultTxt), "old report");
}

TEST_F(ResultFile, FailsWithTheMoveMessageWhenTheReportIsHeldWithoutDeleteSharing) {
  sim.AddFile(kResultTxt, "old report");
  const ScopedObject reader = HoldOpen(kResultTxt, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
  // Replacing a file deletes it, which a handle without delete sharing forbids.
  EXPECT_EQ(FailureOf<ELoginUpdate>([&] { WriteResult(ctx, kJobDir, target, "waiting", "x"); }),
            "保存更新结果（错误 5：" + SystemErrorText(sim, win::ERROR_ACCESS_DENIED) + "）");
  EXPECT_EQ(sim.FileContent(kResultTxt), "old report");
  const std::optional<std::string> pending = sim.FileContent(kResultTmp);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->substr(0, 16), "status=waiting\r\n");
}

// A cut anywhere in a write, keeping any of its name operations, leaves the
// previous report or the new one, whole.
TEST_F(ResultFile, APowerCutLeavesThePreviousReportOrTheNewOneWhole) {
  std::string report;
  {
    sim::SimWindows dry;
    dry.AddDirectory(kJobDir);
    dry.SetLocalTime(TimeOfDay(14, 5, 9));
    Context dryCtx{dry, DbcsState::Gbk(), ":"};
    WriteResult(dryCtx, kJobDir, target, "waiting", "已提交，等待旧登录器真正退出");
    report = *dry.FileContent(kResultTxt);
  }
  bool wholeWrite = false;
  for (std::size_t change = 1; !wholeWrite; ++change) {
    sim::SimWindows machine;
    machine.AddFile(kResultTxt, "old report");
    machine.SetLocalTime(TimeOfDay(14, 5, 9));
    Context machineCtx{machine, DbcsState::Gbk(), ":"};
    machine.CrashAfterDiskChange(change);
    try {
      WriteResult(machineCtx, kJobDir, target, "waiting", "已提交，等待旧登录器真正退出");
      wholeWrite = true;
    } catch (const sim::SimCrash&) {
    }
    for (std::size_t kept = 0; kept <= machine.PendingNameOperations(); ++kept) {
      for (const auto loss :
           {sim::DataLoss::LastDurableBytes, sim::DataLoss::ZerosWhereUnflushed}) {
        const auto files = machine.FilesAfterPowerCut(kept, loss);
        const auto found = files.find(kResultTxt);
        ASSERT_NE(found, files.end()) << "after disk change " << change;
        EXPECT_TRUE(found->second == "old report" || found->second == report)
            << "after disk change " << change << ", keeping " << kept << ": " << found->second;
      }
    }
  }
}

// The flush goes through the handle that wrote the file: there is no second
// open to fail.
TEST_F(ResultFile, AFailedFlushLeavesThePreviousReport) {
  sim.AddFile(kResultTxt, "old report");
  sim.FailCall(sim::Op::FlushFileBuffers, 1, win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(FailureOf<ELoginUpdate>([&] { WriteResult(ctx, kJobDir, target, "waiting", "x"); }),
            "刷新更新结果（错误 5：" + SystemErrorText(sim, win::ERROR_ACCESS_DENIED) + "）");
  EXPECT_EQ(sim.FileContent(kResultTxt), "old report");
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
  std::size_t opens = 0;
  for (const sim::CallRecord& call : sim.CallLog())
    opens += call.Operation == sim::Op::CreateFileA ? 1 : 0;
  EXPECT_EQ(opens, 1u);
}

// A reader that has the report open at the moment it is replaced only holds
// the replacement off, as long as it lets go within two seconds.
TEST_F(ResultFile, AReaderThatLetsGoSoonOnlyDelaysTheReport) {
  sim.AddFile(kResultTxt, "old report");
  std::optional<ScopedObject> reader;
  reader.emplace(HoldOpen(kResultTxt, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE));
  sim.At(1500, [&] { reader.reset(); });
  WriteResult(ctx, kJobDir, target, "waiting", "x");
  const std::optional<std::string> report = sim.FileContent(kResultTxt);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->substr(0, 16), "status=waiting\r\n");
  EXPECT_FALSE(sim.Exists(kResultTmp));
  EXPECT_GE(sim.Now(), 1500u);
  EXPECT_LT(sim.Now(), 2500u);
}

// A report lands only through "result.tmp": where the volume has no room for
// it, "result.txt" keeps the previous report. A "result.tmp" left by a failed
// write lends its room to the next one.
struct NoRoomCase {
  const char* name;
  std::optional<std::size_t> oldReportSize;  // nullopt: there is none
  std::optional<std::size_t> oldTmpSize;     // a "result.tmp" a failed write left
  std::size_t freeUnits;
  std::size_t detailSize;
  const char* failure;  // nullptr: the report lands
  bool tmpLeft;         // "result.tmp" is there afterwards
};
void PrintTo(const NoRoomCase& c, std::ostream* os) {
  *os << c.name;
}

class ResultOnAFullVolume : public ResultFile, public testing::WithParamInterface<NoRoomCase> {};

constexpr char kCannotCreateTmp[] =
    "Cannot create file \"C:\\Game\\.login-update-1\\result.tmp\". ";

TEST_P(ResultOnAFullVolume, LandsThroughTheTemporaryFileOrLeavesTheOldReportWhole) {
  const NoRoomCase& c = GetParam();
  const std::string oldReport(c.oldReportSize.value_or(0), 'o');
  if (c.oldReportSize)
    sim.AddFile(kResultTxt, oldReport);
  if (c.oldTmpSize)
    sim.AddFile(kResultTmp, std::string(*c.oldTmpSize, 't'));
  sim.SetFreeSpace("C:\\", c.freeUnits * sim::SimWindows::kAllocationUnit);
  const std::string detail(c.detailSize, 'd');
  const std::string report = "status=failed\r\ntime=2026-03-04 14:05:09\r\ntarget=" + target +
                             "\r\ndetail=" + detail + "\r\n";

  const std::string failure =
      FailureOf([&] { WriteResult(ctx, kJobDir, target, "failed", detail); });
  if (!c.failure) {
    EXPECT_EQ(failure, testlib::kNoFailure);
    EXPECT_EQ(sim.FileContent(kResultTxt), report);
  } else {
    std::string expected = c.failure;
    if (expected == kCannotCreateTmp)
      expected += SystemErrorText(sim, win::ERROR_DISK_FULL);
    EXPECT_EQ(failure, expected);
    EXPECT_EQ(sim.FileContent(kResultTxt),
              c.oldReportSize ? std::optional<std::string>(oldReport) : std::nullopt);
  }
  EXPECT_EQ(sim.Exists(kResultTmp), c.tmpLeft);
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

constexpr std::size_t kUnit = sim::SimWindows::kAllocationUnit;

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultOnAFullVolume,
    testing::Values(
        NoRoomCase{"LongerReportWithinTheOldOnesRoom", 20, {}, 0, 200, kCannotCreateTmp, false},
        NoRoomCase{"ShorterReportWithinTheOldOnesRoom", 600, {}, 0, 10, kCannotCreateTmp, false},
        NoRoomCase{"NoOldReport", std::nullopt, {}, 0, 10, kCannotCreateTmp, false},
        NoRoomCase{"TemporaryFileInTheLastFreeUnit", 20, {}, 1, 200, nullptr, false},
        // "result.tmp" is made in the last free unit, but the report needs two;
        // the empty file stays, as after any failed write.
        NoRoomCase{"WriteOfTheTemporaryFileDoesNotFit", 2 * kUnit, std::nullopt, 1, kUnit + 100,
                   "Stream write error", true},
        NoRoomCase{"RoomOfAnEarlierTemporaryFile", 20, 30, 0, 200, nullptr, false},
        NoRoomCase{"EarlierTemporaryFileTooSmall", 20, 30, 0, kUnit + 100, "Stream write error",
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

struct TimeCase {
  const char* name;
  SystemTime time;
  std::string separator;
  std::string expected;
};
void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.name;
}

class ResultTime : public testing::TestWithParam<TimeCase> {};

TEST_P(ResultTime, PadsEveryFieldAndPutsTheSeparatorBetweenTimeFields) {
  EXPECT_EQ(FormatResultTime(GetParam().time, GetParam().separator), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Times, ResultTime,
    testing::Values(TimeCase{"Colon", TimeOfDay(23, 59, 58), ":", "2026-03-04 23:59:58"},
                    TimeCase{"HourBeforeTen", TimeOfDay(9, 5, 7), ":", "2026-03-04 09:05:07"},
                    TimeCase{"Dot", TimeOfDay(0, 0, 0), ".", "2026-03-04 00.00.00"},
                    TimeCase{"NoSeparator", TimeOfDay(8, 30, 1), "", "2026-03-04 083001"},
                    TimeCase{"EarlyYear", SystemTime{987, 1, 0, 2, 3, 4, 5, 0}, ":",
                             "0987-01-02 03:04:05"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SeparatorCase {
  const char* name;
  std::optional<std::string> locale;  // nullopt: unreadable
  std::string expected;
};
void PrintTo(const SeparatorCase& c, std::ostream* os) {
  *os << c.name;
}

class TimeSeparator : public testing::TestWithParam<SeparatorCase> {};

TEST_P(TimeSeparator, TakesOneByteAsItIsAndFallsBackToColon) {
  sim::SimWindows sim;
  sim.SetTimeSeparator(GetParam().locale);
  EXPECT_EQ(ReadTimeSeparator(sim), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Separators, TimeSeparator,
                         testing::Values(SeparatorCase{"Colon", ":", ":"},
                                         SeparatorCase{"Dot", ".", "."},
                                         SeparatorCase{"Empty", "", ""},
                                         SeparatorCase{"TwoBytes", "..", ":"},
                                         SeparatorCase{"DoubleByte", "：", ":"},
                                         SeparatorCase{"Unreadable", std::nullopt, ":"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lu
