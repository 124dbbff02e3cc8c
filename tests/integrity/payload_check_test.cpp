#include "integrity/payload_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "integrity/integrity_support.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"
#include "testlib/image_markers.h"
#include "testlib/pe_image.h"

namespace lu {
namespace {

using test::FailureOf;
using test::kNoFailure;
using test::OpenHandles;
using testlib::PeImage;
using testlib::PeSection;
using testlib::PutLe32;

const std::string kPayload = "C:\\job\\payload.exe";
const std::string kTooShort = "更新文件过短：" + kPayload;
const std::string kBadDos = "更新文件 DOS/PE 头无效";
const std::string kNotExe = "更新文件不是有效的 32 位 Windows EXE";
const std::string kTableCut = "更新文件节表已截断";
const std::string kDataCut = "更新文件节区数据已截断";
constexpr std::size_t kLfanew = 64;  // where the default image has its NT headers

std::string Image(const std::function<void(PeImage&)>& change) {
  PeImage image;
  change(image);
  return image.Bytes();
}

std::string Patched(std::size_t offset, std::uint32_t value) {
  std::string bytes = PeImage().Bytes();
  PutLe32(bytes, offset, value);
  return bytes;
}

std::string Cut(std::string bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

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
    if (call.Operation == "ReadFile")
      ++result.Reads;
  }
  EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
  EXPECT_EQ(sim.FileContent(kPayload), bytes) << "the check changed the payload";
  return result;
}

struct HeaderCase {
  std::string Name;
  std::string Bytes;
  std::string Message;  // kNoFailure: passes
};

TEST(CheckPayloadExe, HeaderFieldsAtAndJustPastTheirLimits) {
  const std::vector<HeaderCase> cases = {
      {"sound image", PeImage().Bytes(), kNoFailure},
      {"sound image with a behaviour marker", testlib::PayloadImage(testlib::MarkerStay()),
       kNoFailure},
      {"63 bytes", Cut(PeImage().Bytes(), 63), kTooShort},
      {"64 zero bytes", std::string(64, '\0'), kBadDos},
      {"e_magic ZM", Image([](PeImage& pe) { pe.EMagic = 0x4D5A; }), kBadDos},
      {"e_lfanew 63", Patched(60, 63), kBadDos},
      {"e_lfanew with its top bit set", Patched(60, 0x80000040), kBadDos},
      {"NT headers further in", Image([](PeImage& pe) { pe.ELfanew = 0x100; }), kNoFailure},
      {"NT block ends at the end of the file", Cut(PeImage().Bytes(), kLfanew + 248), kTableCut},
      {"NT block one byte past the end", Cut(PeImage().Bytes(), kLfanew + 247), kBadDos},
      {"signature PE\\0\\1", Image([](PeImage& pe) { pe.Signature = 0x01004550; }), kNotExe},
      {"AMD64 machine", Image([](PeImage& pe) { pe.Machine = 0x8664; }), kNotExe},
      {"PE32+ magic", Image([](PeImage& pe) { pe.Magic = 0x020B; }), kNotExe},
      {"optional header 223", Image([](PeImage& pe) { pe.SizeOfOptionalHeader = 223; }), kNotExe},
      {"no sections", Image([](PeImage& pe) { pe.NumberOfSections = 0; }), kNotExe},
      {"96 sections", Image([](PeImage& pe) { pe.Sections.resize(96, EmptySection()); }),
       kNoFailure},
      {"97 sections", Image([](PeImage& pe) { pe.Sections.resize(97, EmptySection()); }), kNotExe},
      {"DLL", Image([](PeImage& pe) { pe.Characteristics = 0x2102; }), kNotExe},
      {"not executable", Image([](PeImage& pe) { pe.Characteristics = 0x0100; }), kNotExe},
      {"only the executable flag", Image([](PeImage& pe) { pe.Characteristics = 0x0002; }),
       kNoFailure},
      {"entry point 0", Image([](PeImage& pe) { pe.AddressOfEntryPoint = 0; }), kNotExe},
      {"entry point at SizeOfImage",
       Image([](PeImage& pe) { pe.AddressOfEntryPoint = pe.SizeOfImage.emplace(0x2000); }),
       kNotExe},
      {"entry point just below SizeOfImage",
       Image([](PeImage& pe) { pe.AddressOfEntryPoint = pe.SizeOfImage.emplace(0x2000) - 1; }),
       kNoFailure},
      {"entry point and SizeOfImage compared unsigned", Image([](PeImage& pe) {
         pe.AddressOfEntryPoint = 0x7FFFFFFF;
         pe.SizeOfImage = 0x80000000;
       }),
       kNoFailure},
  };
  for (const HeaderCase& c : cases) {
    EXPECT_EQ(Check(c.Bytes).Message, c.Message) << c.Name;
  }
}

TEST(CheckPayloadExe, SectionTableAndSectionDataBounds) {
  PeImage headersOnly;
  headersOnly.Sections[0].Data.clear();  // no raw data
  const std::size_t tableEnd = headersOnly.SectionTableOffset() + testlib::kPeSectionHeaderSize;

  // A larger optional header moves the table: a bad header where a fixed-size
  // optional header would end must not be read.
  PeImage larger;
  larger.SizeOfOptionalHeader = 224 + 40;
  std::string decoy = larger.Bytes();
  PutLe32(decoy, kLfanew + 24 + 224 + 16, 0x10000);  // SizeOfRawData
  PutLe32(decoy, kLfanew + 24 + 224 + 20, 0x200);    // PointerToRawData

  const std::vector<HeaderCase> cases = {
      {"table ends at the end of the file", Cut(headersOnly.Bytes(), tableEnd), kNoFailure},
      {"table one byte past the end", Cut(headersOnly.Bytes(), tableEnd - 1), kTableCut},
      {"larger optional header", decoy, kNoFailure},
      {"larger optional header, bad section", Image([](PeImage& pe) {
         pe.SizeOfOptionalHeader = 224 + 40;
         pe.Sections[0].SizeOfRawData = 0x10000;
       }),
       kDataCut},
      {"zero raw size, wild pointer", Image([](PeImage& pe) {
         pe.Sections[0].SizeOfRawData = 0;
         pe.Sections[0].PointerToRawData = 0xFFFFFFF0;
       }),
       kNoFailure},
      {"raw data ends at the end of the file", PeImage().Bytes(), kNoFailure},
      {"raw data one byte past the end", Cut(PeImage().Bytes(), 0x3FF), kDataCut},
      {"raw data sum wraps in 32 bits", Image([](PeImage& pe) {
         pe.Sections[0].PointerToRawData = 0xFFFFFF00;
         pe.Sections[0].SizeOfRawData = 0x200;
       }),
       kDataCut},
      {"second section past the end", Image([](PeImage& pe) {
         PeSection data = EmptySection();
         data.PointerToRawData = 0x200;
         data.SizeOfRawData = 0x201;
         pe.Sections.push_back(data);
       }),
       kDataCut},
  };
  for (const HeaderCase& c : cases) {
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
                    [&](sim::SimWindows& sim) { sim.ShortTransfer("ReadFile", nth, 1); })
                  .Message,
              "Stream read error");
    EXPECT_EQ(
        Check(PeImage().Bytes(),
              [&](sim::SimWindows& sim) { sim.FailCall("ReadFile", nth, win::ERROR_READ_FAULT); })
            .Message,
        "Stream read error");
  }
  for (const std::string op : {"GetFileSize", "SetFilePointer"}) {
    SCOPED_TRACE(op);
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
