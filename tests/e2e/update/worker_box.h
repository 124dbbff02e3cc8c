// The failure box of one worker process. The tests run in parallel, and other
// programs show boxes with the same caption, so the box is found by its owner.
#pragma once

#include <cstdint>
#include <string>

namespace lu::e2e {

struct WorkerBox {
  void* Window = nullptr;  // none when null
  std::string Caption;
  std::string Text;  // the bytes of the message
};

// A dialog that the process shows now; Window is null when there is none.
WorkerBox FindWorkerBox(std::uint32_t processId);

// Presses OK (WM_COMMAND IDOK); true once the box is gone within `timeoutMs`.
bool PressOk(const WorkerBox& box, std::uint32_t timeoutMs);

}  // namespace lu::e2e
