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

// Reads a pipe to its end in a thread of its own, as Go's Output() and most
// runtimes do: the end comes once no process holds the write end.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe) : pipe_(pipe) {
    thread_ = ::CreateThread(nullptr, 0, &PipeReader::Run, this, 0, nullptr);
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() {
    if (thread_ != nullptr && ::WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0)
      ::TerminateThread(thread_, 1);
    if (thread_ != nullptr)
      ::CloseHandle(thread_);
    ::CloseHandle(pipe_);
  }
  bool Started() const { return thread_ != nullptr; }
  bool WaitForEnd(DWORD milliseconds) const {
    return ::WaitForSingleObject(thread_, milliseconds) == WAIT_OBJECT_0;
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  static DWORD WINAPI Run(void* self) {
    auto* reader = static_cast<PipeReader*>(self);
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(reader->pipe_, buffer, sizeof buffer, &read, nullptr) && read > 0)
      reader->bytes_.append(buffer, read);
    return 0;
  }

  HANDLE pipe_;
  HANDLE thread_ = nullptr;
  std::string bytes_;
};

// How long the pipes may stay open after the tool ended: a helper that held
// them would keep them open until the update ends, and this launcher with them.
constexpr DWORD kPipeEndMs = 5000;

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
  const PipeReader outReader(outRead);
  const PipeReader errReader(errRead);
  if (!outReader.Started() || !errReader.Started()) {
    Say(name + ": cannot start reading the tool's output.\n");
    return 1;
  }
  ::WaitForSingleObject(tool.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(tool.hProcess, &code);
  ::CloseHandle(tool.hThread);
  ::CloseHandle(tool.hProcess);
  if (!outReader.WaitForEnd(kPipeEndMs) || !errReader.WaitForEnd(kPipeEndMs)) {
    Say(name + ": the tool has exited, but its output pipes are still open " +
        std::to_string(kPipeEndMs) + " ms later: another process holds them.\n");
    return 1;
  }
  const std::string& out = outReader.Bytes();
  const std::string& err = errReader.Bytes();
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
