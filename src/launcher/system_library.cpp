#include "system_library.h"

#include "failure/check_os.h"
#include "launcher_failure.h"
#include "platform/win_constants.h"

namespace lu::launcher {

TSystemLibrary::TSystemLibrary(Platform& os, const std::string& name)
    : os_(os), name_(name), module_(os.LoadLibraryExA(name, win::LOAD_LIBRARY_SEARCH_SYSTEM32)) {
  if (module_ == 0)
    throw ELauncher(TFailureKind::System,
                    OsFailureMessage(os, "加载系统库 " + name, os.GetLastError()));
}

TSystemLibrary::~TSystemLibrary() {
  os_.FreeLibrary(module_);
}

Proc TSystemLibrary::Function(const std::string& name) const {
  const Proc function = os_.GetProcAddress(module_, name);
  if (function == 0)
    throw ELauncher(
        TFailureKind::System,
        OsFailureMessage(os_, "在系统库 " + name_ + " 中查找 " + name, os_.GetLastError()));
  return function;
}

}  // namespace lu::launcher
