#pragma once
// Finding the model server program, starting it as this instance's long-lived server (its
// command line, environment, log, process group and caps), the reaper thread that waits for
// its end, and the command for the program's own terminal commands.
#include "common/expected.hpp"
#include "common/sys.hpp"
#include "studio/core/proc/child_process.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::studio::loops {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// TAVIX_LOOPS_BIN when set (even empty, unchecked); else "<resources>/loops" when that is a
// regular file; else the bare name "loops".
std::filesystem::path studio_loops_program(const std::optional<std::filesystem::path>& resource_dir);
// A bare name: the first PATH match (an executable regular file); any other path unchanged.
std::filesystem::path on_path(const std::filesystem::path& program);
// Opens the log for appending (0600 when created), creating its folder.
[[nodiscard]] Result<sys::Fd> open_log(const std::filesystem::path& log);
// The analytics key and address, the version and the session id, built afresh each call.
EnvList server_env();
// The environment of the program's terminal commands.
EnvList loops_env(const std::filesystem::path& data_dir);
// The program (no caps, no process group, streams left to the caller) with loops_env.
proc::Command cli_command(const std::filesystem::path& data_dir);
// Removes TAVIX_SIMULATION_LIMITS_MS from the command's environment when `remove` is set.
void without_debug_knobs(proc::Command& command, bool remove);

// Starts `program serve --host HOST --exit-with stdin` in its own process group under the
// caps, output appended to `log`; a detached reaper thread waits for its end, records it
// (server_end::reaped) and keeps the server's standard input open until then, so the server
// goes when this process goes. The server's pid, or an error text.
[[nodiscard]] Result<std::uint32_t> spawn_server(const std::filesystem::path& program,
                                                 const std::filesystem::path& host_folder,
                                                 const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& log, std::function<bool()> quitting);

} // namespace tavix::studio::loops
