#include "support/text_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim_files.h"

namespace lu {
namespace {

using testing_support::FileErrorOf;
using testing_support::kAccessDeniedText;
using testing_support::kSharingViolationText;
using Lines = std::vector<std::string>;

class TextLines : public testing_support::SimFilesTest {};

TEST_F(TextLines, ReadSplitsAtEveryLineBreakAndStopsAtNul) {
  const std::pair<std::string, Lines> kCases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR: a line, then an empty one
      {"a\r\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\r\n\r\n", {"a", ""}},
      {"  x \t", {"  x \t"}},
      {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
      {std::string("\0a\r\n", 4), {}},
  };
  for (const auto& [bytes, lines] : kCases) {
    SCOPED_TRACE("'" + bytes + "'");
    sim.AddFile("C:\\Game\\LoginTemp.ini", bytes);
    EXPECT_EQ(ReadTextLines(ctx, "C:\\Game\\LoginTemp.ini"), lines);
  }
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

TEST_F(TextLines, WriteEndsEveryLineWithCrLfAndEmptiesAnExistingFile) {
  const std::pair<Lines, std::string> kCases[] = {
      {{"status=ready", "", "detail="}, "status=ready\r\n\r\ndetail=\r\n"},
      {{""}, "\r\n"},
      {{}, ""},
  };
  for (const auto& [lines, bytes] : kCases) {
    SCOPED_TRACE("'" + bytes + "'");
    sim.AddFile("C:\\Game\\result.tmp", "an older and much longer content\r\n");
    WriteTextLines(ctx, "result.tmp", lines);
    EXPECT_EQ(sim.FileContent("C:\\Game\\result.tmp"), bytes);
  }
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

TEST_F(TextLines, FailedOpenNamesTheFullPathAndTheSystemText) {
  sim.AddFile("C:\\Game\\job.ini", "[Update]\r\n");
  {
    const ScopedObject writer = HoldOpen("C:\\Game\\job.ini", win::GENERIC_WRITE);
    EXPECT_EQ(FileErrorOf([&] { ReadTextLines(ctx, "job.ini"); }),
              "Cannot open file \"C:\\Game\\job.ini\". " + kSharingViolationText);
    EXPECT_EQ(sim.OpenHandleCount(), 1u);
  }
  sim.FailCall(sim::Op::CreateFileA, 1, win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(FileErrorOf([&] { ReadTextLines(ctx, "job.ini"); }),
            "Cannot open file \"C:\\Game\\job.ini\". " + kAccessDeniedText);
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

TEST_F(TextLines, FailedCreateNamesTheFullPathAndTheSystemText) {
  sim.AddFile("C:\\Game\\result.tmp", "status=ready\r\n");
  {
    const ScopedObject reader = HoldOpen("C:\\Game\\result.tmp", win::GENERIC_READ);
    EXPECT_EQ(FileErrorOf([&] { WriteTextLines(ctx, "result.tmp", {"status=failed"}); }),
              "Cannot create file \"C:\\Game\\result.tmp\". " + kSharingViolationText);
    EXPECT_EQ(sim.OpenHandleCount(), 1u);
  }
  sim.FailCall(sim::Op::CreateFileA, 1, win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(FileErrorOf([&] { WriteTextLines(ctx, "result.tmp", {"status=failed"}); }),
            "Cannot create file \"C:\\Game\\result.tmp\". " + kAccessDeniedText);
  EXPECT_EQ(sim.FileContent("C:\\Game\\result.tmp"), "status=ready\r\n");
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

// A partly read file must never be taken for the whole one.
TEST_F(TextLines, ShortOrFailedReadIsAStreamReadErrorAndClosesTheFile) {
  const std::function<void()> kFaults[] = {
      [&] { sim.ShortTransfer(sim::Op::ReadFile, 1, 10); },
      [&] { sim.FailCall(sim::Op::ReadFile, 1, win::ERROR_READ_FAULT); },
  };
  sim.AddFile("C:\\Game\\job.ini", "[Update]\r\nVersion=1\r\n");
  for (const auto& injectFault : kFaults) {
    sim.ClearFaults();
    injectFault();
    EXPECT_EQ(FileErrorOf([&] { ReadTextLines(ctx, "C:\\Game\\job.ini"); }), "Stream read error");
    EXPECT_EQ(sim.OpenHandleCount(), 0u);
  }
}

// A 32-bit process cannot hold such a file: it is refused before its bytes
// are asked for, and no memory is set aside for it.
TEST_F(TextLines, AFileOfTwoGibibytesOrMoreIsAStreamReadErrorBeforeAnyRead) {
  sim.AddFile("C:\\Game\\job.ini", "[Update]\r\nVersion=1\r\n");
  for (const std::uint64_t size : {0x80000000ull, 0xFFFFFFFFull, 0x100000000ull, 0x100000010ull}) {
    SCOPED_TRACE(size);
    sim.SetReportedSize("C:\\Game\\job.ini", size);
    const std::size_t before = sim.CallLog().size();
    EXPECT_EQ(FileErrorOf([&] { ReadTextLines(ctx, "C:\\Game\\job.ini"); }), "Stream read error");
    for (std::size_t i = before; i < sim.CallLog().size(); ++i)
      EXPECT_NE(sim.CallLog()[i].Operation, sim::Op::ReadFile);
    EXPECT_EQ(sim.OpenHandleCount(), 0u);
  }
}

TEST_F(TextLines, ShortOrFailedWriteIsAStreamWriteErrorAndClosesTheFile) {
  const std::function<void()> kFaults[] = {
      [&] { sim.ShortTransfer(sim::Op::WriteFile, 1, 3); },
      [&] { sim.FailCall(sim::Op::WriteFile, 1, win::ERROR_DISK_FULL); },
  };
  for (const auto& injectFault : kFaults) {
    sim.ClearFaults();
    injectFault();
    EXPECT_EQ(FileErrorOf([&] { WriteTextLines(ctx, "C:\\Game\\result.tmp", {"status=ready"}); }),
              "Stream write error");
    EXPECT_EQ(sim.OpenHandleCount(), 0u);
  }
}

}  // namespace
}  // namespace lu
