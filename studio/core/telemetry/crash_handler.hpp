#pragma once
// What a crash of this process leaves for the next launch: on an uncaught exception or a fatal
// signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) one event file, written with
// async-signal-safe calls only, after which the signal is raised again with the disposition it
// had before. Everything the writer needs is prepared beforehand in ordinary code: the file's
// path, the event's fixed members with the loaded images as debug images, and an alternate
// signal stack for the installing thread.
//
// Files in the folder: "<event id>.json" once complete (written as ".<event id>.<pid>.part",
// then renamed); ".<event id>.<pid>.<launch>.sending" while that launch sends it (earlier
// launches wrote ".<event id>.<pid>.sending").
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::telemetry::crash::handler {

// Installs the handlers (a second call replaces the folder, id and members). `members` is an
// object of event members known before a crash (release, environment, tags, contexts); the
// handler adds "event_id", "platform", "level", "debug_meta", "timestamp" and "exception".
[[nodiscard]] Status install(const std::filesystem::path& folder, const std::string& event_id, json::Json members);
// New fixed members; the loaded images are listed again.
void update(json::Json members);
// Puts back the dispositions and the terminate handler found at install.
void uninstall();
bool installed();

// The event id of a complete report file's name, none for every other name.
std::optional<std::string> report_id(std::string_view file_name);
// The writer's pid of an unfinished report file's name, none for every other name.
std::optional<unsigned long> unfinished_writer(std::string_view file_name);

// The launch identity of the process that has the pid: its start time (clock ticks after boot),
// so that a later process given the same pid, in this pid namespace or another, is another
// launch. Error: the errno of reading /proc/<pid>/stat (ENOENT when no process has the pid).
[[nodiscard]] std::expected<std::uint64_t, int> launch_of(unsigned long pid);

// A report that one launch holds: its event id, that process's pid and its launch identity
// (none in the old form, which named the pid alone).
struct Held {
    std::string id;
    unsigned long pid = 0;
    std::optional<std::uint64_t> launch;
};
// "<event id>.json"
std::string report_name(std::string_view event_id);
// ".<event id>.<pid>.<launch>.sending": the report while that launch sends it.
std::string claim_name(std::string_view event_id, unsigned long pid, std::uint64_t launch);
// The report and sender of a claimed report's file name, in either form; none for every other
// name.
std::optional<Held> claim(std::string_view file_name);

} // namespace tavix::studio::telemetry::crash::handler
