#include "launcher_options.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace lu::e2e {
namespace {

const std::map<std::string, Scenario> kScenarios = {
    {"commit-and-exit", Scenario::CommitAndExit},
    {"abort", Scenario::Abort},
    {"exit-without-commit", Scenario::ExitWithoutCommit},
    {"commit-and-stay", Scenario::CommitAndStay},
    {"abort-after-commit", Scenario::AbortAfterCommit},
    {"never-answer", Scenario::NeverAnswer},
    {"race-and-commit", Scenario::RaceAndCommit},
    {"race-and-abort", Scenario::RaceAndAbort},
    {"abort-and-commit", Scenario::AbortAndCommit},
};

const std::map<std::string, bool LauncherOptions::*> kFlags = {
    {"--change-target", &LauncherOptions::ChangeTarget},
    {"--change-payload", &LauncherOptions::ChangePayload},
    {"--watch-commit", &LauncherOptions::WatchCommit},
    {"--suspended", &LauncherOptions::Suspended},
    {"--second-first", &LauncherOptions::SecondFirst},
    {"--commit-at-once", &LauncherOptions::CommitAtOnce},
};

void Refuse(const std::string& why) {
  std::fprintf(stderr, "e2e_launcher: %s\n", why.c_str());
}

bool ParseMs(const std::string& text, std::uint32_t& value) {
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0')
    return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

bool ApplyOption(const std::string& name, const std::string& value, LauncherOptions& options) {
  if (name == "--helper")
    options.Helper = value;
  else if (name == "--target")
    options.Target = value;
  else if (name == "--payload")
    options.Payload = value;
  else if (name == "--job")
    options.JobName = value;
  else if (name == "--report")
    options.Report = value;
  else if (name == "--config")
    options.ConfigName = value;
  else if (name == "--parent-timeout")
    return ParseMs(value, options.ParentTimeout);
  else if (name == "--startup-grace")
    return ParseMs(value, options.StartupGrace);
  else if (name == "--interactive")
    options.Interactive = value == "1";
  else if (name == "--omit-event")
    options.OmitEvent = value;
  else if (name == "--narrate")
    options.Narrate = value;
  else if (name == "--pause-at")
    options.PauseAt = value;
  else if (name == "--second-job")
    options.SecondJob = value;
  else
    return false;
  return true;
}

}  // namespace

std::optional<LauncherOptions> ParseLauncherOptions(int argc, char** argv) {
  if (argc < 2 || !kScenarios.count(argv[1])) {
    Refuse("the first argument must name a scenario");
    return std::nullopt;
  }
  LauncherOptions options;
  options.Play = kScenarios.at(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (const auto flag = kFlags.find(argument); flag != kFlags.end()) {
      options.*(flag->second) = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos ||
        !ApplyOption(argument.substr(0, equals), argument.substr(equals + 1), options)) {
      Refuse("unknown or malformed option " + argument);
      return std::nullopt;
    }
  }
  if (options.Helper.empty() || options.Target.empty() || options.Payload.empty() ||
      options.JobName.empty()) {
    Refuse("--helper, --target, --payload and --job are required");
    return std::nullopt;
  }
  const bool race =
      options.Play == Scenario::RaceAndCommit || options.Play == Scenario::RaceAndAbort;
  if (race != !options.SecondJob.empty()) {
    Refuse("--second-job is for the races, and they require it");
    return std::nullopt;
  }
  return options;
}

}  // namespace lu::e2e
