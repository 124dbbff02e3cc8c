#!/usr/bin/env python3
"""The guide's recipes as a launcher author runs them, under Wine: the Go
launchers (through the tool and through the DLL), cross-compiled for
windows/386 by the system's Go, and the batch file under Wine's cmd. Each
runs a whole update, and one whose new exe dies at its start and is rolled
back. Also the tool's reference: its help and the guide's synopsis against
the options, exit codes and JSON fields the tool has.

usage: recipes_wine_test.py WINE_RUN STATE BUILD_DIR SOURCE_DIR [TEST ...]
"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

WINE_RUN, STATE, BUILD, SOURCE = sys.argv[1:5]
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(SOURCE, "tests", "tool", "wine"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_recipe_layouts import go_environment  # noqa: E402
from wine_game import CONSOLE, GameFolder, WineBed  # noqa: E402

BED = WineBed(WINE_RUN, STATE)
RECIPES = os.path.join(SOURCE, "docs", "recipes")
# The new exe that dies at once with exit code 26, which the helper reports
# in hexadecimal.
DIES = "<<sim:exit 26 0>>"
DIED = "新登录器提前退出，退出码：0000001A"
# Its reason as the launchers print it under the detail.
DIED_REASON = "reason 44 new-launcher-exited: The new launcher exited early with exit code 0x0000001A"


def payload(marker):
    with open(os.path.join(BUILD, "tests", "e2e", "update", "e2e_payload.exe"), "rb") as f:
        return f.read() + marker.encode()


def go_build(recipe, source=None, name=None):
    """The recipe's exe, built as the guide says: Go's standard library only,
    no cgo, no network."""
    out = os.path.join(BUILD, "recipes", (name or recipe) + ".exe")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    subprocess.run(["go", "build", "-o", out, "."], cwd=source or os.path.join(RECIPES, recipe),
                   env=go_environment("windows", "386", os.path.join(BUILD, "recipes")),
                   check=True)
    with open(out, "rb") as f:
        return f.read()


class Game(GameFolder):
    """C:\\<name>\\Game: Launcher.exe, the tool, the helper and the DLL side by
    side, as a launcher ships them; Downloads\\Launcher-v2.exe the new exe."""

    def __init__(self, name, old, new):
        super().__init__(BED, BUILD, name, ("Game", "Downloads"))
        for program in ("login-update.exe", "LoginUpdateWorker.exe", "LoginUpdateLauncher.dll"):
            shutil.copy(os.path.join(BUILD, program), self.path("Game"))
        self.old, self.new = old, new
        self.write("Game/Launcher.exe", old)
        self.write("Downloads/Launcher-v2.exe", new)
        self.download = self.win + "\\Downloads\\Launcher-v2.exe"

    def report(self, seconds=90):
        """What the launcher that the helper started wrote at its start."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                with open(self.path("Game/last-update.txt"), encoding="utf-8") as f:
                    text = f.read()
                if text.endswith("\n"):
                    return text.splitlines()
            except FileNotFoundError:
                pass
            time.sleep(0.25)
        raise AssertionError(f"{self.win}: no launcher reported the last update")


