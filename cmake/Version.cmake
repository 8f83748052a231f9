# Writes the build-information header: the abbreviated revision of the source,
# taken from git at build time, or "0000000" for a build outside a git checkout.
# Run as: cmake -DSOURCE_DIR=<dir> -DOUTPUT=<header> -P Version.cmake
set(revision "0000000")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(
    COMMAND "${GIT_PROGRAM}" rev-parse HEAD
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE head
    RESULT_VARIABLE result
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(result EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${head}" 0 7 revision)
  endif()
endif()

set(content "// Generated at build time; do not edit.\n#ifndef TAVRIN_BASE_BUILD_INFO_H\n#define TAVRIN_BASE_BUILD_INFO_H\n#define BUILD_GIT_REVISION \"${revision}\"\n#endif\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
else()
  set(previous "")
endif()
if(NOT previous STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
