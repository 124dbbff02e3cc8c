#!/usr/bin/env python3
"""The guide's table of the public structures against the compiled header:
every structure of launcher.h, every field in order with its C type, and the
size and offset of each, as a compiler for the architecture lays them out;
and every function of the header WINAPI, the one convention the guide gives.
The compiler writes the numbers into a section of an object file, so nothing
runs. Exits 1 on a difference and prints the table as it should stand.

usage: check_struct_table.py GUIDE HEADER_DIR ARCH=CC [ARCH=CC]  (ARCH x86 or x64)
       check_struct_table.py --write GUIDE HEADER_DIR x86=CC x64=CC
The second form rewrites the guide's table; read the diff before committing.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

BEGIN, END = "<!-- struct-layout -->\n", "<!-- /struct-layout -->\n"
ARCHES = ("x86", "x64")


def structures(header):
    """[(name, [(field, C type)])] of every `typedef struct NAME {...} NAME;`,
    an array's length as a number."""
    text = re.sub(r"/\*.*?\*/", "", header, flags=re.S)
    numbers = dict(re.findall(r"^#define (LU_\w+) (\d+)\b", text, re.M))
    found = []
    for name, body in re.findall(r"typedef struct (\w+) \{(.*?)\} \1;", text, re.S):
        fields = []
        for declaration in body.split(";"):
            declaration = " ".join(declaration.split())
            if not declaration:
                continue
            match = re.fullmatch(r"(.+?)\s*\b(\w+)\s*(\[\s*(\w+)\s*(\*\s*\d+)?\s*\])?", declaration)
            assert match, f"{name}: cannot read the field {declaration!r}"
            kind, field, length, factor = match.group(1), match.group(2), match.group(4), match.group(5)
            if length:
                count = int(numbers.get(length, length)) * int((factor or "*1").strip("* "))
                kind += f"[{count}]"
            fields.append((field, kind))
        found.append((name, fields))
    return found


def layout(header_dir, compiler, found):
    """{(structure, field or None): (offset, size)} as `compiler` lays them out."""
    lines = ["#include <stddef.h>", '#include "login_update/launcher.h"',
             "#define LU_SIZE_OF(s, f) sizeof(((s*)0)->f)",
             '__attribute__((section(".lulay"), used)) const unsigned lu_layout[] = {']
    for name, fields in found:
        lines.append(f"  0, sizeof({name}),")
        lines += [f"  offsetof({name}, {field}), LU_SIZE_OF({name}, {field}),"
                  for field, _ in fields]
    lines.append("};")
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "probe.c")
        with open(source, "w") as f:
            f.write("\n".join(lines) + "\n")
        obj = os.path.join(work, "probe.o")
        subprocess.run([compiler, "-DLU_LAUNCHER_STATIC", "-I", header_dir, "-c", source, "-o", obj],
                       check=True)
        objcopy = re.sub(r"gcc(-posix|-win32)?$", "objcopy", os.path.basename(compiler))
        raw = os.path.join(work, "layout.bin")
        subprocess.run([shutil.which(objcopy) or objcopy, "-O", "binary", "--only-section=.lulay",
                        obj, raw], check=True)
        with open(raw, "rb") as f:
            data = f.read()
    numbers = iter(struct.unpack(f"<{len(data) // 4}I", data))
    result = {}
    for name, fields in found:
        result[(name, None)] = (next(numbers), next(numbers))
        for field, _ in fields:
            result[(name, field)] = (next(numbers), next(numbers))
    return result


def table(found, layouts):
    """The guide's table; an architecture not measured keeps the column
    `current` has (rows of the guide as they stand)."""
    rows = ["| structure | field | C type | x86 offset | x86 size | x64 offset | x64 size |",
            "|---|---|---|---|---|---|---|"]
    for name, fields in found:
        for field, kind in [(None, "")] + fields:
            cells = [f"`{name}`", f"`{field}`" if field else "(whole)", f"`{kind}`" if kind else ""]
            for arch in ARCHES:
                offset, size = layouts[arch][(name, field)]
                cells += ["" if field is None else str(offset), str(size)]
            rows.append("| " + " | ".join(cells) + " |")
    return "\n".join(rows) + "\n"


