# Precompiled headers shared by every target of ours: the standard library, fmt, nlohmann json
# and the JSON record codec, which nearly every source reads, plus GoogleTest and GoogleMock for
# the tests. Each is built once (tavix_pch_lib, tavix_pch_test) and reused by all targets, whose
# compile options are the same; reading a precompiled header costs a fraction of parsing the
# headers again in each of the build's 230-odd translation units (doc/build-time.md).
# g++ only: the fuzz build (clang) parses as before.
option(TAVIX_PCH "Reuse precompiled headers of the standard library, fmt, json and GoogleTest" ON)

set(TAVIX_PCH_LIB_HEADERS
  <algorithm> <array> <chrono> <cstdint> <cstring> <expected> <filesystem> <functional> <map>
  <memory> <optional> <ranges> <set> <span> <sstream> <string> <string_view> <tuple>
  <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp> ${PROJECT_SOURCE_DIR}/common/json/literal_forms.hpp
  ${PROJECT_SOURCE_DIR}/common/expected.hpp ${PROJECT_SOURCE_DIR}/common/json/json.hpp
  ${PROJECT_SOURCE_DIR}/common/json/codec.hpp ${PROJECT_SOURCE_DIR}/cmake/pch/std_instances.hpp)
set(TAVIX_PCH_TEST_HEADERS ${TAVIX_PCH_LIB_HEADERS} <gtest/gtest.h> <gmock/gmock.h>
  ${PROJECT_SOURCE_DIR}/cmake/pch/test_assertions.hpp ${PROJECT_SOURCE_DIR}/cmake/pch/test_registration.hpp)

function(tavix_pch_enabled out)
  if(TAVIX_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# The two targets the others reuse; called once the outside packages are found.
function(tavix_pch_targets)
  tavix_pch_enabled(enabled)
  if(NOT enabled)
    return()
  endif()
  add_library(tavix_pch_lib OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/pch.cpp)
  target_include_directories(tavix_pch_lib PRIVATE ${PROJECT_SOURCE_DIR})
  # fmt's targets define FMT_SHARED: the header must be built with what its readers define.
  target_link_libraries(tavix_pch_lib PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
  tavix_target_options(tavix_pch_lib PCH none)
  target_precompile_headers(tavix_pch_lib PRIVATE ${TAVIX_PCH_LIB_HEADERS})
  # Cached per clone (the launcher in CMakeLists.txt says why).
  if(TAVIX_PCH_LAUNCHER)
    set_target_properties(tavix_pch_lib PROPERTIES CXX_COMPILER_LAUNCHER "${TAVIX_PCH_LAUNCHER}")
  endif()
  # The standard library's and json's instances the header declares, compiled once
  # (std_instances.hpp): two objects, so that a program that reads no json links none of it.
  add_library(tavix_std_instances STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/std_instances.cpp
    ${PROJECT_SOURCE_DIR}/cmake/pch/json_instances.cpp)
  target_include_directories(tavix_std_instances PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(tavix_std_instances PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
  tavix_target_options(tavix_std_instances)
  set_target_properties(tavix_std_instances PROPERTIES UNITY_BUILD OFF)
  if(TAVIX_BUILD_TESTS)
    add_library(tavix_pch_test OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/pch.cpp)
    target_include_directories(tavix_pch_test PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(tavix_pch_test PRIVATE fmt::fmt nlohmann_json::nlohmann_json GTest::gmock)
    tavix_target_options(tavix_pch_test PCH none)
    target_precompile_headers(tavix_pch_test PRIVATE ${TAVIX_PCH_TEST_HEADERS})
    if(TAVIX_PCH_LAUNCHER)
      set_target_properties(tavix_pch_test PROPERTIES CXX_COMPILER_LAUNCHER "${TAVIX_PCH_LAUNCHER}")
    endif()
  endif()
endfunction()

# tavix_use_pch(target lib|test|none)
function(tavix_use_pch target kind)
  tavix_pch_enabled(enabled)
  if(NOT enabled OR kind STREQUAL "none")
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM tavix_pch_${kind})
  # What the header declares extern is defined there, for every program these objects reach.
  if(NOT target STREQUAL "tavix_std_instances")
    target_link_libraries(${target} PRIVATE tavix_std_instances)
  endif()
  # The header was built with fmt's and json's definitions (FMT_SHARED): a target that links
  # neither, such as the build constants compiled alone, reads it with them too.
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>
    $<TARGET_PROPERTY:nlohmann_json::nlohmann_json,INTERFACE_COMPILE_DEFINITIONS>)
  # ccache hashes a source with the precompiled header only when g++ names it in its output.
  target_compile_options(${target} PRIVATE -fpch-preprocess)
endfunction()
