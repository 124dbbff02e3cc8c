// What the disk holds for sure, next to what the calls see: the durable
// names and the journal of name operations since, and per file the durable
// bytes. The model and its sources are in docs/simulation.md; where Windows
// leaves the behaviour open, the simulation keeps less.
#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>

#include "platform/sim/sim_state.h"
#include "platform/sim/sim_windows.h"

namespace lu::sim {

namespace detail {

namespace {

void Apply(Namespace& names, const JournalEntry& entry) {
  for (const auto& [node, placement] : entry.Placements) {
    if (placement.Directory)
      names[node] = placement;
    else
      names.erase(node);
  }
}

bool IsRoot(const std::vector<NodePtr>& roots, const NodePtr& node) {
  return std::find(roots.begin(), roots.end(), node) != roots.end();
}

// The full path of a node under `names`, or nullopt when its directory chain
// does not reach a root there.
std::optional<std::string> PathUnder(const Namespace& names, const std::vector<NodePtr>& roots,
                                     const NodePtr& node) {
  std::vector<const std::string*> parts;
  NodePtr at = node;
  // A chain longer than the namespace has a cycle, which a rename cannot make;
  // the bound only keeps a broken model from looping.
  for (std::size_t steps = 0; steps <= names.size(); ++steps) {
    if (IsRoot(roots, at)) {
      std::string path = at->Name;
      for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (path.back() != '\\')
          path += '\\';
        path += **part;
      }
      return path.size() == 2 ? path + "\\" : path;
    }
    const auto found = names.find(at);
    if (found == names.end())
      return std::nullopt;
    parts.push_back(&found->second.Name);
    at = found->second.Directory;
  }
  return std::nullopt;
}

std::string DataAfterCut(const Node& node, DataLoss loss) {
  if (loss == DataLoss::LastDurableBytes)
    return node.DurableData;
  std::string data = node.Data;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i >= node.Unflushed.size() || node.Unflushed[i])
      data[i] = '\0';
  }
  return data;
}

}  // namespace

Placement PlacementOf(const Node& node) {
  Placement placement;
  if (node.Parent)
    placement.Directory = node.Parent->shared_from_this();
  placement.Name = node.Name;
  placement.Attributes = node.Attributes;
  return placement;
}

void State::JournalNames(std::initializer_list<NodePtr> nodes) {
  // NTFS keeps a log per volume: a move to another volume is one entry on
  // each, the new file on the destination's first.
  std::vector<JournalEntry> entries;
  for (const NodePtr& node : nodes) {
    if (!node)
      continue;
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const JournalEntry& e) { return e.Volume == node->Volume; });
    if (entry == entries.end())
      entry = entries.insert(entries.end(), JournalEntry{node->Volume, {}});
    entry->Placements.emplace_back(node, PlacementOf(*node));
  }
  Journal.insert(Journal.end(), std::make_move_iterator(entries.begin()),
                 std::make_move_iterator(entries.end()));
}

void State::MakeNamesDurable(const Node& volume) {
  for (const JournalEntry& entry : Journal) {
    if (entry.Volume == &volume)
      Apply(DurableNames, entry);
  }
  std::erase_if(Journal, [&](const JournalEntry& entry) { return entry.Volume == &volume; });
}

void State::SetNameDurable(const NodePtr& node) {
  const Placement placement = PlacementOf(*node);
  if (placement.Directory)
    DurableNames[node] = placement;
  else
    DurableNames.erase(node);
}

void State::MarkWritten(Node& node, std::uint64_t position, std::uint64_t count) {
  // Bytes between the old end and the write are as new as the write itself.
  const std::uint64_t from = std::min<std::uint64_t>(position, node.Unflushed.size());
  node.Unflushed.resize(node.Data.size(), true);
  std::fill(node.Unflushed.begin() + static_cast<std::ptrdiff_t>(from),
            node.Unflushed.begin() + static_cast<std::ptrdiff_t>(position + count), true);
}

void State::MarkReplaced(Node& node) {
  node.Unflushed.assign(node.Data.size(), true);
}

void State::MakeDataDurable(Node& node) {
  node.DurableData = node.Data;
  node.Unflushed.assign(node.Data.size(), false);
}

void State::MakeRangeDurable(Node& node, std::uint64_t position, std::uint64_t count) {
  // The durable length grows with the write; a gap before it was never written.
  if (node.DurableData.size() < position + count)
    node.DurableData.resize(position + count, '\0');
  node.DurableData.replace(position, count, node.Data, position, count);
  std::fill(node.Unflushed.begin() + static_cast<std::ptrdiff_t>(position),
            node.Unflushed.begin() + static_cast<std::ptrdiff_t>(position + count), false);
}

Namespace State::NamesAfterCut(const SurvivingNames& surviving) const {
  SurvivingNames pending;
  for (const JournalEntry& entry : Journal)
    ++pending[entry.Volume];
  for (const auto& [volume, kept] : surviving) {
    if (kept > pending[volume])
      throw std::logic_error("sim: a power cut can keep at most the pending name operations");
  }
  // Each volume's entries apply in order; those of different volumes touch
  // different nodes, so their interleaving does not matter.
  Namespace names = DurableNames;
  SurvivingNames seen;
  for (const JournalEntry& entry : Journal) {
    const auto kept = surviving.find(entry.Volume);
    if (kept != surviving.end() && seen[entry.Volume]++ < kept->second)
      Apply(names, entry);
  }
  return names;
}

