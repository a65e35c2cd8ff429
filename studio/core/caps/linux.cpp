/*
 * Talks to the systemd user manager and the cgroup v2 tree. The probe sets the caps on the main
 * slice, then starts a small command in a real scope to learn where that slice lives and which
 * controllers it has. The resulting backend feeds the scope prefixes, the kill counter and the
 * sweep of slices left by dead instances. Slice and scope names build on each other, so their
 * format must stay the same across these functions.
 */
#include "common/crypto/crypto.hpp"
#include "common/log.hpp"
#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/caps/caps.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/proc.hpp"
#include "studio/core/store/text_rules.hpp"

#include <unistd.h>

#include <atomic>
#include <charconv>

#include <fmt/format.h>

namespace tavix::studio::caps::linux {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultSlice = "tavixstudio.slice";
constexpr std::uint32_t kScopeStopMs = 2000; // systemd's SIGKILL follows SIGTERM after this

// Numbers the scopes of this process; with the pid in the instance slice's name it keeps unit
// names from clashing.
std::atomic<std::uint64_t> NEXT{0};

// Takes digits with at most one leading plus, and the whole text must be used up; overflow of T
// gives none.
template <typename T> std::optional<T> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view trim(std::string_view s) {
    return store::trim_space(s);
}

std::string without_slice(std::string_view name) {
    if (name.ends_with(".slice")) name.remove_suffix(6);
    return std::string(name);
}

[[nodiscard]] std::expected<Backend, Unsupported> no_manager(std::string_view why) {
    log("caps", "no usable systemd user slice: {}", trim(why));
    return std::unexpected(Unsupported::NoUserManager);
}

// Compares whole words, so "cpuset" in the controller list does not pass for "cpu".
bool has_word(std::string_view text, std::string_view word) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i && text.substr(i, j - i) == word) return true;
        i = j;
    }
    return false;
}

} // namespace

std::string slice_name(const fs::path& data_dir, const fs::path& default_data_dir) {
    if (paths::same_path(data_dir, default_data_dir)) return std::string(kDefaultSlice);
    // Four digest bytes make eight hex digits, so each other data directory gets a stable name of
    // its own. The name holds no dash because systemd reads a dash in a slice name as nesting.
    const auto digest = crypto::sha256(data_dir.native());
    return fmt::format("tavixstudio{:02x}{:02x}{:02x}{:02x}.slice", digest[0], digest[1], digest[2], digest[3]);
}

// Accepts only the single "0::" line of a pure cgroup v2 system: "0::/user.slice/a.scope" becomes
// user.slice/a.scope under the cgroup root, and "0::/" the root itself. A second non-empty line
// gives none.
std::optional<fs::path> scope_dir(std::string_view text) {
    std::optional<std::string_view> only;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty()) continue;
        if (only) return std::nullopt; // a system that still mounts v1 hierarchies
        only = line;
    }
    if (!only || !only->starts_with("0::")) return std::nullopt;
    std::string_view path = only->substr(3);
    if (path.empty() || path.front() != '/') return std::nullopt;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // The leading slashes had to go first: joining a path with an absolute one would discard the
    // root.
    fs::path root = roots().cgroup;
    return path.empty() ? root : root / std::string(path);
}

// "systemd 255 (255.4)" gives 255. The word after the name must be a plain number, or the result
// is none.
std::optional<std::uint32_t> systemd_major(std::string_view text) {
    std::string_view first = text.substr(0, text.find('\n'));
    if (!first.starts_with("systemd ")) return std::nullopt;
    first.remove_prefix(8);
    auto start = first.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    first.remove_prefix(start);
    return parse_unsigned<std::uint32_t>(first.substr(0, first.find_first_of(" \t\r")));
}

tavix::Status apply(const std::string& slice, const CapSettings& s) {
    std::vector<std::string> args{"set-property", "--runtime", slice};
    // CPUQuota counts one core as 100%, so 6 cores become 600%; the product is widened to 64 bits
    // to keep it from overflowing. An unset cap is written out too, so that it clears an earlier
    // value on the slice.
    args.push_back(s.cpu_cores ? fmt::format("CPUQuota={}%", std::uint64_t{*s.cpu_cores} * 100) : "CPUQuota=");
    args.push_back(s.mem_mb ? fmt::format("MemoryMax={}M", *s.mem_mb) : "MemoryMax=infinity");
    args.push_back(s.swap_mb ? fmt::format("MemorySwapMax={}M", *s.swap_mb) : "MemorySwapMax=infinity");
    TAVIX_TRY(proc::systemctl(args));
    return {};
}

