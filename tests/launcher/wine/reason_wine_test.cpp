// The reasons and the decoding of messages on the real Windows calls. ctest
// runs this program in a prefix of code page 936 and in one of 1252: the
// fixed texts are GBK in both, the paths and system texts in each one's own
// code page, and every text the kit gives back must read right in both.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "login_update/launcher.hpp"
#include "testlib/win32/e2e_support.h"

namespace lu::e2e {

using namespace testlib;
namespace {

unsigned ExpectedCodePage() {
  char value[16] = {};
  GetEnvironmentVariableA("LU_EXPECTED_ACP", value, sizeof value);
  return static_cast<unsigned>(std::atoi(value));
}

std::string HelperExe() {
  char value[MAX_PATH] = {};
  GetEnvironmentVariableA("LU_HELPER_EXE", value, sizeof value);
  return value;
}

// The test's own conversions, the references for the kit's.
std::wstring WideOf(const std::string& text, unsigned codePage) {
  std::wstring wide(text.size(), L'\0');
  const int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()),
                                         wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(length));
  return wide;
}

std::string BytesOf(const std::wstring& wide, unsigned codePage) {
  std::string text(wide.size() * 4, '\0');
  const int length =
      WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                          static_cast<int>(text.size()), nullptr, nullptr);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// A text of this file (GBK) as UTF-16.
std::wstring Gbk(const std::string& text) {
  return WideOf(text, 936);
}

// A directory name of characters that only the machine's own code page
// holds: Chinese in 936, German in 1252.
std::wstring LocalName() {
  if (GetACP() == 936)
    return {wchar_t(0x6E38), wchar_t(0x620F)};
  return {L'G', L'r', wchar_t(0xF6), wchar_t(0xDF), L'e'};
}

TEST(ReasonWine, RunsInTheCodePageItIsRegisteredFor) {
  EXPECT_EQ(GetACP(), ExpectedCodePage());
}

TEST(ReasonWine, GivesTheVersionOfTheInterface) {
  EXPECT_EQ(LuGetVersion(), static_cast<DWORD>(LU_ABI_VERSION));
}

TEST(ReasonWine, DecodesTheFixedTextsAsGbkAndThePathInTheAnsiCodePage) {
  const std::wstring path = L"C:\\" + LocalName() + L"\\payload.exe";
  const std::string message = "更新文件过短：" + BytesOf(path, CP_ACP);
  const std::wstring expected = Gbk("更新文件过短：") + path;
  char utf8[512] = {};
  wchar_t wide[512] = {};
  LU_ERROR error{};
  ASSERT_EQ(LuAnsiToUtf8(message.c_str(), utf8, sizeof utf8, &error), LU_OK) << error.message;
  EXPECT_EQ(std::string(utf8), BytesOf(expected, CP_UTF8));
  ASSERT_EQ(LuAnsiToWide(message.c_str(), wide, 512, &error), LU_OK) << error.message;
  EXPECT_EQ(std::wstring(wide), expected);
}

TEST(ReasonWine, FillsTheReasonOfAKitFailureInTheErrorAndTheCppFace) {
  const std::wstring dir = L"C:\\" + LocalName() + L"-missing";
  const std::string target = BytesOf(dir + L"\\launcher.exe", CP_ACP);
  const std::string self = OwnImagePath();
  LU_JOB_OPTIONS_A options{};
  options.size = sizeof options;
  options.target = target.c_str();
  const std::string helper = HelperExe();
  options.new_exe = self.c_str();
  options.helper_exe = helper.c_str();
  LU_JOB* job = nullptr;
  LU_ERROR error{};
  ASSERT_EQ(LuPrepareJobA(&options, &job, &error), LU_E_ARGUMENT) << error.message;
  EXPECT_EQ(error.reason, 207);
  EXPECT_STREQ(error.reason_name, "target-dir-missing");
  EXPECT_EQ(std::string(error.message_utf8),
            BytesOf(Gbk("参数无效：目标 EXE 所在的目录不存在：") + dir, CP_UTF8));
  EXPECT_EQ(
      std::string(error.reason_text),
      "Invalid argument: the target exe's directory does not exist: " + BytesOf(dir, CP_UTF8));

  login_update::JobOptions cpp;
  cpp.Target = target;
  cpp.NewExe = self;
  cpp.HelperExe = helper;
  try {
    login_update::Job refused(cpp);
    ADD_FAILURE() << "a target in a missing directory was prepared";
  } catch (const login_update::Error& failure) {
    EXPECT_EQ(failure.Code(), LU_E_ARGUMENT);
    EXPECT_EQ(failure.Reason(), 207);
    EXPECT_EQ(failure.ReasonName(), "target-dir-missing");
    EXPECT_EQ(failure.MessageUtf8(), error.message_utf8);
    EXPECT_EQ(failure.ReasonText(), error.reason_text);
  }
}

