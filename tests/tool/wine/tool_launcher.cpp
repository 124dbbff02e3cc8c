// A launcher that does not link the kit: it hands its update over through
// login-update.exe, then exits once the tool has exited with 0. The demo's
// launcher v1; it may call Windows directly, as it is no part of the product.
//   tool_launcher NAME TOOL [ARGUMENT...]   the arguments after "hand-over"
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void Say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The tool writes in the console's code page; the demo shows UTF-8.
std::string Utf8Of(const std::string& bytes) {
  UINT codePage = ::GetConsoleOutputCP();
  if (codePage == 0)
    codePage = CP_ACP;
  const int length = static_cast<int>(bytes.size());
  std::wstring wide(bytes.size(), L'\0');
  const int units = ::MultiByteToWideChar(codePage, 0, bytes.data(), length, wide.data(), length);
  std::string utf8(static_cast<std::size_t>(units) * 4, '\0');
  const int written = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, utf8.data(),
                                            static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return utf8;
}

std::string Quoted(const std::string& argument) {
  return argument.find(' ') == std::string::npos ? argument : "\"" + argument + "\"";
}

// What the pipe holds now. Not read to its end: under Wine the helper the
// tool starts holds the pipe's write end until it ends itself, so that end of
// file would come only after the update.
std::string ReadWaiting(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD waiting = 0;
  DWORD read = 0;
  while (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0 &&
         ::ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  return bytes;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tool_launcher NAME TOOL [ARGUMENT...]\n");
    return 2;
  }
  const std::string name = argv[1];
  std::string line = "\"" + std::string(argv[2]) + "\" hand-over";
  std::string shown = "login-update.exe hand-over";
  for (int i = 3; i < argc; ++i) {
    line += " " + Quoted(argv[i]);
    shown += std::string(i % 2 == 1 ? "\n               " : " ") + Quoted(argv[i]);
  }
  Say(name + ": runs " + shown + "\n" + std::string(name.size() + 2, ' ') +
      "and waits for it. The tool names this launcher (its parent) in the job.\n");

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE outRead = nullptr;
  HANDLE outWrite = nullptr;
  HANDLE errRead = nullptr;
  HANDLE errWrite = nullptr;
  if (!::CreatePipe(&outRead, &outWrite, &inherited, 0) ||
      !::CreatePipe(&errRead, &errWrite, &inherited, 0)) {
    Say(name + ": cannot make the pipes for the tool.\n");
    return 1;
  }
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION tool{};
  const BOOL started = ::CreateProcessA(argv[2], line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &tool);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  if (!started) {
    Say(name + ": cannot start " + argv[2] + " (error " + std::to_string(::GetLastError()) +
        ").\n");
    return 1;
  }
  // The tool writes a line or two, which the pipes hold until it has ended.
  ::WaitForSingleObject(tool.hProcess, INFINITE);
  const std::string out = ReadWaiting(outRead);
  const std::string err = ReadWaiting(errRead);
  DWORD code = 1;
  ::GetExitCodeProcess(tool.hProcess, &code);
  ::CloseHandle(tool.hThread);
  ::CloseHandle(tool.hProcess);
  ::CloseHandle(outRead);
  ::CloseHandle(errRead);
  if (code != 0) {
    Say(name + ": the tool exited with " + std::to_string(code) + ": " + Trimmed(Utf8Of(err)) +
        "\n" + name + ": nothing was committed, so it keeps running as it is.\n");
    return 1;
  }
  Say(name + ": the tool prepared the job, started the helper, saw it ready and\n" +
      std::string(name.size() + 2, ' ') + "committed; it exited with 0 and printed the job:\n" +
      std::string(name.size() + 2, ' ') + "Job: " + Trimmed(Utf8Of(out)) + "\n" + name +
      ": exits now, so that the helper can put the new exe in its place.\n");
  return 0;
}
