// File calls on open handles and on single paths: full paths, attributes,
// find, CreateFileA and the reads, writes and seeks on its handles.
#include <algorithm>
#include <cstring>

#include "platform/sim/sim_path_rules.h"
#include "platform/sim/sim_state.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {

using namespace lu::win;

namespace detail {

namespace {

constexpr Dword kFileReadData = 0x0001;
constexpr Dword kFileWriteData = 0x0002;
constexpr Dword kFileAppendData = 0x0004;
constexpr Dword kFileExecute = 0x0020;
constexpr Dword kGenericExecute = 0x20000000;
constexpr Dword kGenericAll = 0x10000000;
constexpr Dword kErrorNegativeSeek = 131;

bool WantsRead(Dword access) {
  return (access & (GENERIC_READ | kGenericExecute | kGenericAll | kFileReadData | kFileExecute)) !=
         0;
}
bool WantsWrite(Dword access) {
  return (access & (GENERIC_WRITE | kGenericAll | kFileWriteData | kFileAppendData)) != 0;
}
bool WantsDelete(Dword access) {
  return (access & (DELETE | kGenericAll)) != 0;
}

}  // namespace

std::vector<NodePtr> MatchesInOrder(const State& state, const Located& located) {
  std::vector<NodePtr> matches;
  if (!located.Parent)
    return matches;
  for (const auto& child : located.Parent->Children) {
    if (MatchesWildcard(located.Leaf, child->Name, state.Dbcs))
      matches.push_back(child);
  }
  std::sort(matches.begin(), matches.end(), [&](const auto& a, const auto& b) {
    return UpperName(a->Name, state.Dbcs) < UpperName(b->Name, state.Dbcs);
  });
  return matches;
}

bool SharingConflicts(const State& state, const Node& node, Dword access, Dword share) {
  const bool read = WantsRead(access), write = WantsWrite(access), del = WantsDelete(access);
  for (const FileObject* open : state.OpenFilesOf(node)) {
    if ((read && !(open->Share & FILE_SHARE_READ)) ||
        (write && !(open->Share & FILE_SHARE_WRITE)) ||
        (del && !(open->Share & FILE_SHARE_DELETE))) {
      return true;
    }
    if ((open->CanRead && !(share & FILE_SHARE_READ)) ||
        (open->CanWrite && !(share & FILE_SHARE_WRITE)) ||
        (open->CanDelete && !(share & FILE_SHARE_DELETE))) {
      return true;
    }
  }
  return false;
}

namespace {

std::string PathOfHandle(State& state, Handle handle) {
  const FileObject* file = state.Get<FileObject>(handle);
  return file ? State::PathOf(*file->File) : std::string();
}

FileObject MakeFileObject(const NodePtr& node, Dword access, Dword share, Dword flags) {
  FileObject file;
  file.File = node;
  file.Access = access;
  file.Share = share;
  file.DeleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  file.WriteThrough = (flags & FILE_FLAG_WRITE_THROUGH) != 0;
  file.CanRead = WantsRead(access);
  file.CanWrite = WantsWrite(access);
  file.CanDelete = WantsDelete(access);
  return file;
}

// Why CreateFileA may not open an existing file, or 0.
Dword RefusalToOpen(const State& state, const Node& node, Dword access, Dword share,
                    Dword disposition, Dword flags) {
  if (node.DeletePending)
    return ERROR_ACCESS_DENIED;
  if (disposition == CREATE_NEW)
    return ERROR_FILE_EXISTS;
  if (node.Directory)
    return ERROR_ACCESS_DENIED;
  const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  const bool modifies = WantsWrite(access) || truncates || WantsDelete(access);
  if ((node.Attributes & FILE_ATTRIBUTE_READONLY) && modifies)
    return ERROR_ACCESS_DENIED;
  // CREATE_ALWAYS must repeat a hidden or system attribute of the file it overwrites.
  const Dword kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if (disposition == CREATE_ALWAYS && (node.Attributes & kept & ~flags) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  if (disposition == TRUNCATE_EXISTING && !WantsWrite(access))
    return ERROR_INVALID_PARAMETER;
  if (SharingConflicts(state, node, access, share))
    return ERROR_SHARING_VIOLATION;
  return 0;
}

}  // namespace

}  // namespace detail

Dword SimWindows::GetFullPathNameA(const std::string& path, Dword size, char* buffer) {
  detail::Call call(*state_, Op::GetFullPathNameA, path);
  if (call.Injected())
    return call.FailInjected(Dword{0});
  const auto full = state_->FullPath(path);
  if (!full)
    return call.Fail(Dword{0}, ERROR_INVALID_NAME);
  const auto length = static_cast<Dword>(full->size());
  // Too small a buffer: the size it takes, terminator included, and no copy.
  if (size <= length)
    return length + 1;
  std::memcpy(buffer, full->data(), length);
  buffer[length] = '\0';
  return length;
}

Dword SimWindows::GetFileAttributesA(const std::string& path) {
  detail::Call call(*state_, Op::GetFileAttributesA, path);
  if (call.Injected())
    return call.FailInjected(INVALID_FILE_ATTRIBUTES);
  const detail::Located located = state_->Locate(path);
  if (located.Error != 0)
    return call.Fail(INVALID_FILE_ATTRIBUTES, located.Error);
  if (!located.Target)
    return call.Fail(INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND);
  if (located.Target->DeletePending)
    return call.Fail(INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED);
  return located.Target->Attributes;
}

bool SimWindows::SetFileAttributesA(const std::string& path, Dword attributes) {
  detail::Call call(*state_, Op::SetFileAttributesA, path);
  if (call.Injected())
    return call.FailInjected(false);
  const detail::Located located = state_->Locate(path);
  if (located.Error != 0)
    return call.Fail(false, located.Error);
  if (!located.Target)
    return call.Fail(false, ERROR_FILE_NOT_FOUND);
  detail::Node& node = *located.Target;
  if (node.DeletePending)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  const Dword reparse = node.Attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  node.Attributes = detail::NormalisedAttributes(
      (attributes & detail::kSettableAttributes) | reparse, node.Directory);
  state_->JournalNames({located.Target});
  call.ChangedDisk();
  return true;
}

Handle SimWindows::FindFirstFileA(const std::string& path, FindData& data) {
  detail::Call call(*state_, Op::FindFirstFileA, path);
  if (call.Injected())
    return call.FailInjected(kInvalidHandle);
  const detail::Located located = state_->Locate(path, true);
  if (located.Error != 0)
    return call.Fail(kInvalidHandle, located.Error);
  if (!located.Parent || located.TrailingSeparator) {
    return call.Fail(kInvalidHandle, ERROR_FILE_NOT_FOUND);
  }
  const std::vector<detail::NodePtr> matches = detail::MatchesInOrder(*state_, located);
  if (matches.empty())
    return call.Fail(kInvalidHandle, ERROR_FILE_NOT_FOUND);
  data.FileAttributes = matches.front()->Attributes;
  data.FileName = matches.front()->Name;
  data.FileSize = matches.front()->ReportedSize.value_or(matches.front()->Data.size());
  return state_->AddHandle(detail::FindObject{path});
}

bool SimWindows::FindClose(Handle find) {
  detail::Call call(*state_, Op::FindClose, "");
  if (call.Injected())
    return call.FailInjected(false);
  if (!state_->Get<detail::FindObject>(find))
    return call.Fail(false, ERROR_INVALID_HANDLE);
  state_->Handles.erase(find);
  return true;
}

Handle SimWindows::CreateFileA(const std::string& path, Dword access, Dword shareMode,
                               Dword disposition, Dword flagsAndAttributes) {
  detail::Call call(*state_, Op::CreateFileA, path);
  call.Record().Access = access;
  call.Record().Disposition = disposition;
  if (call.Injected())
    return call.FailInjected(kInvalidHandle);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    return call.Fail(kInvalidHandle, ERROR_INVALID_PARAMETER);
  }
  // Delete-on-close opens with DELETE access, which later opens must share.
  if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE)
    access |= DELETE;
  const detail::Located located = state_->Locate(path);
  if (located.Error != 0)
    return call.Fail(kInvalidHandle, located.Error);
  const Dword attributes =
      detail::NormalisedAttributes(flagsAndAttributes & detail::kSettableAttributes, false);
  detail::NodePtr node = located.Target;
  Dword lastError = 0;
  if (node) {
    const Dword refusal =
        detail::RefusalToOpen(*state_, *node, access, shareMode, disposition, flagsAndAttributes);
    if (refusal != 0)
      return call.Fail(kInvalidHandle, refusal);
    if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
      node->Data.clear();
      node->ReportedSize.reset();
      state_->MarkReplaced(*node);
      if (disposition == CREATE_ALWAYS) {
        node->Attributes = attributes;
        state_->JournalNames({node});
      }
      call.ChangedDisk();
    }
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
      lastError = ERROR_ALREADY_EXISTS;
  } else {
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
      return call.Fail(kInvalidHandle, ERROR_FILE_NOT_FOUND);
    }
    if (located.TrailingSeparator)
      return call.Fail(kInvalidHandle, ERROR_INVALID_NAME);
    if (!state_->Fits(*located.Parent, std::nullopt, 0))
      return call.Fail(kInvalidHandle, ERROR_DISK_FULL);
    node = std::make_shared<detail::Node>();
    node->Name = located.Leaf;
    node->Attributes = attributes;
    state_->Link(located.Parent, node);
    state_->JournalNames({node});
    call.ChangedDisk();
  }
  state_->LastError = lastError;
  return state_->AddHandle(detail::MakeFileObject(node, access, shareMode, flagsAndAttributes));
}

