#include "update_run.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "testlib/image_markers.h"
#include "testlib/win32/message_box.h"
#include "testlib/win32/running_processes.h"

namespace lu::e2e {

using namespace testlib;

namespace {

constexpr DWORD kPollMs = 5;
constexpr DWORD kStartCapMs = 30000;
constexpr DWORD kRunCapMs = 60000;
constexpr DWORD kLauncherEndMs = 10000;
constexpr DWORD kBoxCloseMs = 10000;

constexpr char kTargetName[] = "Launcher.exe";
constexpr char kConfigName[] = "Config.ini";
constexpr char kTempSettingsName[] = "LoginTemp.ini";
constexpr char kOldConfig[] = "[Main]\r\nServer=1\r\n";
constexpr char kOldTempSettings[] =
    "[Settings]\r\nRefreshDesktop = 0\r\nWidth=800\r\n[Window]\r\nx=1\r\n";
// The dialect's rewrite: blanks around "=" go, each section ends with an empty line.
constexpr char kEditedTempSettings[] =
    "[Settings]\r\nRefreshDesktop=1\r\nWidth=800\r\n\r\n[Window]\r\nx=1\r\n\r\n";
constexpr char kCreatedTempSettings[] = "[Settings]\r\nRefreshDesktop=1\r\n\r\n";

void MakeDirectory(const std::string& path) {
  if (!::CreateDirectoryA(path.c_str(), nullptr))
    throw std::runtime_error("CreateDirectoryA \"" + path + "\" failed with error " +
                             std::to_string(::GetLastError()));
}

std::string LauncherImage(const std::string& version, const std::string& marker) {
  return ReadFileBytes(programs.Payload) + VersionTag(version) + marker;
}

}  // namespace

Game::Game(const GameSetup& setup) {
  dir_ = scratch_ / setup.GameDir;
  target_ = dir_ + "\\" + kTargetName;
  MakeDirectory(dir_);

  const std::string oldExe = LauncherImage(
      "v1", setup.OldExitsWhenRestarted ? testlib::MarkerExit(5, 0) : testlib::MarkerStay());
  const std::string newExe = LauncherImage("v2", setup.New == NewLauncher::Stays
                                                     ? testlib::MarkerStay()
                                                     : testlib::MarkerWrite(kConfigName, 0, 3));
  newExe_ = scratch_ / "v2.exe";
  WriteFileBytes(newExe_, newExe);
  if (setup.Target == TargetBefore::Old)
    WriteFileBytes(target_, oldExe);
  if (setup.Target == TargetBefore::SameAsNew)
    WriteFileBytes(target_, newExe);
  if (setup.Config)
    WriteFileBytes(dir_ + "\\" + kConfigName, kOldConfig);
  if (setup.TempSettings)
    WriteFileBytes(dir_ + "\\" + kTempSettingsName, kOldTempSettings);

  // The new exe first: with equal digests the listing names it so.
  KnowContent(newExe, content::kNewExe);
  KnowContent(oldExe, content::kOldExe);
  KnowContent(oldExe + kTargetChange, content::kChangedExe);
  KnowContent(newExe + kPayloadChange, content::kChangedPayload);
  KnowContent(ReadFileBytes(programs.Worker), content::kWorker);
  KnowContent(kOldConfig, content::kOldConfig);
  KnowContent(std::string("written by ") + kConfigName, content::kNewConfig);
  KnowContent(kOldTempSettings, content::kOldTemp);
  KnowContent(kEditedTempSettings, content::kEditedTemp);
  KnowContent(kCreatedTempSettings, content::kCreatedTemp);
}

Game::~Game() {
  EndProcessesUnder(Root());
}

void Game::KnowContent(const std::string& bytes, const std::string& name) {
  names_.emplace(Sha256Hex(bytes), name);
}

Listing Game::ListingOf(const std::string& directory, const std::string& jobName) const {
  Listing listing;
  for (const std::string& name : DirectoryListing(directory)) {
    const std::string path = directory + "\\" + name;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      listing[name == jobName ? kJobEntry : name] = content::kDirectory;
    } else if (name == "result.txt") {
      listing[name] = content::kResult;
    } else if (name == kProofFile) {
      listing[name] = content::kProof;
    } else {
      const std::string bytes = ReadSharedFile(path).value_or("");
      const auto known = names_.find(Sha256Hex(bytes));
      listing[name] = known != names_.end()
                          ? known->second
                          : "unknown content of " + std::to_string(bytes.size()) + " bytes";
    }
  }
  return listing;
}

