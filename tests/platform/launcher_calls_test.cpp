// The calls of the launcher's side: its directories, the listing of a
// directory, events it creates, its own process, randomness and the
// code-page conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "contract_support.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"

namespace lu::contract {
namespace {

using namespace lu::win;

using LauncherCalls = PlatformContract;

TEST_F(LauncherCalls, CreateDirectoryFailsForANameThatExistsOrAMissingParent) {
  const std::string dir = PathIn("job");
  ASSERT_TRUE(Os().CreateDirectoryA(dir)) << ErrorText(Os());
  EXPECT_NE(Os().GetFileAttributesA(dir) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_FALSE(Os().CreateDirectoryA(dir));
  EXPECT_EQ(Os().GetLastError(), ERROR_ALREADY_EXISTS);
  Write(PathIn("file"), "x");
  EXPECT_FALSE(Os().CreateDirectoryA(PathIn("file")));
  EXPECT_EQ(Os().GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(Os().CreateDirectoryA(PathIn("missing\\job")));
  EXPECT_EQ(Os().GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(LauncherCalls, RemoveDirectoryRemovesOnlyAnEmptyOne) {
  const std::string dir = PathIn("job");
  ASSERT_TRUE(Os().CreateDirectoryA(dir));
  Write(dir + "\\notes.txt", "x");
  EXPECT_FALSE(Os().RemoveDirectoryA(dir));
  EXPECT_EQ(Os().GetLastError(), ERROR_DIR_NOT_EMPTY);
  ASSERT_TRUE(Os().DeleteFileA(dir + "\\notes.txt"));
  EXPECT_TRUE(Os().RemoveDirectoryA(dir)) << ErrorText(Os());
  EXPECT_EQ(Os().GetFileAttributesA(dir), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(Os().RemoveDirectoryA(dir));
  EXPECT_EQ(Os().GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(LauncherCalls, FindNextListsEveryMatchOnceThenReportsNoMoreFiles) {
  for (const char* name : {".login-update-1", ".login-update-2", ".Login-Update-3", "other"})
    ASSERT_TRUE(Os().CreateDirectoryA(PathIn(name)));
  Write(PathIn(".login-update-file"), "x");
  FindData found;
  const Handle first = Os().FindFirstFileA(PathIn(".login-update-*"), found);
  ASSERT_NE(first, kInvalidHandle) << ErrorText(Os());
  const ScopedFind find(Os(), first, kInvalidHandle);
  std::multiset<std::string> names;
  do {
    names.insert(found.FileName);
  } while (Os().FindNextFileA(first, found));
  EXPECT_EQ(Os().GetLastError(), ERROR_NO_MORE_FILES);
  // Matching ignores case; the order is the file system's.
  EXPECT_EQ(names, (std::multiset<std::string>{".Login-Update-3", ".login-update-1",
                                               ".login-update-2", ".login-update-file"}));
}

TEST_F(LauncherCalls, CreateEventOpensAnExistingOneAsItIsAndSaysSo) {
  const std::string name = UniqueEventName("ready");
  ScopedObject created(Os(), Os().CreateEventA(true, false, name));
  ASSERT_TRUE(created.Valid()) << ErrorText(Os());
  EXPECT_EQ(Os().GetLastError(), ERROR_SUCCESS);
  ASSERT_TRUE(Os().SetEvent(created.Get()));
  // Asked for an auto-reset, unsignalled one: it stays manual and set.
  ScopedObject again(Os(), Os().CreateEventA(false, false, name));
  ASSERT_TRUE(again.Valid()) << ErrorText(Os());
  EXPECT_EQ(Os().GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Os().WaitForSingleObject(again.Get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(Os().WaitForSingleObject(again.Get(), 0), WAIT_OBJECT_0);
}

TEST_F(LauncherCalls, TheCurrentProcessIsItsOwnIdAndHasTimes) {
  EXPECT_EQ(Os().GetCurrentProcessId(), Env().CurrentProcessId());
  FileTime creation, exit, kernel, user;
  ASSERT_TRUE(Os().GetProcessTimes(Os().GetCurrentProcess(), creation, exit, kernel, user))
      << ErrorText(Os());
  EXPECT_NE(creation.High, 0u);
}

TEST_F(LauncherCalls, RandomBytesDifferFromDrawToDraw) {
  Handle acquired = 0;
  ASSERT_TRUE(Os().CryptAcquireContextA(acquired, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  const ScopedCryptProvider provider(Os(), acquired);
  std::uint8_t first[16] = {};
  std::uint8_t second[16] = {};
  ASSERT_TRUE(Os().CryptGenRandom(provider.Get(), sizeof first, first)) << ErrorText(Os());
  ASSERT_TRUE(Os().CryptGenRandom(provider.Get(), sizeof second, second));
  EXPECT_FALSE(std::equal(std::begin(first), std::end(first), std::begin(second)));
}

// Literals of this file hold GBK bytes; u literals hold UTF-16.
TEST_F(LauncherCalls, ConvertsTheAnsiCodePageBothWays) {
  const std::string ansi = "游戏\\登录器";
  char16_t wide[16] = {};
  const int length = static_cast<int>(ansi.size());
  EXPECT_EQ(Os().MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), length, nullptr, 0),
            6);
  ASSERT_EQ(Os().MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), length, wide, 16),
            6);
  EXPECT_EQ(std::u16string(wide, 6), u"游戏\\登录器");
  char back[16] = {};
  bool usedDefault = true;
  ASSERT_EQ(Os().WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, 6, back, 16, &usedDefault),
            length);
  EXPECT_FALSE(usedDefault);
  EXPECT_EQ(std::string(back, length), ansi);
}

TEST_F(LauncherCalls, StrictConversionsReportWhatTheyCannotRepresent) {
  char out[16] = {};
  bool usedDefault = false;
  EXPECT_EQ(Os().WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, u"Pet\u0151fi", 6, out, 16,
                                     &usedDefault),
            6);
  EXPECT_TRUE(usedDefault) << "U+0151 has no code of its own in code page 936";
  // A lead byte with nothing after it.
  char16_t wide[4] = {};
  EXPECT_EQ(Os().MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\xB8", 2, wide, 4), 0);
  EXPECT_EQ(Os().GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(Os().MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3(", 2, wide, 4), 0);
  EXPECT_EQ(Os().GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST_F(LauncherCalls, ConversionToUtf8RefusesAUsedDefaultFlag) {
  if (IsWine())
    GTEST_SKIP() << "Wine: accepts the flag for CP_UTF8, which Windows documents as an error";
  char out[16] = {};
  bool usedDefault = false;
  EXPECT_EQ(Os().WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 16, &usedDefault), 0);
  EXPECT_EQ(Os().GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(LauncherCalls, AConversionIntoATooSmallBufferFails) {
  char out[2] = {};
  EXPECT_EQ(Os().WideCharToMultiByte(CP_UTF8, 0, u"游戏", 2, out, 2, nullptr), 0);
  EXPECT_EQ(Os().GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(Os().WideCharToMultiByte(CP_UTF8, 0, u"游戏", 2, nullptr, 0, nullptr), 6);
}

}  // namespace
}  // namespace lu::contract
