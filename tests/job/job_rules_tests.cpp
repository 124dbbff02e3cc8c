#include "job/job_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "failure/check_os.h"
#include "failure/errors.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu {
namespace {

const std::string kRule1 = "更新路径无效或超过 Delphi 2007 支持的路径长度";
const std::string kRule2 = "更新目标必须是登录器 EXE";
const std::string kRule3 = "配置文件名必须是独立的本地文件名";
const std::string kRule4 = "配置文件路径过长";
const std::string kRule5 = "更新任务参数无效";
const std::string kRule6 = "更新任务缺少 SHA-256 校验值";
const std::string kRule7 = "更新任务 SHA-256 格式错误";
const std::string kPass;

const std::string kHexDigits = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";

TLoginUpdateJob ValidJob() {
  TLoginUpdateJob job;
  job.JobDir = "C:\\Game\\.login-update-1";
  job.Target = "C:\\Game\\launcher.exe";
  job.ConfigName = "Config.ini";
  job.PayloadHash = kHexDigits;
  job.TargetHash = "-";
  job.ParentId = 4242;
  job.ParentTimeout = 120000;
  job.StartupGrace = 2000;
  return job;
}

struct Machine {
  sim::SimWindows sim;
  Context ctx{sim, DbcsState::Gbk(), ":"};

  std::string Validate(const TLoginUpdateJob& job) {
    try {
      ValidateJob(ctx, job);
    } catch (const ELoginUpdate& failure) {
      return failure.Message();
    }
    return kPass;
  }

  std::vector<std::string> QueriedAttributes() const {
    std::vector<std::string> paths;
    for (const sim::CallRecord& call : sim.CallLog()) {
      if (call.Operation == sim::Op::GetFileAttributesA)
        paths.push_back(call.Argument);
    }
    return paths;
  }
};

struct RuleCase {
  std::string name;
  std::function<void(TLoginUpdateJob&)> change;
  std::string message;  // kPass: the job passes every rule
};

// Each case changes one thing in a valid job. A job that passes has its
// directory on the disk; one that fails is refused before any attribute query.
void ExpectRules(const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    TLoginUpdateJob job = ValidJob();
    c.change(job);
    if (c.message == kPass)
      m.sim.AddDirectory(job.JobDir);
    EXPECT_EQ(m.Validate(job), c.message);
    if (c.message != kPass) {
      EXPECT_TRUE(m.QueriedAttributes().empty());
    }
  }
}

std::function<void(TLoginUpdateJob&)> SetJobDir(std::string value) {
  return [value](TLoginUpdateJob& job) { job.JobDir = value; };
}
std::function<void(TLoginUpdateJob&)> SetTarget(std::string value) {
  return [value](TLoginUpdateJob& job) { job.Target = value; };
}
std::function<void(TLoginUpdateJob&)> SetConfigName(std::string value) {
  return [value](TLoginUpdateJob& job) { job.ConfigName = value; };
}

TEST(JobRules, PathsMustBeFullAndBesideEachOther) {
  ExpectRules({
      {"valid job", [](TLoginUpdateJob&) {}, kPass},
      {"job directory named exactly by the prefix", SetJobDir("C:\\Game\\.login-update-"), kPass},
      {"letter case of the two directories differs", SetTarget("C:\\GAME\\launcher.exe"), kPass},
      {"job directory not in its full form", SetJobDir("C:\\Game\\.login-update-1."), kRule1},
      {"target not in its full form", SetTarget("C:\\Game\\launcher.exe "), kRule1},
      {"target with a dot component", SetTarget("C:\\Game\\..\\Game\\launcher.exe"), kRule1},
      {"target with slashes", SetTarget("C:/Game/launcher.exe"), kRule1},
      {"relative target", SetTarget("launcher.exe"), kRule1},
      {"empty target", SetTarget(""), kRule1},
      {"target in a subdirectory", SetTarget("C:\\Game\\bin\\launcher.exe"), kRule1},
      {"target in the parent directory", SetTarget("C:\\launcher.exe"), kRule1},
      {"prefix in other letter case", SetJobDir("C:\\Game\\.Login-Update-1"), kRule1},
      {"prefix not at the start", SetJobDir("C:\\Game\\x.login-update-1"), kRule1},
      {"target with a double quote", SetTarget("C:\\Game\\la\"uncher.exe"), kRule1},
      {"target with a carriage return", SetTarget("C:\\Game\\la\runcher.exe"), kRule1},
      {"target with a line feed", SetTarget("C:\\Game\\la\nuncher.exe"), kRule1},
      {"target naming a stream", SetTarget("C:\\Game\\launcher.exe:alt"), kRule1},
      {"target as a device path", SetTarget("\\\\?\\C:\\Game\\launcher.exe"), kRule1},
      // Both paths hold the same colon, so only the colon test can refuse it.
      {"colon after the drive letter",
       [](TLoginUpdateJob& job) {
         job.JobDir = "C:\\Ga:me\\.login-update-1";
         job.Target = "C:\\Ga:me\\launcher.exe";
       },
       kRule1},
  });
}

