/*
 * Checks the conversions between UTF-16, UTF-8 and the ANSI code page on a simulated machine whose
 * context goes into every conversion call. Text the code page can hold must convert exactly, while
 * malformed UTF-8 and characters it lacks must raise ELauncher of kind CodePage.
 */
#include "launcher/ansi_text.h"

#include <gtest/gtest.h>

#include "launcher/launcher_failure.h"
#include "testlib/sim/launcher_fixture.h"

namespace lu::launcher {
namespace {

std::string Utf8(std::u8string_view text) {
  return std::string(text.begin(), text.end());
}

// Literals of this file hold GBK bytes; u8 and u literals hold Unicode.
TEST(AnsiText, ConvertsChinesePathsBothWays) {
  testlib::LauncherFixture machine;
  EXPECT_EQ(AnsiFromUtf16(machine.Ctx, u"C:\\游戏\\登录器.exe"), "C:\\游戏\\登录器.exe");
  EXPECT_EQ(AnsiFromUtf8(machine.Ctx, Utf8(u8"C:\\游戏\\登录器.exe")), "C:\\游戏\\登录器.exe");
  EXPECT_EQ(AnsiToUtf8(machine.Ctx, "更新任务参数无效"), Utf8(u8"更新任务参数无效"));
  EXPECT_EQ(AnsiFromUtf16(machine.Ctx, u""), "");
}

TEST(AnsiText, RefusesCharactersTheCodePageLacksInsteadOfALookAlike) {
  testlib::LauncherFixture machine;
  for (const std::u16string& path :
       {std::u16string(u"C:\\Spiele\\Größe\\ő.exe"), std::u16string(u"C:\\เกม\\a.exe"),
        std::u16string(u"C:\\😀\\a.exe")}) {
    try {
      AnsiFromUtf16(machine.Ctx, path);
      // ADD_FAILURE records the miss and lets the loop go on to the remaining paths; FAIL would
      // return from the test at once.
      ADD_FAILURE() << "converted a path the code page cannot hold";
    } catch (const ELauncher& failure) {
      EXPECT_EQ(failure.Kind(), TFailureKind::CodePage);
      EXPECT_EQ(failure.Message(), "文本含有当前 ANSI 代码页无法表示的字符");
    }
  }
}

TEST(AnsiText, RefusesMalformedUtf8) {
  testlib::LauncherFixture machine;
  try {
    // 0xC3 opens a two-byte sequence, but the "(" after it is 0x28, outside the continuation range
    // 0x80 to 0xBF.
    AnsiFromUtf8(machine.Ctx, "C:\\\xC3(.exe");
    FAIL() << "converted malformed UTF-8";
  } catch (const ELauncher& failure) {
    EXPECT_EQ(failure.Kind(), TFailureKind::CodePage);
  }
}

TEST(AnsiText, KeepsAQuestionMarkThatWasOne) {
  testlib::LauncherFixture machine;
  EXPECT_EQ(AnsiFromUtf16(machine.Ctx, u"a?b"), "a?b");
}

}  // namespace
}  // namespace lu::launcher
