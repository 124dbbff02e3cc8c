// A test executable that behaves by the marker at the end of its own image
// (testlib/image_markers.h). Without one it stays alive.
#include <windows.h>
// After <windows.h>, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A child that stays alive must still end with the test it belongs to, or it
// would outlive the test run; the cap covers an owner that cannot be found.
constexpr DWORD kStayCapMs = 10 * 60 * 1000;
constexpr char kOwnerVariable[] = "LU_TEST_OWNER_PID";

std::string OwnImage() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  const HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return {};
  std::string bytes(::GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  ::CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

// The marker's words, when the image ends with one. Only the end counts: the
// image's own data holds the marker's opening as a literal.
std::string MarkerAtEnd(const std::string& image) {
  const std::string open = "<<sim:";
  const std::string close = ">>";
  if (image.size() < open.size() + close.size() ||
      image.compare(image.size() - close.size(), close.size(), close) != 0)
    return {};
  const std::size_t start = image.rfind(open);
  if (start == std::string::npos)
    return {};
  return image.substr(start + open.size(), image.size() - close.size() - start - open.size());
}

// The test program that the child belongs to: named by the environment when
// the child was started through another program (the worker starting a
// launcher), else its parent.
DWORD OwnerProcessId() {
  char id[16] = {};
  const DWORD length = ::GetEnvironmentVariableA(kOwnerVariable, id, sizeof id);
  if (length > 0 && length < sizeof id)
    return std::strtoul(id, nullptr, 10);
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = ::Process32First(snapshot, &entry); more;
       more = ::Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == ::GetCurrentProcessId())
      parent = entry.th32ParentProcessID;
  }
  ::CloseHandle(snapshot);
  return parent;
}

void Stay() {
  const HANDLE owner = ::OpenProcess(SYNCHRONIZE, FALSE, OwnerProcessId());
  if (!owner) {
    ::Sleep(kStayCapMs);
    return;
  }
  ::WaitForSingleObject(owner, kStayCapMs);
  ::CloseHandle(owner);
}

void WriteNamedFile(const std::string& name) {
  const std::string text = "written by " + name;
  const HANDLE file = ::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::string marker = MarkerAtEnd(OwnImage());
  char name[MAX_PATH] = {};
  unsigned long afterMs = 0;
  unsigned long code = 0;
  if (std::sscanf(marker.c_str(), "exit %lu %lu", &code, &afterMs) == 2) {
    ::Sleep(afterMs);
    ::ExitProcess(code);
  }
  if (std::sscanf(marker.c_str(), "write %259s %lu %lu", name, &afterMs, &code) == 3) {
    ::Sleep(afterMs);
    WriteNamedFile(name);
    ::ExitProcess(code);
  }
  Stay();
  return 0;
}
