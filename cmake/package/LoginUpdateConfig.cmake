# find_package(LoginUpdate): the launcher kit for the architecture of the
# project that asks, and the paths of the helper and the command-line tool.
#   LoginUpdate::Launcher        the DLL through its import library
#   LoginUpdate::LauncherStatic  the static library (MinGW-w64), defines LU_LAUNCHER_STATIC
#                                and carries what its link needs, also in a C-only project
#   LoginUpdate_WORKER_EXE, LoginUpdate_TOOL_EXE
get_filename_component(_lu_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_lu_arch x64)
else()
  set(_lu_arch x86)
endif()

# The libraries are MinGW-w64's. MSVC links the DLL through an import library
# made from the .def (see the guide), not through this file.
if(MSVC)
  set(LoginUpdate_FOUND FALSE)
  string(CONCAT LoginUpdate_NOT_FOUND_MESSAGE
         "the package's CMake targets are for MinGW-w64; with MSVC make LoginUpdateLauncher.lib from "
         "${_lu_prefix}/lib/${_lu_arch}/LoginUpdateLauncher.def with lib /def (see the guide)")
  unset(_lu_arch)
  unset(_lu_prefix)
  return()
endif()

# A launcher built against a package that lacks the helper would build and
# then fail at its first update: refuse here, naming the file.
foreach(_lu_file bin/LoginUpdateWorker.exe bin/login-update.exe bin/${_lu_arch}/LoginUpdateLauncher.dll
                 lib/${_lu_arch}/libLoginUpdateLauncher.dll.a lib/${_lu_arch}/libLoginUpdateLauncher.a
                 include/login_update/launcher.h)
  if(NOT EXISTS "${_lu_prefix}/${_lu_file}")
    set(LoginUpdate_FOUND FALSE)
    set(LoginUpdate_NOT_FOUND_MESSAGE
        "the package at ${_lu_prefix} lacks ${_lu_file}: unpack the whole LoginUpdate zip again")
    unset(_lu_file)
    unset(_lu_arch)
    unset(_lu_prefix)
    return()
  endif()
endforeach()
unset(_lu_file)

if(NOT TARGET LoginUpdate::Launcher)
  add_library(LoginUpdate::Launcher SHARED IMPORTED)
  set_target_properties(LoginUpdate::Launcher PROPERTIES
    IMPORTED_LOCATION "${_lu_prefix}/bin/${_lu_arch}/LoginUpdateLauncher.dll"
    IMPORTED_IMPLIB "${_lu_prefix}/lib/${_lu_arch}/libLoginUpdateLauncher.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_lu_prefix}/include")

  # The kit is C++ inside: its runtime comes into the exe whole (-static), so
  # that the exe imports only system DLLs and a C link needs no C++ driver.
  add_library(LoginUpdate::LauncherStatic STATIC IMPORTED)
  set_target_properties(LoginUpdate::LauncherStatic PROPERTIES
    IMPORTED_LOCATION "${_lu_prefix}/lib/${_lu_arch}/libLoginUpdateLauncher.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_lu_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS LU_LAUNCHER_STATIC
    INTERFACE_LINK_OPTIONS -static
    INTERFACE_LINK_LIBRARIES "stdc++;advapi32;user32")
endif()

set(LoginUpdate_WORKER_EXE "${_lu_prefix}/bin/LoginUpdateWorker.exe")
set(LoginUpdate_TOOL_EXE "${_lu_prefix}/bin/login-update.exe")
unset(_lu_arch)
unset(_lu_prefix)
