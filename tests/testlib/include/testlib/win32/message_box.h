// Finds a message box that another process shows, reads it and closes it, as
// a user would with the OK button. Under Wine this needs the null display
// driver of the test bed, which makes the box a real, headless window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lu::testlib {

class MessageBoxWindow {
 public:
  // A dialog that the process shows now. Tests run in parallel and other
  // programs show boxes with the same caption, so a box is found by its owner.
  static std::optional<MessageBoxWindow> ShownBy(std::uint32_t processId);
  // The process's dialog, once it shows one with its text within `timeoutMs`.
  static std::optional<MessageBoxWindow> WaitFor(std::uint32_t processId, std::uint32_t timeoutMs);

  std::string Caption() const;
  // The message text, the bytes of the box's text control.
  std::string Text() const;
  // Presses OK (WM_COMMAND IDOK); true once the box is gone within `timeoutMs`.
  bool PressOk(std::uint32_t timeoutMs) const;

 private:
  explicit MessageBoxWindow(void* window) : window_(window) {}
  void* window_;
};

}  // namespace lu::testlib
