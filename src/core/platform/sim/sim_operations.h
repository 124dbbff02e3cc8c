// Every platform member of the simulated Windows by a name that cannot be
// misspelt: the call log records it, and fault injection asks for it.
#pragma once

#include <ostream>
#include <string_view>

namespace lu::sim {

enum class Op {
  GetLastError,
  SetLastError,
  FormatMessageA,
  SetErrorMode,
  SetDefaultDllDirectories,
  GetCommandLineA,
  GetModuleFileNameA,
  GetSystemMetrics,
  GetCPInfo,
  CharUpperBuffA,
  GetLocalTime,
  GetThreadLocale,
  GetLocaleInfoA,
  GetFullPathNameA,
  GetFileAttributesA,
  SetFileAttributesA,
  FindFirstFileA,
  FindClose,
  CreateFileA,
  ReadFile,
  WriteFile,
  SetFilePointer,
  GetFileSize,
  FlushFileBuffers,
  CopyFileA,
  MoveFileExA,
  ReplaceFileA,
  DeleteFileA,
  CloseHandle,
  CryptAcquireContextA,
  CryptCreateHash,
  CryptHashData,
  CryptGetHashParam,
  CryptDestroyHash,
  CryptReleaseContext,
  OpenProcess,
  GetProcessTimes,
  CreateProcessA,
  GetExitCodeProcess,
  OpenEventA,
  SetEvent,
  WaitForSingleObject,
  WaitForMultipleObjects,
  Sleep,
  MessageBoxA,
  CreateDirectoryA,
  RemoveDirectoryA,
  FindNextFileA,
  CreateEventA,
  GetCurrentProcess,
  GetCurrentProcessId,
  ExitProcess,
  CryptGenRandom,
  MultiByteToWideChar,
  WideCharToMultiByte,
  CreateToolhelp32Snapshot,
  Process32First,
  Process32Next,
  GetStdHandle,
  GetConsoleOutputCP,
  SetEndOfFile,
  GetDiskFreeSpaceExA,
  LoadLibraryExA,
  GetProcAddress,
  FreeLibrary,
  GetSystemTimeAsFileTime,
  GetTickCount,
  BCryptOpenAlgorithmProvider,
  BCryptImportKeyPair,
  BCryptVerifySignature,
  BCryptDestroyKey,
  BCryptCloseAlgorithmProvider,
  GetFileVersionInfoSizeA,
  GetFileVersionInfoA,
  VerQueryValueA,
  WinVerifyTrust,
  WTHelperProvDataFromStateData,
  WTHelperGetProvSignerFromChain,
  WTHelperGetProvCertFromChain,
};

// What an injected fault can do to a call of the operation.
enum class OpKind {
  Failable,    // fails when asked by name, or as "any call"
  Release,     // releases a handle: fails only when asked by name, and then keeps the handle
  Infallible,  // reports no failure (GetLastError, GetLocalTime, ...): never failed
};

std::string_view OperationName(Op op);
OpKind KindOf(Op op);

inline std::ostream& operator<<(std::ostream& out, Op op) {
  return out << OperationName(op);
}

}  // namespace lu::sim
