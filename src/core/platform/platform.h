// The seam between the update logic and Windows. Every member is one ANSI
// Windows call, named and shaped like it and returning the call's own result,
// so the logic reads side by side with the Windows documentation and every
// call is a point where a test can inject a failure.
//
// Parameters that the product always passes as null (security attributes,
// template files, the module handle, the file-part pointer, the environment)
// are left out. Handles of every kind (files, processes, events, find handles,
// crypto providers and hashes) are carried as `Handle`.
#pragma once

#include <cstdint>
#include <string>

namespace lu {

using Dword = std::uint32_t;
using Handle = std::uintptr_t;
// NTSTATUS.
using NtStatus = std::int32_t;

// INVALID_HANDLE_VALUE: all bits set.
inline constexpr Handle kInvalidHandle = ~Handle{0};

struct FileTime {
  Dword Low = 0;
  Dword High = 0;
};

struct SystemTime {
  std::uint16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t DayOfWeek = 0;
  std::uint16_t Day = 0;
  std::uint16_t Hour = 0;
  std::uint16_t Minute = 0;
  std::uint16_t Second = 0;
  std::uint16_t Milliseconds = 0;
};

// CPINFO.
struct CpInfo {
  Dword MaxCharSize = 0;
  std::uint8_t DefaultChar[2] = {};
  std::uint8_t LeadByte[12] = {};
};

// PROCESS_INFORMATION.
struct ProcessInformation {
  Handle Process = 0;
  Handle Thread = 0;
  Dword ProcessId = 0;
  Dword ThreadId = 0;
};

// The part of PROCESSENTRY32 that the logic reads.
struct ProcessListEntry {
  Dword ProcessId = 0;
  Dword ParentProcessId = 0;
  std::string ExeFile;
};

// The part of WIN32_FIND_DATAA that the logic reads.
struct FindData {
  Dword FileAttributes = 0;
  std::string FileName;
  std::uint64_t FileSize = 0;  // nFileSizeHigh and nFileSizeLow
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Errors and system texts.
  virtual Dword GetLastError() = 0;
  virtual void SetLastError(Dword code) = 0;
  // FormatMessageA with no source and no arguments.
  virtual Dword FormatMessageA(Dword flags, Dword messageId, Dword languageId, char* buffer,
                               Dword size) = 0;

  // Process start-up services.
  virtual unsigned SetErrorMode(unsigned mode) = 0;
  // Where the DLLs that a DLL of the system loads are looked for.
  virtual bool SetDefaultDllDirectories(Dword directoryFlags) = 0;
  virtual std::string GetCommandLineA() = 0;
  // GetModuleFileNameA for the process's own module (no module handle).
  virtual Dword GetModuleFileNameA(char* buffer, Dword size) = 0;
  virtual int GetSystemMetrics(int index) = 0;
  virtual bool GetCPInfo(unsigned codePage, CpInfo& info) = 0;
  virtual Dword CharUpperBuffA(char* buffer, Dword length) = 0;
  virtual void GetLocalTime(SystemTime& time) = 0;
  virtual Dword GetThreadLocale() = 0;
  virtual int GetLocaleInfoA(Dword locale, Dword type, char* buffer, int size) = 0;

  // Files.
  virtual Dword GetFullPathNameA(const std::string& path, Dword size, char* buffer) = 0;
  virtual Dword GetFileAttributesA(const std::string& path) = 0;
  virtual bool SetFileAttributesA(const std::string& path, Dword attributes) = 0;
  virtual Handle FindFirstFileA(const std::string& path, FindData& data) = 0;
  virtual bool FindClose(Handle find) = 0;
  virtual Handle CreateFileA(const std::string& path, Dword access, Dword shareMode,
                             Dword disposition, Dword flagsAndAttributes) = 0;
  virtual bool ReadFile(Handle file, void* buffer, Dword toRead, Dword& read) = 0;
  virtual bool WriteFile(Handle file, const void* data, Dword toWrite, Dword& written) = 0;
  virtual Dword SetFilePointer(Handle file, std::int32_t distance, std::int32_t* distanceHigh,
                               Dword method) = 0;
  virtual Dword GetFileSize(Handle file, Dword* sizeHigh) = 0;
  virtual bool FlushFileBuffers(Handle file) = 0;
  virtual bool CopyFileA(const std::string& existing, const std::string& newName,
                         bool failIfExists) = 0;
  virtual bool MoveFileExA(const std::string& existing, const std::string& newName,
                           Dword flags) = 0;
  // ReplaceFileA with no exclude or reserved pointers.
  virtual bool ReplaceFileA(const std::string& replaced, const std::string& replacement,
                            const std::string& backup, Dword flags) = 0;
  virtual bool DeleteFileA(const std::string& path) = 0;
  virtual bool CloseHandle(Handle object) = 0;
  // The file ends at the handle's position.
  virtual bool SetEndOfFile(Handle file) = 0;
  // Any of the three counts may be null.
  virtual bool GetDiskFreeSpaceExA(const std::string& directory, std::uint64_t* freeToCaller,
                                   std::uint64_t* totalBytes, std::uint64_t* totalFree) = 0;

