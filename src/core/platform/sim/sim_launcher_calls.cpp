// The calls only the launcher's side makes: directories of its own, its
// events, its own process, randomness and the code-page conversions.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/sim/sim_state.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {

using namespace lu::win;

namespace detail {

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (reinterpret_cast<std::intptr_t>(cd_) == -1)
      throw std::logic_error(std::string("sim: no iconv conversion to ") + to);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() { iconv_close(cd_); }

  // The whole input converted, or nothing when any of it has no counterpart.
  std::optional<std::string> Convert(const std::string& input) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string output(input.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    if (iconv(cd_, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
      return std::nullopt;
    output.resize(output.size() - outLeft);
    return output;
  }

 private:
  iconv_t cd_;
};

namespace {

// The machine's conversion from `from` to `to`, opened on first use.
Converter& ConverterFor(const State& state, const char* to, const char* from) {
  std::shared_ptr<Converter>& converter = state.Converters[std::string(to) + "<" + from];
  if (!converter)
    converter = std::make_shared<Converter>(to, from);
  return *converter;
}

constexpr Dword kErrorDirectory = 267;
constexpr Dword kEventAllAccess = 0x1F0003;
constexpr char16_t kReplacement = 0xFFFD;

const char* AnsiCharset(bool dbcs) {
  return dbcs ? "GBK" : "CP1252";
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::u16string FromUtf16Bytes(const std::string& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

// The length of the character that starts at `at`, by the code page's rules.
std::size_t CharacterLength(const std::string& text, std::size_t at, unsigned codePage, bool dbcs) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (codePage == CP_UTF8) {
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    return std::min(length, text.size() - at);
  }
  return dbcs && byte >= 0x81 && byte <= 0xFE && at + 1 < text.size() ? 2 : 1;
}

// Copies `result` into the caller's buffer by the rules of both calls: a
// size of 0 asks for the length only.
template <typename Char>
int Deliver(Call& call, const std::basic_string<Char>& result, Char* buffer, int size) {
  const int needed = static_cast<int>(result.size());
  if (size == 0)
    return needed;
  if (size < needed || !buffer)
    return call.Fail(0, ERROR_INSUFFICIENT_BUFFER);
  std::copy(result.begin(), result.end(), buffer);
  return needed;
}

}  // namespace

std::optional<std::string> AnsiOfWide(const State& state, const std::u16string& wide) {
  std::string utf8;
  for (const char16_t unit : wide) {
    // Paths of the tests hold no characters beyond the basic plane.
    if (unit >= 0xD800 && unit <= 0xDFFF)
      return std::nullopt;
    AppendUtf8(utf8, unit);
  }
  return ConverterFor(state, AnsiCharset(state.Dbcs), "UTF-8").Convert(utf8);
}

}  // namespace detail

bool SimWindows::CreateDirectoryA(const std::string& path) {
  detail::Call call(*state_, Op::CreateDirectoryA, path);
  if (call.Injected())
    return call.FailInjected(false);
  const detail::Located located = state_->Locate(path);
  if (located.Error != 0)
    return call.Fail(false, located.Error);
  if (located.Target || !located.Parent)
    return call.Fail(false, ERROR_ALREADY_EXISTS);
  auto node = std::make_shared<detail::Node>();
  node->Name = located.Leaf;
  node->Directory = true;
  node->Attributes = FILE_ATTRIBUTE_DIRECTORY;
  state_->Link(located.Parent, node);
  state_->JournalNames({node});
  call.ChangedDisk();
  return true;
}

bool SimWindows::RemoveDirectoryA(const std::string& path) {
  detail::Call call(*state_, Op::RemoveDirectoryA, path);
  if (call.Injected())
    return call.FailInjected(false);
  const detail::Located located = state_->Locate(path);
  if (located.Error != 0)
    return call.Fail(false, located.Error);
  if (!located.Target)
    return call.Fail(false, ERROR_FILE_NOT_FOUND);
  if (!located.Parent)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  if (!located.Target->Directory)
    return call.Fail(false, detail::kErrorDirectory);
  if (!located.Target->Children.empty())
    return call.Fail(false, ERROR_DIR_NOT_EMPTY);
  if (located.Target->Attributes & FILE_ATTRIBUTE_READONLY)
    return call.Fail(false, ERROR_ACCESS_DENIED);
  detail::State::Unlink(*located.Target);
  state_->JournalNames({located.Target});
  call.ChangedDisk();
  return true;
}

bool SimWindows::FindNextFileA(Handle find, FindData& data) {
  detail::Call call(*state_, Op::FindNextFileA, "");
  if (call.Injected())
    return call.FailInjected(false);
  auto* object = state_->Get<detail::FindObject>(find);
  if (!object)
    return call.Fail(false, ERROR_INVALID_HANDLE);
  // The directory as it stands now, in the order FindFirstFileA used.
  const detail::Located located = state_->Locate(object->Pattern, true);
  const std::vector<detail::NodePtr> matches = located.Error == 0
                                                   ? detail::MatchesInOrder(*state_, located)
                                                   : std::vector<detail::NodePtr>{};
  if (object->Returned >= matches.size())
    return call.Fail(false, ERROR_NO_MORE_FILES);
  const detail::NodePtr& next = matches[object->Returned++];
  data.FileAttributes = next->Attributes;
  data.FileName = next->Name;
  data.FileSize = next->ReportedSize.value_or(next->Data.size());
  return true;
}

Handle SimWindows::CreateEventA(bool manualReset, bool initialState, const std::string& name) {
  detail::Call call(*state_, Op::CreateEventA, name);
  if (call.Injected())
    return call.FailInjected(Handle{0});
  // An event of that name is opened as it is, its state and kind unchanged;
  // the caller learns it from the last error.
  const bool existed = !name.empty() && state_->FindEvent(name);
  std::shared_ptr<detail::EventData> event;
  if (existed) {
    event = state_->FindEvent(name);
  } else if (!name.empty()) {
    CreateEvent(name, manualReset, initialState);
    event = state_->FindEvent(name);
  } else {
    event = std::make_shared<detail::EventData>();
    event->ManualReset = manualReset;
    event->Signalled = initialState;
  }
  state_->LastError = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
  return state_->AddHandle(detail::EventObject{event, detail::kEventAllAccess});
}

Handle SimWindows::GetCurrentProcess() {
  detail::Call call(*state_, Op::GetCurrentProcess, "");
  return kInvalidHandle;
}

Dword SimWindows::GetCurrentProcessId() {
  detail::Call call(*state_, Op::GetCurrentProcessId, "");
  return state_->CurrentProcessId;
}

Dword SimWindows::GetTickCount() {
  detail::Call call(*state_, Op::GetTickCount, "");
  return static_cast<Dword>(state_->Now);
}

void SimWindows::ExitProcess(unsigned exitCode) {
  detail::Call call(*state_, Op::ExitProcess, std::to_string(exitCode));
  if (const auto self = state_->ProcessById(state_->CurrentProcessId))
    state_->EndProcess(*self, exitCode);
  throw SimExit{exitCode};
}

bool SimWindows::CryptGenRandom(Handle provider, Dword length, void* buffer) {
  detail::Call call(*state_, Op::CryptGenRandom, "");
  if (call.Injected())
    return call.FailInjected(false);
  if (!state_->Get<detail::ProviderObject>(provider))
    return call.Fail(false, ERROR_INVALID_HANDLE);
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  for (Dword i = 0; i < length; ++i) {
    // splitmix64
    std::uint64_t z = (state_->RandomState += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    bytes[i] = static_cast<std::uint8_t>(z ^ (z >> 31));
  }
  return true;
}

int SimWindows::MultiByteToWideChar(unsigned codePage, Dword flags, const char* text, int length,
                                    char16_t* wide, int wideLength) {
  detail::Call call(*state_, Op::MultiByteToWideChar, "");
  if (call.Injected())
    return call.FailInjected(0);
  if (!text || length == 0 || length < -1 || wideLength < 0 ||
      (codePage != CP_ACP && codePage != CP_UTF8)) {
    return call.Fail(0, ERROR_INVALID_PARAMETER);
  }
  const std::string input =
      length == -1 ? std::string(text, std::strlen(text) + 1) : std::string(text, length);
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  detail::Converter& converter = detail::ConverterFor(
      *state_, "UTF-16LE", codePage == CP_UTF8 ? "UTF-8" : detail::AnsiCharset(state_->Dbcs));
  std::u16string result;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t size = detail::CharacterLength(input, at, codePage, state_->Dbcs);
    const auto converted = converter.Convert(input.substr(at, size));
    if (converted) {
      result += detail::FromUtf16Bytes(*converted);
    } else if (strict) {
      return call.Fail(0, ERROR_NO_UNICODE_TRANSLATION);
    } else {
      result += codePage == CP_UTF8 ? detail::kReplacement : u'?';
    }
    at += size;
  }
  return detail::Deliver(call, result, wide, wideLength);
}

int SimWindows::WideCharToMultiByte(unsigned codePage, Dword flags, const char16_t* wide,
                                    int length, char* text, int textLength, bool* usedDefaultChar) {
  detail::Call call(*state_, Op::WideCharToMultiByte, "");
  if (call.Injected())
    return call.FailInjected(0);
  const bool utf8 = codePage == CP_UTF8;
  if (!wide || length == 0 || length < -1 || textLength < 0 ||
      (utf8 && usedDefaultChar != nullptr) || (codePage != CP_ACP && !utf8)) {
    return call.Fail(0, ERROR_INVALID_PARAMETER);
  }
  std::u16string input;
  if (length == -1)
    input = std::u16string(wide) + u'\0';
  else
    input.assign(wide, static_cast<std::size_t>(length));
  const bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
  detail::Converter& converter =
      detail::ConverterFor(*state_, detail::AnsiCharset(state_->Dbcs), "UTF-8");
  bool usedDefault = false;
  std::string result;
  for (std::size_t at = 0; at < input.size(); ++at) {
    char32_t code = input[at];
    const bool high = code >= 0xD800 && code <= 0xDBFF;
    const bool low = code >= 0xDC00 && code <= 0xDFFF;
    if (high && at + 1 < input.size() && input[at + 1] >= 0xDC00 && input[at + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (input[at + 1] - 0xDC00);
      ++at;
    } else if (high || low) {
      if (strict)
        return call.Fail(0, ERROR_NO_UNICODE_TRANSLATION);
      code = detail::kReplacement;
    }
    std::string utf8Text;
    detail::AppendUtf8(utf8Text, code);
    if (utf8) {
      result += utf8Text;
      continue;
    }
    // No best fit in the simulation: a character without a code of its own
    // always becomes the default character.
    if (const auto converted = converter.Convert(utf8Text)) {
      result += *converted;
    } else {
      result += '?';
      usedDefault = true;
    }
  }
  if (usedDefaultChar)
    *usedDefaultChar = usedDefault;
  return detail::Deliver(call, result, text, textLength);
}

}  // namespace lu::sim
