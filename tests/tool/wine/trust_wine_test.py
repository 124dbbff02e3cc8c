#!/usr/bin/env python3
"""The checks of who made a release, for real under Wine: CNG verifies a
manifest signed by the shipped publisher script, version.dll reads version
resources made by windres, WinVerifyTrust checks exes signed by osslsigncode.
Keys and certificates are made here, by openssl, and thrown away.

Wine's WinVerifyTrust reports a missing signature and a broken digest as
Windows does, but accepts a chain that ends in an untrusted root, where
Windows answers CERT_E_UNTRUSTEDROOT: the self-signed test certificates pass
it. What is checked here is what Wine gives faithfully: no signature, a
changed byte, and the signer's key against the accepted ones. The untrusted
root is a refused case on the simulation.

usage: trust_wine_test.py WINE_RUN STATE BUILD_DIR REPO [TEST ...]
"""
import hashlib
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_game import CONSOLE, GameFolder, WineBed  # noqa: E402

WINE_RUN, STATE, BUILD, REPO = sys.argv[1:5]
BED = WineBed(WINE_RUN, STATE)
SCRIPT = os.path.join(REPO, "publisher", "sign-release.sh")
PAYLOADS = os.path.join(BUILD, "tests", "launcher", "wine")


def shell(*arguments, cwd=None):
    done = subprocess.run(list(arguments), capture_output=True, cwd=cwd)
    assert done.returncode == 0, (arguments, done.stderr.decode("utf-8", "replace"))
    return done.stdout.decode("utf-8").strip()


def versioned(version, marker):
    """The payload program with its version resource and a behaviour marker."""
    with open(os.path.join(PAYLOADS, f"trust_payload_{version.replace('.', '_')}.exe"), "rb") as f:
        return f.read() + f"<<version {version}>>{marker}".encode()


class Game(GameFolder):
    """C:\\<name>: Game\\Launcher.exe (1.0.0.0), Downloads\\ for the release, the tool and the helper."""

    def __init__(self, name):
        super().__init__(BED, BUILD, name, ("Game", "Downloads", "keys"))
        self.download = self.win + "\\Downloads\\Launcher.exe"
        self.old = versioned("1.0.0.0", "<<sim:stay>>")
        self.write("Game/Launcher.exe", self.old)

    def game_folder_untouched(self, test):
        test.assertEqual(os.listdir(self.path("Game")), ["Launcher.exe"])
        test.assertEqual(self.read("Game/Launcher.exe"), self.old)


class SignedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.game = Game("lu-trust-release")
        keys = cls.game.path("keys")
        shell("sh", SCRIPT, "keygen", keys)
        shell("sh", SCRIPT, "keygen", os.path.join(keys, "other"))
        cls.key = os.path.join(keys, "publisher-private.pem")
        cls.other_key = os.path.join(keys, "other", "publisher-private.pem")

    def publish(self, image, version, *options, key=None):
        """Writes the download and signs its release with the publisher script."""
        self.game.write("Downloads/Launcher.exe", image)
        shell("sh", SCRIPT, "sign", "--key", key or self.key, "--product", "GameLauncher",
              "--version", version, *options, self.game.path("Downloads/Launcher.exe"))

    def publish_text(self, image, text):
        """Writes the download and a manifest of the caller's, signed as the script signs."""
        self.game.write("Downloads/Launcher.exe", image)
        self.game.write("Downloads/release.txt", text.encode())
        shell("openssl", "dgst", "-sha256", "-sign", self.key, "-out",
              self.game.path("Downloads/release.sig"), self.game.path("Downloads/release.txt"))

    def trust_words(self, product="GameLauncher"):
        win = self.game.win
        return ["--manifest", win + "\\Downloads\\release.txt", "--signature",
                win + "\\Downloads\\release.sig", "--public-key",
                win + "\\keys\\publisher-public.pem", "--product", product]

    def verify(self, *extra):
        return self.game.tool_run("verify", "--target", self.game.target, "--payload",
                                  self.game.download, *self.trust_words(), *extra)

    def hand_over(self, *extra):
        return self.game.tool_run("hand-over", "--target", self.game.target, "--payload",
                                  self.game.download, "--helper",
                                  self.game.win + "\\LoginUpdateWorker.exe", "--grace", "1000",
                                  "--parent-timeout", "20000", "--self", *extra)

    def test_a_release_signed_by_the_script_is_verified_and_installed(self):
        # A game of its own, with the same publisher key: this one is changed.
        keys = self.game.path("keys")
        self.game = Game("lu-trust-install")
        shutil.copy(os.path.join(keys, "publisher-public.pem"), self.game.path("keys"))
        new = versioned("2.0.0.0", "<<sim:exit 0 4000>>")
        self.publish(new, "2.0.0.0")
        code, out, err = self.verify()
        self.assertEqual((code, err), (0, b""), out.decode(CONSOLE, "replace"))
        code, out, err = self.hand_over(*self.trust_words())
        self.assertEqual(code, 0, err.decode(CONSOLE, "replace"))
        job = out.decode(CONSOLE).strip()
        self.game.wait_for_status(self.game.path(job[len(self.game.win) + 1:]), "success")
        self.assertEqual(self.game.read("Game/Launcher.exe"), new)

    def test_every_attack_is_refused_before_anything_is_touched(self):
        v2 = versioned("2.0.0.0", "<<sim:stay>>")
        flipped = bytearray(v2)
        flipped[len(flipped) // 2] ^= 0x01

        def arbitrary_package():
            self.publish(v2, "2.0.0.0")
            self.game.write("Downloads/Launcher.exe", bytes(flipped))

        def stale_release():
            digest = hashlib.sha256(v2).hexdigest().upper()
            self.publish_text(v2, "format=login-update-release-2\nproduct=GameLauncher\n"
                              f"version=2.0.0.0\nsize={len(v2)}\nsha256={digest}\n"
                              "issued=2019-12-02T00:00:00Z\nexpires=2020-01-01T00:00:00Z\n")

        def mix_and_match():
            self.publish(versioned("2.0.0.0", "<<sim:exit 0 4000>>"), "2.0.0.0")
            self.game.write("Downloads/Launcher.exe", v2)

        cases = [
            ("arbitrary package", arbitrary_package, "新版本 EXE 的 SHA-256 与发布清单不符"),
            ("arbitrary package, manifest by another key",
             lambda: self.publish(v2, "2.0.0.0", key=self.other_key), "发布清单的签名无效"),
            ("rollback to an older signed release",
             lambda: self.publish(versioned("0.9.0.0", "<<sim:stay>>"), "0.9.0.0"),
             "发布清单的版本 0.9.0.0 不高于正在运行的启动器的版本 1.0.0.0，拒绝降级"),
            ("freeze on a stale release", stale_release, "发布清单已于 2020-01-01T00:00:00Z 过期"),
            ("mix and match", mix_and_match, "新版本 EXE 的大小与发布清单不符"),
            ("version resource other than the manifest's",
             lambda: self.publish(v2, "2.0.0.1"),
             "新版本 EXE 的版本资源 2.0.0.0 与发布清单的版本 2.0.0.1 不符"),
        ]
        for name, attack, message in cases:
            with self.subTest(name):
                attack()
                code, out, err = self.verify()
                self.assertEqual((code, err), (1, b""))
                self.assertTrue(out.decode(CONSOLE).startswith(message), out.decode(CONSOLE))
                code, out, err = self.hand_over(*self.trust_words())
                self.assertEqual((code, out), (3, b""))
                self.assertTrue(err.decode(CONSOLE).startswith("login-update: " + message),
                                err.decode(CONSOLE))
                self.game.game_folder_untouched(self)

    def test_the_wrong_product_and_an_explicit_downgrade(self):
        self.publish(versioned("2.0.0.0", "<<sim:stay>>"), "2.0.0.0")
        code, out, _ = self.game.tool_run("verify", "--target", self.game.target, "--payload",
                                          self.game.download, *self.trust_words("OtherGame"))
        self.assertEqual(code, 1)
        self.assertEqual(out.decode(CONSOLE), "发布清单的产品名与启动器的不符：清单为“GameLauncher”，"
                                              "启动器为“OtherGame”\r\n")
        self.publish(versioned("0.9.0.0", "<<sim:stay>>"), "0.9.0.0")
        self.assertEqual(self.verify("--allow-downgrade")[0], 0)

    def test_newer_only_without_a_manifest(self):
        self.game.write("Downloads/Launcher.exe", versioned("2.0.0.0", ""))
        words = ["verify", "--target", self.game.target, "--payload", self.game.download,
                 "--newer-only"]
        self.assertEqual(self.game.tool_run(*words)[0], 0)
        self.game.write("Downloads/Launcher.exe", versioned("1.0.0.0", "<<rebuilt>>"))
        code, out, _ = self.game.tool_run(*words)
        self.assertEqual(code, 1)
        self.assertEqual(out.decode(CONSOLE),
                         "新版本 EXE 的版本 1.0.0.0 不高于正在运行的启动器的版本 1.0.0.0\r\n")


class SamePublisher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.game = Game("lu-trust-publisher")
        keys = cls.game.path("keys")

        def certificate(name, key, subject, new_key=True):
            words = ["openssl", "req", "-x509", "-days", "30", "-subj", subject, "-out",
                     os.path.join(keys, name + ".crt")]
            words += (["-newkey", "rsa:2048", "-nodes", "-keyout", os.path.join(keys, key + ".key")]
                      if new_key else ["-key", os.path.join(keys, key + ".key")])
            shell(*words)

        certificate("publisher", "publisher", "/CN=Game Co")
        # A renewal: another certificate of the same key.
        certificate("renewed", "publisher", "/CN=Game Co Ltd", new_key=False)
        # Another publisher that took the same name.
        certificate("impostor", "impostor", "/CN=Game Co")
        cls.unsigned = versioned("2.0.0.0", "")
        cls.game.write("Downloads/unsigned.exe", cls.unsigned)
        for name, key in (("publisher", "publisher"), ("renewed", "publisher"),
                          ("impostor", "impostor")):
            cls.sign("Downloads/unsigned.exe", f"Downloads/{name}.exe", name, key)
        cls.sign_running()
        broken = bytearray(cls.game.read("Downloads/publisher.exe"))
        broken[len(broken) // 3] ^= 0x01
        cls.game.write("Downloads/broken.exe", bytes(broken))
        cls.pins = {name: shell("sh", SCRIPT, "pin", os.path.join(keys, name + ".crt"))
                    for name in ("publisher", "impostor")}

    @classmethod
    def sign(cls, source, signed, certificate, key):
        keys = cls.game.path("keys")
        shell("osslsigncode", "sign", "-certs", os.path.join(keys, certificate + ".crt"), "-key",
              os.path.join(keys, key + ".key"), "-in", cls.game.path(source), "-out",
              cls.game.path(signed))

    @classmethod
    def sign_running(cls):
        os.replace(cls.game.path("Game/Launcher.exe"), cls.game.path("Game/unsigned.exe"))
        cls.sign("Game/unsigned.exe", "Game/Launcher.exe", "publisher", "publisher")
        os.remove(cls.game.path("Game/unsigned.exe"))

    def verify(self, download, *extra, target=None):
        code, out, err = self.game.tool_run(
            "verify", "--target", target or self.game.target, "--payload",
            f"{self.game.win}\\Downloads\\{download}.exe", "--same-publisher", *extra)
        self.assertEqual(err, b"")
        return code, out.decode(CONSOLE)

    def test_the_signer_decides(self):
        cases = [
            ("the same certificate", "publisher", [], 0, "新版本 EXE 通过了要求的全部检查"),
            ("a renewed certificate of the same key", "renewed", [], 0, "新版本 EXE 通过了"),
            ("unsigned", "unsigned", [], 1, "新版本 EXE 没有 Authenticode 签名"),
            ("a byte changed after signing", "broken", [], 1,
             "新版本 EXE 的 Authenticode 签名已损坏"),
            ("another publisher of the same name", "impostor", [], 1,
             "新版本 EXE 的签名者与正在运行的启动器的不同"),
            ("a pinned signer", "impostor", ["--pin", self.pins["impostor"]], 0,
             "新版本 EXE 通过了"),
            ("a signer not pinned", "publisher", ["--pin", self.pins["impostor"]], 1,
             "新版本 EXE 的签名者不在启动器固定的签名者之列"),
        ]
        for name, download, extra, expected, message in cases:
            with self.subTest(name):
                code, out = self.verify(download, *extra)
                self.assertEqual(code, expected, out)
                self.assertTrue(out.startswith(message), out)

    def test_every_signer_check_lets_go_of_the_files_it_checked(self):
        """A launcher deletes the download it checked at once, accepted or
        refused, and a refused hand-over leaves no job directory."""
        shutil.copy(os.path.join(BUILD, "kit_launcher.exe"), self.game.path("Downloads"))
        report = self.game.path("Downloads/report.txt")
        cases = [
            ("the same certificate", "publisher", "-", 0, ""),
            ("a pinned signer", "impostor", self.pins["impostor"], 0, ""),
            ("the second pinned signer", "publisher",
             self.pins["impostor"] + "," + self.pins["publisher"], 0, ""),
            ("unsigned", "unsigned", "-", 11, "新版本 EXE 没有 Authenticode 签名"),
            ("a byte changed after signing", "broken", "-", 11,
             "新版本 EXE 的 Authenticode 签名已损坏"),
            ("another publisher of the same name", "impostor", "-", 11,
             "新版本 EXE 的签名者与正在运行的启动器的不同"),
            ("a signer not pinned", "publisher", self.pins["impostor"], 11,
             "新版本 EXE 的签名者不在启动器固定的签名者之列"),
        ]
        for name, download, pin, code, message in cases:
            with self.subTest(name):
                shutil.copy(self.game.path(f"Downloads/{download}.exe"),
                            self.game.path("Downloads/check.exe"))
                if os.path.exists(report):
                    os.remove(report)
                check = self.game.win + "\\Downloads\\check.exe"
                self.assertEqual(BED.run(self.game.win + "\\Downloads\\kit_launcher.exe", "verify",
                                         self.game.target, check, pin,
                                         self.game.win + "\\Downloads\\report.txt")[0], 0)
                with open(report, "rb") as f:
                    lines = dict(line.split("=", 1) for line in
                                 f.read().decode(CONSOLE).splitlines())
                self.assertEqual(lines["code"], str(code), lines.get("message"))
                self.assertEqual(lines["deleted"], "1")
                if not code:
                    continue
                self.assertTrue(lines["message"].startswith(message), lines["message"])
                shutil.copy(self.game.path(f"Downloads/{download}.exe"),
                            self.game.path("Downloads/check.exe"))
                pins = [] if pin == "-" else ["--pin", pin]
                code, out, err = self.game.tool_run(
                    "hand-over", "--target", self.game.target, "--payload", check, "--helper",
                    self.game.win + "\\LoginUpdateWorker.exe", "--self", "--same-publisher", *pins)
                self.assertEqual((code, out), (3, b""), err.decode(CONSOLE, "replace"))
                self.assertTrue(err.decode(CONSOLE).startswith("login-update: " + message),
                                err.decode(CONSOLE))
                self.assertEqual(os.listdir(self.game.path("Game")), ["Launcher.exe"])

    def test_an_unsigned_running_launcher_cannot_name_a_publisher(self):
        target = self.game.win + "\\Downloads\\unsigned.exe"
        # The same version as the download: the versions are not the question.
        code, out = self.verify("publisher", "--allow-downgrade", target=target)
        self.assertEqual(code, 1)
        self.assertEqual(out, f"正在运行的启动器 {target} 没有 Authenticode 签名，"
                              "无法要求新版本与它同一签名者\r\n")
        # Pinned signers need no signature on the running launcher.
        self.assertEqual(self.verify("publisher", "--allow-downgrade", "--pin",
                                     self.pins["publisher"], target=target)[0], 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
