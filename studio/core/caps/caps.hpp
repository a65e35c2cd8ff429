#pragma once
// Resource caps for the program's child processes: a number of cores, memory and swap that
// everything Studio runs may use together. On Linux the kernel enforces them through the
// systemd user manager: one main slice per data directory carries the caps, each instance
// has a slice inside it, and every capped child runs in a scope of its own there.
//
// The process-wide caps state is set up once at start (`init`); before that the defaults
// are reported with no enforcement and commands run uncapped.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/proc/child_process.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::caps {

struct CapSettings {
    std::optional<std::uint32_t> cpu_cores; // none: no processor cap
    std::optional<std::uint64_t> mem_mb;    // none: no memory cap
    std::optional<std::uint64_t> swap_mb;   // none: swap uncapped; 0 forbids swap
    bool pressure_guard = true;             // stored and shown; no enforcement here uses it
    bool operator==(const CapSettings&) const = default;
};

enum class Enforcement { Kernel, Pressure, Priority, None };
std::string_view word(Enforcement e);

enum class Unsupported { CgroupV1, NoUserManager, NoCpuController, NoMemoryController, NoControllers, UnsupportedOs };
std::string_view json_word(Unsupported u); // "cgroup-v1"
std::string_view text(Unsupported u);      // "cgroup v1"

struct Status {
    CapSettings settings;
    std::optional<std::uint64_t> mem_total_mb;
    std::optional<std::string> slice;
    std::uint32_t cores = 1;
    Enforcement cpu = Enforcement::None;
    Enforcement memory = Enforcement::None;
    std::optional<Unsupported> reason;

    // "cpu kernel (6 of 8 cores), memory kernel (12288 MB, swap 6144 MB) via tavixstudio.slice"
    std::string summary() const;
    bool operator==(const Status&) const = default;
};

// Where the machine's facts are read. Tests point these at fake trees.
struct SystemRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path cgroup = "/sys/fs/cgroup";
    std::filesystem::path os_release = "/etc/os-release";
    std::optional<std::uint32_t> parallelism; // none: the machine's available parallelism
};
SystemRoots roots();
void set_roots(SystemRoots roots);

// The available parallelism (1 when unknown).
std::uint32_t available_parallelism();
// A /proc/meminfo value ("MemTotal:", "SwapTotal:") in MB, or none.
std::optional<std::uint64_t> meminfo_mb(std::string_view key);

// The Linux backend: present only when a user slice was probed successfully.
struct Backend {
    std::string main_slice;          // "tavixstudio.slice"
    std::string instance_slice;      // "tavixstudio-4242.slice"
    std::filesystem::path slice_dir; // the main slice's cgroup folder
    std::uint32_t systemd = 0;       // the user manager's major version
    bool cpu = false;                // controllers enabled in the slice folder
    bool memory = false;
};

class State {
public:
    State(std::optional<Backend> backend, Status status) : backend_(std::move(backend)), status_(std::move(status)) {}
    const std::optional<Backend>& backend() const { return backend_; }
    [[nodiscard]] Status status() const;
    // Applies the settings to the main slice (with a backend) and stores them.
    [[nodiscard]] tavix::Status set(const CapSettings& settings);

private:
    std::optional<Backend> backend_;
    mutable std::shared_mutex mutex_;
    Status status_;
};

// Probes once and keeps the state; later calls change nothing.
void init(const CapSettings& settings, const std::optional<std::filesystem::path>& data_dir);
// The state init made, or null before it.
const State* state();
State* state_mut();
// Replaces the process-wide state (tests only: production sets it once through init).
void replace_state_for_tests(std::unique_ptr<State> state);

// The main slice's name, the probe and the sweep of dead instances' slices.
std::unique_ptr<State> probe(const CapSettings& settings, const std::optional<std::filesystem::path>& data_dir);

// The status in force: the state's, or the defaults without enforcement before init.
[[nodiscard]] Status status();

// Applies new settings to the running caps; nothing before init.
[[nodiscard]] tavix::Status set(const CapSettings& settings);

// The scope prefix ("systemd-run", "--user", "--scope", ...) for the caps in force and the
// scope's unit name, or an empty list and none when nothing is enforced.
std::pair<std::vector<std::string>, std::optional<std::string>> prefix();

// The program, put under the caps when they are in force and with the host environment
// cleaned; the caller adds its own arguments.
proc::Command command(const std::string& program);

struct CappedOutput {
    proc::Output output;
    std::optional<std::string> memory_kill; // the memory-kill text when the cap killed the run
};

// Runs the command to its end as the leader of a new process group, standard input empty and
// output captured, watched by the guard while it runs.
[[nodiscard]] Result<CappedOutput> output(proc::Command command);

// The main slice's memory-kill count now (0 when unknown or not enforced).
std::uint64_t memory_kills();
bool killed_by_memory_cap(bool succeeded, bool ended_by_caller, std::uint64_t kills_before);
std::string memory_kill_reason(std::size_t other_runs);

namespace guard {
struct Root {
    bool server = false; // a model server (true) or a run (false)
    bool operator==(const Root&) const = default;
};
void watch(std::uint32_t pid, bool server);
void unwatch(std::uint32_t pid);
std::map<std::uint32_t, Root> roots();
} // namespace guard

namespace settings {
CapSettings defaults();
// settings.json's "resourceCaps", read member by member and fitted to the machine; the
// defaults without a data directory, without the member or without a readable file.
CapSettings load(const std::optional<std::filesystem::path>& data_dir);
// The settings read from a "resourceCaps" value, before clamping.
CapSettings read(const json::Json& caps);
CapSettings clamp(CapSettings settings);
json::Json to_json(const CapSettings& settings);
[[nodiscard]] tavix::Status store(const std::filesystem::path& data_dir, const CapSettings& settings);
// The settings page's answer for these settings and the status in force.
json::Json status_json(const CapSettings& settings);
} // namespace settings

namespace linux {
std::string slice_name(const std::filesystem::path& data_dir, const std::filesystem::path& default_data_dir);
[[nodiscard]] std::expected<Backend, Unsupported> probe(const std::string& slice, const CapSettings& settings);
void sweep_dead_instances(const Backend& backend);
[[nodiscard]] tavix::Status apply(const std::string& slice, const CapSettings& settings);
std::pair<std::vector<std::string>, std::string> scope_prefix(const Backend& backend, const CapSettings& settings);
std::optional<std::uint64_t> oom_kills(const std::filesystem::path& slice_dir);
std::optional<std::filesystem::path> scope_dir(std::string_view proc_cgroup_text);
std::optional<std::uint32_t> systemd_major(std::string_view version_text);
} // namespace linux

// At program exit: stops this instance's slice (every capped process it started).
void stop_all();
} // namespace tavix::studio::caps
