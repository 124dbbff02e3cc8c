# What `cmake --install` puts in place, the same layout as the release
# package: the 32-bit build adds the helper and the tool, each build its own
# architecture of the launcher kit.
include(CMakePackageConfigHelpers)
install(FILES include/login_update/launcher.h include/login_update/launcher.hpp
        DESTINATION include/login_update)
install(FILES docs/launcher-guide.md DESTINATION doc)
install(FILES LICENSE CHANGELOG.md cmake/package/README.md DESTINATION .)
install(FILES cmake/package/toolchain/mingw-i686.cmake cmake/package/toolchain/mingw-x86_64.cmake
        DESTINATION toolchain)
install(FILES cmake/package/example/CMakeLists.txt cmake/package/example/launcher.c
        DESTINATION example)
install(PROGRAMS publisher/sign-release.sh DESTINATION publisher)
install(DIRECTORY docs/recipes/ DESTINATION recipes)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/LoginUpdateConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES cmake/package/LoginUpdateConfig.cmake
              ${CMAKE_BINARY_DIR}/package/LoginUpdateConfigVersion.cmake
        DESTINATION lib/cmake/LoginUpdate)
