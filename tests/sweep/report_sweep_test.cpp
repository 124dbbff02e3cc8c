// One report write under every single fault the platform can give it (each
// failable call failing once and from then on, each close failing, each
// write cut short) and stopped at each of its disk changes, on volumes with
// room and without: "result.txt" is the previous report whole or the new one
// whole, as the run leaves it and after a power cut keeping any of its name
// operations, with either way of losing unflushed data. Never empty, never
// mixed, never gone where there was one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "failure/errors.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"
#include "reporting/result_file.h"
#include "support/context.h"
#include "testlib/failure_of.h"

namespace lu {
namespace {

const std::string kJobDir = "C:\\Game\\.login-update-1";
const std::string kReport = kJobDir + "\\result.txt";
const std::string kTemporary = kJobDir + "\\result.tmp";
const std::string kTarget = "C:\\Game\\launcher.exe";
constexpr std::uint64_t kUnit = sim::SimWindows::kAllocationUnit;

std::string ReportText(const std::string& status, const std::string& detail) {
  return "status=" + status + "\r\ntime=2026-03-04 14:05:09\r\ntarget=" + kTarget +
         "\r\ndetail=" + detail + "\r\n";
}

// A report as a violation shows it: its length and its first bytes, escaped.
std::string Shown(const std::optional<std::string>& content) {
  if (!content)
    return "no result.txt";
  std::string shown = std::to_string(content->size()) + " bytes \"";
  for (const char byte : content->substr(0, 48)) {
    const auto code = static_cast<unsigned char>(byte);
    if (code >= 0x20 && code < 0x7F) {
      shown += byte;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
      shown += escaped;
    }
  }
  return shown + (content->size() > 48 ? "\"..." : "\"");
}

const std::string kShortOld = ReportText("waiting", "committed");
const std::string kLongOld = ReportText("waiting", std::string(600, 'w'));

enum class Reader {
  None,
  LetsGoSoon,  // holds "result.txt" without delete sharing for 1.5 s
  HoldsOn,     // holds it for the whole write
};

struct ReportCase {
  const char* Name;
  std::optional<std::string> OldReport;
  std::optional<std::string> OldTemporary;  // left by an earlier failed write
  std::optional<std::uint64_t> FreeUnits;   // nullopt: the volume never runs full
  std::size_t DetailSize;
  Reader Holder;
  bool Lands;  // without a fault
};
void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.Name;
}

// A fresh machine for one write of the case.
struct ReportMachine {
  explicit ReportMachine(const ReportCase& c) {
    sim.AddDirectory(kJobDir);
    sim.SetLocalTime(SystemTime{2026, 3, 3, 4, 14, 5, 9, 0});
    if (c.OldReport)
      sim.AddFile(kReport, *c.OldReport);
    if (c.OldTemporary)
      sim.AddFile(kTemporary, *c.OldTemporary);
    if (c.FreeUnits)
      sim.SetFreeSpace("C:\\", *c.FreeUnits * kUnit);
    if (c.Holder == Reader::None)
      return;
    reader =
        sim.CreateFileA(kReport, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                        win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
    if (c.Holder == Reader::LetsGoSoon) {
      sim.At(1500, [this] {
        if (sim.CloseHandle(reader))
          reader = kInvalidHandle;
      });
    }
  }

  sim::SimWindows sim;
  Context ctx{sim, DbcsState::Gbk(), ":"};
  Handle reader = kInvalidHandle;
};

// One way of disturbing the write, arranged on its machine before it starts.
struct Disturbance {
  std::string Name;
  enum { None, AnyCall, Close, ShortWrite, Crash } Kind = None;
  std::size_t Nth = 0;
  Dword Error = 0;
  bool Sticky = false;
  Dword Bytes = 0;

