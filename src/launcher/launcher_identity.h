// Which process hands over: the job carries its id and creation time, and the
// helper waits for that process, not for whoever asked for the job.
#pragma once

#include "platform/platform.h"
#include "support/context.h"

namespace lu::launcher {

struct TProcessIdentity {
  Dword ProcessId = 0;
  FileTime Created;
};

// The process that started this one, by the system's process list.
// Raises ELauncher (System) when the list does not name it.
Dword ParentProcessIdOf(Context& ctx);

// The running process `processId`. Raises ELauncher (State) when it has ended,
// and when it was created after this process: then the id has been used
// again and names some other program.
TProcessIdentity IdentifyLauncher(Context& ctx, Dword processId);

// Whether the process of that id and creation time still runs. A process that
// cannot be opened for any reason counts as ended.
bool IsRunning(Context& ctx, const TProcessIdentity& identity);

}  // namespace lu::launcher
