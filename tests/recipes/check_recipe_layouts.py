#!/usr/bin/env python3
"""The structures that the guide's recipes declare lay out as the guide's
table says, measured by each language itself: the Go recipe's (reflect, for
386 and amd64), and those of C#, Pascal and Python (Marshal.OffsetOf, a
record's field addresses, ctypes) for x64, the one architecture whose code
their Debian compilers and runtimes run here; each of those recipes
compiles (mcs, fpc, py_compile) and derives its pointers' size from the
architecture.

usage: check_recipe_layouts.py WORK_DIR
"""
import ctypes
import importlib.util
import os
import py_compile
import re
import shutil
import subprocess
import sys

from check_struct_table import guide_layout

# The recipe is imported from the source tree, which it must not write into.
sys.dont_write_bytecode = True

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RECIPES = os.path.join(SOURCE, "docs", "recipes")
with open(os.path.join(SOURCE, "docs", "launcher-guide.md"), encoding="utf-8") as f:
    GUIDE_TEXT = f.read()
GUIDES = {arch: guide_layout(GUIDE_TEXT, arch) for arch in ("x86", "x64")}
GUIDE = GUIDES["x64"]
STRUCTURES = {name for name, _ in GUIDE}
WORK = None  # set by main


def compare(language, measured, declared, arch="x64"):
    """measured: {(structure, field or None): (offset or None, size)}."""
    GUIDE = GUIDES[arch]
    language += f" ({arch})"
    wrong = []
    for name in declared:
        fields = [field for structure, field in GUIDE if structure == name]
        for field in fields:
            want = GUIDE[(name, field)]
            got = measured.get((name, field))
            if got != want:
                wrong.append(f"{language}: {name}.{field or '(whole)'} (offset, size) is {got}, "
                             f"the table says {want}")
    extra = {key for key in measured if key[0] in declared} - {k for k in GUIDE if k[0] in declared}
    wrong += [f"{language}: {name}.{field} is not in the table" for name, field in sorted(extra)]
    if not declared:
        wrong.append(f"{language}: the recipe declares none of the structures")
    return wrong


def lines_to_layout(text):
    measured = {}
    for line in text.splitlines():
        name, field, offset, size = line.split()
        whole = field == "(whole)"
        measured[(name, None if whole else field)] = (None if whole else int(offset), int(size))
    return measured