bool SimWindows::ReadFile(Handle file, void* buffer, Dword toRead, Dword& read) {
  detail::Call call(*state_, Op::ReadFile, detail::PathOfHandle(*state_, file));
  const auto shortBy = state_->ShortTransferFor(Op::ReadFile);
  read = 0;
  if (call.Injected())
    return call.FailInjected(false);
  detail::FileObject* open = state_->Get<detail::FileObject>(file);
  if (!open)
    return call.Fail(false, ERROR_INVALID_HANDLE);
  if (!open->CanRead)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  const std::string& data = open->File->Data;
  const std::uint64_t available = open->Position < data.size() ? data.size() - open->Position : 0;
  Dword count = static_cast<Dword>(std::min<std::uint64_t>(toRead, available));
  if (shortBy)
    count = std::min(count, *shortBy);
  if (count > 0)
    std::memcpy(buffer, data.data() + open->Position, count);
  open->Position += count;
  read = count;
  return true;
}

bool SimWindows::WriteFile(Handle file, const void* data, Dword toWrite, Dword& written) {
  detail::Call call(*state_, Op::WriteFile, detail::PathOfHandle(*state_, file));
  const auto shortBy = state_->ShortTransferFor(Op::WriteFile);
  written = 0;
  if (call.Injected())
    return call.FailInjected(false);
  detail::FileObject* open = state_->Get<detail::FileObject>(file);
  if (!open)
    return call.Fail(false, ERROR_INVALID_HANDLE);
  if (!open->CanWrite)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  const Dword count = shortBy ? std::min(toWrite, *shortBy) : toWrite;
  if (count == 0)
    return true;
  std::string& bytes = open->File->Data;
  if (open->File->Parent &&
      !state_->Fits(*open->File->Parent, bytes.size(),
                    std::max<std::uint64_t>(bytes.size(), open->Position + count))) {
    return call.Fail(false, ERROR_DISK_FULL);
  }
  open->File->ReportedSize.reset();
  if (bytes.size() < open->Position + count)
    bytes.resize(open->Position + count, '\0');
  std::memcpy(bytes.data() + open->Position, data, count);
  state_->MarkWritten(*open->File, open->Position, count);
  if (open->WriteThrough)
    state_->MakeRangeDurable(*open->File, open->Position, count);
  open->Position += count;
  written = count;
  call.Record().Written.assign(static_cast<const char*>(data), count);
  call.ChangedDisk();
  return true;
}