  // SHA-256 through the cryptographic service provider (no container, no
  // provider name, no key).
  virtual bool CryptAcquireContextA(Handle& provider, Dword providerType, Dword flags) = 0;
  virtual bool CryptCreateHash(Handle provider, Dword algorithm, Handle& hash) = 0;
  virtual bool CryptHashData(Handle hash, const void* data, Dword length) = 0;
  virtual bool CryptGetHashParam(Handle hash, Dword param, void* data, Dword& length) = 0;
  virtual bool CryptDestroyHash(Handle hash) = 0;
  virtual bool CryptReleaseContext(Handle provider) = 0;

  // Processes, events and waits.
  virtual Handle OpenProcess(Dword access, bool inherit, Dword processId) = 0;
  virtual bool GetProcessTimes(Handle process, FileTime& creation, FileTime& exit, FileTime& kernel,
                               FileTime& user) = 0;
  // CreateProcessA with a start-up record that is all zero but its size. The
  // command line must be a writable, NUL-terminated buffer.
  virtual bool CreateProcessA(const std::string& applicationName, char* commandLine,
                              bool inheritHandles, Dword creationFlags,
                              const std::string& currentDirectory, ProcessInformation& info) = 0;
  virtual bool GetExitCodeProcess(Handle process, Dword& exitCode) = 0;
  virtual Handle OpenEventA(Dword access, bool inherit, const std::string& name) = 0;
  virtual bool SetEvent(Handle event) = 0;
  virtual Dword WaitForSingleObject(Handle object, Dword milliseconds) = 0;
  virtual Dword WaitForMultipleObjects(Dword count, const Handle* handles, bool waitAll,
                                       Dword milliseconds) = 0;
  virtual void Sleep(Dword milliseconds) = 0;

  // The launcher's side (src/launcher): its job directory, its events, its own
  // identity and exit, and strict code-page conversion. Wide text is UTF-16.
  virtual bool CreateDirectoryA(const std::string& path) = 0;
  virtual bool RemoveDirectoryA(const std::string& path) = 0;
  virtual bool FindNextFileA(Handle find, FindData& data) = 0;
  virtual Handle CreateEventA(bool manualReset, bool initialState, const std::string& name) = 0;
  // The pseudo-handle of the calling process; it needs no closing.
  virtual Handle GetCurrentProcess() = 0;
  virtual Dword GetCurrentProcessId() = 0;
  // Milliseconds since the system started; wraps after 49.7 days.
  virtual Dword GetTickCount() = 0;
  // Does not return.
  virtual void ExitProcess(unsigned exitCode) = 0;
  virtual bool CryptGenRandom(Handle provider, Dword length, void* buffer) = 0;
  virtual int MultiByteToWideChar(unsigned codePage, Dword flags, const char* text, int length,
                                  char16_t* wide, int wideLength) = 0;
  // `usedDefaultChar` may be null; it must be for CP_UTF8.
  virtual int WideCharToMultiByte(unsigned codePage, Dword flags, const char16_t* wide, int length,
                                  char* text, int textLength, bool* usedDefaultChar) = 0;

  // The command-line tool's side: the process list, to name its parent, and
  // its console.
  virtual Handle CreateToolhelp32Snapshot(Dword flags, Dword processId) = 0;
  virtual bool Process32First(Handle snapshot, ProcessListEntry& entry) = 0;
  virtual bool Process32Next(Handle snapshot, ProcessListEntry& entry) = 0;
  // 0 when the process has no such handle.
  virtual Handle GetStdHandle(Dword which) = 0;
  // 0 when the process has no console.
  virtual unsigned GetConsoleOutputCP() = 0;

  // The one message box, with no owner window.
  virtual int MessageBoxA(const std::string& text, const std::string& caption, unsigned type) = 0;
};

}  // namespace lu
