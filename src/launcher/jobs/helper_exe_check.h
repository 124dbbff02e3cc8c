// That the file a launcher names as the helper is LoginUpdateWorker.exe: the
// kit copies and starts it, so a wrong file (the launcher itself, the tool,
// another program) would be run with the job's rights and never answer.
#pragma once

#include <string>

#include "support/context.h"

namespace lu::launcher {

// The name in the helper's application manifest (resource type 24, id 1).
inline constexpr char kHelperAssemblyName[] = "LoginUpdate.Worker";

// Raises ELauncher (Argument), naming the path, when the file cannot be read
// or is no 32-bit exe whose application manifest names the helper's assembly.
void CheckHelperExe(Context& ctx, const std::string& path);

}  // namespace lu::launcher
