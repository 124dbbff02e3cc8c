// A message box shown by one process can be found, read and closed by
// another: what the tests of the failure box after a commit rely on.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "testlib/win32/e2e_support.h"
#include "testlib/win32/message_box.h"

namespace {

constexpr char kShowArgument[] = "--show-box";
// Caption and text as the worker's failure box has them: GBK, CR LF, a path.
const std::string kCaption = "登录器更新";
const std::string kText =
    "登录器更新未完成：\r\n目标登录器校验失败\r\n\r\n恢复文件与结果：C:\\游戏\\.login-update-1";

int ShowBox() {
  return ::MessageBoxA(nullptr, kText.c_str(), kCaption.c_str(),
                       MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

TEST(FailureBox, BoxOfAnotherProcessIsFoundReadAndClosedWithOk) {
  const std::string self = lu::testlib::OwnImagePath();
  lu::testlib::ChildProcess shower(self, "\"" + self + "\" " + kShowArgument,
                                   lu::testlib::FullPath("."));

  const std::optional<lu::testlib::MessageBoxWindow> box =
      lu::testlib::MessageBoxWindow::WaitFor(shower.Id(), 20000);
  ASSERT_TRUE(box) << "the child showed no message box within 20 s";
  EXPECT_EQ(box->Caption(), kCaption);
  EXPECT_EQ(box->Text(), kText);
  ASSERT_TRUE(box->PressOk(10000)) << "the box was still open 10 s after OK";
  // MessageBoxA returned IDOK in the showing process, which exits with it.
  EXPECT_EQ(shower.Wait(10000), std::optional<std::uint32_t>(IDOK));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kShowArgument) == 0)
    return ShowBox();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
