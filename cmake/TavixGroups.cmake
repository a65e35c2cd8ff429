# Which folders' tests compile as one translation unit and link into one program
# (tavix_tests_<group>). Compiling the tests of neighbouring folders together compiles what they
# share (GoogleTest, the record codec, the headers of the libraries under test) once: the six
# simulator test units took 91 CPU-s one by one and 39 as one unit. A group is bounded so that
# its unit stays under about 3.5 GB of compiler memory and a minute and a half of one core: a
# 2-core run compiles two units at once, and twice 3.5 GB leaves the rest of a 23 GB machine to
# the linker and the tests' builds beside it. So the MCP's tests compile with the loops client's
# (107-116 CPU-s as two units, 82-86 as one, 2.7 GB), the simulator's with the engine core's (64-68
# and 53-56), the store's with the commands' (107 and 92, 2.7 GB: the one at the bound's time), the
# engine values' with the engine core's (102-121 and 89-104, 13-21 less in each run, 2.4 GB; past
# the minute and a half, as the evaluator's and checker's unit is) and the end-to-end tests with the
# oracle's and the command line's (79-81 and 59-66, 15-23 less, 1.6 GB). The common tests and the
# wire records' stay two: one unit of them would cost little less (93-117 and 85-109, 2 more to 18
# less, 2.5 GB; they share little code) and pass the minute and a half. The app's tests stay alone:
# their program links GTK and WebKit, which each of its processes loads (0.18 s a start against
# 0.05). The slot tier's tests and the native code's, which link the same libraries and the same
# test kit, are one program (two units and two links before).
#
# Each entry is "<group> <regular expression on the folder, relative to the project root>"; the
# first that matches wins, and a folder that none matches is a group of its own. Tests of one
# group share a program: their file-local helpers live in a namespace named after their file,
# and a suite name is used in one folder only (cmake/TavixListSuites.cmake checks it).
set(TAVIX_TEST_GROUPS
  "engine_core ^engine/(runtime|ir|ktf|nondet|trace|io|source|diff|simulator|tester)$"
  "engine_evaluator ^engine/(evaluator|checker)$"
  "engine_slots ^engine/(slots|native)$"
  "engine_oracle ^(engine/(oracle/.*|cli)|tests/e2e)$"
  "common ^(common(/.*)?|testing(/.*)?)$"
  "studio_wire ^studio/wire(/.*)?$"
  "studio_services ^studio/core/(auth|caps|checkout|fix_branch|host|proc|registry|rt|runlog|settings_file|skills|testsrc|update|cli(/.*)?|client_extensions|launcher)$"
  "studio_commands ^studio/core/(store|tavix_runs|workspaces(/.*)?|controller|loop_runner|commands(/.*)?)$"
  "studio_loops ^studio/core/(loops(/.*)?|context|boot|loops_view|mcp|start_gate)$"
  "studio_app ^studio/(core/telemetry|mock|server|app(/.*)?|assets)$")

# The same for the libraries (tavix_library): the libraries of a group compile as one translation
# unit, and each library's archive holds that unit's object, so a program that links one of them
# links the whole group. So a group joins libraries that depend on much the same others: the
# studio's libraries that reach its context and loop runner, the value layer of the engine, the
# wire records. A library that only a few programs link, or that few others need, stays alone
# (the test kit, telemetry, sign-in). Each folder keeps its library target, its name and its
# dependencies. Left out: libraries with generated sources (the embedded page and assets) and
# those built without the shared precompiled header (the GTK shell).
# Every program that links the evaluator links the checker, and every one that links the
# studio's MCP, loop runner, state or command line links all four: so the evaluator and checker
# are one group (81-91 CPU-s as two units, 73-80 as one), the MCP and the loop runner (90-107 and
# 77-94), the state and the command line (48-50 and 28-38), and the studio's basics (paths, tasks,
# HTTP, processes) with its store, which every program that links one links too (19-21 and 16).
# The loops client and the MCP cost as much as one unit as two (102 and 104). Every program that
# links the native code links the slot tier, and the checker's search links both: one group; the
# test kit's model libraries (the checker's models, the random models, the differential audit)
# are linked by the checker's, the slot tier's and the native code's tests only: one group.
set(TAVIX_LIBRARY_GROUPS
  "common ^common(/.*)?$"
  "engine_values ^engine/(runtime|ir|ktf|nondet|trace)$"
  "engine_evaluator ^engine/(evaluator|io|source|checker|diff)$"
  "engine_simulator ^engine/(simulator|tester)$"
  "engine_oracle ^engine/oracle/.*$"
  "engine_slots ^engine/(slots|native)$"
  "testing_models ^testing/(models|random_models|differential)$"
  "studio_store ^studio/core/(paths|rt|http|build_info|proc|store|settings|managed_folders|workspaces|checkout|fix_branch|runlog)$"
  "studio_wire ^studio/wire(/.*)?$"
  "studio_loops ^studio/core/(loops|loops_view|lock_watch)$"
  "studio_mcp ^studio/core/(mcp|start_gate|loop_runner|controller)$"
  "studio_commands ^studio/core/(commands|client_extensions|launcher|caps)$"
  "studio_shell ^studio/(core/auth|core/registry|core/tavix_runs|core/workspaces/open|core/boot|core/cli(/.*)?|core/telemetry/(app|page_commands)|server)$")
