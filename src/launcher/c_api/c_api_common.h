// What every entry point of the C interface shares: argument checks, output
// into the caller's buffers, and the conversion of every failure into a code
// and a message. Each group of entry points is a file of its own, so that a
// static launcher links only the groups it calls.
#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "launcher_context.h"
#include "launcher_failure.h"
#include "login_update/launcher.h"
#include "support/dbcs.h"

namespace lu::capi {

// An output buffer that cannot take the whole text: LU_E_BUFFER.
class EBufferTooSmall : public EFailure {
 public:
  EBufferTooSmall() : EFailure("输出缓冲区太小") {}
};

[[noreturn]] void RefuseArgument(const std::string& what);

// A caller's NUL-terminated text; optional ones may be null and give "".
std::string TextArgument(const char* text, const char* name, bool optional = false);
std::u16string WideArgument(const wchar_t* text, const char* name, bool optional = false);
// A UTF-16 argument in the ANSI code page, strictly; a refusal names it.
std::string WideText(Context& ctx, const wchar_t* text, const char* name, bool optional = false);

template <typename T>
T& Required(T* pointer, const char* name) {
  if (!pointer)
    RefuseArgument(std::string("缺少 ") + name);
  return *pointer;
}

// Copies text into a fixed buffer, cut where a character ends; true when it
// all fitted.
bool CopyText(const DbcsState& dbcs, const std::string& text, char* buffer, std::size_t size);

// UTF-8 into a fixed buffer, cut where a character starts; true when it all
// fitted.
bool CopyUtf8(const std::string& text, char* buffer, std::size_t size);

// The whole text and its NUL into the caller's buffer, or EBufferTooSmall.
void OutputText(const std::string& text, char* buffer, DWORD size);
void OutputWide(const std::u16string& text, wchar_t* buffer, DWORD size);

void FillError(LU_ERROR* error, int code, const std::string& message);
int CodeOf(launcher::TFailureKind kind);
const char* InternalErrorText();

// Every entry point runs its body here: nothing leaves the library but a code.
template <typename Body>
int Guarded(LU_ERROR* error, Body&& body) {
  try {
    body();
    FillError(error, LU_OK, "");
    return LU_OK;
  } catch (const launcher::ELauncher& failure) {
    FillError(error, CodeOf(failure.Kind()), failure.Message());
    return CodeOf(failure.Kind());
  } catch (const EBufferTooSmall& failure) {
    FillError(error, LU_E_BUFFER, failure.Message());
    return LU_E_BUFFER;
  } catch (const EFailure& failure) {
    FillError(error, LU_E_SYSTEM, failure.Message());
    return LU_E_SYSTEM;
  } catch (const std::bad_alloc&) {
    FillError(error, LU_E_MEMORY, EOutOfMemory().Message());
    return LU_E_MEMORY;
  } catch (...) {
    FillError(error, LU_E_SYSTEM, InternalErrorText());
    return LU_E_SYSTEM;
  }
}

}  // namespace lu::capi