def python_recipe():
    path = os.path.join(RECIPES, "python", "login_update.py")
    py_compile.compile(path, cfile=os.path.join(WORK, "login_update.pyc"), doraise=True)
    spec = importlib.util.spec_from_file_location("login_update", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    measured, declared = {}, set()
    for name in STRUCTURES:
        kind = getattr(module, name, None)
        if kind is None:
            continue
        declared.add(name)
        measured[(name, None)] = (None, ctypes.sizeof(kind))
        for field, _ in kind._fields_:
            measured[(name, field)] = (getattr(kind, field).offset, getattr(kind, field).size)
    return compare("Python", measured, declared)


CS_LAYOUT = """
using System;
using System.Reflection;
using System.Runtime.InteropServices;
static class Layout {
  // The bytes a field takes when marshalled: a fixed array's SizeConst
  // elements, a string's pointer, or its type's own size.
  static int SizeOf(FieldInfo f) {
    var how = (MarshalAsAttribute)Attribute.GetCustomAttribute(f, typeof(MarshalAsAttribute));
    if (how != null && how.Value == UnmanagedType.ByValTStr) return how.SizeConst * 2;
    if (how != null && how.Value == UnmanagedType.ByValArray)
      return how.SizeConst * Marshal.SizeOf(f.FieldType.GetElementType());
    if (f.FieldType == typeof(string)) return IntPtr.Size;
    return Marshal.SizeOf(f.FieldType);
  }
  static void Main() {
    foreach (Type t in typeof(LoginUpdate.Kit).Assembly.GetTypes()) {
      if (!t.IsValueType || !t.Name.StartsWith("LU_")) continue;
      Console.WriteLine(t.Name + " (whole) 0 " + Marshal.SizeOf(t));
      foreach (var f in t.GetFields())
        if (!f.IsStatic)
          Console.WriteLine(t.Name + " " + f.Name + " " + Marshal.OffsetOf(t, f.Name) + " " + SizeOf(f));
    }
  }
}
"""


def csharp_recipe():
    layout, exe = os.path.join(WORK, "layout.cs"), os.path.join(WORK, "layout.exe")
    with open(layout, "w") as f:
        f.write(CS_LAYOUT)
    subprocess.run(["mcs", "-nologo", "-warnaserror", f"-out:{exe}",
                    os.path.join(RECIPES, "csharp", "LoginUpdate.cs"), layout], check=True)
    measured = lines_to_layout(subprocess.run(["mono", exe], check=True, capture_output=True,
                                              text=True).stdout)
    return compare("C#", measured, {name for name, _ in measured})


def pascal_recipe():
    unit = os.path.join(RECIPES, "pascal", "LoginUpdate.pas")
    with open(unit) as f:
        declared = set(re.findall(r"^\s+(LU_\w+) = record", f.read(), re.M)) & STRUCTURES
    body = ["program layout;", "{$MODE DELPHI}", "uses LoginUpdate;", "var"]
    body += [f"  v_{name}: {name};" for name in sorted(declared)]
    body.append("begin")
    for name in sorted(declared):
        body.append(f"  WriteLn('{name} (whole) 0 ', SizeOf({name}));")
        for structure, field in GUIDE:
            if structure == name and field:
                body.append(f"  WriteLn('{name} {field} ', PtrUInt(@v_{name}.{field}) - "
                            f"PtrUInt(@v_{name}), ' ', SizeOf(v_{name}.{field}));")
    body.append("end.")
    work = os.path.join(WORK, "pascal")
    # Afresh: fpc would take a unit compiled before within the same second.
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    program = os.path.join(work, "layout.pas")
    with open(program, "w") as f:
        f.write("\n".join(body) + "\n")
    # The DLL's functions are not called: an empty library satisfies the
    # link, and smart linking leaves the unreferenced calls out.
    subprocess.run(["ar", "rc", os.path.join(work, "libLoginUpdateLauncher.dll.a")], check=True)
    subprocess.run(["fpc", "-v0", "-Sew", "-CX", "-XX", f"-Fl{work}", f"-FU{work}",
                    f"-Fu{os.path.dirname(unit)}", program, f"-o{os.path.join(work, 'layout')}"],
                   check=True, stdout=subprocess.DEVNULL)
    measured = lines_to_layout(subprocess.run([os.path.join(work, "layout")], check=True,
                                              capture_output=True, text=True).stdout)
    return compare("Pascal", measured, declared)


GO_LAYOUT = """package main

import (
	"fmt"
	"reflect"
)

func main() {
	for _, v := range []interface{}{%s} {
		t := reflect.TypeOf(v)
		fmt.Println(t.Name(), "(whole)", 0, t.Size())
		for i := 0; i < t.NumField(); i++ {
			fmt.Println(t.Name(), t.Field(i).Name, t.Field(i).Offset, t.Field(i).Type.Size())
		}
	}
}
"""


def go_environment(goos, goarch, work):
    """Go as the recipes build: the standard library only, no cgo, no
    modules, nothing fetched, its cache below `work`."""
    return dict(os.environ, GOOS=goos, GOARCH=goarch, CGO_ENABLED="0", GO111MODULE="off",
                GOFLAGS="", GOPROXY="off", GOCACHE=os.path.join(work, "gocache"),
                GOPATH=os.path.join(work, "gopath"))


def c_name(go_name):
    """luJobOptionsW -> LU_JOB_OPTIONS_W, StartupGraceMs -> startup_grace_ms,
    by the letters alone."""
    return go_name.replace("_", "").lower()


def go_recipe():
    with open(os.path.join(RECIPES, "go-dll", "kit.go")) as f:
        kit = f.read()
    types = re.findall(r"^type (\w+) struct", kit, re.M)
    work = os.path.join(WORK, "go-layout")
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "kit.go"), "w") as f:
        f.write(kit)
    with open(os.path.join(work, "main.go"), "w") as f:
        f.write(GO_LAYOUT % ", ".join(name + "{}" for name in types))
    by_letters = {c_name(name): name for name in STRUCTURES}
    fields = {c_name(f"{s}.{f}"): (s, f) for s, f in GUIDE if f}
    wrong = []
    for arch, goarch in (("x86", "386"), ("x64", "amd64")):
        exe = os.path.join(work, "layout-" + goarch)
        subprocess.run(["go", "build", "-o", exe, "."], cwd=work,
                       env=go_environment("linux", goarch, WORK), check=True)
        measured = {}
        for line in subprocess.run([exe], check=True, capture_output=True,
                                   text=True).stdout.splitlines():
            go_type, go_field, offset, size = line.split()
            name = by_letters.get(c_name(go_type), go_type)
            if go_field == "(whole)":
                measured[(name, None)] = (None, int(size))
            else:
                key = fields.get(c_name(f"{name}.{go_field}"), (name, go_field))
                measured[key] = (int(offset), int(size))
        wrong += compare("Go", measured, {name for name, _ in measured}, arch)
    return wrong


def main():
    global WORK
    WORK = sys.argv[1]
    os.makedirs(WORK, exist_ok=True)
    wrong = go_recipe() + python_recipe() + csharp_recipe() + pascal_recipe()
    for line in wrong:
        print(line)
    print("FAILED" if wrong else "the Go, C#, Pascal and Python recipes match the table")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
