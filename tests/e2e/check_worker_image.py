#!/usr/bin/env python3
"""Checks the built worker image: PE32 i386 of the GUI subsystem, importing
only the system DLLs, with one resource, a well-formed application manifest,
and no larger than the size it is shipped at.

usage: check_worker_image.py OBJDUMP EXE
"""
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

ALLOWED_DLLS = {"ADVAPI32.DLL", "KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL"}
# Every job directory gets a copy of the worker: 320 KiB at most.
MAX_SIZE = 327_680
RT_MANIFEST = 0x18
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)


def file_offset(image, rva):
    """The file offset of a relative virtual address, from the section table."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    table = pe + 24 + optional_size
    for i in range(sections):
        size, address, raw_size, raw_pointer = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        if address <= rva < address + max(size, raw_size):
            return raw_pointer + rva - address
    raise ValueError(f"RVA {rva:#x} is in no section")


def main():
    objdump, exe = sys.argv[1], sys.argv[2]
    dump = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    with open(exe, "rb") as f:
        image = f.read()

    expect(len(image) <= MAX_SIZE, f"the image is {len(image):,} bytes, expected at most {MAX_SIZE:,}")
    expect("file format pei-i386" in dump, "not a PE image for i386")
    expect(re.search(r"^Magic\s+010b\b", dump, re.M), "optional header is not PE32 (010b)")
    expect(re.search(r"^Subsystem\s+00000002\b", dump, re.M), "subsystem is not Windows GUI (2)")
    characteristics = int(re.search(r"^Characteristics 0x([0-9a-f]+)", dump, re.M).group(1), 16)
    expect(not characteristics & 0x2000, "the image is a DLL")

    dlls = {name.upper() for name in re.findall(r"DLL Name: (\S+)", dump)}
    expect(dlls == ALLOWED_DLLS, f"imports {sorted(dlls)}, expected {sorted(ALLOWED_DLLS)}")

    # The resource tree as objdump prints it: entries indented by their depth
    # (type, name, language), named entries printed with "Name:".
    section = dump[dump.find("The .rsrc Resource Directory section"):]
    entries = re.findall(r"^[0-9a-f]+( +)Entry: (?:ID: 0x([0-9a-f]+)|Name: (.*?),)", section, re.M)
    depth = {len(indent) for indent, _, _ in entries}
    levels = sorted(depth)
    def at_level(level):
        return [int(ident, 16) if ident else name for indent, ident, name in entries
                if len(levels) > level and len(indent) == levels[level]]
    types, names = at_level(0), at_level(1)
    leaves = re.findall(r"Leaf: Addr: 0x([0-9a-f]+), Size: 0x([0-9a-f]+)", section)
    expect(types == [RT_MANIFEST],
           f"resource types {types}, expected only the manifest (24): no icon, no version")
    expect(names == [1], f"manifest resource ids {names}, expected [1]")
    if len(leaves) != 1:
        return report(exe)

    address, size = (int(v, 16) for v in leaves[0])
    start = file_offset(image, address)
    manifest = image[start:start + size]
    try:
        root = ET.fromstring(manifest)
    except ET.ParseError as error:
        failures.append(f"the manifest is not well-formed XML: {error}")
        return report(exe)
    expect(root.tag == ASM_V1 + "assembly", f"manifest root is {root.tag}")
    identity = root.find(ASM_V1 + "assemblyIdentity")
    expect(identity is not None, "no assemblyIdentity")
    if identity is not None:
        for key, value in (("version", "1.0.0.0"), ("processorArchitecture", "x86"), ("type", "win32")):
            expect(identity.get(key) == value, f"assemblyIdentity {key}={identity.get(key)!r}, expected {value!r}")
        expect(identity.get("name"), "assemblyIdentity has no name")
    level = root.find(f".//{ASM_V3}requestedExecutionLevel")
    expect(level is not None, "no requestedExecutionLevel")
    if level is not None:
        expect(level.get("level") == "asInvoker", f"execution level {level.get('level')!r}")
        expect(level.get("uiAccess") == "false", f"uiAccess {level.get('uiAccess')!r}")
    return report(exe)


def report(exe):
    for failure in failures:
        print(f"{exe}: {failure}")
    print(f"{exe}: {'FAILED' if failures else 'ok'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
