// The context of the core's operations for a launcher: the platform with the
// code page and the time separator read from it once, and, where a new exe's
// maker can be checked (a preparation or a verification), the trust seam.
#pragma once

#include "platform/platform.h"
#include "reporting/result_file.h"
#include "support/context.h"
#include "trust/platform/trust_platform.h"

namespace lu::launcher {

inline Context MakeContext(Platform& os) {
  return Context{os, DbcsState::Read(os), ReadTimeSeparator(os)};
}

inline Context MakeContext(Platform& os, TrustPlatform& trust) {
  Context ctx = MakeContext(os);
  ctx.Trust = &trust;
  return ctx;
}

inline constexpr char kNoTrustPlatform[] = "启动器库内部错误：检查新版本来源所需的系统接口未提供";

// The trust seam of `ctx`; raises ELauncher (System) for a context made
// without it, a fault of the caller inside the kit rather than a crash.
TrustPlatform& TrustOf(const Context& ctx);

}  // namespace lu::launcher