LauncherRun::LauncherRun(Game& game, const std::string& jobTag) : game_(game) {
  jobName_ = NewJobName(jobTag);
  jobDir_ = game.Dir() + "\\" + jobName_;
  report_ = game.Root() + "\\report" + jobName_ + ".txt";
}

void LauncherRun::Start(const std::string& scenario, const std::string& options) {
  const std::string commandLine = "\"" + LauncherStandIn() + "\" " + scenario +
                                  " --helper=" + programs.Worker + " --target=" + game_.Target() +
                                  " --payload=" + game_.NewExe() + " --job=" + jobName_ +
                                  " --report=" + report_ + " " + options;
  launcher_.emplace(LauncherStandIn(), commandLine, game_.Root());
  const DWORD start = ::GetTickCount();
  for (;;) {
    const auto report = ReadReport(report_);
    if (report.count(report::kHelperHandle) && report.count(report::kHelperId)) {
      worker_ = OwnedHandle(reinterpret_cast<HANDLE>(
          std::strtoull(report.at(report::kHelperHandle).c_str(), nullptr, 10)));
      workerId_ = std::strtoul(report.at(report::kHelperId).c_str(), nullptr, 10);
      return;
    }
    if (launcher_->Wait(kPollMs) || ::GetTickCount() - start > kStartCapMs) {
      ADD_FAILURE() << "the launcher did not start the worker: " << commandLine;
      return;
    }
  }
}

bool LauncherRun::AwaitReport(const std::string& key, std::uint32_t timeoutMs) {
  const DWORD start = ::GetTickCount();
  while (!ReadReport(report_).count(key)) {
    if (::GetTickCount() - start > timeoutMs)
      return false;
    ::Sleep(kPollMs);
  }
  return true;
}

void LauncherRun::Watch() {
  if (!worker_.Valid())
    return;
  const std::string proof = game_.Dir() + "\\" + kProofFile;
  const DWORD start = ::GetTickCount();
  while (::WaitForSingleObject(worker_.Get(), kPollMs) == WAIT_TIMEOUT) {
    // A started launcher that writes its proof runs within the grace period,
    // while the worker waits.
    if (seen_.WhileProven.empty() && FileExists(proof))
      seen_.WhileProven = CurrentStatus(jobDir_);
    // The box is shown after the last result and before the lock goes.
    const auto box = seen_.BoxSeen ? std::nullopt : MessageBoxWindow::ShownBy(workerId_);
    if (box && !box->Text().empty()) {
      seen_.BoxSeen = true;
      seen_.BoxCaption = box->Caption();
      seen_.BoxText = box->Text();
      seen_.StatusAtBox = CurrentStatus(jobDir_);
      seen_.LockAtBox = FileExists(game_.Lock());
      EXPECT_TRUE(box->PressOk(kBoxCloseMs)) << "the failure box did not close on OK";
    }
    if (::GetTickCount() - start > kRunCapMs) {
      ADD_FAILURE() << "the worker still ran after " << kRunCapMs << " ms";
      return;
    }
  }
  DWORD code = 0;
  if (::GetExitCodeProcess(worker_.Get(), &code))
    seen_.WorkerExit = code;
  if (launcher_)
    seen_.LauncherExit = launcher_->Wait(kLauncherEndMs);
  seen_.Report = ReadReport(report_);
  seen_.Final = CurrentResult(jobDir_);
}

void LauncherRun::KillLauncher() {
  launcher_.reset();
}

std::map<std::string, std::string> LauncherRun::Report() const {
  return ReadReport(report_);
}

std::string OsFailure(const std::string& action, std::uint32_t code) {
  return action + "（错误 " + std::to_string(code) + "：" + SystemText(code) + "）";
}

}  // namespace lu::e2e
