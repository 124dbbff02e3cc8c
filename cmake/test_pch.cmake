# One precompiled header of GoogleTest and the standard headers the tests use,
# built once per build and shared by every test program compiled with the
# same options: those headers are a fifth of a test source's compile time.
# Only GoogleTest programs take it: in another (the payload, the launcher
# stand-in) it would link GoogleTest in. A program the header does not fit
# (other options) compiles without it, as the compiler ignores a header that
# does not match: nothing depends on it.
function(lu_share_test_pch)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/test_pch_host.cpp CONTENT "")
  add_library(LuTestPch OBJECT ${CMAKE_CURRENT_BINARY_DIR}/test_pch_host.cpp)
  target_link_libraries(LuTestPch PRIVATE LuTestLib)
  target_precompile_headers(LuTestPch PRIVATE <gtest/gtest.h> <algorithm> <cstdint> <functional>
                            <map> <memory> <optional> <set> <string> <vector>)
  get_target_property(host_options LuTestPch COMPILE_OPTIONS)
  lu_targets_under(${CMAKE_CURRENT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND options STREQUAL host_options
       AND (libraries MATCHES "GTest::gtest_main|LuTestE2EMain"))
      target_precompile_headers(${target} REUSE_FROM LuTestPch)
      set_target_properties(${target} PROPERTIES PCH_WARN_INVALID OFF)
    endif()
  endforeach()
endfunction()
