#include "failure/check_os.h"

#include <cstdint>

#include "failure/errors.h"
#include "platform/win_constants.h"

namespace lu {

namespace {

constexpr Dword kMessageBufferSize = 256;

bool IsTrimmedAtEnd(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || c == '.';
}

}  // namespace

std::string SystemErrorText(Platform& os, Dword code) {
  char buffer[kMessageBufferSize] = {};
  const Dword length =
      os.FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS |
                            win::FORMAT_MESSAGE_ARGUMENT_ARRAY,
                        code, 0, buffer, kMessageBufferSize);
  if (length == 0 || length > kMessageBufferSize)
    return {};
  std::string text(buffer, length);
  while (!text.empty() && IsTrimmedAtEnd(text.back()))
    text.pop_back();
  return text;
}

std::string OsFailureMessage(Platform& os, std::string_view action, Dword code) {
  std::string message(action);
  message += "（错误 ";
  message += std::to_string(static_cast<std::int32_t>(code));
  message += "：";
  message += SystemErrorText(os, code);
  message += "）";
  return message;
}

void CheckOs(Platform& os, bool ok, std::string_view action, std::string_view path) {
  if (ok)
    return;
  const Dword code = os.GetLastError();
  std::string fullAction(action);
  fullAction += path;
  throw ELoginUpdate(OsFailureMessage(os, fullAction, code));
}

}  // namespace lu
