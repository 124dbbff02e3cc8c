#!/usr/bin/env python3
"""The figures of ./run bench, from one run: the worker's downtime and peak
working set in whole updates under Wine, its size against the runtime floor,
and the wall time of the two test suites, printed as one Markdown table.

Machines here are shared and noisy: every figure is a ratio or the best of
several runs.

usage: bench.py JOBS   (in the repository, once ./run build has built both presets
                        and the Wine test bed of build/win32 is set up)
"""
import datetime
import os
import subprocess
import sys
import time

RUNS = 3  # as bench_update.exe measures each of its figures
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WIN32 = os.path.join(REPO, "build", "win32")
WINE_RUN = [os.path.join(REPO, "tools", "wine-run"), "--state", os.path.join(WIN32, "wine")]
WORKER = os.path.join(WIN32, "LoginUpdateWorker.exe")
BARE = os.path.join(WIN32, "tests", "bench", "bench_bare.exe")
SIZE_CAP = 327_680
MIB = 1024 * 1024


def fail(why):
    sys.exit(f"bench: {why}")


def update_figures():
    """bench_update.exe's key=value lines, each value a list of RUNS numbers."""
    done = subprocess.run(
        WINE_RUN + [os.path.join(WIN32, "tests", "bench", "bench_update.exe"),
                    "LoginUpdateWorker.exe", r"tests\e2e\update\e2e_launcher.exe",
                    r"tests\e2e\update\e2e_payload.exe"],
        cwd=WIN32, capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"bench_update.exe failed with code {done.returncode}:\n{done.stdout}{done.stderr}")
    figures = {}
    for line in done.stdout.splitlines():
        key, _, values = line.partition("=")
        figures[key] = [float(value) for value in values.split()]
    for key in ("downtime-ms", "floor-ms", "peak-1mib", "peak-256mib"):
        if len(figures.get(key, [])) != RUNS:
            fail(f"bench_update.exe gave no {RUNS} values of {key}:\n{done.stdout}")
    return figures


def suite_seconds(preset, jobs):
    """The shortest wall time of RUNS runs of a preset's tests, run as ./run test runs them."""
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0",
               UBSAN_OPTIONS="print_stacktrace=1")
    best = None
    for _ in range(RUNS):
        start = time.monotonic()
        done = subprocess.run(["ctest", "--preset", preset, "-j", str(jobs), "--timeout", "600"],
                              cwd=REPO, env=env, capture_output=True, text=True)
        took = time.monotonic() - start
        if done.returncode != 0:
            fail(f"the {preset} tests failed:\n{done.stdout[-4000:]}{done.stderr}")
        best = took if best is None else min(best, took)
    return best


def wine_version():
    return subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()


def main():
    if len(sys.argv) != 2:
        fail("usage: bench.py JOBS")
    jobs = int(sys.argv[1])
    print(f"Measuring: {RUNS} updates of each launcher size, then each test suite {RUNS} times "
          f"(ctest -j {jobs}); this takes some minutes.", file=sys.stderr)
    figures = update_figures()
    native = suite_seconds("native", jobs)
    wine = suite_seconds("win32", jobs)
    worker, bare = os.path.getsize(WORKER), os.path.getsize(BARE)

    downtime, floor = min(figures["downtime-ms"]), min(figures["floor-ms"])
    small, large = min(figures["peak-1mib"]), min(figures["peak-256mib"])
    rows = [
        ("Downtime, 64 MiB launcher: old launcher's exit to new launcher's start",
         f"{downtime:.0f} ms", f"floor, 3 SHA-256 passes over its files: {floor:.0f} ms",
         f"{downtime / floor:.2f}", "≤ 1.1"),
        ("Worker's peak working set, 1 MiB launcher", f"{small / MIB:.1f} MiB", "", "", ""),
        ("Worker's peak working set, 256 MiB launcher", f"{large / MIB:.1f} MiB",
         "the 1 MiB launcher's", f"{(large - small) / MIB:+.2f} MiB", "≤ +1 MiB"),
        ("Size of LoginUpdateWorker.exe", f"{worker:,} bytes",
         f"bare static MinGW exe (exceptions, std::string): {bare:,} bytes",
         f"{worker / bare:.2f}", f"≤ {SIZE_CAP:,} bytes"),
        ("Simulation suite, sweeps included (native)", f"{native:.0f} s", "", "", ""),
        ("Wine suite (win32)", f"{wine:.0f} s", "", "", ""),
    ]
    print(f"LoginUpdateWorker benchmark, {datetime.date.today()}, {wine_version()}, "
          f"{os.cpu_count()} cores, suites with ctest -j {jobs}.")
    print(f"Machines are shared and noisy: each figure is the best (lowest) of {RUNS} runs, "
          "set against a floor measured in the same run where one exists.")
    print()
    print("| figure | best of 3 | against | ratio or growth | goal |")
    print("|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    print("Every run: downtime ms " + ", ".join(f"{v:.0f}" for v in figures["downtime-ms"]) +
          "; floor ms " + ", ".join(f"{v:.0f}" for v in figures["floor-ms"]) +
          "; peak MiB (1 MiB) " + ", ".join(f"{v / MIB:.2f}" for v in figures["peak-1mib"]) +
          "; peak MiB (256 MiB) " + ", ".join(f"{v / MIB:.2f}" for v in figures["peak-256mib"]))


if __name__ == "__main__":
    main()
