// The simulation's fault injection, call log and crash points.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/scoped_handle.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {
namespace {

using namespace lu::win;

Dword AttributesAndError(SimWindows& sim, const std::string& path, Dword& error) {
  sim.SetLastError(0);
  const Dword attributes = sim.GetFileAttributesA(path);
  error = sim.GetLastError();
  return attributes;
}

TEST(SimFaults, AOnceFaultFailsOnlyTheNthCallOfItsOperation) {
  SimWindows sim;
  sim.AddFile("C:\\a.txt", "x");
  sim.FailCall(Op::GetFileAttributesA, 2, ERROR_ACCESS_DENIED);
  Dword error = 0;
  EXPECT_EQ(AttributesAndError(sim, "C:\\a.txt", error), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(AttributesAndError(sim, "C:\\a.txt", error), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(AttributesAndError(sim, "C:\\a.txt", error), FILE_ATTRIBUTE_NORMAL);
}

TEST(SimFaults, AStickyFaultKeepsFailingFromTheNthCall) {
  SimWindows sim;
  sim.AddFile("C:\\a.txt", "x");
  sim.FailCall(Op::MoveFileExA, 2, ERROR_DISK_FULL, true);
  EXPECT_TRUE(sim.MoveFileExA("C:\\a.txt", "C:\\b.txt", MOVEFILE_WRITE_THROUGH));
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(sim.MoveFileExA("C:\\b.txt", "C:\\c.txt", MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(sim.GetLastError(), ERROR_DISK_FULL);
  }
  // A failed call does nothing.
  EXPECT_TRUE(sim.Exists("C:\\b.txt"));
  EXPECT_FALSE(sim.Exists("C:\\c.txt"));
  sim.ClearFaults();
  EXPECT_TRUE(sim.MoveFileExA("C:\\b.txt", "C:\\c.txt", MOVEFILE_WRITE_THROUGH));
}

TEST(SimFaults, AnyOperationCountsOnlyCallsThatCanFail) {
  SimWindows sim;
  sim.AddFile("C:\\a.txt", "x");
  sim.FailAnyCall(2, ERROR_WRITE_FAULT);
  EXPECT_NE(sim.GetFileAttributesA("C:\\a.txt"), INVALID_FILE_ATTRIBUTES);
  sim.SetLastError(0);  // reports nothing, so it is neither counted nor failed
  EXPECT_FALSE(sim.DeleteFileA("C:\\a.txt"));
  EXPECT_EQ(sim.GetLastError(), ERROR_WRITE_FAULT);
  EXPECT_TRUE(sim.Exists("C:\\a.txt"));
}

// A request that could never be met is refused, so that a test asking for a
// failure always gets one.
TEST(SimFaults, ARequestForAFailureThatCannotHappenIsRefused) {
  SimWindows sim;
  for (const Op op : {Op::GetLastError, Op::SetLastError, Op::SetErrorMode, Op::GetCommandLineA,
                      Op::CharUpperBuffA, Op::GetLocalTime, Op::GetThreadLocale, Op::Sleep}) {
    SCOPED_TRACE(OperationName(op));
    EXPECT_EQ(KindOf(op), OpKind::Infallible);
    EXPECT_THROW(sim.FailCall(op, 1, ERROR_INVALID_FUNCTION), std::logic_error);
  }
  EXPECT_THROW(sim.FailCall(Op::ReadFile, 0, ERROR_READ_FAULT), std::logic_error);
  EXPECT_THROW(sim.FailAnyCall(0, ERROR_READ_FAULT), std::logic_error);
  EXPECT_THROW(sim.ShortTransfer(Op::ReadFile, 0, 1), std::logic_error);
  EXPECT_THROW(sim.ShortTransfer(Op::CreateFileA, 1, 1), std::logic_error);
  EXPECT_THROW(sim.TimeOutWait(Op::CreateFileA, 1), std::logic_error);
}

TEST(SimFaults, AReleaseFailsOnlyByNameAndKeepsItsHandle) {
  SimWindows sim;
  sim.AddFile("C:\\a.txt", "x");
  const Handle file = sim.CreateFileA("C:\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  sim.FailAnyCall(1, ERROR_INVALID_FUNCTION, true);
  sim.FailCall(Op::CloseHandle, 1, ERROR_INVALID_HANDLE);
  EXPECT_FALSE(sim.CloseHandle(file));
  EXPECT_EQ(sim.GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(sim.OpenHandleCount(), 1u);
  EXPECT_TRUE(sim.CloseHandle(file));
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

TEST(SimFaults, EachCallFailsInItsOwnWay) {
  SimWindows sim;
  sim.AddFile("C:\\a.txt", "x");
  sim.CreateEvent("e", true, true);
  sim.FailAnyCall(1, ERROR_INVALID_FUNCTION, true);
  char buffer[260];
  Handle handle = 0;
  EXPECT_EQ(sim.CreateFileA("C:\\a.txt", GENERIC_READ, 0, OPEN_EXISTING, 0), kInvalidHandle);
  EXPECT_EQ(sim.OpenEventA(SYNCHRONIZE, false, "e"), Handle{0});
  EXPECT_EQ(sim.GetFullPathNameA("a", sizeof buffer, buffer), 0u);
  EXPECT_FALSE(sim.CryptAcquireContextA(handle, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(sim.GetFileSize(Handle{0x100}, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(sim.WaitForSingleObject(Handle{0x100}, 0), WAIT_FAILED);
  EXPECT_EQ(sim.GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

TEST(SimFaults, AShortTransferMovesFewerBytesAndSucceeds) {
  SimWindows sim;
  sim.AddFile("C:\\a.txt", "abcdef");
  sim.ShortTransfer(Op::ReadFile, 1, 2);
  ScopedObject file = ScopedFile(
      sim, sim.CreateFileA("C:\\a.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0));
  char buffer[8];
  Dword read = 0;
  ASSERT_TRUE(sim.ReadFile(file.Get(), buffer, sizeof buffer, read));
  EXPECT_EQ(std::string(buffer, read), "ab");
  ASSERT_TRUE(sim.ReadFile(file.Get(), buffer, sizeof buffer, read));
  EXPECT_EQ(std::string(buffer, read), "cdef");
  sim.ShortTransfer(Op::WriteFile, 1, 1);
  Dword written = 0;
  ASSERT_TRUE(sim.WriteFile(file.Get(), "XYZ", 3, written));
  EXPECT_EQ(written, 1u);
  file.Close();
  EXPECT_EQ(sim.FileContent("C:\\a.txt"), "abcdefX");
}

TEST(SimCallLog, RecordsEveryCallWithItsOutcomeAndDiskChanges) {
  SimWindows sim;
  sim.AddFile("C:\\a.txt", "x");
  sim.GetFileAttributesA("C:\\missing.txt");
  sim.CopyFileA("C:\\a.txt", "C:\\b.txt", true);
  const auto& log = sim.CallLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Operation, Op::GetFileAttributesA);
  EXPECT_EQ(log[0].Argument, "C:\\missing.txt");
  EXPECT_TRUE(log[0].Failed);
  EXPECT_EQ(log[0].Error, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(log[0].ChangesDisk);
  EXPECT_EQ(log[1].Operation, Op::CopyFileA);
  EXPECT_FALSE(log[1].Failed);
  EXPECT_TRUE(log[1].ChangesDisk);
}

TEST(SimCrash, TheCallAfterTheNthDiskChangeThrowsAndTheDiskStaysAsItWas) {
  SimWindows sim;
  sim.AddFile("C:\\a.txt", "x");
  sim.CrashAfterDiskChange(2);
  EXPECT_TRUE(sim.CopyFileA("C:\\a.txt", "C:\\b.txt", true));
  EXPECT_NE(sim.GetFileAttributesA("C:\\b.txt"), INVALID_FILE_ATTRIBUTES);  // no change
  EXPECT_FALSE(sim.Crashed());
  ScopedObject file =
      ScopedFile(sim, sim.CreateFileA("C:\\c.txt", GENERIC_WRITE, 0, CREATE_NEW, 0));
  EXPECT_TRUE(sim.Crashed());
  EXPECT_THROW(sim.DeleteFileA("C:\\a.txt"), SimCrash);
  EXPECT_THROW(sim.GetLastError(), SimCrash);
  // Releases after the crash do nothing and do not throw, so destructors are safe.
  file.Close();
  EXPECT_EQ(sim.OpenHandleCount(), 1u);
  EXPECT_EQ(sim.Files(), (std::map<std::string, std::string>{
                             {"C:\\a.txt", "x"}, {"C:\\b.txt", "x"}, {"C:\\c.txt", ""}}));
}

TEST(SimHandles, CountsEveryKindOfOpenObject) {
  SimWindows sim;
  sim.AddFile("C:\\a.txt", "x");
  sim.CreateEvent("e", false, false);
  Handle provider = 0, hash = 0;
  FindData found;
  ASSERT_TRUE(sim.CryptAcquireContextA(provider, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  ASSERT_TRUE(sim.CryptCreateHash(provider, CALG_SHA_256, hash));
  const Handle find = sim.FindFirstFileA("C:\\A.TXT", found);
  const Handle event = sim.OpenEventA(SYNCHRONIZE, false, "e");
  const Handle file = sim.CreateFileA("C:\\a.txt", GENERIC_READ, 0, OPEN_EXISTING, 0);
  EXPECT_EQ(found.FileName, "a.txt");
  EXPECT_EQ(sim.OpenHandleCount(), 5u);
  EXPECT_EQ(sim.OpenHandleDescriptions().size(), 5u);
  // Each kind is released by its own call only.
  EXPECT_FALSE(sim.CloseHandle(find));
  EXPECT_FALSE(sim.CloseHandle(hash));
  EXPECT_TRUE(sim.FindClose(find));
  EXPECT_TRUE(sim.CryptDestroyHash(hash));
  EXPECT_TRUE(sim.CryptReleaseContext(provider));
  EXPECT_TRUE(sim.CloseHandle(event));
  EXPECT_TRUE(sim.CloseHandle(file));
  EXPECT_FALSE(sim.CloseHandle(file));
  EXPECT_EQ(sim.GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace lu::sim
