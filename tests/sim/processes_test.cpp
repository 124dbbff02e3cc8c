// Processes on the simulation: images that behave by their markers, what a
// start records, identities and ids used again.
#include <gtest/gtest.h>

#include <vector>

#include "platform/scoped_handle.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"
#include "testlib/image_markers.h"

namespace lu::sim {
namespace {

using namespace lu::win;

std::string Image(const std::string& marker) {
  return "MZ" + std::string(60, '\0') + marker;
}

struct Child {
  bool Ok = false;
  ProcessInformation Info;
};

Child Start(SimWindows& sim, const std::string& image, const std::string& directory,
            std::string line = "\"C:\\Game\\launcher.exe\" 1") {
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');
  Child child;
  child.Ok = sim.CreateProcessA(image, commandLine.data(), false, CREATE_DEFAULT_ERROR_MODE,
                                directory, child.Info);
  return child;
}

Dword ExitCodeOf(SimWindows& sim, Handle process) {
  Dword code = 0;
  EXPECT_TRUE(sim.GetExitCodeProcess(process, code));
  return code;
}

TEST(SimProcesses, AStartRecordsItsImageCommandLineDirectoryAndFlags) {
  SimWindows sim;
  sim.AddFile("C:\\Game\\launcher.exe", Image(testlib::MarkerStay()));
  const Child child = Start(sim, "C:\\Game\\launcher.exe", "C:\\game");
  ASSERT_TRUE(child.Ok) << sim.GetLastError();
  const ProcessRecord* record = sim.FindProcess(child.Info.ProcessId);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Image, "C:\\Game\\launcher.exe");
  EXPECT_EQ(record->CommandLine, "\"C:\\Game\\launcher.exe\" 1");
  EXPECT_EQ(record->CurrentDirectory, "C:\\Game");
  EXPECT_EQ(record->CreationFlags, CREATE_DEFAULT_ERROR_MODE);
  EXPECT_TRUE(record->StartedByRun);
  EXPECT_TRUE(record->Running);
  // Both the process and the thread handle must be closed.
  EXPECT_EQ(sim.OpenHandleCount(), 2u);
  sim.CloseHandle(child.Info.Process);
  sim.CloseHandle(child.Info.Thread);
}

TEST(SimProcesses, AnExitMarkerEndsTheProcessWithItsCodeAfterItsDelay) {
  SimWindows sim;
  sim.AddFile("C:\\Game\\launcher.exe", Image(testlib::MarkerExit(42, 1500)));
  sim.Advance(100);
  const Child child = Start(sim, "C:\\Game\\launcher.exe", "");
  ASSERT_TRUE(child.Ok);
  ScopedObject process(sim, child.Info.Process);
  ScopedObject thread(sim, child.Info.Thread);
  EXPECT_EQ(sim.WaitForSingleObject(process.Get(), 1000), WAIT_TIMEOUT);
  EXPECT_EQ(ExitCodeOf(sim, process.Get()), STILL_ACTIVE);
  EXPECT_EQ(sim.WaitForSingleObject(thread.Get(), 1000), WAIT_OBJECT_0);
  EXPECT_EQ(sim.Now(), 1600u);
  EXPECT_EQ(ExitCodeOf(sim, process.Get()), 42u);
  EXPECT_FALSE(sim.FindProcess(child.Info.ProcessId)->Running);
}

TEST(SimProcesses, AWriteMarkerWritesInTheProcessDirectoryThenExits) {
  SimWindows sim;
  sim.AddFile("C:\\Game\\launcher.exe", Image(testlib::MarkerWrite("Config.ini", 10, 0)));
  const Child child = Start(sim, "C:\\Game\\launcher.exe", "C:\\Game");
  ASSERT_TRUE(child.Ok);
  sim.Advance(10);
  EXPECT_EQ(sim.FileContent("C:\\Game\\Config.ini"), "written by Config.ini");
  EXPECT_EQ(ExitCodeOf(sim, child.Info.Process), 0u);
  EXPECT_FALSE(sim.FindProcess(child.Info.ProcessId)->Running);
  sim.CloseHandle(child.Info.Process);
  sim.CloseHandle(child.Info.Thread);
}

TEST(SimProcesses, AStartFailsWithWindowsCodes) {
  SimWindows sim;
  sim.AddFile("C:\\Game\\notes.exe", "text");
  sim.AddFile("C:\\Game\\launcher.exe", Image(""));
  const struct {
    const char* Image;
    const char* Directory;
    Dword Error;
  } cases[] = {
      {"C:\\Game\\missing.exe", "", ERROR_FILE_NOT_FOUND},
      {"C:\\Nowhere\\missing.exe", "", ERROR_PATH_NOT_FOUND},
      {"C:\\Game\\notes.exe", "", ERROR_BAD_EXE_FORMAT},
      {"C:\\Game", "", ERROR_ACCESS_DENIED},
      {"C:\\Game\\launcher.exe", "C:\\Nowhere", 267},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Start(sim, c.Image, c.Directory).Ok) << c.Image;
    EXPECT_EQ(sim.GetLastError(), c.Error) << c.Image;
  }
  EXPECT_EQ(sim.Processes().size(), 1u);  // the simulation's own process only
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

TEST(SimProcesses, AnEndedProcessIsGoneOnceNoHandleHoldsItAndItsIdMayReturn) {
  SimWindows sim;
  const Dword launcher = sim.AddProcess("C:\\Game\\launcher.exe", FileTime{11, 22});
  ScopedObject held(sim, sim.OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, false, launcher));
  sim.EndProcess(launcher, 0);
  ScopedObject again(sim, sim.OpenProcess(PROCESS_QUERY_INFORMATION, false, launcher));
  EXPECT_TRUE(again.Valid());
  held.Close();
  again.Close();
  EXPECT_EQ(sim.OpenProcess(SYNCHRONIZE, false, launcher), Handle{0});
  EXPECT_EQ(sim.GetLastError(), ERROR_INVALID_PARAMETER);

  sim.SetNextProcessId(launcher);
  sim.AddFile("C:\\Other\\other.exe", Image(testlib::MarkerStay()));
  const Child other = Start(sim, "C:\\Other\\other.exe", "");
  ASSERT_TRUE(other.Ok);
  EXPECT_EQ(other.Info.ProcessId, launcher);
  ScopedObject reused(sim, sim.OpenProcess(PROCESS_QUERY_INFORMATION, false, launcher));
  FileTime created, exited, kernel, user;
  ASSERT_TRUE(sim.GetProcessTimes(reused.Get(), created, exited, kernel, user));
  EXPECT_FALSE(created.Low == 11 && created.High == 22) << "the old launcher's creation time";
  sim.CloseHandle(other.Info.Process);
  sim.CloseHandle(other.Info.Thread);
}

TEST(SimProcesses, ProcessRightsAreChecked) {
  SimWindows sim;
  const Dword launcher = sim.AddProcess("C:\\Game\\launcher.exe", FileTime{1, 2});
  ScopedObject waitOnly(sim, sim.OpenProcess(SYNCHRONIZE, false, launcher));
  FileTime created, exited, kernel, user;
  EXPECT_FALSE(sim.GetProcessTimes(waitOnly.Get(), created, exited, kernel, user));
  EXPECT_EQ(sim.GetLastError(), ERROR_ACCESS_DENIED);
  ScopedObject queryOnly(sim, sim.OpenProcess(PROCESS_QUERY_INFORMATION, false, launcher));
  EXPECT_EQ(sim.WaitForSingleObject(queryOnly.Get(), 0), WAIT_FAILED);
  EXPECT_EQ(sim.GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace lu::sim
