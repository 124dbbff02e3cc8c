#include "jobs/launcher_identity.h"

#include <algorithm>
#include <vector>

#include "failure/check_os.h"
#include "launcher_failure.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "support/paths.h"

namespace lu::launcher {

namespace {

std::uint64_t TicksOf(const FileTime& time) {
  return (std::uint64_t{time.High} << 32) | time.Low;
}

FileTime CreationTimeOf(Platform& os, Handle process) {
  FileTime creation;
  FileTime exit;
  FileTime kernel;
  FileTime user;
  CheckOs(os, os.GetProcessTimes(process, creation, exit, kernel, user), "读取进程创建时间");
  return creation;
}

[[noreturn]] void RefuseLauncher(Dword processId, const std::string& why) {
  throw ELauncher(TFailureKind::State,
                  "启动器进程 " + std::to_string(processId) + " " + why + "，未准备更新");
}

}  // namespace

TParentProcess ParentProcessOf(Context& ctx) {
  Platform& os = ctx.Os;
  const Dword self = os.GetCurrentProcessId();
  const Handle list = os.CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0);
  CheckOs(os, list != kInvalidHandle, "列出进程");
  const ScopedObject snapshot(os, list, kInvalidHandle);
  std::vector<ProcessListEntry> entries;
  ProcessListEntry entry;
  for (bool more = os.Process32First(list, entry); more; more = os.Process32Next(list, entry))
    entries.push_back(entry);
  if (os.GetLastError() != win::ERROR_NO_MORE_FILES)
    CheckOs(os, false, "列出进程");
  const auto own = std::find_if(entries.begin(), entries.end(),
                                [&](const ProcessListEntry& e) { return e.ProcessId == self; });
  if (own == entries.end())
    throw ELauncher(TFailureKind::System, "进程列表中没有本进程，无法确定启动器进程");
  TParentProcess parent{own->ParentProcessId, {}};
  for (const ProcessListEntry& e : entries) {
    if (e.ProcessId == parent.ProcessId)
      parent.ExeFile = e.ExeFile;
  }
  return parent;
}

bool IsCommandInterpreter(const std::string& exeFile) {
  static constexpr const char* kInterpreters[] = {"cmd.exe",  "powershell.exe", "pwsh.exe",
                                                  "bash.exe", "sh.exe",         "wsl.exe"};
  return std::any_of(std::begin(kInterpreters), std::end(kInterpreters),
                     [&](const char* name) { return SameTextNoCase(exeFile, name); });
}

TProcessIdentity IdentifyLauncher(Context& ctx, Dword processId) {
  Platform& os = ctx.Os;
  const Handle opened =
      os.OpenProcess(win::PROCESS_QUERY_INFORMATION | win::SYNCHRONIZE, false, processId);
  if (opened == 0) {
    if (os.GetLastError() == win::ERROR_INVALID_PARAMETER)
      RefuseLauncher(processId, "不存在或已退出");
    CheckOs(os, false, "打开启动器进程：", std::to_string(processId));
  }
  const ScopedObject process(os, opened);
  TProcessIdentity identity{processId, CreationTimeOf(os, process.Get())};
  if (os.WaitForSingleObject(process.Get(), 0) != win::WAIT_TIMEOUT)
    RefuseLauncher(processId, "已退出");
  // A process that started this one cannot be younger than it.
  if (TicksOf(identity.Created) > TicksOf(CreationTimeOf(os, os.GetCurrentProcess())))
    RefuseLauncher(processId, "创建于本进程之后：进程号已被重用，不是调用者");
  return identity;
}

bool IsRunning(Context& ctx, const TProcessIdentity& identity) {
  Platform& os = ctx.Os;
  const Handle opened =
      os.OpenProcess(win::PROCESS_QUERY_INFORMATION | win::SYNCHRONIZE, false, identity.ProcessId);
  if (opened == 0)
    return false;
  const ScopedObject process(os, opened);
  FileTime creation;
  FileTime exit;
  FileTime kernel;
  FileTime user;
  if (!os.GetProcessTimes(process.Get(), creation, exit, kernel, user))
    return false;
  return TicksOf(creation) == TicksOf(identity.Created) &&
         os.WaitForSingleObject(process.Get(), 0) == win::WAIT_TIMEOUT;
}

}  // namespace lu::launcher
