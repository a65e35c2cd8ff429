# Run after a test program links (cmake -P): lists its GoogleTest suites and writes one CTest
# entry per suite, which runs that suite's tests in one process.
#   -DPROGRAM=<test program> -DOUT=<ctest file> -DWORKDIR=<dir> -DTIMEOUT=<seconds per test>
#   [-DALONE=<suite>,<suite>...]: suites whose tests still run one process each
#   [-DOWNERS=<dir>]: where each entry notes its program; CTest names an entry by its suite alone
#   and gives one name's properties to every entry of that name, so a name is refused that another
#   program still lists
#   [-DWAITING=<entry>,<entry>...]: entries that take one slot of the "cpus" pool instead of two
#   [-DFOLDERS=<file>]: "<source or folder/>|<folder>|<timeout>" lines; each suite then runs in the
#   folder that defines its tests' source, with that folder's timeout, instead of WORKDIR and TIMEOUT
# Under AddressSanitizer a process start and its leak check at exit cost 0.1-0.5 s of CPU, more
# than most tests take: one process per suite instead of one per test.
cmake_minimum_required(VERSION 3.25)

# A failed listing leaves no entries behind: CTest then reports the program as not built.
function(fail)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR ${ARGN})
endfunction()

set(json_out "${OUT}.listing.json")
file(REMOVE "${json_out}")
set(json_arg "")
if(FOLDERS)
  set(json_arg "--gtest_output=json:${json_out}")
