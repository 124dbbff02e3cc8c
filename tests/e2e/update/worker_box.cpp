#include "worker_box.h"

#include <windows.h>

namespace lu::e2e {
namespace {

constexpr char kDialogClass[] = "#32770";
constexpr DWORD kPollMs = 10;

struct Search {
  DWORD ProcessId;
  HWND Found = nullptr;
};

BOOL CALLBACK MatchDialogOfProcess(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<Search*>(context);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  char className[32] = {};
  ::GetClassNameA(window, className, sizeof className);
  if (owner != search.ProcessId || ::lstrcmpA(className, kDialogClass) != 0)
    return TRUE;
  search.Found = window;
  return FALSE;
}

// The message is the static control with text; the icon is a static without.
BOOL CALLBACK CollectStaticText(HWND child, LPARAM context) {
  char className[32] = {};
  ::GetClassNameA(child, className, sizeof className);
  if (::lstrcmpiA(className, "Static") != 0)
    return TRUE;
  char text[4096] = {};
  const int length = ::GetWindowTextA(child, text, sizeof text);
  if (length <= 0)
    return TRUE;
  reinterpret_cast<std::string*>(context)->assign(text, length);
  return FALSE;
}

}  // namespace

WorkerBox FindWorkerBox(std::uint32_t processId) {
  Search search{processId};
  ::EnumWindows(MatchDialogOfProcess, reinterpret_cast<LPARAM>(&search));
  WorkerBox box;
  if (!search.Found)
    return box;
  box.Window = search.Found;
  char caption[256] = {};
  box.Caption.assign(caption, ::GetWindowTextA(search.Found, caption, sizeof caption));
  ::EnumChildWindows(search.Found, CollectStaticText, reinterpret_cast<LPARAM>(&box.Text));
  return box;
}

bool PressOk(const WorkerBox& box, std::uint32_t timeoutMs) {
  const HWND window = static_cast<HWND>(box.Window);
  if (!::PostMessageA(window, WM_COMMAND, IDOK, 0))
    return false;
  const DWORD start = ::GetTickCount();
  while (::IsWindow(window)) {
    if (::GetTickCount() - start >= timeoutMs)
      return false;
    ::Sleep(kPollMs);
  }
  return true;
}

}  // namespace lu::e2e
