// Errors and system texts, start-up services, code page, locale and the
// message box.
#include <cstring>

#include "platform/sim/sim_path_rules.h"
#include "platform/sim/sim_state.h"
#include "platform/sim/sim_system_texts.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {

using namespace lu::win;

namespace {

constexpr Dword kFormatMessageAllocateBuffer = 0x0100;
constexpr Dword kLangChineseSimplified = 0x0804;
constexpr Dword kLangUserDefault = 0x0400;
constexpr Dword kErrorResourceLangNotFound = 15100;
constexpr unsigned kCodePageGbk = 936;

bool HasInserts(const std::string& text) {
  return text.find('%') != std::string::npos;
}

}  // namespace

namespace detail {

const std::string* State::SystemText(Dword code) const {
  const auto changed = SystemTextChanges.find(code);
  if (changed != SystemTextChanges.end())
    return changed->second ? &*changed->second : nullptr;
  const auto& table = ChineseSystemTexts();
  const auto found = table.find(code);
  return found == table.end() ? nullptr : &found->second;
}

}  // namespace detail

Dword SimWindows::GetLastError() {
  detail::Call call(*state_, Op::GetLastError, "");
  return state_->LastError;
}

void SimWindows::SetLastError(Dword code) {
  detail::Call call(*state_, Op::SetLastError, std::to_string(code));
  state_->LastError = code;
}

Dword SimWindows::FormatMessageA(Dword flags, Dword messageId, Dword languageId, char* buffer,
                                 Dword size) {
  detail::Call call(*state_, Op::FormatMessageA, std::to_string(messageId));
  if (call.Injected())
    return call.FailInjected(Dword{0});
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & kFormatMessageAllocateBuffer)) {
    return call.Fail(Dword{0}, ERROR_INVALID_PARAMETER);
  }
  if (languageId != 0 && languageId != kLangChineseSimplified && languageId != kLangUserDefault) {
    return call.Fail(Dword{0}, kErrorResourceLangNotFound);
  }
  const std::string* found = state_->SystemText(messageId);
  if (!found)
    return call.Fail(Dword{0}, ERROR_MR_MID_NOT_FOUND);
  const std::string& text = *found;
  // Inserts without arguments cannot be filled in.
  if (HasInserts(text) && !(flags & FORMAT_MESSAGE_IGNORE_INSERTS)) {
    return call.Fail(Dword{0}, ERROR_INVALID_PARAMETER);
  }
  if (size < text.size() + 1)
    return call.Fail(Dword{0}, ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return static_cast<Dword>(text.size());
}

void SimWindows::SetSystemText(Dword code, std::optional<std::string> text) {
  state_->SystemTextChanges[code] = std::move(text);
}

unsigned SimWindows::SetErrorMode(unsigned mode) {
  detail::Call call(*state_, Op::SetErrorMode, std::to_string(mode));
  const unsigned previous = state_->ErrorMode;
  state_->ErrorMode = mode;
  return previous;
}

unsigned SimWindows::ErrorMode() const {
  return state_->ErrorMode;
}

bool SimWindows::SetDefaultDllDirectories(Dword directoryFlags) {
  detail::Call call(*state_, Op::SetDefaultDllDirectories, std::to_string(directoryFlags));
  if (call.Injected())
    return call.FailInjected(false);
  call.Record().LoadFlags = directoryFlags;
  return true;
}

std::string SimWindows::GetCommandLineA() {
  detail::Call call(*state_, Op::GetCommandLineA, "");
  return state_->CommandLine;
}

void SimWindows::SetCommandLine(const std::string& commandLine) {
  state_->CommandLine = commandLine;
}

Dword SimWindows::GetModuleFileNameA(char* buffer, Dword size) {
  detail::Call call(*state_, Op::GetModuleFileNameA, "");
  if (call.Injected())
    return call.FailInjected(Dword{0});
  const std::string& name = state_->ModuleFileName;
  const auto length = static_cast<Dword>(name.size());
  if (size > length) {
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    return length;
  }
  // Too small: the name cut to size - 1 bytes and terminated; returns size.
  if (size > 0) {
    std::memcpy(buffer, name.data(), size - 1);
    buffer[size - 1] = '\0';
  }
  return call.Fail(size, ERROR_INSUFFICIENT_BUFFER);
}

void SimWindows::SetModuleFileName(const std::string& path) {
  state_->ModuleFileName = path;
}

int SimWindows::GetSystemMetrics(int index) {
  detail::Call call(*state_, Op::GetSystemMetrics, std::to_string(index));
  if (call.Injected())
    return call.FailInjected(0);
  if (index == SM_DBCSENABLED)
    return state_->Dbcs ? 1 : 0;
  return 0;
}

bool SimWindows::GetCPInfo(unsigned codePage, CpInfo& info) {
  detail::Call call(*state_, Op::GetCPInfo, std::to_string(codePage));
  if (call.Injected())
    return call.FailInjected(false);
  if (codePage != CP_ACP && codePage != kCodePageGbk) {
    return call.Fail(false, ERROR_INVALID_PARAMETER);
  }
  info = CpInfo{};
  info.DefaultChar[0] = '?';
  const bool doubleByte = codePage == kCodePageGbk || state_->Dbcs;
  info.MaxCharSize = doubleByte ? 2 : 1;
  if (doubleByte) {
    info.LeadByte[0] = 0x81;
    info.LeadByte[1] = 0xFE;
  }
  return true;
}

Dword SimWindows::CharUpperBuffA(char* buffer, Dword length) {
  detail::Call call(*state_, Op::CharUpperBuffA, "");
  for (Dword i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(buffer[i]);
    if (detail::IsLeadByte(state_->Dbcs, byte) && i + 1 < length) {
      ++i;
    } else if (byte >= 'a' && byte <= 'z') {
      buffer[i] = static_cast<char>(byte - 0x20);
    }
  }
  return length;
}

void SimWindows::GetLocalTime(SystemTime& time) {
  detail::Call call(*state_, Op::GetLocalTime, "");
  time = state_->LocalTime;
}

void SimWindows::SetLocalTime(const SystemTime& time) {
  state_->LocalTime = time;
}

Dword SimWindows::GetThreadLocale() {
  detail::Call call(*state_, Op::GetThreadLocale, "");
  return kLangChineseSimplified;
}

int SimWindows::GetLocaleInfoA(Dword locale, Dword type, char* buffer, int size) {
  detail::Call call(*state_, Op::GetLocaleInfoA, std::to_string(type));
  if (call.Injected())
    return call.FailInjected(0);
  (void)locale;
  if ((type & 0xFFFF) != LOCALE_STIME || !state_->TimeSeparator) {
    return call.Fail(0, ERROR_INVALID_PARAMETER);
  }
  const std::string& value = *state_->TimeSeparator;
  const int needed = static_cast<int>(value.size()) + 1;
  if (size == 0)
    return needed;
  if (size < needed)
    return call.Fail(0, ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = '\0';
  return needed;
}

void SimWindows::SetTimeSeparator(std::optional<std::string> separator) {
  state_->TimeSeparator = std::move(separator);
}

int SimWindows::MessageBoxA(const std::string& text, const std::string& caption, unsigned type) {
  detail::Call call(*state_, Op::MessageBoxA, text);
  if (call.Injected())
    return call.FailInjected(0);
  MessageBoxRecord record{text, caption, type, state_->Now};
  state_->MessageBoxes.push_back(record);
  return OnMessageBox ? OnMessageBox(record) : IDOK;
}

const std::vector<MessageBoxRecord>& SimWindows::MessageBoxes() const {
  return state_->MessageBoxes;
}

}  // namespace lu::sim
