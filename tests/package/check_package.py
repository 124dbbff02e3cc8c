#!/usr/bin/env python3
"""Builds the release package and checks it: the files it must hold and no
others, the shapes and import lists of its exes and DLLs, the .def against the
header, the checksums, the static library's members, and launchers built from
the unpacked zip for both architectures as its user builds them: with the
guide's gcc line, the shipped example through the shipped toolchain file, and
a C and C++ project through CMAKE_PREFIX_PATH; each run under Wine. Also the
version that the tool prints, the DLLs' version resources and the changelog
carry, the license, and find_package refusing a package without the helper.

usage: check_package.py REPO VERSION WINE_STATE WINE64_STATE
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

REPO, VERSION, WINE_STATE, WINE64_STATE = sys.argv[1:5]
NAME = f"LoginUpdate-{VERSION}"
SYSTEM_DLLS = {"ADVAPI32.DLL", "KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL"}
OBJDUMP = {"x86": "i686-w64-mingw32-objdump", "x64": "x86_64-w64-mingw32-objdump"}
TRIPLET = {"x86": "i686-w64-mingw32", "x64": "x86_64-w64-mingw32"}
TOOLCHAIN = {"x86": "toolchain/mingw-i686.cmake", "x64": "toolchain/mingw-x86_64.cmake"}
EXPECTED = {
    "SHA256SUMS", "LICENSE", "CHANGELOG.md", "README.md", "bin/LoginUpdateWorker.exe", "bin/login-update.exe",
    "include/login_update/launcher.h", "include/login_update/launcher.hpp",
    "doc/launcher-guide.md", "publisher/sign-release.sh",
    "lib/cmake/LoginUpdate/LoginUpdateConfig.cmake",
    "lib/cmake/LoginUpdate/LoginUpdateConfigVersion.cmake",
    "toolchain/mingw-i686.cmake", "toolchain/mingw-x86_64.cmake",
    "example/CMakeLists.txt", "example/launcher.c",
} | {f"recipes/{os.path.relpath(os.path.join(where, name), os.path.join(REPO, 'docs/recipes'))}"
     for where, _, names in os.walk(os.path.join(REPO, "docs/recipes")) for name in names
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


def run_under_wine(arch, program, *arguments):
    state = ["--state", WINE_STATE] if arch == "x86" else ["--state", WINE64_STATE, "--arch", "win64"]
    ran = subprocess.run([os.path.join(REPO, "tools/wine-run"), *state, program, *arguments],
                         capture_output=True)
    return ran.returncode, ran.stdout.decode("ascii", "replace").strip()


def check_launcher(arch, program, with_dll, printed="no update yet"):
    """A launcher built against the package: its imports, and its run under
    Wine (the example asks the kit about its own exe, which no update
    touched)."""
    name = os.path.basename(program)
    imports = image_shape(program, arch)["imports"]
    allowed = SYSTEM_DLLS | ({"LOGINUPDATELAUNCHER.DLL"} if with_dll else set())
    expect(imports <= allowed and ("LOGINUPDATELAUNCHER.DLL" in imports) == with_dll,
           f"{arch} {name} imports {sorted(imports)}")
    code, out = run_under_wine(arch, program)
    expect((code, out) == (0, printed),
           f"{arch} {name} under Wine: exit {code}, printed {out!r}")


def members_defining(archive, arch, pattern):
    listing = subprocess.run([f"{TRIPLET[arch]}-nm", "-A", "--defined-only", archive],
                             check=True, capture_output=True, text=True).stdout
    return {line.split(":")[1] for line in listing.splitlines()
            if re.search(r"\s[TD]\s_?" + pattern + r"\b", line)}


def linked_members(map_file):
    with open(map_file) as f:
        return set(re.findall(r"libLoginUpdateLauncher\.a\(([^)]+)\)", f.read()))


def check_static_library(root, arch):
    """The archive holds the kit and the layers below it, not the helper's
    transaction and run."""
    archive = os.path.join(root, f"lib/{arch}/libLoginUpdateLauncher.a")
    members = set(subprocess.run([f"{TRIPLET[arch]}-ar", "t", archive], check=True,
                                 capture_output=True, text=True).stdout.split())
    helper_only = {name + ".obj" for module in ("transaction", "run")
                   for name in os.listdir(os.path.join(REPO, "src/core", module))
                   if name.endswith(".cpp")}
    expect(helper_only and not members & helper_only,
           f"{arch} static library holds the helper's {sorted(members & helper_only)}")


TEXT_ONLY = r"""
#include <stdio.h>
#include <string.h>
#include "login_update/launcher.h"
int main(void) {
  char buffer[16];
  LU_ERROR error = {0};
  int code = LuAnsiToUtf8("kit", buffer, sizeof buffer, &error);
  if (code == LU_OK && strcmp(buffer, "kit") == 0)
    puts(buffer);
  return code;
}
"""


def check_gcc_line(root, work, arch):
    """The guide's one link line, from the package's folder: a plain C program
    that needs nothing else, and one that converts text only and so links none
    of the job's objects."""
    build = os.path.join(work, "gcc-" + arch)
    os.makedirs(build)
    with open(os.path.join(build, "text_only.c"), "w") as f:
        f.write(TEXT_ONLY)
    archive = f"lib/{arch}/libLoginUpdateLauncher.a"
    for source, exe, printed in (
            (os.path.join(root, "example/launcher.c"), "launcher.exe", "no update yet"),
            (os.path.join(build, "text_only.c"), "text_only.exe", "kit")):
        made = subprocess.run(
            [f"{TRIPLET[arch]}-gcc", "-DLU_LAUNCHER_STATIC", "-I", "include", source, archive,
             "-static", "-lstdc++", "-ladvapi32", "-luser32", "-o", os.path.join(build, exe),
             f"-Wl,-Map,{os.path.join(build, exe)}.map"],
            cwd=root, capture_output=True, text=True)
        if made.returncode != 0:
            failures.append(f"{arch} gcc line for {exe} failed: {made.stderr[-2000:]}")
            return
        check_launcher(arch, os.path.join(build, exe), False, printed)
    job_calls = members_defining(os.path.join(root, archive), arch, r"Lu(PrepareJobA|HandOver)")
    text_only = linked_members(os.path.join(build, "text_only.exe.map"))
    expect(job_calls and not text_only & job_calls,
           f"{arch} text-only program links the job's {sorted(text_only & job_calls)}")


