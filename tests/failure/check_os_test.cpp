#include "failure/check_os.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "failure/errors.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu {
namespace {

// The raised message, or a marker when nothing was raised.
std::string CheckOsMessage(Platform& os, std::string_view action, std::string_view path = {}) {
  try {
    CheckOs(os, false, action, path);
  } catch (const ELoginUpdate& failure) {
    return failure.Message();
  }
  return "<nothing raised>";
}

struct SystemTextCase {
  const char* name;
  std::string raw;       // what the system returns
  std::string expected;  // after trimming
};
void PrintTo(const SystemTextCase& c, std::ostream* os) {
  *os << c.name;
}

class SystemErrorTextTrim : public testing::TestWithParam<SystemTextCase> {};

TEST_P(SystemErrorTextTrim, RemovesTrailingControlBytesBlanksAndFullStops) {
  sim::SimWindows sim;
  sim.SetSystemText(1234, GetParam().raw);
  EXPECT_EQ(SystemErrorText(sim, 1234), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SystemErrorTextTrim,
    testing::Values(SystemTextCase{"CrLf", "系统找不到指定的文件。\r\n", "系统找不到指定的文件。"},
                    SystemTextCase{"BlanksAndStops", "Access is denied. . \t.\r\n",
                                   "Access is denied"},
                    SystemTextCase{"InnerStopsAndBlanksStay", "a. b\r\nc\r\n", "a. b\r\nc"},
                    // The full-width stop is A1 A3: neither byte is a single-byte stop.
                    SystemTextCase{"FullWidthStopStays", "操作成功完成。\r\n", "操作成功完成。"},
                    SystemTextCase{"OnlyTrimmedBytes", " .\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemErrorText, IsEmptyWhenTheSystemHasNoText) {
  sim::SimWindows sim;
  sim.SetSystemText(1234, std::nullopt);
  EXPECT_EQ(SystemErrorText(sim, 1234), "");
}

TEST(SystemErrorText, IsEmptyWhenTheTextDoesNotFitTheBuffer) {
  sim::SimWindows sim;
  sim.SetSystemText(1234, std::string(255, 'a'));
  EXPECT_EQ(SystemErrorText(sim, 1234), std::string(255, 'a'));
  sim.SetSystemText(1234, std::string(256, 'a'));
  EXPECT_EQ(SystemErrorText(sim, 1234), "");
}

TEST(CheckOs, ReturnsWhenTheCallSucceeded) {
  sim::SimWindows sim;
  sim.SetLastError(win::ERROR_ACCESS_DENIED);
  EXPECT_NO_THROW(CheckOs(sim, true, "打开提交事件"));
}

TEST(CheckOs, WritesTheFrameInGbkBytes) {
  sim::SimWindows sim;
  sim.SetSystemText(win::ERROR_FILE_NOT_FOUND, "T.\r\n");
  sim.SetLastError(win::ERROR_FILE_NOT_FOUND);
  // "%s（错误 %d：%s）" in code page 936.
  EXPECT_EQ(CheckOsMessage(sim, "A"), "A\xA3\xA8\xB4\xED\xCE\xF3 2\xA3\xBAT\xA3\xA9");
}

TEST(CheckOs, JoinsActionAndPathAndUsesTheFailedCallsCode) {
  sim::SimWindows sim;
  sim.SetSystemText(win::ERROR_FILE_NOT_FOUND, "系统找不到指定的文件。\r\n");
  sim.SetLastError(win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CheckOsMessage(sim, "打开文件：", "C:\\Game\\a.exe"),
            "打开文件：C:\\Game\\a.exe（错误 2：系统找不到指定的文件。）");
}

TEST(CheckOs, LeavesTheSystemTextEmptyForAnUnknownCode) {
  sim::SimWindows sim;
  sim.SetSystemText(1234, std::nullopt);
  sim.SetLastError(1234);
  // Looking up the missing text fails and sets an error of its own; the code
  // in the message is still the one the failed call left.
  EXPECT_EQ(CheckOsMessage(sim, "打开提交事件"), "打开提交事件（错误 1234：）");
}

TEST(CheckOs, WritesACodeWithTheTopBitSetAsNegative) {
  sim::SimWindows sim;
  sim.SetSystemText(win::NTE_BAD_KEYSET, std::nullopt);
  sim.SetLastError(win::NTE_BAD_KEYSET);
  EXPECT_EQ(CheckOsMessage(sim, "计算文件摘要"), "计算文件摘要（错误 -2146893802：）");
  sim.SetLastError(0xFFFFFFFF);
  EXPECT_EQ(CheckOsMessage(sim, "x"), "x（错误 -1：）");
}

}  // namespace
}  // namespace lu
