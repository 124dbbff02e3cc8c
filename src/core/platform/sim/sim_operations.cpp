#include "platform/sim/sim_operations.h"

namespace lu::sim {

std::string_view OperationName(Op op) {
  switch (op) {
#define LU_SIM_OP_NAME(name) \
  case Op::name:             \
    return #name;
    LU_SIM_OP_NAME(GetLastError)
    LU_SIM_OP_NAME(SetLastError)
    LU_SIM_OP_NAME(FormatMessageA)
    LU_SIM_OP_NAME(SetErrorMode)
    LU_SIM_OP_NAME(SetDefaultDllDirectories)
    LU_SIM_OP_NAME(GetCommandLineA)
    LU_SIM_OP_NAME(GetModuleFileNameA)
    LU_SIM_OP_NAME(GetSystemMetrics)
    LU_SIM_OP_NAME(GetCPInfo)
    LU_SIM_OP_NAME(CharUpperBuffA)
    LU_SIM_OP_NAME(GetLocalTime)
    LU_SIM_OP_NAME(GetThreadLocale)
    LU_SIM_OP_NAME(GetLocaleInfoA)
    LU_SIM_OP_NAME(GetFullPathNameA)
    LU_SIM_OP_NAME(GetFileAttributesA)
    LU_SIM_OP_NAME(SetFileAttributesA)
    LU_SIM_OP_NAME(FindFirstFileA)
    LU_SIM_OP_NAME(FindClose)
    LU_SIM_OP_NAME(CreateFileA)
    LU_SIM_OP_NAME(ReadFile)
    LU_SIM_OP_NAME(WriteFile)
    LU_SIM_OP_NAME(SetFilePointer)
    LU_SIM_OP_NAME(GetFileSize)
    LU_SIM_OP_NAME(FlushFileBuffers)
    LU_SIM_OP_NAME(CopyFileA)
    LU_SIM_OP_NAME(MoveFileExA)
    LU_SIM_OP_NAME(ReplaceFileA)
    LU_SIM_OP_NAME(DeleteFileA)
    LU_SIM_OP_NAME(CloseHandle)
    LU_SIM_OP_NAME(CryptAcquireContextA)
    LU_SIM_OP_NAME(CryptCreateHash)
    LU_SIM_OP_NAME(CryptHashData)
    LU_SIM_OP_NAME(CryptGetHashParam)
    LU_SIM_OP_NAME(CryptDestroyHash)
    LU_SIM_OP_NAME(CryptReleaseContext)
    LU_SIM_OP_NAME(OpenProcess)
    LU_SIM_OP_NAME(GetProcessTimes)
    LU_SIM_OP_NAME(CreateProcessA)
    LU_SIM_OP_NAME(GetExitCodeProcess)
    LU_SIM_OP_NAME(OpenEventA)
    LU_SIM_OP_NAME(SetEvent)
    LU_SIM_OP_NAME(WaitForSingleObject)
    LU_SIM_OP_NAME(WaitForMultipleObjects)
    LU_SIM_OP_NAME(Sleep)
    LU_SIM_OP_NAME(MessageBoxA)
    LU_SIM_OP_NAME(CreateDirectoryA)
    LU_SIM_OP_NAME(RemoveDirectoryA)
    LU_SIM_OP_NAME(FindNextFileA)
    LU_SIM_OP_NAME(CreateEventA)
    LU_SIM_OP_NAME(GetCurrentProcess)
    LU_SIM_OP_NAME(GetCurrentProcessId)
    LU_SIM_OP_NAME(ExitProcess)
    LU_SIM_OP_NAME(CryptGenRandom)
    LU_SIM_OP_NAME(MultiByteToWideChar)
    LU_SIM_OP_NAME(WideCharToMultiByte)
    LU_SIM_OP_NAME(CreateToolhelp32Snapshot)
    LU_SIM_OP_NAME(Process32First)
    LU_SIM_OP_NAME(Process32Next)
    LU_SIM_OP_NAME(GetStdHandle)
    LU_SIM_OP_NAME(GetConsoleOutputCP)
    LU_SIM_OP_NAME(SetEndOfFile)
    LU_SIM_OP_NAME(GetDiskFreeSpaceExA)
    LU_SIM_OP_NAME(LoadLibraryExA)
    LU_SIM_OP_NAME(GetProcAddress)
    LU_SIM_OP_NAME(FreeLibrary)
    LU_SIM_OP_NAME(GetSystemTimeAsFileTime)
    LU_SIM_OP_NAME(GetTickCount)
    LU_SIM_OP_NAME(BCryptOpenAlgorithmProvider)
    LU_SIM_OP_NAME(BCryptImportKeyPair)
    LU_SIM_OP_NAME(BCryptVerifySignature)
    LU_SIM_OP_NAME(BCryptDestroyKey)
    LU_SIM_OP_NAME(BCryptCloseAlgorithmProvider)
    LU_SIM_OP_NAME(GetFileVersionInfoSizeA)
    LU_SIM_OP_NAME(GetFileVersionInfoA)
    LU_SIM_OP_NAME(VerQueryValueA)
    LU_SIM_OP_NAME(WinVerifyTrust)
    LU_SIM_OP_NAME(WTHelperProvDataFromStateData)
    LU_SIM_OP_NAME(WTHelperGetProvSignerFromChain)
    LU_SIM_OP_NAME(WTHelperGetProvCertFromChain)
#undef LU_SIM_OP_NAME
  }
  return "?";
}

OpKind KindOf(Op op) {
  switch (op) {
    case Op::GetLastError:
    case Op::SetLastError:
    case Op::SetErrorMode:
    case Op::GetCommandLineA:
    case Op::CharUpperBuffA:
    case Op::GetLocalTime:
    case Op::GetThreadLocale:
    case Op::Sleep:
    case Op::GetCurrentProcess:
    case Op::GetCurrentProcessId:
    case Op::ExitProcess:
    case Op::GetStdHandle:
    case Op::GetConsoleOutputCP:
    case Op::GetSystemTimeAsFileTime:
    case Op::GetTickCount:
      return OpKind::Infallible;
    case Op::FindClose:
    case Op::CloseHandle:
    case Op::CryptDestroyHash:
    case Op::CryptReleaseContext:
    case Op::FreeLibrary:
    case Op::BCryptDestroyKey:
    case Op::BCryptCloseAlgorithmProvider:
      return OpKind::Release;
    default:
      return OpKind::Failable;
  }
}

}  // namespace lu::sim
