// Verified copies on the real copy, attribute, flush and move calls.
#include <gtest/gtest.h>

#include <string>

#include "failure/check_os.h"
#include "integrity/verified_copy.h"
#include "platform/win32/win32_platform.h"
#include "testlib/failure_of.h"
#include "wine_files.h"

#include <windows.h>

namespace lu {
namespace {

using testlib::FailureOf;
using testlib::kNoFailure;

// SHA-256 of "abc".
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

using VerifiedCopyWine = winetest::RealWindowsTest;

TEST_F(VerifiedCopyWine, StagesAndRestoresRealFiles) {
  const std::string dir = winetest::NewScratchDirectory("verified-copy");
  const std::string backup = dir + "\\config.bak";
  const std::string live = dir + "\\Config.ini";
  winetest::WriteBytes(backup, "abc");
  winetest::WriteBytes(live, "content of the failed update");
  SetFileAttributesA(backup.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

  StageVerifiedCopy(ctx, backup, dir + "\\staged.bak", kAbc);
  EXPECT_EQ(winetest::ReadBytes(dir + "\\staged.bak"), "abc");
  // Wine reads a file without attributes as archive, where Windows says normal.
  EXPECT_EQ(GetFileAttributesA((dir + "\\staged.bak").c_str()) &
                (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            0u);

  EXPECT_EQ(FailureOf([&] { StageVerifiedCopy(ctx, backup, dir + "\\staged.bak", kAbc); }),
            "暂存文件：" + dir + "\\staged.bak（错误 80：" +
                SystemErrorText(os, ERROR_FILE_EXISTS) + "）");

  RestoreVerifiedCopy(ctx, backup, live, kAbc);
  EXPECT_EQ(winetest::ReadBytes(live), "abc");
  EXPECT_EQ(GetFileAttributesA((backup + ".restore").c_str()), INVALID_FILE_ATTRIBUTES);

  DeleteFileA(live.c_str());
  EXPECT_EQ(FailureOf([&] { RestoreVerifiedCopy(ctx, backup, live, kAbc); }), kNoFailure);
  EXPECT_EQ(winetest::ReadBytes(live), "abc");
  EXPECT_EQ(winetest::ReadBytes(backup), "abc");
}

TEST_F(VerifiedCopyWine, MismatchKeepsTheStagedCopy) {
  const std::string dir = winetest::NewScratchDirectory("verified-mismatch");
  winetest::WriteBytes(dir + "\\LoginTemp.ini", "changed since its fingerprint");
  EXPECT_EQ(FailureOf([&] {
              StageVerifiedCopy(ctx, dir + "\\LoginTemp.ini", dir + "\\tempini.bak", kAbc);
            }),
            "暂存文件校验失败，源文件可能正在变化");
  EXPECT_EQ(winetest::ReadBytes(dir + "\\tempini.bak"), "changed since its fingerprint");
}

}  // namespace
}  // namespace lu
