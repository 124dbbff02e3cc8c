// A DLL planted under the name of a system DLL that CryptoAPI loads on demand
// (rsaenh.dll imports bcrypt.dll and crypt32.dll), in the job directory where
// the helper runs and beside the tool: a whole update runs and the planted DLL
// is never loaded, since both programs search only the system directory for
// what they load after their start.
//
// Wine loads its own build of a system DLL wherever the search finds a file of
// that name, so a plant would never run even where the search found it. A
// per-program "native first" override for the planted name makes Wine load
// the file the search found, as Windows does.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "../update/update_run.h"
#include "testlib/win32/running_processes.h"

namespace {

using namespace lu::e2e;
using namespace lu::testlib;

constexpr std::uint32_t kStartCapMs = 30000;
constexpr std::uint32_t kToolCapMs = 60000;
constexpr std::uint32_t kHelperCapMs = 60000;
constexpr DWORD kPollMs = 50;

std::string PlantedDll() {
  return programs.Beside("e2e_planted_dll.dll");
}

// The tool is built beside the helper.
std::string BuiltTool() {
  const std::string worker = FullPath(programs.Worker);
  return worker.substr(0, worker.rfind('\\')) + "\\login-update.exe";
}

// Wine's per-program load order for one DLL, "native,builtin", while the
// object lives. Only this program's value is removed: tests beside it may
// hold others in the same key.
class NativeFirst {
 public:
  NativeFirst(const std::string& program, const std::string& dll)
      : value_(dll.substr(0, dll.rfind('.'))) {
    const std::string key = "Software\\Wine\\AppDefaults\\" + program + "\\DllOverrides";
    HKEY opened = nullptr;
    EXPECT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &opened, nullptr),
              ERROR_SUCCESS)
        << key;
    key_ = opened;
    static constexpr char kOrder[] = "native,builtin";
    if (key_) {
      EXPECT_EQ(::RegSetValueExA(key_, value_.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(kOrder), sizeof kOrder),
                ERROR_SUCCESS)
          << key << " " << value_;
    }
  }
  NativeFirst(const NativeFirst&) = delete;
  NativeFirst& operator=(const NativeFirst&) = delete;
  ~NativeFirst() {
    if (!key_)
      return;
    ::RegDeleteValueA(key_, value_.c_str());
    ::RegCloseKey(key_);
  }

 private:
  std::string value_;
  HKEY key_ = nullptr;
};

std::string MarkerOf(const std::string& plantedPath) {
  return plantedPath + ".loaded";
}

// The only job directory in the game directory; empty when there is none or more.
std::string OnlyJobDirectory(const Game& game) {
  std::string found;
  for (const std::string& name : DirectoryListing(game.Dir())) {
    if (name.rfind(".login-update-", 0) != 0)
      continue;
    if (!found.empty())
      return {};
    found = game.Dir() + "\\" + name;
  }
  return found;
}

bool AwaitNoHelperUnder(const std::string& directory, std::uint32_t timeoutMs) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    bool helper = false;
    for (const RunningProcess& process : ProcessesUnder(directory))
      helper = helper || process.Image.ends_with("\\LoginUpdateWorker.exe");
    if (!helper)
      return true;
    if (::GetTickCount() - start > timeoutMs)
      return false;
    ::Sleep(kPollMs);
  }
}

// The names the system's cryptographic provider loads, as its imports.
const char* const kPlantedNames[] = {"bcrypt.dll", "crypt32.dll"};

std::string CaseName(const testing::TestParamInfo<const char*>& info) {
  const std::string name = info.param;
  return name.substr(0, name.rfind('.'));
}

class PlantedInTheJobDirectory : public testing::TestWithParam<const char*> {};

// The launcher starts the helper suspended, so the DLL is in place before the
// helper's first instruction.
TEST_P(PlantedInTheJobDirectory, IsNotLoadedByTheHelper) {
  const std::string dll = GetParam();
  const NativeFirst nativeFirst("LoginUpdateWorker.exe", dll);
  Game game({});
  LauncherRun run(game, "planted");
  run.Start("commit-and-exit",
            "--config=Config.ini --startup-grace=1000 --interactive=0 --suspended");
  const auto report = run.Report();
  ASSERT_TRUE(report.count(report::kHelperThread)) << "the launcher gave no helper thread";
  const std::string planted = run.JobDir() + "\\" + dll;
  CopyFileTo(PlantedDll(), planted);
  const OwnedHandle thread(reinterpret_cast<HANDLE>(
      std::strtoull(report.at(report::kHelperThread).c_str(), nullptr, 10)));
  ASSERT_NE(::ResumeThread(thread.Get()), static_cast<DWORD>(-1))
      << "ResumeThread failed with error " << ::GetLastError();
  run.Watch();

  EXPECT_FALSE(FileExists(MarkerOf(planted))) << "the helper loaded " << planted;
  EXPECT_EQ(run.Seen().WorkerExit, std::optional<std::uint32_t>(0));
  ASSERT_TRUE(run.Seen().Final) << "no readable result.txt at the end";
  EXPECT_EQ(run.Seen().Final->Status, "success") << run.Seen().Final->Detail;
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedInTheJobDirectory, testing::ValuesIn(kPlantedNames),
                         CaseName);

class PlantedBesideTheTool : public testing::TestWithParam<const char*> {};

// The tool digests both exes for the job as it prepares it, then hands over
// with itself as the launcher.
TEST_P(PlantedBesideTheTool, IsNotLoadedByTheTool) {
  const std::string dll = GetParam();
  const NativeFirst nativeFirst("login-update.exe", dll);
  Game game({});
  const std::string tool = game.Root() + "\\login-update.exe";
  CopyFileTo(BuiltTool(), tool);
  const std::string planted = game.Root() + "\\" + dll;
  CopyFileTo(PlantedDll(), planted);

  const ProcessOutcome outcome =
      RunProcess(tool,
                 "\"" + tool + "\" hand-over --self --target " + game.Target() + " --payload " +
                     game.NewExe() + " --helper " + FullPath(programs.Worker) +
                     " --config Config.ini --grace 1000 --parent-timeout 20000",
                 game.Root(), kToolCapMs);
  ASSERT_TRUE(outcome.Ended) << "the tool still ran after " << kToolCapMs << " ms";
  EXPECT_FALSE(FileExists(MarkerOf(planted))) << "the tool loaded " << planted;
  ASSERT_EQ(outcome.ExitCode, 0u) << "the tool did not hand over";

  ASSERT_TRUE(AwaitNoHelperUnder(game.Root(), kHelperCapMs))
      << "the helper still ran after " << kHelperCapMs << " ms";
  const std::string job = OnlyJobDirectory(game);
  ASSERT_FALSE(job.empty()) << "not one job directory in " << game.Dir();
  const auto result = CurrentResult(job);
  ASSERT_TRUE(result) << "no readable result.txt in " << job;
  EXPECT_EQ(result->Status, "success") << result->Detail;
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedBesideTheTool, testing::ValuesIn(kPlantedNames), CaseName);

}  // namespace
