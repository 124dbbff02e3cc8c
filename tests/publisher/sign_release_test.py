#!/usr/bin/env python3
"""The publisher script, run as its users run it, in each POSIX shell found
here (dash has no pipefail, bash has): every bad input it is given is
refused with its message and leaves nothing behind; what it signs reads back
by the launcher's rules, names the exe and verifies with openssl alone.

A stand-in `openssl` first on the PATH plays the failures of openssl itself:
a digest that fails or gives no digest, a signature by another key.

usage: sign_release_test.py SCRIPT [TEST ...]
"""
import datetime
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.abspath(sys.argv[1])
SHELLS = [shell for shell in ("dash", "bash") if shutil.which(shell)]
OPENSSL = shutil.which("openssl")
TIME = "%Y-%m-%dT%H:%M:%SZ"
# The launcher's rules of a manifest, as the kit reads one.
KEYS = ["format", "product", "version", "size", "sha256", "issued", "expires"]
VERSION = re.compile(r"^[0-9]{1,5}(\.[0-9]{1,5}){0,3}$")

# openssl as it is, but for the one failure that FAKE_OPENSSL names.
FAKE_OPENSSL = f"""#!/bin/sh
case "$FAKE_OPENSSL:$1 $2 $3" in
  "digest fails:dgst -sha256 -r") echo "cannot read" >&2; exit 1 ;;
  "digest empty:dgst -sha256 -r") exit 0 ;;
  "digest short:dgst -sha256 -r") echo "0123 *$4"; exit 0 ;;
  "other signer:dgst -sha256 -sign") shift 4; exec {OPENSSL} dgst -sha256 -sign "$OTHER_KEY" "$@" ;;
esac
exec {OPENSSL} "$@"
"""


def run(shell, *arguments, env=None):
    done = subprocess.run([shell, SCRIPT, *arguments], capture_output=True,
                          env=dict(os.environ, **(env or {})))
    return done.returncode, done.stdout.decode("utf-8", "replace"), \
        done.stderr.decode("utf-8", "replace")


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)


def openssl(*arguments):
    done = subprocess.run([OPENSSL, *arguments], capture_output=True)
    return done.returncode, done.stdout


def parse_manifest(data):
    """The values of a manifest as the script writes it (the launcher's keys in
    one order, LF line ends), each checked by the launcher's rules."""
    assert data.endswith(b"\n") and b"\r" not in data, data
    lines = data.decode("ascii" if data.isascii() else "gbk").split("\n")[:-1]
    keys = [line.partition("=")[0] for line in lines]
    assert keys == KEYS, keys
    values = {line.partition("=")[0]: line.partition("=")[2] for line in lines}
    assert values["format"] == "login-update-release-2"
    assert VERSION.match(values["version"]), values["version"]
    assert all(int(part) <= 65535 for part in values["version"].split("."))
    assert re.fullmatch(r"[1-9][0-9]{0,15}", values["size"]), values["size"]
    assert re.fullmatch(r"[0-9A-F]{64}", values["sha256"]), values["sha256"]
    for key in ("issued", "expires"):
        values[key] = datetime.datetime.strptime(values[key], TIME)
    assert values["issued"] < values["expires"]
    return values


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sign-release-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def contents(self, folder):
        """Each file of `folder` by its name."""
        files = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f:
                files[name] = f.read()
        return files

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def keygen(self, shell, name, *options, env=None):
        code, _, err = run(shell, "keygen", *options, self.path(name), env=env)
        self.assertEqual(code, 0, err)
        return self.path(name, "publisher-private.pem"), self.path(name, "publisher-public.pem")

    def assertRefused(self, done, message, out):
        code, _, err = done
        self.assertEqual(code, 2, err)
        self.assertIn("sign-release: " + message, err)
        self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])

    def assertSignedRelease(self, out, exe, public):
        """The manifest in `out` reads back by the launcher's rules, names `exe`
        and carries a signature that openssl verifies with `public`."""
        manifest, signature = os.path.join(out, "release.txt"), os.path.join(out, "release.sig")
        self.assertEqual(sorted(os.listdir(out)), ["release.sig", "release.txt"])
        code, said = openssl("dgst", "-sha256", "-verify", public, "-signature", signature,
                             manifest)
        self.assertEqual((code, said), (0, b"Verified OK\n"))
        with open(manifest, "rb") as f:
            values = parse_manifest(f.read())
        with open(exe, "rb") as f:
            image = f.read()
        self.assertEqual(values["size"], str(len(image)))
        self.assertEqual(values["sha256"], hashlib.sha256(image).hexdigest().upper())
        now = utc_now()
        self.assertLess(abs((values["issued"] - now).total_seconds()), 300)
        return values


