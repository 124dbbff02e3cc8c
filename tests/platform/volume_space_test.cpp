// The room on a volume and the length of a file.
#include <gtest/gtest.h>

#include <cstdint>

#include "contract_support.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"

namespace lu::contract {
namespace {

using namespace lu::win;

using VolumeSpace = PlatformContract;

TEST_F(VolumeSpace, FreeSpaceIsReportedForAnyDirectoryOfTheVolume) {
  Env().CreateDirectory(PathIn("sub"));
  for (const std::string& directory : {PathIn("sub"), PathIn("sub") + "\\"}) {
    SCOPED_TRACE(directory);
    std::uint64_t free = 0;
    std::uint64_t total = 0;
    std::uint64_t totalFree = 0;
    ASSERT_TRUE(Os().GetDiskFreeSpaceExA(directory, &free, &total, &totalFree)) << ErrorText(Os());
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, totalFree);
    EXPECT_LE(totalFree, total);
    // Any count may be left out.
    std::uint64_t alone = 0;
    EXPECT_TRUE(Os().GetDiskFreeSpaceExA(directory, &alone, nullptr, nullptr)) << ErrorText(Os());
    EXPECT_GT(alone, 0u);
  }
  // As an open of the directory would say: the last name missing, or one on the way.
  EXPECT_FALSE(Os().GetDiskFreeSpaceExA(PathIn("missing") + "\\", nullptr, nullptr, nullptr));
  EXPECT_EQ(Os().GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(
      Os().GetDiskFreeSpaceExA(PathIn("missing\\deeper") + "\\", nullptr, nullptr, nullptr));
  EXPECT_EQ(Os().GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(VolumeSpace, EndOfFileIsSetAtTheHandlesPosition) {
  Write(PathIn("cut.txt"), "0123456789");
  {
    const ScopedObject file =
        ScopedFile(Os(), Os().CreateFileA(PathIn("cut.txt"), GENERIC_READ | GENERIC_WRITE, 0,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(file.Valid()) << ErrorText(Os());
    ASSERT_EQ(Os().SetFilePointer(file.Get(), 4, nullptr, FILE_BEGIN), 4u);
    EXPECT_TRUE(Os().SetEndOfFile(file.Get())) << ErrorText(Os());
    EXPECT_EQ(Os().GetFileSize(file.Get(), nullptr), 4u);
    ASSERT_EQ(Os().SetFilePointer(file.Get(), 6, nullptr, FILE_BEGIN), 6u);
    EXPECT_TRUE(Os().SetEndOfFile(file.Get())) << ErrorText(Os());
    EXPECT_EQ(Os().GetFileSize(file.Get(), nullptr), 6u);
  }
  EXPECT_EQ(Read(PathIn("cut.txt"))->substr(0, 4), "0123");

  const ScopedObject reader =
      ScopedFile(Os(), Os().CreateFileA(PathIn("cut.txt"), GENERIC_READ, FILE_SHARE_READ,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(reader.Valid()) << ErrorText(Os());
  // The handle needs GENERIC_WRITE; Windows refuses with access denied, Wine
  // with 87.
  EXPECT_FALSE(Os().SetEndOfFile(reader.Get()));
  if (!IsWine()) {
    EXPECT_EQ(Os().GetLastError(), ERROR_ACCESS_DENIED);
  }
}

}  // namespace
}  // namespace lu::contract
