/*
 * Keeps the process-wide caps state and turns it into things callers can use: a status, a command
 * prefix, and a run that reports memory kills. Probing asks the Linux backend for a usable slice;
 * the result is published through an atomic pointer, so readers take no global lock, while each
 * state guards its own settings. Commands get their scope prefix from that state at the moment
 * they are built. Until init has run, status falls back to defaults and commands come out
 * unwrapped.
 */
#include "studio/core/caps/caps.hpp"

#include "common/log.hpp"
#include "common/parallelism.hpp"
#include "common/sys.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/proc/proc.hpp"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::caps {
namespace fs = std::filesystem;

namespace {

// Guards g_roots alone; readers take a copy, so no file is read while it is held.
std::mutex g_roots_mutex;
SystemRoots g_roots;

std::mutex g_state_mutex;
std::once_flag g_init_once;
std::unique_ptr<State> g_state; // set once by init; read without the lock afterwards
// The pointer readers load; g_state owns the object. It is stored after g_state is set, so a
// non-null value points at a fully built state.
std::atomic<State*> g_state_ptr{nullptr};

// Accepts one leading plus and then digits to the end: "+12" gives 12, while "", "-1", "++1",
// "12x" and a number too large for 64 bits give none.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A swap cap of 0 prints as "swap 0 MB", which is different from no cap at all.
std::string swap_text(const CapSettings& s) {
    return s.swap_mb ? fmt::format(", swap {} MB", *s.swap_mb) : std::string(", swap uncapped");
}

} // namespace

std::string_view word(Enforcement e) {
    switch (e) {
    case Enforcement::Kernel:
        return "kernel";
    case Enforcement::Pressure:
        return "pressure";
    case Enforcement::Priority:
        return "priority";
    case Enforcement::None:
        return "none";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so the compiler
    // can warn when a new enumerator is not handled.
    return "none";
}

std::string_view json_word(Unsupported u) {
    switch (u) {
    case Unsupported::CgroupV1:
        return "cgroup-v1";
    case Unsupported::NoUserManager:
        return "no-user-manager";
    case Unsupported::NoCpuController:
        return "no-cpu-controller";
    case Unsupported::NoMemoryController:
        return "no-memory-controller";
    case Unsupported::NoControllers:
        return "no-controllers";
    case Unsupported::UnsupportedOs:
        return "unsupported-os";
    }
    return "unsupported-os";
}

std::string_view text(Unsupported u) {
    switch (u) {
    case Unsupported::CgroupV1:
        return "cgroup v1";
    case Unsupported::NoUserManager:
        return "no systemd user manager";
    case Unsupported::NoCpuController:
        return "no cpu controller";
    case Unsupported::NoMemoryController:
        return "no memory controller";
    case Unsupported::NoControllers:
        return "no cpu or memory controller";
    case Unsupported::UnsupportedOs:
        return "unsupported OS";
    }
    return "unsupported OS";
}

// "none" means the resource cannot be enforced, even if a cap is set; "(off)" means it could be
// enforced but no cap is set. With kernel enforcement of the processor and no core count the first
// part is "cpu kernel (off)". Swap appears only when memory is enforced.
std::string Status::summary() const {
    std::string cpu_part;
    if (cpu == Enforcement::None)
        cpu_part = "cpu none";
    else if (!settings.cpu_cores)
        cpu_part = fmt::format("cpu {} (off)", word(cpu));
    else
        cpu_part = fmt::format("cpu {} ({} of {} cores)", word(cpu), *settings.cpu_cores, cores);
    std::string memory_part;
    if (memory == Enforcement::None)
        memory_part = "memory none";
    else if (settings.mem_mb)
        memory_part = fmt::format("memory {} ({} MB{})", word(memory), *settings.mem_mb, swap_text(settings));
    else
        memory_part = fmt::format("memory {} (off{})", word(memory), swap_text(settings));
    std::string line = cpu_part + ", " + memory_part;
    if (slice) line += fmt::format(" via {}", *slice);
    if (reason) line += fmt::format(" ({})", text(*reason));
    return line;
}

SystemRoots roots() {
    std::lock_guard lock(g_roots_mutex);
    return g_roots;
}

void set_roots(SystemRoots r) {
    std::lock_guard lock(g_roots_mutex);
    g_roots = std::move(r);
}

std::uint32_t available_parallelism() {
    // An override of 0 is raised to 1, so callers can rely on at least one core.
    if (auto fixed = roots().parallelism) return std::max<std::uint32_t>(1, *fixed);
    return static_cast<std::uint32_t>(::tavix::available_parallelism());
}

// The key must carry its colon, because it is matched as a plain line prefix. "MemTotal:  16384000
// kB" gives 16384000 / 1024 = 16000; fractions are dropped. The first matching line decides, so an
// unreadable number there ends the search with none.
std::optional<std::uint64_t> meminfo_mb(std::string_view key) {
    auto text = sys::read_file((roots().proc / "meminfo").string());
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) return std::nullopt;
        line.remove_prefix(start);
        auto word = line.substr(0, line.find_first_of(" \t"));
        auto kb = parse_u64(word);
        if (!kb) return std::nullopt;
        return *kb / 1024;
    }
    return std::nullopt;
}

