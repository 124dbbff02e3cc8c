// Creating, reading, writing, copying, moving, replacing and deleting files.
#include <gtest/gtest.h>

#include "contract_support.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"

namespace lu::contract {
namespace {

using namespace lu::win;

using FileOperations = PlatformContract;

constexpr Dword kUntouched = 0xDEAD;

struct DispositionCase {
  const char* Name;
  Dword Disposition;
  bool FileExists;
  bool Opens;
  Dword Error;               // the last error: the failure's, or the one a success leaves
  const char* ContentAfter;  // nullptr: no file
};

// Dispositions whose success leaves the last error as it was are marked
// kUntouched: Windows documents a value only for CREATE_ALWAYS and OPEN_ALWAYS.
const DispositionCase kDispositions[] = {
    {"CreateNewOnMissing", CREATE_NEW, false, true, kUntouched, ""},
    {"CreateNewOnExisting", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
    {"CreateAlwaysOnMissing", CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
    {"CreateAlwaysOnExisting", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
    {"OpenExistingOnMissing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
    {"OpenExistingOnExisting", OPEN_EXISTING, true, true, kUntouched, "old"},
    {"OpenAlwaysOnMissing", OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
    {"OpenAlwaysOnExisting", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
};

class CreateDisposition : public PlatformContract,
                          public ::testing::WithParamInterface<DispositionCase> {};

TEST_P(CreateDisposition, OpensCreatesOrFailsAsDocumented) {
  const DispositionCase& c = GetParam();
  const std::string path = PathIn("file.txt");
  if (c.FileExists)
    Write(path, "old");
  Os().SetLastError(kUntouched);
  const Handle handle =
      Os().CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, c.Disposition, FILE_ATTRIBUTE_NORMAL);
  const Dword error = Os().GetLastError();
  ScopedObject file = ScopedFile(Os(), handle);
  EXPECT_EQ(file.Valid(), c.Opens);
  if (c.Opens && c.Error == kUntouched) {
    // Windows leaves it, newer versions clear it; only a failure code would be wrong.
    EXPECT_TRUE(error == kUntouched || error == ERROR_SUCCESS) << "last error " << error;
  } else {
    EXPECT_EQ(error, c.Error);
  }
  file.Close();
  const auto content = Read(path);
  if (c.ContentAfter) {
    EXPECT_EQ(content, std::optional<std::string>(c.ContentAfter));
  } else {
    EXPECT_FALSE(content.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Dispositions, CreateDisposition, ::testing::ValuesIn(kDispositions),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FileOperations, CreateFailsWithPathNotFoundWhenADirectoryOnTheWayIsMissing) {
  const Handle handle = Os().CreateFileA(PathIn("missing\\file.txt"), GENERIC_WRITE, 0,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(handle, kInvalidHandle);
  EXPECT_EQ(Os().GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileOperations, CreateRefusesADirectoryOpenedAsAFile) {
  Env().CreateDirectory(PathIn("sub"));
  const Handle handle = Os().CreateFileA(PathIn("sub"), GENERIC_READ, FILE_SHARE_READ,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(handle, kInvalidHandle);
  EXPECT_EQ(Os().GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileOperations, CreateRefusesWritingToAReadOnlyFile) {
  if (IsWine())
    GTEST_SKIP() << "Wine: read-only protection is ignored when running as root";
  const std::string path = PathIn("locked.txt");
  Write(path, "x");
  ASSERT_TRUE(Os().SetFileAttributesA(path, FILE_ATTRIBUTE_READONLY));
  const Handle handle =
      Os().CreateFileA(path, GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(handle, kInvalidHandle);
  EXPECT_EQ(Os().GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileOperations, ReadsWritesAndSeeksOnOneHandle) {
  ScopedObject file =
      ScopedFile(Os(), Os().CreateFileA(PathIn("data.bin"), GENERIC_READ | GENERIC_WRITE, 0,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(file.Valid()) << ErrorText(Os());
  const std::string text = "hello world";
  Dword written = 0;
  ASSERT_TRUE(Os().WriteFile(file.Get(), text.data(), static_cast<Dword>(text.size()), written));
  EXPECT_EQ(written, text.size());
  Dword high = 7;
  EXPECT_EQ(Os().GetFileSize(file.Get(), &high), text.size());
  EXPECT_EQ(high, 0u);

  EXPECT_EQ(Os().SetFilePointer(file.Get(), 6, nullptr, FILE_BEGIN), 6u);
  char buffer[32] = {};
  Dword read = 0;
  ASSERT_TRUE(Os().ReadFile(file.Get(), buffer, sizeof buffer, read));
  EXPECT_EQ(std::string(buffer, read), "world");
  // At the end of the file a read succeeds with no bytes.
  ASSERT_TRUE(Os().ReadFile(file.Get(), buffer, sizeof buffer, read));
  EXPECT_EQ(read, 0u);

  EXPECT_EQ(Os().SetFilePointer(file.Get(), -5, nullptr, FILE_END), 6u);
  EXPECT_EQ(Os().SetFilePointer(file.Get(), -6, nullptr, FILE_CURRENT), 0u);
  ASSERT_TRUE(Os().ReadFile(file.Get(), buffer, 5, read));
  EXPECT_EQ(std::string(buffer, read), "hello");
  EXPECT_EQ(Os().SetFilePointer(file.Get(), -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_TRUE(Os().FlushFileBuffers(file.Get())) << ErrorText(Os());
}

TEST_F(FileOperations, AReadHandleCanNeitherWriteNorFlush) {
  const std::string path = PathIn("data.txt");
  Write(path, "abc");
  ScopedObject file = ScopedFile(Os(), Os().CreateFileA(path, GENERIC_READ, FILE_SHARE_READ,
                                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(file.Valid()) << ErrorText(Os());
  Dword written = 99;
  EXPECT_FALSE(Os().WriteFile(file.Get(), "x", 1, written));
  EXPECT_EQ(Os().GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(Os().FlushFileBuffers(file.Get()));
  EXPECT_EQ(Os().GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileOperations, CopyFailsIfTheDestinationExistsAndLeavesItAlone) {
  Write(PathIn("a.txt"), "new");
  Write(PathIn("b.txt"), "old");
  EXPECT_FALSE(Os().CopyFileA(PathIn("a.txt"), PathIn("b.txt"), true));
  EXPECT_EQ(Os().GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(Read(PathIn("b.txt")), "old");
  EXPECT_TRUE(Os().CopyFileA(PathIn("a.txt"), PathIn("b.txt"), false)) << ErrorText(Os());
  EXPECT_EQ(Read(PathIn("b.txt")), "new");
}

TEST_F(FileOperations, CopyMakesANewFileWithTheSourceAttributes) {
  Write(PathIn("a.txt"), "payload");
  ASSERT_TRUE(Os().SetFileAttributesA(PathIn("a.txt"), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(Os().CopyFileA(PathIn("a.txt"), PathIn("copy.txt"), true)) << ErrorText(Os());
  EXPECT_EQ(Read(PathIn("copy.txt")), "payload");
  EXPECT_NE(Os().GetFileAttributesA(PathIn("copy.txt")) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(Os().CopyFileA(PathIn("missing.txt"), PathIn("other.txt"), true));
  EXPECT_EQ(Os().GetLastError(), ERROR_FILE_NOT_FOUND);
}

struct MoveCase {
  const char* Name;
  Dword Flags;
  bool DestinationExists;
  bool Moves;
  Dword Error;
};

const MoveCase kMoves[] = {
    {"WriteThroughToNewName", MOVEFILE_WRITE_THROUGH, false, true, 0},
    {"WriteThroughOverExisting", MOVEFILE_WRITE_THROUGH, true, false, ERROR_ALREADY_EXISTS},
    {"ReplaceOverExisting", MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING, true, true, 0},
    {"ReplaceToNewName", MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING, false, true, 0},
};

class Move : public PlatformContract, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(Move, RenamesOrRefusesByTheReplaceFlag) {
  const MoveCase& c = GetParam();
  Write(PathIn("from.txt"), "moved");
  if (c.DestinationExists)
    Write(PathIn("to.txt"), "kept");
  const bool moved = Os().MoveFileExA(PathIn("from.txt"), PathIn("to.txt"), c.Flags);
  EXPECT_EQ(moved, c.Moves) << ErrorText(Os());
  if (!c.Moves) {
    EXPECT_EQ(Os().GetLastError(), c.Error);
  }
  EXPECT_EQ(Read(PathIn("to.txt")), c.Moves ? "moved" : "kept");
  EXPECT_EQ(Read(PathIn("from.txt")).has_value(), !c.Moves);
}

INSTANTIATE_TEST_SUITE_P(Flags, Move, ::testing::ValuesIn(kMoves),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FileOperations, MoveWithReplaceDoesNotReplaceADirectory) {
  Write(PathIn("from.txt"), "x");
  Env().CreateDirectory(PathIn("dir"));
  EXPECT_FALSE(Os().MoveFileExA(PathIn("from.txt"), PathIn("dir"),
                                MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Os().GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(PathIn("from.txt")), "x");
}

TEST_F(FileOperations, ReplaceMovesTheOldContentToTheBackup) {
  Write(PathIn("target.exe"), "old exe");
  Write(PathIn("payload.exe"), "new exe");
  Write(PathIn("previous.exe"), "stale backup");
  ASSERT_TRUE(Os().SetFileAttributesA(PathIn("target.exe"), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(
      Os().ReplaceFileA(PathIn("target.exe"), PathIn("payload.exe"), PathIn("previous.exe"), 0))
      << ErrorText(Os());
  EXPECT_EQ(Read(PathIn("target.exe")), "new exe");
  EXPECT_EQ(Read(PathIn("previous.exe")), "old exe");
  EXPECT_FALSE(Read(PathIn("payload.exe")).has_value());
  if (!IsWine()) {
    // Wine: ReplaceFileA does not carry the replaced file's attributes over.
    EXPECT_NE(Os().GetFileAttributesA(PathIn("target.exe")) & FILE_ATTRIBUTE_HIDDEN, 0u);
  }
}

TEST_F(FileOperations, ReplaceFailsWithFileNotFoundWhenTheReplacedFileIsMissing) {
  Write(PathIn("payload.exe"), "new exe");
  EXPECT_FALSE(
      Os().ReplaceFileA(PathIn("target.exe"), PathIn("payload.exe"), PathIn("previous.exe"), 0));
  EXPECT_EQ(Os().GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Read(PathIn("payload.exe")), "new exe");
}

// The caller needs write access to the replaced file, so a read-only one is
// refused and neither file moves; Wine refuses it too, even as root.
TEST_F(FileOperations, ReplaceRefusesAReadOnlyReplacedFile) {
  for (const bool withBackup : {true, false}) {
    SCOPED_TRACE(withBackup ? "with a backup name" : "without a backup name");
    const std::string target = PathIn(withBackup ? "target.exe" : "other.exe");
    Write(target, "old exe");
    Write(PathIn("payload.exe"), "new exe");
    ASSERT_TRUE(Os().SetFileAttributesA(target, FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(Os().ReplaceFileA(target, PathIn("payload.exe"),
                                   withBackup ? PathIn("previous.exe") : "", 0));
    EXPECT_EQ(Os().GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read(target), "old exe");
    EXPECT_EQ(Read(PathIn("payload.exe")), "new exe");
    EXPECT_FALSE(Read(PathIn("previous.exe")).has_value());
    EXPECT_NE(Os().GetFileAttributesA(target) & FILE_ATTRIBUTE_READONLY, 0u);
  }
}

TEST_F(FileOperations, DeleteRemovesAFileButNotADirectory) {
  Write(PathIn("gone.txt"), "x");
  EXPECT_TRUE(Os().DeleteFileA(PathIn("gone.txt"))) << ErrorText(Os());
  EXPECT_EQ(Os().GetFileAttributesA(PathIn("gone.txt")), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(Os().DeleteFileA(PathIn("gone.txt")));
  EXPECT_EQ(Os().GetLastError(), ERROR_FILE_NOT_FOUND);
  Env().CreateDirectory(PathIn("dir"));
  EXPECT_FALSE(Os().DeleteFileA(PathIn("dir")));
  EXPECT_EQ(Os().GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileOperations, DeleteRefusesAReadOnlyFile) {
  Write(PathIn("locked.txt"), "x");
  ASSERT_TRUE(Os().SetFileAttributesA(PathIn("locked.txt"), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(Os().DeleteFileA(PathIn("locked.txt")));
  EXPECT_EQ(Os().GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace lu::contract