SurvivingNames State::FirstPending(std::size_t survivingEntries) const {
  if (survivingEntries > Journal.size())
    throw std::logic_error("sim: a power cut can keep at most the pending name operations");
  SurvivingNames surviving;
  for (std::size_t i = 0; i < survivingEntries; ++i)
    ++surviving[Journal[i].Volume];
  return surviving;
}

SurvivingNames State::SurvivingByRoot(const std::map<std::string, std::size_t>& byRoot) const {
  SurvivingNames surviving;
  for (const auto& [root, kept] : byRoot) {
    const NodePtr volume = FindRoot(root);
    if (!volume)
      throw std::logic_error("sim: no volume " + root);
    surviving[volume.get()] = kept;
  }
  return surviving;
}

namespace {

std::map<std::string, std::string> FilesAfterCut(const State& state,
                                                 const SurvivingNames& surviving, DataLoss loss) {
  const Namespace names = state.NamesAfterCut(surviving);
  std::map<std::string, std::string> files;
  for (const auto& [node, placement] : names) {
    if (node->Directory)
      continue;
    if (const auto path = PathUnder(names, state.Roots, node))
      files[*path] = DataAfterCut(*node, loss);
  }
  return files;
}

void CutPowerKeeping(State& state, const SurvivingNames& surviving, DataLoss loss) {
  const Namespace names = state.NamesAfterCut(surviving);
  // Every node that has a name now or after the cut is taken off, then the
  // ones that survive are put back where the cut leaves them.
  std::set<NodePtr> nodes;
  std::vector<NodePtr> pending(state.Roots.begin(), state.Roots.end());
  while (!pending.empty()) {
    const NodePtr node = pending.back();
    pending.pop_back();
    nodes.insert(node);
    pending.insert(pending.end(), node->Children.begin(), node->Children.end());
  }
  for (const auto& [node, placement] : names)
    nodes.insert(node);
  for (const NodePtr& node : nodes) {
    node->Children.clear();
    node->Parent = nullptr;
    node->DeletePending = false;
  }
  for (const auto& [node, placement] : names) {
    node->Name = placement.Name;
    node->Attributes = placement.Attributes;
    if (!node->Directory)
      node->Data = DataAfterCut(*node, loss);
    state.MakeDataDurable(*node);
    state.Link(placement.Directory, node);
  }
  state.DurableNames = names;
  state.Journal.clear();

  // The machine starts again: no handle, process, event or pending action of
  // the old boot is left.
  state.Handles.clear();
  for (const auto& process : state.ProcessTable) {
    process->OpenHandles = 0;
    state.EndProcess(*process, 1);
  }
  state.Events.clear();
  state.EventActors.clear();
  state.Agenda.clear();
  state.Crashed = false;
  state.CrashAt.reset();
}

}  // namespace

}  // namespace detail

void SimWindows::AddUnflushedFile(const std::string& path, const std::string& bytes,
                                  Dword attributes) {
  // What the disk held for this name before stays the durable state.
  std::optional<detail::Placement> durableName;
  std::string durableData;
  const detail::Located before = state_->Locate(path);
  if (before.Error == 0 && before.Target) {
    const auto found = state_->DurableNames.find(before.Target);
    if (found != state_->DurableNames.end())
      durableName = found->second;
    durableData = before.Target->DurableData;
  }
  AddFile(path, bytes, attributes);
  const detail::NodePtr file = state_->Require(path);
  state_->JournalNames({file});
  if (durableName)
    state_->DurableNames[file] = *durableName;
  else
    state_->DurableNames.erase(file);
  file->DurableData = durableData;
  state_->MarkReplaced(*file);
}

std::size_t SimWindows::PendingNameOperations() const {
  return state_->Journal.size();
}

std::map<std::string, std::size_t> SimWindows::PendingNameOperationsByVolume() const {
  std::map<std::string, std::size_t> pending;
  for (const detail::JournalEntry& entry : state_->Journal)
    ++pending[entry.Volume->Name];
  return pending;
}

std::map<std::string, std::string> SimWindows::FilesAfterPowerCut(std::size_t survivingEntries,
                                                                  DataLoss loss) const {
  return detail::FilesAfterCut(*state_, state_->FirstPending(survivingEntries), loss);
}

std::map<std::string, std::string> SimWindows::FilesAfterPowerCut(
    const std::map<std::string, std::size_t>& survivingByVolume, DataLoss loss) const {
  return detail::FilesAfterCut(*state_, state_->SurvivingByRoot(survivingByVolume), loss);
}

void SimWindows::CutPower(std::size_t survivingEntries, DataLoss loss) {
  detail::CutPowerKeeping(*state_, state_->FirstPending(survivingEntries), loss);
}

void SimWindows::CutPower(const std::map<std::string, std::size_t>& survivingByVolume,
                          DataLoss loss) {
  detail::CutPowerKeeping(*state_, state_->SurvivingByRoot(survivingByVolume), loss);
}

}  // namespace lu::sim