// A failed update whose rollback failed twice, as the helper words it, with
// the system's own text for the code.
TEST(ReasonWine, TellsTheReasonOfEveryLineOfARollbackInBothForms) {
  ScratchDirectory scratch{"reasons"};
  const std::wstring game = WideOf(FullPath(scratch.Path()), CP_ACP) + L"\\" + LocalName();
  ASSERT_TRUE(CreateDirectoryW(game.c_str(), nullptr));
  const std::wstring target = game + L"\\launcher.exe";
  const std::wstring jobDir = game + L"\\.login-update-20261220000000000-00000001-00000000";
  ASSERT_TRUE(CreateDirectoryW(jobDir.c_str(), nullptr));
  const std::string job = BytesOf(jobDir, CP_ACP);
  const std::string config = BytesOf(game + L"\\Config.ini", CP_ACP);
  const std::string system = SystemText(5);
  WriteFileBytes(job + "\\job.ini", "[Update]\r\nTarget=" + BytesOf(target, CP_ACP) + "\r\n");
  WriteFileBytes(job + "\\previous.exe", "MZ old");
  WriteFileBytes(job + "\\result.txt",
                 "status=failed\r\ntime=2026-12-20 09:05:07\r\ntarget=" + BytesOf(target, CP_ACP) +
                     "\r\ndetail=替换后的登录器校验失败\r\n恢复配置：" + config + "（错误 5：" +
                     system + "）\r\n目标已被其他程序修改，旧版本保留于恢复目录\r\n");
  const std::wstring detail = Gbk("替换后的登录器校验失败\r\n恢复配置：") + game + L"\\Config.ini" +
                              Gbk("（错误 5：") + WideOf(system, CP_ACP) +
                              Gbk("）\r\n目标已被其他程序修改，旧版本保留于恢复目录");
  const std::wstring english =
      L"The exe in place is not the new one after the replacement\r\nCould not restore the "
      L"configuration " +
      game + L"\\Config.ini (error 5: " + WideOf(system, CP_ACP) +
      L")\r\nAnother program changed the target; the old exe stays in the job directory";

  LU_LAST_UPDATE last{};
  LU_ERROR error{};
  ASSERT_EQ(LuGetLastUpdateA(BytesOf(target, CP_ACP).c_str(), &last, &error), LU_OK)
      << error.message;
  ASSERT_EQ(last.state, LU_JOB_FAILED);
  EXPECT_EQ(last.reason, 43);
  EXPECT_STREQ(last.reason_name, "installed-target-mismatch");
  ASSERT_EQ(last.further_reason_count, 2);
  EXPECT_EQ(last.further_reasons[0], 117);
  EXPECT_EQ(last.further_reasons[1], 50);
  EXPECT_EQ(std::string(last.result.detail_utf8), BytesOf(detail, CP_UTF8));
  EXPECT_EQ(std::string(last.reason_text), BytesOf(english, CP_UTF8));

  LU_LAST_UPDATE_W wide{};
  ASSERT_EQ(LuGetLastUpdateW(target.c_str(), &wide, &error), LU_OK) << error.message;
  EXPECT_EQ(wide.reason, 43);
  EXPECT_EQ(std::wstring(wide.reason_name), L"installed-target-mismatch");
  EXPECT_EQ(wide.further_reason_count, 2);
  EXPECT_EQ(std::wstring(wide.result.detail), detail);
  EXPECT_EQ(std::wstring(wide.reason_text), english);
}

}  // namespace
}  // namespace lu::e2e
