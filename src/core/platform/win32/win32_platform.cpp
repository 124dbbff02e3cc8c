#include <windows.h>

#include <tlhelp32.h>

#include "platform/win32/win32_conversions.h"
#include "platform/win32/win32_platform.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace lu {
namespace {

// The name's room is reserved before the search call: once a search handle
// exists, nothing may throw before it reaches the caller, who alone closes it.
void CopyFindData(const WIN32_FIND_DATAA& found, FindData& data) noexcept {
  data.FileAttributes = found.dwFileAttributes;
  data.FileName.assign(found.cFileName);
  data.FileSize = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
}

}  // namespace

Dword Win32Platform::GetLastError() {
  return ::GetLastError();
}

void Win32Platform::SetLastError(Dword code) {
  ::SetLastError(code);
}

Dword Win32Platform::FormatMessageA(Dword flags, Dword messageId, Dword languageId, char* buffer,
                                    Dword size) {
  return ::FormatMessageA(flags, nullptr, messageId, languageId, buffer, size, nullptr);
}

unsigned Win32Platform::SetErrorMode(unsigned mode) {
  return ::SetErrorMode(mode);
}

bool Win32Platform::SetDefaultDllDirectories(Dword directoryFlags) {
  return ::SetDefaultDllDirectories(directoryFlags);
}

std::string Win32Platform::GetCommandLineA() {
  return ::GetCommandLineA();
}

Dword Win32Platform::GetModuleFileNameA(char* buffer, Dword size) {
  return ::GetModuleFileNameA(nullptr, buffer, size);
}

int Win32Platform::GetSystemMetrics(int index) {
  return ::GetSystemMetrics(index);
}

bool Win32Platform::GetCPInfo(unsigned codePage, CpInfo& info) {
  CPINFO cp{};
  const bool ok = ::GetCPInfo(codePage, &cp);
  info.MaxCharSize = cp.MaxCharSize;
  std::copy(std::begin(cp.DefaultChar), std::end(cp.DefaultChar), info.DefaultChar);
  std::copy(std::begin(cp.LeadByte), std::end(cp.LeadByte), info.LeadByte);
  return ok;
}

Dword Win32Platform::CharUpperBuffA(char* buffer, Dword length) {
  return ::CharUpperBuffA(buffer, length);
}

void Win32Platform::GetLocalTime(SystemTime& time) {
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  time = {st.wYear, st.wMonth,  st.wDayOfWeek, st.wDay,
          st.wHour, st.wMinute, st.wSecond,    st.wMilliseconds};
}

Dword Win32Platform::GetThreadLocale() {
  return ::GetThreadLocale();
}

int Win32Platform::GetLocaleInfoA(Dword locale, Dword type, char* buffer, int size) {
  return ::GetLocaleInfoA(locale, type, buffer, size);
}

Dword Win32Platform::GetFullPathNameA(const std::string& path, Dword size, char* buffer) {
  return ::GetFullPathNameA(path.c_str(), size, buffer, nullptr);
}

Dword Win32Platform::GetFileAttributesA(const std::string& path) {
  return ::GetFileAttributesA(path.c_str());
}

bool Win32Platform::SetFileAttributesA(const std::string& path, Dword attributes) {
  return ::SetFileAttributesA(path.c_str(), attributes);
}

Handle Win32Platform::FindFirstFileA(const std::string& path, FindData& data) {
  WIN32_FIND_DATAA found{};
  data.FileName.reserve(MAX_PATH);
  const HANDLE find = ::FindFirstFileA(path.c_str(), &found);
  if (find != INVALID_HANDLE_VALUE)
    CopyFindData(found, data);
  return FromHandle(find);
}

bool Win32Platform::FindClose(Handle find) {
  return ::FindClose(ToHandle(find));
}

Handle Win32Platform::CreateFileA(const std::string& path, Dword access, Dword shareMode,
                                  Dword disposition, Dword flagsAndAttributes) {
  return FromHandle(::CreateFileA(path.c_str(), access, shareMode, nullptr, disposition,
                                  flagsAndAttributes, nullptr));
}

bool Win32Platform::ReadFile(Handle file, void* buffer, Dword toRead, Dword& read) {
  DWORD done = 0;
  const bool ok = ::ReadFile(ToHandle(file), buffer, toRead, &done, nullptr);
  read = done;
  return ok;
}

bool Win32Platform::WriteFile(Handle file, const void* data, Dword toWrite, Dword& written) {
  DWORD done = 0;
  const bool ok = ::WriteFile(ToHandle(file), data, toWrite, &done, nullptr);
  written = done;
  return ok;
}

Dword Win32Platform::SetFilePointer(Handle file, std::int32_t distance, std::int32_t* distanceHigh,
                                    Dword method) {
  LONG high = distanceHigh ? *distanceHigh : 0;
  const DWORD low =
      ::SetFilePointer(ToHandle(file), distance, distanceHigh ? &high : nullptr, method);
  if (distanceHigh)
    *distanceHigh = high;
  return low;
}

