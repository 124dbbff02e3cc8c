// Turning a failed Windows call into a failure message.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace lu {

// The system's message for an error code, with trailing control bytes, blanks
// and full stops removed; empty when the system has none.
std::string SystemErrorText(Platform& os, Dword code);

// "action（错误 code：system text）" for a code, the code written as a signed
// 32-bit number.
std::string OsFailureMessage(Platform& os, std::string_view action, Dword code);

// Returns when ok; otherwise raises ELoginUpdate with the failure message of
// the thread's last error. The action is `action` followed by `path`; the last
// error is read before the two are joined, so the code is the failed call's own.
void CheckOs(Platform& os, bool ok, std::string_view action, std::string_view path = {});

}  // namespace lu
