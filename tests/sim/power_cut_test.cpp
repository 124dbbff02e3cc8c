// The simulated disk at a power cut: what the flushes, the write-through
// flags and the order of name operations make durable, and what is lost.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/scoped_handle.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {
namespace {

using namespace lu::win;
using Files = std::map<std::string, std::string>;

constexpr DataLoss kBothLosses[] = {DataLoss::LastDurableBytes, DataLoss::ZerosWhereUnflushed};

void Write(SimWindows& sim, const std::string& path, Dword disposition, Dword flags,
           std::int32_t at, const std::string& bytes, bool flush) {
  ScopedObject file =
      ScopedFile(sim, sim.CreateFileA(path, GENERIC_WRITE, 0, disposition, flags | 0x80));
  ASSERT_TRUE(file.Valid()) << sim.GetLastError();
  ASSERT_NE(sim.SetFilePointer(file.Get(), at, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  Dword written = 0;
  ASSERT_TRUE(sim.WriteFile(file.Get(), bytes.data(), static_cast<Dword>(bytes.size()), written));
  if (flush) {
    ASSERT_TRUE(sim.FlushFileBuffers(file.Get()));
  }
}

struct DataCase {
  const char* Name;
  Dword Disposition;
  Dword Flags;
  std::int32_t At;
  const char* Bytes;
  bool Flush;
  std::string LastDurable;  // what "C:\f" holds after a cut, by the way data is lost
  std::string Zeros;
};

TEST(SimPowerCut, FileDataSurvivesOnlyWhereItWasFlushedOrWrittenThrough) {
  using namespace std::string_literals;
  const DataCase cases[] = {
      {"unflushed overwrite", OPEN_EXISTING, 0, 0, "NEWDATA", false, "old!", "\0\0\0\0\0\0\0"s},
      {"unflushed write inside", OPEN_EXISTING, 0, 1, "XY", false, "old!", "o\0\0!"s},
      {"unflushed write past the end", OPEN_EXISTING, 0, 6, "Z", false, "old!", "old!\0\0\0"s},
      {"truncated and rewritten", CREATE_ALWAYS, 0, 0, "ab", false, "old!", "\0\0"s},
      {"flushed", CREATE_ALWAYS, 0, 0, "ab", true, "ab", "ab"},
      {"written through", OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH, 1, "XY", false, "oXY!", "oXY!"},
      // Only the written range: the truncation itself was never made durable.
      {"truncated, then written through", CREATE_ALWAYS, FILE_FLAG_WRITE_THROUGH, 0, "ab", false,
       "abd!", "ab"},
  };
  for (const DataCase& c : cases) {
    SimWindows sim;
    sim.AddFile("C:\\f", "old!");
    Write(sim, "C:\\f", c.Disposition, c.Flags, c.At, c.Bytes, c.Flush);
    EXPECT_EQ(sim.FilesAfterPowerCut(0, DataLoss::LastDurableBytes),
              (Files{{"C:\\f", c.LastDurable}}))
        << c.Name;
    EXPECT_EQ(sim.FilesAfterPowerCut(0, DataLoss::ZerosWhereUnflushed), (Files{{"C:\\f", c.Zeros}}))
        << c.Name;
  }
}

TEST(SimPowerCut, FlushingMakesDataDurableButNotTheNewName) {
  SimWindows sim;
  Write(sim, "C:\\new.txt", CREATE_NEW, 0, 0, "data", true);
  ASSERT_EQ(sim.PendingNameOperations(), 1u);
  for (const DataLoss loss : kBothLosses) {
    EXPECT_EQ(sim.FilesAfterPowerCut(0, loss), Files{});
    EXPECT_EQ(sim.FilesAfterPowerCut(1, loss), (Files{{"C:\\new.txt", "data"}}));
  }
  for (const CallRecord& call : sim.CallLog()) {
    if (call.Operation == Op::FlushFileBuffers) {
      EXPECT_TRUE(call.ChangesDisk) << "a flush is a crash point of its own";
    }
  }
}

// Each step is one name operation; a cut keeps the first n of them.
TEST(SimPowerCut, ACutKeepsAnyPrefixOfThePendingNameOperationsInOrder) {
  SimWindows sim;
  sim.AddFile("C:\\d\\a", "A");
  sim.AddFile("C:\\d\\b", "B");
  sim.AddFile("C:\\d\\c", "C", FILE_ATTRIBUTE_HIDDEN);
  const std::vector<std::function<bool()>> steps = {
      [&] { return sim.DeleteFileA("C:\\d\\a"); },
      [&] { return sim.MoveFileExA("C:\\d\\b", "C:\\d\\c", MOVEFILE_REPLACE_EXISTING); },
      [&] { return sim.SetFileAttributesA("C:\\d\\c", FILE_ATTRIBUTE_READONLY); },
      [&] { return sim.CopyFileA("C:\\d\\c", "C:\\d\\e", true); },
  };
  for (const auto& step : steps)
    ASSERT_TRUE(step()) << sim.GetLastError();
  ASSERT_EQ(sim.PendingNameOperations(), 4u);
  const Files expected[] = {
      {{"C:\\d\\a", "A"}, {"C:\\d\\b", "B"}, {"C:\\d\\c", "C"}},
      {{"C:\\d\\b", "B"}, {"C:\\d\\c", "C"}},
      {{"C:\\d\\c", "B"}},
      {{"C:\\d\\c", "B"}},
      // The copy's name survives, its bytes were never flushed.
      {{"C:\\d\\c", "B"}, {"C:\\d\\e", ""}},
  };
  for (std::size_t kept = 0; kept <= steps.size(); ++kept)
    EXPECT_EQ(sim.FilesAfterPowerCut(kept, DataLoss::LastDurableBytes), expected[kept]) << kept;

  sim.CutPower(2, DataLoss::LastDurableBytes);
  EXPECT_EQ(sim.AttributesOf("C:\\d\\c"), FILE_ATTRIBUTE_NORMAL) << "the attribute change is lost";
  sim.CutPower(0, DataLoss::LastDurableBytes);
  EXPECT_EQ(sim.Files(), expected[2]) << "after a cut, everything on the disk is durable";
}

TEST(SimPowerCut, ADirectoryAndTheFilesInItSurviveInTheOrderTheyWereMade) {
  SimWindows sim;
  ASSERT_TRUE(sim.CreateDirectoryA("C:\\job"));
  Write(sim, "C:\\job\\f", CREATE_NEW, 0, 0, "data", true);
  ASSERT_TRUE(sim.CreateDirectoryA("C:\\later"));
  ASSERT_TRUE(sim.RemoveDirectoryA("C:\\later"));
  ASSERT_EQ(sim.PendingNameOperations(), 4u);
  EXPECT_EQ(sim.FilesAfterPowerCut(1, DataLoss::LastDurableBytes), Files{});
  EXPECT_EQ(sim.FilesAfterPowerCut(2, DataLoss::LastDurableBytes), (Files{{"C:\\job\\f", "data"}}));
  sim.CutPower(3, DataLoss::LastDurableBytes);
  EXPECT_TRUE(sim.Exists("C:\\later")) << "its removal was not kept";
  EXPECT_EQ(sim.FileContent("C:\\job\\f"), "data");
}

TEST(SimPowerCut, AWriteThroughMoveMakesItselfAndEveryEarlierOperationDurable) {
  SimWindows sim;
  sim.AddFile("C:\\d\\old.txt", "report 1");
  sim.AddFile("C:\\d\\gone.txt", "x");
  ASSERT_TRUE(sim.DeleteFileA("C:\\d\\gone.txt"));
  Write(sim, "C:\\d\\new.tmp", CREATE_NEW, 0, 0, "report 2", false);
  ASSERT_TRUE(sim.MoveFileExA("C:\\d\\new.tmp", "C:\\d\\old.txt",
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(sim.PendingNameOperations(), 0u);
  // The rename is durable, the bytes it carries are not: a torn report.
  EXPECT_EQ(sim.FilesAfterPowerCut(0, DataLoss::LastDurableBytes), (Files{{"C:\\d\\old.txt", ""}}));
  EXPECT_EQ(sim.FilesAfterPowerCut(0, DataLoss::ZerosWhereUnflushed),
            (Files{{"C:\\d\\old.txt", std::string(8, '\0')}}));
}

TEST(SimPowerCut, AMoveToAnotherVolumeFlushesItsCopyOnlyWithTheWriteThroughFlag) {
  for (const Dword flags :
       {MOVEFILE_COPY_ALLOWED, MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH}) {
    SimWindows sim;
    sim.AddDrive("D:\\");
    sim.AddFile("C:\\a", "data");
    ASSERT_TRUE(sim.MoveFileExA("C:\\a", "D:\\a", flags));
    const bool through = (flags & MOVEFILE_WRITE_THROUGH) != 0;
    EXPECT_EQ(sim.FilesAfterPowerCut(sim.PendingNameOperations(), DataLoss::LastDurableBytes),
              (Files{{"D:\\a", through ? "data" : ""}}))
        << flags;
  }
}

// NTFS keeps a log per volume: a cut keeps a prefix of each, independently,
// and a write-through move commits only its destination's.
TEST(SimPowerCut, EachVolumeKeepsAPrefixOfItsOwnNameOperations) {
  SimWindows sim;
  sim.AddDrive("D:\\");
  Write(sim, "C:\\c1", CREATE_NEW, 0, 0, "1", true);
  Write(sim, "D:\\d1", CREATE_NEW, 0, 0, "2", true);
  Write(sim, "C:\\c2", CREATE_NEW, 0, 0, "3", true);
  EXPECT_EQ(sim.PendingNameOperationsByVolume(),
            (std::map<std::string, std::size_t>{{"C:", 2}, {"D:", 1}}));
  // The later operation on C: survives without the earlier one on D:.
  EXPECT_EQ(sim.FilesAfterPowerCut({{"C:", 2}}, DataLoss::LastDurableBytes),
            (Files{{"C:\\c1", "1"}, {"C:\\c2", "3"}}));
  EXPECT_EQ(sim.FilesAfterPowerCut({{"C:", 1}, {"D:", 1}}, DataLoss::LastDurableBytes),
            (Files{{"C:\\c1", "1"}, {"D:\\d1", "2"}}));
  // Kept in the order they were made, the first two are C:'s first and D:'s.
  EXPECT_EQ(sim.FilesAfterPowerCut(2, DataLoss::LastDurableBytes),
            (Files{{"C:\\c1", "1"}, {"D:\\d1", "2"}}));
  EXPECT_THROW(sim.FilesAfterPowerCut({{"D:", 2}}, DataLoss::LastDurableBytes), std::logic_error);

  ASSERT_TRUE(sim.MoveFileExA("D:\\d1", "D:\\d2", MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(sim.PendingNameOperationsByVolume(), (std::map<std::string, std::size_t>{{"C:", 2}}));
  EXPECT_EQ(sim.FilesAfterPowerCut(0, DataLoss::LastDurableBytes), (Files{{"D:\\d2", "2"}}));
  sim.CutPower({{"C:", 1}}, DataLoss::LastDurableBytes);
  EXPECT_EQ(sim.Files(), (Files{{"C:\\c1", "1"}, {"D:\\d2", "2"}}));
}

// Windows moves a file to another volume as a copy and a delete: the flag
// commits the copy on its volume, while the delete stays pending on the other.
TEST(SimPowerCut, AWriteThroughMoveToAnotherVolumeLeavesTheSourcesDeletePending) {
  SimWindows sim;
  sim.AddDrive("D:\\");
  sim.AddFile("C:\\a", "data");
  ASSERT_TRUE(sim.MoveFileExA("C:\\a", "D:\\a", MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(sim.PendingNameOperationsByVolume(), (std::map<std::string, std::size_t>{{"C:", 1}}));
  EXPECT_EQ(sim.FilesAfterPowerCut(0, DataLoss::LastDurableBytes),
            (Files{{"C:\\a", "data"}, {"D:\\a", "data"}}));
  EXPECT_EQ(sim.FilesAfterPowerCut(1, DataLoss::LastDurableBytes), (Files{{"D:\\a", "data"}}));
}

TEST(SimPowerCut, AnImmediateDeleteIsANameOperationAtOnce) {
  for (const DeleteBehaviour behaviour :
       {DeleteBehaviour::NameUntilLastClose, DeleteBehaviour::NameFreedAtOnce}) {
    SimWindows sim;
    sim.SetDeleteBehaviour(behaviour);
    sim.AddFile("C:\\a", "data");
    ScopedObject reader =
        ScopedFile(sim, sim.CreateFileA("C:\\a", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        OPEN_EXISTING, 0));
    ASSERT_TRUE(sim.DeleteFileA("C:\\a"));
    const bool atOnce = behaviour == DeleteBehaviour::NameFreedAtOnce;
    EXPECT_EQ(sim.PendingNameOperations(), atOnce ? 1u : 0u);
    reader.Close();
    ASSERT_EQ(sim.PendingNameOperations(), 1u);
    EXPECT_EQ(sim.FilesAfterPowerCut(0, DataLoss::LastDurableBytes), (Files{{"C:\\a", "data"}}));
    EXPECT_EQ(sim.FilesAfterPowerCut(1, DataLoss::LastDurableBytes), Files{});
  }
}

TEST(SimPowerCut, ReplaceFileIsTwoRenames) {
  SimWindows sim;
  sim.AddFile("C:\\g\\launcher.exe", "old");
  sim.AddFile("C:\\g\\job\\payload.exe", "new");
  ASSERT_TRUE(sim.ReplaceFileA("C:\\g\\launcher.exe", "C:\\g\\job\\payload.exe",
                               "C:\\g\\job\\previous.exe", 0));
  ASSERT_EQ(sim.PendingNameOperations(), 2u);
  const Files expected[] = {
      {{"C:\\g\\launcher.exe", "old"}, {"C:\\g\\job\\payload.exe", "new"}},
      {{"C:\\g\\job\\payload.exe", "new"}, {"C:\\g\\job\\previous.exe", "old"}},
      {{"C:\\g\\launcher.exe", "new"}, {"C:\\g\\job\\previous.exe", "old"}},
  };
  for (std::size_t kept = 0; kept <= 2; ++kept)
    EXPECT_EQ(sim.FilesAfterPowerCut(kept, DataLoss::LastDurableBytes), expected[kept]) << kept;
}

TEST(SimPowerCut, AnUnflushedFileOfAnotherProgramMayLoseItsNameAndItsBytes) {
  using namespace std::string_literals;
  SimWindows sim;
  sim.AddFile("C:\\job\\job.ini", "durable");
  sim.AddUnflushedFile("C:\\job\\payload.exe", "MZ");
  sim.AddUnflushedFile("C:\\job\\job.ini", "rewritten");
  EXPECT_EQ(sim.FileContent("C:\\job\\payload.exe"), "MZ");
  ASSERT_EQ(sim.PendingNameOperations(), 2u);
  EXPECT_EQ(sim.FilesAfterPowerCut(0, DataLoss::LastDurableBytes),
            (Files{{"C:\\job\\job.ini", "durable"}}));
  EXPECT_EQ(sim.FilesAfterPowerCut(2, DataLoss::ZerosWhereUnflushed),
            (Files{{"C:\\job\\job.ini", std::string(9, '\0')}, {"C:\\job\\payload.exe", "\0\0"s}}));
}

TEST(SimPowerCut, TheMachineStartsAgainWithoutHandlesProcessesOrDeleteOnClose) {
  SimWindows sim;
  sim.AddFile("C:\\lock", "");
  const Dword pid = sim.AddProcess("C:\\launcher.exe", FileTime{1, 2});
  const Handle lock = sim.CreateFileA("C:\\lock", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS,
                                      FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(lock, kInvalidHandle);
  sim.CrashAfterDiskChange(0);
  EXPECT_THROW(sim.GetFileAttributesA("C:\\lock"), SimCrash);

  sim.CutPower(0, DataLoss::LastDurableBytes);
  EXPECT_FALSE(sim.Crashed());
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
  EXPECT_TRUE(sim.Exists("C:\\lock")) << "no close ran, so nothing deleted it";
  EXPECT_FALSE(sim.FindProcess(pid)->Running);
  // The disk is usable again, and an old handle is not.
  EXPECT_FALSE(sim.CloseHandle(lock));
  EXPECT_TRUE(sim.DeleteFileA("C:\\lock"));
}

TEST(SimPowerCut, ACutCanKeepOnlyTheOperationsThatArePending) {
  SimWindows sim;
  EXPECT_THROW(sim.FilesAfterPowerCut(1, DataLoss::LastDurableBytes), std::logic_error);
}

}  // namespace
}  // namespace lu::sim
