#include "testlib/sim/job_fixture.h"

#include <openssl/evp.h>

#include <utility>
#include <vector>

namespace lu::testlib {

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0F];
  }
  return hex;
}

WrittenJob WriteJob(sim::SimWindows& sim, const JobSetup& setup) {
  WrittenJob job;
  job.JobDir = setup.TargetDir + "\\" + setup.JobName;
  job.Target = setup.TargetDir + "\\" + setup.TargetName;
  job.JobIni = job.JobDir + "\\job.ini";
  job.PayloadHash = Sha256Hex(setup.PayloadContent.value_or(""));
  job.TargetHash = setup.TargetContent ? Sha256Hex(*setup.TargetContent) : "-";

  sim.AddDirectory(job.JobDir);
  if (setup.TargetContent)
    sim.AddFile(job.Target, *setup.TargetContent);
  const auto add = [&](const std::string& path, const std::string& bytes) {
    if (setup.Flushed)
      sim.AddFile(path, bytes);
    else
      sim.AddUnflushedFile(path, bytes);
  };
  if (setup.PayloadContent)
    add(job.JobDir + "\\payload.exe", *setup.PayloadContent);

  std::vector<std::pair<std::string, std::string>> keys = {
      {"Version", "1"},
      {"Target", job.Target},
      {"ConfigName", "Config.ini"},
      {"PayloadHash", job.PayloadHash},
      {"TargetHash", job.TargetHash},
      {"ParentId", "4242"},
      {"ParentCreatedLow", "1"},
      {"ParentCreatedHigh", "2"},
      {"ParentTimeout", "120000"},
      {"StartupGrace", "2000"},
      {"Interactive", "1"},
  };
  auto extra = setup.Keys;
  job.IniText = "[Update]\r\n";
  for (const auto& [key, value] : keys) {
    const auto changed = extra.find(key);
    if (changed == extra.end()) {
      job.IniText += key + "=" + value + "\r\n";
      continue;
    }
    if (changed->second)
      job.IniText += key + "=" + *changed->second + "\r\n";
    extra.erase(changed);
  }
  for (const auto& [key, value] : extra) {
    if (value)
      job.IniText += key + "=" + *value + "\r\n";
  }
  add(job.JobIni, job.IniText);
  return job;
}

}  // namespace lu::testlib
