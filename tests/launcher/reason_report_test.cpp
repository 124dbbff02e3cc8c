#include "launcher/reasons/reason_report.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "launcher/ansi_text.h"
#include "testlib/sim/launcher_fixture.h"

namespace lu::launcher::reasons {
namespace {

// Literals of this file hold GBK bytes; u8 literals hold UTF-8.
std::string Utf8(std::u8string_view text) {
  return std::string(text.begin(), text.end());
}

struct RecognitionCase {
  const char* Name;
  std::string Message;
  int First;
  std::vector<int> Further;
  std::string English;
  // The gaps of the first line as they were filled, in their order.
  std::vector<std::string> Arguments;
};

const RecognitionCase kRecognitionCases[] = {
    {"FixedText", "更新任务版本无效", 21, {}, "job.ini is missing or not of version 1", {}},
    {"FixedTextAndPath",
     "更新文件过短：C:\\Game\\.login-update-1\\payload.exe",
     33,
     {},
     "The new exe is too short: C:\\Game\\.login-update-1\\payload.exe",
     {"C:\\Game\\.login-update-1\\payload.exe"}},
    {"WindowsCall",
     "打开提交事件（错误 2：系统找不到指定的文件）",
     104,
     {},
     "Could not open the commit event (error 2: 系统找不到指定的文件)",
     {"2", "系统找不到指定的文件"}},
    {"WindowsCallWithPath",
     "检查更新目录：C:\\Game（错误 5：拒绝访问）",
     112,
     {},
     "Could not check the directory C:\\Game (error 5: 拒绝访问)",
     {"C:\\Game", "5", "拒绝访问"}},
    {"WindowsCallWithoutSystemText",
     "获取独占更新锁（错误 32：）",
     102,
     {},
     "Could not take the update lock (error 32: )",
     {"32", ""}},
    {"NegativeCode",
     "启动失败（-2146893802）：",
     45,
     {},
     "The new launcher could not be started (error -2146893802: )",
     {"-2146893802", ""}},
    {"FileError",
     "Cannot open file \"C:\\Game\\job.ini\". 拒绝访问",
     54,
     {},
     "Cannot open file \"C:\\Game\\job.ini\". 拒绝访问",
     {"C:\\Game\\job.ini", "拒绝访问"}},
    {"IntegerValue",
     "'abc' is not a valid integer value",
     22,
     {},
     "'abc' in job.ini is not a valid integer value",
     {"abc"}},
    {"HexExitCode",
     "新登录器提前退出，退出码：0000001A",
     44,
     {},
     "The new launcher exited early with exit code 0x0000001A",
     {"0000001A"}},
    {"MessageInsideAMessage",
     "旧版本重启失败：新登录器提前退出，退出码：C0000005",
     48,
     {},
     "The previous launcher could not be restarted: The new launcher exited early with exit code "
     "0xC0000005",
     {"新登录器提前退出，退出码：C0000005"}},
    {"RollbackLines",
     "替换后的登录器校验失败\r\n回滚原登录器（错误 1177：）\r\n原登录器已由恢复副本移回原位",
     43,
     {130, 51},
     "The exe in place is not the new one after the replacement\r\nCould not roll the launcher "
     "back (error 1177: )\r\nThe old launcher was put back from its copy",
     {}},
    {"UnclearLaunch",
     "已启动新登录器，但无法确认其进程状态；请检查恢复目录\r\n新进程状态不明确，保留现场，未执行在"
     "线回滚。",
     46,
     {47},
     "The new launcher was started, but its state cannot be told; check the job "
     "directory\r\nThe new process's state is unclear: everything left in place, no rollback",
     {}},
    {"ToolUsageFrame",
     "命令行有误：未知选项：--x（见 login-update status --help）",
     502,
     {},
     "Unknown option: --x (see login-update status --help)",
     {"未知选项：--x", "status"}},
    {"ToolUsageWithoutSubcommand",
     "命令行有误：缺少子命令（见 login-update --help）",
     500,
     {},
     "No subcommand (see login-update --help)",
     {"缺少子命令（见 login-update --help）"}},
    {"KitNoteOnTheNewExe",
     "更新文件不是有效的 32 位 Windows EXE（更新程序只接受 32 位 Windows EXE）",
     35,
     {},
     "The new exe is not a valid 32-bit Windows exe (the helper takes 32-bit Windows exes only)",
     {"更新文件不是有效的 32 位 Windows EXE"}},
    // A message that ends in a path: the note is not taken for part of it.
    {"KitNoteAfterAPath",
     "更新文件过短：C:\\Downloads\\v2.exe（更新程序只接受 32 位 Windows EXE）",
     33,
     {},
     "The new exe is too short: C:\\Downloads\\v2.exe (the helper takes 32-bit Windows exes only)",
     {"更新文件过短：C:\\Downloads\\v2.exe"}},
    {"KitNumbers",
     "参数无效：StartupGrace（startup_grace_ms，--grace）须在 100 到 10000 毫秒之间，给出的是 50",
     215,
     {},
     "Invalid argument: StartupGrace must be 100 to 10000 ms, given 50",
     {"100", "10000", "50"}},
    {"ArgumentNameBeforeTheFixedText",
     "target：文本含有当前 ANSI 代码页无法表示的字符",
     223,
     {},
     "target holds a character the ANSI code page cannot represent",
     {"target"}},
    {"PidIsDigitsOnly",
     "启动器进程 12 已退出，未准备更新",
     237,
     {},
     "The launcher process 12 has exited; nothing was prepared",
     {"12"}},
    // The trust rule composes its refusals of the options' names.
    {"TrustOptionsThatGoTogether",
     "参数无效：给出了 manifest（--manifest），却没有 manifest_signature（--signature）",
     418,
     {},
     "Invalid argument: a manifest (manifest, --manifest) was given without its signature "
     "(manifest_signature, --signature)",
     {}},
    {"TrustOptionNamedInTheMessage",
     "参数无效：product_name（--product） 为空",
     463,
     {},
     "Invalid argument: product_name（--product） is empty",
     {"product_name（--product）"}},
    {"TrustFileThatCannotBeOpened",
     "参数无效：manifest_signature（--signature） 无法打开：C:\\（错误）\\r.sig（错误 "
     "3：系统找不到指定的路径。）",
     464,
     {},
     "Invalid argument: manifest_signature（--signature） cannot be opened: C:\\（错误）\\r.sig "
     "(error 3: 系统找不到指定的路径。)",
     {"manifest_signature（--signature）", "C:\\（错误）\\r.sig", "3", "系统找不到指定的路径。"}},
    {"TrustNumbers",
     "参数无效：max_manifest_lifetime_days（--max-lifetime） 须在 1 到 3650 天之间，给出的是 3651",
     458,
     {},
     "Invalid argument: max_manifest_lifetime_days (--max-lifetime) must be 1 to 3650 days, given "
     "3651",
     {"3650", "3651"}},
    {"ManifestLifetime",
     "发布清单的有效期（2026-12-19T00:00:00Z 至 9999-12-31T23:59:59Z）超过 90 天的上限",
     467,
     {},
     "The release manifest's lifetime (2026-12-19T00:00:00Z to 9999-12-31T23:59:59Z) is over the "
     "limit of 90 days",
     {"2026-12-19T00:00:00Z", "9999-12-31T23:59:59Z", "90"}},
    {"ManifestOfAnOlderFormat",
     "发布清单无法识别：格式不是 login-update-release-2：login-update-release-1（请用当前的 "
     "publisher/sign-release.sh 重新签名这一版本）",
     404,
     {},
     "The release manifest is not readable: the format is not login-update-release-2: "
     "login-update-release-1 (sign this release again with the current publisher/sign-release.sh)",
     {"login-update-release-2", "login-update-release-1"}},
    // Also a missing key in general; the one that names it in full is meant.
    {"ManifestWithoutItsIssueTime",
     "发布清单无法识别：缺少键：issued（请用当前的 publisher/sign-release.sh 重新签名这一版本）",
     449,
     {},
     "The release manifest is not readable: missing key: issued (sign this release again with the "
     "current publisher/sign-release.sh)",
     {}},
    {"SignatureStatus",
     "发布清单的签名无效：BCryptVerifySignature 未接受它（状态 0xC000000D）",
     452,
     {},
     "The manifest's signature is invalid: BCryptVerifySignature did not accept it (status "
     "0xC000000D)",
     {"C000000D"}},
    {"ToolTrustNumberInItsFrame",
     "命令行有误：--max-lifetime 须在 1 到 3650 天之间（见 login-update verify --help）",
     526,
     {},
     "The value of --max-lifetime must be 1 to 3650 days (see login-update verify --help)",
     {"--max-lifetime 须在 1 到 3650 天之间", "verify"}},
    {"VerifyOfAMistypedTarget",
     "参数无效：目标 EXE 不存在：C:\\Game\\lanucher.exe（首次安装须指明 "
     "first_install（--first-install））",
     266,
     {},
     "Invalid argument: the target exe does not exist: C:\\Game\\lanucher.exe (a first install "
     "must "
     "say first_install, --first-install)",
     {"C:\\Game\\lanucher.exe"}},
    {"Unknown", "something else", 1, {}, "A message this kit does not know: something else", {}},
    {"UnknownLineAmongKnownOnes",
     "更新任务版本无效\r\nsomething else",
     21,
     {1},
     "job.ini is missing or not of version 1\r\nA message this kit does not know: something else",
     {}},
    {"Empty", "", 0, {}, "", {}},
};

class ReasonRecognition : public testing::TestWithParam<RecognitionCase> {};

TEST_P(ReasonRecognition, GivesTheReasonsAndTheirEnglishWords) {
  const RecognitionCase& c = GetParam();
  testlib::LauncherFixture machine;
  const TReasonReport report = TReasonReport::Of(c.Message);
  EXPECT_EQ(report.FirstReason(), c.First);
  EXPECT_EQ(report.FurtherReasons(), c.Further);
  EXPECT_EQ(report.EnglishAnsi(), c.English);
  std::vector<std::string> arguments;
  if (!report.Lines().empty()) {
    for (const TArgument& argument : report.Lines().front().Arguments)
      arguments.push_back(argument.Bytes);
  }
  EXPECT_EQ(arguments, c.Arguments);
}

INSTANTIATE_TEST_SUITE_P(Messages, ReasonRecognition, testing::ValuesIn(kRecognitionCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ReasonRecognition, ExtractsTheArgumentsOfAWindowsCall) {
  const TRecognition line =
      RecogniseLine("暂存文件：C:\\游戏\\（错误）.exe（错误 112：磁盘空间不足）");
  ASSERT_NE(line.Row, nullptr);
  EXPECT_EQ(line.Name(), "stage-file");
  ASSERT_EQ(line.Arguments.size(), 3u);
  EXPECT_EQ(line.Arguments[0].Bytes, "C:\\游戏\\（错误）.exe");
  EXPECT_EQ(line.Arguments[1].Bytes, "112");
  EXPECT_EQ(line.Arguments[2].Bytes, "磁盘空间不足");
}

TEST(ReasonRecognition, ReadsTheFailureBoxAsOneMessage) {
  const TReasonReport report = TReasonReport::Of(
      "登录器更新未完成：\r\n更新任务版本无效\r\n\r\n恢复文件与结果：C:\\Game\\job");
  EXPECT_EQ(report.FirstReason(), 58);
  EXPECT_TRUE(report.FurtherReasons().empty());
}

// The fixed texts are GBK on every machine; the path inside is in the
// machine's own code page.
TEST(ReasonText, DecodesFixedTextsAsGbkAndPathsInTheAnsiCodePage) {
  testlib::LauncherFixture chinese;
  EXPECT_EQ(MessageUtf8(chinese.Ctx, "更新文件过短：C:\\游戏\\a.exe"),
            Utf8(u8"更新文件过短：C:\\游戏\\a.exe"));

  testlib::LauncherFixture western;
  western.Sim.SetDbcsEnabled(false);
  // "C:\Spiele\Größe.exe" in code page 1252, in UTF-8 and in UTF-16; the
  // compiler takes no character outside GBK into a literal.
  const std::string path =
      "C:\\Spiele\\Gr\xF6\xDF"
      "e.exe";
  const std::string pathUtf8 =
      "C:\\Spiele\\Gr\xC3\xB6\xC3\x9F"
      "e.exe";
  const std::u16string pathUtf16 = std::u16string(u"C:\\Spiele\\Gr") + u'\xF6' + u'\xDF' + u"e.exe";
  const std::string message = "检查更新目录：" + path + "（错误 5：Access is denied）";
  EXPECT_EQ(MessageUtf8(western.Ctx, message),
            Utf8(u8"检查更新目录：") + pathUtf8 + Utf8(u8"（错误 5：Access is denied）"));
  EXPECT_EQ(MessageUtf16(western.Ctx, message),
            u"检查更新目录：" + pathUtf16 + u"（错误 5：Access is denied）");
  EXPECT_EQ(TReasonReport::Of(message).EnglishUtf8(western.Ctx),
            "Could not check the directory " + pathUtf8 + " (error 5: Access is denied)");
  // Text that is no message of the table is the code page's.
  EXPECT_EQ(MessageUtf8(western.Ctx, path), pathUtf8);
}

TEST(ReasonText, DecodesEveryLineOfARollback) {
  testlib::LauncherFixture western;
  western.Sim.SetDbcsEnabled(false);
  const std::string message =
      "目标已被其他程序修改，未覆盖该文件\r\nCannot create file \"C:\\Caf\xE9\\result.tmp\". "
      "Access is denied";
  EXPECT_EQ(MessageUtf8(western.Ctx, message),
            Utf8(u8"目标已被其他程序修改，未覆盖该文件\r\n") +
                "Cannot create file \"C:\\Caf\xC3\xA9\\result.tmp\". Access is denied");
}

// What the table must hold for every reason to be told apart and rendered.
TEST(ReasonTable, NumbersAndNamesAreUniqueAndEveryGapIsBoundedAndNamed) {
  testlib::LauncherFixture chinese;
  std::set<int> numbers;
  std::set<std::string_view> names;
  for (const TReason& reason : ReasonTable()) {
    SCOPED_TRACE(reason.Name);
    EXPECT_TRUE(numbers.insert(reason.Number).second) << "number used twice: " << reason.Number;
    EXPECT_TRUE(names.insert(reason.Name).second) << "name used twice";
    EXPECT_EQ(ReasonByNumber(reason.Number), &reason);
    std::size_t gaps = 0;
    bool lastWasGap = false;
    for (const TPart& part : reason.Pattern) {
      if (part.Slot == TSlot::None) {
        // Both forms of a fixed text come from one literal.
        EXPECT_EQ(AnsiToUtf8(chinese.Ctx, part.Ansi), Utf8(part.Utf8));
        lastWasGap = false;
        continue;
      }
      EXPECT_FALSE(lastWasGap) << "two gaps side by side cannot be told apart";
      lastWasGap = true;
      ++gaps;
    }
    for (std::size_t gap = 1; gap <= 9; ++gap) {
      const bool named =
          reason.English.find("{" + std::to_string(gap) + "}") != std::string_view::npos;
      EXPECT_EQ(named, gap <= gaps) << "{" << gap << "} in \"" << reason.English << "\"";
    }
  }
}

}  // namespace
}  // namespace lu::launcher::reasons