def cmake_build(source, build, options):
    configure = subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                                *options], capture_output=True, text=True)
    if configure.returncode != 0:
        failures.append(f"{build}: configure failed: {configure.stderr[-2000:]}")
        return False
    made = subprocess.run(["cmake", "--build", build], capture_output=True, text=True)
    if made.returncode != 0:
        failures.append(f"{build}: build failed: {made.stdout[-2000:]}")
        return False
    return True


def check_example(root, work, arch):
    """The shipped example, a C-only project, as the package's README builds
    it: the shipped toolchain file alone finds the package."""
    build = os.path.join(work, "example-" + arch)
    if cmake_build(os.path.join(root, "example"), build,
                   ["--toolchain", os.path.join(root, TOOLCHAIN[arch])]):
        check_launcher(arch, os.path.join(build, "launcher_static.exe"), False)
        check_launcher(arch, os.path.join(build, "launcher_dll.exe"), True)


def check_consumer(root, work, arch):
    """A C and C++ project of the launcher's own, its toolchain the build's,
    the package through CMAKE_PREFIX_PATH."""
    build = os.path.join(work, "consumer-" + arch)
    toolchain = {"x86": "mingw-i686.cmake", "x64": "mingw-x86_64.cmake"}[arch]
    if not cmake_build(os.path.join(REPO, "tests/package/consumer"), build,
                       [f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(REPO, 'cmake', toolchain)}",
                        f"-DCMAKE_PREFIX_PATH={root}"]):
        return
    with open(os.path.join(build, "found.txt")) as f:
        found = f.read().splitlines()
    expect(found == [VERSION, os.path.join(root, "bin/login-update.exe")],
           f"{arch} consumer: find_package gave {found}")
    check_launcher(arch, os.path.join(build, "with_static.exe"), False, "")
    os.link(os.path.join(root, f"bin/{arch}/LoginUpdateLauncher.dll"),
            os.path.join(build, "LoginUpdateLauncher.dll"))
    check_launcher(arch, os.path.join(build, "with_dll.exe"), True, "")


