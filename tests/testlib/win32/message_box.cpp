#include "testlib/win32/message_box.h"

#include <windows.h>

namespace lu::testlib {
namespace {

// The dialog class of every message box.
constexpr char kDialogClass[] = "#32770";
constexpr DWORD kPollMs = 20;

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

// The text control is the static child with text; the icon is a static
// without any.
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

std::optional<MessageBoxWindow> MessageBoxWindow::ShownBy(std::uint32_t processId) {
  Search search{processId};
  ::EnumWindows(MatchDialogOfProcess, reinterpret_cast<LPARAM>(&search));
  if (!search.Found)
    return std::nullopt;
  return MessageBoxWindow(search.Found);
}

std::optional<MessageBoxWindow> MessageBoxWindow::WaitFor(std::uint32_t processId,
                                                          std::uint32_t timeoutMs) {
  const DWORD start = ::GetTickCount();
  do {
    // The text control comes a moment after the dialog itself.
    if (const auto box = ShownBy(processId); box && !box->Text().empty())
      return box;
    ::Sleep(kPollMs);
  } while (::GetTickCount() - start < timeoutMs);
  return std::nullopt;
}

std::string MessageBoxWindow::Caption() const {
  char caption[256] = {};
  const int length = ::GetWindowTextA(static_cast<HWND>(window_), caption, sizeof caption);
  return std::string(caption, length > 0 ? length : 0);
}

std::string MessageBoxWindow::Text() const {
  std::string text;
  ::EnumChildWindows(static_cast<HWND>(window_), CollectStaticText,
                     reinterpret_cast<LPARAM>(&text));
  return text;
}

bool MessageBoxWindow::PressOk(std::uint32_t timeoutMs) const {
  const HWND box = static_cast<HWND>(window_);
  if (!::PostMessageA(box, WM_COMMAND, IDOK, 0))
    return false;
  const DWORD start = ::GetTickCount();
  while (::IsWindow(box)) {
    if (::GetTickCount() - start >= timeoutMs)
      return false;
    ::Sleep(kPollMs);
  }
  return true;
}

}  // namespace lu::testlib