TEST(JobRules, PathLengthsLeaveRoomForTheRunsNames) {
  const std::string jobDirStart = "C:\\Game\\.login-update-";  // 22 bytes
  const std::string targetStart = "C:\\Game\\";                // 8 bytes
  ExpectRules({
      {"job directory of 235 bytes", SetJobDir(jobDirStart + std::string(213, 'x')), kPass},
      {"job directory of 236 bytes", SetJobDir(jobDirStart + std::string(214, 'x')), kRule1},
      {"target of 247 bytes", SetTarget(targetStart + std::string(235, 'a') + ".exe"), kPass},
      {"target of 248 bytes", SetTarget(targetStart + std::string(236, 'a') + ".exe"), kRule1},
      // "C:\Game" (7 bytes) + name + 2 must stay below 260.
      {"configuration path of 259 bytes", SetConfigName(std::string(246, 'c') + ".ini"), kPass},
      {"configuration path of 260 bytes", SetConfigName(std::string(247, 'c') + ".ini"), kRule4},
  });
}

TEST(JobRules, TargetMustBeAnExe) {
  ExpectRules({
      {"upper-case extension", SetTarget("C:\\Game\\launcher.EXE"), kPass},
      {"exe with a further extension", SetTarget("C:\\Game\\launcher.exe.new"), kRule2},
      {"no extension", SetTarget("C:\\Game\\launcher"), kRule2},
      {"other executable kind", SetTarget("C:\\Game\\launcher.com"), kRule2},
  });
}

TEST(JobRules, ConfigNameMustBeAPlainLocalName) {
  ExpectRules({
      {"no configuration file", SetConfigName(""), kPass},
      {"name with a second byte 0x5C", SetConfigName("乗.ini"), kPass},
      {"lock name of another target", SetConfigName("other.exe.update.lock"), kPass},
      {"subdirectory", SetConfigName("cfg\\Config.ini"), kRule3},
      {"subdirectory with a slash", SetConfigName("cfg/Config.ini"), kRule3},
      {"parent directory with a slash", SetConfigName("../Config.ini"), kRule3},
      {"drive-relative", SetConfigName("C:Config.ini"), kRule3},
      {"trailing dot", SetConfigName("Config.ini."), kRule3},
      {"dot", SetConfigName("."), kRule3},
      {"dot dot", SetConfigName(".."), kRule3},
      {"wildcard ?", SetConfigName("Config?.ini"), kRule3},
      {"wildcard *", SetConfigName("*.ini"), kRule3},
      {"double quote", SetConfigName("Con\"fig.ini"), kRule3},
      {"carriage return", SetConfigName("Config\r.ini"), kRule3},
      {"line feed", SetConfigName("Config\n.ini"), kRule3},
      {"leading blank", SetConfigName(" Config.ini"), kRule3},
      {"trailing tab", SetConfigName("Config.ini\t"), kRule3},
      {"an exe", SetConfigName("config.EXE"), kRule3},
      {"the temporary settings file", SetConfigName("logintemp.INI"), kRule3},
      {"the lock file of the target", SetConfigName("LAUNCHER.EXE.update.lock"), kRule3},
  });
}

TEST(JobRules, ParametersMustLieInTheirRanges) {
  const auto parentTimeout = [](std::uint32_t value) {
    return [value](TLoginUpdateJob& job) { job.ParentTimeout = value; };
  };
  const auto startupGrace = [](std::uint32_t value) {
    return [value](TLoginUpdateJob& job) { job.StartupGrace = value; };
  };
  ExpectRules({
      {"parent id 0", [](TLoginUpdateJob& job) { job.ParentId = 0; }, kRule5},
      {"parent timeout 99", parentTimeout(99), kRule5},
      {"parent timeout 100", parentTimeout(100), kPass},
      {"parent timeout 120001", parentTimeout(120001), kRule5},
      {"parent timeout -1", parentTimeout(0xFFFFFFFF), kRule5},
      {"startup grace 99", startupGrace(99), kRule5},
      {"startup grace 100", startupGrace(100), kPass},
      {"startup grace 10000", startupGrace(10000), kPass},
      {"startup grace 10001", startupGrace(10001), kRule5},
      {"startup grace -1", startupGrace(0xFFFFFFFF), kRule5},
      {"creation time and interactive are not tested",
       [](TLoginUpdateJob& job) {
         job.ParentCreatedLow = job.ParentCreatedHigh = 0;
         job.Interactive = false;
       },
       kPass},
  });
}

