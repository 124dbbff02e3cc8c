// The Platform on the real Windows API. Each member is exactly one Windows
// call; only the conversion between the seam's plain types and the Windows
// types happens around it.
#pragma once

#include <string>

#include "platform/platform.h"

namespace lu {

class Win32Platform final : public Platform {
 public:
  Dword GetLastError() override;
  void SetLastError(Dword code) override;
  Dword FormatMessageA(Dword flags, Dword messageId, Dword languageId, char* buffer,
                       Dword size) override;

  unsigned SetErrorMode(unsigned mode) override;
  bool SetDefaultDllDirectories(Dword directoryFlags) override;
  std::string GetCommandLineA() override;
  Dword GetModuleFileNameA(char* buffer, Dword size) override;
  int GetSystemMetrics(int index) override;
  bool GetCPInfo(unsigned codePage, CpInfo& info) override;
  Dword CharUpperBuffA(char* buffer, Dword length) override;
  void GetLocalTime(SystemTime& time) override;
  Dword GetThreadLocale() override;
  int GetLocaleInfoA(Dword locale, Dword type, char* buffer, int size) override;

  Dword GetFullPathNameA(const std::string& path, Dword size, char* buffer) override;
  Dword GetFileAttributesA(const std::string& path) override;
  bool SetFileAttributesA(const std::string& path, Dword attributes) override;
  Handle FindFirstFileA(const std::string& path, FindData& data) override;
  bool FindClose(Handle find) override;
  Handle CreateFileA(const std::string& path, Dword access, Dword shareMode, Dword disposition,
                     Dword flagsAndAttributes) override;
  bool ReadFile(Handle file, void* buffer, Dword toRead, Dword& read) override;
  bool WriteFile(Handle file, const void* data, Dword toWrite, Dword& written) override;
  Dword SetFilePointer(Handle file, std::int32_t distance, std::int32_t* distanceHigh,
                       Dword method) override;
  Dword GetFileSize(Handle file, Dword* sizeHigh) override;
  bool FlushFileBuffers(Handle file) override;
  bool CopyFileA(const std::string& existing, const std::string& newName,
                 bool failIfExists) override;
  bool MoveFileExA(const std::string& existing, const std::string& newName, Dword flags) override;
  bool ReplaceFileA(const std::string& replaced, const std::string& replacement,
                    const std::string& backup, Dword flags) override;
  bool DeleteFileA(const std::string& path) override;
  bool CloseHandle(Handle object) override;
  bool SetEndOfFile(Handle file) override;
  bool GetDiskFreeSpaceExA(const std::string& directory, std::uint64_t* freeToCaller,
                           std::uint64_t* totalBytes, std::uint64_t* totalFree) override;

  bool CryptAcquireContextA(Handle& provider, Dword providerType, Dword flags) override;
  bool CryptCreateHash(Handle provider, Dword algorithm, Handle& hash) override;
  bool CryptHashData(Handle hash, const void* data, Dword length) override;
  bool CryptGetHashParam(Handle hash, Dword param, void* data, Dword& length) override;
  bool CryptDestroyHash(Handle hash) override;
  bool CryptReleaseContext(Handle provider) override;

  Handle OpenProcess(Dword access, bool inherit, Dword processId) override;
  bool GetProcessTimes(Handle process, FileTime& creation, FileTime& exit, FileTime& kernel,
                       FileTime& user) override;
  bool CreateProcessA(const std::string& applicationName, char* commandLine, bool inheritHandles,
                      Dword creationFlags, const std::string& currentDirectory,
                      ProcessInformation& info) override;
  bool GetExitCodeProcess(Handle process, Dword& exitCode) override;
  Handle OpenEventA(Dword access, bool inherit, const std::string& name) override;
  bool SetEvent(Handle event) override;
  Dword WaitForSingleObject(Handle object, Dword milliseconds) override;
  Dword WaitForMultipleObjects(Dword count, const Handle* handles, bool waitAll,
                               Dword milliseconds) override;

  bool CreateDirectoryA(const std::string& path) override;
  bool RemoveDirectoryA(const std::string& path) override;
  bool FindNextFileA(Handle find, FindData& data) override;
  Handle CreateEventA(bool manualReset, bool initialState, const std::string& name) override;
  Handle GetCurrentProcess() override;
  Dword GetCurrentProcessId() override;
  Dword GetTickCount() override;
  void Sleep(Dword milliseconds) override;
  void ExitProcess(unsigned exitCode) override;
  bool CryptGenRandom(Handle provider, Dword length, void* buffer) override;
  int MultiByteToWideChar(unsigned codePage, Dword flags, const char* text, int length,
                          char16_t* wide, int wideLength) override;
  int WideCharToMultiByte(unsigned codePage, Dword flags, const char16_t* wide, int length,
                          char* text, int textLength, bool* usedDefaultChar) override;

  Handle CreateToolhelp32Snapshot(Dword flags, Dword processId) override;
  bool Process32First(Handle snapshot, ProcessListEntry& entry) override;
  bool Process32Next(Handle snapshot, ProcessListEntry& entry) override;
  Handle GetStdHandle(Dword which) override;
  unsigned GetConsoleOutputCP() override;

  int MessageBoxA(const std::string& text, const std::string& caption, unsigned type) override;
};

}  // namespace lu
