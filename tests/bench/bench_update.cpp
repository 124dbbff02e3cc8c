// Whole updates by the real worker under Wine, played by the end-to-end
// launcher and payload, timed and sampled from outside:
//   - the downtime of a 64 MiB launcher, from the old launcher's exit to the
//     new one's start, and the floor of that time: the three digests the
//     worker must take meanwhile (old target, payload, installed target),
//     taken again over the same files by the worker's own digest code;
//   - the worker's peak working set with a 1 MiB and a 256 MiB launcher.
// Each figure is measured three times; the output gives every run. --short
// measures each once, with launchers of 4, 1 and 8 MiB in place of 64, 1 and
// 256: it shows that the benchmark still works, and its figures mean little.
//
//   bench_update [--short] WORKER LAUNCHER PAYLOAD
//
// Prints key=value lines, values separated by blanks, one per run; the
// progress goes to stderr.
#include <windows.h>
// After <windows.h>, which it needs.
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "integrity/fingerprint.h"
#include "platform/win32/win32_platform.h"
#include "run/run_update.h"
#include "testlib/image_markers.h"
#include "testlib/win32/e2e_support.h"
#include "testlib/win32/running_processes.h"
#include "testlib/win32/update_support.h"

namespace {

using lu::testlib::OwnedHandle;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr DWORD kSampleMs = 1;
constexpr DWORD kPollMs = 5;
constexpr DWORD kStartCapMs = 60000;
constexpr DWORD kRunCapMs = 300000;
constexpr DWORD kLauncherEndMs = 10000;

struct Programs {
  std::string Worker;
  std::string Launcher;
  std::string Payload;
};

struct RunFigures {
  double DowntimeMs = 0;
  double FloorMs = 0;
  std::uint64_t PeakWorkingSet = 0;
};

[[noreturn]] void Fail(const std::string& why) {
  throw std::runtime_error(why);
}

[[noreturn]] void FailOs(const std::string& call) {
  const DWORD code = ::GetLastError();
  Fail(call + " failed with error " + std::to_string(code));
}

void WriteAll(const OwnedHandle& file, const std::string& path, const char* bytes,
              std::size_t size) {
  DWORD written = 0;
  if (!::WriteFile(file.Get(), bytes, static_cast<DWORD>(size), &written, nullptr) ||
      written != size)
    FailOs("WriteFile " + path);
}

// One program is every launcher version (see payload.cpp); the padding
// before the tags gives it the size of a real launcher. Written in pieces: a
// 32-bit process may not find room for two copies of the largest.
void WriteLauncher(const std::string& path, const std::string& program, std::size_t size,
                   const std::string& version) {
  const std::string head = lu::testlib::ReadFileBytes(program);
  const std::string tail = lu::testlib::VersionTag(version) + lu::testlib::MarkerStay();
  if (head.size() + tail.size() > size)
    Fail("the payload program is larger than a launcher of " + std::to_string(size) + " bytes");
  const OwnedHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid())
    FailOs("CreateFileA " + path);
  WriteAll(file, path, head.data(), head.size());
  const std::string zeros(kMiB, '\0');
  for (std::size_t left = size - head.size() - tail.size(); left > 0;) {
    const std::size_t piece = std::min(left, zeros.size());
    WriteAll(file, path, zeros.data(), piece);
    left -= piece;
  }
  WriteAll(file, path, tail.data(), tail.size());
}

OwnedHandle OpenById(DWORD id, DWORD access) {
  OwnedHandle process(::OpenProcess(access, FALSE, id));
  if (!process.Valid())
    FailOs("OpenProcess " + std::to_string(id));
  return process;
}

// Creation and exit time in 100 ns units, on the clock that all processes share.
struct Lifetime {
  std::uint64_t Created = 0;
  std::uint64_t Exited = 0;
};

std::uint64_t Ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

Lifetime LifetimeOf(const OwnedHandle& process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process.Get(), &created, &exited, &kernel, &user))
    FailOs("GetProcessTimes");
  return {Ticks(created), Ticks(exited)};
}

double DigestsMs(lu::Context& ctx, const std::vector<std::string>& files) {
  const LARGE_INTEGER start = lu::bench::Now();
  for (const std::string& file : files)
    lu::FileSha256(ctx, file);
  return lu::bench::MsSince(start);
}

DWORD AwaitWorkerId(const std::string& report, lu::testlib::ChildProcess& launcher) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    const auto steps = lu::testlib::ReadReport(report);
    if (const auto helper = steps.find(lu::testlib::report::kHelperId); helper != steps.end())
      return std::stoul(helper->second);
    if (const auto code = launcher.Wait(kPollMs))
      Fail("the launcher ended with code " + std::to_string(*code) +
           " before it started the worker");
    if (::GetTickCount() - start > kStartCapMs)
      Fail("the launcher did not start the worker");
  }
}

// The peak working set as the system reports it while the process runs;
// an ended process has none.
std::uint64_t SamplePeakUntilEnd(const OwnedHandle& worker) {
  std::uint64_t peak = 0;
  const DWORD start = ::GetTickCount();
  while (::WaitForSingleObject(worker.Get(), kSampleMs) == WAIT_TIMEOUT) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (::GetProcessMemoryInfo(worker.Get(), &counters, sizeof counters))
      peak = std::max<std::uint64_t>(peak, counters.PeakWorkingSetSize);
    if (::GetTickCount() - start > kRunCapMs)
      Fail("the worker still ran after " + std::to_string(kRunCapMs) + " ms");
  }
  if (peak == 0)
    Fail("the system reported no working set of the worker while it ran");
  return peak;
}

