/*
 * Holds one system DLL for the lifetime of an object and turns a failed load or lookup into an
 * ELauncher; an address from Function may be called only while that object lives.
 */
#include "trust/system_library.h"

#include "failure/check_os.h"
#include "launcher_failure.h"
#include "platform/win_constants.h"

namespace lu::launcher {

TSystemLibrary::TSystemLibrary(Platform& os, TrustPlatform& trust, const std::string& name)
    : os_(os),
      trust_(trust),
      name_(name),
      module_(trust.LoadLibraryExA(name, win::LOAD_LIBRARY_SEARCH_SYSTEM32)) {
  if (module_ == 0)
    throw ELauncher(TFailureKind::System,
                    OsFailureMessage(os, "加载系统库 " + name, os.GetLastError()));
}

// Not run when the constructor throws, so module_ is never 0 here.
TSystemLibrary::~TSystemLibrary() {
  trust_.FreeLibrary(module_);
}

Proc TSystemLibrary::Function(const std::string& name) const {
  const Proc function = trust_.GetProcAddress(module_, name);
  if (function == 0)
    throw ELauncher(
        TFailureKind::System,
        OsFailureMessage(os_, "在系统库 " + name_ + " 中查找 " + name, os_.GetLastError()));
  return function;
}

}  // namespace lu::launcher
