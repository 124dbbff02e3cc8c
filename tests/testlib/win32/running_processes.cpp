#include "testlib/win32/running_processes.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <tlhelp32.h>

#include "testlib/win32/update_support.h"

namespace lu::testlib {
namespace {

constexpr DWORD kEndWaitMs = 5000;

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         ::CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, text.data(),
                          static_cast<int>(prefix.size()), prefix.data(),
                          static_cast<int>(prefix.size())) == CSTR_EQUAL;
}

std::vector<DWORD> AllProcessIds() {
  std::vector<DWORD> ids;
  const OwnedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.Valid())
    return ids;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32First(snapshot.Get(), &entry); more;
       more = ::Process32Next(snapshot.Get(), &entry))
    ids.push_back(entry.th32ProcessID);
  return ids;
}

}  // namespace

std::vector<RunningProcess> ProcessesUnder(const std::string& directory) {
  const std::string prefix = directory + "\\";
  std::vector<RunningProcess> found;
  for (const DWORD id : AllProcessIds()) {
    const OwnedHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id));
    if (!process.Valid() || ::WaitForSingleObject(process.Get(), 0) != WAIT_TIMEOUT)
      continue;
    char image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (::QueryFullProcessImageNameA(process.Get(), 0, image, &length) &&
        StartsWithNoCase(std::string(image, length), prefix))
      found.push_back({id, std::string(image, length)});
  }
  return found;
}

void EndProcessesUnder(const std::string& directory) {
  for (const RunningProcess& running : ProcessesUnder(directory)) {
    const OwnedHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, running.Id));
    if (!process.Valid())
      continue;
    ::TerminateProcess(process.Get(), 0xDEAD);
    ::WaitForSingleObject(process.Get(), kEndWaitMs);
  }
}

}  // namespace lu::testlib