std::pair<std::vector<std::string>, std::string> scope_prefix(const Backend& backend, const CapSettings& s) {
    const std::string base = without_slice(backend.instance_slice);
    const std::uint64_t n = NEXT.fetch_add(1);
    // For tavixstudio-4242.slice the first scope is tavixstudio-4242-0.scope, the next
    // tavixstudio-4242-1.scope.
    std::string unit = fmt::format("{}-{}.scope", base, n);
    std::vector<std::string> args{"systemd-run",
                                  "--user",
                                  "--scope",
                                  "--quiet",
                                  "--collect",
                                  fmt::format("--slice={}", backend.instance_slice),
                                  fmt::format("--unit={}", unit),
                                  "-p",
                                  fmt::format("TimeoutStopSec={}ms", kScopeStopMs)};
    // The scope gets the same memory limit as the main slice; the slice still limits the sum of
    // all scopes.
    if (s.mem_mb) {
        args.push_back("-p");
        args.push_back(fmt::format("MemoryMax={}M", *s.mem_mb));
    }
    // Scopes accept this property from systemd 253 on. With it, the kill of one process does not
    // make systemd stop the rest of the scope.
    if (backend.systemd >= 253) {
        args.push_back("-p");
        args.push_back("OOMPolicy=continue");
    }
    // Known to systemd-run from version 254; it keeps dollar signs in the program's arguments
    // literal.
    if (backend.systemd >= 254) args.push_back("--expand-environment=no");
    args.push_back("--");
    return {std::move(args), std::move(unit)};
}

std::expected<Backend, Unsupported> probe(const std::string& slice, const CapSettings& settings) {
    const fs::path self_cgroup = roots().proc / "self" / "cgroup";
    auto own = sys::read_file(self_cgroup.string());
    // An unreadable file is treated as empty text and so ends in the same answer as a v1 layout.
    if (!scope_dir(own ? *own : std::string())) return std::unexpected(Unsupported::CgroupV1);

    auto version = proc::systemctl({"--version"});
    if (!version) return no_manager(version.error());
    auto major = systemd_major(*version);
    if (!major) return no_manager("systemctl --user --version failed");
    // Applied before the trial scope starts, so a manager that refuses the properties is found out
    // here.
    if (auto applied = apply(slice, settings); !applied) return no_manager(applied.error());

    Backend backend;
    backend.main_slice = slice;
    backend.instance_slice = fmt::format("{}-{}.slice", without_slice(slice), ::getpid());
    backend.systemd = *major;

    // The trial uses the same prefix as real commands, so an option this systemd rejects fails
    // here and not at the first run. Its cat prints the cgroup the scope landed in.
    auto [args, unit] = scope_prefix(backend, settings);
    proc::Command command{.program = args.front()};
    command.args.assign(args.begin() + 1, args.end());
    command.args.push_back("cat");
    command.args.push_back(self_cgroup.string());
    auto out = proc::run(command);
    if (!out) return no_manager("systemd-run: " + out.error());
    auto scope = scope_dir(lossy_utf8(out->out));
    if (!scope || !out->success()) return no_manager(lossy_utf8(out->err));
    // The scope's parent is the instance slice and its grandparent the main slice, as in
    // tavixstudio.slice/tavixstudio-4242.slice/tavixstudio-4242-0.scope.
    auto instance = paths::parent_of(*scope);
    auto main = instance ? paths::parent_of(*instance) : std::nullopt;
    // A grandparent above the cgroup tree's root is no cgroup at all.
    if (!main || !paths::starts_with(*main, roots().cgroup)) return no_manager("the scope has no grandparent cgroup");
    backend.slice_dir = *main;

    auto controllers = sys::read_file((backend.slice_dir / "cgroup.controllers").string());
    // A missing controller list leaves both flags false, yet the probe still succeeds.
    std::string words = controllers ? *controllers : std::string();
    backend.cpu = has_word(words, "cpu");
    backend.memory = has_word(words, "memory");
    return backend;
}

void sweep_dead_instances(const Backend& backend) {
    std::error_code ec;
    fs::directory_iterator it(backend.slice_dir, ec);
    if (ec) return;
    const std::string prefix = without_slice(backend.main_slice) + "-";
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = lossy_utf8(it->path().filename().native());
        // The size check asks for at least one character between the prefix and ".slice", whose
        // length is the 6.
        if (!name.starts_with(prefix) || !name.ends_with(".slice") || name.size() <= prefix.size() + 6) continue;
        auto pid = parse_unsigned<std::uint32_t>(
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 6));
        // From "tavixstudio-4242.slice" the pid is 4242. A middle part that is no number is
        // skipped, and so is a live process, which includes this one.
        if (!pid || proc::alive(*pid)) continue;
        if (auto stopped = proc::systemctl({"stop", name}); !stopped)
            log("caps", "could not stop {}, a dead instance's slice: {}", name, stopped.error());
    }
}

std::optional<std::uint64_t> oom_kills(const fs::path& slice_dir) {
    auto text = sys::read_file((slice_dir / "memory.events").string());
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // The trailing space makes this match the exact counter name, and the number starts after
        // those 9 characters: "oom_kill 3" gives 3.
        if (!line.starts_with("oom_kill ")) continue;
        if (auto n = parse_unsigned<std::uint64_t>(trim(line.substr(9)))) return n;
    }
    return std::nullopt;
}

} // namespace tavix::studio::caps::linux
