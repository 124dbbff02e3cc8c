#include "job/job_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "failure/check_os.h"
#include "failure/errors.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"
#include "testlib/sim/job_fixture.h"

namespace lu {
namespace {

using testlib::JobSetup;
using testlib::WriteJob;
using testlib::WrittenJob;

const std::string kJobDir = "C:\\Game\\.login-update-1";
const std::string kVersionInvalid = "更新任务版本无效";

// What the caller's record held before LoadJob: every field distinguishable
// from anything the job file could give.
TLoginUpdateJob StaleRecord() {
  TLoginUpdateJob job;
  job.JobDir = job.Target = job.ConfigName = job.PayloadHash = job.TargetHash = "stale";
  job.ParentId = 11;
  job.ParentCreatedLow = 12;
  job.ParentCreatedHigh = 13;
  job.ParentTimeout = 14;
  job.StartupGrace = 15;
  job.Interactive = false;
  return job;
}

struct Machine {
  sim::SimWindows sim;
  Context ctx{sim, DbcsState::Gbk(), ":"};
  TLoginUpdateJob job = StaleRecord();

  // The message of the failure LoadJob raised, "" when it succeeded. The
  // settings hold no handle once LoadJob has returned, whatever the outcome.
  template <typename Failure = EFailure>
  std::string Load(const std::string& directory = kJobDir) {
    std::string message;
    try {
      LoadJob(ctx, directory, job);
    } catch (const Failure& failure) {
      message = failure.Message();
    }
    EXPECT_EQ(sim.OpenHandleCount(), 0u);
    return message;
  }
};

void ExpectNumbersAsLeft(const TLoginUpdateJob& job) {
  const TLoginUpdateJob stale = StaleRecord();
  EXPECT_EQ(job.ParentId, stale.ParentId);
  EXPECT_EQ(job.ParentCreatedLow, stale.ParentCreatedLow);
  EXPECT_EQ(job.ParentCreatedHigh, stale.ParentCreatedHigh);
  EXPECT_EQ(job.ParentTimeout, stale.ParentTimeout);
  EXPECT_EQ(job.StartupGrace, stale.StartupGrace);
  EXPECT_EQ(job.Interactive, stale.Interactive);
}

void ExpectOnlyJobDir(const TLoginUpdateJob& job) {
  EXPECT_EQ(job.JobDir, kJobDir);
  EXPECT_EQ(job.Target, "");
  EXPECT_EQ(job.ConfigName, "");
  EXPECT_EQ(job.PayloadHash, "");
  EXPECT_EQ(job.TargetHash, "");
  ExpectNumbersAsLeft(job);
}

TEST(JobFile, LoadsEveryKeyOfAValidJob) {
  Machine m;
  const WrittenJob written = WriteJob(m.sim);
  ASSERT_EQ(m.Load(), "");
  EXPECT_EQ(m.job.JobDir, kJobDir);
  EXPECT_EQ(m.job.Target, "C:\\Game\\launcher.exe");
  EXPECT_EQ(m.job.ConfigName, "Config.ini");
  EXPECT_EQ(m.job.PayloadHash, written.PayloadHash);
  EXPECT_EQ(m.job.TargetHash, written.TargetHash);
  EXPECT_EQ(m.job.ParentId, 4242u);
  EXPECT_EQ(m.job.ParentCreatedLow, 1u);
  EXPECT_EQ(m.job.ParentCreatedHigh, 2u);
  EXPECT_EQ(m.job.ParentTimeout, 120000u);
  EXPECT_EQ(m.job.StartupGrace, 2000u);
  EXPECT_TRUE(m.job.Interactive);
}

TEST(JobFile, AcceptsOnlyVersionsThatReadAsOne) {
  const struct {
    std::optional<std::string> version;
    bool accepted;
  } cases[] = {
      {"1", true},         {"01", true},   {"+1", true},  {"0x1", true},         {" 1", true},
      {"$1", true},        {"1.0", false}, {"2", false},  {"0", false},          {"", false},
      {"1 ; note", false}, {"-1", false},  {"1x", false}, {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Version=" + c.version.value_or("<absent>"));
    Machine m;
    WriteJob(m.sim, {.Keys = {{"Version", c.version}}});
    const std::string message = m.Load();
    if (c.accepted) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_EQ(message, kVersionInvalid);
      ExpectOnlyJobDir(m.job);
    }
  }
}

TEST(JobFile, ReadsNumbersByTheirKindOfKey) {
  using Field = std::uint32_t TLoginUpdateJob::*;
  const struct {
    std::string key;
    std::optional<std::string> value;
    Field field;
    std::uint32_t expected;
  } cases[] = {
      // 64-bit keys keep the low half of the value.
      {"ParentCreatedHigh", "-1", &TLoginUpdateJob::ParentCreatedHigh, 4294967295u},
      {"ParentCreatedLow", "$FFFFFFFF", &TLoginUpdateJob::ParentCreatedLow, 4294967295u},
      {"ParentCreatedLow", "0xffffffff", &TLoginUpdateJob::ParentCreatedLow, 4294967295u},
      {"ParentCreatedLow", "9223372036854775807", &TLoginUpdateJob::ParentCreatedLow, 4294967295u},
      {"ParentCreatedHigh", "-9223372036854775808", &TLoginUpdateJob::ParentCreatedHigh, 0u},
      {"ParentCreatedHigh", "$123456789ABCDEF0", &TLoginUpdateJob::ParentCreatedHigh, 0x9ABCDEF0u},
      {"ParentId", "4294967297", &TLoginUpdateJob::ParentId, 1u},
      {"ParentCreatedLow", std::nullopt, &TLoginUpdateJob::ParentCreatedLow, 0u},
      // Integer keys fall back to their defaults, silently.
      {"ParentTimeout", "abc", &TLoginUpdateJob::ParentTimeout, 120000u},
      {"ParentTimeout", std::nullopt, &TLoginUpdateJob::ParentTimeout, 120000u},
      {"ParentTimeout", "2147483648", &TLoginUpdateJob::ParentTimeout, 120000u},
      {"ParentTimeout", "0x64", &TLoginUpdateJob::ParentTimeout, 100u},
      {"StartupGrace", "", &TLoginUpdateJob::StartupGrace, 2000u},
      {"StartupGrace", "10000", &TLoginUpdateJob::StartupGrace, 10000u},
      {"StartupGrace", "500 ms", &TLoginUpdateJob::StartupGrace, 2000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value.value_or("<absent>"));
    Machine m;
    WriteJob(m.sim, {.Keys = {{c.key, c.value}}});
    ASSERT_EQ(m.Load(), "");
    EXPECT_EQ(m.job.*c.field, c.expected);
  }
}

TEST(JobFile, ReadsInteractiveAsAFlag) {
  const struct {
    std::optional<std::string> value;
    bool expected;
  } cases[] = {
      {"0", false}, {"00", false}, {"0x0", false},       {"-0", false},
      {"1", true},  {"2", true},   {"-1", true},         {"false", true},
      {"no", true}, {"", true},    {std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Interactive=" + c.value.value_or("<absent>"));
    Machine m;
    WriteJob(m.sim, {.Keys = {{"Interactive", c.value}}});
    ASSERT_EQ(m.Load(), "");
    EXPECT_EQ(m.job.Interactive, c.expected);
  }
}

// A 64-bit key that does not convert stops the load where it stands: the
// texts and the keys before it are in the record, it and the rest are not.
TEST(JobFile, FailsOnA64BitKeyThatDoesNotConvert) {
  const struct {
    std::string key;
    std::string value;
    int keysRead;  // of ParentId, ParentCreatedLow, ParentCreatedHigh
  } cases[] = {
      {"ParentId", "", 0},
      {"ParentId", "12 34", 0},
      {"ParentId", "4,242", 0},
      {"ParentCreatedLow", "9223372036854775808", 1},
      {"ParentCreatedLow", "$10000000000000000", 1},
      {"ParentCreatedHigh", "0x", 2},
      {"ParentCreatedHigh", "\"7\"", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    Machine m;
    const WrittenJob written = WriteJob(m.sim, {.Keys = {{c.key, c.value}}});
    EXPECT_EQ(m.Load<EConvertError>(), "'" + c.value + "' is not a valid integer value");
    EXPECT_EQ(m.job.JobDir, kJobDir);
    EXPECT_EQ(m.job.Target, written.Target);
    EXPECT_EQ(m.job.ConfigName, "Config.ini");
    EXPECT_EQ(m.job.PayloadHash, written.PayloadHash);
    EXPECT_EQ(m.job.TargetHash, written.TargetHash);
    EXPECT_EQ(m.job.ParentId, c.keysRead > 0 ? 4242u : 11u);
    EXPECT_EQ(m.job.ParentCreatedLow, c.keysRead > 1 ? 1u : 12u);
    EXPECT_EQ(m.job.ParentCreatedHigh, 13u);
    EXPECT_EQ(m.job.ParentTimeout, 14u);
    EXPECT_EQ(m.job.StartupGrace, 15u);
    EXPECT_FALSE(m.job.Interactive);
  }
}

// Values that read well but that the rules refuse; the record is complete.
TEST(JobFile, HandsTheValuesReadToTheRules) {
  const struct {
    std::string key;
    std::optional<std::string> value;
    std::string message;
  } cases[] = {
      {"ParentId", "4294967296", "更新任务参数无效"},
      {"ParentId", std::nullopt, "更新任务参数无效"},
      {"ParentTimeout", "-1", "更新任务参数无效"},
      {"StartupGrace", "$FFFFFFFF", "更新任务参数无效"},
      {"Target", "\"C:\\Game\\launcher.exe\"", "更新路径无效或超过 Delphi 2007 支持的路径长度"},
      {"TargetHash", std::nullopt, "更新任务缺少 SHA-256 校验值"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value.value_or("<absent>"));
    Machine m;
    WriteJob(m.sim, {.Keys = {{c.key, c.value}}});
    EXPECT_EQ(m.Load<ELoginUpdate>(), c.message);
    EXPECT_EQ(m.job.ConfigName, "Config.ini");
    EXPECT_EQ(m.job.StartupGrace, c.key == "StartupGrace" ? 0xFFFFFFFFu : 2000u);
    EXPECT_TRUE(m.job.Interactive);
    // Quotes are part of the value as the file holds it.
    if (c.key == "Target") {
      EXPECT_EQ(m.job.Target, *c.value);
    }
  }
}

std::string WithoutLine(std::string text, const std::string& line) {
  const std::size_t at = text.find(line + "\r\n");
  if (at != std::string::npos)
    text.erase(at, line.size() + 2);
  return text;
}

std::string WithNamesLowered(std::string text) {
  const std::string names[] = {
      "[Update]",           "Version=",       "Target=",       "ConfigName=",
      "PayloadHash=",       "TargetHash=",    "ParentId=",     "ParentCreatedLow=",
      "ParentCreatedHigh=", "ParentTimeout=", "StartupGrace=", "Interactive="};
  for (const std::string& name : names) {
    std::string lowered = name;
    for (char& c : lowered)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = text.find(name);
    if (at != std::string::npos)
      text.replace(at, name.size(), lowered);
  }
  return text;
}

// Job files written whole: what the dialect finds in them decides the load.
TEST(JobFile, LoadsWhatTheDialectFindsInTheWholeFile) {
  sim::SimWindows scratch;
  const WrittenJob valid = WriteJob(scratch);
  const struct {
    std::string name;
    std::optional<std::string> text;  // nullopt: job.ini is a directory
    std::string message;
    std::function<void(const TLoginUpdateJob&)> check;
  } cases[] = {
      {"lower-case section and keys", WithNamesLowered(valid.IniText), "",
       [](const TLoginUpdateJob& job) { EXPECT_EQ(job.ParentId, 4242u); }},
      {"two sections, the later one without ConfigName",
       valid.IniText + WithoutLine(valid.IniText, "ConfigName=Config.ini"), "",
       [](const TLoginUpdateJob& job) {
         EXPECT_EQ(job.ConfigName, "");
         EXPECT_EQ(job.ParentId, 4242u);
       }},
      {"two sections, the later one holding only the version",
       valid.IniText + "[Update]\r\nVersion=1\r\n", "更新路径无效或超过 Delphi 2007 支持的路径长度",
       [](const TLoginUpdateJob& job) {
         EXPECT_EQ(job.Target, "");
         EXPECT_EQ(job.ParentId, 0u);
       }},
      {"a conversion failure comes before every rule", "[Update]\r\nVersion=1\r\nParentId=x\r\n",
       "'x' is not a valid integer value",
       [](const TLoginUpdateJob& job) { EXPECT_EQ(job.Target, ""); }},
      {"byte-order mark before the header", "\xEF\xBB\xBF" + valid.IniText, kVersionInvalid,
       ExpectOnlyJobDir},
      {"keys before any header", WithoutLine(valid.IniText, "[Update]"), kVersionInvalid,
       ExpectOnlyJobDir},
      {"another section only", "[Updates]\r\nVersion=1\r\n", kVersionInvalid, ExpectOnlyJobDir},
      {"empty file", "", kVersionInvalid, ExpectOnlyJobDir},
      {"job.ini is a directory", std::nullopt, kVersionInvalid, ExpectOnlyJobDir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    WriteJob(m.sim);
    m.sim.RemovePath(valid.JobIni);
    if (c.text) {
      m.sim.AddFile(valid.JobIni, *c.text);
    } else {
      m.sim.AddDirectory(valid.JobIni);
    }
    EXPECT_EQ(m.Load(), c.message);
    c.check(m.job);
  }
}

TEST(JobFile, MissingJobFileIsAnInvalidVersion) {
  Machine m;
  m.sim.AddDirectory(kJobDir);
  EXPECT_EQ(m.Load<ELoginUpdate>(), kVersionInvalid);
  ExpectOnlyJobDir(m.job);
}

TEST(JobFile, JobFileHeldOpenForWritingFailsToOpen) {
  Machine m;
  const WrittenJob written = WriteJob(m.sim);
  const Handle writer = m.sim.CreateFileA(written.JobIni, win::GENERIC_WRITE, win::FILE_SHARE_READ,
                                          win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(writer, kInvalidHandle);
  std::string message;
  try {
    LoadJob(m.ctx, kJobDir, m.job);
  } catch (const EFileError& failure) {
    message = failure.Message();
  }
  EXPECT_EQ(message, "Cannot open file \"" + written.JobIni + "\". " +
                         SystemErrorText(m.sim, win::ERROR_SHARING_VIOLATION));
  ExpectOnlyJobDir(m.job);
  EXPECT_EQ(m.sim.OpenHandleCount(), 1u);
  m.sim.CloseHandle(writer);
}

TEST(JobFile, JobDirIsTheFullDirectoryWithoutTrailingBackslash) {
  const std::string jobDir = "C:\\Game\\.login-update-7";
  for (const std::string& directory : {jobDir, jobDir + "\\", std::string(".login-update-7\\"),
                                       std::string("..\\Game\\.login-update-7")}) {
    SCOPED_TRACE(directory);
    Machine m;
    WriteJob(m.sim, {.JobName = ".login-update-7"});
    m.sim.SetCurrentDirectory("C:\\Game");
    EXPECT_EQ(m.Load(directory), "");
    EXPECT_EQ(m.job.JobDir, jobDir);
    const auto& log = m.sim.CallLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const sim::CallRecord& call) {
      return call.Operation == sim::Op::CreateFileA && call.Argument == jobDir + "\\job.ini";
    }));
  }
}

}  // namespace
}  // namespace lu