Dword SimWindows::SetFilePointer(Handle file, std::int32_t distance, std::int32_t* distanceHigh,
                                 Dword method) {
  detail::Call call(*state_, Op::SetFilePointer, detail::PathOfHandle(*state_, file));
  if (call.Injected())
    return call.FailInjected(INVALID_SET_FILE_POINTER);
  detail::FileObject* open = state_->Get<detail::FileObject>(file);
  if (!open)
    return call.Fail(INVALID_SET_FILE_POINTER, ERROR_INVALID_HANDLE);
  const std::int64_t move =
      distanceHigh
          ? static_cast<std::int64_t>(
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                static_cast<std::uint32_t>(distance))
          : std::int64_t{distance};
  std::int64_t base = 0;
  if (method == FILE_CURRENT) {
    base = static_cast<std::int64_t>(open->Position);
  } else if (method == FILE_END) {
    base = static_cast<std::int64_t>(open->File->Data.size());
  } else if (method != FILE_BEGIN) {
    return call.Fail(INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER);
  }
  const std::int64_t target = base + move;
  if (target < 0)
    return call.Fail(INVALID_SET_FILE_POINTER, detail::kErrorNegativeSeek);
  if (!distanceHigh && target > 0xFFFFFFFE) {
    return call.Fail(INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER);
  }
  open->Position = static_cast<std::uint64_t>(target);
  const auto low = static_cast<Dword>(open->Position & 0xFFFFFFFF);
  if (distanceHigh)
    *distanceHigh = static_cast<std::int32_t>(open->Position >> 32);
  // A low half of all ones is told apart from failure by a cleared last error.
  if (low == INVALID_SET_FILE_POINTER)
    state_->LastError = ERROR_SUCCESS;
  return low;
}

Dword SimWindows::GetFileSize(Handle file, Dword* sizeHigh) {
  detail::Call call(*state_, Op::GetFileSize, detail::PathOfHandle(*state_, file));
  if (call.Injected())
    return call.FailInjected(INVALID_FILE_SIZE);
  detail::FileObject* open = state_->Get<detail::FileObject>(file);
  if (!open)
    return call.Fail(INVALID_FILE_SIZE, ERROR_INVALID_HANDLE);
  const std::uint64_t size = open->File->ReportedSize.value_or(open->File->Data.size());
  if (sizeHigh)
    *sizeHigh = static_cast<Dword>(size >> 32);
  const auto low = static_cast<Dword>(size & 0xFFFFFFFF);
  if (low == INVALID_FILE_SIZE)
    state_->LastError = ERROR_SUCCESS;
  return low;
}

bool SimWindows::FlushFileBuffers(Handle file) {
  detail::Call call(*state_, Op::FlushFileBuffers, detail::PathOfHandle(*state_, file));
  if (call.Injected())
    return call.FailInjected(false);
  detail::FileObject* open = state_->Get<detail::FileObject>(file);
  if (!open)
    return call.Fail(false, ERROR_INVALID_HANDLE);
  if (!open->CanWrite)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  // Data only: the file's name becomes durable with a later write-through move.
  state_->MakeDataDurable(*open->File);
  call.ChangedDisk();
  return true;
}

}  // namespace lu::sim
