#!/usr/bin/env python3
"""Builds the release package and checks it: the files it must hold and no
others, the shapes and import lists of its exes and DLLs, the .def against the
header, the checksums, and a launcher project built against it through
find_package(LoginUpdate), run under Wine.

usage: check_package.py REPO VERSION WINE_STATE
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zipfile

REPO, VERSION, WINE_STATE = sys.argv[1:4]
NAME = f"LoginUpdate-{VERSION}"
SYSTEM_DLLS = {"ADVAPI32.DLL", "KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL"}
OBJDUMP = {"x86": "i686-w64-mingw32-objdump", "x64": "x86_64-w64-mingw32-objdump"}
EXPECTED = {
    "SHA256SUMS", "bin/LoginUpdateWorker.exe", "bin/login-update.exe",
    "include/login_update/launcher.h", "include/login_update/launcher.hpp",
    "doc/launcher-guide.md", "publisher/sign-release.sh",
    "lib/cmake/LoginUpdate/LoginUpdateConfig.cmake",
    "lib/cmake/LoginUpdate/LoginUpdateConfigVersion.cmake",
} | {f"{kind}/{arch}/{file}" for arch in ("x86", "x64") for kind, file in (
    ("bin", "LoginUpdateLauncher.dll"), ("lib", "libLoginUpdateLauncher.a"),
    ("lib", "libLoginUpdateLauncher.dll.a"), ("lib", "LoginUpdateLauncher.def"))}

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)


def image_shape(path, arch):
    dump = subprocess.run([OBJDUMP[arch], "-p", path], check=True, capture_output=True,
                          text=True).stdout
    characteristics = int(re.search(r"^Characteristics 0x([0-9a-f]+)", dump, re.M).group(1), 16)
    return {
        "format": re.search(r"file format (\S+)", dump).group(1),
        "magic": re.search(r"^Magic\s+(\S+)", dump, re.M).group(1),
        "subsystem": int(re.search(r"^Subsystem\s+(\S+)", dump, re.M).group(1), 16),
        "dll": bool(characteristics & 0x2000),
        "imports": {name.upper() for name in re.findall(r"DLL Name: (\S+)", dump)},
    }


def check_images(root):
    shapes = [
        ("bin/LoginUpdateWorker.exe", "x86", "pei-i386", "010b", 2, False),
        ("bin/login-update.exe", "x86", "pei-i386", "010b", 3, False),
        ("bin/x86/LoginUpdateLauncher.dll", "x86", "pei-i386", "010b", 3, True),
        ("bin/x64/LoginUpdateLauncher.dll", "x64", "pei-x86-64", "020b", 3, True),
    ]
    for path, arch, form, magic, subsystem, dll in shapes:
        shape = image_shape(os.path.join(root, path), arch)
        expected = {"format": form, "magic": magic, "subsystem": subsystem, "dll": dll,
                    "imports": SYSTEM_DLLS}
        expect(shape == expected, f"{path}: {shape}, expected {expected}")


def check_def_files(root):
    with open(os.path.join(root, "include/login_update/launcher.h")) as f:
        declared = set(re.findall(r"LU_LAUNCHER_API\s+\w+\s+WINAPI\s+(\w+)\(", f.read()))
    expect({"LuPrepareJobA", "LuHandOver", "LuGetLastUpdateA"} <= declared,
           f"the header read as declaring only {sorted(declared)}")
    for arch in ("x86", "x64"):
        with open(os.path.join(root, f"lib/{arch}/LoginUpdateLauncher.def")) as f:
            text = f.read()
        exported = set(re.findall(r"^\s+(Lu\w+)\b", text, re.M))
        expect(exported == declared,
               f"{arch} .def exports {sorted(exported ^ declared)} differently from the header")


def check_sums(root, names):
    with open(os.path.join(root, "SHA256SUMS")) as f:
        lines = f.read().splitlines()
    listed = {}
    for line in lines:
        digest, path = line.split("  ", 1)
        listed[path] = digest
    expect(set(listed) == names - {"SHA256SUMS"},
           f"SHA256SUMS lists {sorted(set(listed) ^ (names - {'SHA256SUMS'}))} wrongly")
    for path, digest in listed.items():
        with open(os.path.join(root, path), "rb") as f:
            actual = hashlib.sha256(f.read()).hexdigest()
        expect(actual == digest, f"{path}: SHA-256 {actual}, SHA256SUMS says {digest}")


def check_consumer(root, work):
    for arch, toolchain in (("x86", "mingw-i686.cmake"), ("x64", "mingw-x86_64.cmake")):
        build = os.path.join(work, "consumer-" + arch)
        configure = subprocess.run(
            ["cmake", "-S", os.path.join(REPO, "tests/package/consumer"), "-B", build,
             f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(REPO, 'cmake', toolchain)}",
             f"-DCMAKE_PREFIX_PATH={root}", "-DCMAKE_BUILD_TYPE=Release"],
            capture_output=True, text=True)
        if configure.returncode != 0:
            failures.append(f"{arch} consumer: configure failed: {configure.stderr[-2000:]}")
            continue
        made = subprocess.run(["cmake", "--build", build], capture_output=True, text=True)
        if made.returncode != 0:
            failures.append(f"{arch} consumer: build failed: {made.stdout[-2000:]}")
            continue
        with open(os.path.join(build, "found.txt")) as f:
            found = f.read().splitlines()
        expect(found == [VERSION, os.path.join(root, "bin/login-update.exe")],
               f"{arch} consumer: find_package gave {found}")
        with_dll = image_shape(os.path.join(build, "with_dll.exe"), arch)["imports"]
        with_static = image_shape(os.path.join(build, "with_static.exe"), arch)["imports"]
        expect("LOGINUPDATELAUNCHER.DLL" in with_dll, f"{arch} with_dll imports {with_dll}")
        expect("LOGINUPDATELAUNCHER.DLL" not in with_static,
               f"{arch} with_static imports {with_static}")
        if arch == "x86":
            os.link(os.path.join(root, "bin/x86/LoginUpdateLauncher.dll"),
                    os.path.join(build, "LoginUpdateLauncher.dll"))
            for program in ("with_dll.exe", "with_static.exe"):
                ran = subprocess.run([os.path.join(REPO, "tools/wine-run"), "--state", WINE_STATE,
                                      os.path.join(build, program)], capture_output=True)
                expect(ran.returncode == 0, f"{program} under Wine exited {ran.returncode}")


def main():
    with tempfile.TemporaryDirectory() as work:
        made = subprocess.run([os.path.join(REPO, "tools/package"), work], capture_output=True,
                              text=True)
        if made.returncode != 0:
            print(made.stdout, made.stderr)
            return 1
        archive = os.path.join(work, NAME + ".zip")
        expect(made.stdout.strip() == archive, f"tools/package printed {made.stdout!r}")
        with zipfile.ZipFile(archive) as package:
            entries = package.namelist()
            expect(all(entry.startswith(NAME + "/") for entry in entries),
                   f"entries outside {NAME}/: {entries}")
            names = {entry[len(NAME) + 1:] for entry in entries}
            expect(names == EXPECTED, f"files {sorted(names ^ EXPECTED)} differ from the list")
            package.extractall(work)
        root = os.path.join(work, NAME)
        check_images(root)
        check_def_files(root)
        check_sums(root, names)
        check_consumer(root, work)
    for failure in failures:
        print(failure)
    print("FAILED" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
