// A DLL planted under a system DLL's name: loading it leaves "<its path>.loaded"
// beside it. It exports what Wine's rsaenh.dll imports from bcrypt.dll and
// crypt32.dll, so that a load through that import completes and runs DllMain;
// each export refuses.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace {

constexpr LONG kNotSupported = static_cast<LONG>(0xC00000BB);  // STATUS_NOT_SUPPORTED

BOOL Refuse() {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH)
    return TRUE;
  char path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameA(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return TRUE;
  const std::string marker = std::string(path, length) + ".loaded";
  const HANDLE file = ::CreateFileA(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE)
    ::CloseHandle(file);
  return TRUE;
}

extern "C" __declspec(dllexport) LONG WINAPI
    BCryptCreateHash(void*, void*, unsigned char*, ULONG, unsigned char*, ULONG, ULONG) {
  return kNotSupported;
}
extern "C" __declspec(dllexport) LONG WINAPI BCryptDestroyHash(void*) {
  return kNotSupported;
}
extern "C" __declspec(dllexport) LONG WINAPI
    BCryptDuplicateHash(void*, void*, unsigned char*, ULONG, ULONG) {
  return kNotSupported;
}
extern "C" __declspec(dllexport) LONG WINAPI BCryptFinishHash(void*, unsigned char*, ULONG, ULONG) {
  return kNotSupported;
}
extern "C" __declspec(dllexport) LONG WINAPI BCryptHashData(void*, unsigned char*, ULONG, ULONG) {
  return kNotSupported;
}
extern "C" __declspec(dllexport) BOOL WINAPI
    CryptProtectData(void*, const wchar_t*, void*, void*, void*, DWORD, void*) {
  return Refuse();
}
extern "C" __declspec(dllexport) BOOL WINAPI
    CryptUnprotectData(void*, wchar_t**, void*, void*, void*, DWORD, void*) {
  return Refuse();
}
