#include "launcher_job.h"

#include <windows.h>

#include <stdexcept>

#include "failure/errors.h"
#include "launcher/launcher_context.h"
#include "platform/win32/win32_platform.h"
#include "testlib/win32/e2e_support.h"
#include "testlib/win32/update_support.h"

namespace lu::e2e {

using namespace testlib;

void AppendToFile(const std::string& path, const std::string& bytes) {
  const OwnedHandle file(::CreateFileA(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file.Valid() ||
      !::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size())
    throw std::runtime_error("appending to \"" + path + "\" failed with error " +
                             std::to_string(::GetLastError()));
}

std::string DirectoryPart(const std::string& path) {
  std::size_t delimiter = std::string::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (::IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size())
      ++i;
    else if (path[i] == '\\')
      delimiter = i;
  }
  return delimiter == std::string::npos ? std::string() : path.substr(0, delimiter);
}

PreparedJob PrepareJob(const LauncherOptions& options) {
  // The launcher kit prepares the job as any launcher's would; what this
  // stand-in breaks on purpose it breaks afterwards.
  lu::launcher::TJobRequest request;
  request.Target = options.Target;
  request.NewExe = options.Payload;
  request.Helper = options.Helper;
  request.ConfigName = options.ConfigName;
  request.ParentTimeout = options.ParentTimeout;
  request.StartupGrace = options.StartupGrace;
  request.Interactive = options.Interactive;
  request.JobName = options.JobName;
  // A scenario without a target is a first install.
  request.FirstInstall = ::GetFileAttributesA(options.Target.c_str()) == INVALID_FILE_ATTRIBUTES;
  Win32Platform os;
  Context ctx = lu::launcher::MakeContext(os);
  PreparedJob job;
  try {
    const lu::launcher::TPreparedJob prepared = lu::launcher::PrepareJob(ctx, request);
    job.Target = prepared.Job.Target;
    job.Dir = prepared.Job.JobDir;
    job.Worker = prepared.Helper;
    job.Kit = prepared;
  } catch (const EFailure& failure) {
    throw std::runtime_error("the launcher kit refused the job: " + failure.Message());
  }
  job.JobIniDigest = Sha256Hex(ReadFileBytes(job.Dir + "\\job.ini"));

  if (options.ChangeTarget)
    AppendToFile(job.Target, kTargetChange);
  return job;
}

}  // namespace lu::e2e
