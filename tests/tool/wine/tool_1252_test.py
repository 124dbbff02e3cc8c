#!/usr/bin/env python3
"""login-update.exe on an English Windows: a Wine prefix whose ANSI code page
is 1252. The helper's and the kit's fixed texts stay GBK there, the paths are
in code page 1252; the JSON decodes each part by what it is, and stderr names
the reason in English with the path in the code page's own bytes.

usage: tool_1252_test.py WINE_RUN STATE BUILD_DIR [TEST ...]
"""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_game import GameFolder, WineBed  # noqa: E402

WINE_RUN, STATE, BUILD = sys.argv[1:4]
BED = WineBed(WINE_RUN, STATE, "en_US.UTF-8")
TOOL = os.path.join(BUILD, "login-update.exe")


class EnglishWindows(unittest.TestCase):
    def test_a_refusal_names_its_reason_on_stderr(self):
        game = GameFolder(BED, BUILD, "lu-tool-1252-refusal", ("Game",))
        payload = game.win + "\\Caf\u00e9.exe"
        code, out, err = BED.run(TOOL, "hand-over", "--target", game.win + "\\Game\\Launcher.exe",
                                 "--payload", payload, "--helper", game.win + "\\none.exe",
                                 "--self")
        self.assertEqual((code, out), (2, b""))
        # Without a console the message is the bytes the kit holds: GBK fixed
        # texts, the path in code page 1252; the reason reads in that code page.
        self.assertEqual(err, b"login-update: " + "参数无效：新版本 EXE不存在或不是文件：".encode("gbk") +
                         payload.encode("cp1252") +
                         (" [reason 212 new-exe-not-found: Invalid argument: the new exe does not "
                          f"exist or is not a file: {payload}]\r\n").encode("cp1252"))

    def test_the_json_decodes_a_rollback_by_its_parts(self):
        job = "Game/.login-update-20261220000000000-00000001-00000000"
        game = GameFolder(BED, BUILD, "lu-tool-1252-json", ("Game", job))
        target = game.win + "\\Game\\Caf\u00e9.exe"
        config = game.win + "\\Game\\Caf\u00e9.ini"
        game.write(job + "/job.ini", f"[Update]\r\nTarget={target}\r\n".encode("cp1252"))
        game.write(job + "/previous.exe", b"MZ old")
        game.write(job + "/result.txt",
                   b"status=failed\r\ntime=2026-12-20 09:05:07\r\ntarget=" + target.encode("cp1252") +
                   "\r\ndetail=替换后的登录器校验失败\r\n恢复配置：".encode("gbk") + config.encode("cp1252") +
                   "（错误 5：Access denied）\r\n".encode("gbk"))
        code, out, err = BED.run(TOOL, "status", target, "--json")
        self.assertEqual((code, err), (0, b""))
        result = json.loads(out.decode("utf-8"))["result"]
        self.assertEqual(result["detail"],
                         f"替换后的登录器校验失败\r\n恢复配置：{config}（错误 5：Access denied）")
        self.assertEqual((result["reason"], result["reason_name"], result["further_reasons"]),
                         (43, "installed-target-mismatch", [117]))
        self.assertEqual(result["reason_text"],
                         "The exe in place is not the new one after the replacement\r\n"
                         f"Could not restore the configuration {config} (error 5: Access denied)")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