  void ArrangeOn(sim::SimWindows& sim) const {
    switch (Kind) {
      case None:
        break;
      case AnyCall:
        sim.FailAnyCall(Nth, Error, Sticky);
        break;
      case Close:
        sim.FailCall(sim::Op::CloseHandle, Nth, win::ERROR_INVALID_HANDLE);
        break;
      case ShortWrite:
        sim.ShortTransfer(sim::Op::WriteFile, Nth, Bytes);
        break;
      case Crash:
        sim.CrashAfterDiskChange(Nth);
        break;
    }
  }
};

class ReportSweep : public testing::TestWithParam<ReportCase> {
 protected:
  // The report as a reader finds it in `content`: a violation unless it is
  // the old one or the new one, whole, or absent where there was none.
  void Check(const std::optional<std::string>& content, const std::string& where) {
    const ReportCase& c = GetParam();
    if (content == c.OldReport) {
      ++oldStates_;
      return;
    }
    if (content == newReport_) {
      ++newStates_;
      return;
    }
    violations_.push_back(where + ": " + Shown(content));
  }

  // Runs the write with `disturbance` and checks what it leaves, live and
  // after every power cut.
  void Sweep(const Disturbance& disturbance) {
    const ReportCase& c = GetParam();
    ReportMachine machine(c);
    disturbance.ArrangeOn(machine.sim);
    bool crashed = false;
    std::optional<EFailure> failure;
    try {
      failure =
          testlib::Caught([&] { WriteResult(machine.ctx, kJobDir, kTarget, "failed", detail_); });
    } catch (const sim::SimCrash&) {
      crashed = true;
    }
    const std::string& name = disturbance.Name;
    const std::optional<std::string> live = machine.sim.FileContent(kReport);
    Check(live, name + ", as the run left it");
    if (!crashed) {
      if (!failure && (live != newReport_ || machine.sim.Exists(kTemporary)))
        violations_.push_back(name + ": returned without the new report alone in place");
      if (failure && live != c.OldReport)
        violations_.push_back(name + ": failed with \"" + failure->Message() +
                              "\" but changed the report");
      const std::size_t held = machine.reader != kInvalidHandle ? 1 : 0;
      if (disturbance.Kind != Disturbance::Close && machine.sim.OpenHandleCount() != held)
        violations_.push_back(name + ": a handle is left open");
    }
    for (std::size_t kept = 0; kept <= machine.sim.PendingNameOperations(); ++kept) {
      for (const sim::DataLoss loss :
           {sim::DataLoss::LastDurableBytes, sim::DataLoss::ZerosWhereUnflushed}) {
        const auto files = machine.sim.FilesAfterPowerCut(kept, loss);
        const auto found = files.find(kReport);
        Check(found == files.end() ? std::nullopt : std::optional<std::string>(found->second),
              name + ", power cut keeping " + std::to_string(kept) + " name operations" +
                  (loss == sim::DataLoss::LastDurableBytes ? "" : ", zeros where unflushed"));
      }
    }
  }

