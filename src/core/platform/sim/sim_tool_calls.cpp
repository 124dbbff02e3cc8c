// The calls only the command-line tool makes: the process list and the console.
#include "platform/sim/sim_state.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {

using namespace lu::win;

namespace {

std::string BareName(const std::string& image) {
  const std::size_t delimiter = image.find_last_of("\\/");
  return delimiter == std::string::npos ? image : image.substr(delimiter + 1);
}

}  // namespace

Handle SimWindows::CreateToolhelp32Snapshot(Dword flags, Dword /*processId*/) {
  detail::Call call(*state_, Op::CreateToolhelp32Snapshot, std::to_string(flags));
  if (call.Injected())
    return call.FailInjected(kInvalidHandle);
  if (flags != TH32CS_SNAPPROCESS)
    return call.Fail(kInvalidHandle, ERROR_INVALID_PARAMETER);
  detail::SnapshotObject snapshot;
  for (const auto& process : state_->ProcessTable) {
    const ProcessRecord& record = process->Record;
    if (record.Running)
      snapshot.Entries.push_back({record.Id, record.ParentId, BareName(record.Image)});
  }
  return state_->AddHandle(std::move(snapshot));
}

bool SimWindows::Process32First(Handle snapshot, ProcessListEntry& entry) {
  detail::Call call(*state_, Op::Process32First, "");
  if (call.Injected())
    return call.FailInjected(false);
  auto* object = state_->Get<detail::SnapshotObject>(snapshot);
  if (!object)
    return call.Fail(false, ERROR_INVALID_HANDLE);
  object->Returned = 0;
  if (object->Entries.empty())
    return call.Fail(false, ERROR_NO_MORE_FILES);
  entry = object->Entries[object->Returned++];
  return true;
}

bool SimWindows::Process32Next(Handle snapshot, ProcessListEntry& entry) {
  detail::Call call(*state_, Op::Process32Next, "");
  if (call.Injected())
    return call.FailInjected(false);
  auto* object = state_->Get<detail::SnapshotObject>(snapshot);
  if (!object)
    return call.Fail(false, ERROR_INVALID_HANDLE);
  if (object->Returned >= object->Entries.size())
    return call.Fail(false, ERROR_NO_MORE_FILES);
  entry = object->Entries[object->Returned++];
  return true;
}

Handle SimWindows::GetStdHandle(Dword which) {
  detail::Call call(*state_, Op::GetStdHandle, std::to_string(which));
  return 0;
}

unsigned SimWindows::GetConsoleOutputCP() {
  detail::Call call(*state_, Op::GetConsoleOutputCP, "");
  return 0;
}

}  // namespace lu::sim
