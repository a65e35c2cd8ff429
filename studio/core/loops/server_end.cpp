/*
 * Turns what a reaper knows about a finished server into one ServerEnd, keeps it per process id
 * and words it for the user. A pid's entry goes from absent, to present without a value while it
 * runs, to present with its end, so started has to be called before reaped for the same pid.
 * reaped reads files and reports before it takes the registry's lock to store the end, so callers
 * of lookup do not wait on that work. explain and cause_word read the same variant, one as a
 * sentence for people, the other as a short word for the log line and the event.
 */
#include "studio/core/loops/server_end.hpp"

#include "common/json/json.hpp"
#include "common/log.hpp"
#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/caps/caps.hpp"
#include "studio/core/store/text_rules.hpp"
#include "studio/core/telemetry/queue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>

namespace tavix::studio::loops::server_end {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadCap = 4096; // a huge fatal file or log costs no more than this

constexpr std::string_view kAdvice =
    "Raise the memory Studio may use in Settings \u203a Resources, or open a sub-folder of your project so Studio "
    "has less code to work through, then try again.";

// Atomic, so that servers started from different threads at the same moment get different file
// names.
std::atomic<std::uint64_t> g_fatal_counter{0};

struct Registry {
    std::mutex mutex;
    // No key means unknown, a key with an empty optional means running, and a key with a value
    // means ended.
    std::map<std::uint32_t, std::optional<ServerEnd>> ends;
};

// C++ runs this initialisation once even when several threads arrive together; access to the map
// still needs the mutex.
Registry& registry() {
    static Registry r;
    return r;
}

// The numbers are Linux's, where 7 is SIGBUS. An unlisted number gives an empty string, and
// explain then prints the number alone.
std::string_view signal_name(int n) {
    switch (n) {
    case 1:
        return "SIGHUP";
    case 2:
        return "SIGINT";
    case 3:
        return "SIGQUIT";
    case 4:
        return "SIGILL";
    case 5:
        return "SIGTRAP";
    case 6:
        return "SIGABRT";
    case 7:
        return "SIGBUS";
    case 8:
        return "SIGFPE";
    case 9:
        return "SIGKILL";
    case 11:
        return "SIGSEGV";
    case 13:
        return "SIGPIPE";
    case 15:
        return "SIGTERM";
    default:
        return "";
    }
}

// Changes A to Z alone and ignores the locale, so the bytes of multi-byte characters pass through
// and the length stays the same.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The reason on a "taskpolicy: PATH: REASON" line of the log's start.
std::optional<std::string> launch_refusal(std::string_view log) {
    while (!log.empty()) {
        auto nl = log.find('\n');
        std::string_view line = log.substr(0, nl);
        log = nl == std::string_view::npos ? std::string_view() : log.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with("taskpolicy: ")) continue;
        // 12 is the length of the prefix, so its own colon and space are not matched. In
        // "taskpolicy: /a/loops: Operation not permitted" the separator is found at 20 and the
        // reason starts at 22.
        auto sep = line.find(": ", 12);
        if (sep == std::string_view::npos) continue;
        auto reason = store::trim_space(line.substr(sep + 2));
        if (!reason.empty()) return std::string(reason);
    }
    return std::nullopt;
}

json::Json or_null(const auto& v) {
    return v ? json::Json(*v) : json::Json(nullptr);
}

} // namespace

