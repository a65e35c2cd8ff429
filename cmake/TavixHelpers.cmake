# Warnings and sanitizers for our own targets; outside code keeps its own flags.
function(tavix_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # g++ 12's optimiser reports false positives inside libstdc++ (std::string copies, variant
  # storage); they stay warnings in optimised builds instead of failing them.
  # These are g++ warning names; clang (the fuzz build) rejects unknown ones.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=maybe-uninitialized
                                             -Wno-error=array-bounds -Wno-error=stringop-overflow
                                             -Wno-error=stringop-overread -Wno-error=dangling-pointer
                                             -Wno-error=free-nonheap-object)
  endif()
  if(TAVIX_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# tavix_library(name SOURCES ... [DEPS ...] [PUBLIC_INCLUDE dir])
function(tavix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tavix_target_options(${name})
endfunction()

# tavix_executable(name SOURCES ... [DEPS ...])
function(tavix_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  tavix_target_options(${name})
endfunction()

# tavix_test(name SOURCES ... [DEPS ...] [TIMEOUT seconds])
# One GoogleTest executable, each of its tests registered with CTest and a timeout.
function(tavix_test name)
  if(NOT TAVIX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  tavix_target_options(${name})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# tavix_benchmark(name SOURCES ... [DEPS ...]): built everywhere, run by bench/run.
# A one-iteration smoke run keeps benchmarks compiling and working in the test suite.
function(tavix_benchmark name)
  if(NOT TAVIX_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  tavix_target_options(${name})
  if(TAVIX_BUILD_TESTS)
    add_test(NAME bench-smoke.${name} COMMAND ${name} --benchmark_min_time=0)
    set_tests_properties(bench-smoke.${name} PROPERTIES TIMEOUT 300 LABELS bench-smoke)
  endif()
endfunction()
