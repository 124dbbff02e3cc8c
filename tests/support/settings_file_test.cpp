#include "support/settings_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim_files.h"

namespace lu {
namespace {

using namespace std::string_literals;
using testing_support::FileErrorOf;
using testing_support::kAccessDeniedText;
using testing_support::kSharingViolationText;

const std::string kIni = "C:\\Game\\LoginTemp.ini";
const std::string kDefault = "<default>";

class Settings : public testing_support::SimFilesTest {
 protected:
  SettingsFile Load(const std::string& bytes) {
    sim.AddFile(kIni, bytes);
    return OpenSettings(ctx, kIni);
  }
  std::string Read(const SettingsFile& settings, const std::string& section,
                   const std::string& key) {
    return ReadSettingText(ctx, settings, section, key, kDefault);
  }
  std::string Saved(const SettingsFile& settings) {
    SaveSettings(ctx, settings);
    return sim.FileContent(settings.Path).value_or("<no file>");
  }
};

// Blanks, comments, duplicates, a stray line before the first header and a
// header-like line without "]", with every kind of line break.
const std::string kMixedFile =
    "a=before any header\r\n"
    "  [ Update ]  \n"
    "Target = C:\\Game\\launcher.exe \r\n"
    "Eq==x\r"
    "Empty=\r\n"
    "Bare\r\n"
    "\r\n"
    "  ; Commented=1\r\n"
    "Note=1 ; note\r\n"
    "#Hash=2\r\n"
    "\t dup = 1\r\n"
    "DUP=2\r\n"
    "[Update\r\n"
    "inner=3\r\n"
    "[S]\r\n"
    "a=1\r\n"
    "[s]\r\n"
    "b=2";

TEST_F(Settings, ReadsFindTrimmedEntriesInTheLastSectionAndLastEntryOfTheirName) {
  const SettingsFile settings = Load(kMixedFile);
  struct Case {
    std::string Section;
    std::string Key;
    std::string Value;
  };
  const Case kCases[] = {
      {"Update", "Target", "C:\\Game\\launcher.exe"},
      {"UPDATE", "target", "C:\\Game\\launcher.exe"},
      {"Update", "Eq", "=x"},
      {"Update", "Empty", ""},
      {"Update", "Bare", kDefault},
      {"Update", "Commented", kDefault},
      {"Update", "; Commented", kDefault},
      {"Update", "Note", "1 ; note"},
      {"Update", "#Hash", "2"},
      {"Update", "dup", "2"},
      {"Update", "inner", "3"},  // "[Update" opened no section
      {"Update", "a", kDefault},
      {"", "a", kDefault},
      {"S", "a", kDefault},  // only the last "S" counts
      {"S", "b", "2"},
      {"Missing", "a", kDefault},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("[" + c.Section + "] " + c.Key);
    EXPECT_EQ(Read(settings, c.Section, c.Key), c.Value);
  }
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

TEST_F(Settings, SaveRebuildsSectionsAndKeepsTheLinesBeforeTheFirstHeader) {
  const std::string expected =
      "a=before any header\r\n"
      "[Update]\r\n"
      "Target=C:\\Game\\launcher.exe\r\n"
      "Eq==x\r\n"
      "Empty=\r\n"
      "Bare\r\n"
      "Note=1 ; note\r\n"
      "#Hash=2\r\n"
      "dup=1\r\n"
      "DUP=2\r\n"
      "[Update\r\n"
      "inner=3\r\n"
      "\r\n"
      "[S]\r\n"
      "a=1\r\n"
      "\r\n"
      "[s]\r\n"
      "b=2\r\n"
      "\r\n";
  EXPECT_EQ(Saved(Load(kMixedFile)), expected);
  // A second load and save changes nothing more.
  EXPECT_EQ(Saved(OpenSettings(ctx, kIni)), expected);
}

TEST_F(Settings, ByteOrderMarkAndStrayLinesStayAheadOfTheSectionsAndNulEndsTheFile) {
  const std::pair<std::string, std::string> kCases[] = {
      // The mark hides the header, so its entries are no settings; the write
      // makes a section of its own and the marked lines survive the save.
      {"\xEF\xBB\xBF[Settings]\r\nRefreshDesktop=0\r\n[Other]\r\nx=1\r\n",
       "\xEF\xBB\xBF[Settings]\r\nRefreshDesktop=0\r\n[Other]\r\nx=1\r\n\r\n"
       "[Settings]\r\nRefreshDesktop=1\r\n\r\n"},
      {"  stray line \r\n; note\r\n[Settings]\r\na=1\0\r\n[T]\r\nb=2\r\n"s,
       "  stray line \r\n; note\r\n[Settings]\r\na=1\r\nRefreshDesktop=1\r\n\r\n"},
  };
  for (const auto& [bytes, saved] : kCases) {
    SCOPED_TRACE("'" + bytes + "'");
    SettingsFile settings = Load(bytes);
    EXPECT_EQ(Read(settings, "Settings", "RefreshDesktop"), kDefault);
    EXPECT_EQ(Read(settings, "T", "b"), kDefault);
    WriteSettingFlag(ctx, settings, "Settings", "RefreshDesktop", true);
    EXPECT_EQ(Saved(settings), saved);
  }
}

TEST_F(Settings, WritesReplaceTheLastEntryOfTheLastSectionOrAppend) {
  using Edit = std::function<void(SettingsFile&)>;
  struct Case {
    std::string Before;
    Edit Change;
    std::string After;
  };
  const Case kCases[] = {
      {"[S]\r\na=1\r\nA=2\r\nb=3\r\n",
       [&](SettingsFile& s) { WriteSettingText(ctx, s, "S", "a", "9"); },
       "[S]\r\na=1\r\na=9\r\nb=3\r\n\r\n"},
      {"[S]\r\na=1\r\n[T]\r\n[s]\r\nb=2\r\n",
       [&](SettingsFile& s) { WriteSettingText(ctx, s, "S", "a", "9"); },
       "[S]\r\na=1\r\n\r\n[T]\r\n\r\n[s]\r\nb=2\r\na=9\r\n\r\n"},
      {"[S]\r\na=1\r\n",
       [&](SettingsFile& s) { WriteSettingText(ctx, s, "New Section", " k ", " v "); },
       "[S]\r\na=1\r\n\r\n[New Section]\r\n k = v \r\n\r\n"},
      {"[settings]\r\nrefreshdesktop = 0\r\n",
       [&](SettingsFile& s) { WriteSettingFlag(ctx, s, "Settings", "RefreshDesktop", true); },
       "[settings]\r\nRefreshDesktop=1\r\n\r\n"},
      {"[Settings]\r\nRefreshDesktop=1\r\nOther=x\r\n",
       [&](SettingsFile& s) { WriteSettingFlag(ctx, s, "Settings", "RefreshDesktop", false); },
       "[Settings]\r\nRefreshDesktop=0\r\nOther=x\r\n\r\n"},
      {"", [&](SettingsFile&) {}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("'" + c.Before + "'");
    SettingsFile settings = Load(c.Before);
    c.Change(settings);
    EXPECT_EQ(Saved(settings), c.After);
  }
}

TEST_F(Settings, AbsentFileIsEmptyAndOneFlagWriteSavesExactly32Bytes) {
  SettingsFile settings = OpenSettings(ctx, "LoginTemp.ini");
  EXPECT_TRUE(settings.Sections.empty());
  EXPECT_FALSE(sim.Exists(kIni));
  WriteSettingFlag(ctx, settings, "Settings", "RefreshDesktop", true);
  SaveSettings(ctx, settings);
  const std::string expected = "[Settings]\r\nRefreshDesktop=1\r\n\r\n";
  EXPECT_EQ(expected.size(), 32u);
  EXPECT_EQ(sim.FileContent(kIni), expected);
}

TEST_F(Settings, FlagAndIntegerReadsFallBackToTheDefaultOnAnyOtherText) {
  const SettingsFile settings = Load(
      "[F]\r\nzero=0\r\nminusZero=-0\r\none=1\r\ntwo=2\r\nminusOne=-1\r\nhex=$1f\r\n"
      "true=true\r\nyes=yes\r\nempty=\r\nsci=1e3\r\nbig=2147483648\r\nnote=1 ; note\r\n");
  struct Case {
    std::string Key;
    bool FlagWhenDefaultFalse;
    bool FlagWhenDefaultTrue;
    std::int32_t IntegerWithDefault77;
  };
  const Case kCases[] = {
      {"zero", false, false, 0},   {"minusZero", false, false, 0}, {"one", true, true, 1},
      {"two", true, true, 2},      {"minusOne", true, true, -1},   {"hex", true, true, 31},
      {"true", false, true, 77},   {"yes", false, true, 77},       {"empty", false, true, 77},
      {"sci", false, true, 77},    {"big", false, true, 77},       {"note", false, true, 77},
      {"absent", false, true, 77},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Key);
    EXPECT_EQ(ReadSettingFlag(ctx, settings, "F", c.Key, false), c.FlagWhenDefaultFalse);
    EXPECT_EQ(ReadSettingFlag(ctx, settings, "F", c.Key, true), c.FlagWhenDefaultTrue);
    EXPECT_EQ(ReadSettingInteger(ctx, settings, "F", c.Key, 77), c.IntegerWithDefault77);
  }
}

// A file that is certainly absent gives empty settings; an unclear attribute
// query is settled by a directory search, and where that is unclear too, by
// the read.
TEST(SettingsPresence, FileCountsAsPresentOnlyWhenAttributesOrASearchShowAFile) {
  struct Case {
    const char* What;
    std::function<void(sim::SimWindows&)> Arrange;
    std::string Path;
    bool Loaded;
  };
  const auto file = [](sim::SimWindows& sim) { sim.AddFile(kIni, "[S]\r\na=1\r\n"); };
  const auto failAttributes = [](Dword error) {
    return [error](sim::SimWindows& sim) {
      sim.AddFile(kIni, "[S]\r\na=1\r\n");
      sim.FailCall(sim::Op::GetFileAttributesA, 1, error);
    };
  };
  const Case kCases[] = {
      {"a file", file, kIni, true},
      {"a directory", [](sim::SimWindows& sim) { sim.AddDirectory(kIni); }, kIni, false},
      {"the empty path", file, "", false},
      {"no file", [](sim::SimWindows&) {}, kIni, false},
      {"no parent", [](sim::SimWindows&) {}, "C:\\Nowhere\\LoginTemp.ini", false},
      {"attributes denied", failAttributes(win::ERROR_ACCESS_DENIED), kIni, true},
      {"attributes busy", failAttributes(win::ERROR_SHARING_VIOLATION), kIni, true},
      {"attributes not found", failAttributes(win::ERROR_FILE_NOT_FOUND), kIni, false},
      {"attributes path not found", failAttributes(win::ERROR_PATH_NOT_FOUND), kIni, false},
      {"attributes invalid name", failAttributes(win::ERROR_INVALID_NAME), kIni, false},
      {"attributes denied, no file",
       [](sim::SimWindows& sim) {
         sim.FailCall(sim::Op::GetFileAttributesA, 1, win::ERROR_ACCESS_DENIED);
       },
       kIni, false},
      {"attributes and search denied",
       [](sim::SimWindows& sim) {
         sim.AddFile(kIni, "[S]\r\na=1\r\n");
         sim.FailCall(sim::Op::GetFileAttributesA, 1, win::ERROR_ACCESS_DENIED);
         sim.FailCall(sim::Op::FindFirstFileA, 1, win::ERROR_ACCESS_DENIED);
       },
       kIni, true},
      {"attributes denied, a directory",
       [](sim::SimWindows& sim) {
         sim.AddDirectory(kIni);
         sim.FailCall(sim::Op::GetFileAttributesA, 1, win::ERROR_ACCESS_DENIED);
       },
       kIni, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.What);
    testing_support::SimFiles machine;
    c.Arrange(machine.sim);
    const SettingsFile settings = OpenSettings(machine.ctx, c.Path);
    EXPECT_EQ(ReadSettingText(machine.ctx, settings, "S", "a", kDefault),
              c.Loaded ? "1" : kDefault);
    EXPECT_EQ(machine.sim.OpenHandleCount(), 0u);
  }
}

TEST_F(Settings, OpenAndSaveFailuresNameTheFullPathAndTheSystemText) {
  sim.AddFile(kIni, "[Settings]\r\nRefreshDesktop=0\r\n");
  SettingsFile settings = OpenSettings(ctx, "LoginTemp.ini");
  {
    const ScopedObject writer = HoldOpen(kIni, win::GENERIC_WRITE);
    EXPECT_EQ(FileErrorOf([&] { OpenSettings(ctx, "LoginTemp.ini"); }),
              "Cannot open file \"" + kIni + "\". " + kSharingViolationText);
  }
  {
    const ScopedObject reader = HoldOpen(kIni, win::GENERIC_READ);
    EXPECT_EQ(FileErrorOf([&] { SaveSettings(ctx, settings); }),
              "Cannot create file \"" + kIni + "\". " + kSharingViolationText);
  }
  sim.FailCall(sim::Op::CreateFileA, 1, win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(FileErrorOf([&] { SaveSettings(ctx, settings); }),
            "Cannot create file \"" + kIni + "\". " + kAccessDeniedText);
  EXPECT_EQ(sim.FileContent(kIni), "[Settings]\r\nRefreshDesktop=0\r\n");
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace lu