class Sign(Folder):
    def setUp(self):
        super().setUp()
        self.exe = self.write("Launcher.exe", b"MZ" + bytes(range(256)) * 40)
        self.write("empty.exe", b"")
        self.key, self.public = self.keygen(SHELLS[0], "keys")
        self.other_key, _ = self.keygen(SHELLS[0], "other")
        fakes = self.path("fakes")
        os.mkdir(fakes)
        self.write("fakes/openssl", FAKE_OPENSSL.encode())
        os.chmod(self.path("fakes", "openssl"), 0o755)
        self.fake_path = fakes + os.pathsep + os.environ["PATH"]

    def sign(self, shell, out, *options, exe=None, env=None):
        return run(shell, "sign", "--key", self.key, "--product", "GameLauncher", "--out", out,
                   *options, exe or self.exe, env=env)

    def test_every_bad_input_is_refused_and_nothing_is_written(self):
        fake = "openssl gave no SHA-256 of "
        cases = [
            # (name, the options after the defaults, environment, message)
            ("a newline in the version, which would sign a line of its own",
             ["--version", "2.0.0.0\nsize=1"], {}, "--version must be one line"),
            ("a carriage return after the version", ["--version", "2.0.0.0\r"], {},
             "--version must be one line"),
            ("a version part of 65536", ["--version", "2.0.0.65536"], {},
             "--version must be A.B.C.D"),
            ("a version part of 99999", ["--version", "99999.0.0.0"], {},
             "--version must be A.B.C.D"),
            ("a version part of six digits", ["--version", "000001.0"], {},
             "--version must be A.B.C.D"),
            ("five version parts", ["--version", "1.2.3.4.5"], {}, "--version must be A.B.C.D"),
            ("an empty version part", ["--version", "1..2"], {}, "--version must be A.B.C.D"),
            ("a version ending in a dot", ["--version", "1.2."], {}, "--version must be A.B.C.D"),
            ("no version", [], {}, "--version must be A.B.C.D"),
            ("a newline in the product name", ["--product", "Game\nsize=1", "--version", "2"],
             {}, "the product name must be one line"),
            ("a control byte in the product name", ["--product", "Game\x01", "--version", "2"],
             {}, "the product name must be one line"),
            ("an empty product name", ["--product", "", "--version", "2"], {},
             "--product is missing"),
            ("the 30th of February", ["--version", "2", "--expires", "2030-02-30T00:00:00Z"], {},
             "--expires must be a time that exists"),
            ("the 29th of February of a common year",
             ["--version", "2", "--expires", "2031-02-29T00:00:00Z"], {},
             "--expires must be a time that exists"),
            ("the 29th of February of 2100",
             ["--version", "2", "--expires", "2100-02-29T00:00:00Z"], {},
             "--expires must be a time that exists"),
            ("the 31st of April", ["--version", "2", "--expires", "2030-04-31T00:00:00Z"], {},
             "--expires must be a time that exists"),
            ("month 13", ["--version", "2", "--expires", "2030-13-01T00:00:00Z"], {},
             "--expires must be a time that exists"),
            ("hour 24", ["--version", "2", "--expires", "2030-01-01T24:00:00Z"], {},
             "--expires must be a time that exists"),
            ("second 60", ["--version", "2", "--expires", "2030-01-01T00:00:60Z"], {},
             "--expires must be a time that exists"),
            ("a time without its zone", ["--version", "2", "--expires", "2030-01-01T00:00:00"],
             {}, "--expires must be a time that exists"),
            ("a newline after the expiry",
             ["--version", "2", "--expires", "2030-01-01T00:00:00Z\nsize=1"], {},
             "--expires must be one line"),
            ("an expiry already past", ["--version", "2", "--expires", "2020-01-01T00:00:00Z"],
             {}, "--expires 2020-01-01T00:00:00Z is not after the signing time"),
            ("0 days", ["--version", "2", "--days", "0"], {}, "--days must be a number"),
            ("3651 days, more than any launcher accepts", ["--version", "2", "--days", "3651"], {},
             "--days must be a number of days from 1 to 3650: 3651"),
            ("an expiry more than 3650 days ahead",
             ["--version", "2", "--expires", "2099-01-01T00:00:00Z"], {},
             "--expires 2099-01-01T00:00:00Z is more than 3650 days after the signing time"),
            ("days with a leading zero", ["--version", "2", "--days", "010"], {},
             "--days must be a number"),
            ("days that are no number", ["--version", "2", "--days", "3\n"], {},
             "--days must be a number"),
            ("both days and an expiry",
             ["--version", "2", "--days", "3", "--expires", "2030-01-01T00:00:00Z"], {},
             "give --days or --expires, not both"),
            ("a digest that fails", ["--version", "2"],
             {"FAKE_OPENSSL": "digest fails", "PATH": self.fake_path}, "openssl cannot read "),
            ("a digest that gives nothing", ["--version", "2"],
             {"FAKE_OPENSSL": "digest empty", "PATH": self.fake_path}, fake),
            ("a digest of four digits", ["--version", "2"],
             {"FAKE_OPENSSL": "digest short", "PATH": self.fake_path}, fake),
            ("a signature that does not verify", ["--version", "2"],
             {"FAKE_OPENSSL": "other signer", "OTHER_KEY": self.other_key,
              "PATH": self.fake_path},
             "openssl does not verify the signature just made; nothing written"),
        ]
        for shell in SHELLS:
            for index, (name, options, env, message) in enumerate(cases):
                with self.subTest(shell=shell, case=name):
                    out = self.path(f"out-{shell}-{index}")
                    self.assertRefused(self.sign(shell, out, *options, env=env), message, out)

    def test_bad_files_and_keys_are_refused(self):
        env = {"LU_PASS": "correct horse", "LU_WRONG": "battery staple"}
        encrypted, _ = self.keygen(SHELLS[0], "encrypted", "--passphrase-env", "LU_PASS", env=env)
        cases = [
            ("no such exe", ["--key", self.key], self.path("missing.exe"),
             "no such exe: " + self.path("missing.exe")),
            ("an empty exe", ["--key", self.key], self.path("empty.exe"),
             self.path("empty.exe") + " is empty"),
            ("no key file", ["--key", self.path("none.pem")], self.exe,
             "no key file: " + self.path("none.pem")),
            ("an encrypted key without its passphrase", ["--key", encrypted], self.exe,
             encrypted + " is encrypted: give --passphrase-file FILE or --passphrase-env NAME"),
            ("a passphrase variable that is not set",
             ["--key", encrypted, "--passphrase-env", "LU_UNSET"], self.exe,
             "the environment variable LU_UNSET is not set"),
            ("no passphrase file",
             ["--key", encrypted, "--passphrase-file", self.path("none.txt")], self.exe,
             "no readable passphrase file: " + self.path("none.txt")),
            ("the wrong passphrase",
             ["--key", encrypted, "--passphrase-env", "LU_WRONG"], self.exe,
             "openssl could not sign with " + encrypted),
        ]
        for shell in SHELLS:
            for index, (name, options, exe, message) in enumerate(cases):
                with self.subTest(shell=shell, case=name):
                    out = self.path(f"out-{shell}-{index}")
                    done = run(shell, "sign", *options, "--product", "GameLauncher", "--version",
                               "2", "--out", out, exe, env=env)
                    self.assertRefused(done, message, out)

    def test_good_inputs_sign_what_the_launcher_reads(self):
        def in_days(days):
            return utc_now() + datetime.timedelta(days=days)

        note = ("sign-release: note: offered for more than 90 days: only launchers that accept a "
                "longer lifetime than the default (max_manifest_lifetime_days) take it\n")
        cases = [
            # (name, the options after the defaults, expected version, expected expiry or None,
            #  stderr)
            ("four parts, 30 days", ["--version", "2.0.0.0"], "2.0.0.0", in_days(30), ""),
            ("the largest parts", ["--version", "65535.0.0.65535"], "65535.0.0.65535", None, ""),
            ("one part", ["--version", "7"], "7", None, ""),
            ("parts of five digits with zeros", ["--version", "00001.2"], "00001.2", None, ""),
            ("one day", ["--version", "2", "--days", "1"], "2", in_days(1), ""),
            ("90 days, the launcher's default", ["--version", "2", "--days", "90"], "2",
             in_days(90), ""),
            ("91 days, which needs a launcher set to accept it",
             ["--version", "2", "--days", "91"], "2", in_days(91), note),
            ("3650 days, the longest", ["--version", "2", "--days", "3650"], "2", in_days(3650),
             note),
            ("a leap day", ["--version", "2", "--expires", "2028-02-29T23:59:59Z"], "2",
             datetime.datetime(2028, 2, 29, 23, 59, 59), note),
        ]
        for shell in SHELLS:
            for index, (name, options, version, expires, said_err) in enumerate(cases):
                with self.subTest(shell=shell, case=name):
                    out = self.path(f"out-{shell}-{index}")
                    code, said, err = self.sign(shell, out, *options)
                    self.assertEqual((code, err), (0, said_err))
                    self.assertIn("release.txt: GameLauncher", said)
                    values = self.assertSignedRelease(out, self.exe, self.public)
                    self.assertEqual(values["version"], version)
                    if expires:
                        self.assertLess(abs((values["expires"] - expires).total_seconds()), 300)
                    code, said, err = run(shell, "check", "--public-key", self.public,
                                          os.path.join(out, "release.txt"),
                                          os.path.join(out, "release.sig"))
                    self.assertEqual((code, said, err), (0, "Verified OK\n", ""))

    def test_a_product_name_in_the_code_page_is_signed_byte_for_byte(self):
        product = "游戏 Launcher=2".encode("gbk")
        out = self.path("out")
        done = subprocess.run([SHELLS[0], SCRIPT, "sign", "--key", self.key, "--product", product,
                               "--version", "2", "--out", out, self.exe], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertSignedRelease(out, self.exe, self.public)
        with open(os.path.join(out, "release.txt"), "rb") as f:
            self.assertIn(b"\nproduct=" + product + b"\n", f.read())

    def test_a_refused_signing_keeps_the_release_already_there(self):
        out = self.path("out")
        self.assertEqual(self.sign(SHELLS[0], out, "--version", "2")[0], 0)
        before = self.contents(out)
        self.assertEqual(self.sign(SHELLS[0], out, "--version", "2.0.0.70000")[0], 2)
        self.assertEqual(self.contents(out), before)


class Passphrase(Folder):
    def test_a_key_with_a_passphrase_signs_only_with_it(self):
        self.write("passphrase.txt", b"correct horse battery\n")
        exe = self.write("Launcher.exe", b"MZ new launcher")
        for shell in SHELLS:
            for name, option, value in (("a file", "--passphrase-file", self.path("passphrase.txt")),
                                        ("a variable", "--passphrase-env", "LU_PASS")):
                with self.subTest(shell=shell, case=name):
                    folder = f"keys-{shell}-{option}"
                    env = {"LU_PASS": "correct horse battery"}
                    code, _, err = run(shell, "keygen", option, value, self.path(folder), env=env)
                    self.assertEqual(code, 0, err)
                    private = self.path(folder, "publisher-private.pem")
                    self.assertEqual(stat.S_IMODE(os.stat(private).st_mode), 0o600)
                    with open(private, "rb") as f:
                        self.assertIn(b"-----BEGIN ENCRYPTED PRIVATE KEY-----", f.read())
                    self.assertNotEqual(openssl("pkey", "-in", private, "-passin", "pass:wrong")[0], 0)
                    out = self.path(f"out-{folder}")
                    code, _, err = run(shell, "sign", "--key", private, option, value, "--product",
                                       "GameLauncher", "--version", "2", "--out", out, exe,
                                       env=env)
                    self.assertEqual(code, 0, err)
                    self.assertSignedRelease(out, exe, self.path(folder, "publisher-public.pem"))

    def test_a_weak_or_missing_passphrase_makes_no_key(self):
        self.write("short.txt", b"abc\n")
        self.write("empty.txt", b"")
        self.write("good.txt", b"correct horse battery\n")
        cases = [
            ("a passphrase of three characters", ["--passphrase-file", self.path("short.txt")],
             "the passphrase must be at least 4 characters"),
            ("an empty passphrase file", ["--passphrase-file", self.path("empty.txt")],
             "the passphrase file is empty"),
            ("a variable that is not set", ["--passphrase-env", "LU_UNSET"],
             "the environment variable LU_UNSET is not set"),
            ("no variable name", ["--passphrase-env", "LU-PASS"],
             "no environment variable name: LU-PASS"),
            ("two passphrases",
             ["--passphrase-file", self.path("good.txt"), "--passphrase-env", "HOME"],
             "one passphrase option only"),
        ]
        for shell in SHELLS:
            for index, (name, options, message) in enumerate(cases):
                with self.subTest(shell=shell, case=name):
                    keys = self.path(f"keys-{shell}-{index}")
                    self.assertRefused(run(shell, "keygen", *options, keys), message, keys)


def signed(folder, key, text):
    """Writes `text` as a manifest with openssl's own signature of it."""
    manifest = folder.write("manifest.txt", text)
    signature = folder.path("manifest.sig")
    code, _ = openssl("dgst", "-sha256", "-sign", key, "-out", signature, manifest)
    assert code == 0
    return manifest, signature


class Check(Folder):
    GOOD = ("format=login-update-release-2\nproduct=GameLauncher\nversion=2.0.0.0\nsize=1000\n"
            "sha256=" + "ab" * 32 + "\nissued=2027-01-01T00:00:00Z\n"
            "expires=2027-02-01T00:00:00Z\n")

    def test_the_launchers_rules_of_a_manifest(self):
        key, public = self.keygen(SHELLS[0], "keys")
        good = self.GOOD
        cases = [
            # (name, manifest text, message or None when it passes)
            ("a signed release", good, None),
            ("CR LF line ends and another order", "\r\n".join(reversed(good.split("\n"))).lstrip(
                "\r\n") + "\r\n", None),
            ("no LF after the last line", good[:-1], None),
            ("an old manifest without an issue time",
             good.replace("release-2", "release-1").replace("issued=2027-01-01T00:00:00Z\n", ""),
             "no issued"),
            ("format 1", good.replace("release-2", "release-1"), "the format is not"),
            ("an unknown key", good + "channel=beta\n", "an unknown key: channel"),
            ("a key twice", good + "version=3.0.0.0\n", "version twice"),
            ("an empty line", good + "\n", "a line without \"=\": "),
            ("a NUL in the product", good.replace("GameLauncher", "Game\0Launcher"), "a NUL byte"),
            ("a control byte in the product", good.replace("GameLauncher", "Game\x1bLauncher"),
             "product must be one line"),
            ("an empty product", good.replace("GameLauncher", ""), "the product is empty"),
            ("a version part of 65536", good.replace("2.0.0.0", "65536.0.0.0"),
             "an invalid version: 65536.0.0.0"),
            ("a size with a leading zero", good.replace("=1000", "=01000"), "an invalid size"),
            ("a size of 17 digits", good.replace("=1000", "=1" + "0" * 16), "an invalid size"),
            ("a digest of 63 digits", good.replace("ab" * 32, "ab" * 31 + "a"),
             "an invalid SHA-256"),
            ("a digest that is no hex", good.replace("ab" * 32, "ag" * 32), "an invalid SHA-256"),
            ("an issue time that does not exist", good.replace("2027-01-01T", "2027-02-29T"),
             "an invalid issue time"),
            ("an expiry before the issue time", good.replace("2027-02-01", "2026-12-01"),
             "expires 2026-12-01T00:00:00Z, not after its issue time 2027-01-01T00:00:00Z"),
            ("too large to be a manifest", good + "#" * 65536, "more than 65536 bytes"),
        ]
        for shell in SHELLS:
            for name, text, message in cases:
                with self.subTest(shell=shell, case=name):
                    manifest, signature = signed(self, key, text.encode("latin-1"))
                    code, said, err = run(shell, "check", "--public-key", public, manifest,
                                          signature)
                    if message is None:
                        self.assertEqual((code, said, err), (0, "Verified OK\n", ""))
                    else:
                        self.assertEqual(code, 2, said)
                        self.assertIn("sign-release: " + manifest + ": " + message, err)

    def test_a_manifest_changed_after_signing_is_refused(self):
        key, public = self.keygen(SHELLS[0], "keys")
        manifest, signature = signed(self, key, self.GOOD.encode())
        self.write("manifest.txt", self.GOOD.replace("2.0.0.0", "2.0.0.1").encode())
        for shell in SHELLS:
            with self.subTest(shell=shell):
                code, said, _ = run(shell, "check", "--public-key", public, manifest, signature)
                self.assertEqual((code, said), (1, "Verification failure\n"))


class Pin(Folder):
    def test_the_pin_is_the_digest_of_the_certificates_key(self):
        certificate = self.path("codesign.crt")
        code, _ = openssl("req", "-x509", "-days", "30", "-subj", "/CN=Game Co", "-newkey",
                          "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                          self.path("codesign.key"), "-out", certificate)
        self.assertEqual(code, 0)
        _, spki = openssl("pkey", "-in", self.path("codesign.key"), "-pubout", "-outform", "DER")
        for shell in SHELLS:
            with self.subTest(shell=shell):
                code, said, err = run(shell, "pin", certificate)
                self.assertEqual((code, said, err), (0, hashlib.sha256(spki).hexdigest() + "\n", ""))
                # Before, a file that is no certificate gave the digest of nothing.
                code, said, err = run(shell, "pin", self.write("not.crt", b"no certificate\n"))
                self.assertEqual((code, said), (2, ""))
                self.assertIn("sign-release: openssl cannot read the certificate ", err)


if __name__ == "__main__":
    assert SHELLS and OPENSSL, "no POSIX shell or no openssl"
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
