// Calls that copy, rename, replace and delete whole files.
#include "platform/sim/sim_state.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {

using namespace lu::win;

namespace detail {

namespace {

constexpr Dword kAllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

const Node* VolumeOf(const Node* node) {
  while (node->Parent)
    node = node->Parent;
  return node;
}

bool IsInside(const Node* node, const Node& directory) {
  for (; node; node = node->Parent) {
    if (node == &directory)
      return true;
  }
  return false;
}

// The error of a lookup that must find an existing object, or 0.
Dword MissingError(const Located& located) {
  if (located.Error != 0)
    return located.Error;
  return located.Target ? 0 : ERROR_FILE_NOT_FOUND;
}

// Why an existing file may not be overwritten by a copy or a move, or 0.
Dword RefusalToOverwrite(const Node& node) {
  if (node.Directory || node.DeletePending)
    return ERROR_ACCESS_DENIED;
  if (node.Attributes & FILE_ATTRIBUTE_READONLY)
    return ERROR_ACCESS_DENIED;
  return 0;
}

void MoveNode(State& state, const NodePtr& node, const NodePtr& directory,
              const std::string& name) {
  State::Unlink(*node);
  node->Name = name;
  state.Link(directory, node);
}

// Whether a rename may not replace this file. Renaming over a file fails with
// STATUS_ACCESS_DENIED while the file has any open handle, whatever its share
// mode (FileRenameInformation with ReplaceIfExists); only POSIX rename
// semantics would allow it, and MoveFileEx does not ask for them.
bool IsOpen(const State& state, const Node& node) {
  return !state.OpenFilesOf(node).empty();
}

// Takes a file off the disk; handles still open on it keep the orphan.
void Discard(const NodePtr& node) {
  State::Unlink(*node);
}

}  // namespace

}  // namespace detail

bool SimWindows::CopyFileA(const std::string& existing, const std::string& newName,
                           bool failIfExists) {
  detail::Call call(*state_, Op::CopyFileA, existing);
  if (call.Injected())
    return call.FailInjected(false);
  const detail::Located source = state_->Locate(existing);
  if (const Dword error = detail::MissingError(source))
    return call.Fail(false, error);
  const detail::NodePtr from = source.Target;
  if (from->Directory || from->DeletePending)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  // The source is opened for reading, sharing only reads and deletes.
  if (detail::SharingConflicts(*state_, *from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE)) {
    return call.Fail(false, ERROR_SHARING_VIOLATION);
  }
  const detail::Located target = state_->Locate(newName);
  if (target.Error != 0)
    return call.Fail(false, target.Error);
  if (!target.Parent || target.TrailingSeparator)
    return call.Fail(false, ERROR_INVALID_NAME);
  const Dword attributes =
      detail::NormalisedAttributes(from->Attributes & ~FILE_ATTRIBUTE_REPARSE_POINT, false);
  detail::NodePtr to = target.Target;
  if (to) {
    if (failIfExists)
      return call.Fail(false, ERROR_FILE_EXISTS);
    if (to == from)
      return call.Fail(false, ERROR_SHARING_VIOLATION);
    if (const Dword refusal = detail::RefusalToOverwrite(*to))
      return call.Fail(false, refusal);
    const Dword kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((to->Attributes & kept & ~attributes) != 0)
      return call.Fail(false, ERROR_ACCESS_DENIED);
    if (detail::SharingConflicts(*state_, *to, GENERIC_WRITE | DELETE, 0)) {
      return call.Fail(false, ERROR_SHARING_VIOLATION);
    }
  }
  // A copy that does not fit leaves as much as fitted, as Windows leaves it.
  const auto oldSize = to ? std::optional<std::uint64_t>(to->Data.size()) : std::nullopt;
  const std::uint64_t fitting = state_->BytesThatFit(*target.Parent, oldSize, from->Data.size());
  if (!to && !state_->Fits(*target.Parent, std::nullopt, 0))
    return call.Fail(false, ERROR_DISK_FULL);
  if (!to) {
    to = std::make_shared<detail::Node>();
    to->Name = target.Leaf;
    state_->Link(target.Parent, to);
  }
  // CopyFile flushes nothing.
  to->Data = from->Data.substr(0, fitting);
  to->ReportedSize = fitting == from->Data.size() ? from->ReportedSize : std::nullopt;
  to->Attributes = attributes;
  state_->MarkReplaced(*to);
  state_->JournalNames({to});
  call.ChangedDisk();
  if (fitting < from->Data.size())
    return call.Fail(false, ERROR_DISK_FULL);
  return true;
}