// Returns a copy made under the shared lock, so the caller can keep it while another thread
// changes the settings.
Status State::status() const {
    std::shared_lock lock(mutex_);
    return status_;
}

// The exclusive lock is held across the call to systemd, so two concurrent changes reach the slice
// and the stored status in the same order. If applying fails, the function returns before the
// assignment and the status keeps the old settings. Without a backend the settings are only
// stored.
tavix::Status State::set(const CapSettings& settings) {
    std::unique_lock lock(mutex_);
    if (backend_) TAVIX_TRY_VOID(linux::apply(backend_->main_slice, settings));
    status_.settings = settings;
    return {};
}

std::unique_ptr<State> probe(const CapSettings& settings, const std::optional<fs::path>& data_dir) {
    // This name stays in use when HOME is unset or there is no data directory to compare with the
    // default one.
    std::string slice = "tavixstudio.slice";
    const char* home = std::getenv("HOME");
    if (home && data_dir)
        slice = linux::slice_name(*data_dir, fs::path(home) / ".local" / "share" / build_info::app_identifier());
    // Starts as a status without slice, enforcement or reason; the steps below fill those in from
    // what the backend reports.
    Status status{settings,          meminfo_mb("MemTotal:"), std::nullopt, available_parallelism(),
                  Enforcement::None, Enforcement::None,       std::nullopt};
    auto backend = linux::probe(slice, settings);
    if (!backend) {
        // A failed probe still yields a state: it carries the reason and the settings, and its
        // missing backend makes prefix return nothing.
        status.reason = backend.error();
        return std::make_unique<State>(std::nullopt, std::move(status));
    }
    linux::sweep_dead_instances(*backend);
    status.slice = backend->main_slice;
    status.cpu = backend->cpu ? Enforcement::Kernel : Enforcement::None;
    status.memory = backend->memory ? Enforcement::Kernel : Enforcement::None;
    // Both controllers missing has to be tested first, or it would be reported as a missing memory
    // controller. The backend is kept in all of these cases, so commands still get scopes even
    // when a cap has no controller behind it.
    if (!backend->cpu && !backend->memory)
        status.reason = Unsupported::NoControllers;
    else if (!backend->memory)
        status.reason = Unsupported::NoMemoryController;
    else if (!backend->cpu)
        status.reason = Unsupported::NoCpuController;
    return std::make_unique<State>(std::move(*backend), std::move(status));
}

void init(const CapSettings& settings, const std::optional<fs::path>& data_dir) {
    // Concurrent first callers wait here until the probe has finished, so none of them returns
    // before the state is published.
    std::call_once(g_init_once, [&] {
        auto made = probe(settings, data_dir);
        std::lock_guard lock(g_state_mutex);
        if (g_state) return; // a test installed one
        g_state = std::move(made);
        g_state_ptr.store(g_state.get());
    });
}

const State* state() {
    return g_state_ptr.load();
}

State* state_mut() {
    return g_state_ptr.load();
}

void replace_state_for_tests(std::unique_ptr<State> state) {
    std::lock_guard lock(g_state_mutex);
    // The old state is kept alive: a thread of the test may still read it.
    static std::vector<std::unique_ptr<State>> retired;
    // Raw pointers from state() may outlive the swap, so the replaced object moves to the retired
    // list instead of being destroyed.
    if (g_state) retired.push_back(std::move(g_state));
    g_state = std::move(state);
    g_state_ptr.store(g_state.get());
}

Status status() {
    if (const State* s = state()) return s->status();
    return Status{settings::defaults(), meminfo_mb("MemTotal:"), std::nullopt, available_parallelism(),
                  Enforcement::None,    Enforcement::None,       std::nullopt};
}

// Before init this reports success without keeping the settings anywhere.
tavix::Status set(const CapSettings& settings) {
    if (State* s = state_mut()) return s->set(settings);
    return {};
}

// Every call with a backend uses up a new scope number, so a prefix is meant for one command and
// should not be reused.
std::pair<std::vector<std::string>, std::optional<std::string>> prefix() {
    const State* s = state();
    if (!s || !s->backend()) return {{}, std::nullopt};
    auto [args, unit] = linux::scope_prefix(*s->backend(), s->status().settings);
    return {std::move(args), std::move(unit)};
}

