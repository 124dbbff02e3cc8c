// Allocation failures injected into a run: the nth allocation that the run
// makes outside the simulated Windows throws std::bad_alloc, once or from
// then on. The simulation's own allocations are never failed, since no real
// Windows call throws, and a release that threw from a destructor would end
// the process.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace lu::sweep {

// Counts the allocations of the calling thread while it lives; with `nth`
// set, makes the nth of them (and, when sticky, every later one) fail.
class AllocationFailures {
 public:
  explicit AllocationFailures(std::size_t nth = 0, bool sticky = false);
  AllocationFailures(const AllocationFailures&) = delete;
  AllocationFailures& operator=(const AllocationFailures&) = delete;
  ~AllocationFailures();

  std::size_t Counted() const;  // allocations seen so far
  std::size_t Failed() const;   // allocations made to fail so far
};

// The platform as the run sees it: every call is passed on to `inner` with
// allocation failures held off.
class UnfailedPlatform final : public Platform {
 public:
  explicit UnfailedPlatform(Platform& inner) : inner_(inner) {}

  Dword GetLastError() override {
    const Unguarded guard;
    return inner_.GetLastError();
  }
  void SetLastError(Dword code) override {
    const Unguarded guard;
    inner_.SetLastError(code);
  }
  Dword FormatMessageA(Dword flags, Dword messageId, Dword languageId, char* buffer,
                       Dword size) override {
    const Unguarded guard;
    return inner_.FormatMessageA(flags, messageId, languageId, buffer, size);
  }
  unsigned SetErrorMode(unsigned mode) override {
    const Unguarded guard;
    return inner_.SetErrorMode(mode);
  }
  bool SetDefaultDllDirectories(Dword directoryFlags) override {
    const Unguarded guard;
    return inner_.SetDefaultDllDirectories(directoryFlags);
  }
  std::string GetCommandLineA() override {
    const Unguarded guard;
    return inner_.GetCommandLineA();
  }
  Dword GetModuleFileNameA(char* buffer, Dword size) override {
    const Unguarded guard;
    return inner_.GetModuleFileNameA(buffer, size);
  }
  int GetSystemMetrics(int index) override {
    const Unguarded guard;
    return inner_.GetSystemMetrics(index);
  }
  bool GetCPInfo(unsigned codePage, CpInfo& info) override {
    const Unguarded guard;
    return inner_.GetCPInfo(codePage, info);
  }
  Dword CharUpperBuffA(char* buffer, Dword length) override {
    const Unguarded guard;
    return inner_.CharUpperBuffA(buffer, length);
  }
  void GetLocalTime(SystemTime& time) override {
    const Unguarded guard;
    inner_.GetLocalTime(time);
  }
  Dword GetThreadLocale() override {
    const Unguarded guard;
    return inner_.GetThreadLocale();
  }
  int GetLocaleInfoA(Dword locale, Dword type, char* buffer, int size) override {
    const Unguarded guard;
    return inner_.GetLocaleInfoA(locale, type, buffer, size);
  }
  Dword GetFullPathNameA(const std::string& path, Dword size, char* buffer) override {
    const Unguarded guard;
    return inner_.GetFullPathNameA(path, size, buffer);
  }
  Dword GetFileAttributesA(const std::string& path) override {
    const Unguarded guard;
    return inner_.GetFileAttributesA(path);
  }
  bool SetFileAttributesA(const std::string& path, Dword attributes) override {
    const Unguarded guard;
    return inner_.SetFileAttributesA(path, attributes);
  }
  Handle FindFirstFileA(const std::string& path, FindData& data) override {
    const Unguarded guard;
    return inner_.FindFirstFileA(path, data);
  }
  bool FindClose(Handle find) override {
    const Unguarded guard;
    return inner_.FindClose(find);
  }
  Handle CreateFileA(const std::string& path, Dword access, Dword shareMode, Dword disposition,
                     Dword flagsAndAttributes) override {
    const Unguarded guard;
    return inner_.CreateFileA(path, access, shareMode, disposition, flagsAndAttributes);
  }
  bool ReadFile(Handle file, void* buffer, Dword toRead, Dword& read) override {
    const Unguarded guard;
    return inner_.ReadFile(file, buffer, toRead, read);
  }
  bool WriteFile(Handle file, const void* data, Dword toWrite, Dword& written) override {
    const Unguarded guard;
    return inner_.WriteFile(file, data, toWrite, written);
  }
  Dword SetFilePointer(Handle file, std::int32_t distance, std::int32_t* distanceHigh,
                       Dword method) override {
    const Unguarded guard;
    return inner_.SetFilePointer(file, distance, distanceHigh, method);
  }
  Dword GetFileSize(Handle file, Dword* sizeHigh) override {
    const Unguarded guard;
    return inner_.GetFileSize(file, sizeHigh);
  }
  bool FlushFileBuffers(Handle file) override {
    const Unguarded guard;
    return inner_.FlushFileBuffers(file);
  }
  bool CopyFileA(const std::string& existing, const std::string& newName,
                 bool failIfExists) override {
    const Unguarded guard;
    return inner_.CopyFileA(existing, newName, failIfExists);
  }
  bool MoveFileExA(const std::string& existing, const std::string& newName, Dword flags) override {
    const Unguarded guard;
    return inner_.MoveFileExA(existing, newName, flags);
  }
  bool ReplaceFileA(const std::string& replaced, const std::string& replacement,
                    const std::string& backup, Dword flags) override {
    const Unguarded guard;
    return inner_.ReplaceFileA(replaced, replacement, backup, flags);
  }
  bool DeleteFileA(const std::string& path) override {
    const Unguarded guard;
    return inner_.DeleteFileA(path);
  }
  bool CloseHandle(Handle object) override {
    const Unguarded guard;
    return inner_.CloseHandle(object);
  }
  bool SetEndOfFile(Handle file) override {
    const Unguarded guard;
    return inner_.SetEndOfFile(file);
  }
  bool GetDiskFreeSpaceExA(const std::string& directory, std::uint64_t* freeToCaller,
                           std::uint64_t* totalBytes, std::uint64_t* totalFree) override {
    const Unguarded guard;
    return inner_.GetDiskFreeSpaceExA(directory, freeToCaller, totalBytes, totalFree);
  }
  bool CryptAcquireContextA(Handle& provider, Dword providerType, Dword flags) override {
    const Unguarded guard;
    return inner_.CryptAcquireContextA(provider, providerType, flags);
  }
  bool CryptCreateHash(Handle provider, Dword algorithm, Handle& hash) override {
    const Unguarded guard;
    return inner_.CryptCreateHash(provider, algorithm, hash);
  }
  bool CryptHashData(Handle hash, const void* data, Dword length) override {
    const Unguarded guard;
    return inner_.CryptHashData(hash, data, length);
  }
  bool CryptGetHashParam(Handle hash, Dword param, void* data, Dword& length) override {
    const Unguarded guard;
    return inner_.CryptGetHashParam(hash, param, data, length);
  }
  bool CryptDestroyHash(Handle hash) override {
    const Unguarded guard;
    return inner_.CryptDestroyHash(hash);
  }
  bool CryptReleaseContext(Handle provider) override {
    const Unguarded guard;
    return inner_.CryptReleaseContext(provider);
  }
  Handle OpenProcess(Dword access, bool inherit, Dword processId) override {
    const Unguarded guard;
    return inner_.OpenProcess(access, inherit, processId);
  }
  bool GetProcessTimes(Handle process, FileTime& creation, FileTime& exit, FileTime& kernel,
                       FileTime& user) override {
    const Unguarded guard;
    return inner_.GetProcessTimes(process, creation, exit, kernel, user);
  }
  bool CreateProcessA(const std::string& applicationName, char* commandLine, bool inheritHandles,
                      Dword creationFlags, const std::string& currentDirectory,
                      ProcessInformation& info) override {
    const Unguarded guard;
    return inner_.CreateProcessA(applicationName, commandLine, inheritHandles, creationFlags,
                                 currentDirectory, info);
  }
  bool GetExitCodeProcess(Handle process, Dword& exitCode) override {
    const Unguarded guard;
    return inner_.GetExitCodeProcess(process, exitCode);
  }
  Handle OpenEventA(Dword access, bool inherit, const std::string& name) override {
    const Unguarded guard;
    return inner_.OpenEventA(access, inherit, name);
  }
  bool SetEvent(Handle event) override {
    const Unguarded guard;
    return inner_.SetEvent(event);
  }
  Dword WaitForSingleObject(Handle object, Dword milliseconds) override {
    const Unguarded guard;
    return inner_.WaitForSingleObject(object, milliseconds);
  }
  Dword WaitForMultipleObjects(Dword count, const Handle* handles, bool waitAll,
                               Dword milliseconds) override {
    const Unguarded guard;
    return inner_.WaitForMultipleObjects(count, handles, waitAll, milliseconds);
  }
  void Sleep(Dword milliseconds) override {
    const Unguarded guard;
    inner_.Sleep(milliseconds);
  }
  int MessageBoxA(const std::string& text, const std::string& caption, unsigned type) override {
    const Unguarded guard;
    return inner_.MessageBoxA(text, caption, type);
  }