Dword Win32Platform::GetFileSize(Handle file, Dword* sizeHigh) {
  DWORD high = 0;
  const DWORD low = ::GetFileSize(ToHandle(file), sizeHigh ? &high : nullptr);
  if (sizeHigh)
    *sizeHigh = high;
  return low;
}

bool Win32Platform::FlushFileBuffers(Handle file) {
  return ::FlushFileBuffers(ToHandle(file));
}

bool Win32Platform::CopyFileA(const std::string& existing, const std::string& newName,
                              bool failIfExists) {
  return ::CopyFileA(existing.c_str(), newName.c_str(), failIfExists);
}

bool Win32Platform::MoveFileExA(const std::string& existing, const std::string& newName,
                                Dword flags) {
  return ::MoveFileExA(existing.c_str(), newName.c_str(), flags);
}

bool Win32Platform::ReplaceFileA(const std::string& replaced, const std::string& replacement,
                                 const std::string& backup, Dword flags) {
  return ::ReplaceFileA(replaced.c_str(), replacement.c_str(), backup.c_str(), flags, nullptr,
                        nullptr);
}

bool Win32Platform::DeleteFileA(const std::string& path) {
  return ::DeleteFileA(path.c_str());
}

bool Win32Platform::CloseHandle(Handle object) {
  return ::CloseHandle(ToHandle(object));
}

bool Win32Platform::SetEndOfFile(Handle file) {
  return ::SetEndOfFile(ToHandle(file));
}

bool Win32Platform::GetDiskFreeSpaceExA(const std::string& directory, std::uint64_t* freeToCaller,
                                        std::uint64_t* totalBytes, std::uint64_t* totalFree) {
  static_assert(sizeof(ULARGE_INTEGER) == sizeof(std::uint64_t));
  // ULARGE_INTEGER is a union over one 64-bit value.
  return ::GetDiskFreeSpaceExA(directory.c_str(), reinterpret_cast<PULARGE_INTEGER>(freeToCaller),
                               reinterpret_cast<PULARGE_INTEGER>(totalBytes),
                               reinterpret_cast<PULARGE_INTEGER>(totalFree));
}

bool Win32Platform::CryptAcquireContextA(Handle& provider, Dword providerType, Dword flags) {
  HCRYPTPROV acquired = 0;
  const bool ok = ::CryptAcquireContextA(&acquired, nullptr, nullptr, providerType, flags);
  provider = acquired;
  return ok;
}

bool Win32Platform::CryptCreateHash(Handle provider, Dword algorithm, Handle& hash) {
  HCRYPTHASH created = 0;
  const bool ok = ::CryptCreateHash(provider, algorithm, 0, 0, &created);
  hash = created;
  return ok;
}

bool Win32Platform::CryptHashData(Handle hash, const void* data, Dword length) {
  return ::CryptHashData(hash, static_cast<const BYTE*>(data), length, 0);
}

bool Win32Platform::CryptGetHashParam(Handle hash, Dword param, void* data, Dword& length) {
  DWORD size = length;
  const bool ok = ::CryptGetHashParam(hash, param, static_cast<BYTE*>(data), &size, 0);
  length = size;
  return ok;
}

bool Win32Platform::CryptDestroyHash(Handle hash) {
  return ::CryptDestroyHash(hash);
}

bool Win32Platform::CryptReleaseContext(Handle provider) {
  return ::CryptReleaseContext(provider, 0);
}

Handle Win32Platform::OpenProcess(Dword access, bool inherit, Dword processId) {
  return FromHandle(::OpenProcess(access, inherit, processId));
}

bool Win32Platform::GetProcessTimes(Handle process, FileTime& creation, FileTime& exit,
                                    FileTime& kernel, FileTime& user) {
  FILETIME times[4] = {};
  const bool ok = ::GetProcessTimes(ToHandle(process), &times[0], &times[1], &times[2], &times[3]);
  creation = FromFileTime(times[0]);
  exit = FromFileTime(times[1]);
  kernel = FromFileTime(times[2]);
  user = FromFileTime(times[3]);
  return ok;
}

bool Win32Platform::CreateProcessA(const std::string& applicationName, char* commandLine,
                                   bool inheritHandles, Dword creationFlags,
                                   const std::string& currentDirectory, ProcessInformation& info) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  const bool ok =
      ::CreateProcessA(applicationName.c_str(), commandLine, nullptr, nullptr, inheritHandles,
                       creationFlags, nullptr, currentDirectory.c_str(), &startup, &created);
  info = {FromHandle(created.hProcess), FromHandle(created.hThread), created.dwProcessId,
          created.dwThreadId};
  return ok;
}

bool Win32Platform::GetExitCodeProcess(Handle process, Dword& exitCode) {
  DWORD code = exitCode;
  const bool ok = ::GetExitCodeProcess(ToHandle(process), &code);
  exitCode = code;
  return ok;
}