TEST(JobRules, FingerprintsMustBeSixtyFourHexDigits) {
  const auto payloadHash = [](std::string value) {
    return [value](TLoginUpdateJob& job) { job.PayloadHash = value; };
  };
  const auto targetHash = [](std::string value) {
    return [value](TLoginUpdateJob& job) { job.TargetHash = value; };
  };
  ExpectRules({
      {"payload of 63 digits", payloadHash(kHexDigits.substr(1)), kRule6},
      {"payload of 65 digits", payloadHash(kHexDigits + "0"), kRule6},
      {"no payload fingerprint", payloadHash(""), kRule6},
      {"target of 64 digits", targetHash(kHexDigits), kPass},
      {"target of 64 other bytes", targetHash(std::string(64, 'z')), kPass},
      {"target of 63 digits", targetHash(kHexDigits.substr(1)), kRule6},
      {"target marker doubled", targetHash("--"), kRule6},
      {"no target fingerprint", targetHash(""), kRule6},
      {"payload with a g at the end", payloadHash(kHexDigits.substr(1) + "g"), kRule7},
      {"payload with a G at the start", payloadHash("G" + kHexDigits.substr(1)), kRule7},
      {"payload with a blank", payloadHash(kHexDigits.substr(1) + " "), kRule7},
      {"payload with a byte above 0x7F", payloadHash(kHexDigits.substr(1) + "\xC6"), kRule7},
  });
}

