// A launcher that runs login-update.exe through a shell, as many launchers
// do, for the tool's Wine tests. It may call Windows directly, as it is no
// part of the product.
//   shell_launcher system|cmd STAY_MS REPORT TOOL [ARGUMENT...]
// Runs "TOOL ARGUMENT..." through system() or through "cmd /c", a word
// "{pid}" replaced by this process's id; then keeps running STAY_MS and
// watches its target (the word after --target) by its size and write time. REPORT receives
// key=value lines: tool-exit, and replaced-while-running (1 when the target's bytes changed before
// this process ended).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The target's size and write time, read without opening it: an open handle
// would make the helper's replacement fail, and hide one made too early.
std::string Stamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
    return "absent";
  return std::to_string(data.nFileSizeLow) + "/" +
         std::to_string(data.ftLastWriteTime.dwLowDateTime);
}

std::string Quoted(const std::string& word) {
  return "\"" + word + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5)
    return 2;
  const std::string mode = argv[1];
  const DWORD stayMs = std::strtoul(argv[2], nullptr, 10);
  const std::string report = argv[3];
  std::string command = Quoted(argv[4]);
  std::string target;
  for (int i = 5; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "{pid}")
      word = std::to_string(::GetCurrentProcessId());
    if (i > 5 && std::string(argv[i - 1]) == "--target")
      target = word;
    command += " " + Quoted(word);
  }
  const std::string before = Stamp(target);

  int toolExit = -1;
  if (mode == "system") {
    // cmd.exe takes the outer quotes off a command that starts with one.
    toolExit = std::system(Quoted(command).c_str());
  } else {
    std::string line = "cmd.exe /c " + Quoted(command);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION shell{};
    if (::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &shell)) {
      ::WaitForSingleObject(shell.hProcess, INFINITE);
      DWORD code = 0;
      ::GetExitCodeProcess(shell.hProcess, &code);
      toolExit = static_cast<int>(code);
      ::CloseHandle(shell.hThread);
      ::CloseHandle(shell.hProcess);
    }
  }

  bool replaced = false;
  for (DWORD waited = 0; waited < stayMs; waited += 100) {
    ::Sleep(100);
    replaced = replaced || Stamp(target) != before;
  }
  std::ofstream(report, std::ios::binary)
      << "tool-exit=" << toolExit << "\r\nreplaced-while-running=" << (replaced ? 1 : 0) << "\r\n";
  return 0;
}
