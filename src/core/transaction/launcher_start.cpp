#include "transaction/launcher_start.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "failure/check_os.h"
#include "failure/errors.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "support/paths.h"

namespace lu {

namespace {

std::string CommandLineFor(const std::string& path, const std::string& arguments) {
  std::string commandLine = "\"" + path + "\"";
  if (!arguments.empty())
    commandLine += " " + arguments;
  return commandLine;
}

std::string Hex8(Dword value) {
  char digits[9] = {};
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(value));
  return digits;
}

}  // namespace

bool StartLauncher(Context& ctx, const std::string& path, const std::string& arguments,
                   std::uint32_t graceMs, std::string& message) {
  Platform& os = ctx.Os;
  message.clear();
  ProcessInformation info{};

  // CreateProcessA may write into the command line, so it gets a buffer of its own.
  const std::string commandText = CommandLineFor(path, arguments);
  std::vector<char> commandLine(commandText.begin(), commandText.end());
  commandLine.push_back('\0');

  // The new process must not inherit our error mode, which hides its fault boxes.
  if (!os.CreateProcessA(path, commandLine.data(), false, win::CREATE_DEFAULT_ERROR_MODE,
                         DirectoryOf(ctx.Dbcs, path), info)) {
    const Dword code = os.GetLastError();
    message = "启动失败（" + std::to_string(static_cast<std::int32_t>(code)) + "）：" +
              SystemErrorText(os, code);
    return false;
  }
  ScopedObject process(os, info.Process);
  ScopedObject(os, info.Thread).Close();

  const Dword wait = os.WaitForSingleObject(process.Get(), graceMs);
  if (wait == win::WAIT_TIMEOUT)
    return true;
  if (wait == win::WAIT_OBJECT_0) {
    Dword exitCode = 0;
    os.GetExitCodeProcess(process.Get(), exitCode);
    message = "新登录器提前退出，退出码：" + Hex8(exitCode);
    return false;
  }
  // Started, but whether it still runs is unknown: the caller must not undo anything.
  throw ELoginUpdate("已启动新登录器，但无法确认其进程状态；请检查恢复目录");
}

}  // namespace lu
