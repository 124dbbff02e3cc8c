#include "integrity/payload_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "integrity_support.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"
#include "testlib/payload_cases.h"
#include "testlib/pe_image.h"

namespace lu {
namespace {

using testlib::FailureOf;
using testlib::OpenHandles;
using testlib::PeImage;
using testlib::PeSection;

const std::string kPayload = "C:\\job\\payload.exe";
const std::string kDataCut = testlib::kPayloadDataCut;

PeSection EmptySection() {
  PeSection section;
  section.Name = ".bss";
  return section;
}

struct Result {
  std::string Message;
  std::size_t Reads = 0;
};

Result Check(const std::string& bytes, const std::function<void(sim::SimWindows&)>& arrange = {}) {
  sim::SimWindows sim;
  Context ctx{sim, DbcsState::Gbk(), ":"};
  sim.AddFile(kPayload, bytes);
  if (arrange)
    arrange(sim);
  Result result;
  result.Message = FailureOf([&] { CheckPayloadExe(ctx, kPayload); });
  for (const sim::CallRecord& call : sim.CallLog()) {
    if (call.Operation == sim::Op::ReadFile)
      ++result.Reads;
  }
  EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
  EXPECT_EQ(sim.FileContent(kPayload), bytes) << "the check changed the payload";
  return result;
}

TEST(CheckPayloadExe, HeaderFieldsAndBoundsAtAndJustPastTheirLimits) {
  for (const testlib::PayloadCase& c : testlib::PayloadCases(kPayload)) {
    EXPECT_EQ(Check(c.Bytes).Message, c.Message) << c.Name;
  }
}

TEST(CheckPayloadExe, ReadsNoSectionHeaderAfterTheFirstOffendingOne) {
  PeImage image;
  image.Sections[0].SizeOfRawData = 0x10000;
  image.Sections.resize(3, EmptySection());
  const Result result = Check(image.Bytes());
  EXPECT_EQ(result.Message, kDataCut);
  EXPECT_EQ(result.Reads, 4u) << "e_magic, e_lfanew, NT block, first section header";
}

TEST(CheckPayloadExe, EveryShortOrFailedReadIsAStreamReadError) {
  // The reads of a sound one-section image: e_magic, e_lfanew, NT block, section.
  for (std::size_t nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE("read " + std::to_string(nth));
    EXPECT_EQ(Check(PeImage().Bytes(),
                    [&](sim::SimWindows& sim) { sim.ShortTransfer(sim::Op::ReadFile, nth, 1); })
                  .Message,
              "Stream read error");
    EXPECT_EQ(Check(PeImage().Bytes(),
                    [&](sim::SimWindows& sim) {
                      sim.FailCall(sim::Op::ReadFile, nth, win::ERROR_READ_FAULT);
                    })
                  .Message,
              "Stream read error");
  }
  for (const sim::Op op : {sim::Op::GetFileSize, sim::Op::SetFilePointer}) {
    SCOPED_TRACE(sim::OperationName(op));
    EXPECT_EQ(Check(PeImage().Bytes(),
                    [&](sim::SimWindows& sim) { sim.FailCall(op, 1, win::ERROR_READ_FAULT); })
                  .Message,
              "Stream read error");
  }
}

TEST(CheckPayloadExe, UnopenablePayloadNamesThePathAndTheSystemText) {
  sim::SimWindows sim;
  Context ctx{sim, DbcsState::Gbk(), ":"};
  sim.AddDirectory("C:\\job");
  sim.SetSystemText(win::ERROR_FILE_NOT_FOUND, "系统找不到指定的文件");
  EXPECT_EQ(FailureOf([&] { CheckPayloadExe(ctx, kPayload); }),
            "Cannot open file \"" + kPayload + "\". 系统找不到指定的文件");
  EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
}

}  // namespace
}  // namespace lu
