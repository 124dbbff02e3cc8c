// The launcher kit for C#: P/Invoke declarations of LoginUpdateLauncher.dll,
// laid out as the guide's table gives the structures. Ship the DLL of the
// process's architecture (bin\x86 or bin\x64) beside the exe; the W forms
// take .NET's UTF-16 strings as they are.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace LoginUpdate {

[StructLayout(LayoutKind.Sequential)]
public struct LU_ERROR {
  public int code;
  // ANSI code page bytes; Kit.MessageOf gives message_utf8 instead.
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2048)] public byte[] message;
  public int reason;
  // reason_name ASCII, reason_text English: UTF-8, as message_utf8; Kit.Text reads them.
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = 48)] public byte[] reason_name;
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4096)] public byte[] reason_text;
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4096)] public byte[] message_utf8;
}

[StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
public struct LU_JOB_OPTIONS_W {
  public uint size;
  [MarshalAs(UnmanagedType.LPWStr)] public string target;
  [MarshalAs(UnmanagedType.LPWStr)] public string new_exe;
  [MarshalAs(UnmanagedType.LPWStr)] public string helper_exe;
  [MarshalAs(UnmanagedType.LPWStr)] public string config_name;
  public uint startup_grace_ms;
  public uint parent_timeout_ms;
  public int interactive;
  public int first_install;
  public uint trust_flags;
  [MarshalAs(UnmanagedType.LPWStr)] public string manifest;
  [MarshalAs(UnmanagedType.LPWStr)] public string manifest_signature;
  [MarshalAs(UnmanagedType.LPWStr)] public string product_name;
  public IntPtr publisher_key;
  public uint publisher_key_size;
  public IntPtr pinned_signers;
  public uint pinned_signer_count;
  public uint max_manifest_lifetime_days;
}

[StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
public struct LU_RESULT_W {
  [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 16)] public string status;
  [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 32)] public string time;
  [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 260)] public string target;
  [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 4096)] public string detail;
  public int truncated;
}

[StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
public struct LU_LAST_UPDATE_W {
  public int state;
  public int target_exe;
  [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 260)] public string job_dir;
  public int has_result;
  public LU_RESULT_W result;
  public int helper_at_work;
  public int reason;
  [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 48)] public string reason_name;
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)] public int[] further_reasons;
  public int further_reason_count;
  // English, a line a reason.
  [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 4096)] public string reason_text;
}

public static class Kit {
  const string Dll = "LoginUpdateLauncher.dll";
  public const uint LU_ABI_VERSION = 2;
  public const int LU_OK = 0;
  public const int LU_JOB_SUCCEEDED = 3;
  public const int LU_JOB_FAILED = 4;

  // Missing (EntryPointNotFoundException) in a DLL older than version 2.
  [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
  public static extern uint LuGetVersion();
  [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
  public static extern int LuPrepareJobW(ref LU_JOB_OPTIONS_W options, out IntPtr job,
                                         ref LU_ERROR error);
  [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
  public static extern int LuHandOver(IntPtr job, uint ready_timeout_ms, ref LU_ERROR error);
  [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
  public static extern int LuCommitAndExit(IntPtr job, uint exit_code, ref LU_ERROR error);
  [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
  public static extern int LuAbort(IntPtr job, ref LU_ERROR error);
  [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
  public static extern void LuCloseJob(IntPtr job);
  [DllImport(Dll, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Unicode)]
  public static extern int LuWaitLastUpdateW(string target, uint timeout_ms,
                                             out LU_LAST_UPDATE_W last, ref LU_ERROR error);
  [DllImport(Dll, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Unicode)]
  public static extern int LuPruneJobsW(string target, uint keep, out uint removed,
                                        ref LU_ERROR error);
  [DllImport(Dll, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Unicode)]
  public static extern int LuAnsiToWide(byte[] ansi, StringBuilder buffer, uint size,
                                        IntPtr error);

  public static LU_ERROR NewError() {
    return new LU_ERROR { message = new byte[2048], reason_name = new byte[48],
                          reason_text = new byte[4096], message_utf8 = new byte[4096] };
  }

  // A NUL-terminated UTF-8 (or ASCII) field.
  public static string Text(byte[] field) {
    int end = Array.IndexOf(field, (byte)0);
    return Encoding.UTF8.GetString(field, 0, end < 0 ? field.Length : end);
  }

  // The message, readable on any code page, and its reason with the English text.
  public static string MessageOf(LU_ERROR error) {
    return Text(error.message_utf8) + " [reason " + error.reason + " " + Text(error.reason_name) +
           ": " + Text(error.reason_text) + "]";
  }

  // Whether the DLL fills the structures as declared here.
  public static bool KitFits() {
    try {
      return LuGetVersion() >= LU_ABI_VERSION;
    } catch (EntryPointNotFoundException) {
      return false;
    }
  }

  // The old launcher's side: returns only when the update was not handed over.
  public static string HandOver(string self, string newExe, string helper) {
    if (!KitFits())
      return "update not handed over: " + Dll + " is older than version " + LU_ABI_VERSION;
    var options = new LU_JOB_OPTIONS_W { target = self, new_exe = newExe, helper_exe = helper };
    options.size = (uint)Marshal.SizeOf(typeof(LU_JOB_OPTIONS_W));
    LU_ERROR error = NewError();
    IntPtr job;
    int code = LuPrepareJobW(ref options, out job, ref error);
    if (code != LU_OK)
      return "update refused (" + code + "): " + MessageOf(error);
    if ((code = LuHandOver(job, 30000, ref error)) == LU_OK)
      code = LuCommitAndExit(job, 0, ref error);  // returns only on failure
    LuCloseJob(job);
    return "update not handed over (" + code + "): " + MessageOf(error);
  }

  // The new launcher, started with "1": what became of the last update. A
  // failure is told while the helper's box is still up (helper_at_work).
  public static string LastUpdate(string self) {
    if (!KitFits())
      return "last update unknown: " + Dll + " is older than version " + LU_ABI_VERSION;
    LU_ERROR error = NewError();
    LU_LAST_UPDATE_W last;
    int code = LuWaitLastUpdateW(self, 60000, out last, ref error);
    if (code != LU_OK)
      return "last update unknown (" + code + "): " + MessageOf(error);
    if (last.state == LU_JOB_FAILED) {
      // With helper_at_work the helper's own box shows the same failure.
      var reasons = new StringBuilder(last.reason.ToString());
      for (int i = 0; i < last.further_reason_count; i++)
        reasons.Append(", ").Append(last.further_reasons[i]);
      return "update failed: " + last.result.detail + "\nreason " + reasons + " " +
             last.reason_name + ": " + last.reason_text;
    }
    if (last.state != LU_JOB_SUCCEEDED)
      return "last update: state " + last.state;
    // A helper still at work holds the lock, which pruning refuses.
    uint removed;
    if (last.helper_at_work == 0)
      LuPruneJobsW(self, 3, out removed, ref error);  // keep the three newest updates
    return "updated";
  }
}

}  // namespace LoginUpdate
