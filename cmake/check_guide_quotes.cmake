# Every example file must stand in the guide word for word, so that what the
# guide shows is what the build compiles.
file(READ ${GUIDE} guide)
foreach(example IN LISTS EXAMPLES)
  file(READ ${example} text)
  # A batch file keeps its CR LF line ends; the guide quotes its lines.
  string(REPLACE "\r\n" "\n" text "${text}")
  string(FIND "${guide}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${GUIDE} does not quote ${example} as it stands")
  endif()
endforeach()
list(LENGTH EXAMPLES count)
message(STATUS "the guide quotes all ${count} examples")
