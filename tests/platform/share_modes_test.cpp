// Share modes: which second opens, renames and deletes an open file allows,
// and the delete-on-close lock file.
#include <gtest/gtest.h>

#include "contract_support.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"

namespace lu::contract {
namespace {

using namespace lu::win;

using ShareModes = PlatformContract;

constexpr Dword kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct SecondOpenCase {
  const char* Name;
  Dword FirstAccess, FirstShare;
  Dword SecondAccess, SecondShare;
  bool SecondOpens;
};

const SecondOpenCase kSecondOpens[] = {
    {"ReaderSharingReadAdmitsReader", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ,
     true},
    {"ReaderSharingReadRefusesWriter", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareAll,
     false},
    {"ExclusiveOpenRefusesReader", GENERIC_READ | GENERIC_WRITE, 0, GENERIC_READ, kShareAll, false},
    {"WriterRefusesReaderThatDoesNotShareWrite", GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ,
     FILE_SHARE_READ, false},
    {"WriterAdmitsReaderThatSharesWrite", GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ,
     FILE_SHARE_READ | FILE_SHARE_WRITE, true},
};

class SecondOpen : public PlatformContract, public ::testing::WithParamInterface<SecondOpenCase> {};

TEST_P(SecondOpen, SucceedsOnlyWhenBothShareModesAllowIt) {
  const SecondOpenCase& c = GetParam();
  const std::string path = PathIn("shared.txt");
  Write(path, "x");
  ScopedObject first = ScopedFile(Os(), Os().CreateFileA(path, c.FirstAccess, c.FirstShare,
                                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(first.Valid()) << ErrorText(Os());
  ScopedObject second = ScopedFile(Os(), Os().CreateFileA(path, c.SecondAccess, c.SecondShare,
                                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(second.Valid(), c.SecondOpens);
  if (!c.SecondOpens) {
    EXPECT_EQ(Os().GetLastError(), ERROR_SHARING_VIOLATION);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SecondOpen, ::testing::ValuesIn(kSecondOpens),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ShareModes, AnOpenFileMovesOrIsDeletedOnlyWhenItsHandleSharesDeletion) {
  const std::string path = PathIn("open.txt");
  Write(path, "x");
  {
    ScopedObject reader = ScopedFile(Os(), Os().CreateFileA(path, GENERIC_READ, FILE_SHARE_READ,
                                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(reader.Valid()) << ErrorText(Os());
    EXPECT_FALSE(Os().MoveFileExA(path, PathIn("moved.txt"), MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(Os().GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(Os().DeleteFileA(path));
    EXPECT_EQ(Os().GetLastError(), ERROR_SHARING_VIOLATION);
  }
  {
    ScopedObject reader =
        ScopedFile(Os(), Os().CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(reader.Valid()) << ErrorText(Os());
    EXPECT_TRUE(Os().MoveFileExA(path, PathIn("moved.txt"), MOVEFILE_WRITE_THROUGH))
        << ErrorText(Os());
    EXPECT_TRUE(Os().DeleteFileA(PathIn("moved.txt"))) << ErrorText(Os());
  }
  EXPECT_EQ(Os().GetFileAttributesA(PathIn("moved.txt")), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Os().GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
}

// Before Windows 10 1903, and on every volume but NTFS after it, a deleted
// file that is still open is delete-pending: its name stays taken until the
// last handle closes. A new file of that name is refused, by Windows with 5
// and by Wine with 32.
TEST_F(ShareModes, ADeletedFileKeepsItsNameUntilItsLastHandleCloses) {
  const std::string path = PathIn("deleted.txt");
  Write(path, "old");
  ScopedObject reader =
      ScopedFile(Os(), Os().CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(reader.Valid()) << ErrorText(Os());
  ASSERT_TRUE(Os().DeleteFileA(path)) << ErrorText(Os());
  {
    ScopedObject again = ScopedFile(
        Os(), Os().CreateFileA(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(again.Valid());
    EXPECT_EQ(Os().GetLastError(), IsWine() ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED);
  }
  char buffer[8] = {};
  Dword read = 0;
  EXPECT_TRUE(Os().ReadFile(reader.Get(), buffer, sizeof buffer, read)) << ErrorText(Os());
  EXPECT_EQ(std::string(buffer, read), "old");
  reader.Close();
  EXPECT_EQ(Os().GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
  Write(path, "new");
  EXPECT_EQ(Read(path), "new");
}

// Nothing is renamed over a file that has an open handle, whatever the handle
// shares (MS-FSCC 2.4.42, FileRenameInformation with ReplaceIfExists): a
// reader of the file holds off its replacement until it lets go.
TEST_F(ShareModes, NothingIsRenamedOverAFileWithAnOpenHandle) {
  for (const Dword share : {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, kShareAll}) {
    const std::string tag = std::to_string(share);
    const std::string live = PathIn("live" + tag), next = PathIn("next" + tag);
    const std::string backup = PathIn("backup" + tag);
    Write(live, "old");
    Write(next, "new");
    Write(backup, "backup");
    for (const std::string& held : {live, backup}) {
      ScopedObject reader = ScopedFile(
          Os(), Os().CreateFileA(held, GENERIC_READ, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
      ASSERT_TRUE(reader.Valid()) << ErrorText(Os());
      const bool moved =
          held == live ? Os().MoveFileExA(next, live, 9) : Os().ReplaceFileA(live, next, backup, 0);
      EXPECT_FALSE(moved) << held << " held with share " << share;
      EXPECT_EQ(Os().GetLastError(), ERROR_ACCESS_DENIED) << held << " held with share " << share;
    }
    EXPECT_EQ(Read(live), "old");
    EXPECT_EQ(Read(next), "new");
    EXPECT_EQ(Read(backup), "backup");
    // Once nobody holds it, the same move replaces it.
    EXPECT_TRUE(Os().MoveFileExA(next, live, 9)) << ErrorText(Os());
    EXPECT_EQ(Read(live), "new");
  }
}

TEST_F(ShareModes, CopyNeedsASourceThatAdmitsReaders) {
  const std::string path = PathIn("source.txt");
  Write(path, "x");
  ScopedObject writer = ScopedFile(
      Os(), Os().CreateFileA(path, GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(writer.Valid()) << ErrorText(Os());
  EXPECT_FALSE(Os().CopyFileA(path, PathIn("copy.txt"), true));
  EXPECT_EQ(Os().GetLastError(), ERROR_SHARING_VIOLATION);
}

TEST_F(ShareModes, TheLockFileKeepsOthersOutAndVanishesWhenClosed) {
  const std::string path = PathIn("launcher.exe.update.lock");
  {
    ScopedObject lock =
        ScopedFile(Os(), Os().CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS,
                                          FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(lock.Valid()) << ErrorText(Os());
    EXPECT_NE(Os().GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES) << ErrorText(Os());
    ScopedObject second =
        ScopedFile(Os(), Os().CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS,
                                          FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_FALSE(second.Valid());
    EXPECT_EQ(Os().GetLastError(), ERROR_SHARING_VIOLATION);
    ScopedObject reader = ScopedFile(Os(), Os().CreateFileA(path, GENERIC_READ, kShareAll,
                                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(reader.Valid());
    EXPECT_EQ(Os().GetLastError(), ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(Os().GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Os().GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace lu::contract
