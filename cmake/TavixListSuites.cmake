# Run after a test program links (cmake -P): lists its GoogleTest suites and writes one CTest
# entry per suite, which runs that suite's tests in one process.
#   -DPROGRAM=<test program> -DOUT=<ctest file> -DWORKDIR=<dir> -DTIMEOUT=<seconds per test>
#   [-DALONE=<suite>,<suite>...]: suites whose tests still run one process each
# Under AddressSanitizer a process start and its leak check at exit cost 0.1-0.5 s of CPU, more
# than most tests take: one process per suite instead of one per test.
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  TIMEOUT 60
  RESULT_VARIABLE result
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "listing the tests of ${PROGRAM} failed (${result}):\n${errors}")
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

string(REPLACE "," ";" alone "${ALONE}")
set(text "# Written by cmake/TavixListSuites.cmake from ${PROGRAM}\n")
foreach(suite IN LISTS suites)
  set(n ${count_${suite}})
  if(n EQUAL 0)
    continue()
  endif()
  if(suite IN_LIST alone)
    foreach(test IN LISTS tests_${suite})
      string(APPEND text
        "add_test([==[${suite}.${test}]==] \"${PROGRAM}\" [==[--gtest_filter=${suite}.${test}]==])\n"
        "set_tests_properties([==[${suite}.${test}]==] PROPERTIES WORKING_DIRECTORY \"${WORKDIR}\" TIMEOUT ${TIMEOUT})\n")
    endforeach()
    continue()
  endif()
  # Each test keeps the time it had alone, a suite the sum; a hang still ends within 20 minutes.
  math(EXPR timeout "${TIMEOUT} * ${n}")
  if(timeout GREATER 1200)
    set(timeout 1200)
  endif()
  if(timeout LESS TIMEOUT)
    set(timeout ${TIMEOUT})
  endif()
  string(APPEND text
    "add_test([==[${suite}]==] \"${PROGRAM}\" [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY \"${WORKDIR}\" TIMEOUT ${timeout})\n")
endforeach()
# Written whole or not at all: CTest reads it while another program may still be linking.
file(WRITE "${OUT}.new" "${text}")
file(RENAME "${OUT}.new" "${OUT}")
