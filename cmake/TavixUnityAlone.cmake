# Sources compiled alone rather than in a unity batch: each has file-local helpers or using
# declarations that clash with a neighbour's in the same batch. Renaming the helpers lets a file
# join the batches again; a test file can instead keep its helpers in a namespace named after
# the file (`namespace tavix::engine::runtime::pick_test { namespace { ... } }`).
set(TAVIX_UNITY_ALONE
  engine/oracle/replay/replay_one.cpp
  engine/oracle/replay/step_matching.cpp
  engine/oracle/validate/validate_run.cpp
  engine/runtime/pick.cpp
  studio/core/auth/email.cpp
  studio/core/managed_folders/child.cpp
  studio/core/commands/loops_snapshot.cpp
  studio/core/commands/providers.cpp
  studio/core/commands/trust_commands.cpp
  studio/core/launcher/bridge.cpp
  studio/core/loops/attach.cpp
  studio/core/loops/connect.cpp
  studio/core/loops_view/bundle.cpp
  studio/core/loops_view/property_definition.cpp
  studio/core/loops_view/tests/page_test.cpp
  studio/core/mcp/operator/tests/reporting_test.cpp
  studio/core/mcp/runs/tests/run_pages_test.cpp
  studio/core/mcp/operator/tests/route_test.cpp
  studio/core/mcp/operator/tests/runs_test.cpp
  studio/core/telemetry/tests/events_test.cpp
  studio/core/store/tests/worktree_stores_test.cpp
  studio/core/workspaces/open/saved.cpp
  studio/core/store/worktree_stores.cpp
  studio/mock/tests/server_test.cpp
  testing/fake_loops_server/line_client.cpp
)

# Marks the target's sources on the list above, in the folder that defines the target.
function(tavix_unity_alone target)
  get_target_property(sources ${target} SOURCES)
  if(NOT sources)
    return()
  endif()
  foreach(src IN LISTS sources)
    if(src MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
    if(rel IN_LIST TAVIX_UNITY_ALONE)
      set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
