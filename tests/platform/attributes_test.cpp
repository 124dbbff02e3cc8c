// File attributes: the bits that Windows reports and the errors for paths
// that lead nowhere.
#include <gtest/gtest.h>

#include "contract_support.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"

namespace lu::contract {
namespace {

using namespace lu::win;

using Attributes = PlatformContract;

constexpr Dword kProtectionBits =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

TEST_F(Attributes, SetFileAttributesSetsAndClearsReadOnly) {
  const std::string path = PathIn("file.txt");
  Write(path, "x");
  ASSERT_TRUE(Os().SetFileAttributesA(path, FILE_ATTRIBUTE_READONLY)) << ErrorText(Os());
  EXPECT_NE(Os().GetFileAttributesA(path) & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(Os().SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) << ErrorText(Os());
  const Dword attributes = Os().GetFileAttributesA(path);
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << ErrorText(Os());
  EXPECT_EQ(attributes & (kProtectionBits | FILE_ATTRIBUTE_DIRECTORY), 0u);
  // Wine reports such a file as ARCHIVE; Windows reports NORMAL alone.
  if (!IsWine()) {
    EXPECT_EQ(attributes, FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(Attributes, CreateAppliesTheHiddenAttribute) {
  const std::string path = PathIn("hidden.lock");
  {
    ScopedObject file = ScopedFile(
        Os(), Os().CreateFileA(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(file.Valid()) << ErrorText(Os());
  }
  EXPECT_NE(Os().GetFileAttributesA(path) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(Attributes, DirectoriesAndDriveRootsReportTheDirectoryBit) {
  Env().CreateDirectory(PathIn("sub"));
  EXPECT_NE(Os().GetFileAttributesA(PathIn("sub")) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  const Dword root = Os().GetFileAttributesA("C:\\");
  ASSERT_NE(root, INVALID_FILE_ATTRIBUTES) << ErrorText(Os());
  EXPECT_NE(root & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(Attributes, MissingFileAndMissingDirectoryGiveDifferentErrors) {
  EXPECT_EQ(Os().GetFileAttributesA(PathIn("missing.txt")), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Os().GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Os().GetFileAttributesA(PathIn("missing\\file.txt")), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Os().GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Attributes, AServerWithoutAShareIsNoFile) {
  if (IsWine())
    GTEST_SKIP() << "Wine: every UNC root fails with error 66";
  EXPECT_EQ(Os().GetFileAttributesA("\\\\server"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Os().GetLastError(), ERROR_BAD_NETPATH);
}

}  // namespace
}  // namespace lu::contract
