#include "ansi_text.h"

#include <limits>

#include "failure/check_os.h"
#include "launcher_failure.h"
#include "platform/win_constants.h"

namespace lu::launcher {

namespace {

constexpr char kNotRepresentable[] = "文本含有当前 ANSI 代码页无法表示的字符";
constexpr char kNotUtf8[] = "文本不是有效的 UTF-8";

int CheckedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max() / 4))
    throw ELauncher(TFailureKind::Argument, "文本过长");
  return static_cast<int>(size);
}

std::u16string ToUtf16(Context& ctx, unsigned codePage, Dword flags, std::string_view text,
                       const char* refusal) {
  if (text.empty())
    return {};
  Platform& os = ctx.Os;
  const int length = CheckedLength(text.size());
  const int needed = os.MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
  if (needed == 0 && os.GetLastError() == win::ERROR_NO_UNICODE_TRANSLATION)
    throw ELauncher(TFailureKind::CodePage, refusal);
  CheckOs(os, needed > 0, "转换文本");
  std::u16string wide(static_cast<std::size_t>(needed), u'\0');
  CheckOs(
      os,
      os.MultiByteToWideChar(codePage, flags, text.data(), length, wide.data(), needed) == needed,
      "转换文本");
  return wide;
}

std::string FromUtf16(Context& ctx, unsigned codePage, Dword flags, std::u16string_view wide,
                      bool* usedDefault) {
  if (wide.empty())
    return {};
  Platform& os = ctx.Os;
  const int length = CheckedLength(wide.size());
  const int needed =
      os.WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, usedDefault);
  if (needed == 0 && os.GetLastError() == win::ERROR_NO_UNICODE_TRANSLATION)
    throw ELauncher(TFailureKind::CodePage, kNotRepresentable);
  CheckOs(os, needed > 0, "转换文本");
  std::string text(static_cast<std::size_t>(needed), '\0');
  CheckOs(os,
          os.WideCharToMultiByte(codePage, flags, wide.data(), length, text.data(), needed,
                                 usedDefault) == needed,
          "转换文本");
  return text;
}

}  // namespace

std::string AnsiToUtf8(Context& ctx, std::string_view ansi) {
  return FromUtf16(ctx, win::CP_UTF8, 0, ToUtf16(ctx, win::CP_ACP, 0, ansi, kNotRepresentable),
                   nullptr);
}

std::u16string Utf16FromAnsi(Context& ctx, std::string_view ansi) {
  return ToUtf16(ctx, win::CP_ACP, 0, ansi, kNotRepresentable);
}

std::u16string Utf16FromUtf8(Context& ctx, std::string_view utf8) {
  return ToUtf16(ctx, win::CP_UTF8, 0, utf8, kNotUtf8);
}

std::string AnsiFromUtf16(Context& ctx, std::u16string_view wide) {
  bool usedDefault = false;
  // Without WC_NO_BEST_FIT_CHARS Windows writes a look-alike (a plain "a" for
  // an accented one, a backslash for the yen sign) and does not even report it.
  std::string ansi = FromUtf16(ctx, win::CP_ACP, win::WC_NO_BEST_FIT_CHARS, wide, &usedDefault);
  if (usedDefault)
    throw ELauncher(TFailureKind::CodePage, kNotRepresentable);
  return ansi;
}

std::string AnsiFromUtf8(Context& ctx, std::string_view utf8) {
  return AnsiFromUtf16(ctx, ToUtf16(ctx, win::CP_UTF8, win::MB_ERR_INVALID_CHARS, utf8, kNotUtf8));
}

std::u16string StrictUtf16FromAnsi(Context& ctx, std::string_view ansi) {
  return ToUtf16(ctx, win::CP_ACP, win::MB_ERR_INVALID_CHARS, ansi, kNotRepresentable);
}

}  // namespace lu::launcher
