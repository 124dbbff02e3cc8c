// Helpers of the test programs that drive the real executables under Wine (or
// Windows): scratch directories, files, and processes started and waited for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lu::testlib {

// A fresh, empty directory under the temporary directory, removed with
// everything in it when the object ends.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& tag);
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// The full path of `path`, relative ones taken from the current directory.
std::string FullPath(const std::string& path);
bool FileExists(const std::string& path);
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
void CopyFileTo(const std::string& from, const std::string& to);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> DirectoryListing(const std::string& directory);
// The path of the running test program.
std::string OwnImagePath();

// The system's text for `code` as the worker words it: without the trailing
// blanks, line ends and full stops.
std::string SystemText(std::uint32_t code);
// The "time=" value of a result file: yyyy-mm-dd hh:nn:ss.
bool IsResultTime(const std::string& time);

struct ProcessOutcome {
  bool Ended = false;  // false: still running when the wait ran out; it was then ended
  std::uint32_t ExitCode = 0;
};

// Starts `image` with the whole command line `commandLine` in `directory` and
// waits for it at most `timeoutMs`.
ProcessOutcome RunProcess(const std::string& image, const std::string& commandLine,
                          const std::string& directory, std::uint32_t timeoutMs);

// A started process that the object ends, when it still runs, and releases.
class ChildProcess {
 public:
  ChildProcess(const std::string& image, const std::string& commandLine,
               const std::string& directory);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The exit code once it ended within `timeoutMs`.
  std::optional<std::uint32_t> Wait(std::uint32_t timeoutMs);
  std::uint32_t Id() const { return id_; }

 private:
  void* process_ = nullptr;
  std::uint32_t id_ = 0;
};

}  // namespace lu::testlib
