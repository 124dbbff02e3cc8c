"""The launcher kit for Python, through ctypes: the structures as the guide's
table lays them out, and the calls of an update. Needs the DLL of Python's
own architecture (bin\\x86 or bin\\x64 of the package) beside this file.
The W forms take Python's str as it is.

    import login_update
    kit = login_update.Kit()
    print(kit.hand_over(own_exe, new_exe, helper_exe))   # returns only on failure
    print(kit.last_update(own_exe))                      # in the new launcher, started with "1"
"""
import ctypes
import os
import sys

# wchar_t is 2 bytes (UTF-16) on Windows, whatever ctypes.c_wchar is elsewhere.
WCHAR = ctypes.c_wchar if sys.platform == "win32" else ctypes.c_uint16
WSTR = ctypes.c_wchar_p if sys.platform == "win32" else ctypes.c_void_p
DWORD = ctypes.c_uint32

LU_ABI_VERSION = 2
LU_OK = 0
LU_JOB_SUCCEEDED = 3
LU_JOB_FAILED = 4


class LU_ERROR(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 2048),  # ANSI bytes
                ("reason", ctypes.c_int), ("reason_name", ctypes.c_char * 48),  # ASCII
                ("reason_text", ctypes.c_char * 4096),  # English, UTF-8
                ("message_utf8", ctypes.c_char * 4096)]


class LU_JOB_OPTIONS_W(ctypes.Structure):
    _fields_ = [
        ("size", DWORD), ("target", WSTR), ("new_exe", WSTR), ("helper_exe", WSTR),
        ("config_name", WSTR), ("startup_grace_ms", DWORD), ("parent_timeout_ms", DWORD),
        ("interactive", ctypes.c_int), ("first_install", ctypes.c_int), ("trust_flags", DWORD),
        ("manifest", WSTR), ("manifest_signature", WSTR), ("product_name", WSTR),
        ("publisher_key", ctypes.c_void_p), ("publisher_key_size", DWORD),
        ("pinned_signers", ctypes.c_void_p), ("pinned_signer_count", DWORD),
        ("max_manifest_lifetime_days", DWORD),
    ]


class LU_RESULT_W(ctypes.Structure):
    _fields_ = [("status", WCHAR * 16), ("time", WCHAR * 32), ("target", WCHAR * 260),
                ("detail", WCHAR * 4096), ("truncated", ctypes.c_int)]


class LU_LAST_UPDATE_W(ctypes.Structure):
    _fields_ = [("state", ctypes.c_int), ("target_exe", ctypes.c_int),
                ("job_dir", WCHAR * 260), ("has_result", ctypes.c_int),
                ("result", LU_RESULT_W), ("helper_at_work", ctypes.c_int),
                ("reason", ctypes.c_int), ("reason_name", WCHAR * 48),
                ("further_reasons", ctypes.c_int * 16), ("further_reason_count", ctypes.c_int),
                ("reason_text", WCHAR * 4096)]  # English, a line a reason


class Kit:
    """LoginUpdateLauncher.dll; every function is __stdcall (WinDLL)."""

    def __init__(self, path=None):
        dll = ctypes.WinDLL(path or os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                 "LoginUpdateLauncher.dll"))
        self.dll = dll
        p = ctypes.POINTER
        # An older DLL has no LuGetVersion (AttributeError) and fills
        # smaller structures than these.
        dll.LuGetVersion.argtypes, dll.LuGetVersion.restype = [], DWORD
        if dll.LuGetVersion() < LU_ABI_VERSION:
            raise OSError(f"LoginUpdateLauncher.dll is older than version {LU_ABI_VERSION}")
        for name, arguments in (
                ("LuPrepareJobW", [p(LU_JOB_OPTIONS_W), p(ctypes.c_void_p), p(LU_ERROR)]),
                ("LuHandOver", [ctypes.c_void_p, DWORD, p(LU_ERROR)]),
                ("LuCommitAndExit", [ctypes.c_void_p, DWORD, p(LU_ERROR)]),
                ("LuWaitLastUpdateW", [ctypes.c_wchar_p, DWORD, p(LU_LAST_UPDATE_W),
                                       p(LU_ERROR)]),
                ("LuPruneJobsW", [ctypes.c_wchar_p, DWORD, p(DWORD), p(LU_ERROR)]),
                ("LuAnsiToWide", [ctypes.c_char_p, ctypes.c_wchar_p, DWORD, ctypes.c_void_p])):
            function = getattr(dll, name)
            function.argtypes, function.restype = arguments, ctypes.c_int
        dll.LuCloseJob.argtypes, dll.LuCloseJob.restype = [ctypes.c_void_p], None

    @staticmethod
    def message(error):
        """The message, readable on any code page, and its reason with the
        English text."""
        return (f"{error.message_utf8.decode('utf-8', 'replace')} [reason {error.reason} "
                f"{error.reason_name.decode('ascii', 'replace')}: "
                f"{error.reason_text.decode('utf-8', 'replace')}]")

    def hand_over(self, target, new_exe, helper_exe):
        """Returns only when the update was not handed over, with the reason."""
        options = LU_JOB_OPTIONS_W(size=ctypes.sizeof(LU_JOB_OPTIONS_W), target=target,
                                   new_exe=new_exe, helper_exe=helper_exe)
        error, job = LU_ERROR(), ctypes.c_void_p()
        code = self.dll.LuPrepareJobW(options, ctypes.byref(job), error)
        if code != LU_OK:
            return f"update refused ({code}): {self.message(error)}"
        code = self.dll.LuHandOver(job, 30000, error)
        if code == LU_OK:
            code = self.dll.LuCommitAndExit(job, 0, error)  # returns only on failure
        self.dll.LuCloseJob(job)
        return f"update not handed over ({code}): {self.message(error)}"

    def last_update(self, target):
        last, error = LU_LAST_UPDATE_W(), LU_ERROR()
        code = self.dll.LuWaitLastUpdateW(target, 60000, last, error)
        if code != LU_OK:
            return f"last update unknown ({code}): {self.message(error)}"
        if last.state == LU_JOB_FAILED:
            # With helper_at_work the helper's own box shows the same failure.
            reasons = ", ".join(str(r) for r in [last.reason] +
                                list(last.further_reasons[:last.further_reason_count]))
            return (f"update failed: {last.result.detail}\n"
                    f"reason {reasons} {last.reason_name}: {last.reason_text}")
        if last.state != LU_JOB_SUCCEEDED:
            return f"last update: state {last.state}"
        # A helper still at work holds the lock, which pruning refuses.
        if not last.helper_at_work:
            self.dll.LuPruneJobsW(target, 3, DWORD(), error)  # keep the three newest updates
        return "updated"
