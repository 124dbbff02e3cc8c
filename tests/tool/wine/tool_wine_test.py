#!/usr/bin/env python3
"""login-update.exe under Wine: real hand-overs, by a waiting parent and with
--self, ending in real updates; the outputs of status (text and JSON), check,
prune and recover; refused command lines with their messages and exit codes.

usage: tool_wine_test.py WINE_RUN STATE BUILD_DIR VERSION [TEST ...]
"""
import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_game import CONSOLE, GameFolder, WineBed  # noqa: E402

WINE_RUN, STATE, BUILD, VERSION = sys.argv[1:5]
BED = WineBed(WINE_RUN, STATE)
run = BED.run


def image(version, marker):
    with open(os.path.join(BUILD, "tests", "e2e", "update", "e2e_payload.exe"), "rb") as f:
        return f.read() + f"<<version {version}>>{marker}".encode()


class Game(GameFolder):
    """C:\\<name>: Game\\Launcher.exe (v1), Downloads\\Launcher-v2.exe, the tool and the helper."""

    def __init__(self, name, new_marker="<<sim:exit 0 4000>>"):
        super().__init__(BED, BUILD, name, ("Game", "Downloads"))
        self.payload = self.win + "\\Downloads\\Launcher-v2.exe"
        self.old = image("v1", "<<sim:stay>>")
        self.new = image("v2", new_marker)
        self.write("Game/Launcher.exe", self.old)
        self.write("Downloads/Launcher-v2.exe", self.new)

    def unix(self, windows_path):
        assert windows_path.startswith(self.win + "\\"), windows_path
        return self.path(windows_path[len(self.win) + 1:])

    def hand_over_words(self, *extra):
        return [self.tool, "hand-over", "--target", self.target, "--payload", self.payload,
                "--helper", self.win + "\\LoginUpdateWorker.exe", "--grace", "1000",
                "--parent-timeout", "20000", *extra]


