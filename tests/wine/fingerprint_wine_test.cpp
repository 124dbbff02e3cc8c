// Fingerprints through the real CryptoAPI and file calls, checked against
// sha256sum on the Unix side.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "failure/check_os.h"
#include "integrity/fingerprint.h"
#include "platform/win32/win32_platform.h"
#include "testlib/failure_of.h"
#include "wine_files.h"

#include <windows.h>

namespace lu {
namespace {

using testlib::FailureOf;

using FingerprintWine = winetest::RealWindowsTest;

TEST_F(FingerprintWine, FileSha256OfRealFilesMatchesSha256sum) {
  std::size_t checked = 0;
  for (const std::string& line : winetest::ReadLines(winetest::ReferenceDir() + "\\sha256.txt")) {
    // sha256sum writes the lower-case digest, two blanks and the path.
    std::string expected = line.substr(0, 64);
    for (char& c : expected)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string path = winetest::WindowsPathOf(line.substr(66));
    EXPECT_EQ(FileSha256(ctx, path), expected) << path;
    ++checked;
  }
  EXPECT_GE(checked, 20u) << "the reference lists too few files";
}

TEST_F(FingerprintWine, AbsentDirectoryAndOpenForWriting) {
  const std::string dir = winetest::NewScratchDirectory("fingerprint");
  const std::string file = dir + "\\abc.bin";
  winetest::WriteBytes(file, "abc");
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

  EXPECT_EQ(FileFingerprint(ctx, dir + "\\none.bin"), "-");
  EXPECT_EQ(FileFingerprint(ctx, dir + "\\nodir\\none.bin"), "-");
  EXPECT_EQ(FailureOf([&] { FileFingerprint(ctx, dir); }), "不支持目录或重解析点文件：" + dir);
  EXPECT_EQ(FileFingerprint(ctx, file),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");

  const std::string held = dir + "\\held.bin";
  winetest::WriteBytes(held, "held");
  const HANDLE writer = CreateFileA(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  EXPECT_EQ(FailureOf([&] { FileFingerprint(ctx, held); }),
            "Cannot open file \"" + held + "\". " + SystemErrorText(os, ERROR_SHARING_VIOLATION));
  CloseHandle(writer);
}

}  // namespace
}  // namespace lu
