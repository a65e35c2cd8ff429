# The two short fuzz runs as CTest entries: the JSON text reader for 20 s, the KTF value and
# trace-state readers for 15 s (no crash and, with the per-input timeout, no input that takes
# super-linear time). fuzz.build first builds their programs with clang 16 in a folder of this
# build's (fuzz/build), on one core; the runs need it (a CTest fixture). As entries they start
# beside the others and fill the cores the waiting tests leave, where scripts/test ran the build
# and the runs between the build and the tests, with both cores to themselves for about 55 s.
# A crash's input is written into that folder.
find_program(TAVIX_FUZZ_CLANG clang++-16)
set(tavix_fuzz_default OFF)
if(TAVIX_FUZZ_CLANG)
  set(tavix_fuzz_default ON)
endif()
option(TAVIX_FUZZ_TESTS "CTest entries that build the fuzz targets with clang 16 and run each briefly"
       ${tavix_fuzz_default})
if(NOT TAVIX_FUZZ_TESTS)
  return()
endif()
set(tavix_fuzz_dir ${PROJECT_BINARY_DIR}/fuzz-clang)
set(tavix_fuzz_src ${PROJECT_SOURCE_DIR}/fuzz)
add_test(NAME fuzz.build COMMAND ${tavix_fuzz_src}/build ${tavix_fuzz_dir} 1)
set_tests_properties(fuzz.build PROPERTIES TIMEOUT 900 FIXTURES_SETUP tavix_fuzz_programs)
# The programs run through `cmake -E env`: CTest looks for a test's program when it lists the
# entries, before fuzz.build has made them, and the runs keep libFuzzer's own defaults for the
# sanitizers instead of the options scripts/test gives the tests.
set(tavix_fuzz_env ${CMAKE_COMMAND} -E env --unset=ASAN_OPTIONS --unset=UBSAN_OPTIONS)
add_test(NAME fuzz.json_text
  COMMAND ${tavix_fuzz_env} ${tavix_fuzz_dir}/fuzz/json_text_fuzz -max_total_time=20 -artifact_prefix=${tavix_fuzz_dir}/
          -dict=${tavix_fuzz_src}/json.dict ${tavix_fuzz_dir}/corpus/json_text ${tavix_fuzz_src}/corpus/json_text)
add_test(NAME fuzz.ktf_value
  COMMAND ${tavix_fuzz_env} ${tavix_fuzz_dir}/fuzz/ktf_value_fuzz -max_total_time=15 -timeout=10 -max_len=16384
          -artifact_prefix=${tavix_fuzz_dir}/ -dict=${tavix_fuzz_src}/ktf.dict ${tavix_fuzz_dir}/corpus/ktf_value
          ${tavix_fuzz_src}/corpus/ktf_value)
set_tests_properties(fuzz.json_text fuzz.ktf_value PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED tavix_fuzz_programs)
tavix_test_weight(4 fuzz.build fuzz.json_text fuzz.ktf_value)
