# Which folders' tests compile as one translation unit and link into one program
# (tavix_tests_<group>). Compiling the tests of neighbouring folders together compiles what they
# share (GoogleTest, the record codec, the headers of the libraries under test) once: the six
# simulator test units took 91 CPU-s one by one and 39 as one unit. A group is bounded so that
# its unit stays under about 2.5 GB of compiler memory and a minute and a half of one core.
#
# Each entry is "<group> <regular expression on the folder, relative to the project root>"; the
# first that matches wins, and a folder that none matches is a group of its own. Tests of one
# group share a program: their file-local helpers live in a namespace named after their file,
# and a suite name is used in one folder only (cmake/TavixListSuites.cmake checks it).
set(TAVIX_TEST_GROUPS
  "engine_values ^engine/(runtime|ir|ktf)$"
  "engine_core ^engine/(nondet|trace|io|source|diff)$"
  "engine_evaluator ^engine/(evaluator|checker)$"
  "engine_simulator ^engine/(simulator|tester)$"
  "engine_oracle ^engine/(oracle/.*|cli)$"
  "common ^(common(/.*)?|testing(/.*)?)$"
  "e2e ^tests/e2e$"
  "studio_wire ^studio/wire(/.*)?$"
  "studio_services ^studio/core/(auth|caps|checkout|procs|registry|rt|runlog|settings|skills|testsrc|update)$"
  "studio_cli ^studio/core/(cli(/.*)?|client_extensions|launcher)$"
  "studio_store ^studio/core/(store|tavix_runs|workspaces(/.*)?)$"
  "studio_commands ^studio/core/commands(/.*)?$"
  "studio_runner ^studio/core/(controller|loop_runner)$"
  "studio_loops ^studio/core/loops(/.*)?$"
  "studio_views ^studio/core(/loops_view)?$"
  "studio_mcp ^studio/core/mcp$"
  "studio_app ^studio/(core/telemetry|mock|server|app(/.*)?|assets)$")

# tavix_test_group_of(<source folder> <out>)
function(tavix_test_group_of dir out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  foreach(entry IN LISTS TAVIX_TEST_GROUPS)
    string(FIND "${entry}" " " space)
    string(SUBSTRING "${entry}" 0 ${space} group)
    math(EXPR start "${space} + 1")
    string(SUBSTRING "${entry}" ${start} -1 pattern)
    if(folder MATCHES "${pattern}")
      set(${out} ${group} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  string(REGEX REPLACE "[^A-Za-z0-9]" "_" group "${folder}")
  set(${out} ${group} PARENT_SCOPE)
endfunction()

# CTest entries that wait more than they compute (sleeps, timeouts and peers they wait for; under
# half a core, measured): scripts/test runs them beside the others instead of in place of one
# (cmake/TavixHelpers.cmake, tavix_test_weights).
set(TAVIX_TESTS_MOSTLY_WAITING
  Connecting UpdateCheckLimit LauncherRelay Stop TaskRegistry ReloadLoop
  OptOut.DrainsWhatWasQueuedWithinTheLimitThenEmptiesTheQueue)
