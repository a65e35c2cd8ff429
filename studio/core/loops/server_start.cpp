/*
 * Builds the environments and command lines for the loops program and starts the long-lived
 * server. spawn_server first notes the log length, the fatal file's path and the memory kill
 * count, then spawns, registers the pid and hands the child to a detached thread that finishes by
 * calling server_end::reaped. Those notes must be taken before the spawn, since reaped uses them
 * to tell this server's traces from older ones. cli_command shares server_env and the removal of
 * the debug setting but starts nothing.
 */
#include "studio/core/loops/server_start.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/caps/caps.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/loops/server_end.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/proc.hpp"
#include "studio/core/telemetry/ids.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::loops {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDebugKnob = "TAVIX_SIMULATION_LIMITS_MS"; // a test setting that must not reach users' runs

std::string env_text(const fs::path& p) {
    return lossy_utf8(p.native());
}

} // namespace

fs::path studio_loops_program(const std::optional<fs::path>& resource_dir) {
    if (const char* pinned = std::getenv("TAVIX_LOOPS_BIN")) return fs::path(pinned);
    if (resource_dir) {
        // With an error code, a folder that cannot be examined counts as having no bundled program
        // instead of throwing.
        std::error_code ec;
        fs::path bundled = *resource_dir / "loops";
        if (fs::is_regular_file(bundled, ec)) return bundled;
    }
    return "loops";
}

fs::path on_path(const fs::path& program) {
    const std::string& text = program.native();
    // A slash makes it a path already, so PATH is not searched, as in a shell.
    if (text.empty() || text.find('/') != std::string::npos) return program;
    const char* search = std::getenv("PATH");
    if (!search) return program;
    auto found = proc::cli_paths_in(search, text);
    return found.empty() ? program : found.front();
}

