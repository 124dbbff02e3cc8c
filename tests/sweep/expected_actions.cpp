#include "expected_actions.h"

#include <initializer_list>
#include <map>
#include <stdexcept>

namespace lu::sweep {

namespace {

using Actions = std::vector<std::string>;

const std::string kTarget = "{dir}\\launcher.exe";
const std::string kPayload = "{job}\\payload.exe";
const std::string kConfig = "{dir}\\Config.ini";
const std::string kSettings = "{dir}\\LoginTemp.ini";

Actions Join(std::initializer_list<Actions> parts) {
  Actions joined;
  for (const Actions& part : parts)
    joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// The attribute query that tells whether a file is there.
Actions LookedUp(const std::string& path) {
  return {"look up " + path};
}
// A fingerprint of a file that is there: the query, then the digest.
Actions Present(const std::string& path) {
  return {"look up " + path, "digest " + path};
}
// A copy under a fresh name, flushed and proved by its digest.
Actions VerifiedCopy(const std::string& source, const std::string& staging) {
  return {"copy " + source, "flush " + staging, "digest " + staging};
}
// A backup put back through a fresh verified copy, proved once in place.
Actions Restore(const std::string& backup, const std::string& destination) {
  return Join({VerifiedCopy(backup, backup + ".restore"),
               {"move " + backup + ".restore", "digest " + destination}});
}

const Actions kValidateJob = {"check the directory {job}", "check the directory {dir}",
                              "check the directory C:\\"};
const Actions kLoadJob = Join({LookedUp("{job}\\job.ini"), {"read {job}\\job.ini"}, kValidateJob});
const Actions kTakeOver = {"open the launcher's process",
                           "check that the launcher runs",
                           "lock {dir}\\launcher.exe.update.lock",
                           "open the event ready",
                           "open the event commit",
                           "open the event abort"};
const Actions kPayloadChecked = Join({Present(kPayload), {"read " + kPayload}});
const Actions kReady = {"report ready", "signal ready", "wait for the commit"};
const Actions kCommitted = {"report waiting", "wait for the launcher's exit"};

enum class Install { Replace, FirstInstall, Nothing };

struct Launcher {
  Install Kind = Install::Replace;
  bool Config = true;    // "Config.ini" is there before the update
  bool Settings = true;  // "LoginTemp.ini" is there before the update
  bool ConfigName = true;
};

Actions HandOff(const Launcher& l) {
  return Join({kLoadJob, kTakeOver,
               l.Kind == Install::FirstInstall ? LookedUp(kTarget) : Present(kTarget),
               kPayloadChecked, kReady, kCommitted});
}

// The transaction up to the new launcher's grace period.
Actions Transaction(const Launcher& l) {
  Actions actions =
      Join({kValidateJob, l.Kind == Install::FirstInstall ? LookedUp(kTarget) : Present(kTarget),
            kPayloadChecked});
  if (l.ConfigName)
    actions = Join({actions, l.Config ? Present(kConfig) : LookedUp(kConfig)});
  actions =
      Join({actions, l.Settings
                         ? Join({Present(kSettings), VerifiedCopy(kSettings, "{job}\\tempini.bak")})
                         : LookedUp(kSettings)});
  actions.push_back("report replacing");
  // The launcher may not have flushed the payload it wrote; a read-only one
  // is made writable for the flush first.
  if (l.Kind != Install::Nothing)
    actions = Join({actions, {"look up " + kPayload, "flush " + kPayload}});
  if (l.Kind == Install::Replace)
    actions.push_back("replace " + kTarget);
  if (l.Kind == Install::FirstInstall)
    actions.push_back("move " + kPayload);
  actions = Join({actions, Present(kTarget)});
  if (l.ConfigName && l.Config)
    actions.push_back("move " + kConfig);
  // The edited settings come about in "tempini.new" and replace the live file.
  if (l.Settings)
    actions = Join({actions, VerifiedCopy(kSettings, "{job}\\tempini.new")});
  actions =
      Join({actions,
            l.Settings ? Join({LookedUp("{job}\\tempini.new"), {"read {job}\\tempini.new"}})
                       : LookedUp("{job}\\tempini.new"),
            {"write {job}\\tempini.new", "flush {job}\\tempini.new", "move {job}\\tempini.new",
             "report starting", "start " + kTarget, "wait out the grace period"}});
  return actions;
}

const Actions kSucceeded = {"report success"};
// The transaction's report, the run's, and the box after the commit.
const Actions kFailed = {"report failed", "report failed", "show the failure"};
const Actions kRestart =
    Join({Present(kTarget), {"start " + kTarget, "wait out the grace period"}});
const Actions kRestorePrevious = Join({Present(kTarget),
                                       VerifiedCopy("{job}\\previous.exe", "{job}\\rollback.exe"),
                                       {"replace " + kTarget, "digest " + kTarget}});
const Actions kRollBackAll = Join({Restore("{job}\\tempini.bak", kSettings),
                                   Restore("{job}\\config.bak", kConfig), kRestorePrevious});

std::map<std::string, Actions> MakeTables() {
  const Launcher update;
  Launcher firstInstall;
  firstInstall.Kind = Install::FirstInstall;
  Launcher sameDigests;
  sameDigests.Kind = Install::Nothing;
  Launcher noConfiguration;
  noConfiguration.ConfigName = false;
  Launcher nothingBeside;
  nothingBeside.Config = nothingBeside.Settings = false;
  return {
      {"Update", Join({HandOff(update), Transaction(update), kSucceeded})},
      {"FirstInstall", Join({HandOff(firstInstall), Transaction(firstInstall), kSucceeded})},
      {"SameDigests", Join({HandOff(sameDigests), Transaction(sameDigests), kSucceeded})},
      {"NoConfiguration",
       Join({HandOff(noConfiguration), Transaction(noConfiguration), kSucceeded})},
      {"EarlyExit", Join({HandOff(update), Transaction(update), kRollBackAll, kRestart, kFailed})},
      // The new exe goes to "failed.exe"; there is no previous launcher to restart.
      {"EarlyExitFirstInstall", Join({HandOff(firstInstall),
                                      Transaction(firstInstall),
                                      Restore("{job}\\tempini.bak", kSettings),
                                      Restore("{job}\\config.bak", kConfig),
                                      Present(kTarget),
                                      {"move " + kTarget},
                                      kFailed})},
      // What the failed version wrote where nothing was is deleted or moved aside.
      {"EarlyExitWritesConfiguration", Join({HandOff(nothingBeside),
                                             Transaction(nothingBeside),
                                             Present(kSettings),
                                             {"delete " + kSettings},
                                             Present(kConfig),
                                             {"move " + kConfig},
                                             kRestorePrevious,
                                             kRestart,
                                             kFailed})},
      {"EarlyExitWritesOverConfiguration",
       Join({HandOff(update), Transaction(update), kRollBackAll, kRestart, kFailed})},
      {"EarlyExitAndRestartEndsEarly",
       Join({HandOff(update), Transaction(update), kRollBackAll, kRestart, kFailed})},
      // Before the commit nothing is shown.
      {"AbortBeforeCommit",
       Join({kLoadJob, kTakeOver, Present(kTarget), kPayloadChecked, kReady, {"report failed"}})},
      {"AbortAfterCommit", Join({kLoadJob,
                                 kTakeOver,
                                 Present(kTarget),
                                 kPayloadChecked,
                                 kReady,
                                 kCommitted,
                                 {"report failed", "show the failure"}})},
  };
}

}  // namespace

std::vector<std::string> ExpectedActions(const std::string& scenario) {
  static const std::map<std::string, Actions> tables = MakeTables();
  const auto found = tables.find(scenario);
  if (found == tables.end())
    throw std::logic_error("no expected actions written down for " + scenario);
  return found->second;
}

}  // namespace lu::sweep
