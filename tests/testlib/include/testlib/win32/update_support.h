// What the launcher stand-in, its payload and the update tests agree on, and
// the Windows pieces they share: digests, reads that never block the worker,
// the result file and the launcher's report.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "launcher/status/result_reader.h"

namespace lu::testlib {

// The test program that every child of an update run belongs to. A launcher
// started by the worker cannot find it as its parent, so it is named here and
// inherited through the launcher and the worker.
inline constexpr char kOwnerVariable[] = "LU_TEST_OWNER_PID";
// What a payload that stays alive writes into its current directory: its
// version, its command line and the directory, as key=value lines.
inline constexpr char kProofFile[] = "started.txt";
// What the launcher appends to its target when told to change it after the
// digest was written.
inline constexpr char kTargetChange[] = "changed after the digest";
inline constexpr char kPayloadChange[] = "changed after the commit";

// Tells two builds of the payload program apart; it stands right before the
// behaviour marker at the end of the image.
inline std::string VersionTag(const std::string& version) {
  return "<<version " + version + ">>";
}

// Closes a Windows handle on every path; 0 and INVALID_HANDLE_VALUE mean none.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(void* handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  OwnedHandle& operator=(OwnedHandle&& other) noexcept;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Close(); }

  void* Get() const { return handle_; }
  bool Valid() const;
  void Close();

 private:
  void* handle_ = nullptr;
};

// SHA-256 of `bytes` in 64 upper-case hexadecimal digits, by the system's
// cryptographic provider.
std::string Sha256Hex(const std::string& bytes);

// A file's bytes, read with every sharing mode so that the worker can replace
// or move it meanwhile; nullopt when it cannot be opened now.
std::optional<std::string> ReadSharedFile(const std::string& path);

// A "result.txt" as the launcher kit reads it.
using ResultRecord = launcher::TResultRecord;

// The status word of the job directory's "result.txt"; empty when there is none.
// Any open handle on "result.txt", whatever its sharing, makes the worker's
// replacement of the file fail (access denied) at that instant, and with it
// the run: read only while the worker is known to be waiting.
std::optional<ResultRecord> CurrentResult(const std::string& jobDir);
std::string CurrentStatus(const std::string& jobDir);

// What the directory says of "result.txt", without opening it. Every status
// the worker records changes it: a new file takes the old one's place.
struct ResultStamp {
  bool Exists = false;
  std::uint64_t Size = 0;
  std::uint64_t WriteTime = 0;
  bool operator==(const ResultStamp&) const = default;
  std::string Text() const;
};
ResultStamp StampOfResult(const std::string& jobDir);

// The name of a job's event by the helper's own rule, in this system's code page.
std::string JobEventName(const std::string& jobDir, const std::string& kind);
// A new job directory's name by the kit's own rule, so that no other job has
// it or its events, with `tag` (which a scenario may need) after the prefix.
std::string NewJobName(const std::string& tag);

// The launcher's report: one key=value line per step it took.
namespace report {
inline constexpr char kJobDir[] = "job";
inline constexpr char kJobIniDigest[] = "job-ini";
inline constexpr char kHelperId[] = "helper";
inline constexpr char kHelperHandle[] = "helper-handle";  // a handle in the owner's process
inline constexpr char kReady[] = "ready";                 // the status "result.txt" showed then
inline constexpr char kAfterCommit[] = "after-commit";    // the status the commit led to
inline constexpr char kAfterCommitStamp[] = "after-commit-stamp";  // ResultStamp::Text() then
inline constexpr char kEndedBeforeReady[] = "ended-before-ready";
inline constexpr char kAnswer[] = "answer";
inline constexpr char kHelperExit[] = "helper-exit";
inline constexpr char kHelperThread[] = "helper-thread";  // a handle in the owner's process
inline constexpr char kPaused[] = "paused";               // where the launcher waits to be killed
// The races: which worker got ready, "first" or "second" (else "none",
// "both", or "stuck" when neither resolved in time); each job's own steps go
// under Side(second, key).
inline constexpr char kWinner[] = "winner";
inline std::string Side(bool second, const std::string& key) {
  return (second ? "second." : "first.") + key;
}
}  // namespace report

std::map<std::string, std::string> ReadReport(const std::string& path);

// The key=value lines of the proof in `directory` (kProofFile); empty without one.
std::map<std::string, std::string> ReadProof(const std::string& directory);

// Waits up to `timeoutMs` until the proof in `directory` names a version; true
// when it does. A new launcher alive past a short grace time may not have
// written it yet on a loaded machine.
bool AwaitProof(const std::string& directory, std::uint32_t timeoutMs);

}  // namespace lu::testlib
