// Named events, the virtual clock with its scheduled actions, and the waits
// that advance it.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/sim/sim_state.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {

using namespace lu::win;

namespace detail {

namespace {

constexpr Dword kEventAllAccess = 0x1F0003;
constexpr Dword kMaximumWaitObjects = 64;

// "Local\" names the session namespace that a bare name is in as well.
std::string EventKey(const std::string& name) {
  const std::string local = "Local\\";
  return name.rfind(local, 0) == 0 ? name.substr(local.size()) : name;
}

struct Waitable {
  std::shared_ptr<ProcessData> Process;
  std::shared_ptr<EventData> Event;

  bool Signalled() const {
    if (Process)
      return !Process->Record.Running;
    if (Event)
      return Event->Signalled;
    return true;  // a file object is signalled while no I/O is pending
  }
  void Satisfy() const {
    if (Event && !Event->ManualReset)
      Event->Signalled = false;
  }
};

// The objects behind the handles, or the error that fails the wait.
Dword Resolve(State& state, const Handle* handles, Dword count, std::vector<Waitable>& out) {
  for (Dword i = 0; i < count; ++i) {
    const Handle handle = handles[i];
    if (const auto* process = state.Get<ProcessObject>(handle)) {
      if (!(process->Access & SYNCHRONIZE))
        return ERROR_ACCESS_DENIED;
      out.push_back(Waitable{process->Process, nullptr});
    } else if (const auto* thread = state.Get<ThreadObject>(handle)) {
      out.push_back(Waitable{thread->Process, nullptr});
    } else if (const auto* event = state.Get<EventObject>(handle)) {
      if (!(event->Access & SYNCHRONIZE))
        return ERROR_ACCESS_DENIED;
      out.push_back(Waitable{nullptr, event->Event});
    } else if (state.Get<FileObject>(handle)) {
      out.push_back(Waitable{});
    } else {
      return ERROR_INVALID_HANDLE;
    }
  }
  return 0;
}

std::optional<Dword> Satisfied(const std::vector<Waitable>& objects, bool waitAll) {
  if (waitAll) {
    for (const auto& object : objects) {
      if (!object.Signalled())
        return std::nullopt;
    }
    for (const auto& object : objects)
      object.Satisfy();
    return WAIT_OBJECT_0;
  }
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i].Signalled()) {
      objects[i].Satisfy();
      return WAIT_OBJECT_0 + static_cast<Dword>(i);
    }
  }
  return std::nullopt;
}

Dword Wait(State& state, Call& call, const Handle* handles, Dword count, bool waitAll,
           Dword milliseconds) {
  if (call.Injected())
    return call.FailInjected(WAIT_FAILED);
  if (call.TimesOut()) {
    if (milliseconds == INFINITE)
      throw std::logic_error("sim: an INFINITE wait cannot time out");
    // Time passes, but what was due meanwhile happens only after the wait.
    state.Now += milliseconds;
    return WAIT_TIMEOUT;
  }
  if (count == 0 || count > kMaximumWaitObjects) {
    return call.Fail(WAIT_FAILED, ERROR_INVALID_PARAMETER);
  }
  std::vector<Waitable> objects;
  if (const Dword error = Resolve(state, handles, count, objects)) {
    return call.Fail(WAIT_FAILED, error);
  }
  const bool infinite = milliseconds == INFINITE;
  const std::uint64_t deadline =
      infinite ? std::numeric_limits<std::uint64_t>::max() : state.Now + milliseconds;
  for (;;) {
    if (const auto result = Satisfied(objects, waitAll))
      return *result;
    if (state.RunNextDue(deadline))
      continue;
    if (infinite) {
      throw std::logic_error("sim: an INFINITE wait with nothing scheduled would never end");
    }
    state.Now = std::max(state.Now, deadline);
    return WAIT_TIMEOUT;
  }
}

}  // namespace

void State::Schedule(std::uint64_t time, std::function<void()> action) {
  Agenda.push_back(Scheduled{time, ScheduleSequence++, std::move(action)});
}

std::optional<std::uint64_t> State::NextActionTime() const {
  if (Agenda.empty())
    return std::nullopt;
  return std::min_element(Agenda.begin(), Agenda.end(),
                          [](const Scheduled& a, const Scheduled& b) { return a.Time < b.Time; })
      ->Time;
}

bool State::RunNextDue(std::uint64_t until) {
  if (Agenda.empty())
    return false;
  const auto next =
      std::min_element(Agenda.begin(), Agenda.end(), [](const auto& a, const auto& b) {
        return a.Time != b.Time ? a.Time < b.Time : a.Sequence < b.Sequence;
      });
  if (next->Time > until)
    return false;
  Scheduled due = std::move(*next);
  Agenda.erase(next);
  Now = std::max(Now, due.Time);
  due.Action();
  return true;
}