class HandOver(unittest.TestCase):
    @staticmethod
    def launcher_and_tool(job_unix):
        """The job's ParentId, and the id of the process that prepared it (in its name)."""
        with open(os.path.join(job_unix, "job.ini"), "rb") as f:
            settings = dict(line.split("=", 1) for line in f.read().decode(CONSOLE).split("\r\n")
                            if "=" in line)
        return int(settings["ParentId"]), int(os.path.basename(job_unix).split("-")[3], 16)

    def check_update(self, game, code, out, err):
        self.assertEqual(code, 0, err.decode(CONSOLE, "replace"))
        self.assertEqual(err, b"")
        job = out.decode(CONSOLE).strip()
        self.assertTrue(job.startswith(game.win + "\\Game\\.login-update-"), job)
        game.wait_for_status(game.unix(job), "success")
        self.assertEqual(game.read("Game/Launcher.exe"), game.new)
        self.assertEqual(game.read(job[len(game.win) + 1:] + "\\previous.exe"), game.old)
        return job

    def test_a_waiting_parent_hands_over_and_the_update_happens_after_it_exits(self):
        game = Game("lu-tool-parent")
        # tool_launcher waits for the tool, reads its pipes to their end, then
        # exits: the job names it. A helper holding the pipes would keep it
        # waiting, and it says so.
        shutil.copy(os.path.join(BUILD, "tests", "tool", "wine", "tool_launcher.exe"), game.root)
        code, out, err = run(game.win + "\\tool_launcher.exe", "v1", game.tool,
                             *game.hand_over_words()[2:])
        self.assertEqual(code, 0, out.decode("utf-8", "replace"))
        job = out.decode("utf-8").split("Job: ")[1].split("\n")[0].strip()
        game.wait_for_status(game.unix(job), "success")
        self.assertEqual(game.read("Game/Launcher.exe"), game.new)
        launcher, tool = self.launcher_and_tool(game.unix(job))
        self.assertNotEqual(launcher, tool, "the job names the tool, not its parent")

    def test_the_tool_itself_as_the_launcher(self):
        game = Game("lu-tool-self")
        job = self.check_update(game, *run(*game.hand_over_words("--self")))
        launcher, tool = self.launcher_and_tool(game.unix(job))
        self.assertEqual(launcher, tool)

    def test_a_batch_file_reads_and_replaces_the_redirected_output_at_once(self):
        game = Game("lu-tool-batch")
        lines = ["@echo off", f"cd /d {game.win}",
                 " ".join(f'"{w}"' for w in game.hand_over_words("--self")) + " > out.txt 2>&1",
                 "echo tool-exit=%ERRORLEVEL%> report.txt",
                 # While the helper waits out the new exe's start.
                 "type out.txt >> report.txt 2>&1",
                 f'"{game.tool}" status "{game.target}" --wait 60 > status.txt 2>&1',
                 # The helper has ended; the new launcher it started still runs.
                 "echo replaced> out.txt",
                 "type out.txt >> report.txt 2>&1"]
        game.write("update.bat", "\r\n".join(lines).encode(CONSOLE) + b"\r\n")
        code, out, err = run("cmd", "/c", game.win + "\\update.bat")
        self.assertEqual(code, 0, err.decode(CONSOLE, "replace"))
        report = game.read("report.txt").decode(CONSOLE).split("\r\n")
        self.assertEqual(report[0], "tool-exit=0", report)
        self.assertTrue(report[1].startswith(game.win + "\\Game\\.login-update-"), report)
        self.assertEqual(report[2:], ["replaced", ""])
        self.assertEqual(game.read("Game/Launcher.exe"), game.new)

    def test_a_hand_over_refused_by_the_lock_leaves_the_good_update_the_answer(self):
        game = Game("lu-tool-busy", new_marker="<<sim:exit 0 12000>>")
        words = game.hand_over_words("--self")
        words[words.index("--grace") + 1] = "8000"
        code, out, err = run(*words)
        self.assertEqual(code, 0, err.decode(CONSOLE, "replace"))
        good = out.decode(CONSOLE).strip()
        # The helper watches the new exe for 8 s and holds the lock meanwhile.
        game.write("Downloads/Launcher-v2.exe", image("v3", "<<sim:stay>>"))
        code, out, err = run(*game.hand_over_words("--self"))
        self.assertEqual((code, out), (1, b""), err.decode(CONSOLE, "replace"))
        self.assertEqual(err.decode(CONSOLE),
                         "login-update: 此启动器的另一个更新正在进行（更新锁被占用），未交接："
                         f"{game.target}.update.lock [reason 229 busy-hand-over: Another update "
                         "of this launcher is at work (the lock is held); not handed over: "
                         f"{game.target}.update.lock]\r\n")
        code, out, err = game.tool_run("status", game.target, "--wait", "60", "--json")
        self.assertEqual((code, err), (0, b""))
        status = json.loads(out.decode("utf-8"))
        self.assertEqual((status["state"], status["target_exe"], status["job_dir"]),
                         ("succeeded", "new", good))
        self.assertEqual(game.read("Game/Launcher.exe"), game.new)

    def test_a_helper_that_refuses_leaves_nothing_committed(self):
        game = Game("lu-tool-refused")
        game.write("Downloads/Launcher-v2.exe", b"MZ not an exe")
        code, out, err = run(*game.hand_over_words("--self"))
        self.assertEqual(code, 3)
        self.assertEqual(out, b"")
        message = err.decode(CONSOLE)
        self.assertTrue(message.startswith("login-update: "), message)
        self.assertEqual(message.count("\n"), 1, message)
        self.assertEqual(game.read("Game/Launcher.exe"), game.old)
        self.assertEqual([n for n in os.listdir(game.path("Game")) if n.startswith(".login")], [])


    def test_a_helper_that_is_not_the_helper_is_refused_before_anything_is_prepared(self):
        game = Game("lu-tool-not-helper")
        for helper in (game.tool, game.target):
            with self.subTest(helper):
                words = game.hand_over_words("--self")
                words[words.index("--helper") + 1] = helper
                code, out, err = run(*words)
                self.assertEqual((code, out), (2, b""), err.decode(CONSOLE, "replace"))
                self.assertEqual(err.decode(CONSOLE),
                                 "login-update: 参数无效：更新程序 EXE 不是 LoginUpdateWorker.exe"
                                 f"（其应用程序清单未标明 LoginUpdate.Worker）：{helper} [reason 265 "
                                 "helper-exe-not-helper: Invalid argument: the helper exe is not "
                                 "LoginUpdateWorker.exe (its application manifest does not name "
                                 f"LoginUpdate.Worker): {helper}]\r\n")
                self.assertEqual([n for n in os.listdir(game.path("Game")) if n.startswith(".")],
                                 [])


