#pragma once
// Why a model server this instance started has ended, and the sentence that tells the user.
// The reaper of each started server hands its exit facts to `reaped`, which classifies the
// end, reports it (a "[loops]" line and an analytics event) and records it by process id;
// the start wait and the reader of a lost connection look it up there.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavix::studio::loops {

namespace end {
struct Normal {
    bool operator==(const Normal&) const = default;
};
struct MemoryCap { // signal 9 while the memory cap's kill count grew
    bool operator==(const MemoryCap&) const = default;
};
struct SystemOutOfMemory { // signal 9 otherwise: the system's out-of-memory killer
    bool operator==(const SystemOutOfMemory&) const = default;
};
struct ServerOutOfMemory { // the server's own fatal text speaks of memory
    std::string text;
    bool operator==(const ServerOutOfMemory&) const = default;
};
struct Fatal {
    std::string text;
    bool operator==(const Fatal&) const = default;
};
struct Signal {
    std::int32_t number = 0;
    bool operator==(const Signal&) const = default;
};
struct Exit {
    std::int32_t code = 0;
    bool operator==(const Exit&) const = default;
};
struct LaunchRefused {
    std::string reason;
    bool operator==(const LaunchRefused&) const = default;
};
} // namespace end

using ServerEnd = std::variant<end::Normal, end::MemoryCap, end::SystemOutOfMemory, end::ServerOutOfMemory, end::Fatal,
                               end::Signal, end::Exit, end::LaunchRefused>;

namespace server_end {

// The user's sentence for an end.
std::string explain(const ServerEnd& end);
// "oom_cap", "oom_system", "oom_server", "error", "signal", "exit"; "" for Normal.
std::string_view cause_word(const ServerEnd& end);
// The three out-of-memory endings.
bool out_of_memory(const ServerEnd& end);

struct ExitFacts {
    std::uint32_t pid = 0;
    std::optional<int> status; // the raw wait status; none when waiting failed
    std::chrono::nanoseconds uptime{0};
    std::filesystem::path fatal_file;
    std::filesystem::path log;
    std::uint64_t kills_before = 0;
    std::optional<std::uint64_t> log_length_before;
    bool quitting = false;
    bool read_log = false; // never set on Linux: only other platforms' launchers refuse in the log
};

// "loops-server-{n}.fatal" beside the log, n from a process-wide counter; an old file of that
// name is removed.
std::filesystem::path fatal_file(const std::filesystem::path& log);
// Records the pid as running, replacing what was recorded for it.
void started(std::uint32_t pid);
// How the process ended; none while it runs or when it is unknown.
std::optional<ServerEnd> recorded_end(std::uint32_t pid);

struct Running {};
struct Unknown {};
using Lookup = std::variant<Unknown, Running, ServerEnd>;
// The registry's entry for the pid, under its lock.
Lookup lookup(std::uint32_t pid);

// At most 4096 bytes of the file from `offset`, trimmed; none when empty or unreadable.
std::optional<std::string> read_from(const std::filesystem::path& path, std::uint64_t offset);

// Classifies, reports and records the end of a started server.
void reaped(const ExitFacts& facts);

} // namespace server_end
} // namespace tavix::studio::loops
