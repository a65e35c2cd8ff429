#pragma once
// The model server's program as Studio runs it: which program and with which environment.
// Kept small until the background-process module owns it.
#include "studio/core/child_process.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::loops {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// TAVIX_LOOPS_BIN when set; else "loops" in the resource folder when it is there; else the
// bare name "loops".
std::string studio_loops_program(const std::optional<std::filesystem::path>& resource_dir);

// A bare program name resolved on the search path (unchanged when not found); a name with a
// folder part is returned as it is.
std::string on_path(const std::string& program);

// What the model server program needs of its surroundings.
EnvPairs loops_env(const std::filesystem::path& data_dir);

// The model server program with its environment, without arguments.
proc::Command cli_command(const std::filesystem::path& data_dir,
                          const std::optional<std::filesystem::path>& resource_dir);

} // namespace tavix::studio::loops
