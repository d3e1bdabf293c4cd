# How the test programs, their support library and the benchmarks are compiled. They are most of
# what a build compiles and links, and CI may run on a machine of two cores:
# - line tables only (-g1): a failed test's backtrace, gdb's `bt` and the sanitizers' reports still
#   name file and line, while full debug information made their objects and their many links
#   several times larger and slower;
# - -Og for the tests: the optimiser's passes that keep code debuggable, a fifth less compile time
#   than -O1 for test code, itself a quarter less than -O2 (the code under test is the core
#   library's, built as it ships); _FORTIFY_SOURCE still applies, as at any optimisation level. The
#   benchmarks keep -O2: many measure the core against a reference written in the benchmark itself;
# - one precompiled header for the tests and their support library (GoogleTest with gmock,
#   nlohmann json, fmt and the standard headers nearly every test includes), made once with the
#   support library;
# - the sources of one test program compiled ORVALO_TEST_UNITY_BATCH at a time as one unit
#   (0 compiles each file alone, as one may want while editing a single test): sixteen parse the
#   headers of the core and instantiate GoogleTest's and json's templates a fifth less often than
#   eight did, and a test program of up to sixteen files is one unit.
# A precompiled header is used only by a compile with the same code generation options as the one
# that made it: every user below gets the same debug level and the compiler's default
# position-independent code (executables and the static support library alike).
option(ORVALO_PRECOMPILED_HEADERS "precompiled headers for the test programs and the core's modules" ON)
set(ORVALO_TEST_UNITY_BATCH 16 CACHE STRING "test sources compiled together per unit (0: one file each)")

# Named by its path below the checkout (its root is an include folder of the core and of every
# test), not by an absolute path: the precompiled header then reads the same in every clone, and the
# compiler cache reuses it and every object made with it.
set(ORVALO_JSON_INSTANTIATIONS_HEADER [["cmake/json_instantiations.h"]])

set(ORVALO_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <cstring> <expected>
  <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set> <sstream>
  <string> <string_view> <thread> <utility> <vector>
  <fcntl.h> <signal.h> <sys/stat.h> <sys/wait.h> <unistd.h>
  ${ORVALO_JSON_INSTANTIATIONS_HEADER})

# The core's modules: the outside and standard headers most of their sources include, and the
# JSON library's templates declared as compiled once in the core (cmake/json_instantiations.h). One
# header, made with orvalo_core_objects, serves every module: their compile settings are the same.
set(ORVALO_CORE_PCH_HEADERS
  <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <expected> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <span> <string> <string_view> <thread> <utility> <vector>
  ${ORVALO_JSON_INSTANTIATIONS_HEADER})
function(orvalo_core_pch target)
  # The definitions, whether or not the declarations are seen (they are only with the header).
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/json_instantiations.cpp")
  if(NOT ORVALO_PRECOMPILED_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ORVALO_CORE_PCH_HEADERS})
  get_property(modules GLOBAL PROPERTY ORVALO_MODULE_OBJECTS)
  foreach(module IN LISTS modules)
    target_precompile_headers(${module} REUSE_FROM ${target})
  endforeach()
endfunction()

# Compile settings of every test and benchmark program, the support library and the build paths.
# BENCHMARK: at -O2, as the core.
function(orvalo_test_code target)
  cmake_parse_arguments(A "BENCHMARK" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE -g1)
  if(NOT A_BENCHMARK)
    target_compile_options(${target} PRIVATE -Og)
  endif()
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()

# The support library makes the precompiled header (tests/CMakeLists.txt).
function(orvalo_test_pch_owner target)
  orvalo_test_code(${target})
  if(ORVALO_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ORVALO_TEST_PCH_HEADERS})
  endif()
endfunction()

# ORVALO_TEST_UNITY_SKIP (tests/CMakeLists.txt): sources compiled alone (paths below tests/).
# A benchmark: -g1, -O2 and no precompiled header (the tests' is made at -Og).
# A test program: the settings above and the support library's precompiled header.
# UNITY: its sources compiled in batches. The batch files include the sources by their path below
# the checkout (its root is an include folder of every test), so they read the same in every
# clone and the compiler cache can reuse their objects.
function(orvalo_benchmark_program target)
  orvalo_test_code(${target} BENCHMARK)
  orvalo_unshipped_target(${target})
endfunction()

function(orvalo_test_program target)
  cmake_parse_arguments(A "UNITY" "" "" ${ARGN})
  orvalo_test_code(${target})
  if(ORVALO_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM orvalo_test_support)
  endif()
  if(NOT A_UNITY OR ORVALO_TEST_UNITY_BATCH LESS_EQUAL 0)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(batched "")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE file)
    cmake_path(RELATIVE_PATH file BASE_DIRECTORY "${PROJECT_SOURCE_DIR}/tests" OUTPUT_VARIABLE below_tests)
    if(NOT file MATCHES "\\.cpp$" OR below_tests MATCHES "^\\.\\." OR below_tests IN_LIST ORVALO_TEST_UNITY_SKIP)
      continue()
    endif()
    list(APPEND batched "${file}")
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  list(SORT batched)
  set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  # ceil(count / batch size) units of nearly equal size, each a run of neighbouring files.
  math(EXPR units "(${count} + ${ORVALO_TEST_UNITY_BATCH} - 1) / ${ORVALO_TEST_UNITY_BATCH}")
  math(EXPR last "${units} - 1")
  foreach(unit RANGE ${last})
    math(EXPR first "${unit} * ${count} / ${units}")
    math(EXPR end "(${unit} + 1) * ${count} / ${units}")
    set(text "")
    foreach(index RANGE ${first} ${end})
      if(index EQUAL end)
        break()
      endif()
      list(GET batched ${index} file)
      cmake_path(RELATIVE_PATH file BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE below_root)
      string(APPEND text "#include \"${below_root}\"\n")
    endforeach()
    set(unity "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${unit}.cpp")
    file(CONFIGURE OUTPUT "${unity}" CONTENT "${text}")
    target_sources(${target} PRIVATE "${unity}")
  endforeach()
endfunction()
