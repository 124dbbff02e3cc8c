#include "job_preparation.h"

#include <windows.h>

#include <stdexcept>

#include "e2e_support.h"
#include "update_support.h"

namespace lu::e2e {
namespace {

constexpr char kWorkerName[] = "LoginUpdateWorker.exe";

std::string FileDigest(const std::string& path) {
  if (!FileExists(path))
    return "-";
  return Sha256Hex(ReadFileBytes(path));
}

// The identity the worker checks: this process's id and creation time.
std::string ParentLines() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
    throw std::runtime_error("GetProcessTimes failed with error " +
                             std::to_string(::GetLastError()));
  return "ParentId=" + std::to_string(::GetCurrentProcessId()) +
         "\r\nParentCreatedLow=" + std::to_string(created.dwLowDateTime) +
         "\r\nParentCreatedHigh=" + std::to_string(created.dwHighDateTime) + "\r\n";
}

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

}  // namespace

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
  PreparedJob job;
  job.Target = FullPath(options.Target);
  job.Dir = DirectoryPart(job.Target) + "\\" + options.JobName;
  job.Worker = job.Dir + "\\" + kWorkerName;
  if (!::CreateDirectoryA(job.Dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    throw std::runtime_error("creating \"" + job.Dir + "\" failed with error " +
                             std::to_string(::GetLastError()));
  CopyFileTo(options.Helper, job.Worker);
  const std::string payload = job.Dir + "\\payload.exe";
  CopyFileTo(options.Payload, payload);

  const std::string jobIni =
      "[Update]\r\nVersion=1\r\nTarget=" + job.Target + "\r\nConfigName=" + options.ConfigName +
      "\r\nPayloadHash=" + FileDigest(payload) + "\r\nTargetHash=" + FileDigest(job.Target) +
      "\r\n" + ParentLines() + "ParentTimeout=" + std::to_string(options.ParentTimeout) +
      "\r\nStartupGrace=" + std::to_string(options.StartupGrace) +
      "\r\nInteractive=" + (options.Interactive ? "1" : "0") + "\r\n";
  WriteFileBytes(job.Dir + "\\job.ini", jobIni);
  job.JobIniDigest = Sha256Hex(jobIni);

  if (options.ChangeTarget)
    AppendToFile(job.Target, kTargetChange);
  return job;
}

}  // namespace lu::e2e
