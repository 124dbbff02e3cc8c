// A job on the simulated Windows: the launcher's directory with its exe, the
// job directory beside it with "payload.exe" and "job.ini". The defaults make
// a job that loads and passes every rule; tests change single keys or files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sim/sim_windows.h"

namespace lu::testlib {

struct JobSetup {
  std::string TargetDir = "C:\\Game";  // its drive must exist on the machine
  std::string JobName = ".login-update-1";
  std::string TargetName = "launcher.exe";
  std::optional<std::string> TargetContent = "launcher, current build";  // nullopt: no file
  std::optional<std::string> PayloadContent = "launcher, new build";     // nullopt: no file
  // [Update] keys that replace the written ones or are added after them; a
  // nullopt value leaves the key out. The written ones are Version 1, Target,
  // ConfigName "Config.ini", the fingerprints of the two files ("-" for no
  // target), ParentId 4242, ParentCreatedLow 1, ParentCreatedHigh 2,
  // ParentTimeout 120000, StartupGrace 2000 and Interactive 1.
  std::map<std::string, std::optional<std::string>> Keys = {};
  // Whether the launcher made "payload.exe" and "job.ini" durable; false: a
  // power cut may lose their names and bytes (the target is always durable).
  bool Flushed = true;
};

struct WrittenJob {
  std::string JobDir;   // TargetDir\JobName
  std::string Target;   // TargetDir\TargetName
  std::string JobIni;   // JobDir\job.ini
  std::string IniText;  // the bytes of job.ini
  std::string PayloadHash;
  std::string TargetHash;
};

// Uppercase hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);

WrittenJob WriteJob(sim::SimWindows& sim, const JobSetup& setup = {});

}  // namespace lu::testlib
