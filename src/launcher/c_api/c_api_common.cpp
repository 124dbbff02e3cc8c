#include "c_api_common.h"

#include <algorithm>
#include <cstring>

#include "ansi_text.h"
#include "reasons/reason_report.h"

#include "platform/win32/win32_platform.h"

namespace lu::capi {

namespace {

namespace reasons = launcher::reasons;
using launcher::ELauncher;
using launcher::TFailureKind;

// Longer than any path the helper accepts, short enough to bound the scan.
constexpr std::size_t kLongestText = 32768;

// A caller's NUL-terminated text, scanned no further than kLongestText.
template <typename Text, typename Char>
Text TextArgumentOf(const Char* text, const char* name, bool optional) {
  if (!text) {
    if (optional)
      return {};
    RefuseArgument(std::string("缺少 ") + name);
  }
  std::size_t length = 0;
  while (length < kLongestText && text[length] != Char{})
    ++length;
  if (length == kLongestText)
    RefuseArgument(std::string(name) + " 过长");
  if (length == 0 && !optional)
    RefuseArgument(std::string(name) + " 为空字符串");
  return Text(text, text + length);
}

}  // namespace

void RefuseArgument(const std::string& what) {
  throw ELauncher(TFailureKind::Argument, "参数无效：" + what);
}

std::string TextArgument(const char* text, const char* name, bool optional) {
  return TextArgumentOf<std::string>(text, name, optional);
}

std::u16string WideArgument(const wchar_t* text, const char* name, bool optional) {
  return TextArgumentOf<std::u16string>(text, name, optional);
}

std::string WideText(Context& ctx, const wchar_t* text, const char* name, bool optional) {
  const std::u16string wide = WideArgument(text, name, optional);
  try {
    return launcher::AnsiFromUtf16(ctx, wide);
  } catch (const ELauncher& failure) {
    if (failure.Kind() != TFailureKind::CodePage)
      throw;
    throw ELauncher(TFailureKind::CodePage, std::string(name) + "：" + failure.Message());
  }
}

bool CopyText(const DbcsState& dbcs, const std::string& text, char* buffer, std::size_t size) {
  std::size_t length = std::min(text.size(), size - 1);
  if (length < text.size()) {
    std::size_t whole = 0;
    for (std::size_t i = 0; i < length;) {
      const std::size_t next = i + (dbcs.IsLead(static_cast<unsigned char>(text[i])) ? 2 : 1);
      if (next > length)
        break;
      whole = i = next;
    }
    length = whole;
  }
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return length == text.size();
}

bool CopyUtf8(const std::string& text, char* buffer, std::size_t size) {
  std::size_t length = std::min(text.size(), size - 1);
  while (length < text.size() && length > 0 &&
         (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    --length;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return length == text.size();
}

void OutputText(const std::string& text, char* buffer, DWORD size) {
  if (!buffer || size == 0)
    RefuseArgument("缺少输出缓冲区");
  if (text.size() >= size)
    throw EBufferTooSmall();
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

void OutputWide(const std::u16string& text, wchar_t* buffer, DWORD size) {
  if (!buffer || size == 0)
    RefuseArgument("缺少输出缓冲区");
  if (text.size() >= size)
    throw EBufferTooSmall();
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = L'\0';
}

namespace {

// The code and the message are the report; the reason and the texts made
// from the message are left as far as they got when memory runs out.
void FillReason(Win32Platform& os, const std::string& message, LU_ERROR& error) noexcept {
  error.reason = reasons::kUnrecognised;
  try {
    const reasons::TReasonReport report = reasons::TReasonReport::Of(message);
    error.reason = report.FirstReason();
    CopyUtf8(std::string(report.FirstName()), error.reason_name, sizeof error.reason_name);
    Context ctx = launcher::MakeContext(os);
    CopyUtf8(report.EnglishUtf8(ctx), error.reason_text, sizeof error.reason_text);
    CopyUtf8(report.Utf8(ctx), error.message_utf8, sizeof error.message_utf8);
  } catch (...) {
  }
}

}  // namespace

void FillError(LU_ERROR* error, int code, const std::string& message) {
  if (!error)
    return;
  Win32Platform os;
  error->code = code;
  CopyText(DbcsState::Read(os), message, error->message, sizeof error->message);
  error->reason_name[0] = '\0';
  error->reason_text[0] = '\0';
  error->message_utf8[0] = '\0';
  FillReason(os, message, *error);
}

int CodeOf(TFailureKind kind) {
  switch (kind) {
    case TFailureKind::Argument:
      return LU_E_ARGUMENT;
    case TFailureKind::Refused:
      return LU_E_REFUSED;
    case TFailureKind::CodePage:
      return LU_E_CODE_PAGE;
    case TFailureKind::System:
      return LU_E_SYSTEM;
    case TFailureKind::HelperFailed:
      return LU_E_HELPER_FAILED;
    case TFailureKind::Timeout:
      return LU_E_TIMEOUT;
    case TFailureKind::State:
      return LU_E_STATE;
    case TFailureKind::Busy:
      return LU_E_BUSY;
    case TFailureKind::Untrusted:
      return LU_E_UNTRUSTED;
  }
  return LU_E_SYSTEM;
}

const char* InternalErrorText() {
  return "启动器库内部错误";
}

}  // namespace lu::capi
