// Conversions between the ANSI code page and Unicode. Into the code page they
// are strict: a character without a code of its own is refused, never
// replaced by a look-alike.
#pragma once

#include <string>
#include <string_view>

#include "support/context.h"

namespace lu::launcher {

// For display: bytes that do not decode become replacement characters.
std::string AnsiToUtf8(Context& ctx, std::string_view ansi);
std::u16string Utf16FromAnsi(Context& ctx, std::string_view ansi);
std::u16string Utf16FromUtf8(Context& ctx, std::string_view utf8);
// Raise ELauncher (CodePage) for text the code page cannot represent.
std::string AnsiFromUtf16(Context& ctx, std::u16string_view wide);
std::string AnsiFromUtf8(Context& ctx, std::string_view utf8);
// Raises ELauncher (CodePage) for bytes that are no text of the code page.
std::u16string StrictUtf16FromAnsi(Context& ctx, std::string_view ansi);

}  // namespace lu::launcher
