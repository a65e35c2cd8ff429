#pragma once
// The model server program's own terminal commands, run on the user's behalf: attached to the
// terminal (provider sign-in, model choice) or with their output captured (status, usage).
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tavix::studio::cli::subcommands::loops {

// Runs the command with this process's streams: its exit code (1 for a signal). An error
// text is a usage error printed with exit code 2.
int run(const Result<std::vector<std::string>>& args);
// Its standard output, or its standard error (else "Studio failed (exit status: N)") when
// it ends unsuccessfully, or "cannot start Studio (<program>): <reason>".
[[nodiscard]] Result<std::string> output_in(const std::filesystem::path& data_dir,
                                            const std::vector<std::string>& args);
// output_in with "--json" appended, read as JSON.
[[nodiscard]] Result<json::Json> json_in(const std::filesystem::path& data_dir, std::vector<std::string> args);

} // namespace tavix::studio::cli::subcommands::loops
