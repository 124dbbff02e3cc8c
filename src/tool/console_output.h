// Writing the tool's output: text in the console's code page, JSON as UTF-8
// bytes, whatever the standard handles lead to.
#pragma once

#include <string>

#include "support/context.h"

namespace lu::tool {

// `which` is STD_OUTPUT_HANDLE or STD_ERROR_HANDLE. A process without the
// handle writes nothing.
void WriteAnsiText(Context& ctx, Dword which, const std::string& ansi);
void WriteBytes(Context& ctx, Dword which, const std::string& bytes);

// "login-update: MESSAGE [reason REASON]" on stderr, the message decoded as
// a message of the table of reasons (its fixed texts GBK on any code page).
void WriteFailure(Context& ctx, const std::string& message, const std::string& reason);
std::string FailureLine(Context& ctx, const std::string& message, const std::string& reason);

// The ANSI text in the console's output code page; as it is when the process
// has no console or the console uses the ANSI code page.
std::string ConsoleText(Context& ctx, const std::string& ansi);

}  // namespace lu::tool
