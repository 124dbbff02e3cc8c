// The C++ face in a static launcher: exits with 0 when it finds no update of
// its own exe, which none touched.
#include <windows.h>

#include "login_update/launcher.hpp"

int main() {
  char own[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
  if (length == 0 || length == sizeof own)
    return 1;
  try {
    return login_update::LastUpdate(own).state == LU_JOB_NONE ? 0 : 2;
  } catch (const login_update::Error&) {
    return 3;
  }
}