class ThroughAShell(unittest.TestCase):
    """A launcher that runs the tool through system() or "cmd /c" and keeps
    running: its exe is never replaced while it runs."""

    STAY_MS = 6000

    def launch(self, game, mode, *extra):
        shutil.copy(os.path.join(BUILD, "tests", "tool", "wine", "shell_launcher.exe"), game.root)
        report = game.win + "\\shell-report.txt"
        code, out, err = run(game.win + "\\shell_launcher.exe", mode, str(self.STAY_MS),
                             report, *game.hand_over_words(*extra))
        self.assertEqual(code, 0, err.decode(CONSOLE, "replace"))
        with open(game.unix(report), "rb") as f:
            lines = f.read().decode(CONSOLE).split("\r\n")
        return dict(line.split("=", 1) for line in lines if "=" in line), err.decode(CONSOLE)

    def test_the_shell_is_refused_as_the_launcher(self):
        for mode in ("system", "cmd"):
            with self.subTest(mode):
                game = Game(f"lu-tool-shell-{mode}")
                report, err = self.launch(game, mode)
                self.assertEqual(report["tool-exit"], "2", err)
                self.assertIn("（cmd.exe）是命令解释器，不是启动器；请用 --parent PID", err)
                self.assertEqual(report["replaced-while-running"], "0")
                self.assertEqual(game.read("Game/Launcher.exe"), game.old)
                self.assertEqual([n for n in os.listdir(game.path("Game")) if n.startswith(".")],
                                 [])

    def test_the_launcher_named_by_parent_is_updated_only_after_it_ended(self):
        game = Game("lu-tool-shell-parent")
        # Of another size, so that a replacement shows in the size alone.
        game.new = image("v2, a longer tag", "<<sim:exit 0 4000>>")
        game.write("Downloads/Launcher-v2.exe", game.new)
        report, err = self.launch(game, "system", "--parent", "{pid}")
        self.assertEqual(report["tool-exit"], "0", err)
        self.assertEqual(report["replaced-while-running"], "0")
        jobs = [n for n in os.listdir(game.path("Game")) if n.startswith(".login-update-")]
        self.assertEqual(len(jobs), 1, jobs)
        game.wait_for_status(game.path("Game/" + jobs[0]), "success")
        self.assertEqual(game.read("Game/Launcher.exe"), game.new)


class Subcommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.game = Game("lu-tool-outputs")
        jobs = []
        for version in ("v2", "v3"):
            cls.game.new = image(version, "<<sim:exit 0 4000>>")
            cls.game.write("Downloads/Launcher-v2.exe", cls.game.new)
            code, out, err = run(*cls.game.hand_over_words("--self"))
            assert code == 0, err.decode(CONSOLE, "replace")
            jobs.append(out.decode(CONSOLE).strip())
            cls.game.wait_for_status(cls.game.unix(jobs[-1]), "success")
        cls.older, cls.newest = jobs

    def test_status_as_text_in_the_console_code_page(self):
        code, out, err = self.game.tool_run("status", self.game.target)
        self.assertEqual((code, err), (0, b""))
        text = out.decode(CONSOLE)
        self.assertIn(f"任务目录：{self.newest}\r\n", text)
        self.assertIn("状态：成功\r\n", text)
        self.assertIn("目标 EXE：新版本\r\n", text)

    def test_status_as_json_of_a_named_job(self):
        code, out, err = self.game.tool_run("status", self.older, "--json")
        self.assertEqual((code, err), (0, b""))
        status = json.loads(out.decode("utf-8"))
        self.assertEqual(status["state"], "succeeded")
        self.assertEqual(status["job_dir"], self.older)
        self.assertEqual(status["target"], self.game.target)
        # The target holds v3 now: neither of the older job's exes.
        self.assertEqual(status["target_exe"], "other")
        self.assertEqual(status["result"]["status"], "success")

    def test_check_says_a_job_was_handed_over(self):
        code, out, err = self.game.tool_run("check", self.newest)
        self.assertEqual((code, err), (1, b""))
        self.assertEqual(out.decode(CONSOLE), "任务已交给更新程序（最后状态：success），"
                                              f"只能检查尚未交接的任务：{self.newest}\r\n")

    def test_check_passes_a_job_as_it_was_prepared(self):
        game = Game("lu-tool-check")
        code, out, err = run(*game.hand_over_words("--self"))
        self.assertEqual(code, 0, err)
        job = out.decode(CONSOLE).strip()
        game.wait_for_status(game.unix(job), "success")
        # The files as they stood before the helper changed them.
        game.write("Game/Launcher.exe", game.old)
        with open(os.path.join(game.unix(job), "payload.exe"), "wb") as f:
            f.write(game.new)
        os.remove(os.path.join(game.unix(job), "result.txt"))
        code, out, err = game.tool_run("check", job)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out.decode(CONSOLE), f"任务通过更新程序的检查：{job}\r\n")

    def test_prune_and_recover(self):
        game = Game("lu-tool-prune")
        jobs = []
        for version in ("v2", "v3"):
            game.new = image(version, "<<sim:exit 0 4000>>")
            game.write("Downloads/Launcher-v2.exe", game.new)
            code, out, err = run(*game.hand_over_words("--self"))
            self.assertEqual(code, 0, err)
            jobs.append(out.decode(CONSOLE).strip())
            game.wait_for_status(game.unix(jobs[-1]), "success")
        # A stop between the two renames of the replacement: the exe is gone
        # and the old one waits in the job as previous.exe.
        os.remove(game.path("Game/Launcher.exe"))
        code, out, err = game.tool_run("status", game.target, "--json")
        status = json.loads(out.decode("utf-8"))
        self.assertEqual((status["state"], status["target_exe"]), ("interrupted", "absent"))
        self.assertEqual(status["saved_previous_exe"], jobs[1] + "\\previous.exe")
        code, out, err = game.tool_run("prune", game.target, "--keep", "1")
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out.decode(CONSOLE), f"已删除：{jobs[0]}\r\n共删除 1 个任务目录\r\n")
        self.assertFalse(os.path.exists(game.unix(jobs[0])))
        code, out, err = game.tool_run("recover", game.target)
        self.assertEqual((code, err), (0, b""), err.decode(CONSOLE, "replace"))
        self.assertTrue(out.decode(CONSOLE).startswith(f"已将 {jobs[1]}\\previous.exe 放回 {game.target}"))
        self.assertEqual(game.read("Game/Launcher.exe"), image("v2", "<<sim:exit 0 4000>>"))
        code, out, err = game.tool_run("recover", game.target)
        self.assertEqual(code, 1)
        self.assertEqual(out.decode(CONSOLE), f"目标 EXE 存在，无需恢复：{game.target}，未做任何改动\r\n")


