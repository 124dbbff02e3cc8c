#include "launcher_context.h"

#include "launcher_failure.h"

namespace lu::launcher {

TrustPlatform& TrustOf(const Context& ctx) {
  if (!ctx.Trust)
    throw ELauncher(TFailureKind::System, kNoTrustPlatform);
  return *ctx.Trust;
}

}  // namespace lu::launcher