RunFigures MeasureUpdate(const Programs& programs, lu::Context& ctx, std::size_t launcherSize) {
  const lu::testlib::ScratchDirectory scratch("bench");
  const std::string game = scratch / "Game";
  if (!::CreateDirectoryA(game.c_str(), nullptr))
    FailOs("CreateDirectoryA " + game);
  const std::string target = game + "\\Launcher.exe";
  const std::string newExe = scratch / "v2.exe";
  WriteLauncher(target, programs.Payload, launcherSize, "v1");
  WriteLauncher(newExe, programs.Payload, launcherSize, "v2");

  const std::string jobName = ".login-update-bench";
  const std::string jobDir = game + "\\" + jobName;
  const std::string report = scratch / "report.txt";
  const std::string commandLine =
      "\"" + programs.Launcher + "\" commit-and-exit --helper=" + programs.Worker +
      " --target=" + target + " --payload=" + newExe + " --job=" + jobName + " --report=" + report;
  lu::testlib::ChildProcess launcher(programs.Launcher, commandLine, scratch.Path());
  const OwnedHandle oldLauncher =
      OpenById(launcher.Id(), PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
  const OwnedHandle worker = OpenById(AwaitWorkerId(report, launcher),
                                      PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE);

  RunFigures figures;
  figures.PeakWorkingSet = SamplePeakUntilEnd(worker);
  const auto result = lu::testlib::CurrentResult(jobDir);
  if (!result || result->Status != "success")
    Fail("the update did not succeed: " + (result ? result->Status + " " + result->Detail : ""));
  if (!launcher.Wait(kLauncherEndMs))
    Fail("the old launcher still runs after the update");

  // Once the worker has ended, the new launcher is all that runs from there.
  const auto running = lu::testlib::ProcessesUnder(game);
  if (running.size() != 1)
    Fail(std::to_string(running.size()) + " processes run from the game directory, expected 1");
  const std::uint64_t started =
      LifetimeOf(OpenById(running[0].Id, PROCESS_QUERY_LIMITED_INFORMATION)).Created;
  const std::uint64_t exited = LifetimeOf(oldLauncher).Exited;
  if (started < exited)
    Fail("the new launcher started before the old one exited");
  figures.DowntimeMs = static_cast<double>(started - exited) / 10000.0;

  // The same files the worker read meanwhile: the old target is now the backup.
  figures.FloorMs = DigestsMs(ctx, {jobDir + "\\previous.exe", target, target});
  lu::testlib::EndProcessesUnder(scratch.Path());
  return figures;
}

std::string Text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Text(std::uint64_t value) {
  return std::to_string(value);
}

template <typename Figure>
std::string Joined(const std::vector<RunFigures>& runs, Figure RunFigures::*figure) {
  std::string text;
  for (const RunFigures& run : runs)
    text += (text.empty() ? "" : " ") + Text(run.*figure);
  return text;
}

struct Plan {
  int Runs = 3;
  std::size_t DowntimeMiB = 64;
  std::size_t SmallMiB = 1;
  std::size_t LargeMiB = 256;
};

std::vector<RunFigures> MeasureUpdates(const Programs& programs, lu::Context& ctx, int count,
                                       std::size_t launcherMiB) {
  std::vector<RunFigures> runs;
  for (int i = 0; i < count; ++i) {
    std::fprintf(stderr, "bench_update: update %d of %d with a %zu MiB launcher\n", i + 1, count,
                 launcherMiB);
    runs.push_back(MeasureUpdate(programs, ctx, launcherMiB * kMiB));
  }
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
  if (argc == 5 && std::string(argv[1]) == "--short") {
    plan = {1, 4, 1, 8};
    ++argv;
    --argc;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_update [--short] WORKER LAUNCHER PAYLOAD\n");
    return 2;
  }
  try {
    const Programs programs{lu::testlib::FullPath(argv[1]), lu::testlib::FullPath(argv[2]),
                            lu::testlib::FullPath(argv[3])};
    // New launchers stay alive until this program ends them.
    ::SetEnvironmentVariableA(lu::testlib::kOwnerVariable,
                              std::to_string(::GetCurrentProcessId()).c_str());
    lu::Win32Platform os;
    lu::Context ctx = lu::StartUp(os);

    std::printf("sizes-mib=%zu %zu %zu\n", plan.DowntimeMiB, plan.SmallMiB, plan.LargeMiB);
    const auto timed = MeasureUpdates(programs, ctx, plan.Runs, plan.DowntimeMiB);
    std::printf("downtime-ms=%s\n", Joined(timed, &RunFigures::DowntimeMs).c_str());
    std::printf("floor-ms=%s\n", Joined(timed, &RunFigures::FloorMs).c_str());
    const auto small = MeasureUpdates(programs, ctx, plan.Runs, plan.SmallMiB);
    std::printf("peak-small=%s\n", Joined(small, &RunFigures::PeakWorkingSet).c_str());
    const auto large = MeasureUpdates(programs, ctx, plan.Runs, plan.LargeMiB);
    std::printf("peak-large=%s\n", Joined(large, &RunFigures::PeakWorkingSet).c_str());
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_update: %s\n", failure.what());
    return 1;
  }
}
