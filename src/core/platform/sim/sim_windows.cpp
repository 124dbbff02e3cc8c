// Construction, the call frame every platform member goes through (log,
// injected faults, crash points) and the control surface for faults.
#include "platform/sim/sim_windows.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/sim/sim_state.h"
#include "platform/win_constants.h"

namespace lu::sim {

namespace detail {

namespace {

bool IsFaultFor(const Fault& fault, Op operation) {
  if (!fault.Operation)
    return KindOf(operation) == OpKind::Failable;
  return *fault.Operation == operation;
}

void RequireNth(std::size_t nth, const char* control) {
  if (nth == 0)
    throw std::logic_error(std::string(control) + ": calls are counted from 1");
}

}  // namespace

Call::Call(State& state, Op operation, std::string argument)
    : state_(state), index_(state.Log.size()) {
  if (state.Crashed && KindOf(operation) != OpKind::Release)
    throw SimCrash{};
  CallRecord& record = state.Log.emplace_back();
  record.Operation = operation;
  record.Argument = std::move(argument);
  if (state.Crashed) {
    // The process is gone: a release from a destructor does nothing.
    injected_ = win::ERROR_INVALID_HANDLE;
    return;
  }
  for (CallAction& pending : state.CallActions) {
    if (pending.Operation == operation && ++pending.Seen == pending.Nth)
      pending.Action();
  }
  for (auto& fault : state.Faults) {
    if (!IsFaultFor(fault, operation))
      continue;
    ++fault.Seen;
    const bool due = fault.Seen == fault.Nth || (fault.Sticky && fault.Seen > fault.Nth);
    if (!due || injected_ || timesOut_)
      continue;
    if (fault.Timeout) {
      timesOut_ = true;
    } else {
      injected_ = fault.Error;
    }
  }
}

CallRecord& Call::Record() {
  return state_.Log[index_];
}

void Call::RecordFailure(Dword error) {
  state_.LastError = error;
  state_.Log[index_].Failed = true;
  state_.Log[index_].Error = error;
}

void Call::ChangedDisk() {
  state_.Log[index_].ChangesDisk = true;
  ++state_.Log[index_].DiskChanges;
  ++state_.DiskChanges;
  if (state_.CrashAt && state_.DiskChanges >= *state_.CrashAt)
    state_.Crashed = true;
}

std::optional<Dword> State::ShortTransferFor(Op operation) {
  std::optional<Dword> bytes;
  for (auto& transfer : Transfers) {
    if (transfer.Operation != operation)
      continue;
    if (++transfer.Seen == transfer.Nth && !bytes)
      bytes = transfer.Bytes;
  }
  return bytes;
}

State::State() {
  auto drive = std::make_shared<Node>();
  drive->Name = "C:";
  drive->Directory = true;
  drive->Attributes = win::FILE_ATTRIBUTE_DIRECTORY;
  drive->Volume = drive.get();
  Roots.push_back(drive);
  LocalTime = SystemTime{2026, 12, 0, 20, 9, 5, 7, 0};
  auto self = std::make_shared<ProcessData>();
  self->Record.Id = CurrentProcessId = AllocateId();
  self->Record.Image = ModuleFileName;
  self->Record.CommandLine = CommandLine;
  self->Record.CurrentDirectory = CurrentDirectory;
  self->Record.Created = FileTimeAt(0);
  ProcessTable.push_back(self);
}

State::~State() = default;

}  // namespace detail

SimWindows::SimWindows() : state_(std::make_unique<State>()) {}

SimWindows::~SimWindows() = default;

void SimWindows::Reset() {
  auto fresh = std::make_unique<State>();
  fresh->Converters = std::move(state_->Converters);
  state_ = std::move(fresh);
  OnMessageBox = nullptr;
}

void SimWindows::FailCall(Op operation, std::size_t nth, Dword error, bool sticky) {
  if (KindOf(operation) == OpKind::Infallible) {
    throw std::logic_error("FailCall: " + std::string(OperationName(operation)) +
                           " reports no failure");
  }
  detail::RequireNth(nth, "FailCall");
  state_->Faults.push_back(detail::Fault{operation, nth, error, sticky, 0, false});
}

void SimWindows::FailAnyCall(std::size_t nth, Dword error, bool sticky) {
  detail::RequireNth(nth, "FailAnyCall");
  state_->Faults.push_back(detail::Fault{std::nullopt, nth, error, sticky, 0, false});
}

void SimWindows::TimeOutWait(Op operation, std::size_t nth, bool sticky) {
  if (operation != Op::WaitForSingleObject && operation != Op::WaitForMultipleObjects) {
    throw std::logic_error("TimeOutWait applies to the waits only");
  }
  detail::RequireNth(nth, "TimeOutWait");
  state_->Faults.push_back(detail::Fault{operation, nth, 0, sticky, 0, true});
}

void SimWindows::ShortTransfer(Op operation, std::size_t nth, Dword bytes) {
  if (operation != Op::ReadFile && operation != Op::WriteFile) {
    throw std::logic_error("ShortTransfer applies to ReadFile and WriteFile only");
  }
  detail::RequireNth(nth, "ShortTransfer");
  state_->Transfers.push_back(detail::Transfer{operation, nth, bytes, 0});
}

void SimWindows::BeforeCall(Op operation, std::size_t nth, std::function<void()> action) {
  detail::RequireNth(nth, "BeforeCall");
  state_->CallActions.push_back(detail::CallAction{operation, nth, 0, std::move(action)});
}

void SimWindows::ClearFaults() {
  state_->Faults.clear();
  state_->Transfers.clear();
}

const std::vector<CallRecord>& SimWindows::CallLog() const {
  return state_->Log;
}

void SimWindows::CrashAfterDiskChange(std::size_t nth) {
  state_->CrashAt = state_->DiskChanges + nth;
  if (nth == 0)
    state_->Crashed = true;
}

bool SimWindows::Crashed() const {
  return state_->Crashed;
}

}  // namespace lu::sim
