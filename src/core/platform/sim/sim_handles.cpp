// The handle table: every kind of object the platform hands out, its release
// by CloseHandle or by the end of a killed run, and the leak view for tests.
#include <cstdio>
#include <map>

#include "platform/sim/sim_state.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {

using namespace lu::win;

namespace detail {

namespace {

std::string Hex(Dword value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

struct Describe {
  std::string operator()(const FileObject& file) const {
    const std::string path = State::PathOf(*file.File);
    std::string text;
    text.reserve(path.size() + 64);
    text += "file ";
    text += path;
    text += " (access ";
    text += Hex(file.Access);
    text += ", share ";
    text += Hex(file.Share);
    text += file.DeleteOnClose ? ", delete on close)" : ")";
    return text;
  }
  std::string operator()(const FindObject& find) const { return "find " + find.Pattern; }
  std::string operator()(const ProcessObject& process) const {
    return "process " + std::to_string(process.Process->Record.Id) + " " +
           process.Process->Record.Image;
  }
  std::string operator()(const ThreadObject& thread) const {
    return "thread of process " + std::to_string(thread.Process->Record.Id);
  }
  std::string operator()(const EventObject& event) const { return "event " + event.Event->Name; }
  std::string operator()(const ProviderObject&) const { return "crypt provider"; }
  std::string operator()(const HashObject&) const { return "crypt hash"; }
  std::string operator()(const SnapshotObject&) const { return "process snapshot"; }
  std::string operator()(const ModuleObject& module) const { return "module " + module.Name; }
  std::string operator()(const AlgorithmObject&) const { return "CNG algorithm provider"; }
  std::string operator()(const KeyObject&) const { return "CNG key"; }
  std::string operator()(const TrustStateObject&) const { return "WinVerifyTrust state data"; }
};

}  // namespace

Handle State::AddHandle(Object object) {
  const Handle handle = NextHandle;
  // Handles are never used again, so a stale one is always invalid.
  NextHandle += 4;
  Handles.emplace(handle, std::move(object));
  return handle;
}

std::vector<const FileObject*> State::OpenFilesOf(const Node& node) const {
  std::vector<const FileObject*> files;
  for (const auto& [handle, object] : Handles) {
    const auto* file = std::get_if<FileObject>(&object);
    if (file && file->File.get() == &node)
      files.push_back(file);
  }
  return files;
}

bool State::HasOpenFilesBelow(const Node& node) const {
  for (const auto& [handle, object] : Handles) {
    const auto* file = std::get_if<FileObject>(&object);
    if (!file)
      continue;
    for (const Node* up = file->File->Parent; up; up = up->Parent) {
      if (up == &node)
        return true;
    }
  }
  return false;
}

bool State::RemoveIfUnreferenced(const NodePtr& node) {
  if (!node->DeletePending || !OpenFilesOf(*node).empty())
    return false;
  const bool linked = node->Parent != nullptr;
  Unlink(*node);
  if (linked)
    JournalNames({node});
  return linked;
}

}  // namespace detail

bool SimWindows::CloseHandle(Handle object) {
  auto it = state_->Handles.find(object);
  const bool known = it != state_->Handles.end();
  detail::Call call(*state_, Op::CloseHandle,
                    known ? std::visit(detail::Describe{}, it->second) : "");
  if (call.Injected())
    return call.FailInjected(false);
  const bool closable = known && !std::holds_alternative<detail::FindObject>(it->second) &&
                        !std::holds_alternative<detail::ProviderObject>(it->second) &&
                        !std::holds_alternative<detail::HashObject>(it->second) &&
                        !std::holds_alternative<detail::ModuleObject>(it->second) &&
                        !std::holds_alternative<detail::AlgorithmObject>(it->second) &&
                        !std::holds_alternative<detail::KeyObject>(it->second) &&
                        !std::holds_alternative<detail::TrustStateObject>(it->second);
  if (!closable)
    return call.Fail(false, ERROR_INVALID_HANDLE);
  detail::Object released = std::move(it->second);
  state_->Handles.erase(it);
  if (auto* file = std::get_if<detail::FileObject>(&released)) {
    if (file->DeleteOnClose)
      file->File->DeletePending = true;
    if (state_->RemoveIfUnreferenced(file->File))
      call.ChangedDisk();
  } else if (auto* process = std::get_if<detail::ProcessObject>(&released)) {
    --process->Process->OpenHandles;
  } else if (auto* thread = std::get_if<detail::ThreadObject>(&released)) {
    --thread->Process->OpenHandles;
  }
  return true;
}

void SimWindows::EndRunAsKilled(Dword exitCode) {
  // Taken off the table first, so that a file is unreferenced once all of
  // its handles are gone.
  std::map<Handle, detail::Object> released;
  released.swap(state_->Handles);
  for (auto& [handle, object] : released) {
    if (auto* file = std::get_if<detail::FileObject>(&object)) {
      if (file->DeleteOnClose)
        file->File->DeletePending = true;
    } else if (auto* process = std::get_if<detail::ProcessObject>(&object)) {
      --process->Process->OpenHandles;
    } else if (auto* thread = std::get_if<detail::ThreadObject>(&object)) {
      --thread->Process->OpenHandles;
    }
  }
  for (auto& [handle, object] : released) {
    if (auto* file = std::get_if<detail::FileObject>(&object))
      state_->RemoveIfUnreferenced(file->File);
  }
  if (const auto self = state_->ProcessById(state_->CurrentProcessId))
    state_->EndProcess(*self, exitCode);
  state_->Crashed = false;
  state_->CrashAt.reset();
}

std::size_t SimWindows::OpenHandleCount() const {
  return state_->Handles.size();
}

std::vector<std::string> SimWindows::OpenHandleDescriptions() const {
  std::vector<std::string> descriptions;
  for (const auto& [handle, object] : state_->Handles) {
    descriptions.push_back(detail::Hex(static_cast<Dword>(handle)) + " " +
                           std::visit(detail::Describe{}, object));
  }
  return descriptions;
}

}  // namespace lu::sim
