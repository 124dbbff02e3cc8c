// The real worker refuses every command line but its launcher's, and then
// leaves no trace in its job directory besides the exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/win32/e2e_programs.h"
#include "testlib/win32/e2e_support.h"

namespace {

constexpr std::uint32_t kRunTimeoutMs = 30000;

struct JobDirectory {
  lu::testlib::ScratchDirectory Directory{"job"};
  std::string Worker = Directory / "LoginUpdateWorker.exe";

  JobDirectory() {
    lu::testlib::CopyFileTo(lu::testlib::programs.Worker, Worker);
    // A job that an accepted command line would load, refuse and record as
    // failed: proof that a run which writes nothing did not get that far.
    lu::testlib::WriteFileBytes(Directory / "job.ini", "[Update]\r\nVersion=1\r\n");
  }
};

struct RefusedCase {
  const char* Name;
  const char* Arguments;  // after the quoted program name
};

class WorkerCommandLine : public testing::TestWithParam<RefusedCase> {};

TEST_P(WorkerCommandLine, IsRefusedWithExitCode1AndNothingWritten) {
  JobDirectory job;
  const std::vector<std::string> before = lu::testlib::DirectoryListing(job.Directory.Path());

  const lu::testlib::ProcessOutcome outcome =
      lu::testlib::RunProcess(job.Worker, "\"" + job.Worker + "\"" + GetParam().Arguments,
                              job.Directory.Path(), kRunTimeoutMs);

  ASSERT_TRUE(outcome.Ended) << "the worker still ran after " << kRunTimeoutMs << " ms";
  EXPECT_EQ(outcome.ExitCode, 1u);
  EXPECT_FALSE(lu::testlib::FileExists(job.Directory / "result.txt"));
  EXPECT_EQ(lu::testlib::DirectoryListing(job.Directory.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Refused, WorkerCommandLine,
                         testing::Values(RefusedCase{"NoArgument", ""},
                                         RefusedCase{"UpperCase", " /RUN-UPDATE"},
                                         RefusedCase{"TwoArguments", " /run-update now"}),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.Name);
                         });

TEST(WorkerRun, AcceptedCommandLineRecordsTheRefusedJob) {
  JobDirectory job;

  const lu::testlib::ProcessOutcome outcome = lu::testlib::RunProcess(
      job.Worker, "\"" + job.Worker + "\" /run-update", job.Directory.Path(), kRunTimeoutMs);

  ASSERT_TRUE(outcome.Ended) << "the worker still ran after " << kRunTimeoutMs << " ms";
  EXPECT_EQ(outcome.ExitCode, 1u);
  ASSERT_TRUE(lu::testlib::FileExists(job.Directory / "result.txt"));
  EXPECT_EQ(lu::testlib::ReadFileBytes(job.Directory / "result.txt").rfind("status=failed\r\n", 0),
            0u)
      << lu::testlib::ReadFileBytes(job.Directory / "result.txt");
}

}  // namespace
