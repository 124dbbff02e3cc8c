// Rules of the kit's C interface and its C++ face, on real Windows calls:
// what a caller reads back in the fixed fields of LU_RESULT, and the job
// that the defaults of both faces write.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "login_update/launcher.hpp"
#include "testlib/image_markers.h"
#include "testlib/win32/e2e_programs.h"
#include "testlib/win32/e2e_support.h"
#include "testlib/win32/update_support.h"

namespace lu::e2e {

using namespace testlib;
namespace {

struct TruncationCase {
  const char* Name;
  std::string Status;
  std::string Detail;
  int Truncated;
};

class ResultFields : public ::testing::TestWithParam<TruncationCase> {};

// A text cut to fit its field says so, whichever field it is: detail_utf8
// is cut on its own when the detail's characters take more bytes in UTF-8.
TEST_P(ResultFields, SayTheyWereCutWheneverAnyTextWas) {
  ScratchDirectory dir{"kit-fields"};
  WriteFileBytes(dir / "result.txt", "status=" + GetParam().Status +
                                         "\r\ntime=2026-12-20 09:05:07\r\ntarget=C:\\x.exe\r\n"
                                         "detail=" +
                                         GetParam().Detail + "\r\n");
  LU_RESULT result{};
  int found = 0;
  LU_ERROR error{};
  ASSERT_EQ(LuReadResultA(FullPath(dir.Path()).c_str(), &result, &found, &error), LU_OK)
      << error.message;
  ASSERT_EQ(found, 1);
  EXPECT_EQ(result.truncated, GetParam().Truncated);
  EXPECT_EQ(std::string(result.detail),
            GetParam().Detail.substr(
                0, std::min<std::size_t>(GetParam().Detail.size(), LU_DETAIL_SIZE - 1)));
  EXPECT_LT(std::strlen(result.detail_utf8), sizeof result.detail_utf8);
}

// In code page 936 the byte 0x80 alone is the euro sign: one byte of the
// detail, three of UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Kit, ResultFields,
    ::testing::Values(TruncationCase{"AllFit", "failed", "新版本启动后立即退出", 0},
                      TruncationCase{"StatusCut", "failed-and-then-some", "d", 1},
                      TruncationCase{"DetailCut", "failed", std::string(LU_DETAIL_SIZE + 10, 'x'),
                                     1},
                      TruncationCase{"OnlyTheUtf8DetailCut", "failed",
                                     std::string(LU_DETAIL_SIZE - 1, '\x80'), 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// Both faces, left at their defaults, write a job whose helper shows no
// message box: the C structure zeroed, the C++ options as constructed.
TEST(KitDefaults, AskForNoMessageBoxInEitherFace) {
  ScratchDirectory dir{"kit-defaults"};
  const std::string target = FullPath(dir / "launcher.exe");
  const std::string newExe = FullPath(dir / "launcher-v2.exe");
  const std::string payload = ReadFileBytes(programs.Payload);
  WriteFileBytes(target, payload + VersionTag("v1") + MarkerStay());
  WriteFileBytes(newExe, payload + VersionTag("v2") + MarkerStay());

  LU_JOB_OPTIONS_A options{};
  options.size = sizeof options;
  options.target = target.c_str();
  options.new_exe = newExe.c_str();
  options.helper_exe = programs.Worker.c_str();
  LU_JOB* job = nullptr;
  LU_ERROR error{};
  ASSERT_EQ(LuPrepareJobA(&options, &job, &error), LU_OK) << error.message;
  char cDir[MAX_PATH] = {};
  ASSERT_EQ(LuGetJobDirectoryA(job, cDir, sizeof cDir, &error), LU_OK);
  LuCloseJob(job);

  login_update::JobOptions defaults;
  defaults.Target = target;
  defaults.NewExe = newExe;
  defaults.HelperExe = programs.Worker;
  const std::string cppDir = login_update::Job(defaults).Directory();

  for (const std::string& jobDir : {std::string(cDir), cppDir}) {
    const std::string text = ReadFileBytes(jobDir + "\\job.ini");
    EXPECT_NE(text.find("\r\nInteractive=0\r\n"), std::string::npos) << jobDir << ":\n" << text;
  }
}

}  // namespace
}  // namespace lu::e2e
