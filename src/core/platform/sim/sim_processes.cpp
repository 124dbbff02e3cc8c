// Processes: the ones that exist before a run, the ones a run starts (whose
// behaviour comes from a marker in their image), and the calls on them.
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "platform/sim/sim_state.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {

using namespace lu::win;

namespace detail {

namespace {

constexpr Dword kProcessQueryLimitedInformation = 0x1000;
constexpr Dword kProcessAllAccess = 0x1FFFFF;
constexpr Dword kErrorDirectory = 267;

constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// 100-ns intervals from 1601-01-01 to 2026-12-20 01:05:07 UTC.
constexpr std::uint64_t kEpochTicks =
    static_cast<std::uint64_t>(DaysFromCivil(2026, 12, 20) - DaysFromCivil(1601, 1, 1)) * 86400ULL *
        10000000ULL +
    (1ULL * 3600 + 5ULL * 60 + 7) * 10000000ULL;

struct Behaviour {
  enum class Kind { Stay, Exit, Write } What = Kind::Stay;
  Dword ExitCode = 0;
  std::uint64_t AfterMs = 0;
  std::string FileName;
};

Behaviour BehaviourOf(const std::string& image) {
  Behaviour behaviour;
  const auto start = image.find("<<sim:");
  if (start == std::string::npos)
    return behaviour;
  const auto end = image.find(">>", start);
  if (end == std::string::npos)
    throw std::logic_error("sim: unterminated image marker");
  std::istringstream words(image.substr(start + 6, end - start - 6));
  std::string verb;
  words >> verb;
  if (verb == "stay")
    return behaviour;
  if (verb == "exit") {
    behaviour.What = Behaviour::Kind::Exit;
    words >> behaviour.ExitCode >> behaviour.AfterMs;
  } else if (verb == "write") {
    behaviour.What = Behaviour::Kind::Write;
    words >> behaviour.FileName >> behaviour.AfterMs >> behaviour.ExitCode;
  } else {
    throw std::logic_error("sim: unknown image marker " + verb);
  }
  if (words.fail())
    throw std::logic_error("sim: malformed image marker");
  return behaviour;
}

bool CanQuery(Dword access) {
  return (access & (PROCESS_QUERY_INFORMATION | kProcessQueryLimitedInformation)) != 0;
}

// The application name CreateProcessA runs when none is given: the first
// token of the command line.
std::string FirstToken(const char* commandLine) {
  if (!commandLine)
    return {};
  std::string line = commandLine;
  if (!line.empty() && line[0] == '"') {
    const auto close = line.find('"', 1);
    return line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return line.substr(0, line.find_first_of(" \t"));
}

}  // namespace

FileTime FileTimeAt(std::uint64_t virtualMs) {
  const std::uint64_t ticks = kEpochTicks + virtualMs * 10000;
  return FileTime{static_cast<Dword>(ticks & 0xFFFFFFFF), static_cast<Dword>(ticks >> 32)};
}

Dword State::AllocateId() {
  if (NextProcessId) {
    const Dword id = *NextProcessId;
    NextProcessId.reset();
    return id;
  }
  // Ids are multiples of 4 and skip the ones a test chose.
  for (;;) {
    IdCounter += 4;
    bool used = false;
    for (const auto& process : ProcessTable)
      used = used || process->Record.Id == IdCounter;
    if (!used)
      return IdCounter;
  }
}

std::shared_ptr<ProcessData> State::ProcessById(Dword pid) const {
  // The newest process with the id, while it runs or a handle keeps it.
  for (auto it = ProcessTable.rbegin(); it != ProcessTable.rend(); ++it) {
    const auto& process = *it;
    if (process->Record.Id == pid && (process->Record.Running || process->OpenHandles > 0)) {
      return process;
    }
  }
  return nullptr;
}

void State::EndProcess(ProcessData& process, Dword exitCode) {
  if (!process.Record.Running)
    return;
  process.Record.Running = false;
  process.Record.ExitCode = exitCode;
  process.Record.EndedAt = Now;
  process.EndedAt = Now;
}

}  // namespace detail

Dword SimWindows::AddProcess(const std::string& image, FileTime created, bool running) {
  auto process = std::make_shared<detail::ProcessData>();
  process->Record.Id = state_->AllocateId();
  process->Record.Image = image;
  process->Record.Created = created;
  process->Record.Running = running;
  process->Record.StartedAt = state_->Now;
  state_->ProcessTable.push_back(process);
  return process->Record.Id;
}

void SimWindows::EndProcess(Dword pid, Dword exitCode) {
  for (auto it = state_->ProcessTable.rbegin(); it != state_->ProcessTable.rend(); ++it) {
    if ((*it)->Record.Id == pid && (*it)->Record.Running) {
      state_->EndProcess(**it, exitCode);
      return;
    }
  }
  throw std::logic_error("sim: no running process " + std::to_string(pid));
}

const ProcessRecord* SimWindows::FindProcess(Dword pid) const {
  for (auto it = state_->ProcessTable.rbegin(); it != state_->ProcessTable.rend(); ++it) {
    if ((*it)->Record.Id == pid)
      return &(*it)->Record;
  }
  return nullptr;
}

std::vector<ProcessRecord> SimWindows::Processes() const {
  std::vector<ProcessRecord> records;
  for (const auto& process : state_->ProcessTable)
    records.push_back(process->Record);
  return records;
}

void SimWindows::SetNextProcessId(Dword pid) {
  state_->NextProcessId = pid;
}

void SimWindows::SetCurrentProcessId(Dword pid) {
  for (const auto& process : state_->ProcessTable) {
    if (process->Record.Id == state_->CurrentProcessId)
      process->Record.Id = pid;
  }
  state_->CurrentProcessId = pid;
}

void SimWindows::SetParentProcessId(Dword pid, Dword parentId) {
  for (auto it = state_->ProcessTable.rbegin(); it != state_->ProcessTable.rend(); ++it) {
    if ((*it)->Record.Id == pid) {
      (*it)->Record.ParentId = parentId;
      return;
    }
  }
  throw std::logic_error("sim: no process " + std::to_string(pid));
}

Handle SimWindows::OpenProcess(Dword access, bool /*inherit*/, Dword processId) {
  detail::Call call(*state_, Op::OpenProcess, std::to_string(processId));
  if (call.Injected())
    return call.FailInjected(Handle{0});
  const auto process = state_->ProcessById(processId);
  if (!process)
    return call.Fail(Handle{0}, ERROR_INVALID_PARAMETER);
  ++process->OpenHandles;
  return state_->AddHandle(detail::ProcessObject{process, access});
}

bool SimWindows::GetProcessTimes(Handle process, FileTime& creation, FileTime& exit,
                                 FileTime& kernel, FileTime& user) {
  detail::Call call(*state_, Op::GetProcessTimes, "");
  if (call.Injected())
    return call.FailInjected(false);
  // The pseudo-handle of GetCurrentProcess has every right on the run's own process.
  const detail::ProcessObject self{state_->ProcessById(state_->CurrentProcessId), 0x1FFFFF};
  const auto* object =
      process == kInvalidHandle ? &self : state_->Get<detail::ProcessObject>(process);
  if (!object || !object->Process)
    return call.Fail(false, ERROR_INVALID_HANDLE);
  if (!detail::CanQuery(object->Access))
    return call.Fail(false, ERROR_ACCESS_DENIED);
  const ProcessRecord& record = object->Process->Record;
  creation = record.Created;
  exit = record.Running ? FileTime{} : detail::FileTimeAt(object->Process->EndedAt);
  kernel = FileTime{};
  user = FileTime{};
  return true;
}

bool SimWindows::GetExitCodeProcess(Handle process, Dword& exitCode) {
  detail::Call call(*state_, Op::GetExitCodeProcess, "");
  if (call.Injected())
    return call.FailInjected(false);
  const auto* object = state_->Get<detail::ProcessObject>(process);
  if (!object)
    return call.Fail(false, ERROR_INVALID_HANDLE);
  if (!detail::CanQuery(object->Access))
    return call.Fail(false, ERROR_ACCESS_DENIED);
  const ProcessRecord& record = object->Process->Record;
  exitCode = record.Running ? STILL_ACTIVE : record.ExitCode;
  return true;
}

bool SimWindows::CreateProcessA(const std::string& applicationName, char* commandLine,
                                bool inheritHandles, Dword creationFlags,
                                const std::string& currentDirectory, ProcessInformation& info) {
  const std::string application =
      applicationName.empty() ? detail::FirstToken(commandLine) : applicationName;
  detail::Call call(*state_, Op::CreateProcessA, application);
  if (call.Injected())
    return call.FailInjected(false);
  const detail::Located image = state_->Locate(application);
  if (image.Error != 0)
    return call.Fail(false, image.Error);
  if (!image.Target)
    return call.Fail(false, ERROR_FILE_NOT_FOUND);
  if (image.Target->Directory)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  // The loader maps the image for execution, which needs read sharing.
  if (detail::SharingConflicts(*state_, *image.Target, GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_DELETE)) {
    return call.Fail(false, ERROR_SHARING_VIOLATION);
  }
  if (image.Target->Data.rfind("MZ", 0) != 0)
    return call.Fail(false, ERROR_BAD_EXE_FORMAT);
  std::string directory = state_->CurrentDirectory;
  if (!currentDirectory.empty()) {
    const detail::Located where = state_->Locate(currentDirectory);
    if (where.Error != 0 || !where.Target || !where.Target->Directory) {
      return call.Fail(false, detail::kErrorDirectory);
    }
    directory = detail::State::PathOf(*where.Target);
  }
  const detail::Behaviour behaviour = detail::BehaviourOf(image.Target->Data);

  auto process = std::make_shared<detail::ProcessData>();
  ProcessRecord& record = process->Record;
  record.Id = state_->AllocateId();
  record.Image = application;
  record.CommandLine = commandLine ? commandLine : "";
  record.CurrentDirectory = directory;
  record.CreationFlags = creationFlags;
  record.InheritHandles = inheritHandles;
  record.Created = detail::FileTimeAt(state_->Now);
  record.ParentId = state_->CurrentProcessId;
  record.StartedByRun = true;
  record.StartedAt = state_->Now;
  state_->ProcessTable.push_back(process);

  if (behaviour.What != detail::Behaviour::Kind::Stay) {
    detail::State* state = state_.get();
    state_->Schedule(state_->Now + behaviour.AfterMs, [state, process, behaviour] {
      if (!process->Record.Running)
        return;
      if (behaviour.What == detail::Behaviour::Kind::Write) {
        std::string path = process->Record.CurrentDirectory;
        if (!(path.size() == 3 && path[1] == ':'))
          path += '\\';
        state->WriteFileAsProcess(path + behaviour.FileName, "written by " + behaviour.FileName);
      }
      state->EndProcess(*process, behaviour.ExitCode);
    });
  }

  process->OpenHandles += 2;
  info.Process = state_->AddHandle(detail::ProcessObject{process, detail::kProcessAllAccess});
  info.Thread = state_->AddHandle(detail::ThreadObject{process});
  info.ProcessId = record.Id;
  info.ThreadId = state_->AllocateId();
  return true;
}

}  // namespace lu::sim
