// The real worker, started by its launcher's command line in a job directory
// whose job cannot be loaded or carried out: it ends with exit code 1 and
// leaves exactly one "failed" report that names the reason.
//
// The directory-chain rule (reparse points, missing ancestors) cannot be
// provoked here: Wine has no reparse points, and the chain exists because the
// worker runs inside it. The simulated Windows covers that rule.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "testlib/win32/e2e_programs.h"
#include "testlib/win32/e2e_support.h"

namespace {

constexpr std::uint32_t kRunTimeoutMs = 30000;
constexpr char kPayloadHash[] = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";

// The game directory and the job directory in it, where the worker runs.
struct Job {
  std::string Game;
  std::string Dir;
};

std::string Launcher(const Job& job) {
  return job.Game + "\\launcher.exe";
}

// A job that passes every rule but for the one key given another value.
std::string JobIni(const Job& job, const std::string& key = {}, const std::string& value = {}) {
  const std::pair<std::string, std::string> fields[] = {
      {"Version", "1"},    {"Target", Launcher(job)},
      {"ConfigName", ""},  {"PayloadHash", kPayloadHash},
      {"TargetHash", "-"}, {"ParentId", "4242"},
  };
  std::string text = "[Update]\r\n";
  for (const auto& [name, standard] : fields)
    text += name + "=" + (name == key ? value : standard) + "\r\n";
  return text;
}

struct RefusedJob {
  const char* Name;
  const char* DirName;
  std::string (*Ini)(const Job&);  // nullptr: no "job.ini"
  std::string (*Target)(const Job&);
  std::string (*Detail)(const Job&);
  bool IniHeldOpen = false;  // for writing, without read sharing
};

std::string NoTarget(const Job&) {
  return {};
}

std::string ValidTarget(const Job& job) {
  return Launcher(job);
}

// A target of `length` bytes beside the job directory.
std::string TargetOfLength(const Job& job, std::size_t length) {
  return job.Game + "\\" + std::string(length - job.Game.size() - 5, 't') + ".exe";
}

// The parameters' rule comes after the path rule: it refuses what passes that.
std::string JobWithTargetOfLength(const Job& job, std::size_t length) {
  return JobIni(job, "Target", TargetOfLength(job, length)) + "ParentTimeout=99\r\n";
}

constexpr char kPathMessage[] = "更新路径无效或超过 Delphi 2007 支持的路径长度";
constexpr char kVersionMessage[] = "更新任务版本无效";
constexpr char kParametersMessage[] = "更新任务参数无效";

const RefusedJob kRefusedJobs[] = {
    {"TargetOutsideTheJobParent", ".login-update-1",
     [](const Job& job) { return JobIni(job, "Target", job.Game + "\\bin\\launcher.exe"); },
     [](const Job& job) { return job.Game + "\\bin\\launcher.exe"; },
     [](const Job&) { return std::string(kPathMessage); }},
    {"TargetNotAnExe", ".login-update-2",
     [](const Job& job) { return JobIni(job, "Target", job.Game + "\\launcher.txt"); },
     [](const Job& job) { return job.Game + "\\launcher.txt"; },
     [](const Job&) { return std::string("更新目标必须是登录器 EXE"); }},
    {"ConfigNameWithADirectory", ".login-update-3",
     [](const Job& job) { return JobIni(job, "ConfigName", "cfg\\Config.ini"); }, ValidTarget,
     [](const Job&) { return std::string("配置文件名必须是独立的本地文件名"); }},
    {"ConfigPathTooLong", ".login-update-4",
     [](const Job& job) {
       // Length(JobParent) + Length(ConfigName) + 2 is exactly 260.
       const std::string name(258 - job.Game.size() - 4, 'c');
       return JobIni(job, "ConfigName", name + ".ini");
     },
     ValidTarget, [](const Job&) { return std::string("配置文件路径过长"); }},
    {"NoParentId", ".login-update-5", [](const Job& job) { return JobIni(job, "ParentId", "0"); },
     ValidTarget, [](const Job&) { return std::string(kParametersMessage); }},
    {"PayloadHashTooShort", ".login-update-6",
     [](const Job& job) { return JobIni(job, "PayloadHash", std::string(kPayloadHash, 63)); },
     ValidTarget, [](const Job&) { return std::string("更新任务缺少 SHA-256 校验值"); }},
    {"PayloadHashNotHex", ".login-update-7",
     [](const Job& job) {
       std::string hash = kPayloadHash;
       hash[40] = 'g';
       return JobIni(job, "PayloadHash", hash);
     },
     ValidTarget, [](const Job&) { return std::string("更新任务 SHA-256 格式错误"); }},
    {"NoJobFile", ".login-update-8", nullptr, NoTarget,
     [](const Job&) { return std::string(kVersionMessage); }},
    {"WrongVersion", ".login-update-9", [](const Job& job) { return JobIni(job, "Version", "2"); },
     NoTarget, [](const Job&) { return std::string(kVersionMessage); }},
    {"ParentIdNotANumber", ".login-update-10",
     [](const Job& job) { return JobIni(job, "ParentId", "abc"); }, ValidTarget,
     [](const Job&) { return std::string("'abc' is not a valid integer value"); }},
    {"JobFileLocked", ".login-update-11", [](const Job& job) { return JobIni(job); }, NoTarget,
     [](const Job& job) {
       return "Cannot open file \"" + lu::testlib::FullPath(job.Dir + "\\job.ini") + "\". " +
              lu::testlib::SystemText(ERROR_SHARING_VIOLATION);
     },
     true},
    {"TargetOfTheLongestLength", ".login-update-12",
     [](const Job& job) { return JobWithTargetOfLength(job, 247); },
     [](const Job& job) { return TargetOfLength(job, 247); },
     [](const Job&) { return std::string(kParametersMessage); }},
    {"TargetOneByteTooLong", ".login-update-13",
     [](const Job& job) { return JobWithTargetOfLength(job, 248); },
     [](const Job& job) { return TargetOfLength(job, 248); },
     [](const Job&) { return std::string(kPathMessage); }},
    // 乗 is 81 5C in GBK: its second byte is the backslash.
    {"DoubleByteJobDirectory", ".login-update-乗",
     [](const Job& job) { return JobIni(job, "ParentId", "0"); }, ValidTarget,
     [](const Job&) { return std::string(kParametersMessage); }},
};

class RefusedJobRun : public testing::TestWithParam<RefusedJob> {};

TEST_P(RefusedJobRun, EndsWithExitCode1AndTheFailedReport) {
  const RefusedJob& row = GetParam();
  const lu::testlib::ScratchDirectory game("jobgame");
  const Job job{game.Path(), game / row.DirName};
  ASSERT_TRUE(::CreateDirectoryA(job.Dir.c_str(), nullptr)) << job.Dir;
  const std::string worker = job.Dir + "\\LoginUpdateWorker.exe";
  lu::testlib::CopyFileTo(lu::testlib::programs.Worker, worker);
  const std::string iniPath = job.Dir + "\\job.ini";
  if (row.Ini)
    lu::testlib::WriteFileBytes(iniPath, row.Ini(job));
  HANDLE held = INVALID_HANDLE_VALUE;
  if (row.IniHeldOpen) {
    held = ::CreateFileA(iniPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << iniPath;
  }

  const lu::testlib::ProcessOutcome outcome =
      lu::testlib::RunProcess(worker, "\"" + worker + "\" /run-update", job.Dir, kRunTimeoutMs);
  if (held != INVALID_HANDLE_VALUE)
    ::CloseHandle(held);

  ASSERT_TRUE(outcome.Ended) << "the worker still ran after " << kRunTimeoutMs << " ms";
  EXPECT_EQ(outcome.ExitCode, 1u);
  EXPECT_FALSE(lu::testlib::FileExists(job.Dir + "\\result.tmp"));
  ASSERT_TRUE(lu::testlib::FileExists(job.Dir + "\\result.txt"));
  const std::string result = lu::testlib::ReadFileBytes(job.Dir + "\\result.txt");
  const std::string head = "status=failed\r\ntime=";
  const std::size_t timeEnd = result.find("\r\n", head.size());
  ASSERT_TRUE(result.rfind(head, 0) == 0 && timeEnd != std::string::npos) << result;
  const std::string time = result.substr(head.size(), timeEnd - head.size());
  EXPECT_TRUE(lu::testlib::IsResultTime(time)) << time;
  EXPECT_EQ(result, head + time + "\r\ntarget=" + row.Target(job) +
                        "\r\ndetail=" + row.Detail(job) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Jobs, RefusedJobRun, testing::ValuesIn(kRefusedJobs),
                         [](const testing::TestParamInfo<RefusedJob>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