class GoLaunchers(unittest.TestCase):
    """Each Go launcher hands its own update over and, started again with
    "1", reports what became of it."""

    @classmethod
    def setUpClass(cls):
        cls.launchers = {recipe: go_build(recipe) for recipe in ("go-tool", "go-dll")}

    def hand_over(self, recipe, outcome, new=None):
        launcher = self.launchers[recipe]
        # The new version is the same program with other bytes at its end.
        game = Game(f"lu-recipe-{recipe}-{outcome}", launcher,
                    new or launcher + b"<<version 2>>")
        code, out, err = BED.run(game.target, "update", game.download)
        self.assertEqual(code, 0, (out + err).decode("utf-8", "replace"))
        return game

    def check_whole_update(self, recipe):
        game = self.hand_over(recipe, "good")
        self.assertEqual(game.report()[0], "updated")
        self.assertEqual(game.read("Game/Launcher.exe"), game.new)

    def check_rollback(self, recipe):
        game = self.hand_over(recipe, "dies", payload(DIES))
        self.assertEqual(game.report()[:2], ["update failed: " + DIED, DIED_REASON])
        self.assertEqual(game.read("Game/Launcher.exe"), game.old)

    def test_through_the_dll_a_refused_new_exe_is_told_with_its_reason(self):
        game = Game("lu-recipe-go-dll-refused", self.launchers["go-dll"], b"MZ not an exe")
        code, out, err = BED.run(game.target, "update", game.download)
        said = (out + err).decode("utf-8", "replace").strip()
        self.assertEqual(code, 1, said)
        # The code, the message in UTF-8, then its reason with the English text.
        self.assertRegex(said, r"^2: 更新文件过短：C:\\lu-recipe-go-dll-refused\\Downloads\\"
                         r"Launcher-v2\.exe.* \[reason 33 payload-too-short: The new exe is too "
                         r"short: .+\]$")
        self.assertEqual(game.read("Game/Launcher.exe"), game.old)

    def test_through_the_tool_a_whole_update(self):
        self.check_whole_update("go-tool")

    def test_through_the_tool_a_new_exe_that_dies_is_rolled_back_and_the_old_one_says_why(self):
        self.check_rollback("go-tool")

    def test_through_the_dll_a_whole_update(self):
        self.check_whole_update("go-dll")

    def test_through_the_dll_a_new_exe_that_dies_is_rolled_back_and_the_old_one_says_why(self):
        self.check_rollback("go-dll")


class BatchFile(unittest.TestCase):
    """update.bat beside a launcher that is not running, under Wine's cmd."""

    def run_script(self, name, new):
        game = Game(name, payload("<<sim:exit 0 6000>>"), new)
        shutil.copy(os.path.join(RECIPES, "update.bat"), game.path("Game"))
        code, out, err = BED.run("cmd", "/c", game.win + "\\Game\\update.bat", game.download)
        return game, code, out.decode(CONSOLE, "replace") + err.decode(CONSOLE, "replace")

    def test_a_whole_update(self):
        game, code, said = self.run_script("lu-recipe-bat-good", payload("<<sim:exit 0 4000>>"))
        self.assertEqual(code, 0, said)
        self.assertTrue(said.rstrip().endswith("Updated."), said)
        self.assertEqual(game.read("Game/Launcher.exe"), game.new)

    def test_a_new_exe_that_dies_is_rolled_back(self):
        game, code, said = self.run_script("lu-recipe-bat-dies", payload(DIES))
        self.assertEqual(code, 2, said)
        self.assertIn("The update failed and was rolled back:", said)
        with open(game.path("Game/last-update.json"), encoding="utf-8") as f:
            self.assertIn(DIED, f.read())
        self.assertEqual(game.read("Game/Launcher.exe"), game.old)

    def test_a_refused_new_exe_is_not_handed_over(self):
        game, code, said = self.run_script("lu-recipe-bat-refused", b"MZ not an exe")
        self.assertEqual(code, 1, said)
        self.assertIn("The update was not handed over: login-update exit code 3", said)
        self.assertEqual(game.read("Game/Launcher.exe"), game.old)


class VersionResource(unittest.TestCase):
    """The version-resource recipe through windres as a .syso, which Go
    links by itself: the builds of two versions are told apart by
    --newer-only."""

    def build(self, version):
        source = os.path.join(BUILD, "recipes", "versioned-" + version)
        shutil.rmtree(source, ignore_errors=True)
        shutil.copytree(os.path.join(RECIPES, "go-tool"), source)
        subprocess.run(["i686-w64-mingw32-windres", f"-DLAUNCHER_VERSION={version.replace('.', ',')}",
                        f"-DLAUNCHER_VERSION_DOTS={version}", "-O", "coff",
                        os.path.join(RECIPES, "version", "version.rc"),
                        "-o", os.path.join(source, "rsrc_windows_386.syso")], check=True)
        return go_build("go-tool", source, "versioned-" + version)

    def test_a_newer_build_passes_newer_only_and_an_older_one_does_not(self):
        game = Game("lu-recipe-version", self.build("1.0.0.0"), self.build("2.0.0.0"))
        older = game.win + "\\Downloads\\Launcher-v0.exe"
        game.write("Downloads/Launcher-v0.exe", self.build("0.9.0.0"))
        for payload, code in ((game.download, 0), (older, 1)):
            done, out, err = BED.run(game.tool, "verify", "--target", game.target, "--payload",
                                     payload, "--newer-only")
            self.assertEqual(done, code, (out + err).decode(CONSOLE, "replace"))
        self.assertIn("0.9.0.0", out.decode(CONSOLE))


