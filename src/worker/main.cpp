#include "platform/win32/win32_platform.h"
#include "platform/win_constants.h"
#include "run/run_update.h"

// The Windows entry point; only the platform layer includes <windows.h>, so its
// two instance handles are plain pointers here, which they are underneath.
extern "C" int __stdcall WinMain(void*, void*, char*, int) {
  lu::Win32Platform os;
  // Before anything loads a DLL: what the system's DLLs load comes from the
  // system directory, never from the job directory the helper starts in.
  os.SetDefaultDllDirectories(lu::win::LOAD_LIBRARY_SEARCH_SYSTEM32);
  return lu::ProcessEntry(os);
}