def version_resource(path):
    """The fixed file version ("A.B.C.D") and the StringFileInfo values of a
    PE image's version resource, read from its bytes."""
    with open(path, "rb") as f:
        data = f.read()
    key = data.find("VS_VERSION_INFO".encode("utf-16-le"))
    at = data.find(struct.pack("<I", 0xFEEF04BD), key, key + 40)
    if key < 0 or at < 0:
        return None, {}
    ms, ls = struct.unpack_from("<II", data, at + 8)
    fixed = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    strings = {}
    for key in ("FileVersion", "ProductVersion"):
        # The key, its NUL and padding to 4 bytes, then the value up to its NUL.
        start = data.find(key.encode("utf-16-le") + b"\0\0", at)
        if start < 0:
            continue
        start += len(key) * 2
        while data[start:start + 2] == b"\0\0":
            start += 2
        end = start
        while end < len(data) and data[end:end + 2] != b"\0\0":
            end += 2
        strings[key] = data[start:end].decode("utf-16-le", "replace")
    return fixed, strings


def check_version(root):
    """One version everywhere: the package's name, the tool's --version, both
    DLLs' version resources, the changelog's newest heading."""
    numbers = (VERSION.split(".") + ["0"] * 4)[:4]
    for arch in ("x86", "x64"):
        dll = f"bin/{arch}/LoginUpdateLauncher.dll"
        fixed, strings = version_resource(os.path.join(root, dll))
        expect(fixed == ".".join(numbers), f"{dll}: FILEVERSION {fixed}, expected {VERSION}")
        expect((strings.get("FileVersion"), strings.get("ProductVersion")) == (VERSION, VERSION),
               f"{dll}: version strings {strings}, expected {VERSION}")
    code, out = run_under_wine("x86", os.path.join(root, "bin/login-update.exe"), "--version")
    expect((code, out) == (0, f"login-update {VERSION}"),
           f"login-update --version: exit {code}, printed {out!r}")
    with open(os.path.join(root, "CHANGELOG.md"), encoding="utf-8") as f:
        headings = re.findall(r"^## (\S+)", f.read(), re.M)
    expect(headings[:1] == [VERSION], f"CHANGELOG.md's newest heading is {headings[:1]}, not {VERSION}")


def check_license(root):
    with open(os.path.join(root, "LICENSE"), encoding="utf-8") as f:
        text = f.read()
    expect(text.startswith("MIT License\n") and "Permission is hereby granted, free of charge" in text
           and "All rights reserved" not in text, "LICENSE is not the MIT license")
    with open(os.path.join(REPO, "LICENSE"), encoding="utf-8") as f:
        expect(f.read() == text, "the package's LICENSE is not the repository's")


def check_missing_helper(root, work):
    """find_package refuses a package without the helper, naming the file,
    rather than a launcher that builds and fails at its first update."""
    broken = os.path.join(work, "without-helper")
    shutil.copytree(root, broken)
    os.remove(os.path.join(broken, "bin/LoginUpdateWorker.exe"))
    configure = subprocess.run(
        ["cmake", "-S", os.path.join(REPO, "tests/package/consumer"),
         "-B", os.path.join(work, "consumer-without-helper"),
         f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(REPO, 'cmake', 'mingw-i686.cmake')}",
         f"-DCMAKE_PREFIX_PATH={broken}"], capture_output=True, text=True)
    said = " ".join(configure.stderr.split())
    expect(configure.returncode != 0 and f"lacks bin/LoginUpdateWorker.exe" in said,
           f"find_package without the helper: exit {configure.returncode}, said {said[-600:]!r}")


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
        check_version(root)
        check_license(root)
        check_missing_helper(root, work)
        for arch in ("x86", "x64"):
            check_static_library(root, arch)
            check_gcc_line(root, work, arch)
            check_example(root, work, arch)
            check_consumer(root, work, arch)
    for failure in failures:
        print(failure)
    print("FAILED" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
