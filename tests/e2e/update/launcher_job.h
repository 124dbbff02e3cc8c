// The launcher's side of a job: the job directory beside the target with the
// worker, the payload and "job.ini", whose digests and identity the launcher
// takes itself.
#pragma once

#include <string>

#include "launcher/jobs/job_preparation.h"

#include "launcher_options.h"

namespace lu::e2e {

struct PreparedJob {
  std::string Target;  // full path
  std::string Dir;     // full path, no trailing delimiter
  std::string Worker;  // the worker's copy in the job directory
  std::string JobIniDigest;
  launcher::TPreparedJob Kit;  // the same job as the launcher kit made it
};

// Throws std::runtime_error when a file cannot be put in place.
PreparedJob PrepareJob(const LauncherOptions& options);

// Throws std::runtime_error when it fails.
void AppendToFile(const std::string& path, const std::string& bytes);

// The directory part of a path in the ANSI code page, without the delimiter;
// the second byte of a double-byte character is never taken for one.
std::string DirectoryPart(const std::string& path);

}  // namespace lu::e2e
