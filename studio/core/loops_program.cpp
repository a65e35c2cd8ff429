/*
 * Picks the model server program and builds the command that runs it, to which the caller adds the
 * arguments. cli_command joins the results of studio_loops_program and loops_env but does not call
 * on_path, so the program may still be a bare name. The environment is read again on each call.
 */
#include "studio/core/loops_program.hpp"

#include "studio/core/procs/proc.hpp"

#include <cstdlib>
#include <system_error>

namespace tavix::studio::loops {

namespace fs = std::filesystem;

std::string studio_loops_program(const std::optional<fs::path>& resource_dir) {
    // A variable that is set but empty also wins and gives an empty name.
    if (const char* pinned = std::getenv("TAVIX_LOOPS_BIN")) return pinned;
    if (resource_dir) {
        std::error_code ec;
        fs::path bundled = *resource_dir / "loops";
        // With the error code, a failed check does not throw and falls through to the bare name.
        if (fs::exists(bundled, ec)) return bundled.native();
    }
    return "loops";
}

std::string on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* search = std::getenv("PATH");
    if (!search) return program;
    auto found = proc::cli_paths_in(search, program);
    if (found.empty()) return program;
    return found.front().native();
}

EnvPairs loops_env(const fs::path& data_dir) {
    return {{"TAVIX_STUDIO_DATA_DIR", data_dir.native()}};
}

proc::Command cli_command(const fs::path& data_dir, const std::optional<fs::path>& resource_dir) {
    proc::Command command{.program = studio_loops_program(resource_dir)};
    command.env_set = loops_env(data_dir);
    // A test setting of the model server that must not reach the user's runs.
    command.env_remove = {"TAVIX_SIMULATION_LIMITS_MS"};
    return command;
}

} // namespace tavix::studio::loops
