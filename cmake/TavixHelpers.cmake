include(TavixUnityAlone)
include(TavixPch)
include(TavixGroups)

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

# tavix_group_add(TEST|LIBRARY <group> <target> <finish>): the first target of a kind defers
# <finish> to the end of the configure step, which builds that kind's groups.
function(tavix_group_add kind group name finish)
  get_property(groups GLOBAL PROPERTY TAVIX_${kind}_GROUP_NAMES)
  if(NOT groups)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ${finish})
  endif()
  if(NOT group IN_LIST groups)
    set_property(GLOBAL APPEND PROPERTY TAVIX_${kind}_GROUP_NAMES ${group})
  endif()
  set_property(GLOBAL APPEND PROPERTY TAVIX_${kind}_GROUP_${group} ${name})
endfunction()

# A target's sources with absolute paths (those of a generator expression as they are), for a
# group's unit, which is defined in another folder.
function(tavix_absolute_sources target out)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(result "")
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "^\\$<")
      get_filename_component(src "${src}" ABSOLUTE BASE_DIR "${dir}")
    endif()
    list(APPEND result "${src}")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# tavix_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [PCH lib|none])
# PCH none for a target whose outside packages change the compile flags (GTK's -pthread): the
# shared precompiled header must be read with the flags it was built with. A library of a group
# (TAVIX_LIBRARY_GROUPS in cmake/TavixGroups.cmake) compiles with the group's other libraries in
# one unit when the configure step ends (tavix_library_groups); until then it is an ordinary
# target, so target_sources and target_compile_definitions on it keep working.
option(TAVIX_MERGE_LIBRARIES "Compile the libraries of a group of folders as one unit" ON)
function(tavix_library name)
  cmake_parse_arguments(ARG "" "PCH" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tavix_target_options(${name} PCH "${ARG_PCH}")
  if(TAVIX_MERGE_LIBRARIES AND (NOT ARG_PCH OR ARG_PCH STREQUAL "lib") AND NOT name IN_LIST TAVIX_LIBRARIES_ALONE)
    tavix_group_of(TAVIX_LIBRARY_GROUPS "${CMAKE_CURRENT_SOURCE_DIR}" group)
    if(NOT group STREQUAL "")
      tavix_group_add(LIBRARY ${group} ${name} tavix_library_groups)
    endif()
  endif()
endfunction()

# Runs once every CMakeLists.txt has been read. Each group's sources compile as one object
# library (tavix_library_unit_<group>), with the include folders and definitions each library
# had, and every library of the group archives that one object. Each library links only what it
# declares: the group batches the compile, it does not widen the libraries' links. The object
# holds every member's code, so a program that takes it needs what all members need:
# tavix_group_programs links each program to the whole of every group it reaches.
function(tavix_library_groups)
  get_property(groups GLOBAL PROPERTY TAVIX_LIBRARY_GROUP_NAMES)
  set(made "")
  foreach(group IN LISTS groups)
    get_property(members GLOBAL PROPERTY TAVIX_LIBRARY_GROUP_${group})
    list(LENGTH members count)
    if(count LESS 2)
      continue()
    endif()
    list(APPEND made ${group})
    set(unit tavix_library_unit_${group})
    add_library(${unit} OBJECT)
    foreach(member IN LISTS members)
      tavix_absolute_sources(${member} sources)
      target_sources(${unit} PRIVATE ${sources})
      # What the library's own sources were compiled with, its dependencies' usage requirements
      # included.
      target_include_directories(${unit} PRIVATE $<TARGET_PROPERTY:${member},INCLUDE_DIRECTORIES>)
      target_compile_definitions(${unit} PRIVATE $<TARGET_PROPERTY:${member},COMPILE_DEFINITIONS>)
    endforeach()
    if(TAVIX_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug" AND group IN_LIST TAVIX_SANITIZE_OPTIMISED_GROUPS)
      tavix_target_options(${unit} PCH none)
      target_compile_options(${unit} PRIVATE -O1)
      # What the shared header was built with, as every unit that reads it has.
      target_compile_definitions(${unit} PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>
        $<TARGET_PROPERTY:nlohmann_json::nlohmann_json,INTERFACE_COMPILE_DEFINITIONS>)
    else()
      tavix_target_options(${unit} PCH lib)
    endif()
    foreach(entry IN LISTS TAVIX_LIBRARY_GROUP_BATCHES)
      string(REPLACE " " ";" pair "${entry}")
      list(GET pair 0 batched)
      list(GET pair 1 size)
      if(batched STREQUAL group)
        set_property(TARGET ${unit} PROPERTY UNITY_BUILD_BATCH_SIZE ${size})
      endif()
    endforeach()
    foreach(member IN LISTS members)
      set_property(TARGET ${member} PROPERTY SOURCES $<TARGET_OBJECTS:${unit}>)
      set_property(GLOBAL PROPERTY TAVIX_LIBRARY_GROUP_OF_${member} ${group})
    endforeach()
  endforeach()
  # A group named to compile at -O1 that is not a unit (a misspelt or emptied group) would
  # leave its code at -O0 without a word.
  foreach(group IN LISTS TAVIX_SANITIZE_OPTIMISED_GROUPS)
    if(NOT group IN_LIST made)
      message(FATAL_ERROR "TAVIX_SANITIZE_OPTIMISED_GROUPS names '${group}', which is no library group of "
                          "two or more libraries (TAVIX_LIBRARY_GROUPS)")
    endif()
  endforeach()
  # After the test programs, which the end of the configure step makes too.
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tavix_group_programs)
endfunction()

# tavix_linked(<target> <out>): our libraries <target> links, directly or through others.
function(tavix_linked target out)
  set(seen "")
  get_target_property(todo ${target} LINK_LIBRARIES)
  while(todo)
    list(POP_FRONT todo item)
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(NOT item MATCHES "^tavix_" OR NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND todo ${next})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The targets of a folder and the folders beneath it.
function(tavix_targets_under dir out)
  get_directory_property(found DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tavix_targets_under(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Each program (and shared object) that links a library of a group links every library of that
# group, until no further group is reached: the linker takes the group's object from whichever
# archive comes first, and with it the needs of all its members. lld finds each symbol in any
# archive of the link line, so their order does not matter.
function(tavix_group_programs)
  tavix_targets_under(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    set(reached "")
    while(TRUE)
      tavix_linked(${target} linked)
      set(more "")
      foreach(library IN LISTS linked)
        get_property(group GLOBAL PROPERTY TAVIX_LIBRARY_GROUP_OF_${library})
        if(group AND NOT group IN_LIST reached)
          list(APPEND reached ${group})
          get_property(members GLOBAL PROPERTY TAVIX_LIBRARY_GROUP_${group})
          list(APPEND more ${members})
        endif()
      endforeach()
      if(NOT more)
        break()
      endif()
      target_link_libraries(${target} PRIVATE ${more})
    endwhile()
  endforeach()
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
# GoogleTest sources with CTest entries, each suite run in one process with a timeout. The tests
# of several neighbouring folders (a group, cmake/TavixGroups.cmake) compile as one unity
# translation unit and link into one program (tavix_tests_<group>): the headers and template
# instances the tests share are compiled once per group instead of once per folder, and under
# AddressSanitizer a link costs more than most tests take. `name` stays a target of its own (an
# object library left out of the default build), so target_compile_definitions, target_sources
# and add_dependencies on it keep working: the group takes its sources, definitions, libraries
# and dependencies when the configure step ends. Each suite runs in its folder, each test with the
# largest TIMEOUT given in that folder. TAVIX_MERGE_TESTS=OFF gives every name its own program.
option(TAVIX_MERGE_TESTS "Compile and link the tests of a group of folders together" ON)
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

  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gmock)
  tavix_target_options(${name} PCH test)

  get_directory_property(timeout TAVIX_TEST_TIMEOUT)
  if(NOT timeout OR ARG_TIMEOUT GREATER timeout)
    set_property(DIRECTORY PROPERTY TAVIX_TEST_TIMEOUT ${ARG_TIMEOUT})
  endif()
  tavix_test_group_of("${CMAKE_CURRENT_SOURCE_DIR}" group)
  tavix_group_add(TEST ${group} ${name} tavix_test_programs)
endfunction()

# Runs once every CMakeLists.txt has been read: one object library and one program per group.
function(tavix_test_programs)
  get_property(groups GLOBAL PROPERTY TAVIX_TEST_GROUP_NAMES)
  foreach(group IN LISTS groups)
    get_property(parts GLOBAL PROPERTY TAVIX_TEST_GROUP_${group})
    set(unit tavix_test_unit_${group})
    set(program tavix_tests_${group})
    add_library(${unit} OBJECT)
    target_include_directories(${unit} PRIVATE ${PROJECT_SOURCE_DIR})
    add_executable(${program})
    set(folders "")
    set(folder_lines "")
    set(alone "")
    foreach(part IN LISTS parts)
      get_target_property(dir ${part} SOURCE_DIR)
      tavix_absolute_sources(${part} sources)
      target_sources(${unit} PRIVATE ${sources})
      foreach(property COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
        get_target_property(values ${part} ${property})
        if(values)
          set_property(TARGET ${unit} APPEND PROPERTY ${property} ${values})
        endif()
      endforeach()
      get_target_property(libraries ${part} LINK_LIBRARIES)
      target_link_libraries(${unit} PUBLIC ${libraries})
      # The peers a test starts are built before the program, not before its compile.
      get_target_property(peers ${part} MANUALLY_ADDED_DEPENDENCIES)
      if(peers)
        add_dependencies(${program} ${peers})
      endif()
      # Where each source's tests run: the folder that defines them, found by the source's path
      # (or, for tests written in a header, by the folder the header is in).
      get_directory_property(timeout DIRECTORY "${dir}" TAVIX_TEST_TIMEOUT)
      foreach(src IN LISTS sources)
        if(NOT src MATCHES "^\\$<")
          list(APPEND folder_lines "${src}|${dir}|${timeout}")
        endif()
      endforeach()
      if(NOT dir IN_LIST folders)
        list(APPEND folders "${dir}")
        list(APPEND folder_lines "${dir}/|${dir}|${timeout}")
        get_directory_property(dir_alone DIRECTORY "${dir}" TAVIX_TEST_SUITES_ALONE)
        list(APPEND alone ${dir_alone})
      endif()
    endforeach()
    foreach(property COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
      get_target_property(values ${unit} ${property})
      if(values)
        list(REMOVE_DUPLICATES values)
        set_property(TARGET ${unit} PROPERTY ${property} ${values})
      endif()
    endforeach()
    tavix_target_options(${unit} PCH test)
    target_link_libraries(${program} PRIVATE ${unit} tavix_test_main)
    tavix_target_options(${program} PCH none)
    set(folders_file ${CMAKE_BINARY_DIR}/${program}_folders.txt)
    list(JOIN folder_lines "\n" folder_text)
    file(WRITE ${folders_file} "${folder_text}\n")
    list(GET folders 0 first_folder)
    tavix_discover_tests(${program} 120 ALONE ${alone} FOLDERS ${folders_file} DIRECTORY ${first_folder})
  endforeach()
endfunction()

# What share of a core a CTest entry takes, for scripts/test's `ctest --resource-spec-file`: the
# "cpus" pool has four slots per core, an entry takes 4 (a core), one that mostly waits on a timer,
# a peer or a browser 1 (TAVIX_TESTS_MOSTLY_WAITING) or the quarters it measured, so that while
# some entries wait the cores still run two that compute. GoogleTest suites get theirs from cmake/TavixListSuites.cmake; an
# add_test of its own names its share with tavix_test_weight(<slots> <test>...), or CTest would
# start it beside the others without counting it. Without a resource file CTest ignores it.
function(tavix_test_weight slots)
  set_tests_properties(${ARGN} PROPERTIES RESOURCE_GROUPS "cpus:${slots}")
endfunction()

# tavix_test_suites_alone(Suite ...): in this folder, each test of these suites still runs in a
# process of its own, for tests that share state the program keeps once per process.
function(tavix_test_suites_alone)
  set_property(DIRECTORY APPEND PROPERTY TAVIX_TEST_SUITES_ALONE ${ARGN})
endfunction()

# One CTest entry per GoogleTest suite (cmake/TavixListSuites.cmake), listed when the program
# links; `ctest -R Suite` runs a suite, the program's --gtest_filter one test of it.
# tavix_discover_tests(program timeout [ALONE suite...] [FOLDERS file]): FOLDERS names a file of
# "<folder>|<timeout>" lines, and each suite then runs in the folder its tests' sources are in.
function(tavix_discover_tests program timeout)
  cmake_parse_arguments(ARG "" "FOLDERS;DIRECTORY" "ALONE" ${ARGN})
  string(REPLACE ";" "," alone "${ARG_ALONE}")
  string(REPLACE ";" "," waiting "${TAVIX_TESTS_MOSTLY_WAITING}")
  # The entries belong to DIRECTORY (a source folder) when given: CTest applies a suite's
  # properties to every entry of that name in one folder, and two groups may both have a suite
  # of one name.
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_DIRECTORY)
    set(dir ${ARG_DIRECTORY})
  endif()
  get_directory_property(binary_dir DIRECTORY ${dir} BINARY_DIR)
  set(suites_file ${binary_dir}/${program}_suites.cmake)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DOUT=${suites_file}
            -DWORKDIR=${dir} -DTIMEOUT=${timeout} -DALONE=${alone}
            -DFOLDERS=${ARG_FOLDERS} "-DWAITING=${waiting}" -DOWNERS=${PROJECT_BINARY_DIR}/test-entries
            -P ${PROJECT_SOURCE_DIR}/cmake/TavixListSuites.cmake
    BYPRODUCTS ${suites_file}
    VERBATIM)
  set(include_file ${binary_dir}/${program}_include.cmake)
  # The shares are set here, at configure time, not in the listing, which is written only when
  # the program links: a change of the shares reaches a build folder without a relink.
  file(WRITE ${include_file}
    "set(tavix_core_share 4)\n"
    "set(tavix_waiting_share 1)\n"
    "if(EXISTS [==[${suites_file}]==])\n"
    "  include([==[${suites_file}]==])\n"
    "else()\n"
    "  add_test([==[${program}_NOT_BUILT]==] [==[${program}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY ${dir} APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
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
    tavix_test_weight(4 bench-smoke.${name})
  endif()
endfunction()