# A library group whose one unit would pass the bound of the test groups (about 3.5 GB of compiler
# memory, a minute and a half of one core in scripts/test's configuration) compiles in batches of
# at most this many sources instead: "<group> <sources per batch>". None needs it now: the
# commands' unit, 3.2 GB and 88 CPU-s when it was split in two, is 2.3 GB and 65 CPU-s since its
# records and tasks compile lighter, 11 CPU-s less than its two halves (doc/build-time.md).
set(TAVIX_LIBRARY_GROUP_BATCHES)
# Library groups that the sanitizer build (scripts/test) compiles at -O1: the engine's value layer
# (values, IR, KTF, choices, traces), which every model check of the engine's tests runs through.
# Its unit compiles in about 1.6 times the CPU of -O0 (47 against 30 CPU-s) and the model checks'
# suites then take 17-20 % less CPU. The sanitizers instrument the optimised code as they do the
# rest. Such a unit reads no precompiled header (the shared one is built at -O0, and g++ will not
# read it into an optimised unit). The evaluator's and the slot tier's units were measured too:
# their tests gain about what the longer compile costs (doc/measurements/2026-12-31-afternoon-cold-run.md).
set(TAVIX_SANITIZE_OPTIMISED_GROUPS engine_values)
# Libraries of those folders that need far fewer others than their neighbours.
set(TAVIX_LIBRARIES_ALONE tavix_studio_auth tavix_studio_mcp_protocol tavix_studio_host tavix_studio_ctx
  tavix_studio_work_objects)

# tavix_group_of(<table> <source folder> <out>): the group's name, or "" when none matches.
function(tavix_group_of table dir out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  foreach(entry IN LISTS ${table})
    string(FIND "${entry}" " " space)
    string(SUBSTRING "${entry}" 0 ${space} group)
    math(EXPR start "${space} + 1")
    string(SUBSTRING "${entry}" ${start} -1 pattern)
    if(folder MATCHES "${pattern}")
      set(${out} ${group} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# A test folder that no group names is a group of its own.
function(tavix_test_group_of dir out)
  tavix_group_of(TAVIX_TEST_GROUPS ${dir} group)
  if(group STREQUAL "")
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    string(REGEX REPLACE "[^A-Za-z0-9]" "_" group "${folder}")
  endif()
  set(${out} ${group} PARENT_SCOPE)
endfunction()

# CTest entries that wait more than they compute (sleeps, timeouts and peers they wait for; under
# half a core, measured): scripts/test runs them beside the others instead of in place of one
# (cmake/TavixHelpers.cmake, tavix_test_weights).
set(TAVIX_TESTS_MOSTLY_WAITING
  Connecting UpdateCheckLimit LauncherRelay Stop TaskRegistry ReloadLoop
  OptOut.DrainsWhatWasQueuedWithinTheLimitThenEmptiesTheQueue
  # A fifth of a core or less alone, 1-7 s each (29 December, CPU time over the time not spent
  # waiting for a core).
  Settings ProjectDocument HttpServer Driving FakeServerConversation OracleDaemon ParentWatch Start
  RouteReporting.AToolRunningPastItsLimitIsReportedOnceByTheWatchdog
  # Under a fifth of a core alone (29 December, evening): the bodies' budget waits on its shares'
  # deadlines, the served slow senders on theirs.
  HttpBudget ServedLoad.LargeBodiesTooSlowForTheirSharesLeaveASmallBodyAnsweredOnBothPorts
  ServedLoad.BodiesThatTrickleGiveWayWithinSecondsAndAnHonestSlowOneIsRead
  ServedLoad.RefusalsCarryTheRuleInWordsAHalfClosedClientIsAnsweredAndEveryOperatorRequestToo)