bool SimWindows::MoveFileExA(const std::string& existing, const std::string& newName, Dword flags) {
  detail::Call call(*state_, Op::MoveFileExA, existing);
  call.Record().MoveFlags = flags;
  if (call.Injected())
    return call.FailInjected(false);
  const detail::Located source = state_->Locate(existing);
  if (const Dword error = detail::MissingError(source))
    return call.Fail(false, error);
  const detail::NodePtr from = source.Target;
  if (!from->Parent || from->DeletePending)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  if (from->Directory && state_->HasOpenFilesBelow(*from)) {
    return call.Fail(false, ERROR_ACCESS_DENIED);
  }
  // A rename opens the source for DELETE: every open handle must share deletion.
  if (detail::SharingConflicts(*state_, *from, DELETE, detail::kAllSharing)) {
    return call.Fail(false, ERROR_SHARING_VIOLATION);
  }
  const detail::Located target = state_->Locate(newName);
  if (target.Error != 0)
    return call.Fail(false, target.Error);
  if (!target.Parent)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  const bool sameVolume = detail::VolumeOf(from.get()) == detail::VolumeOf(target.Parent.get());
  if (!sameVolume && (from->Directory || !(flags & MOVEFILE_COPY_ALLOWED))) {
    return call.Fail(false, ERROR_NOT_SAME_DEVICE);
  }
  if (from->Directory && detail::IsInside(target.Parent.get(), *from)) {
    return call.Fail(false, ERROR_ACCESS_DENIED);
  }
  const detail::NodePtr existingTarget = target.Target;
  // Only a move made as a copy needs room; the file it replaces gives its own.
  if (!sameVolume &&
      !state_->Fits(
          *target.Parent,
          existingTarget ? std::optional<std::uint64_t>(existingTarget->Data.size()) : std::nullopt,
          from->Data.size())) {
    return call.Fail(false, ERROR_DISK_FULL);
  }
  if (existingTarget && existingTarget != from) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING))
      return call.Fail(false, ERROR_ALREADY_EXISTS);
    if (from->Directory)
      return call.Fail(false, ERROR_ACCESS_DENIED);
    if (const Dword refusal = detail::RefusalToOverwrite(*existingTarget)) {
      return call.Fail(false, refusal);
    }
    if (detail::IsOpen(*state_, *existingTarget))
      return call.Fail(false, ERROR_ACCESS_DENIED);
    detail::Discard(existingTarget);
  }
  const bool writeThrough = (flags & MOVEFILE_WRITE_THROUGH) != 0;
  if (sameVolume) {
    detail::MoveNode(*state_, from, target.Parent, target.Leaf);
    state_->JournalNames({existingTarget, from});
  } else {
    auto copy = std::make_shared<detail::Node>();
    copy->Name = target.Leaf;
    copy->Data = from->Data;
    copy->Attributes = from->Attributes;
    state_->Link(target.Parent, copy);
    detail::Discard(from);
    // Only a move made as a copy has its data flushed by the flag.
    state_->MarkReplaced(*copy);
    if (writeThrough)
      state_->MakeDataDurable(*copy);
    state_->JournalNames({existingTarget, copy, from});
  }
  // Only the destination's log is written: the delete of a copied source
  // stays pending on its own volume.
  if (writeThrough)
    state_->MakeNamesDurable(*target.Parent->Volume);
  call.ChangedDisk();
  return true;
}