Handle Win32Platform::OpenEventA(Dword access, bool inherit, const std::string& name) {
  return FromHandle(::OpenEventA(access, inherit, name.c_str()));
}

bool Win32Platform::SetEvent(Handle event) {
  return ::SetEvent(ToHandle(event));
}

Dword Win32Platform::WaitForSingleObject(Handle object, Dword milliseconds) {
  return ::WaitForSingleObject(ToHandle(object), milliseconds);
}

Dword Win32Platform::WaitForMultipleObjects(Dword count, const Handle* handles, bool waitAll,
                                            Dword milliseconds) {
  // Windows refuses more than MAXIMUM_WAIT_OBJECTS before it reads the array,
  // so the copy never needs to be longer.
  std::array<HANDLE, MAXIMUM_WAIT_OBJECTS> objects{};
  for (Dword i = 0; i < count && i < objects.size(); ++i)
    objects[i] = ToHandle(handles[i]);
  return ::WaitForMultipleObjects(count, objects.data(), waitAll, milliseconds);
}

void Win32Platform::Sleep(Dword milliseconds) {
  ::Sleep(milliseconds);
}

int Win32Platform::MessageBoxA(const std::string& text, const std::string& caption, unsigned type) {
  return ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), type);
}

bool Win32Platform::CreateDirectoryA(const std::string& path) {
  return ::CreateDirectoryA(path.c_str(), nullptr);
}

bool Win32Platform::RemoveDirectoryA(const std::string& path) {
  return ::RemoveDirectoryA(path.c_str());
}

bool Win32Platform::FindNextFileA(Handle find, FindData& data) {
  WIN32_FIND_DATAA found{};
  data.FileName.reserve(MAX_PATH);
  const bool ok = ::FindNextFileA(ToHandle(find), &found);
  if (ok)
    CopyFindData(found, data);
  return ok;
}

Handle Win32Platform::CreateEventA(bool manualReset, bool initialState, const std::string& name) {
  return FromHandle(::CreateEventA(nullptr, manualReset, initialState, name.c_str()));
}

Handle Win32Platform::GetCurrentProcess() {
  return FromHandle(::GetCurrentProcess());
}

Dword Win32Platform::GetCurrentProcessId() {
  return ::GetCurrentProcessId();
}

Dword Win32Platform::GetTickCount() {
  return ::GetTickCount();
}

void Win32Platform::ExitProcess(unsigned exitCode) {
  ::ExitProcess(exitCode);
}

bool Win32Platform::CryptGenRandom(Handle provider, Dword length, void* buffer) {
  return ::CryptGenRandom(provider, length, static_cast<BYTE*>(buffer));
}

int Win32Platform::MultiByteToWideChar(unsigned codePage, Dword flags, const char* text, int length,
                                       char16_t* wide, int wideLength) {
  return ::MultiByteToWideChar(codePage, flags, text, length, reinterpret_cast<LPWSTR>(wide),
                               wideLength);
}

int Win32Platform::WideCharToMultiByte(unsigned codePage, Dword flags, const char16_t* wide,
                                       int length, char* text, int textLength,
                                       bool* usedDefaultChar) {
  BOOL usedDefault = FALSE;
  const int written =
      ::WideCharToMultiByte(codePage, flags, reinterpret_cast<LPCWSTR>(wide), length, text,
                            textLength, nullptr, usedDefaultChar ? &usedDefault : nullptr);
  if (usedDefaultChar)
    *usedDefaultChar = usedDefault;
  return written;
}

namespace {

PROCESSENTRY32 EmptyProcessEntry() {
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  return entry;
}

void FromProcessEntry(const PROCESSENTRY32& from, ProcessListEntry& entry) {
  entry.ProcessId = from.th32ProcessID;
  entry.ParentProcessId = from.th32ParentProcessID;
  entry.ExeFile = from.szExeFile;
}

}  // namespace

Handle Win32Platform::CreateToolhelp32Snapshot(Dword flags, Dword processId) {
  return FromHandle(::CreateToolhelp32Snapshot(flags, processId));
}

bool Win32Platform::Process32First(Handle snapshot, ProcessListEntry& entry) {
  PROCESSENTRY32 found = EmptyProcessEntry();
  const bool ok = ::Process32First(ToHandle(snapshot), &found);
  if (ok)
    FromProcessEntry(found, entry);
  return ok;
}

bool Win32Platform::Process32Next(Handle snapshot, ProcessListEntry& entry) {
  PROCESSENTRY32 found = EmptyProcessEntry();
  const bool ok = ::Process32Next(ToHandle(snapshot), &found);
  if (ok)
    FromProcessEntry(found, entry);
  return ok;
}

Handle Win32Platform::GetStdHandle(Dword which) {
  return FromHandle(::GetStdHandle(which));
}

unsigned Win32Platform::GetConsoleOutputCP() {
  return ::GetConsoleOutputCP();
}

}  // namespace lu
