#include "support/file_errors.h"

#include "failure/check_os.h"
#include "failure/errors.h"
#include "support/paths.h"

namespace lu {

namespace {

[[noreturn]] void RaiseWithPath(Platform& os, const char* what, const std::string& path,
                                Dword code) {
  // The system text first: FullPathOf is a Windows call of its own.
  const std::string systemText = SystemErrorText(os, code);
  throw EFileError(std::string(what) + " \"" + FullPathOf(os, path) + "\". " + systemText);
}

}  // namespace

void RaiseCannotOpen(Platform& os, const std::string& path, Dword code) {
  RaiseWithPath(os, "Cannot open file", path, code);
}

void RaiseCannotCreate(Platform& os, const std::string& path, Dword code) {
  RaiseWithPath(os, "Cannot create file", path, code);
}

void RaiseStreamReadError() {
  throw EFileError("Stream read error");
}

void RaiseStreamWriteError() {
  throw EFileError("Stream write error");
}

}  // namespace lu
