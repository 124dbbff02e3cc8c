// Room on a volume: what a test sets, what GetDiskFreeSpaceExA reports, and
// the length of a file set by SetEndOfFile.
#include <algorithm>
#include <stdexcept>

#include "platform/sim/sim_state.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {

using namespace lu::win;

namespace detail {

namespace {

constexpr std::uint64_t kUnit = SimWindows::kAllocationUnit;

// A file takes whole units, and one even when empty: its record.
std::uint64_t AllocationOf(std::uint64_t size) {
  return std::max<std::uint64_t>(1, (size + kUnit - 1) / kUnit) * kUnit;
}

const Node* RootOf(const Node* node) {
  while (node->Parent)
    node = node->Parent;
  return node;
}

std::uint64_t UsedBelow(const Node& directory) {
  std::uint64_t used = 0;
  for (const NodePtr& child : directory.Children)
    used += child->Directory ? UsedBelow(*child) : AllocationOf(child->Data.size());
  return used;
}

// Free bytes on the volume of `node`; nothing when its room was never set.
std::optional<std::uint64_t> FreeOn(const State& state, const Node& node) {
  const Node* root = RootOf(&node);
  const auto capacity = state.Capacities.find(root);
  if (capacity == state.Capacities.end())
    return std::nullopt;
  const std::uint64_t used = UsedBelow(*root);
  return capacity->second > used ? capacity->second - used : 0;
}

}  // namespace

std::uint64_t State::BytesThatFit(const Node& directory, std::optional<std::uint64_t> oldSize,
                                  std::uint64_t size) const {
  const auto free = FreeOn(*this, directory);
  if (!free)
    return size;
  const std::uint64_t room = *free + (oldSize ? AllocationOf(*oldSize) : 0);
  if (AllocationOf(size) <= room)
    return size;
  return std::min(size, room / kUnit * kUnit);
}

bool State::Fits(const Node& directory, std::optional<std::uint64_t> oldSize,
                 std::uint64_t newSize) const {
  const auto free = FreeOn(*this, directory);
  if (!free)
    return true;
  return AllocationOf(newSize) <= *free + (oldSize ? AllocationOf(*oldSize) : 0);
}

}  // namespace detail

void SimWindows::SetFreeSpace(const std::string& root, std::uint64_t bytes) {
  std::string name = root;
  while (name.size() > 2 && name.back() == '\\')
    name.pop_back();
  const detail::NodePtr node = state_->FindRoot(name);
  if (!node)
    throw std::logic_error("sim: no such volume: " + root);
  state_->Capacities[node.get()] = detail::UsedBelow(*node) + bytes;
}

bool SimWindows::SetEndOfFile(Handle file) {
  detail::FileObject* open = state_->Get<detail::FileObject>(file);
  detail::Call call(*state_, Op::SetEndOfFile,
                    open ? detail::State::PathOf(*open->File) : std::string());
  if (call.Injected())
    return call.FailInjected(false);
  if (!open)
    return call.Fail(false, ERROR_INVALID_HANDLE);
  if (!open->CanWrite)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  detail::Node& node = *open->File;
  const std::uint64_t size = node.Data.size();
  if (open->Position == size)
    return true;
  if (node.Parent && !state_->Fits(*node.Parent, size, open->Position))
    return call.Fail(false, ERROR_DISK_FULL);
  node.ReportedSize.reset();
  if (open->Position < size) {
    node.Data.resize(open->Position);
    state_->MarkWritten(node, open->Position, 0);
  } else {
    const std::uint64_t grown = open->Position - size;
    node.Data.resize(open->Position, '\0');
    state_->MarkWritten(node, size, grown);
  }
  call.ChangedDisk();
  return true;
}

bool SimWindows::GetDiskFreeSpaceExA(const std::string& directory, std::uint64_t* freeToCaller,
                                     std::uint64_t* totalBytes, std::uint64_t* totalFree) {
  detail::Call call(*state_, Op::GetDiskFreeSpaceExA, directory);
  if (call.Injected())
    return call.FailInjected(false);
  const detail::Located located = state_->Locate(directory);
  if (located.Error != 0)
    return call.Fail(false, located.Error);
  if (!located.Target)
    return call.Fail(false, ERROR_FILE_NOT_FOUND);
  if (!located.Target->Directory)
    return call.Fail(false, ERROR_DIRECTORY);
  const detail::Node* root = detail::RootOf(located.Target.get());
  const auto free = detail::FreeOn(*state_, *root);
  const std::uint64_t available = free.value_or(kUnlimitedFreeSpace);
  const std::uint64_t total =
      free ? state_->Capacities.at(root) : detail::UsedBelow(*root) + kUnlimitedFreeSpace;
  if (freeToCaller)
    *freeToCaller = available;
  if (totalBytes)
    *totalBytes = std::max(total, available);
  if (totalFree)
    *totalFree = available;
  return true;
}

}  // namespace lu::sim
