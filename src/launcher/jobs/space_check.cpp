#include "jobs/space_check.h"

#include <cinttypes>
#include <cstdio>

#include "failure/check_os.h"
#include "jobs/job_directory.h"
#include "launcher_failure.h"
#include "platform/scoped_handle.h"

namespace lu::launcher {

namespace {

// NTFS's cluster on volumes of any size the launcher meets; a file takes at
// least one, whatever it holds.
constexpr std::uint64_t kAllocationUnit = 4096;
// "job.ini", and "result.tmp" with "result.txt" at their largest: reports and
// job text each fit in a unit.
constexpr std::uint64_t kSmallFiles = 3;
// What "RefreshDesktop=1" and its section add to the edited settings.
constexpr std::uint64_t kSettingsEdit = 64;

std::uint64_t Units(std::uint64_t bytes) {
  return (bytes + kAllocationUnit - 1) / kAllocationUnit + (bytes == 0 ? 1 : 0);
}

// The size of the file at `path`, read from its directory entry, so that a
// program holding it open does not get in the way. A file that is not there,
// or a path that cannot be looked up, counts as none: the steps that need
// the file report why it is unusable, in their own words.
std::uint64_t SizeOf(Platform& os, const std::string& path) {
  FindData data;
  const ScopedFind find(os, os.FindFirstFileA(path, data), kInvalidHandle);
  return find.Valid() ? data.FileSize : 0;
}

std::string Decimal(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  return text;
}

}  // namespace

std::uint64_t RoomNeededFor(Context& ctx, const TSpaceNeed& need) {
  Platform& os = ctx.Os;
  const std::string dir = TargetDirectoryOf(ctx, need.Target) + "\\";
  const std::uint64_t settings = SizeOf(os, dir + "LoginTemp.ini");
  std::uint64_t units =
      Units(SizeOf(os, need.Helper)) + Units(SizeOf(os, need.NewExe)) + kSmallFiles;
  // "tempini.bak", "tempini.new", and the rollback's copy of the backup.
  units += 2 * Units(settings) + Units(settings + kSettingsEdit);
  // The rollback's copies of "previous.exe" and "config.bak"; the replace
  // and the moves aside are renames.
  units += Units(SizeOf(os, need.Target));
  if (!need.ConfigName.empty())
    units += Units(SizeOf(os, dir + need.ConfigName));
  return units * kAllocationUnit;
}

void CheckRoomForUpdate(Context& ctx, const TSpaceNeed& need) {
  Platform& os = ctx.Os;
  const std::uint64_t needed = RoomNeededFor(ctx, need);
  const std::string dir = TargetDirectoryOf(ctx, need.Target) + "\\";
  std::uint64_t free = 0;
  CheckOs(os, os.GetDiskFreeSpaceExA(dir, &free, nullptr, nullptr), "读取磁盘可用空间：", dir);
  if (free >= needed)
    return;
  throw ELauncher(TFailureKind::Refused, "磁盘空间不足：更新及其回滚需要 " + Decimal(needed) +
                                             " 字节，" + dir + " 所在磁盘可用 " + Decimal(free) +
                                             " 字节，还差 " + Decimal(needed - free) + " 字节");
}

}  // namespace lu::launcher
