#include "platform/win32/win32_platform.h"
#include "run/run_update.h"

// The Windows entry point; only the platform layer includes <windows.h>, so its
// two instance handles are plain pointers here, which they are underneath.
extern "C" int __stdcall WinMain(void*, void*, char*, int) {
  lu::Win32Platform os;
  return lu::ProcessEntry(os);
}
