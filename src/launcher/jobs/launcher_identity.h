// Which process hands over: the job carries its id and creation time, and the
// helper waits for that process, not for whoever asked for the job.
#pragma once

#include <string>

#include "platform/platform.h"
#include "support/context.h"

namespace lu::launcher {

struct TProcessIdentity {
  Dword ProcessId = 0;
  FileTime Created;
};

struct TParentProcess {
  Dword ProcessId = 0;
  std::string ExeFile;  // its image's file name; empty when it no longer runs
};

// The process that started this one, by the system's process list.
// Raises ELauncher (System) when the list does not name this process.
TParentProcess ParentProcessOf(Context& ctx);

// Whether an image's file name is that of a command interpreter, which runs
// a command for a program and is not the program itself.
bool IsCommandInterpreter(const std::string& exeFile);

// The running process `processId`. Raises ELauncher (State) when it has ended,
// and when it was created after this process: then the id has been used
// again and names some other program.
TProcessIdentity IdentifyLauncher(Context& ctx, Dword processId);

// Whether the process of that id and creation time still runs. A process that
// cannot be opened for any reason counts as ended.
bool IsRunning(Context& ctx, const TProcessIdentity& identity);

}  // namespace lu::launcher
