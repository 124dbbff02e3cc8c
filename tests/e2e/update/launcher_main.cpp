// A launcher for the tests and the demo: it prepares a job beside its target,
// starts the real worker and plays its side of the hand-off by a scenario.
// It may call Windows directly; it is no part of the product.
#include "demo.h"
#include "hand_over.h"
#include "launcher_options.h"

int main(int argc, char** argv) {
  const std::optional<lu::e2e::LauncherOptions> options = lu::e2e::ParseLauncherOptions(argc, argv);
  if (!options)
    return 2;
  if (options->Play == lu::e2e::Scenario::Demo)
    return lu::e2e::RunDemo(*options);
  return lu::e2e::HandOver(*options);
}