std::shared_ptr<EventData> State::FindEvent(const std::string& name) const {
  const auto it = Events.find(EventKey(name));
  return it == Events.end() ? nullptr : it->second;
}

void State::SignalEvent(EventData& event) {
  event.Signalled = true;
  const auto actors = EventActors.find(EventKey(event.Name));
  if (actors == EventActors.end())
    return;
  const auto due = std::move(actors->second);
  EventActors.erase(actors);
  for (const auto& action : due)
    action();
}

}  // namespace detail

void SimWindows::CreateEvent(const std::string& name, bool manualReset, bool initialState) {
  if (state_->FindEvent(name))
    throw std::logic_error("sim: event exists already: " + name);
  auto event = std::make_shared<detail::EventData>();
  event->Name = name;
  event->ManualReset = manualReset;
  event->Signalled = initialState;
  state_->Events[detail::EventKey(name)] = event;
}

Handle SimWindows::CreateEventHandle(const std::string& name, bool manualReset, bool initialState) {
  if (!state_->FindEvent(name))
    CreateEvent(name, manualReset, initialState);
  return state_->AddHandle(detail::EventObject{state_->FindEvent(name), detail::kEventAllAccess});
}

void SimWindows::SetNamedEvent(const std::string& name) {
  const auto event = state_->FindEvent(name);
  if (!event)
    throw std::logic_error("sim: no event " + name);
  state_->SignalEvent(*event);
}

bool SimWindows::IsEventSet(const std::string& name) const {
  const auto event = state_->FindEvent(name);
  return event && event->Signalled;
}

bool SimWindows::EventExists(const std::string& name) const {
  return state_->FindEvent(name) != nullptr;
}

std::uint64_t SimWindows::Now() const {
  return state_->Now;
}

void SimWindows::Advance(std::uint64_t ms) {
  const std::uint64_t target = state_->Now + ms;
  while (state_->RunNextDue(target)) {
  }
  state_->Now = std::max(state_->Now, target);
}

void SimWindows::SetTimerResolution(std::uint64_t ms) {
  state_->TimerResolution = std::max<std::uint64_t>(ms, 1);
}

void SimWindows::At(std::uint64_t timeMs, std::function<void()> action) {
  state_->Schedule(timeMs, std::move(action));
}

void SimWindows::OnEventSet(const std::string& name, std::function<void()> action) {
  state_->EventActors[detail::EventKey(name)].push_back(std::move(action));
}

Handle SimWindows::OpenEventA(Dword access, bool /*inherit*/, const std::string& name) {
  detail::Call call(*state_, Op::OpenEventA, name);
  if (call.Injected())
    return call.FailInjected(Handle{0});
  const auto event = state_->FindEvent(name);
  if (!event)
    return call.Fail(Handle{0}, ERROR_FILE_NOT_FOUND);
  return state_->AddHandle(detail::EventObject{event, access});
}

bool SimWindows::SetEvent(Handle event) {
  detail::Call call(*state_, Op::SetEvent, "");
  if (call.Injected())
    return call.FailInjected(false);
  const auto* object = state_->Get<detail::EventObject>(event);
  if (!object)
    return call.Fail(false, ERROR_INVALID_HANDLE);
  if (!(object->Access & EVENT_MODIFY_STATE))
    return call.Fail(false, ERROR_ACCESS_DENIED);
  const auto target = object->Event;
  state_->SignalEvent(*target);
  return true;
}

Dword SimWindows::WaitForSingleObject(Handle object, Dword milliseconds) {
  detail::Call call(*state_, Op::WaitForSingleObject, std::to_string(milliseconds));
  const Dword result = detail::Wait(*state_, call, &object, 1, false, milliseconds);
  call.Record().WaitResult = result;
  return result;
}

Dword SimWindows::WaitForMultipleObjects(Dword count, const Handle* handles, bool waitAll,
                                         Dword milliseconds) {
  detail::Call call(*state_, Op::WaitForMultipleObjects, std::to_string(milliseconds));
  const Dword result = detail::Wait(*state_, call, handles, count, waitAll, milliseconds);
  call.Record().WaitResult = result;
  return result;
}

void SimWindows::Sleep(Dword milliseconds) {
  const detail::Call call(*state_, Op::Sleep, std::to_string(milliseconds));
  const std::uint64_t tick = state_->TimerResolution;
  Advance((milliseconds + tick - 1) / tick * tick);
}

}  // namespace lu::sim