std::string explain(const ServerEnd& e) {
    struct Visitor {
        std::string operator()(const end::Normal&) const {
            return "Studio lost its connection to its background process.";
        }
        std::string operator()(const end::MemoryCap&) const {
            // The limit is read when the sentence is built, not when the server was stopped; with
            // no limit set, the bracketed figure is left out.
            auto cap = caps::status().settings.mem_mb;
            std::string part = cap ? fmt::format(" ({} MB)", *cap) : std::string();
            return fmt::format("Studio ran out of memory: its background process reached Studio's memory limit{} "
                               "and was stopped. {}",
                               part, kAdvice);
        }
        std::string operator()(const end::SystemOutOfMemory&) const {
            return "Studio ran out of memory: this computer was low on memory, and the system stopped Studio's "
                   "background process. Close other apps, raise the memory Studio may use in Settings \u203a "
                   "Resources, or open a sub-folder of your project so Studio has less code to work through, then "
                   "try again.";
        }
        std::string operator()(const end::ServerOutOfMemory& s) const {
            return fmt::format("Studio ran out of memory. {}\n{}", kAdvice, s.text);
        }
        std::string operator()(const end::Fatal& f) const {
            return "Studio's background process stopped on an error: " + f.text;
        }
        std::string operator()(const end::Signal& s) const {
            auto name = signal_name(s.number);
            return fmt::format("Studio's background process was stopped by signal {}{}.", s.number,
                               name.empty() ? std::string() : fmt::format(" ({})", name));
        }
        std::string operator()(const end::Exit& x) const {
            return fmt::format("Studio's background process exited with code {}.", x.code);
        }
        std::string operator()(const end::LaunchRefused& r) const {
            // This is the system's wording for EPERM, compared without regard to case. Other
            // reasons get the advice to reinstall.
            if (ascii_iequal(r.reason, "operation not permitted"))
                return fmt::format("macOS would not run Studio's background process ({}). Security software on this "
                                   "Mac may be blocking it: allow Tavix Studio in it, then retry.",
                                   r.reason);
            return fmt::format("macOS could not run Studio's background process ({}). Reinstall Studio, then retry: {}",
                               r.reason, build_info::reinstall_line());
        }
    };
    return std::visit(Visitor{}, e);
}

std::string_view cause_word(const ServerEnd& e) {
    // Indexed by the variant's alternative, so the order here must match ServerEnd: index 3,
    // ServerOutOfMemory, gives oom_server. LaunchRefused, at 7, shares its word with Exit. A new
    // alternative needs its word at the same position.
    constexpr std::string_view words[] = {"", "oom_cap", "oom_system", "oom_server", "error", "signal", "exit", "exit"};
    return words[e.index()];
}

bool out_of_memory(const ServerEnd& e) {
    return std::holds_alternative<end::MemoryCap>(e) || std::holds_alternative<end::SystemOutOfMemory>(e) ||
           std::holds_alternative<end::ServerOutOfMemory>(e);
}

fs::path fatal_file(const fs::path& log) {
    fs::path path = log.parent_path() / fmt::format("loops-server-{}.fatal", g_fatal_counter.fetch_add(1));
    std::error_code ec;
    // The counter starts at 0 in each process, so a file left by an earlier run can bear this
    // name, and its text could be taken for the new server's error. A missing file is no failure,
    // so ec is not looked at.
    fs::remove(path, ec);
    return path;
}

void started(std::uint32_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Assigning, unlike emplacing, also clears the end of an older process whose id the system has
    // reused.
    r.ends[pid] = std::nullopt;
}

std::optional<ServerEnd> recorded_end(std::uint32_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.ends.find(pid);
    if (it == r.ends.end()) return std::nullopt;
    return it->second;
}

Lookup lookup(std::uint32_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.ends.find(pid);
    if (it == r.ends.end()) return Unknown{};
    if (!it->second) return Running{};
    return *it->second;
}

