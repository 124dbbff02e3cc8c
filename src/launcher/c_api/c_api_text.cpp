// The conversions of texts between the ANSI code page, UTF-8 and UTF-16,
// and the version of the interface.
#include "ansi_text.h"
#include "c_api_common.h"
#include "launcher_context.h"
#include "platform/win32/win32_platform.h"
#include "reasons/reason_report.h"

using lu::capi::Guarded;
using lu::capi::OutputText;
using lu::capi::OutputWide;
using lu::capi::TextArgument;
using lu::capi::WideArgument;

extern "C" {

DWORD WINAPI LuGetVersion(void) {
  return LU_ABI_VERSION;
}

int WINAPI LuAnsiToUtf8(const char* ansi, char* buffer, DWORD size, LU_ERROR* error) {
  return Guarded(error, [&] {
    const std::string text = TextArgument(ansi, "ansi");
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    OutputText(lu::launcher::reasons::MessageUtf8(ctx, text), buffer, size);
  });
}

int WINAPI LuWideToAnsi(const wchar_t* wide, char* buffer, DWORD size, LU_ERROR* error) {
  return Guarded(error, [&] {
    const std::u16string text = WideArgument(wide, "wide");
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    OutputText(lu::launcher::AnsiFromUtf16(ctx, text), buffer, size);
  });
}

int WINAPI LuAnsiToWide(const char* ansi, wchar_t* buffer, DWORD size, LU_ERROR* error) {
  return Guarded(error, [&] {
    const std::string text = TextArgument(ansi, "ansi", true);
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    OutputWide(lu::launcher::reasons::MessageUtf16(ctx, text), buffer, size);
  });
}

}  // extern "C"
