// Windows behaviour the simulation keeps where the Wine test bed cannot show
// it: ReplaceFileA's failure states, UNC roots, both ways of deleting an open
// file, device names, and the start-up, code-page, locale and text services.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/scoped_handle.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {
namespace {

using namespace lu::win;

class SimReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.AddFile("C:\\Game\\launcher.exe", "old", FILE_ATTRIBUTE_HIDDEN);
    sim.AddFile("C:\\Game\\job\\payload.exe", "new");
    sim.AddFile("C:\\Game\\job\\previous.exe", "stale");
  }
  bool Replace() {
    return sim.ReplaceFileA("C:\\Game\\launcher.exe", "C:\\Game\\job\\payload.exe",
                            "C:\\Game\\job\\previous.exe", 0);
  }
  SimWindows sim;
};

TEST_F(SimReplace, SucceedsKeepingTheReplacedFilesAttributes) {
  ASSERT_TRUE(Replace()) << sim.GetLastError();
  EXPECT_EQ(sim.Files(),
            (std::map<std::string, std::string>{{"C:\\Game\\launcher.exe", "new"},
                                                {"C:\\Game\\job\\previous.exe", "old"}}));
  EXPECT_EQ(sim.AttributesOf("C:\\Game\\launcher.exe"), FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(SimReplace, InjectedFailuresLeaveTheDocumentedStates) {
  const std::map<std::string, std::string> untouched = sim.Files();
  for (const Dword error : {ERROR_UNABLE_TO_REMOVE_REPLACED, ERROR_UNABLE_TO_MOVE_REPLACEMENT}) {
    sim.FailCall(sim::Op::ReplaceFileA, 1, error);
    EXPECT_FALSE(Replace());
    EXPECT_EQ(sim.GetLastError(), error);
    EXPECT_EQ(sim.Files(), untouched) << "error " << error;
    sim.ClearFaults();
  }
  sim.FailCall(sim::Op::ReplaceFileA, 1, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
  EXPECT_FALSE(Replace());
  EXPECT_EQ(sim.Files(),
            (std::map<std::string, std::string>{{"C:\\Game\\job\\payload.exe", "new"},
                                                {"C:\\Game\\job\\previous.exe", "old"}}));
  EXPECT_EQ(sim.AttributesOf("C:\\Game\\job\\payload.exe"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(sim.CallLog().back().ChangesDisk);
}

TEST_F(SimReplace, AKillBetweenItsTwoRenamesLeavesNoFileUnderTheReplacedName) {
  sim.CrashAfterDiskChange(1);
  EXPECT_THROW(Replace(), SimCrash);
  EXPECT_EQ(sim.CallLog().back().DiskChanges, 1u);
  sim.EndRunAsKilled();
  EXPECT_EQ(sim.Files(),
            (std::map<std::string, std::string>{{"C:\\Game\\job\\payload.exe", "new"},
                                                {"C:\\Game\\job\\previous.exe", "old"}}));
}

TEST_F(SimReplace, RefusesAReplacedFileOpenWithoutDeleteSharing) {
  ScopedObject reader = ScopedFile(sim, sim.CreateFileA("C:\\Game\\launcher.exe", GENERIC_READ,
                                                        FILE_SHARE_READ, OPEN_EXISTING, 0));
  EXPECT_FALSE(Replace());
  EXPECT_EQ(sim.GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(sim.FileContent("C:\\Game\\launcher.exe"), "old");
}

TEST(SimDisk, UncSharesAreDirectoriesButServersAreNot) {
  SimWindows sim;
  sim.AddDrive("\\\\server\\share");
  sim.AddFile("\\\\server\\share\\Game\\launcher.exe", "x");
  EXPECT_EQ(sim.GetFileAttributesA("\\\\SERVER\\Share"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(sim.GetFileAttributesA("\\\\server\\share\\game\\LAUNCHER.EXE"), FILE_ATTRIBUTE_NORMAL);
  const struct {
    const char* Path;
    Dword Error;
  } failures[] = {
      {"\\\\server", ERROR_BAD_NETPATH},
      {"\\\\server\\", ERROR_BAD_NETPATH},
      {"\\\\", ERROR_BAD_PATHNAME},
      {"\\\\server\\other\\x", 67},  // ERROR_BAD_NET_NAME
      {"\\\\elsewhere\\share\\x", ERROR_BAD_NETPATH},
      {"D:\\x", ERROR_PATH_NOT_FOUND},
      {"C:\\a|b", ERROR_INVALID_NAME},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(sim.GetFileAttributesA(f.Path), INVALID_FILE_ATTRIBUTES) << f.Path;
    EXPECT_EQ(sim.GetLastError(), f.Error) << f.Path;
  }
}

TEST(SimDisk, AGbkNameWithTrailByte5CIsOneName) {
  SimWindows sim;
  const std::string dir = "C:\\乗";  // 81 5C
  sim.AddFile(dir + "\\x.txt", "x");
  EXPECT_EQ(sim.NamesIn("C:\\"), std::vector<std::string>{"乗"});
  EXPECT_EQ(sim.GetFileAttributesA(dir), FILE_ATTRIBUTE_DIRECTORY);
  sim.SetDbcsEnabled(false);
  // Byte by byte the name ends in a separator: a directory "\x81" that is missing.
  EXPECT_EQ(sim.GetFileAttributesA(dir + "\\x.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(sim.GetLastError(), ERROR_PATH_NOT_FOUND);
}

struct DeleteCase {
  const char* Name;
  DeleteBehaviour Behaviour;
  bool NameStaysWhileOpen;
};

const DeleteCase kDeletes[] = {
    {"DeletePendingUntilTheLastClose", DeleteBehaviour::NameUntilLastClose, true},
    {"NameFreedAtOnce", DeleteBehaviour::NameFreedAtOnce, false},
};

class SimDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(SimDelete, AnOpenFileLosesItsNameByTheBehaviourAndKeepsItsBytesForItsHandle) {
  const DeleteCase& c = GetParam();
  SimWindows sim;
  sim.SetDeleteBehaviour(c.Behaviour);
  sim.AddFile("C:\\a.txt", "old");
  ScopedObject reader =
      ScopedFile(sim, sim.CreateFileA("C:\\a.txt", GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, 0));
  ASSERT_TRUE(sim.DeleteFileA("C:\\a.txt"));
  EXPECT_EQ(sim.Exists("C:\\a.txt"), c.NameStaysWhileOpen);
  EXPECT_EQ(sim.PendingNameOperations(), c.NameStaysWhileOpen ? 0u : 1u);
  // A new file of that name: refused while delete-pending, made at once otherwise.
  {
    ScopedObject again =
        ScopedFile(sim, sim.CreateFileA("C:\\a.txt", GENERIC_WRITE, 0, CREATE_NEW, 0));
    EXPECT_EQ(again.Valid(), !c.NameStaysWhileOpen);
    if (c.NameStaysWhileOpen) {
      EXPECT_EQ(sim.GetLastError(), ERROR_ACCESS_DENIED);
    }
  }
  char buffer[8] = {};
  Dword read = 0;
  ASSERT_TRUE(sim.ReadFile(reader.Get(), buffer, sizeof buffer, read));
  EXPECT_EQ(std::string(buffer, read), "old");
  reader.Close();
  EXPECT_EQ(sim.FileContent("C:\\a.txt"),
            c.NameStaysWhileOpen ? std::nullopt : std::optional<std::string>(""));
}

INSTANTIATE_TEST_SUITE_P(Behaviours, SimDelete, ::testing::ValuesIn(kDeletes),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SimDisk, FileCallsOnADosDeviceNameFailForTheDeviceTheSimulationLacks) {
  SimWindows sim;
  sim.AddDirectory("C:\\Game");
  char buffer[64] = {};
  ASSERT_EQ(sim.GetFullPathNameA("C:\\Game\\nul.txt", sizeof buffer, buffer), 7u);
  EXPECT_EQ(std::string(buffer), "\\\\.\\nul");
  EXPECT_EQ(sim.CreateFileA("C:\\Game\\nul.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, 0),
            kInvalidHandle);
  EXPECT_EQ(sim.GetLastError(), ERROR_INVALID_NAME);
  EXPECT_TRUE(sim.NamesIn("C:\\Game").empty());
}

TEST(SimStartUp, ModuleFileNameIsTruncatedAsWindowsXpAndLaterDo) {
  SimWindows sim;
  sim.SetModuleFileName("C:\\Game\\w.exe");  // 13 bytes
  char buffer[32];
  EXPECT_EQ(sim.GetModuleFileNameA(buffer, sizeof buffer), 13u);
  EXPECT_STREQ(buffer, "C:\\Game\\w.exe");
  EXPECT_EQ(sim.GetModuleFileNameA(buffer, 5), 5u);
  EXPECT_EQ(sim.GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(buffer, "C:\\G");
}

TEST(SimStartUp, ErrorModeAndMessageBoxesAreRecorded) {
  SimWindows sim;
  EXPECT_EQ(sim.SetErrorMode(0x8003), 0u);
  EXPECT_EQ(sim.SetErrorMode(0x8003), 0x8003u);
  EXPECT_EQ(sim.ErrorMode(), 0x8003u);
  EXPECT_EQ(sim.MessageBoxA("text", "caption", MB_ICONERROR), IDOK);
  sim.OnMessageBox = [](const MessageBoxRecord& box) { return box.Caption == "c2" ? 7 : 1; };
  sim.Advance(250);
  EXPECT_EQ(sim.MessageBoxA("second", "c2", MB_OK), 7);
  ASSERT_EQ(sim.MessageBoxes().size(), 2u);
  EXPECT_EQ(sim.MessageBoxes()[0].Text, "text");
  EXPECT_EQ(sim.MessageBoxes()[0].Type, MB_ICONERROR);
  EXPECT_EQ(sim.MessageBoxes()[1].At, 250u);
}

TEST(SimCodePage, DoubleByteStateFollowsTheSetting) {
  SimWindows sim;
  CpInfo info;
  ASSERT_TRUE(sim.GetCPInfo(CP_ACP, info));
  EXPECT_EQ(sim.GetSystemMetrics(SM_DBCSENABLED), 1);
  EXPECT_EQ(info.MaxCharSize, 2u);
  EXPECT_EQ(info.LeadByte[0], 0x81);
  EXPECT_EQ(info.LeadByte[1], 0xFE);
  EXPECT_EQ(info.LeadByte[2], 0);
  char text[] =
      "a\x81"
      "b"
      "c";  // 81 62 is one character
  EXPECT_EQ(sim.CharUpperBuffA(text, 4), 4u);
  EXPECT_EQ(std::string(text),
            "A\x81"
            "b"
            "C");
  sim.SetDbcsEnabled(false);
  ASSERT_TRUE(sim.GetCPInfo(CP_ACP, info));
  EXPECT_EQ(sim.GetSystemMetrics(SM_DBCSENABLED), 0);
  EXPECT_EQ(info.LeadByte[0], 0);
  char single[] =
      "a\x81"
      "b";
  sim.CharUpperBuffA(single, 3);
  EXPECT_EQ(std::string(single),
            "A\x81"
            "B");
}

TEST(SimLocale, TimeSeparatorAndLocalTimeAreConfigurable) {
  SimWindows sim;
  char buffer[8] = {};
  EXPECT_EQ(sim.GetLocaleInfoA(sim.GetThreadLocale(), LOCALE_STIME, buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, ":");
  sim.SetTimeSeparator(".");
  EXPECT_EQ(sim.GetLocaleInfoA(sim.GetThreadLocale(), LOCALE_STIME, buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, ".");
  sim.SetTimeSeparator(std::nullopt);
  EXPECT_EQ(sim.GetLocaleInfoA(sim.GetThreadLocale(), LOCALE_STIME, buffer, sizeof buffer), 0);
  SystemTime time;
  sim.GetLocalTime(time);
  EXPECT_EQ(time.Year, 2026);
  EXPECT_EQ(time.Hour, 9);
  EXPECT_EQ(time.Second, 7);
  sim.SetLocalTime(SystemTime{2027, 1, 5, 1, 0, 0, 0, 0});
  sim.GetLocalTime(time);
  EXPECT_EQ(time.Year, 2027);
}

TEST(SimTexts, ChineseTextsForTheCodesTheRunReports) {
  SimWindows sim;
  const Dword flags = 0x3200;
  char buffer[256];
  const Dword length = sim.FormatMessageA(flags, ERROR_FILE_NOT_FOUND, 0, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, length), "系统找不到指定的文件。\r\n");
  for (const Dword code : {2u, 3u, 5u, 6u, 32u, 53u, 80u, 87u, 112u, 123u, 161u, 183u, 193u, 267u,
                           1175u, 1176u, 1177u, 0x80090008u}) {
    const Dword size = sim.FormatMessageA(flags, code, 0, buffer, sizeof buffer);
    ASSERT_GT(size, 2u) << code;
    EXPECT_EQ(std::string(buffer + size - 4, 4), "。\r\n") << code;
  }
  EXPECT_EQ(sim.FormatMessageA(flags, 0x20001234, 0, buffer, sizeof buffer), 0u);
  EXPECT_EQ(sim.GetLastError(), ERROR_MR_MID_NOT_FOUND);
  sim.SetSystemText(ERROR_FILE_NOT_FOUND, std::nullopt);
  EXPECT_EQ(sim.FormatMessageA(flags, ERROR_FILE_NOT_FOUND, 0, buffer, sizeof buffer), 0u);
  sim.SetSystemText(ERROR_FILE_NOT_FOUND, "x.");
  EXPECT_EQ(sim.FormatMessageA(flags, ERROR_FILE_NOT_FOUND, 0, buffer, sizeof buffer), 2u);
}

TEST(SimFullPath, FollowsTheCurrentDirectoryAndItsDrive) {
  SimWindows sim;
  sim.AddDirectory("C:\\Game\\job");
  sim.AddDrive("D:\\");
  sim.SetCurrentDirectory("C:\\game\\job");
  const struct {
    const char* Path;
    const char* Expected;
  } cases[] = {
      {"payload.exe", "C:\\Game\\job\\payload.exe"},
      {"..\\launcher.exe", "C:\\Game\\launcher.exe"},
      {"C:x", "C:\\Game\\job\\x"},
      {"D:x", "D:\\x"},
      {"\\x", "C:\\x"},
      {".", "C:\\Game\\job"},
  };
  for (const auto& c : cases) {
    char buffer[260] = {};
    const Dword length = sim.GetFullPathNameA(c.Path, sizeof buffer, buffer);
    EXPECT_EQ(std::string(buffer, length), c.Expected) << c.Path;
  }
  char buffer[8];
  EXPECT_EQ(sim.GetFullPathNameA("", sizeof buffer, buffer), 0u);
  EXPECT_EQ(sim.GetLastError(), ERROR_INVALID_NAME);
}

}  // namespace
}  // namespace lu::sim
