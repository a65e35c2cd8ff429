include(TavixUnityAlone)
include(TavixPch)

# Warnings and sanitizers for our own targets; outside code keeps its own flags.
# tavix_target_options(target [PCH lib|test|none]): which shared precompiled headers the
# target's sources read (cmake/TavixPch.cmake); lib unless told.
function(tavix_target_options target)
  cmake_parse_arguments(ARG "" "PCH" "" ${ARGN})
  if(NOT ARG_PCH)
    set(ARG_PCH lib)
  endif()
  tavix_use_pch(${target} ${ARG_PCH})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(TAVIX_UNITY)
    tavix_unity_alone(${target})
    # In a batch every source is an included file, and g++ then warns about any class that
    # holds a type from a source's anonymous namespace (coroutine frames do), which is harmless.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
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
    # UBSan's null and alignment checks guard every member access: at -O0 they doubled the code
    # and put megabytes of check records in each object (compile time, link time and every
    # process start). AddressSanitizer reports a null dereference itself, and x86-64 does not
    # fault on misaligned access (our binary readers copy with memcpy), so those two are left out.
    # For the same reason so are `vptr` (a type check on every member call of a polymorphic
    # class, with a type record per class) and `pointer-overflow` (every iterator step of the
    # standard library): with them an object of tests compiled 10-20 % slower and carried four
    # times the initialised data, which every process start registers and every exit's leak
    # check scans. AddressSanitizer still reports any access a wrapped pointer would make.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                             -fno-sanitize=null,alignment,vptr,pointer-overflow
                                             -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    # Executables are linked at a fixed address: a position-independent sanitizer build of the
    # studio carries millions of relative relocations, which made every process start (each test,
    # each child a test runs) take a second or more before main. Only these test builds do this;
    # other builds keep the compiler's position-independent default.
    target_link_options(${target} PRIVATE -fsanitize=address,undefined -no-pie)
  endif()
endfunction()

# tavix_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [PCH lib|none])
# PCH none for a target whose outside packages change the compile flags (GTK's -pthread): the
# shared precompiled header must be read with the flags it was built with.
function(tavix_library name)
  cmake_parse_arguments(ARG "" "PCH" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tavix_target_options(${name} PCH "${ARG_PCH}")
endfunction()

# tavix_executable(name SOURCES ... [DEPS ...] [PCH lib|none])
function(tavix_executable name)
  cmake_parse_arguments(ARG "" "PCH" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  tavix_target_options(${name} PCH "${ARG_PCH}")
endfunction()

# tavix_test(name SOURCES ... [DEPS ...] [TIMEOUT seconds])
# GoogleTest sources with CTest entries, one per test, each with a timeout. The tests of one
# folder are linked into one program (tavix_tests_<folder>): under AddressSanitizer linking
# costs more than most tests take. `name` stays a target of its own (an object library), so
# target_compile_definitions, target_sources and add_dependencies on it keep working; each
# suite of it runs in one process (see tavix_discover_tests), each test with the largest
# TIMEOUT given in that folder. TAVIX_MERGE_TESTS=OFF gives every name its own program again.
option(TAVIX_MERGE_TESTS "Link the tests of a folder into one program" ON)
function(tavix_test name)
  if(NOT TAVIX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT TAVIX_MERGE_TESTS)
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock tavix_test_main)
    tavix_target_options(${name} PCH test)
    tavix_discover_tests(${name} ${ARG_TIMEOUT})
    return()
  endif()

  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # PUBLIC: the folder's program links what the objects need.
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gmock)
  tavix_target_options(${name} PCH test)

  get_directory_property(parts TAVIX_TEST_PARTS)
  if(NOT parts)
    cmake_language(DEFER CALL tavix_test_program)
  endif()
  set_property(DIRECTORY APPEND PROPERTY TAVIX_TEST_PARTS ${name})
  get_directory_property(timeout TAVIX_TEST_TIMEOUT)
  if(NOT timeout OR ARG_TIMEOUT GREATER timeout)
    set_property(DIRECTORY PROPERTY TAVIX_TEST_TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# Runs at the end of a folder's CMakeLists.txt: its one test program.
function(tavix_test_program)
  get_directory_property(parts TAVIX_TEST_PARTS)
  get_directory_property(timeout TAVIX_TEST_TIMEOUT)
  get_directory_property(alone TAVIX_TEST_SUITES_ALONE)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "[^A-Za-z0-9]" "_" folder "${folder}")
  set(program tavix_tests_${folder})
  add_executable(${program})
  target_link_libraries(${program} PRIVATE ${parts} tavix_test_main)
  tavix_target_options(${program} PCH none)
  tavix_discover_tests(${program} ${timeout} "${alone}")
endfunction()

# tavix_test_suites_alone(Suite ...): in this folder, each test of these suites still runs in a
# process of its own, for tests that share state the program keeps once per process.
function(tavix_test_suites_alone)
  set_property(DIRECTORY APPEND PROPERTY TAVIX_TEST_SUITES_ALONE ${ARGN})
endfunction()

# One CTest entry per GoogleTest suite (cmake/TavixListSuites.cmake), listed when the program
# links; `ctest -R Suite` runs a suite, the program's --gtest_filter one test of it.
function(tavix_discover_tests program timeout)
  set(alone "")
  if(ARGC GREATER 2)
    string(REPLACE ";" "," alone "${ARGV2}")
  endif()
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_suites.cmake)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DOUT=${suites_file}
            -DWORKDIR=${CMAKE_CURRENT_SOURCE_DIR} -DTIMEOUT=${timeout} -DALONE=${alone}
            -P ${PROJECT_SOURCE_DIR}/cmake/TavixListSuites.cmake
    BYPRODUCTS ${suites_file}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${suites_file}]==])\n"
    "  include([==[${suites_file}]==])\n"
    "else()\n"
    "  add_test([==[${program}_NOT_BUILT]==] [==[${program}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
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