def guide_rows(guide):
    start, end = guide.find(BEGIN), guide.find(END)
    assert 0 <= start < end, f"the guide has no {BEGIN.strip()} ... {END.strip()} table"
    return start + len(BEGIN), end


def columns_of(text, arch):
    """The table's rows with only the given architecture's columns (and the
    names and types), so that each build checks what it compiled."""
    keep = {"x86": (0, 1, 2, 3, 4), "x64": (0, 1, 2, 5, 6)}[arch]
    out = []
    for row in text.splitlines():
        cells = [cell.strip() for cell in row.strip().strip("|").split("|")]
        out.append(" | ".join(cells[i] for i in keep if i < len(cells)))
    return out


def guide_layout(guide, arch):
    """{(structure, field or None): (offset or None, size)} of the guide's
    table for one architecture, in the table's order."""
    start, end = guide_rows(guide)
    first = {"x86": 3, "x64": 5}[arch]
    layout = {}
    for row in guide[start:end].splitlines()[2:]:
        cells = [cell.strip() for cell in row.strip().strip("|").split("|")]
        field = None if cells[1] == "(whole)" else cells[1].strip("`")
        offset = int(cells[first]) if cells[first] else None
        layout[(cells[0].strip("`"), field)] = (offset, int(cells[first + 1]))
    return layout


def main(argv):
    write = argv[:1] == ["--write"]
    argv = argv[1:] if write else argv
    if len(argv) < 3:
        sys.exit(__doc__)
    guide_path, header_dir, compilers = argv[0], argv[1], dict(a.split("=", 1) for a in argv[2:])
    assert set(compilers) <= set(ARCHES) and (not write or set(compilers) == set(ARCHES)), compilers
    with open(os.path.join(header_dir, "login_update", "launcher.h")) as f:
        header = f.read()
    found = structures(header)
    assert found, "launcher.h read as declaring no structure"
    # The guide gives one calling convention for every function.
    declared = re.findall(r"LU_LAUNCHER_API\s+([\w*]+\s+[\w*]+)\s+\w+\(", header)
    not_winapi = [d for d in declared if not d.endswith("WINAPI")]
    assert declared and not not_winapi, f"functions not declared WINAPI: {not_winapi}"
    layouts = {arch: layout(header_dir, compilers.get(arch, compilers[next(iter(compilers))]), found)
               for arch in ARCHES}
    expected = table(found, layouts)
    with open(guide_path, encoding="utf-8") as f:
        guide = f.read()
    start, end = guide_rows(guide)
    if write:
        with open(guide_path, "w", encoding="utf-8") as f:
            f.write(guide[:start] + expected + guide[end:])
        return 0
    failed = False
    for arch in compilers:
        stands, should = columns_of(guide[start:end], arch), columns_of(expected, arch)
        for at in range(max(len(stands), len(should))):
            a = stands[at] if at < len(stands) else "(missing)"
            b = should[at] if at < len(should) else "(missing)"
            if a != b:
                print(f"{arch}: the guide says  {a}\n{arch}: the header has {b}")
                failed = True
    if failed:
        print("The table as the header lays it out (only the columns of the architectures "
              "compiled here are right):\n" + expected)
        print("Rewrite it with: python3 tests/recipes/check_struct_table.py --write "
              "docs/launcher-guide.md include x86=i686-w64-mingw32-gcc x64=x86_64-w64-mingw32-gcc")
        return 1
    print(f"the guide's table matches the header for {', '.join(sorted(compilers))}: "
          f"{len(found)} structures, {sum(len(f) for _, f in found)} fields")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