  std::string detail_ = std::string(GetParam().DetailSize, 'd');
  std::string newReport_ = ReportText("failed", detail_);
  std::vector<std::string> violations_;
  std::size_t oldStates_ = 0;
  std::size_t newStates_ = 0;
};

TEST_P(ReportSweep, LeavesTheOldReportOrTheNewOneWhole) {
  const ReportCase& c = GetParam();
  // What the undisturbed write calls on, to place the disturbances.
  std::size_t failable = 0;
  std::size_t closes = 0;
  std::size_t writes = 0;
  std::size_t changes = 0;
  {
    ReportMachine machine(c);
    const std::size_t before = machine.sim.CallLog().size();
    const std::optional<EFailure> failure =
        testlib::Caught([&] { WriteResult(machine.ctx, kJobDir, kTarget, "failed", detail_); });
    EXPECT_EQ(!failure, c.Lands) << (failure ? failure->Message() : "it landed");
    const std::vector<sim::CallRecord>& log = machine.sim.CallLog();
    for (std::size_t i = before; i < log.size(); ++i) {
      failable += sim::KindOf(log[i].Operation) == sim::OpKind::Failable ? 1 : 0;
      closes += log[i].Operation == sim::Op::CloseHandle ? 1 : 0;
      writes += log[i].Operation == sim::Op::WriteFile ? 1 : 0;
      changes += log[i].DiskChanges;
    }
  }
  ASSERT_GT(failable, 0u);

  std::vector<Disturbance> disturbances = {{"undisturbed"}};
  for (std::size_t nth = 1; nth <= failable; ++nth) {
    for (const Dword error :
         {win::ERROR_ACCESS_DENIED, win::ERROR_SHARING_VIOLATION, win::ERROR_DISK_FULL}) {
      for (const bool sticky : {false, true}) {
        disturbances.push_back({"call " + std::to_string(nth) + " failing with " +
                                    std::to_string(error) + (sticky ? " from then on" : " once"),
                                Disturbance::AnyCall, nth, error, sticky});
      }
    }
  }
  for (std::size_t nth = 1; nth <= closes; ++nth)
    disturbances.push_back({"close " + std::to_string(nth) + " failing", Disturbance::Close, nth});
  const auto size = static_cast<Dword>(newReport_.size());
  for (std::size_t nth = 1; nth <= writes; ++nth) {
    for (const Dword bytes : {Dword{0}, Dword{1}, size / 2, size - 1}) {
      disturbances.push_back({"write " + std::to_string(nth) + " moving " + std::to_string(bytes),
                              Disturbance::ShortWrite, nth, 0, false, bytes});
    }
  }
  for (std::size_t nth = 1; nth <= changes; ++nth) {
    disturbances.push_back(
        {"stopped after disk change " + std::to_string(nth), Disturbance::Crash, nth});
  }

  for (const Disturbance& disturbance : disturbances)
    Sweep(disturbance);

  std::string shown;
  for (std::size_t i = 0; i < violations_.size() && i < 12; ++i)
    shown += "\n  " + violations_[i];
  EXPECT_TRUE(violations_.empty()) << violations_.size() << " violations of " << disturbances.size()
                                   << " disturbances:" << shown;
  // A write that lands must be seen on both sides of its move, or the cuts
  // proved nothing about it.
  if (c.Lands) {
    EXPECT_GT(oldStates_, 0u);
    EXPECT_GT(newStates_, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportSweep,
    testing::Values(
        ReportCase{"Room", kShortOld, {}, {}, 40, Reader::None, true},
        ReportCase{"RoomAndNoOldReport", {}, {}, {}, 40, Reader::None, true},
        ReportCase{"RoomAndALongerOldReport", kLongOld, {}, {}, 10, Reader::None, true},
        ReportCase{"RoomForTheTemporaryFileOnly", kShortOld, {}, 1, 40, Reader::None, true},
        ReportCase{"NoRoomAndALongerNewReport", kShortOld, {}, 0, 200, Reader::None, false},
        ReportCase{"NoRoomAndAShorterNewReport", kLongOld, {}, 0, 10, Reader::None, false},
        ReportCase{"NoRoomAndNoOldReport", {}, {}, 0, 10, Reader::None, false},
        ReportCase{"NoRoomButAnEarlierTemporaryFile", kShortOld, "status=fai", 0, 40, Reader::None,
                   true},
        ReportCase{
            "RoomForAnEmptyTemporaryFileOnly", kShortOld, {}, 1, kUnit + 100, Reader::None, false},
        ReportCase{"RoomForAReportOfTwoUnits", kShortOld, {}, 2, kUnit + 100, Reader::None, true},
        ReportCase{"AReaderLetsGoSoon", kShortOld, {}, {}, 40, Reader::LetsGoSoon, true},
        ReportCase{"AReaderHoldsOn", kShortOld, {}, {}, 40, Reader::HoldsOn, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace lu
