// A launcher for the tests: it prepares a job beside its target,
// starts the real worker and plays its side of the hand-off by a scenario.
// It may call Windows directly; it is no part of the product.
#include "launcher_hand_over.h"
#include "launcher_options.h"

int main(int argc, char** argv) {
  const std::optional<lu::e2e::LauncherOptions> options = lu::e2e::ParseLauncherOptions(argc, argv);
  if (!options)
    return 2;
  return lu::e2e::HandOver(*options);
}
