# GoogleTest programs registered with CTest one suite to an entry: an entry
# runs every test of its suite in one process (--gtest_filter=Suite.*), so a
# run starts a few hundred sanitized processes instead of well over a
# thousand (each start and exit leak check costs a good part of a second).
# The tests named in ALONE keep an entry of their own, under their full name,
# which their suite's entry leaves out: the long ones (ordered by their cost)
# and those with properties of their own. The suites are listed again after
# each build of the program, as CMake's own discovery does.
#
# A test that skips inside a suite's entry leaves the entry passed; only an
# entry of its own reports a test as skipped.
#
# tavrin_add_test_suites(<target> [TIMEOUT <seconds>] [ENVIRONMENT <var=value>]
#                        [ALONE <Suite.Test>...])
set(TAVRIN_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/TestSuitesAdd.cmake")

function(tavrin_add_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;ENVIRONMENT" "ALONE")
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  # Rewritten only when the list changes, which lists the suites again.
  list(JOIN arg_ALONE "\n" alone)
  file(CONFIGURE OUTPUT "${base}_alone.txt" CONTENT "${alone}\n" @ONLY)
  add_custom_command(OUTPUT "${base}.cmake"
    COMMAND "${CMAKE_COMMAND}"
      -D "EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
      -D "ALONE_FILE=${base}_alone.txt"
      -D "TIMEOUT=${arg_TIMEOUT}"
      -D "ENVIRONMENT=${arg_ENVIRONMENT}"
      -D "OUTPUT=${base}.cmake"
      -P "${TAVRIN_TEST_SUITES_SCRIPT}"
    DEPENDS ${target} "${base}_alone.txt" "${TAVRIN_TEST_SUITES_SCRIPT}"
    COMMENT "Listing the test suites of ${target}"
    VERBATIM)
  add_custom_target(${target}_suites ALL DEPENDS "${base}.cmake")
  file(CONFIGURE OUTPUT "${base}_include.cmake" CONTENT [=[
if(EXISTS "@base@.cmake")
  include("@base@.cmake")
else()
  add_test(@target@_NOT_BUILT @target@_NOT_BUILT)
endif()
]=] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
