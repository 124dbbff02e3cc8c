// A launcher built on the launcher kit alone, for the kit's Wine tests:
//   kit_launcher MODE TARGET NEW_EXE HELPER REPORT
//                [--change-target | --hold-lock | --interactive]
// MODE: commit-and-exit, abort, stay-ready (waits to be killed once ready).
// --hold-lock takes the target's lock after the job is prepared, as another
// helper at work would hold it. --interactive asks for the failure box.
// REPORT receives key=value lines: job, helper, code, message.
//   kit_launcher verify TARGET NEW_EXE PIN REPORT
// runs LuVerifyReleaseA with LU_TRUST_SAME_PUBLISHER and LU_TRUST_ALLOW_DOWNGRADE
// (PIN: signers' SHA-256 in hex, comma-separated, or "-" for none), then deletes NEW_EXE at
// once, as a launcher does with a download it refused: code, message, and
// deleted (1, or 0 and the error).
#include <windows.h>

#include <array>
#include <cstdio>
#include <string>

#include "login_update/launcher.hpp"

namespace {

constexpr DWORD kReadyTimeoutMs = 60000;
constexpr DWORD kStayMs = 120000;

class Report {
 public:
  explicit Report(std::string path) : path_(std::move(path)) {}
  // Each line on disk at once: the test reads it while this runs.
  void Line(const std::string& key, const std::string& value) const {
    const HANDLE file = ::CreateFileA(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return;
    const std::string line = key + "=" + value + "\r\n";
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
  }

 private:
  std::string path_;
};

void ChangeTarget(const std::string& target) {
  const HANDLE file = ::CreateFileA(target.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  ::WriteFile(file, "changed", 7, &written, nullptr);
  ::CloseHandle(file);
}

// The target's lock as the helper takes it; none for an empty target.
class HeldLock {
 public:
  explicit HeldLock(const std::string& target)
      : handle_(target.empty()
                    ? INVALID_HANDLE_VALUE
                    : ::CreateFileA((target + ".update.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                    0, nullptr, OPEN_ALWAYS,
                                    FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN, nullptr)) {}
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() {
    if (handle_ != INVALID_HANDLE_VALUE)
      ::CloseHandle(handle_);
  }

 private:
  HANDLE handle_;
};

int VerifyAndDelete(const std::string& target, const std::string& newExe, const std::string& pin,
                    const Report& report) {
  login_update::JobOptions options;
  options.Target = target;
  options.NewExe = newExe;
  options.TrustFlags = LU_TRUST_SAME_PUBLISHER | LU_TRUST_ALLOW_DOWNGRADE;
  for (std::size_t at = 0; pin != "-" && at < pin.size(); at += 65) {
    std::array<BYTE, 32> digest{};
    for (std::size_t i = 0; i < digest.size(); ++i)
      digest[i] = static_cast<BYTE>(std::stoul(pin.substr(at + 2 * i, 2), nullptr, 16));
    options.PinnedSigners.push_back(digest);
  }
  try {
    login_update::VerifyRelease(options);
    report.Line("code", "0");
  } catch (const login_update::Error& failure) {
    report.Line("code", std::to_string(failure.Code()));
    report.Line("message", failure.what());
  }
  const bool deleted = ::DeleteFileA(newExe.c_str()) != 0;
  report.Line("deleted", deleted ? "1" : "0 " + std::to_string(::GetLastError()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6)
    return 2;
  const std::string mode = argv[1];
  const Report report(argv[5]);
  if (mode == "verify")
    return VerifyAndDelete(argv[2], argv[3], argv[4], report);
  try {
    login_update::JobOptions options;
    options.Target = argv[2];
    options.NewExe = argv[3];
    options.HelperExe = argv[4];
    // Long enough for a new launcher that dies at its start to be seen dying
    // on a loaded machine, where starting a process under Wine takes a while.
    options.StartupGraceMs = 3000;
    options.ParentTimeoutMs = 5000;
    const std::string extra = argc > 6 ? argv[6] : "";
    options.Interactive = extra == "--interactive";
    login_update::Job job(options);
    report.Line("job", job.Directory());
    if (extra == "--change-target")
      ChangeTarget(options.Target);
    const HeldLock lock(extra == "--hold-lock" ? options.Target : "");
    job.HandOver(kReadyTimeoutMs);
    report.Line("helper", std::to_string(job.HelperProcessId()));
    report.Line("ready", "1");
    if (mode == "abort") {
      job.Abort();
      report.Line("code", "0");
      return 0;
    }
    if (mode == "stay-ready") {
      report.Line("code", "0");
      ::Sleep(kStayMs);
      return 0;
    }
    report.Line("code", "0");
    job.CommitAndExit(0);
  } catch (const login_update::Error& failure) {
    report.Line("code", std::to_string(failure.Code()));
    report.Line("message", failure.what());
    return 3;
  }
}