endif()
execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests ${json_arg}
  WORKING_DIRECTORY "${WORKDIR}"
  TIMEOUT 60
  RESULT_VARIABLE result
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  fail("listing the tests of ${PROGRAM} failed (${result}):\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(counts "")
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    # "Suite." or "Prefix/Suite/0.  # TypeParam = int"
    set(current "${CMAKE_MATCH_1}")
    list(APPEND suites "${current}")
    set(count_${current} 0)
  elseif(line MATCHES "^  ([^ ]+)" AND NOT current STREQUAL "")
    math(EXPR count_${current} "${count_${current}} + 1")
    list(APPEND tests_${current} "${CMAKE_MATCH_1}")
  endif()
endforeach()

# Which folder each suite's tests come from: the longest folder that holds the test's source.
if(FOLDERS)
  file(STRINGS "${FOLDERS}" folder_lines)
  file(READ "${json_out}" listing_json)
  string(JSON suite_count LENGTH "${listing_json}" testsuites)
  math(EXPR last "${suite_count} - 1")
  foreach(i RANGE ${last})
    string(JSON suite_json GET "${listing_json}" testsuites ${i})
    string(JSON suite GET "${suite_json}" name)
    string(JSON test_count LENGTH "${suite_json}" testsuite)
    math(EXPR last_test "${test_count} - 1")
    set(suite_folder "")
    foreach(j RANGE ${last_test})
      string(JSON file GET "${suite_json}" testsuite ${j} file)
      # A source compiled on its own (no unity unit) is named as the compiler was given it,
      # relative to the build folder this script runs in.
      if(NOT IS_ABSOLUTE "${file}")
        get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
      endif()
      string(MD5 key "${file}")
      if(NOT DEFINED folder_of_${key})
        # A line names a source file (exact) or a folder ending in "/" (the longest that holds it).
        set(best "")
        set(best_timeout "")
        set(best_length 0)
        foreach(folder_line IN LISTS folder_lines)
          string(REPLACE "|" ";" folder_fields "${folder_line}")
          list(GET folder_fields 0 path)
          list(GET folder_fields 1 folder)
          list(GET folder_fields 2 folder_timeout)
          if(path STREQUAL file)
            set(best "${folder}")
            set(best_timeout "${folder_timeout}")
            break()
          endif()
          string(LENGTH "${path}" path_length)
          string(FIND "${file}" "${path}" at)
          if(path MATCHES "/$" AND at EQUAL 0 AND path_length GREATER best_length)
            set(best "${folder}")
            set(best_timeout "${folder_timeout}")
            set(best_length ${path_length})
          endif()
        endforeach()
        set(folder_of_${key} "${best}")
        set(timeout_of_${key} "${best_timeout}")
      endif()
      set(best "${folder_of_${key}}")
      set(best_timeout "${timeout_of_${key}}")
      if(best STREQUAL "")
        fail("${PROGRAM}: the source of ${suite} (${file}) is in none of its folders")
      endif()
      if(suite_folder STREQUAL "")
        set(suite_folder "${best}")
      elseif(NOT suite_folder STREQUAL best)
        fail("${PROGRAM}: suite ${suite} has tests in ${suite_folder} and in ${best}, and "
             "a suite runs in one folder, so one of them needs another name")
      endif()
    endforeach()
    set(workdir_${suite} "${suite_folder}")
    set(timeout_${suite} "${best_timeout}")
  endforeach()
  file(REMOVE "${json_out}")
endif()

string(REPLACE "," ";" alone "${ALONE}")
string(REPLACE "," ";" waiting "${WAITING}")
set(text "# Written by cmake/TavixListSuites.cmake from ${PROGRAM}\n")
foreach(suite IN LISTS suites)
  set(n ${count_${suite}})
  set(workdir "${WORKDIR}")
  set(per_test "${TIMEOUT}")
  if(DEFINED workdir_${suite})
    set(workdir "${workdir_${suite}}")
    set(per_test "${timeout_${suite}}")
  endif()
  if(n EQUAL 0)
    continue()
  endif()
  if(suite IN_LIST alone)
    foreach(test IN LISTS tests_${suite})
      set(weight "\${tavix_core_share}")
      if("${suite}.${test}" IN_LIST waiting)
        set(weight "\${tavix_waiting_share}")
      endif()
      string(APPEND text
        "add_test([==[${suite}.${test}]==] \"${PROGRAM}\" [==[--gtest_filter=${suite}.${test}]==])\n"
        "set_tests_properties([==[${suite}.${test}]==] PROPERTIES WORKING_DIRECTORY \"${workdir}\" TIMEOUT ${per_test} RESOURCE_GROUPS cpus:${weight})\n")
    endforeach()
    continue()
  endif()
  # Each test keeps the time it had alone, a suite the sum; a hang still ends within 20 minutes.
  math(EXPR timeout "${per_test} * ${n}")
  if(timeout GREATER 1200)
    set(timeout 1200)
  endif()
  if(timeout LESS per_test)
    set(timeout ${per_test})
  endif()
  set(weight "\${tavix_core_share}")
  if(suite IN_LIST waiting)
    set(weight "\${tavix_waiting_share}")
  endif()
  string(APPEND text
    "add_test([==[${suite}]==] \"${PROGRAM}\" [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY \"${workdir}\" TIMEOUT ${timeout} RESOURCE_GROUPS cpus:${weight})\n")
endforeach()
if(OWNERS)
  file(MAKE_DIRECTORY "${OWNERS}")
  string(REGEX MATCHALL "add_test\\(\\[==\\[[^]]*\\]==\\]" entries "${text}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^add_test\\(\\[==\\[(.*)\\]==\\]$" "\\1" name "${entry}")
    string(MD5 key "${name}")
    set(marker "${OWNERS}/${key}")
    if(EXISTS "${marker}")
      file(READ "${marker}" owner)
      if(NOT owner STREQUAL OUT AND EXISTS "${owner}")
        file(READ "${owner}" owner_text)
        string(FIND "${owner_text}" "add_test([==[${name}]==]" at)
        # A listing that its folder's CTest file no longer includes (its group's folders moved)
        # is stale: it goes, and claims nothing.
        get_filename_component(owner_dir "${owner}" DIRECTORY)
        get_filename_component(owner_include "${owner}" NAME)
        string(REGEX REPLACE "_suites\\.cmake$" "_include.cmake" owner_include "${owner_include}")
        set(owner_ctest "")
        if(EXISTS "${owner_dir}/CTestTestfile.cmake")
          file(READ "${owner_dir}/CTestTestfile.cmake" owner_ctest)
        endif()
        string(FIND "${owner_ctest}" "${owner_include}" live)
        if(live EQUAL -1)
          file(REMOVE "${owner}")
        elseif(at GREATER -1)
          fail("${PROGRAM}: the suite ${name} is also a test entry of ${owner}, and "
               "CTest cannot tell the two apart, so one of them needs another name")
        endif()
      endif()
    endif()
    file(WRITE "${marker}" "${OUT}")
  endforeach()
endif()

# Written whole or not at all: CTest reads it while another program may still be linking.
file(WRITE "${OUT}.new" "${text}")
file(RENAME "${OUT}.new" "${OUT}")
