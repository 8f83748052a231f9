# Run by tavrin_add_test_suites (TestSuites.cmake) after each build of a
# GoogleTest program: lists its tests and writes the CTest file that adds one
# entry per suite and one per test named in ALONE_FILE.
# Input: EXECUTABLE, WORKING_DIR, ALONE_FILE, TIMEOUT, ENVIRONMENT, OUTPUT.
cmake_policy(VERSION 3.25)
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}): ${errors}")
endif()
file(STRINGS "${ALONE_FILE}" alone)

# A parameterised test's line ends in a comment naming its parameter, which
# may hold any character: only the names are kept.
string(REGEX REPLACE "[ ]+#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(script "")
set(properties "TIMEOUT [==[${TIMEOUT}]==] WORKING_DIRECTORY [==[${WORKING_DIR}]==]")
if(ENVIRONMENT)
  string(APPEND properties " ENVIRONMENT [==[${ENVIRONMENT}]==]")
endif()

macro(add_suite)
  if(suite AND in_suite GREATER 0)
    set(filter "${suite}.*")
    if(left_out)
      list(JOIN left_out ":" excluded)
      string(APPEND filter "-${excluded}")
    endif()
    string(APPEND script "add_test([=[${suite}]=] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([=[${suite}]=] PROPERTIES ${properties})\n")
  endif()
endmacro()

set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
    add_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(in_suite 0)
    set(left_out "")
  elseif(line MATCHES "^  ([A-Za-z0-9_/]+)$")
    set(test "${suite}.${CMAKE_MATCH_1}")
    # Disabled tests run in neither kind of entry, as without the listing.
    if(test MATCHES "(^|[./])DISABLED_")
      continue()
    endif()
    if(test IN_LIST alone)
      list(APPEND left_out "${test}")
      string(APPEND script "add_test([=[${test}]=] [==[${EXECUTABLE}]==] [==[--gtest_filter=${test}]==])\n"
        "set_tests_properties([=[${test}]=] PROPERTIES ${properties} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    else()
      math(EXPR in_suite "${in_suite} + 1")
    endif()
  elseif(NOT line STREQUAL "" AND NOT line MATCHES "^Running main\\(\\) from ")
    message(FATAL_ERROR "${EXECUTABLE}: a line of its test list not understood: '${line}'")
  endif()
endforeach()
add_suite()
file(WRITE "${OUTPUT}" "${script}")
