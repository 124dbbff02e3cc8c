#!/usr/bin/env python3
"""The figures of ./run bench, from one run: the worker's downtime and peak
working set in whole updates under Wine, the launcher kit's prepare step
with both release checks against a copy and a digest, the worker's size
against the runtime floor, and the wall time of the two test suites,
printed as one Markdown table.

Machines here are shared and noisy: every figure is a ratio or the best of
several runs.

usage: bench.py [--short] [--build DIR] JOBS
  (in the repository, once ./run build has built both presets and the Wine
  test bed of the win32 build DIR, build/win32 unless given, is set up)

--short measures every update figure once with small launchers, prepares a
4 MiB release once in place of a 64 MiB one three times, and times no suite:
the test run's check that the benchmark still gives its table. It asserts
nothing about the figures.
"""
import argparse
import datetime
import os
import shutil
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIZE_CAP = 327_680
MIB = 1024 * 1024
# The prepare step with both release checks, as a multiple of its floor.
TRUST_GOAL = 2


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
    figures = figures_of("bench_update.exe", done.stdout)
    if len(figures.get("sizes-mib", [])) != 3:
        fail(f"bench_update.exe gave no launcher sizes:\n{done.stdout}")
    for key in ("downtime-ms", "floor-ms", "peak-small", "peak-large"):
        if len(figures.get(key, [])) != runs:
            fail(f"bench_update.exe gave no {runs} values of {key}:\n{done.stdout}")
    return figures


def figures_of(program, output):
    """key=value lines, each value a list of numbers."""
    figures = {}
    for line in output.splitlines():
        key, _, values = line.partition("=")
        try:
            figures[key] = [float(value) for value in values.split()]
        except ValueError:
            fail(f"{program} gave a line that is no figures: {line}")
    return figures


def made(*words):
    done = subprocess.run(list(words), capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"{' '.join(words)} failed:\n{done.stderr}")


def trust_figures(win32, runs, mib):
    """bench_trust.exe's figures for a new exe of `mib` MiB, signed twice over as a publisher
    signs a release: by the publisher script and by osslsigncode."""
    bench = os.path.join(win32, "tests", "bench")
    folder = os.path.join(bench, "trust")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    script = os.path.join(REPO, "publisher", "sign-release.sh")
    made("sh", script, "keygen", os.path.join(folder, "keys"))
    key, certificate = os.path.join(folder, "code.key"), os.path.join(folder, "code.crt")
    made("openssl", "req", "-x509", "-days", "30", "-subj", "/CN=Game Co", "-newkey", "rsa:2048",
         "-nodes", "-keyout", key, "-out", certificate)
    payloads = os.path.join(win32, "tests", "launcher", "wine")
    for version, exe, size in (("1_0_0_0", "Launcher.exe", 0), ("2_0_0_0", "new.exe", mib * MIB)):
        with open(os.path.join(payloads, f"trust_payload_{version}.exe"), "rb") as f:
            image = f.read()
        unsigned = os.path.join(folder, "unsigned.exe")
        with open(unsigned, "wb") as f:
            f.write(image + bytes(max(0, size - len(image))))
        made("osslsigncode", "sign", "-certs", certificate, "-key", key, "-in", unsigned, "-out",
             os.path.join(folder, exe))
        os.remove(unsigned)
    made("sh", script, "sign", "--key", os.path.join(folder, "keys", "publisher-private.pem"),
         "--product", "GameLauncher", "--version", "2.0.0.0", os.path.join(folder, "new.exe"))
    wine_run = [os.path.join(REPO, "tools", "wine-run"), "--state", os.path.join(win32, "wine")]
    names = [os.path.join("tests", "bench", "trust", name).replace("/", "\\")
             for name in ("Launcher.exe", "new.exe")]
    done = subprocess.run(
        wine_run + [os.path.join(bench, "bench_trust.exe"), names[0], names[1],
                    "LoginUpdateWorker.exe", r"tests\bench\trust\release.txt",
                    r"tests\bench\trust\release.sig", r"tests\bench\trust\keys\publisher-public.pem",
                    "GameLauncher", str(runs)],
        cwd=win32, stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        fail(f"bench_trust.exe failed with code {done.returncode}:\n{done.stdout}")
    figures = figures_of("bench_trust.exe", done.stdout)
    for key in ("copy-ms", "digest-ms", "prepare-none-ms", "prepare-manifest-ms", "prepare-publisher-ms",
                "prepare-both-ms"):
        if len(figures.get(key, [])) != runs:
            fail(f"bench_trust.exe gave no {runs} values of {key}:\n{done.stdout}")
    shutil.rmtree(folder)
    return figures


def trust_row(figures, mib):
    """The prepare step against its floor; above the goal, where the time goes."""
    best = {key: min(values) for key, values in figures.items()}
    floors = [copy + digest for copy, digest in zip(figures["copy-ms"], figures["digest-ms"])]
    both, floor = best["prepare-both-ms"], min(floors)
    ratio = both / floor if floor > 0 else None
    against = (f"floor, one copy and one SHA-256 pass over it: {floor:.0f} ms (copy "
               f"{best['copy-ms']:.0f} ms, digest {best['digest-ms']:.0f} ms)")
    if ratio is None or ratio > TRUST_GOAL:
        none, digest = best["prepare-none-ms"], best["digest-ms"]

        def spent(ms, sign=""):
            return f"{ms:{sign}.0f} ms ({ms / digest:.1f} digest passes)"

        against += (f"; spent: the job without checks {spent(none)}, the manifest check "
                    f"{spent(best['prepare-manifest-ms'] - none, '+')}, the Authenticode check "
                    f"{spent(best['prepare-publisher-ms'] - none, '+')}")
    return (f"Kit's prepare step, {mib} MiB new exe, manifest and same publisher",
            f"{both:.0f} ms", against, f"{ratio:.2f}" if ratio else "-", f"≤ {TRUST_GOAL:g}")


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
    trust_mib = 4 if options.short else 64
    progress(f"{runs} prepare(s) of a {trust_mib} MiB signed release under Wine")
    trust = trust_figures(win32, runs, trust_mib)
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
        trust_row(trust, trust_mib),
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
    print(f"Every run, prepare of the {trust_mib} MiB release: " + "; ".join(
        f"{key[:-3]} ms " + ", ".join(f"{v:.0f}" for v in values) for key, values in trust.items()))


if __name__ == "__main__":
    main()
