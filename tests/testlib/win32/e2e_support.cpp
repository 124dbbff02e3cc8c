#include "testlib/win32/e2e_support.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace lu::testlib {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& subject) {
  throw std::runtime_error(what + " \"" + subject + "\" failed with error " +
                           std::to_string(::GetLastError()));
}

void RemoveTree(const std::string& path) {
  for (const std::string& name : DirectoryListing(path)) {
    const std::string child = path + "\\" + name;
    const DWORD attributes = ::GetFileAttributesA(child.c_str());
    ::SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      RemoveTree(child);
    else
      ::DeleteFileA(child.c_str());
  }
  ::RemoveDirectoryA(path.c_str());
}

// Closes a Windows handle on every path.
class Owned {
 public:
  explicit Owned(HANDLE handle) : handle_(handle) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE)
      ::CloseHandle(handle_);
  }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

ScratchDirectory::ScratchDirectory(const std::string& tag) {
  char temp[MAX_PATH] = {};
  const DWORD length = ::GetTempPathA(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH)
    Fail("GetTempPathA", tag);
  static unsigned serial = 0;
  path_ = std::string(temp, length) + "lu-e2e-" + tag + "-" +
          std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(serial++);
  RemoveTree(path_);
  if (!::CreateDirectoryA(path_.c_str(), nullptr))
    Fail("CreateDirectoryA", path_);
}

ScratchDirectory::~ScratchDirectory() {
  RemoveTree(path_);
}

std::string FullPath(const std::string& path) {
  char buffer[MAX_PATH] = {};
  const DWORD length = ::GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
  if (length == 0 || length >= MAX_PATH)
    Fail("GetFullPathNameA", path);
  return std::string(buffer, length);
}

bool FileExists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFileBytes(const std::string& path) {
  const Owned file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE)
    Fail("Opening", path);
  std::string bytes(::GetFileSize(file.Get(), nullptr), '\0');
  DWORD read = 0;
  if (!::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
      read != bytes.size())
    Fail("Reading", path);
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  const Owned file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE)
    Fail("Creating", path);
  DWORD written = 0;
  if (!::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size())
    Fail("Writing", path);
}

void CopyFileTo(const std::string& from, const std::string& to) {
  if (!::CopyFileA(from.c_str(), to.c_str(), FALSE))
    Fail("Copying", from + "\" to \"" + to);
}

std::vector<std::string> DirectoryListing(const std::string& directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found{};
  const HANDLE find = ::FindFirstFileA((directory + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE)
    return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..")
      names.push_back(name);
  } while (::FindNextFileA(find, &found));
  ::FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

std::string OwnImagePath() {
  char buffer[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return std::string(buffer, length);
}

ChildProcess::ChildProcess(const std::string& image, const std::string& commandLine,
                           const std::string& directory) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::string writable = commandLine;
  if (!::CreateProcessA(image.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory.c_str(), &startup, &info))
    Fail("Starting", image);
  ::CloseHandle(info.hThread);
  process_ = info.hProcess;
  id_ = info.dwProcessId;
}

ChildProcess::~ChildProcess() {
  if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    // Killed from the Unix side a Wine process reports exit code 0; this is
    // the way that keeps the run's outcome honest.
    ::TerminateProcess(process_, 0xDEAD);
    ::WaitForSingleObject(process_, 5000);
  }
  ::CloseHandle(process_);
}

std::optional<std::uint32_t> ChildProcess::Wait(std::uint32_t timeoutMs) {
  if (::WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process_, &code))
    Fail("GetExitCodeProcess", std::to_string(id_));
  return code;
}

ProcessOutcome RunProcess(const std::string& image, const std::string& commandLine,
                          const std::string& directory, std::uint32_t timeoutMs) {
  ChildProcess child(image, commandLine, directory);
  const std::optional<std::uint32_t> code = child.Wait(timeoutMs);
  if (!code)
    return {false, 0};
  return {true, *code};
}

std::string SystemText(std::uint32_t code) {
  char buffer[256] = {};
  DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
      nullptr, code, 0, buffer, sizeof buffer, nullptr);
  while (length > 0 &&
         (static_cast<unsigned char>(buffer[length - 1]) <= ' ' || buffer[length - 1] == '.'))
    --length;
  return std::string(buffer, length);
}

bool IsResultTime(const std::string& time) {
  static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
  if (time.size() != sizeof kShape - 1)
    return false;
  for (std::size_t i = 0; i < time.size(); ++i) {
    const bool digit = time[i] >= '0' && time[i] <= '9';
    if (kShape[i] == 'd' ? !digit : time[i] != kShape[i])
      return false;
  }
  return true;
}

}  // namespace lu::testlib