bool SimWindows::ReplaceFileA(const std::string& replaced, const std::string& replacement,
                              const std::string& backup, Dword /*flags*/) {
  detail::Call call(*state_, Op::ReplaceFileA, replaced);
  const detail::Located old = state_->Locate(replaced);
  const detail::Located next = state_->Locate(replacement);
  const detail::Located save = backup.empty() ? detail::Located{} : state_->Locate(backup);
  if (call.Injected()) {
    // The documented state after a failure late in the replacement: the
    // replaced file already carries the backup name, the replacement keeps
    // its own name but has taken the replaced file's attributes.
    const bool resolvable = old.Target && next.Target && save.Parent && !old.Target->Directory;
    if (*call.Injected() == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && resolvable) {
      next.Target->Attributes = old.Target->Attributes & ~FILE_ATTRIBUTE_REPARSE_POINT;
      const detail::NodePtr displaced =
          save.Target && save.Target != old.Target ? save.Target : nullptr;
      if (displaced)
        detail::Discard(displaced);
      detail::MoveNode(*state_, old.Target, save.Parent, save.Leaf);
      state_->JournalNames({displaced, old.Target, next.Target});
      call.ChangedDisk();
    }
    return call.FailInjected(false);
  }
  if (const Dword error = detail::MissingError(old))
    return call.Fail(false, error);
  if (const Dword error = detail::MissingError(next))
    return call.Fail(false, error);
  const detail::NodePtr from = next.Target, to = old.Target;
  if (from->Directory || to->Directory || from->DeletePending || to->DeletePending) {
    return call.Fail(false, ERROR_ACCESS_DENIED);
  }
  if (from == to)
    return call.Fail(false, ERROR_SHARING_VIOLATION);
  // The caller needs write access to the replaced file: a read-only one is
  // refused before either file moves.
  if (to->Attributes & FILE_ATTRIBUTE_READONLY)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  // Replaced: GENERIC_READ | DELETE sharing everything; replacement: no sharing.
  if (detail::SharingConflicts(*state_, *to, GENERIC_READ | DELETE, detail::kAllSharing) ||
      detail::SharingConflicts(*state_, *from, GENERIC_READ | DELETE, 0)) {
    return call.Fail(false, ERROR_SHARING_VIOLATION);
  }
  if (detail::VolumeOf(from.get()) != detail::VolumeOf(to.get())) {
    return call.Fail(false, ERROR_NOT_SAME_DEVICE);
  }
  if (!backup.empty()) {
    if (save.Error != 0)
      return call.Fail(false, save.Error);
    if (!save.Parent)
      return call.Fail(false, ERROR_ACCESS_DENIED);
    if (detail::VolumeOf(save.Parent.get()) != detail::VolumeOf(to.get())) {
      return call.Fail(false, ERROR_NOT_SAME_DEVICE);
    }
    if (save.Target && save.Target != to) {
      if (save.Target == from)
        return call.Fail(false, ERROR_SHARING_VIOLATION);
      if (const Dword refusal = detail::RefusalToOverwrite(*save.Target)) {
        return call.Fail(false, refusal);
      }
      if (detail::IsOpen(*state_, *save.Target))
        return call.Fail(false, ERROR_ACCESS_DENIED);
    }
  }
  const std::string name = to->Name;
  const Dword attributes = to->Attributes & ~FILE_ATTRIBUTE_REPARSE_POINT;
  if (backup.empty()) {
    detail::Discard(to);
    detail::MoveNode(*state_, from, old.Parent, name);
    from->Attributes = attributes;
    state_->JournalNames({to, from});
    call.ChangedDisk();
    return true;
  }
  // Two renames, each a name operation and a crash point of its own: between
  // them no file carries the replaced name (the state 1177 reports).
  const detail::NodePtr displaced = save.Target && save.Target != to ? save.Target : nullptr;
  if (displaced)
    detail::Discard(displaced);
  detail::MoveNode(*state_, to, save.Parent, save.Leaf);
  state_->JournalNames({displaced, to});
  call.ChangedDisk();
  if (state_->Crashed)
    throw SimCrash{};
  detail::MoveNode(*state_, from, old.Parent, name);
  from->Attributes = attributes;
  state_->JournalNames({from});
  call.ChangedDisk();
  return true;
}

bool SimWindows::DeleteFileA(const std::string& path) {
  detail::Call call(*state_, Op::DeleteFileA, path);
  if (call.Injected())
    return call.FailInjected(false);
  const detail::Located located = state_->Locate(path);
  if (const Dword error = detail::MissingError(located))
    return call.Fail(false, error);
  const detail::NodePtr node = located.Target;
  if (node->Directory || node->DeletePending)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  if (node->Attributes & FILE_ATTRIBUTE_READONLY)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  if (detail::SharingConflicts(*state_, *node, DELETE, detail::kAllSharing)) {
    return call.Fail(false, ERROR_SHARING_VIOLATION);
  }
  node->DeletePending = true;
  if (state_->Delete == DeleteBehaviour::NameFreedAtOnce) {
    // The handles still open keep the file off the disk.
    detail::Discard(node);
    state_->JournalNames({node});
  } else {
    // Open handles that share deletion keep the name until the last one closes.
    state_->RemoveIfUnreferenced(node);
  }
  call.ChangedDisk();
  return true;
}

}  // namespace lu::sim
