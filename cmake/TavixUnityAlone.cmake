# Sources compiled alone rather than in a unity batch: each has file-local helpers or using
# declarations that clash with a neighbour's in the same batch. Renaming the helpers lets a file
# join the batches again; a test file can instead keep its helpers in a namespace named after
# the file (`namespace tavix::engine::runtime::pick_test { namespace { ... } }`).
set(TAVIX_UNITY_ALONE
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