class Reference(unittest.TestCase):
    """Every option the tool's source parses, every exit code it has and
    every JSON field it prints is in its help and in the guide; every option
    a subcommand's help names is one that subcommand takes."""

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE, "src", "tool", "tool.cpp"), encoding="utf-8") as f:
            cls.options = set(re.findall(r'"(--[a-z][a-z-]*)"', f.read()))
        with open(os.path.join(SOURCE, "src", "tool", "tool.h"), encoding="utf-8") as f:
            cls.codes = set(re.findall(r"kExit\w+ = (\d+);", f.read()))
        with open(os.path.join(SOURCE, "docs", "launcher-guide.md"), encoding="utf-8") as f:
            cls.guide = f.read()
        cls.tool = os.path.join(BUILD, "login-update.exe")

    def help_of(self, *words):
        code, out, err = BED.run(self.tool, *words, "--help")
        self.assertEqual((code, err), (0, b""), words)
        return out.decode(CONSOLE)

    def section(self, marker):
        return self.guide.split(f"<!-- {marker} -->")[1].split(f"<!-- /{marker} -->")[0]

    def test_every_option_and_exit_code_is_in_the_help_and_the_guide(self):
        self.assertTrue({"--target", "--pin", "--json", "--version"} <= self.options, self.options)
        self.assertEqual(self.codes, {"0", "1", "2", "3"})
        text = self.help_of()
        synopsis = self.section("synopsis")
        options_table = self.guide.split("<!-- /synopsis -->")[1].split("\n\n")[1]
        for option in self.options:
            self.assertIn(option, text, "the tool's --help")
            self.assertIn(f"`{option}", options_table, "the guide's table of options")
            if option not in ("--help", "--version"):
                self.assertIn(option, synopsis, "the guide's synopsis")
        for command in ("hand-over", "verify", "status", "check", "prune", "recover"):
            self.assertIn(f"login-update {command}", text)
            self.assertIn(f"login-update {command}", synopsis)
            lines = self.help_of(command).splitlines()
            self.assertEqual([c for c in sorted(self.codes) if f"  {c}  " not in "\n".join(lines)],
                             [], f"{command} --help lists every exit code")
        tool_codes = self.guide.split("| exit code | means |")[1].split("\n\n")[0]
        for code in self.codes:
            self.assertIn(f"\n| {code} |", tool_codes)

    def test_each_subcommands_help_names_exactly_the_options_it_takes(self):
        def takes(command, option):
            _, _, err = BED.run(self.tool, command, option, "x")
            return f"未知选项：{option}" not in err.decode(CONSOLE)

        commands = ("hand-over", "verify", "status", "check", "prune", "recover")
        probes = [(c, o) for c in commands for o in sorted(self.options - {"--help", "--version"})]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            taken = dict(zip(probes, pool.map(lambda probe: takes(*probe), probes)))
        for command in commands:
            named = set(re.findall(r"^\s+(--[a-z-]+)", self.help_of(command), re.M))
            accepted = {option for (c, option), yes in taken.items() if c == command and yes}
            self.assertEqual(named, accepted, f"{command} --help")

    def test_the_json_fields_and_their_types_are_the_guides(self):
        game = GameFolder(BED, BUILD, "lu-recipe-json", ("Game",))
        code, out, err = BED.run(self.tool, "status", game.target, "--json")
        self.assertEqual((code, err), (0, b""))
        printed = json.loads(out.decode("utf-8"))
        table = dict(re.findall(r"^\| `(\w+)` \| ([^|]+) \|", self.section("json-fields"), re.M))
        self.assertEqual(set(printed), set(table))
        kinds = {str: "string", type(None): "null", list: "array", dict: "object", bool: "boolean"}
        for field, value in printed.items():
            self.assertIn(kinds[type(value)], table[field], field)
        text = self.help_of("status")
        for field in table:
            self.assertIn(f"    {field} ", text, "status --help")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
