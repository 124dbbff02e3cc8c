// GetFullPathNameA: Windows' normalisation of full, relative, drive-relative,
// rooted and UNC paths, on GBK text, DOS device names, and its return value.
#include <gtest/gtest.h>

#include <cstring>

#include "contract_support.h"
#include "platform/win_constants.h"

namespace lu::contract {
namespace {

using namespace lu::win;

using FullPath = PlatformContract;

// "乗" is the two bytes 81 5C in code page 936: its trail byte is a backslash.
const std::string kKanji = "乗";

std::string FullPathOf(Platform& os, const std::string& path) {
  char buffer[260] = {};
  const Dword length = os.GetFullPathNameA(path, sizeof buffer, buffer);
  if (length == 0 || length >= sizeof buffer)
    return "<failed: " + std::to_string(length) + ">";
  return std::string(buffer, length);
}

struct NormalisationCase {
  const char* Name;
  std::string Path;
  std::string Expected;
};

const NormalisationCase kNormalisations[] = {
    {"FullPathUnchanged", "C:\\Game\\launcher.exe", "C:\\Game\\launcher.exe"},
    {"SlashesBecomeBackslashes", "C:/Game/launcher.exe", "C:\\Game\\launcher.exe"},
    {"DotsResolved", "C:\\Game\\.\\x\\..\\launcher.exe", "C:\\Game\\launcher.exe"},
    {"RepeatedBackslashesCollapse", "C:\\Game\\\\\\launcher.exe", "C:\\Game\\launcher.exe"},
    {"NeverAboveTheRoot", "C:\\..\\..\\Game", "C:\\Game"},
    {"TrailingDotsAndBlanksOfTheLastNameGo", "C:\\Game\\launcher.exe. .", "C:\\Game\\launcher.exe"},
    {"TrailingBackslashKept", "C:\\Game\\", "C:\\Game\\"},
    {"RootStays", "C:\\", "C:\\"},
    {"UncKept", "\\\\server\\share\\Game\\..\\x", "\\\\server\\share\\x"},
    // Only the file calls take "\\?\" paths literally; GetFullPathNameA keeps the
    // prefix and normalises the rest.
    {"ExtendedPrefixKept", "\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
    {"GbkTrailByteIsNoSeparator", "C:\\" + kKanji + "\\x", "C:\\" + kKanji + "\\x"},
    // Read byte by byte, the trail byte would end a name "\x81" that ".." removes.
    {"GbkNameKeepsItsTrailByteWhenDotsAreTrimmed", "C:\\Game\\" + kKanji + "..",
     "C:\\Game\\" + kKanji},
};

class Normalisation : public PlatformContract,
                      public ::testing::WithParamInterface<NormalisationCase> {};

TEST_P(Normalisation, GivesWindowsFullForm) {
  EXPECT_EQ(FullPathOf(Os(), GetParam().Path), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, Normalisation, ::testing::ValuesIn(kNormalisations),
                         [](const auto& info) { return std::string(info.param.Name); });

// Windows before 11 takes a last name that is a reserved DOS device, with any
// extension, as the device; Wine does the same.
const NormalisationCase kDevices[] = {
    {"NulWithAnExtension", "C:\\Game\\nul.txt", "\\\\.\\nul"},
    {"ConWithAnExtensionCaseKept", "C:\\Game\\CON.exe", "\\\\.\\CON"},
    {"RelativeName", "CON.exe", "\\\\.\\CON"},
    {"RootedName", "\\Game\\nul.txt", "\\\\.\\nul"},
    {"DriveRelativeName", "C:nul.txt", "\\\\.\\nul"},
    {"NoExtension", "C:\\Game\\aux", "\\\\.\\aux"},
    {"NumberedPort", "C:\\Game\\COM1.log", "\\\\.\\COM1"},
    {"TwoExtensions", "C:\\Game\\lpt9.txt.bak", "\\\\.\\lpt9"},
    {"BlanksBeforeTheExtension", "C:\\Game\\nul .txt", "\\\\.\\nul"},
    {"TrailingDots", "C:\\Game\\nul.txt..", "\\\\.\\nul"},
    {"AfterAGbkName", "C:\\Game\\" + kKanji + "\\nul.txt", "\\\\.\\nul"},
    {"LongerNameIsAFile", "C:\\Game\\nullx.txt", "C:\\Game\\nullx.txt"},
    {"PortTenIsAFile", "C:\\Game\\COM10.txt", "C:\\Game\\COM10.txt"},
    {"DeviceAsExtensionIsAFile", "C:\\Game\\a.nul", "C:\\Game\\a.nul"},
    {"LeadingBlankIsAFile", "C:\\Game\\ nul.txt", "C:\\Game\\ nul.txt"},
    {"OnlyTheLastName", "C:\\Game\\nul\\launcher.exe", "C:\\Game\\nul\\launcher.exe"},
    {"TrailingBackslash", "C:\\Game\\nul.txt\\", "C:\\Game\\nul.txt\\"},
    // Looked for in the path as given, before ".." is resolved.
    {"BeforeDotsAreResolved", "C:\\nul.txt\\x\\..", "C:\\nul.txt"},
    {"NotInAUncPath", "\\\\server\\share\\nul.txt", "\\\\server\\share\\nul.txt"},
    {"NotInAnExtendedPath", "\\\\?\\C:\\Game\\nul.txt", "\\\\?\\C:\\Game\\nul.txt"},
    // Read byte by byte, the trail byte 5C would end a name before "nul.txt".
    {"GbkTrailByteEndsNoName", "C:\\Game\\" + kKanji + "nul.txt",
     "C:\\Game\\" + kKanji + "nul.txt"},
};

INSTANTIATE_TEST_SUITE_P(DosDevices, Normalisation, ::testing::ValuesIn(kDevices),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FullPath, RelativeDriveRelativeAndRootedPathsFollowTheCurrentDirectory) {
  const std::string current = FullPathOf(Os(), ".");
  ASSERT_GE(current.size(), 3u);
  const std::string withSeparator = current.back() == '\\' ? current : current + "\\";
  EXPECT_EQ(FullPathOf(Os(), "a\\b.txt"), withSeparator + "a\\b.txt");
  EXPECT_EQ(FullPathOf(Os(), "a\\..\\..\\b.txt"),
            FullPathOf(Os(), "..") + (FullPathOf(Os(), "..").back() == '\\' ? "" : "\\") + "b.txt");
  const bool onC = current[1] == ':' && (current[0] == 'C' || current[0] == 'c');
  EXPECT_EQ(FullPathOf(Os(), "C:Game"), onC ? withSeparator + "Game" : "C:\\Game");
  if (current[1] == ':') {
    EXPECT_EQ(FullPathOf(Os(), "\\Game"), current.substr(0, 3) + "Game");
  }
}

TEST_F(FullPath, ReturnsTheRequiredSizeWhenTheBufferIsTooSmall) {
  const std::string path = "C:\\Game\\launcher.exe";
  const auto length = static_cast<Dword>(path.size());
  char buffer[64];
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(Os().GetFullPathNameA(path, 5, buffer), length + 1);
  EXPECT_EQ(Os().GetFullPathNameA(path, length, buffer), length + 1);
  EXPECT_EQ(Os().GetFullPathNameA(path, length + 1, buffer), length);
  EXPECT_EQ(std::string(buffer), path);
}

TEST_F(FullPath, FailsForTheEmptyPath) {
  char buffer[16] = {};
  EXPECT_EQ(Os().GetFullPathNameA("", sizeof buffer, buffer), 0u);
}

}  // namespace
}  // namespace lu::contract
