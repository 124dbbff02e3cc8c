// The contract environment on real Windows (or Wine): scratch directories
// under the temporary directory, events made with CreateEventA, and child
// executables copied from the test child with a behaviour marker appended.
#include <windows.h>
// <windows.h> maps these names to their ANSI variants; the interface means
// its own members.
#undef CreateDirectory
#undef CreateEvent

#include <stdexcept>
#include <string>
#include <vector>

#include "../../contract_env.h"
#include "launcher/trust/platform/win32/win32_trust_platform.h"
#include "platform/win32/win32_platform.h"

namespace lu::contract {
namespace {

// Built beside the contract test program.
constexpr char kChildImageName[] = "platform_contract_child.exe";

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " \"" + path + "\" failed with error " +
                           std::to_string(::GetLastError()));
}

std::string DirectoryOfOwnImage() {
  char buffer[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  std::string path(buffer, length);
  return path.substr(0, path.find_last_of('\\'));
}

std::string ReadWholeFile(const std::string& path) {
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    Fail("Opening", path);
  std::string bytes(::GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  const bool ok = ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  ::CloseHandle(file);
  if (!ok || read != bytes.size())
    Fail("Reading", path);
  return bytes;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    Fail("Creating", path);
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  if (!ok || written != bytes.size())
    Fail("Writing", path);
}

// Best effort: a test may leave files that cannot be removed, and a left-over
// scratch directory harms no later run.
void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA found{};
  const HANDLE find = ::FindFirstFileA((path + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..")
        continue;
      const std::string child = path + "\\" + name;
      ::SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(child);
      else
        ::DeleteFileA(child.c_str());
    } while (::FindNextFileA(find, &found));
    ::FindClose(find);
  }
  ::RemoveDirectoryA(path.c_str());
}

class Win32ContractEnv final : public ContractEnv {
 public:
  // Children that stay alive end with this program, also those started
  // through another program (child/contract_child.cpp).
  Win32ContractEnv() {
    ::SetEnvironmentVariableA("LU_TEST_OWNER_PID", std::to_string(::GetCurrentProcessId()).c_str());
  }
  ~Win32ContractEnv() override {
    for (const HANDLE event : events_)
      ::CloseHandle(event);
    for (auto it = scratch_.rbegin(); it != scratch_.rend(); ++it)
      RemoveTree(*it);
  }

  Platform& Os() override { return os_; }
  TrustPlatform& Trust() override { return trust_; }

  bool IsWine() const override {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
  }

  std::string NewScratchDirectory() override {
    char temp[MAX_PATH] = {};
    const DWORD length = ::GetTempPathA(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH)
      Fail("GetTempPathA", "");
    // Numbered for the whole process: a directory of an earlier test may
    // still exist, held by a child that is still running from it.
    static unsigned serial = 0;
    std::string path;
    do {
      path = std::string(temp, length) + "lu-contract-" + std::to_string(::GetCurrentProcessId()) +
             "-" + std::to_string(serial++);
    } while (!::CreateDirectoryA(path.c_str(), nullptr) &&
             ::GetLastError() == ERROR_ALREADY_EXISTS);
    if (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
      Fail("CreateDirectoryA", path);
    scratch_.push_back(path);
    return path;
  }

  void CreateDirectory(const std::string& path) override {
    if (!::CreateDirectoryA(path.c_str(), nullptr))
      Fail("CreateDirectoryA", path);
  }

  Handle CreateEvent(const std::string& name, bool manualReset, bool initialState) override {
    const HANDLE event = ::CreateEventA(nullptr, manualReset, initialState, name.c_str());
    if (!event)
      Fail("CreateEventA", name);
    events_.push_back(event);
    return reinterpret_cast<Handle>(event);
  }

  void WriteChildImage(const std::string& path, const std::string& marker) override {
    if (childImage_.empty())
      childImage_ = ReadWholeFile(DirectoryOfOwnImage() + "\\" + kChildImageName);
    WriteWholeFile(path, childImage_ + marker);
  }

  Dword CurrentProcessId() override { return ::GetCurrentProcessId(); }

 private:
  Win32Platform os_;
  Win32TrustPlatform trust_;
  std::vector<HANDLE> events_;
  std::vector<std::string> scratch_;
  std::string childImage_;
};

}  // namespace

std::unique_ptr<ContractEnv> MakeContractEnv() {
  return std::make_unique<Win32ContractEnv>();
}

}  // namespace lu::contract