Result<sys::Fd> open_log(const fs::path& log) {
    if (auto folder = paths::parent_of(log)) {
        std::error_code ec;
        fs::create_directories(*folder, ec);
        if (ec) return fail(fmt::format("create {}: {}", paths::text(*folder), sys::error_text(ec.value())));
    }
    // O_APPEND puts each write at the current end of the file, so output from earlier servers
    // stays and the server's two streams do not overwrite each other.
    auto fd = sys::open(log.string(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (!fd) return fail(fmt::format("open {}: {}", paths::text(log), sys::error_text(fd.error())));
    return std::move(*fd);
}

EnvList server_env() {
    return {{"TAVIX_LOOPS_POSTHOG_KEY", build_info::analytics_key()},
            {"TAVIX_LOOPS_POSTHOG_HOST", build_info::analytics_host()},
            {"TAVIX_LOOPS_APP_VERSION", std::string(build_info::product_version())},
            {"TAVIX_LOOPS_SESSION_ID", telemetry::ids().session_id}};
}

EnvList loops_env(const fs::path& data_dir) {
    EnvList env{{"TAVIX_STUDIO_DATA_DIR", env_text(data_dir)},
                {"TAVIX_BIN", env_text(on_path(host_paths::tavix_program()))}};
    // A variable set to an empty value is still passed on; an unset one is left out.
    for (const char* name : {"TAVIX_ENGINE_BIN", "CBM_MCP_BIN", "TAVIX_STACK_BUMPED"})
        if (const char* v = std::getenv(name)) env.emplace_back(name, lossy_utf8(v));
    for (auto& pair : server_env()) env.push_back(std::move(pair));
    return env;
}

void without_debug_knobs(proc::Command& command, bool remove) {
    if (!remove) return;
    // The variable can arrive as a pair already in env_set or be inherited from this process; the
    // erase handles the first and env_remove the second.
    std::erase_if(command.env_set, [](const auto& p) { return p.first == kDebugKnob; });
    command.env_remove.push_back(kDebugKnob);
}

proc::Command cli_command(const fs::path& data_dir) {
    proc::Command command{.program = studio_loops_program(host_paths::bundled_resource_dir()).string()};
    proc::host_env(command);
    for (auto& pair : loops_env(data_dir)) command.env_set.push_back(std::move(pair));
    // Runs after the pairs are added, so that it covers those from host_env and loops_env too.
    without_debug_knobs(command, true);
    return command;
}

Result<std::uint32_t> spawn_server(const fs::path& program, const fs::path& host_folder, const fs::path& data_dir,
                                   const fs::path& log, std::function<bool()> quitting) {
    sys::Fd out = TAVIX_TRY(open_log(log));
    // The duplicate shares the log's open file but has its own descriptor, so each stream has one
    // to close. CLOEXEC keeps it from leaking into other programs this process starts.
    int err_fd = ::fcntl(out.get(), F_DUPFD_CLOEXEC, 0);
    if (err_fd < 0) return fail(fmt::format("open {}: {}", paths::text(log), sys::error_text(errno)));
    sys::Fd err(err_fd);
    std::optional<std::uint64_t> log_length;
    // If the log already holds 1200 bytes, a later read starts at 1200 and sees nothing from
    // earlier servers. When fstat fails the length stays empty and reaped leaves the log unread.
    if (struct stat st{}; ::fstat(out.get(), &st) == 0) log_length = static_cast<std::uint64_t>(st.st_size);
    fs::path fatal = server_end::fatal_file(log);
    const std::uint64_t kills = caps::memory_kills();

    proc::Command command = caps::command(program.string());
    // The group's id equals the server's pid, which lets the failure path below kill the server
    // and its children with one negative pid.
    command.new_process_group = true;
    without_debug_knobs(command, true);
    for (const char* a : {"serve", "--host"}) command.args.emplace_back(a);
    command.args.push_back(host_folder.string());
    command.args.emplace_back("--exit-with");
    command.args.emplace_back("stdin");
    command.env_set.emplace_back("TAVIX_STUDIO_DATA_DIR", data_dir.native());
    // The same path goes into the facts, so reaped reads the file the server was told to write.
    command.env_set.emplace_back("TAVIX_LOOPS_FATAL_FILE", fatal.native());
    for (auto& pair : server_env()) command.env_set.push_back(std::move(pair));

    auto child = proc::spawn(command, proc::ChildStreams{.stdin_pipe = true, .out = out.get(), .err = err.get()});
    if (!child) return fail(fmt::format("start {}: {}", paths::text(program), child.error()));
    // The child has its own copies by now; these would only hold the log open here.
    out.reset();
    err.reset();
    const auto started = std::chrono::steady_clock::now();
    const auto pid = static_cast<std::uint32_t>(child->pid());
    caps::guard::watch(pid, true);
    // Must come before the reaper thread exists. A server that ends at once could otherwise have
    // its end recorded first and then overwritten as running.
    server_end::started(pid);

    server_end::ExitFacts facts;
    facts.pid = pid;
    facts.fatal_file = fatal;
    facts.log = log;
    facts.kills_before = kills;
    facts.log_length_before = log_length;
    facts.read_log = false;
    // The child moves into the thread, so code after this point uses the pid copied earlier.
    auto reaper = [child = std::move(*child), facts = std::move(facts), started,
                   quitting = std::move(quitting)]() mutable {
        // The write end of the server's standard input lives here until the server has gone.
        sys::Fd stdin_write = child.take_stdin();
        auto status = child.wait();
        caps::guard::unwatch(facts.pid);
        // Asked once the server has gone, so a quit that began during its life counts. An empty
        // function means not quitting; calling it would throw.
        facts.quitting = quitting && quitting();
        facts.uptime = std::chrono::steady_clock::now() - started;
        // A failed wait leaves the status empty, and reaped then forgets the pid.
        if (status) facts.status = *status;
        server_end::reaped(facts);
        stdin_write.reset();
    };
    // Creating a thread throws when the system has no resources for one, and by then the server is
    // already running.
    try {
        std::thread(std::move(reaper)).detach();
    } catch (const std::system_error& e) {
        // Without its reaper nobody would hold the server's input or wait for it: stop it now.
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
        caps::guard::unwatch(pid);
        return fail(fmt::format("start {}: no thread to watch it: {}", paths::text(program), e.what()));
    }
    return pid;
}

} // namespace tavix::studio::loops
