#include "jobs/job_directory.h"

#include <algorithm>

#include "failure/check_os.h"
#include "failure/family_failure.h"
#include "launcher_failure.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "support/paths.h"
#include "support/settings_file.h"

namespace lu::launcher {

namespace {

constexpr std::string_view kJobFiles[] = {
    "job.ini",           "payload.exe",          "previous.exe",         "failed.exe",
    "config.bak",        "tempini.bak",          "tempini.new",          "rollback.exe",
    "failed-config.bak", "tempini.bak.restore",  "config.bak.restore",   "result.tmp",
    "result.txt",        "previous.exe.restore", "rollback.exe.restore",
};

}  // namespace

std::string TargetOfJob(Context& ctx, const std::string& jobDir) {
  std::string target;
  FamilyFailureOf([&] {
    const SettingsFile settings = OpenSettings(ctx, jobDir + "\\job.ini");
    target = ReadSettingText(ctx, settings, "Update", "Target", "");
  });
  return target;
}

std::string TargetDirectoryOf(Context& ctx, const std::string& target) {
  // Split at the last backslash only: a colon after the drive belongs to a
  // name the helper's rules refuse, and they should be the ones to say so.
  const std::size_t delimiter = LastSeparatorPos(ctx.Dbcs, "\\", target);
  return WithoutTrailingDelimiter(ctx.Dbcs, target.substr(0, delimiter));
}

bool IsLockHeld(Context& ctx, const std::string& target) {
  Platform& os = ctx.Os;
  // The helper opens it without sharing: any other open then fails so. The
  // probe shares everything and closes at once.
  const Handle probe =
      os.CreateFileA(LockPathOf(target), win::GENERIC_READ,
                     win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                     win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
  if (probe != kInvalidHandle) {
    ScopedFile(os, probe).Close();
    return false;
  }
  return os.GetLastError() == win::ERROR_SHARING_VIOLATION;
}

std::string FullTargetOf(Context& ctx, const std::string& requested) {
  if (requested.empty())
    throw ELauncher(TFailureKind::Argument, "参数无效：缺少目标 EXE 路径");
  std::string target = FullPathOf(ctx.Os, requested);
  if (target.empty())
    throw ELauncher(TFailureKind::Argument,
                    "参数无效：目标路径无法展开为完整路径（过长或不是路径）：" + requested);
  return target;
}

std::string LockPathOf(const std::string& target) {
  return target + ".update.lock";
}

bool IsJobFileName(std::string_view name) {
  return std::any_of(std::begin(kJobFiles), std::end(kJobFiles),
                     [&](std::string_view file) { return SameTextNoCase(file, name); });
}

std::vector<std::string> JobDirectoriesOf(Context& ctx, const std::string& target) {
  Platform& os = ctx.Os;
  const std::string dir = TargetDirectoryOf(ctx, target);
  std::vector<std::string> names;
  FindData found;
  const Handle first =
      os.FindFirstFileA(dir + "\\" + std::string(kJobDirectoryPrefix) + "*", found);
  if (first == kInvalidHandle) {
    const Dword error = os.GetLastError();
    if (error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_NO_MORE_FILES)
      return {};
    throw ELauncher(TFailureKind::System, OsFailureMessage(os, "列出更新目录：" + dir, error));
  }
  const ScopedHandle<HandleKind::Find> find(os, first, kInvalidHandle);
  do {
    // The pattern matches case-insensitively; the helper's rule does not.
    if ((found.FileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        found.FileName.rfind(kJobDirectoryPrefix, 0) == 0) {
      names.push_back(found.FileName);
    }
  } while (os.FindNextFileA(first, found));
  std::sort(names.rbegin(), names.rend());
  std::vector<std::string> jobs;
  const std::string prefix = dir + "\\";
  for (const std::string& name : names) {
    const std::string jobDir = prefix + name;
    if (SameTextNoCase(TargetOfJob(ctx, jobDir), target))
      jobs.push_back(jobDir);
  }
  return jobs;
}

}  // namespace lu::launcher
