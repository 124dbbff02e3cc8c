# find_package(LoginUpdate): the launcher kit for the architecture of the
# project that asks, and the paths of the helper and the command-line tool.
#   LoginUpdate::Launcher        the DLL through its import library
#   LoginUpdate::LauncherStatic  the static library (MinGW-w64), defines LU_LAUNCHER_STATIC
#   LoginUpdate_WORKER_EXE, LoginUpdate_TOOL_EXE
get_filename_component(_lu_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_lu_arch x64)
else()
  set(_lu_arch x86)
endif()

if(NOT TARGET LoginUpdate::Launcher)
  add_library(LoginUpdate::Launcher SHARED IMPORTED)
  set_target_properties(LoginUpdate::Launcher PROPERTIES
    IMPORTED_LOCATION "${_lu_prefix}/bin/${_lu_arch}/LoginUpdateLauncher.dll"
    IMPORTED_IMPLIB "${_lu_prefix}/lib/${_lu_arch}/libLoginUpdateLauncher.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_lu_prefix}/include")

  add_library(LoginUpdate::LauncherStatic STATIC IMPORTED)
  set_target_properties(LoginUpdate::LauncherStatic PROPERTIES
    IMPORTED_LOCATION "${_lu_prefix}/lib/${_lu_arch}/libLoginUpdateLauncher.a"
    IMPORTED_LINK_INTERFACE_LANGUAGES CXX
    INTERFACE_INCLUDE_DIRECTORIES "${_lu_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS LU_LAUNCHER_STATIC
    INTERFACE_LINK_LIBRARIES "advapi32;user32")
endif()

set(LoginUpdate_WORKER_EXE "${_lu_prefix}/bin/LoginUpdateWorker.exe")
set(LoginUpdate_TOOL_EXE "${_lu_prefix}/bin/login-update.exe")
unset(_lu_arch)
unset(_lu_prefix)