// A job that breaks several rules is refused by the first of them.
TEST(JobRules, FirstBrokenRuleDecides) {
  const struct {
    std::string name;
    std::function<void(TLoginUpdateJob&)> change;
    std::string message;
  } cases[] = {
      {"nothing but a job directory",
       [](TLoginUpdateJob& job) {
         TLoginUpdateJob bare;
         bare.JobDir = job.JobDir;
         job = bare;
       },
       kRule1},
      {"rules 2, 3, 5 and 7",
       [](TLoginUpdateJob& job) {
         job.Target = "C:\\Game\\launcher.bat";
         job.ConfigName = "LoginTemp.ini";
         job.ParentId = 0;
         job.PayloadHash = std::string(64, 'x');
       },
       kRule2},
      {"rules 3, 4 and 6",
       [](TLoginUpdateJob& job) {
         job.ConfigName = std::string(250, 'c') + "?";
         job.TargetHash = "";
       },
       kRule3},
      {"rules 4, 5 and 6",
       [](TLoginUpdateJob& job) {
         job.ConfigName = std::string(251, 'c');
         job.StartupGrace = 0;
         job.PayloadHash = "";
       },
       kRule4},
      {"rules 5 and 6",
       [](TLoginUpdateJob& job) {
         job.ParentTimeout = 0;
         job.TargetHash = "";
       },
       kRule5},
      {"rules 6 and 7", [](TLoginUpdateJob& job) { job.PayloadHash = std::string(63, 'x'); },
       kRule6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;  // no job directory on the disk either
    TLoginUpdateJob job = ValidJob();
    c.change(job);
    EXPECT_EQ(m.Validate(job), c.message);
    EXPECT_TRUE(m.QueriedAttributes().empty());
  }
  Machine m;  // rule 7 before the directory chain
  TLoginUpdateJob job = ValidJob();
  job.PayloadHash = kHexDigits.substr(1) + "x";
  EXPECT_EQ(m.Validate(job), kRule7);
  EXPECT_TRUE(m.QueriedAttributes().empty());
}

std::string CheckFailure(Machine& m, const std::string& dir, Dword code) {
  return OsFailureMessage(m.sim, "检查更新目录：" + dir, code);
}

// Every directory from the job directory up to its root must exist and must
// not be a reparse point.
TEST(JobRules, ChecksEveryDirectoryUpToTheRoot) {
  constexpr Dword kDirectory = win::FILE_ATTRIBUTE_DIRECTORY;
  constexpr Dword kJunction = win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT;
  const std::string jobDir = "C:\\Game\\.login-update-1";
  const struct {
    std::string name;
    std::string jobDir;
    std::string target;
    std::function<void(Machine&)> arrange;
    std::function<std::string(Machine&)> message;
    std::vector<std::string> queried;
  } cases[] = {
      {"job beside the target",
       jobDir,
       "C:\\Game\\launcher.exe",
       [&](Machine& m) { m.sim.AddDirectory(jobDir); },
       [](Machine&) { return kPass; },
       {jobDir, "C:\\Game", "C:\\"}},
      {"job in a drive root",
       "C:\\.login-update-1",
       "C:\\launcher.exe",
       [](Machine& m) { m.sim.AddDirectory("C:\\.login-update-1"); },
       [](Machine&) { return kPass; },
       {"C:\\.login-update-1", "C:\\"}},
      {"directory with a second byte 0x5C",
       "C:\\乗\\.login-update-1",
       "C:\\乗\\launcher.exe",
       [](Machine& m) { m.sim.AddDirectory("C:\\乗\\.login-update-1"); },
       [](Machine&) { return kPass; },
       {"C:\\乗\\.login-update-1", "C:\\乗", "C:\\"}},
      {"job directory missing",
       jobDir,
       "C:\\Game\\launcher.exe",
       [](Machine& m) { m.sim.AddDirectory("C:\\Game"); },
       [&](Machine& m) { return CheckFailure(m, jobDir, win::ERROR_FILE_NOT_FOUND); },
       {jobDir}},
      {"attributes of the root not available",
       jobDir,
       "C:\\Game\\launcher.exe",
       [&](Machine& m) {
         m.sim.AddDirectory(jobDir);
         m.sim.FailCall(sim::Op::GetFileAttributesA, 3, win::ERROR_ACCESS_DENIED);
       },
       [](Machine& m) { return CheckFailure(m, "C:\\", win::ERROR_ACCESS_DENIED); },
       {jobDir, "C:\\Game", "C:\\"}},
      {"job directory is a junction",
       jobDir,
       "C:\\Game\\launcher.exe",
       [&](Machine& m) {
         m.sim.AddDirectory(jobDir);
         m.sim.SetAttributes(jobDir, kJunction);
       },
       [&](Machine&) { return "更新目录不支持重解析点：" + jobDir; },
       {jobDir}},
      {"parent directory is a junction",
       jobDir,
       "C:\\Game\\launcher.exe",
       [&](Machine& m) {
         m.sim.AddDirectory(jobDir);
         m.sim.SetAttributes("C:\\Game", kJunction);
       },
       [](Machine&) { return std::string("更新目录不支持重解析点：C:\\Game"); },
       {jobDir, "C:\\Game"}},
      {"root is a mount point",
       jobDir,
       "C:\\Game\\launcher.exe",
       [&](Machine& m) {
         m.sim.AddDirectory(jobDir);
         m.sim.SetAttributes("C:\\", kJunction);
       },
       [](Machine&) { return std::string("更新目录不支持重解析点：C:\\"); },
       {jobDir, "C:\\Game", "C:\\"}},
      {"hidden and read-only directories are fine",
       jobDir,
       "C:\\Game\\launcher.exe",
       [&](Machine& m) {
         m.sim.AddDirectory(jobDir);
         m.sim.SetAttributes(jobDir, kDirectory | win::FILE_ATTRIBUTE_HIDDEN);
         m.sim.SetAttributes("C:\\Game", kDirectory | win::FILE_ATTRIBUTE_READONLY);
       },
       [](Machine&) { return kPass; },
       {jobDir, "C:\\Game", "C:\\"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    TLoginUpdateJob job = ValidJob();
    job.JobDir = c.jobDir;
    job.Target = c.target;
    c.arrange(m);
    EXPECT_EQ(m.Validate(job), c.message(m));
    EXPECT_EQ(m.QueriedAttributes(), c.queried);
  }
}

// The chain of a share goes on past the share to the server name, which
// Windows reports no attributes for, so such a job is refused there.
TEST(JobRules, ChainOfAJobOnAShareReachesTheServerName) {
  Machine m;
  m.sim.AddDrive("\\\\server\\share");
  m.sim.AddDirectory("\\\\server\\share\\Game\\.login-update-1");
  TLoginUpdateJob job = ValidJob();
  job.JobDir = "\\\\server\\share\\Game\\.login-update-1";
  job.Target = "\\\\server\\share\\Game\\launcher.exe";
  EXPECT_EQ(m.Validate(job), CheckFailure(m, "\\\\server", win::ERROR_BAD_NETPATH));
  EXPECT_EQ(
      m.QueriedAttributes(),
      (std::vector<std::string>{"\\\\server\\share\\Game\\.login-update-1",
                                "\\\\server\\share\\Game", "\\\\server\\share", "\\\\server"}));
}

}  // namespace
}  // namespace lu
