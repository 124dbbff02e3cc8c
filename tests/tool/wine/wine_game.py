"""What the tool's Wine tests share: a Windows program run in the test bed,
and a game folder on its C: drive with the tool and the helper beside it."""

import json
import os
import shutil
import subprocess
import time

# The tool writes text in the console's code page; Wine's is GBK here.
CONSOLE = "gbk"


class WineBed:
    """tools/wine-run with the state of one Wine prefix."""

    def __init__(self, wine_run, state, locale=None):
        self.wine_run = wine_run
        self.state = state
        self.locale = ["--locale", locale] if locale else []
        self.drive_c = os.path.join(state, "prefix", "drive_c")

    def run(self, *arguments, timeout=120):
        """Runs a Windows program; its exit code, stdout and stderr (bytes)."""
        done = subprocess.run([self.wine_run, "--state", self.state, *self.locale, *arguments],
                              capture_output=True, timeout=timeout)
        return done.returncode, done.stdout, done.stderr


class GameFolder:
    """C:\\<name> made afresh with `folders`, login-update.exe and
    LoginUpdateWorker.exe; Game\\Launcher.exe is the target."""

    def __init__(self, bed, build, name, folders):
        self.bed = bed
        self.root = os.path.join(bed.drive_c, name)
        shutil.rmtree(self.root, ignore_errors=True)
        for folder in folders:
            os.makedirs(os.path.join(self.root, folder))
        for program in ("login-update.exe", "LoginUpdateWorker.exe"):
            shutil.copy(os.path.join(build, program), self.root)
        self.win = "C:\\" + name
        self.tool = self.win + "\\login-update.exe"
        self.target = self.win + "\\Game\\Launcher.exe"

    def path(self, relative):
        return os.path.join(self.root, *relative.replace("\\", "/").split("/"))

    def write(self, relative, data):
        with open(self.path(relative), "wb") as f:
            f.write(data)

    def read(self, relative):
        with open(self.path(relative), "rb") as f:
            return f.read()

    def tool_run(self, *arguments):
        return self.bed.run(self.tool, *arguments)

    def wait_for_status(self, job_unix, wanted, seconds=60):
        """The job's status once its helper has ended, asked of the tool as a
        launcher would."""
        relative = os.path.relpath(job_unix, self.root)
        job = self.win + "\\" + relative.replace("/", "\\")
        deadline = time.monotonic() + seconds
        while True:
            code, out, err = self.tool_run("status", job, "--wait", str(seconds), "--json")
            assert code == 0, err.decode(CONSOLE, "replace")
            status = json.loads(out.decode("utf-8"))
            # The outcome may come while the helper still holds the lock; what
            # the tests do next (prune, another hand-over) needs it gone.
            if not status["helper_at_work"] or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        result = status["result"] or {}
        if result.get("status") != wanted:
            raise AssertionError(f"{job}: status {result.get('status')!r}, not {wanted!r}: {status}")
        return status
