#include "outcome_checks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testlib/win32/running_processes.h"

namespace lu::e2e::outcome {
namespace {

namespace c = content;

}  // namespace

Listing UntouchedJob() {
  return {{"LoginUpdateWorker.exe", c::kWorker},
          {"job.ini", c::kJobIni},
          {"payload.exe", c::kNewExe},
          {"result.txt", c::kResult}};
}

Listing UntouchedGame() {
  return {{"Launcher.exe", c::kOldExe},
          {"Config.ini", c::kOldConfig},
          {"LoginTemp.ini", c::kOldTemp},
          {kJobEntry, c::kDirectory}};
}

Listing UpdatedJob() {
  return {{"LoginUpdateWorker.exe", c::kWorker}, {"job.ini", c::kJobIni},
          {"previous.exe", c::kOldExe},          {"config.bak", c::kOldConfig},
          {"tempini.bak", c::kOldTemp},          {"result.txt", c::kResult}};
}

Listing UpdatedGame() {
  return {{"Launcher.exe", c::kNewExe},
          {"LoginTemp.ini", c::kEditedTemp},
          {"started.txt", c::kProof},
          {kJobEntry, c::kDirectory}};
}

std::string Entry(const std::map<std::string, std::string>& report, const std::string& key) {
  const auto found = report.find(key);
  return found == report.end() ? std::string() : found->second;
}

std::vector<std::string> ImagesRunningUnder(const std::string& directory) {
  std::vector<std::string> images;
  for (const RunningProcess& process : ProcessesUnder(directory))
    images.push_back(process.Image);
  return images;
}

int ExpectResult(const std::optional<ResultRecord>& result, const std::string& status,
                 const std::string& target, const std::vector<std::string>& details) {
  EXPECT_TRUE(result) << "no readable result.txt";
  if (!result)
    return -1;
  EXPECT_EQ(result->Status, status);
  EXPECT_TRUE(IsResultTime(result->Time)) << result->Time;
  EXPECT_EQ(result->Target, target);
  const auto found = std::find(details.begin(), details.end(), result->Detail);
  EXPECT_TRUE(found != details.end()) << "unexpected detail: " << result->Detail;
  return found == details.end() ? -1 : static_cast<int>(found - details.begin());
}

}  // namespace lu::e2e::outcome
