#include "integrity/fingerprint.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "integrity_support.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"
#include "testlib/sim/job_fixture.h"

namespace lu {
namespace {

using testlib::CallsOf;
using testlib::FailureOf;
using testlib::OpenHandles;

constexpr const char* kSystemText = "测试错误文本";
const std::string kPath = "C:\\data\\file.bin";

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x2468ACE1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::size_t CountSince(const sim::SimWindows& sim, std::size_t start, sim::Op op) {
  std::size_t count = 0;
  for (std::size_t i = start; i < sim.CallLog().size(); ++i) {
    if (sim.CallLog()[i].Operation == op)
      ++count;
  }
  return count;
}

class FingerprintTest : public ::testing::Test {
 protected:
  sim::SimWindows sim;
  Context ctx{sim, DbcsState::Gbk(), ":"};
};

TEST_F(FingerprintTest, FileSha256MatchesPublishedVectors) {
  sim.AddFile("C:\\data\\empty.bin", "");
  sim.AddFile("C:\\data\\abc.bin", "abc");
  EXPECT_EQ(FileSha256(ctx, "C:\\data\\empty.bin"),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_EQ(FileSha256(ctx, "C:\\data\\abc.bin"),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
}

TEST_F(FingerprintTest, FileSha256HashesWholeFilesInChunksOfTheBufferSize) {
  const std::size_t kChunk = 65536;
  for (std::size_t size :
       std::vector<std::size_t>{0, 1, kChunk - 1, kChunk, kChunk + 1, 3 * 1024 * 1024 + 17}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string content = Pattern(size);
    sim.AddFile(kPath, content);
    const std::size_t start = sim.CallLog().size();

    EXPECT_EQ(FileSha256(ctx, kPath), testlib::Sha256Hex(content));
    const std::size_t chunks = (size + kChunk - 1) / kChunk;
    EXPECT_EQ(CountSince(sim, start, sim::Op::ReadFile), chunks + 1)
        << "one read per chunk, then end";
    EXPECT_EQ(CountSince(sim, start, sim::Op::CryptHashData), chunks);
    EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
  }
}

TEST_F(FingerprintTest, FileSha256KeepsReadingAfterAShortChunk) {
  const std::string content = Pattern(70000);
  sim.AddFile(kPath, content);
  sim.ShortTransfer(sim::Op::ReadFile, 1, 1000);
  EXPECT_EQ(FileSha256(ctx, kPath), testlib::Sha256Hex(content));
}

TEST_F(FingerprintTest, FileSha256ReleasesFileThenHashThenContext) {
  sim.AddFile(kPath, Pattern(100));
  FileSha256(ctx, kPath);
  EXPECT_EQ(CallsOf(sim, {sim::Op::CloseHandle, sim::Op::CryptGetHashParam,
                          sim::Op::CryptDestroyHash, sim::Op::CryptReleaseContext}),
            (std::vector<sim::Op>{sim::Op::CloseHandle, sim::Op::CryptGetHashParam,
                                  sim::Op::CryptDestroyHash, sim::Op::CryptReleaseContext}));
}

struct Sha256FailureCase {
  sim::Op Operation;
  std::size_t Nth;
  Dword Code;
  std::string Message;
  std::vector<sim::Op> Releases;
};

TEST(FileSha256Failure, EachStepFailsWithItsMessageAndReleasesInOrder) {
  const std::vector<sim::Op> all = {sim::Op::CloseHandle, sim::Op::CryptDestroyHash,
                                    sim::Op::CryptReleaseContext};
  const std::vector<Sha256FailureCase> cases = {
      {sim::Op::CryptAcquireContextA,
       1,
       win::NTE_PROV_TYPE_NOT_DEF,
       std::string("初始化 SHA-256（错误 -2146893801：") + kSystemText + "）",
       {}},
      {sim::Op::CryptCreateHash,
       1,
       win::NTE_BAD_ALGID,
       std::string("创建 SHA-256（错误 -2146893816：") + kSystemText + "）",
       {sim::Op::CryptReleaseContext}},
      {sim::Op::CreateFileA,
       1,
       win::ERROR_SHARING_VIOLATION,
       "Cannot open file \"" + kPath + "\". " + kSystemText,
       {sim::Op::CryptDestroyHash, sim::Op::CryptReleaseContext}},
      {sim::Op::ReadFile, 1, win::ERROR_READ_FAULT,
       std::string("计算文件校验值（错误 30：") + kSystemText + "）", all},
      // A read failing after the first chunk must not yield a digest of the part.
      {sim::Op::ReadFile, 2, win::ERROR_READ_FAULT,
       std::string("计算文件校验值（错误 30：") + kSystemText + "）", all},
      {sim::Op::CryptHashData, 2, win::ERROR_NOT_ENOUGH_MEMORY,
       std::string("计算文件校验值（错误 8：") + kSystemText + "）", all},
      {sim::Op::CryptGetHashParam, 1, win::NTE_BAD_KEYSET,
       std::string("读取文件校验值（错误 -2146893802：") + kSystemText + "）", all},
  };
  for (const Sha256FailureCase& c : cases) {
    SCOPED_TRACE(std::string(sim::OperationName(c.Operation)) + " #" + std::to_string(c.Nth));
    sim::SimWindows sim;
    Context ctx{sim, DbcsState::Gbk(), ":"};
    sim.AddFile(kPath, Pattern(70000));
    sim.SetSystemText(c.Code, kSystemText);
    sim.FailCall(c.Operation, c.Nth, c.Code);

    EXPECT_EQ(FailureOf([&] { FileSha256(ctx, kPath); }), c.Message);
    EXPECT_EQ(CallsOf(sim, {sim::Op::CloseHandle, sim::Op::CryptDestroyHash,
                            sim::Op::CryptReleaseContext}),
              c.Releases);
    EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
  }
}

TEST_F(FingerprintTest, AbsentForMissingFileOrMissingDirectoryWithoutHashing) {
  sim.AddDirectory("C:\\data");
  EXPECT_EQ(FileFingerprint(ctx, "C:\\data\\none.bin"), "-");
  EXPECT_EQ(FileFingerprint(ctx, "C:\\nodir\\none.bin"), "-");
  EXPECT_TRUE(CallsOf(sim, {sim::Op::CryptAcquireContextA, sim::Op::CreateFileA}).empty());
  EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
}

TEST_F(FingerprintTest, RefusesDirectoriesAndReparsePoints) {
  sim.AddDirectory("C:\\data\\folder");
  sim.AddDirectory("C:\\data\\junction");
  sim.SetAttributes("C:\\data\\junction",
                    win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT);
  sim.AddFile("C:\\data\\link.exe", "target bytes");
  sim.SetAttributes("C:\\data\\link.exe",
                    win::FILE_ATTRIBUTE_ARCHIVE | win::FILE_ATTRIBUTE_REPARSE_POINT);
  for (const std::string path : {"C:\\data\\folder", "C:\\data\\junction", "C:\\data\\link.exe"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FailureOf([&] { FileFingerprint(ctx, path); }), "不支持目录或重解析点文件：" + path);
  }
  EXPECT_TRUE(CallsOf(sim, {sim::Op::CryptAcquireContextA, sim::Op::CreateFileA}).empty());
  EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
}

TEST(FileFingerprintFailure, AttributeQueryFailureOtherThanAbsenceIsReportedWithItsCode) {
  for (Dword code : {win::ERROR_ACCESS_DENIED, win::ERROR_SHARING_VIOLATION, win::ERROR_BAD_NETPATH,
                     win::ERROR_INVALID_NAME}) {
    SCOPED_TRACE("code " + std::to_string(code));
    sim::SimWindows sim;
    Context ctx{sim, DbcsState::Gbk(), ":"};
    sim.AddFile(kPath, "content");
    sim.SetSystemText(code, kSystemText);
    sim.FailCall(sim::Op::GetFileAttributesA, 1, code);
    EXPECT_EQ(
        FailureOf([&] { FileFingerprint(ctx, kPath); }),
        "读取文件状态：" + kPath + "（错误 " + std::to_string(code) + "：" + kSystemText + "）");
    EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
  }
}

TEST_F(FingerprintTest, FingerprintsReadOnlyHiddenSystemFilesLikeAnyOther) {
  sim.AddFile(
      kPath, "abc",
      win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM);
  EXPECT_EQ(FileFingerprint(ctx, kPath),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST_F(FingerprintTest, FileHeldOpenForWritingCannotBeFingerprinted) {
  sim.AddFile(kPath, "abc");
  sim.SetSystemText(win::ERROR_SHARING_VIOLATION, kSystemText);
  const Handle writer =
      sim.CreateFileA(kPath, win::GENERIC_WRITE, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                      win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(writer, kInvalidHandle);

  EXPECT_EQ(FailureOf([&] { FileFingerprint(ctx, kPath); }),
            "Cannot open file \"" + kPath + "\". " + kSystemText);
  EXPECT_EQ(sim.OpenHandleCount(), 1u) << "only the writer's handle: " << OpenHandles(sim);

  sim.CloseHandle(writer);
  EXPECT_EQ(FileFingerprint(ctx, kPath),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST_F(FingerprintTest, LowerCaseJobDigestMatchesTheFingerprint) {
  sim.AddFile(kPath, Pattern(5000));
  const std::string fingerprint = FileFingerprint(ctx, kPath);
  std::string jobDigest = testlib::Sha256Hex(Pattern(5000));
  for (char& c : jobDigest)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_NE(jobDigest, fingerprint);
  EXPECT_TRUE(SameFingerprint(jobDigest, fingerprint));
}

TEST(SameFingerprint, FoldsOnlyAsciiLettersAndNeedsEqualLength) {
  struct Case {
    std::string A, B;
    bool Same;
  };
  const std::vector<Case> cases = {
      {"-", "-", true},        {"-", "", false},
      {"-", "0", false},       {"ABCDEF0123", "abcdef0123", true},
      {"ABC", "ABC ", false},  {" ABC", "ABC", false},
      {"ABC", "AB", false},    {"@[", "`{", false},  // differ by 0x20 but are not letters
      {"\xC4", "\xE4", false}, {"\x81\x61", "\x81\x41", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFingerprint(c.A, c.B), c.Same) << "'" << c.A << "' vs '" << c.B << "'";
  }
}

}  // namespace
}  // namespace lu
