// A new launcher made of the guide's examples, for the kit's Wine tests.
// Started with "1", as the helper starts a launcher, it asks what became of
// the last update as the guide's C and C++ examples do, writes both answers
// into "example-report.txt" beside its exe and keeps running until it is
// ended. It may call Windows directly, as it is no part of the product.
#include <windows.h>

#include <string>

extern "C" int CheckLastUpdate(const char* own_exe);
bool LastUpdateSucceeded(const std::string& ownExe);

namespace {

constexpr DWORD kStayMs = 120000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "1")
    return 2;
  char own[MAX_PATH] = {};
  if (::GetModuleFileNameA(nullptr, own, sizeof own) == 0)
    return 3;
  const std::string exe = own;
  const int state = CheckLastUpdate(own);
  const bool succeeded = LastUpdateSucceeded(exe);
  const std::string report = exe.substr(0, exe.rfind('\\')) + "\\example-report.txt";
  const std::string text =
      "c=" + std::to_string(state) + "\r\ncpp=" + (succeeded ? "1" : "0") + "\r\n";
  // Whole or not at all: the test reads it while this runs.
  const std::string partial = report + ".tmp";
  const HANDLE file = ::CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  ::MoveFileExA(partial.c_str(), report.c_str(), MOVEFILE_REPLACE_EXISTING);
  ::Sleep(kStayMs);
  return 0;
}
