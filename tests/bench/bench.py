#!/usr/bin/env python3
"""The figures of ./run bench, from one run: the worker's downtime and peak
working set in whole updates under Wine, its size against the runtime floor,
and the wall time of the two test suites, printed as one Markdown table.

Machines here are shared and noisy: every figure is a ratio or the best of
several runs.

usage: bench.py [--short] [--build DIR] JOBS
  (in the repository, once ./run build has built both presets and the Wine
  test bed of the win32 build DIR, build/win32 unless given, is set up)

--short measures every update figure once with small launchers and times no
suite: the test run's check that the benchmark still gives its table. It
asserts nothing about the figures.
"""
import argparse
import datetime
import os
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIZE_CAP = 327_680
MIB = 1024 * 1024


def fail(why):
    sys.exit(f"bench: {why}")


def progress(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


def update_figures(win32, runs, short):
    """bench_update.exe's key=value lines, each value a list of numbers, one per run."""
    wine_run = [os.path.join(REPO, "tools", "wine-run"), "--state", os.path.join(win32, "wine")]
    # Its progress goes straight to stderr; only the figures are read.
    done = subprocess.run(
        wine_run + [os.path.join(win32, "tests", "bench", "bench_update.exe")] +
        (["--short"] if short else []) +
        ["LoginUpdateWorker.exe", r"tests\e2e\update\e2e_launcher.exe",
         r"tests\e2e\update\e2e_payload.exe"],
        cwd=win32, stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        fail(f"bench_update.exe failed with code {done.returncode}:\n{done.stdout}")
    figures = {}
    for line in done.stdout.splitlines():
        key, _, values = line.partition("=")
        try:
            figures[key] = [float(value) for value in values.split()]
        except ValueError:
            fail(f"bench_update.exe gave a line that is no figures: {line}")
    if len(figures.get("sizes-mib", [])) != 3:
        fail(f"bench_update.exe gave no launcher sizes:\n{done.stdout}")
    for key in ("downtime-ms", "floor-ms", "peak-small", "peak-large"):
        if len(figures.get(key, [])) != runs:
            fail(f"bench_update.exe gave no {runs} values of {key}:\n{done.stdout}")
    return figures


def suite_seconds(preset, jobs, runs):
    """The shortest wall time of some runs of a preset's tests, run as ./run test runs them."""
    best = None
    for run in range(runs):
        progress(f"the {preset} tests, run {run + 1} of {runs} (ctest -j {jobs})")
        start = time.monotonic()
        done = subprocess.run(["ctest", "--preset", preset, "-j", str(jobs), "--timeout", "600"],
                              cwd=REPO, capture_output=True, text=True)
        took = time.monotonic() - start
        if done.returncode != 0:
            fail(f"the {preset} tests failed:\n{done.stdout[-4000:]}{done.stderr}")
        best = took if best is None else min(best, took)
    return best


def wine_version():
    return subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return f.read().split()[0]
    except OSError:
        return "?"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--short", action="store_true")
    parser.add_argument("--build", default=os.path.join(REPO, "build", "win32"))
    parser.add_argument("jobs", type=int)
    options = parser.parse_args()
    win32, jobs = os.path.abspath(options.build), options.jobs
    runs = 1 if options.short else 3  # as bench_update.exe measures each of its figures
    worker = os.path.join(win32, "LoginUpdateWorker.exe")
    bare = os.path.join(win32, "tests", "bench", "bench_bare.exe")
    for program in (worker, bare):
        if not os.path.isfile(program):
            fail(f"{program} is missing; build first (./run build)")
    progress(f"{runs} update(s) with each launcher size under Wine" +
             ("" if options.short else f", then each test suite {runs} times; "
              "this takes some minutes"))
    figures = update_figures(win32, runs, options.short)
    # As ./run test runs them: the Wine tests mostly wait, so more jobs.
    wine_jobs = jobs + 2
    native = None if options.short else suite_seconds("native", jobs, runs)
    wine = None if options.short else suite_seconds("win32", wine_jobs, runs)
    worker_size, bare_size = os.path.getsize(worker), os.path.getsize(bare)

    timed_mib, small_mib, large_mib = (int(v) for v in figures["sizes-mib"])
    downtime, floor = min(figures["downtime-ms"]), min(figures["floor-ms"])
    small, large = min(figures["peak-small"]), min(figures["peak-large"])
    rows = [
        (f"Downtime, {timed_mib} MiB launcher: old launcher's exit to new launcher's start",
         f"{downtime:.0f} ms", f"floor, 3 SHA-256 passes over its files: {floor:.0f} ms",
         f"{downtime / floor:.2f}" if floor > 0 else "-", "≤ 1.1"),
        (f"Worker's peak working set, {small_mib} MiB launcher", f"{small / MIB:.1f} MiB", "", "",
         ""),
        (f"Worker's peak working set, {large_mib} MiB launcher", f"{large / MIB:.1f} MiB",
         f"the {small_mib} MiB launcher's", f"{(large - small) / MIB:+.2f} MiB", "≤ +1 MiB"),
        ("Size of LoginUpdateWorker.exe", f"{worker_size:,} bytes",
         f"bare static MinGW exe (exceptions, std::string): {bare_size:,} bytes",
         f"{worker_size / bare_size:.2f}", f"≤ {SIZE_CAP:,} bytes"),
    ]
    if not options.short:
        rows += [
            ("Simulation suite, sweeps included (native)", f"{native:.0f} s", "", "", ""),
            ("Wine suite (win32)", f"{wine:.0f} s", "", "", ""),
        ]
    suites = "" if options.short else f", suites with ctest -j {jobs} (Wine: -j {wine_jobs})"
    print(f"LoginUpdateWorker benchmark{' (short run)' if options.short else ''}, "
          f"{datetime.date.today()}, {wine_version()}, {len(os.sched_getaffinity(0))} of "
          f"{os.cpu_count()} cores, load average {load_average()} at the end{suites}.")
    print(f"Machines are shared and noisy: each figure is the best (lowest) of {runs} run(s), "
          "set against a floor measured in the same run where one exists.")
    print()
    print(f"| figure | best of {runs} | against | ratio or growth | goal |")
    print("|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    print("Every run: downtime ms " + ", ".join(f"{v:.0f}" for v in figures["downtime-ms"]) +
          "; floor ms " + ", ".join(f"{v:.0f}" for v in figures["floor-ms"]) +
          f"; peak MiB ({small_mib} MiB) " +
          ", ".join(f"{v / MIB:.2f}" for v in figures["peak-small"]) +
          f"; peak MiB ({large_mib} MiB) " +
          ", ".join(f"{v / MIB:.2f}" for v in figures["peak-large"]))


if __name__ == "__main__":
    main()