std::optional<std::string> read_from(const fs::path& path, std::uint64_t offset) {
    auto fd = sys::open(path.string(), O_RDONLY);
    if (!fd) return std::nullopt;
    // off_t is signed, so a larger offset could turn negative in the cast below.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::nullopt;
    // Seeking past the end of a regular file succeeds; the first read then returns 0 and the
    // result is none.
    if (::lseek(fd->get(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::nullopt;
    std::string bytes(kReadCap, '\0');
    std::size_t got = 0;
    // One read may return less than asked, so this goes on until the cap or the end of the file.
    // An interrupted read is retried; another error discards what was already read.
    while (got < kReadCap) {
        ssize_t n = ::read(fd->get(), bytes.data() + got, kReadCap - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    // The cap can cut a multi-byte character in two, so the bytes go through lossy_utf8 before
    // they are used as text.
    std::string text(store::trim_space(lossy_utf8(bytes)));
    if (text.empty()) return std::nullopt;
    return text;
}

void reaped(const ExitFacts& facts) {
    // Read before the removal below, and ahead of the status check, so the file is cleared away
    // even when waiting failed.
    auto fatal = read_from(facts.fatal_file, 0);
    std::error_code ec;
    fs::remove(facts.fatal_file, ec);
    // Without a wait status there is nothing to classify. Dropping the pid makes lookup answer
    // Unknown; otherwise it would go on answering Running.
    if (!facts.status) {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.ends.erase(facts.pid);
        return;
    }
    const int status = *facts.status;
    // The low seven bits hold the signal, 0x80 is the core-dump flag and the next byte is the exit
    // code. 0x8b gives low 11, a SIGSEGV with a core dump; 0x0100 gives low 0 and code 1.
    const int low = status & 0x7f;
    const int code = (status >> 8) & 0xff;
    const bool cap_kill = caps::killed_by_memory_cap(status == 0, facts.quitting, facts.kills_before);
    std::optional<std::string> log_part;
    if (facts.read_log && facts.log_length_before) log_part = read_from(facts.log, *facts.log_length_before);

    ServerEnd end = end::Normal{};
    std::optional<std::string> refused;
    // The order of these tests decides the answer. Quitting comes first, so a server that ends
    // while the app quits is Normal even if it was killed or left a fatal text. The fatal text
    // comes before the status because it says more than a bare code or signal.
    if (facts.quitting) {
        end = end::Normal{};
    } else if (fatal) {
        std::string lowered = ascii_lower(*fatal);
        bool memory = lowered.find("out of memory") != std::string::npos ||
                      lowered.find("enomem") != std::string::npos ||
                      lowered.find("cannot allocate memory") != std::string::npos;
        if (memory)
            end = end::ServerOutOfMemory{*fatal};
        else
            end = end::Fatal{*fatal};
    } else if ((status & ~0x80) == 0x4200 && log_part && (refused = launch_refusal(*log_part))) {
        // Reached for exit code 66 (0x42 in the second byte) when the log also holds a refusal.
        // Code 66 without one falls through and becomes Exit{66}.
        end = end::LaunchRefused{*refused};
    } else if (low == 9) {
        if (cap_kill)
            end = end::MemoryCap{};
        else
            end = end::SystemOutOfMemory{};
    } else if (low >= 1 && low <= 126) {
        // 127 in the low bits marks a stopped process, not one ended by a signal, so the range
        // stops at 126.
        end = end::Signal{low};
    } else if (low == 0 && code != 0) {
        end = end::Exit{code};
    }

    // A Normal end is recorded below but neither logged nor sent.
    if (!std::holds_alternative<end::Normal>(end)) {
        log("loops", "server {} ended ({}): {}", facts.pid, cause_word(end), explain(end));
        caps::Status caps_status = caps::status();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(facts.uptime).count();
        // The signal and the exit code are filled from the status whatever the cause: a server
        // that leaves a fatal text and exits with 1 is sent with signal null and exit_code 1.
        json::Json properties{
            {"cause", cause_word(end)},
            {"failure_class", "tool_failed"},
            {"signal", low >= 1 && low <= 126 ? json::Json(low) : json::Json(nullptr)},
            {"exit_code", low == 0 ? json::Json(code) : json::Json(nullptr)},
            {"uptime_ms", ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms)},
            {"memory", caps::word(caps_status.memory)},
            {"mem_cap_mb", or_null(caps_status.settings.mem_mb)},
            {"swap_cap_mb", or_null(caps_status.settings.swap_mb)},
            {"mem_total_mb", or_null(caps_status.mem_total_mb)},
        };
        telemetry::capture("loops_server_exited", std::move(properties));
    }
    // Storing comes last because it moves end away, and the report above still reads it.
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.ends[facts.pid] = std::move(end);
}

} // namespace tavix::studio::loops::server_end