  bool CreateDirectoryA(const std::string& path) override {
    const Unguarded guard;
    return inner_.CreateDirectoryA(path);
  }
  bool RemoveDirectoryA(const std::string& path) override {
    const Unguarded guard;
    return inner_.RemoveDirectoryA(path);
  }
  bool FindNextFileA(Handle find, FindData& data) override {
    const Unguarded guard;
    return inner_.FindNextFileA(find, data);
  }
  Handle CreateEventA(bool manualReset, bool initialState, const std::string& name) override {
    const Unguarded guard;
    return inner_.CreateEventA(manualReset, initialState, name);
  }
  Handle GetCurrentProcess() override {
    const Unguarded guard;
    return inner_.GetCurrentProcess();
  }
  Dword GetCurrentProcessId() override {
    const Unguarded guard;
    return inner_.GetCurrentProcessId();
  }
  Dword GetTickCount() override {
    const Unguarded guard;
    return inner_.GetTickCount();
  }
  void ExitProcess(unsigned exitCode) override {
    const Unguarded guard;
    inner_.ExitProcess(exitCode);
  }
  bool CryptGenRandom(Handle provider, Dword length, void* buffer) override {
    const Unguarded guard;
    return inner_.CryptGenRandom(provider, length, buffer);
  }
  int MultiByteToWideChar(unsigned codePage, Dword flags, const char* text, int length,
                          char16_t* wide, int wideLength) override {
    const Unguarded guard;
    return inner_.MultiByteToWideChar(codePage, flags, text, length, wide, wideLength);
  }
  int WideCharToMultiByte(unsigned codePage, Dword flags, const char16_t* wide, int length,
                          char* text, int textLength, bool* usedDefaultChar) override {
    const Unguarded guard;
    return inner_.WideCharToMultiByte(codePage, flags, wide, length, text, textLength,
                                      usedDefaultChar);
  }
  Handle CreateToolhelp32Snapshot(Dword flags, Dword processId) override {
    const Unguarded guard;
    return inner_.CreateToolhelp32Snapshot(flags, processId);
  }
  bool Process32First(Handle snapshot, ProcessListEntry& entry) override {
    const Unguarded guard;
    return inner_.Process32First(snapshot, entry);
  }
  bool Process32Next(Handle snapshot, ProcessListEntry& entry) override {
    const Unguarded guard;
    return inner_.Process32Next(snapshot, entry);
  }
  Handle GetStdHandle(Dword which) override {
    const Unguarded guard;
    return inner_.GetStdHandle(which);
  }
  unsigned GetConsoleOutputCP() override {
    const Unguarded guard;
    return inner_.GetConsoleOutputCP();
  }

 private:
  // Holds allocation failures off while a call is passed on.
  class Unguarded {
   public:
    Unguarded();
    Unguarded(const Unguarded&) = delete;
    Unguarded& operator=(const Unguarded&) = delete;
    ~Unguarded();
  };

  Platform& inner_;
};

}  // namespace lu::sweep
