#include "platform/win32/win32_platform.h"
#include "run/run_update.h"

// The Windows entry point as <windows.h> declares it; only the platform layer
// includes that header.
struct HINSTANCE__;

extern "C" int __stdcall WinMain(HINSTANCE__*, HINSTANCE__*, char*, int) {
  lu::Win32Platform os;
  return lu::ProcessEntry(os);
}