proc::Command command(const std::string& program) {
    auto [args, unit] = prefix();
    proc::Command cmd;
    if (args.empty()) {
        cmd.program = program;
    } else {
        // The prefix ends in "--", so the result reads "systemd-run --user --scope ... --
        // program"; arguments the caller appends then go to the program and not to systemd-run.
        cmd.program = args.front();
        cmd.args.assign(args.begin() + 1, args.end());
        cmd.args.push_back(program);
    }
    proc::host_env(cmd);
    return cmd;
}

Result<CappedOutput> output(proc::Command command) {
    // The count is taken before the start, so that a kill early in the run still shows as an
    // increase.
    const std::uint64_t before = memory_kills();
    command.new_process_group = true;
    int pid = -1;
    auto out = proc::run(command, [&](int started) {
        pid = started;
        // The start callback registers the process while it runs; waiting for proc::run to return
        // would be too late for other runs to count it.
        guard::watch(static_cast<std::uint32_t>(started), false);
    });
    // Dropped before the roots are counted below, so this run is not among the "other" ones. A pid
    // still at -1 means the callback never ran and nothing was registered.
    if (pid > 0) guard::unwatch(static_cast<std::uint32_t>(pid));
    if (!out) return std::unexpected(out.error());
    CappedOutput result{std::move(*out), std::nullopt};
    if (killed_by_memory_cap(result.output.success(), false, before)) {
        std::size_t others = 0;
        // Model servers are left out; the message speaks only of runs.
        for (const auto& [p, root] : guard::roots())
            if (!root.server) ++others;
        result.memory_kill = memory_kill_reason(others);
    }
    return result;
}

std::uint64_t memory_kills() {
    const State* s = state();
    if (!s || !s->backend() || !s->backend()->memory) return 0;
    return linux::oom_kills(s->backend()->slice_dir).value_or(0);
}

// Infers the cause from the counter: a failed run that the caller did not end, with the count gone
// from 3 to 4, is put down to the cap. The counter belongs to the main slice, not to one run, so a
// kill in another run during the same time also counts.
bool killed_by_memory_cap(bool succeeded, bool ended_by_caller, std::uint64_t kills_before) {
    const State* s = state();
    if (!s) return false;
    Status st = s->status();
    if (st.memory != Enforcement::Kernel || !st.settings.mem_mb) return false;
    if (succeeded || ended_by_caller) return false;
    return memory_kills() > kills_before;
}

std::string memory_kill_reason(std::size_t other_runs) {
    std::string others = other_runs == 0   ? std::string("no other Studio runs")
                         : other_runs == 1 ? std::string("1 other Studio run")
                                           : fmt::format("{} other Studio runs", other_runs);
    // With no memory cap in the current status the bracketed part is left out and the sentence
    // still reads whole.
    auto cap = status().settings.mem_mb;
    std::string cap_text = cap ? fmt::format(" ({} MB across everything Studio runs)", *cap) : std::string();
    return fmt::format("{} this run failed while Studio's memory cap{} was killing processes, with {} active. "
                       "Call await_studio_idle, then re-run it unchanged. If it is killed again with nothing else "
                       "running, the run itself needs less memory: narrow it (fewer samples, fewer steps) or ask "
                       "the user to raise the cap in Settings \u2192 Resources.",
                       "MEMORY CAP \u2014", cap_text, others);
}

namespace guard {
namespace {
std::mutex g_roots_mu;
// Built on first use, which spares it any dependence on the order in which globals are
// initialised. Callers hold g_roots_mu.
std::map<std::uint32_t, Root>& roots_map() {
    static std::map<std::uint32_t, Root> map;
    return map;
}
} // namespace

// Watching a pid again replaces its entry, so a reused process number takes the new kind.
void watch(std::uint32_t pid, bool server) {
    std::lock_guard lock(g_roots_mu);
    roots_map()[pid] = Root{server};
}

void unwatch(std::uint32_t pid) {
    std::lock_guard lock(g_roots_mu);
    roots_map().erase(pid);
}

// A snapshot: callers can loop over it without holding the lock, and later changes do not reach
// it.
std::map<std::uint32_t, Root> roots() {
    std::lock_guard lock(g_roots_mu);
    return roots_map();
}
} // namespace guard

void stop_all() {
    const caps::State* s = caps::state();
    if (!s || !s->backend()) return;
    // Stops the instance's slice and not the main one, which other instances with the same data
    // directory share. A failure is only logged, as the program is leaving anyway.
    const auto& slice = s->backend()->instance_slice;
    if (auto stopped = proc::systemctl({"stop", slice}); !stopped)
        log("proc", "could not stop {}: {}", slice, stopped.error());
}

} // namespace tavix::studio::caps
