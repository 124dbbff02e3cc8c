#include "support/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu {
namespace {

// 乗 in code page 936: its second byte is a backslash.
const std::string kJou = "\x81\x5C";

struct NamedDbcs {
  const char* Name;
  DbcsState State;
};

const NamedDbcs kBothCodePages[] = {{"GBK", DbcsState::Gbk()},
                                    {"single-byte", DbcsState::SingleByte()}};

struct PathParts {
  std::string Path;
  std::string Directory;
  std::string Prefix;
  std::string Name;
  std::string Extension;
};

// Paths without double-byte characters split the same way in either code page.
TEST(PathParts, SplitRootsUncNamesAndExtensionsInEitherCodePage) {
  const PathParts kCases[] = {
      {"C:\\Game\\launcher.exe", "C:\\Game", "C:\\Game\\", "launcher.exe", ".exe"},
      {"C:\\Game", "C:\\", "C:\\", "Game", ""},
      {"C:\\Game\\", "C:\\Game", "C:\\Game\\", "", ""},
      {"C:\\", "C:\\", "C:\\", "", ""},
      {"C:", "C:", "C:", "", ""},
      {"C:launcher.exe", "C:", "C:", "launcher.exe", ".exe"},
      {"\\\\server\\share\\Game", "\\\\server\\share", "\\\\server\\share\\", "Game", ""},
      {"\\\\server", "\\\\", "\\\\", "server", ""},
      {"\\\\", "\\\\", "\\\\", "", ""},
      {"launcher.exe", "", "", "launcher.exe", ".exe"},
      {"C:\\Game.d\\launcher", "C:\\Game.d", "C:\\Game.d\\", "launcher", ""},
      {"C:\\Game\\.login-update-1", "C:\\Game", "C:\\Game\\", ".login-update-1", ".login-update-1"},
      {"archive.tar.gz", "", "", "archive.tar.gz", ".gz"},
      {"name.", "", "", "name.", "."},
      {"", "", "", "", ""},
      // The slash is no separator.
      {"C:/Game/launcher", "C:", "C:", "/Game/launcher", ""},
  };
  for (const NamedDbcs& dbcs : kBothCodePages) {
    for (const PathParts& c : kCases) {
      SCOPED_TRACE(std::string(dbcs.Name) + " path '" + c.Path + "'");
      EXPECT_EQ(DirectoryOf(dbcs.State, c.Path), c.Directory);
      EXPECT_EQ(DirectoryPrefixOf(dbcs.State, c.Path), c.Prefix);
      EXPECT_EQ(FileNameOf(dbcs.State, c.Path), c.Name);
      EXPECT_EQ(ExtensionOf(dbcs.State, c.Path), c.Extension);
    }
  }
}

TEST(PathParts, DirectoryOfJobDirectoryIsTheSameWithOrWithoutTrailingBackslash) {
  const DbcsState dbcs = DbcsState::Gbk();
  EXPECT_EQ(DirectoryOf(dbcs, "C:\\Game\\.login-update-1\\"), "C:\\Game\\.login-update-1");
  for (const std::string path : {"C:\\Game\\.login-update-1\\", "C:\\Game\\.login-update-1"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(DirectoryOf(dbcs, WithoutTrailingDelimiter(dbcs, path)), "C:\\Game");
  }
}

struct DbcsCase {
  const char* What;
  std::string (*Operation)(const DbcsState&, std::string_view);
  std::string Path;
  std::string GbkResult;
  std::string SingleByteResult;
};

// A second byte 0x5C of a double-byte character is no backslash, but only
// where the code page has double-byte characters.
TEST(PathParts, TrailByteBackslashIsNoSeparatorWhenCodePageIsDoubleByte) {
  // Lead bytes may also be second bytes: 81 81 is one character, 81 81 81 5C
  // two of them.
  const std::string kPair = "\x81\x81";
  const DbcsCase kCases[] = {
      {"DirectoryOf", DirectoryOf, "C:\\" + kJou + "\\x", "C:\\" + kJou, "C:\\\x81\\\\"},
      {"DirectoryOf", DirectoryOf, "C:\\" + kJou, "C:\\", "C:\\\x81"},
      {"DirectoryOf", DirectoryOf, "C:\\" + kPair + "\\x", "C:\\" + kPair, "C:\\" + kPair},
      {"DirectoryOf", DirectoryOf, "C:\\" + kPair + "\x81\\x", "C:\\", "C:\\" + kPair + "\x81"},
      {"FileNameOf", FileNameOf, "C:\\" + kJou + "\\x", "x", "x"},
      {"FileNameOf", FileNameOf, "C:\\" + kJou, kJou, ""},
      {"FileNameOf", FileNameOf, "C:\\" + kPair + "\x81\\x", kPair + "\x81\\x", "x"},
      {"FileNameOf", FileNameOf, "C:\\d\\x" + kJou + "y", "x" + kJou + "y", "y"},
      {"DirectoryPrefixOf", DirectoryPrefixOf, "C:\\" + kJou, "C:\\", "C:\\" + kJou},
      {"ExtensionOf", ExtensionOf, "a.b" + kJou, ".b" + kJou, ""},
      {"WithoutTrailingDelimiter", WithoutTrailingDelimiter, "C:\\Game\\.login-update-" + kJou,
       "C:\\Game\\.login-update-" + kJou, "C:\\Game\\.login-update-\x81"},
  };
  for (const DbcsCase& c : kCases) {
    SCOPED_TRACE(std::string(c.What) + " of '" + c.Path + "'");
    EXPECT_EQ(c.Operation(DbcsState::Gbk(), c.Path), c.GbkResult);
    EXPECT_EQ(c.Operation(DbcsState::SingleByte(), c.Path), c.SingleByteResult);
  }
}

// The lead bytes as read from the system; a double-byte system whose ranges
// cannot be read keeps GBK's rather than treating every byte as single.
TEST(DbcsRead, TakesTheSystemsRangesOrGbksWhenTheyCannotBeRead) {
  const struct {
    const char* Name;
    bool Dbcs;
    bool CpInfoFails;
    std::size_t LeadBytes;
  } cases[] = {{"DoubleByte", true, false, 0xFE - 0x81 + 1},
               {"RangesUnreadable", true, true, 0xFE - 0x81 + 1},
               {"SingleByte", false, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    sim::SimWindows sim;
    sim.SetDbcsEnabled(c.Dbcs);
    if (c.CpInfoFails)
      sim.FailCall(sim::Op::GetCPInfo, 1, win::ERROR_INVALID_PARAMETER);
    const DbcsState state = DbcsState::Read(sim);
    EXPECT_EQ(state.Enabled, c.Dbcs);
    EXPECT_EQ(state.LeadBytes.count(), c.LeadBytes);
    EXPECT_EQ(state.IsLead(0x81), c.Dbcs);
    EXPECT_EQ(state.IsLead(0x80), false);
  }
}

TEST(PathParts, WithoutTrailingDelimiterRemovesOneBackslashOnly) {
  const std::pair<std::string, std::string> kCases[] = {
      {"C:\\Game\\", "C:\\Game"},
      {"C:\\Game", "C:\\Game"},
      {"C:\\", "C:"},
      {"C:\\Game\\\\", "C:\\Game\\"},
      {"", ""},
      {"C:", "C:"},
      {"C:\\Game/", "C:\\Game/"},
      {"\\\\", "\\"},
  };
  for (const NamedDbcs& dbcs : kBothCodePages) {
    for (const auto& [path, expected] : kCases) {
      SCOPED_TRACE(std::string(dbcs.Name) + " path '" + path + "'");
      EXPECT_EQ(WithoutTrailingDelimiter(dbcs.State, path), expected);
    }
  }
}

TEST(TextRules, SameTextNoCaseFoldsAsciiLettersOnly) {
  struct Case {
    std::string A;
    std::string B;
    bool Equal;
  };
  const Case kCases[] = {
      {"Launcher.EXE", "launcher.exe", true},
      {"abc", "abc ", false},
      {"-", "-", true},
      {"", "", true},
      {"", "a", false},
      {"\x81\x61", "\x81\x41", true},  // a second byte in "a".."z" folds like a letter
      {"\xC4", "\xE4", false},         // no folding above 0x7F
      {"[", "{", false},               // 0x5B and 0x7B differ by 0x20 but are no letters
      {"@", "`", false},
      {"zZ", "Zz", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("'" + c.A + "' vs '" + c.B + "'");
    EXPECT_EQ(SameTextNoCase(c.A, c.B), c.Equal);
    EXPECT_EQ(SameTextNoCase(c.B, c.A), c.Equal);
  }
}

TEST(TextRules, TrimBlanksRemovesControlBytesAndSpacesAtBothEnds) {
  const std::pair<std::string, std::string> kCases[] = {
      {"\t Name\r\n", "Name"},
      {"\xA1\xA1Name\xA1\xA1", "\xA1\xA1Name\xA1\xA1"},  // ideographic space stays
      {std::string("\0\x01 a \t b\x1F\x20", 9), "a \t b"},
      {"\x7F"
       "a\x7F",
       "\x7F"
       "a\x7F"},
      {" \r\n\t ", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : kCases) {
    SCOPED_TRACE("'" + text + "'");
    EXPECT_EQ(TrimBlanks(text), expected);
  }
}

TEST(TextRules, FindSubTextIsByteExactAndOneBased) {
  struct Case {
    std::string Needle;
    std::string Text;
    std::size_t Position;
  };
  const Case kCases[] = {
      {".login-update-", ".login-update-7", 1},
      {".login-update-", "x.login-update-7", 2},
      {".login-update-", "C:\\Game\\.LOGIN-UPDATE-7", 0},
      {"", "abc", 0},
      {"abc", "", 0},
      {"bc", "abcbc", 2},
      {"abcd", "abc", 0},
      {"\x5C", "\x81\x5C", 2},  // knows no double-byte characters
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("'" + c.Needle + "' in '" + c.Text + "'");
    EXPECT_EQ(FindSubText(c.Needle, c.Text), c.Position);
  }
}

TEST(FullPath, ExpandsThroughTheSystemAndGivesEmptyWhenItCannot) {
  sim::SimWindows sim;
  sim.AddDirectory("C:\\Game");
  sim.SetCurrentDirectory("C:\\Game");
  const std::string longest = "C:\\" + std::string(256, 'a');  // 259 bytes: fits
  const std::pair<std::string, std::string> kCases[] = {
      {"", ""},
      {"C:\\Game\\launcher.exe", "C:\\Game\\launcher.exe"},
      {"LoginTemp.ini", "C:\\Game\\LoginTemp.ini"},
      {".login-update-1\\job.ini", "C:\\Game\\.login-update-1\\job.ini"},
      {longest, longest},
      {longest + "a", ""},
      {"C:\\" + std::string(400, 'a'), ""},
  };
  for (const auto& [path, expected] : kCases) {
    SCOPED_TRACE("'" + path + "'");
    EXPECT_EQ(FullPathOf(sim, path), expected);
  }
}

}  // namespace
}  // namespace lu
