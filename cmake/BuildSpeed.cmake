# What keeps the build short: precompiled headers and unity builds.
#
# Precompiled headers: the standard library, Boost, fmt, UniValue and (for the
# test programs) GoogleTest, which every file parses again and which never
# change between builds. The node's own headers stay out, so editing one
# rebuilds only the files that include it. A header is compiled once for each
# group of targets compiled with the same flags and definitions (clang refuses
# a header compiled with others); the first target of a group compiles it and
# the others reuse it.
#
# Unity builds: a target's files are compiled a batch at a time as one file
# (TAVRIN_UNITY_BATCH files for the node's code, TAVRIN_UNITY_BATCH_TEST for
# the test programs'), so the headers are parsed and the inline and template
# functions they share are compiled and instrumented once per batch instead of
# once per file (a third of the time for the test programs, half for the
# node). Names at file scope (anonymous namespaces, static functions) must
# therefore differ between the files of a folder, whatever the batch size: a
# file whose helpers share another's names keeps its whole text in a namespace
# named after the file. Files listed after ALONE are compiled on their own.
# The fuzzing build batches the node's folders the same way (its targets are
# one file each).
# The batch files include the sources by paths relative to themselves, so a
# checkout elsewhere compiles the same text and reuses the compiler cache
# (CMake's own unity builds write absolute paths).
#
#   tavrin_build_faster(<target> <group> node|test|qt|qttest [NO_UNITY] [ALONE <file>...])
#
# The kind names the precompiled headers (and, test or not, the batch size);
# NO_UNITY keeps the target's files apart.
#
# TAVRIN_PCH=OFF and TAVRIN_UNITY=OFF turn them off, e.g. to check that every
# file includes what it uses.
option(TAVRIN_PCH "Precompile the standard and library headers" ON)
option(TAVRIN_UNITY "Compile each target's files in batches (unity build)" ON)
# The test programs' files gain most from bigger batches (GoogleTest's and the
# fixtures' templates are shared by every file); the node's batches stay small,
# so that editing one of its files recompiles few others. A 16-file test batch
# takes up to about 1.3 GB to compile under the sanitizers.
# A build made once from a fresh clone (continuous integration, see .ci/run)
# gains most from 0, one batch of a whole folder: on two cores that compiles
# the node in two thirds and the test programs in half the time, at up to
# about 2 GB a compiler.
set(TAVRIN_UNITY_BATCH 8 CACHE STRING "Files per batch of the node's unity builds (0: a folder a batch)")
set(TAVRIN_UNITY_BATCH_TEST 16 CACHE STRING "Files per batch of the test programs' unity builds (0: a program a batch)")

set(TAVRIN_PCH_NODE_HEADERS
  <algorithm> <array> <atomic> <cassert> <chrono> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <exception> <functional> <iterator> <limits> <list>
  <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string> <thread>
  <type_traits> <unordered_map> <utility> <vector>
  <boost/filesystem.hpp> <boost/signals2/signal.hpp> <boost/thread/condition_variable.hpp>
  <boost/thread/mutex.hpp> <boost/thread/thread.hpp>
  <fmt/printf.h> <univalue.h>)
set(TAVRIN_PCH_TEST_HEADERS ${TAVRIN_PCH_NODE_HEADERS}
  <fstream> <random> <gtest/gtest.h> <gmock/gmock.h>)
# The GUI's files and its tests parse Qt's headers, the largest of all: the
# modules' umbrella headers are compiled once for each.
set(TAVRIN_PCH_QT_HEADERS ${TAVRIN_PCH_NODE_HEADERS} <QtWidgets> <QtNetwork>)
set(TAVRIN_PCH_QTTEST_HEADERS ${TAVRIN_PCH_QT_HEADERS} <fstream> <random> <QtTest>)

function(tavrin_build_faster target group kind)
  cmake_parse_arguments(PARSE_ARGV 3 arg "NO_UNITY" "" "ALONE")
  if(TAVRIN_UNITY AND NOT arg_NO_UNITY)
    if(kind MATCHES "test$")
      tavrin_unity_batches(${target} "${arg_ALONE}" ${TAVRIN_UNITY_BATCH_TEST})
    else()
      tavrin_unity_batches(${target} "${arg_ALONE}" ${TAVRIN_UNITY_BATCH})
    endif()
  endif()
  if(NOT TAVRIN_PCH)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY TAVRIN_PCH_OWNER_${group})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    string(TOUPPER "${kind}" kind)
    target_precompile_headers(${target} PRIVATE ${TAVRIN_PCH_${kind}_HEADERS})
    set_property(GLOBAL PROPERTY TAVRIN_PCH_OWNER_${group} ${target})
  endif()
endfunction()

function(tavrin_unity_batches target alone size)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batched "")
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    get_filename_component(name "${path}" NAME)
    if(path MATCHES "\\.cpp$" AND NOT name IN_LIST alone)
      list(APPEND batched "${path}")
    endif()
  endforeach()
  list(SORT batched)
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  if(size EQUAL 0)
    set(size ${count})
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}")
  set(batch 0)
  set(content "")
  set(in_batch 0)
  foreach(path IN LISTS batched)
    file(RELATIVE_PATH relative "${dir}" "${path}")
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL size)
      file(CONFIGURE OUTPUT "${dir}/batch_${batch}.cpp" CONTENT "${content}" @ONLY)
      target_sources(${target} PRIVATE "${dir}/batch_${batch}.cpp")
      math(EXPR batch "${batch} + 1")
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    file(CONFIGURE OUTPUT "${dir}/batch_${batch}.cpp" CONTENT "${content}" @ONLY)
    target_sources(${target} PRIVATE "${dir}/batch_${batch}.cpp")
  endif()
  # Still listed, for editors; compiled through the batches.
  set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()
