// Starting processes, their exit codes and creation times.
#include <gtest/gtest.h>

#include <vector>

#include "contract_support.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "testlib/image_markers.h"

namespace lu::contract {
namespace {

using namespace lu::win;

using Processes = PlatformContract;

// Long enough for a real child to start and end under Wine; free on the simulation.
constexpr Dword kChildTimeoutMs = 20000;

struct Started {
  bool Ok = false;
  Dword Error = 0;
  ProcessInformation Info;
};

Started Start(Platform& os, const std::string& image, const std::string& directory) {
  std::vector<char> commandLine;
  const std::string line = "\"" + image + "\" 1";
  commandLine.assign(line.begin(), line.end());
  commandLine.push_back('\0');
  Started started;
  started.Ok = os.CreateProcessA(image, commandLine.data(), false, CREATE_DEFAULT_ERROR_MODE,
                                 directory, started.Info);
  if (!started.Ok)
    started.Error = os.GetLastError();
  return started;
}

TEST_F(Processes, AChildEndsWithItsChosenExitCode) {
  const std::string image = PathIn("child.exe");
  Env().WriteChildImage(image, testlib::MarkerExit(7, 0));
  const Started child = Start(Os(), image, dir_);
  ASSERT_TRUE(child.Ok) << "last error " << child.Error;
  ScopedObject process(Os(), child.Info.Process);
  ScopedObject thread(Os(), child.Info.Thread);
  EXPECT_NE(child.Info.ProcessId, 0u);
  ASSERT_EQ(Os().WaitForSingleObject(process.Get(), kChildTimeoutMs), WAIT_OBJECT_0);
  Dword code = 0;
  ASSERT_TRUE(Os().GetExitCodeProcess(process.Get(), code)) << ErrorText(Os());
  EXPECT_EQ(code, 7u);
}

TEST_F(Processes, TheProcessListNamesAChildsParentAndEndsWithNoMoreFiles) {
  const std::string image = PathIn("listed.exe");
  Env().WriteChildImage(image, testlib::MarkerExit(0, 2000));
  const Started child = Start(Os(), image, dir_);
  ASSERT_TRUE(child.Ok) << "last error " << child.Error;
  ScopedObject process(Os(), child.Info.Process);
  ScopedObject thread(Os(), child.Info.Thread);
  const Handle list = Os().CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(list, kInvalidHandle) << ErrorText(Os());
  ScopedObject snapshot(Os(), list, kInvalidHandle);
  bool sawChild = false;
  bool sawSelf = false;
  ProcessListEntry entry;
  for (bool more = Os().Process32First(list, entry); more; more = Os().Process32Next(list, entry)) {
    if (entry.ProcessId == child.Info.ProcessId) {
      sawChild = true;
      EXPECT_EQ(entry.ParentProcessId, Env().CurrentProcessId());
      EXPECT_EQ(entry.ExeFile, "listed.exe");
    }
    sawSelf = sawSelf || entry.ProcessId == Env().CurrentProcessId();
  }
  EXPECT_EQ(Os().GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(sawChild) << "the child " << child.Info.ProcessId << " is not listed";
  EXPECT_TRUE(sawSelf) << "this process is not listed";
}

TEST_F(Processes, AChildThatStaysIsStillActive) {
  const std::string image = PathIn("stay.exe");
  Env().WriteChildImage(image, testlib::MarkerStay());
  const Started child = Start(Os(), image, dir_);
  ASSERT_TRUE(child.Ok) << "last error " << child.Error;
  ScopedObject process(Os(), child.Info.Process);
  ScopedObject thread(Os(), child.Info.Thread);
  EXPECT_EQ(Os().WaitForSingleObject(process.Get(), 200), WAIT_TIMEOUT);
  Dword code = 0;
  ASSERT_TRUE(Os().GetExitCodeProcess(process.Get(), code)) << ErrorText(Os());
  EXPECT_EQ(code, STILL_ACTIVE);
}

TEST_F(Processes, AChildRunsInTheDirectoryItIsGiven) {
  const std::string image = PathIn("writer.exe");
  Env().CreateDirectory(PathIn("work"));
  Env().WriteChildImage(image, testlib::MarkerWrite("out.ini", 0, 0));
  const Started child = Start(Os(), image, PathIn("work"));
  ASSERT_TRUE(child.Ok) << "last error " << child.Error;
  ScopedObject process(Os(), child.Info.Process);
  ScopedObject thread(Os(), child.Info.Thread);
  ASSERT_EQ(Os().WaitForSingleObject(process.Get(), kChildTimeoutMs), WAIT_OBJECT_0);
  EXPECT_EQ(Read(PathIn("work\\out.ini")), "written by out.ini");
}

TEST_F(Processes, StartFailsForAMissingImageANonExecutableAndAMissingDirectory) {
  Write(PathIn("text.exe"), "not an executable");
  Env().WriteChildImage(PathIn("child.exe"), testlib::MarkerExit(0, 0));
  const Started missing = Start(Os(), PathIn("missing.exe"), dir_);
  EXPECT_FALSE(missing.Ok);
  EXPECT_EQ(missing.Error, ERROR_FILE_NOT_FOUND);
  const Started text = Start(Os(), PathIn("text.exe"), dir_);
  EXPECT_FALSE(text.Ok);
  EXPECT_EQ(text.Error, ERROR_BAD_EXE_FORMAT);
  const Started nowhere = Start(Os(), PathIn("child.exe"), PathIn("missing"));
  EXPECT_FALSE(nowhere.Ok);
  EXPECT_EQ(nowhere.Error, 267u);  // ERROR_DIRECTORY
}

TEST_F(Processes, TheOwnProcessHasAStableCreationTime) {
  ScopedObject self(Os(), Os().OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, false,
                                           Env().CurrentProcessId()));
  ASSERT_TRUE(self.Valid()) << ErrorText(Os());
  FileTime created, exited, kernel, user, again;
  ASSERT_TRUE(Os().GetProcessTimes(self.Get(), created, exited, kernel, user)) << ErrorText(Os());
  EXPECT_NE(created.High, 0u);
  ASSERT_TRUE(Os().GetProcessTimes(self.Get(), again, exited, kernel, user));
  EXPECT_EQ(again.Low, created.Low);
  EXPECT_EQ(again.High, created.High);
  EXPECT_EQ(Os().WaitForSingleObject(self.Get(), 0), WAIT_TIMEOUT);
}

TEST_F(Processes, OpenProcessFailsWithInvalidParameterForAnUnknownId) {
  EXPECT_EQ(Os().OpenProcess(SYNCHRONIZE, false, 0x7FFFFFFC), Handle{0});
  EXPECT_EQ(Os().GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace lu::contract
