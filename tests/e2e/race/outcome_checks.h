// What a run of the worker may end in, as the race and kill tests check it:
// the statuses and details, the directories by content, what runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../update/update_run.h"

namespace lu::e2e::outcome {

inline const std::string kSuccessDetail = "新进程通过存活检查；旧文件和配置仍保留在此目录";
inline const std::string kNotCommitted = "更新未提交或已取消，未修改旧文件";
inline const std::string kLauncherGone = "旧登录器已退出或进程身份不匹配";
// How long a new launcher that outlived its grace time may take to write its
// proof (testlib's AwaitProof).
inline constexpr std::uint32_t kProofWaitMs = 10000;

// The job directory and the game directory, with the job directory shown as
// kJobEntry, before anything changed and after a successful update.
Listing UntouchedJob();
Listing UntouchedGame();
Listing UpdatedJob();
Listing UpdatedGame();

std::string Entry(const std::map<std::string, std::string>& report, const std::string& key);
std::vector<std::string> ImagesRunningUnder(const std::string& directory);

// Checks the four records; the detail must be one of `details`. Returns the
// position of the detail found, or -1.
int ExpectResult(const std::optional<ResultRecord>& result, const std::string& status,
                 const std::string& target, const std::vector<std::string>& details);

}  // namespace lu::e2e::outcome