class CommandLine(unittest.TestCase):
    CASES = [
        # name, arguments, exit code, stderr after "login-update: ", and its reason
        ("no subcommand", [], 2, "命令行有误：缺少子命令（见 login-update --help）",
         "500 usage-missing-subcommand: No subcommand (see login-update --help)"),
        ("unknown option", ["status", "C:\\x.exe", "--all"], 2,
         "命令行有误：未知选项：--all（见 login-update status --help）",
         "502 usage-unknown-option: Unknown option: --all (see login-update status --help)"),
        ("keep not a number", ["prune", "C:\\x.exe", "--keep", "many"], 2,
         "命令行有误：选项 --keep 的值不是 0 到 4294967295 之间的十进制数：many（见 login-update prune --help）",
         "506 usage-not-a-number: The value of option --keep is not a decimal number from 0 to "
         "4294967295: many (see login-update prune --help)"),
        ("parent and self", ["hand-over", "--self", "--parent", "8"], 2,
         "命令行有误：--parent 与 --self 只能给出一个（见 login-update hand-over --help）",
         "512 usage-parent-and-self: Only one of --parent and --self may be given "
         "(see login-update hand-over --help)"),
        ("no such parent", ["hand-over", "--target", "C:\\x.exe", "--payload", "C:\\y.exe",
                            "--helper", "C:\\z.exe", "--parent", "4000000"], 3,
         "启动器进程 4000000 不存在或已退出，未准备更新",
         "236 launcher-process-missing: The launcher process 4000000 does not exist or has "
         "exited; nothing was prepared"),
        ("payload missing", ["hand-over", "--target", "C:\\lu-tool-cli\\x.exe", "--payload",
                             "C:\\lu-tool-cli\\none.exe", "--helper", "C:\\lu-tool-cli\\none.exe",
                             "--self"], 2,
         "参数无效：新版本 EXE不存在或不是文件：C:\\lu-tool-cli\\none.exe",
         "212 new-exe-not-found: Invalid argument: the new exe does not exist or is not a file: "
         "C:\\lu-tool-cli\\none.exe"),
    ]

    def test_refused_command_lines(self):
        tool = os.path.join(BUILD, "login-update.exe")
        for name, arguments, expected_code, message, reason in self.CASES:
            with self.subTest(name):
                code, out, err = run(tool, *arguments)
                self.assertEqual(code, expected_code)
                self.assertEqual(out, b"")
                self.assertEqual(err.decode(CONSOLE),
                                 f"login-update: {message} [reason {reason}]\r\n")

    def test_a_reason_of_several_lines_is_one_line_on_stderr(self):
        # A path may hold line ends: the refusal that names it runs over three lines.
        payload = "C:\\lu-tool-cli\\new \r\nbuild\n.exe"
        code, out, err = run(os.path.join(BUILD, "login-update.exe"), "hand-over", "--target",
                             "C:\\lu-tool-cli\\x.exe", "--payload", payload, "--helper",
                             "C:\\lu-tool-cli\\none.exe", "--self")
        self.assertEqual((code, out), (2, b""))
        self.assertEqual(err.decode(CONSOLE), "login-update: 参数无效：新版本 EXE不存在或不是文件："
                         "C:\\lu-tool-cli\\new   build .exe [reason 212 new-exe-not-found, 1: "
                         "Invalid argument: the new exe does not exist or is not a file: "
                         "C:\\lu-tool-cli\\new ; A message this kit does not know: build .exe]\r\n")

    def test_version_and_help(self):
        tool = os.path.join(BUILD, "login-update.exe")
        self.assertEqual(run(tool, "--version")[:2], (0, f"login-update {VERSION}\r\n".encode()))
        code, out, _ = run(tool, "--help")
        self.assertEqual(code, 0)
        self.assertIn("退出码：", out.decode(CONSOLE))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
