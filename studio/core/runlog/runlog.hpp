#pragma once
// The run log: per project and per start of the program, a line-by-line history of what the
// pipeline did (tasks started and ended, attempts, stage changes, the user's actions, the
// shutdown), written twice: raw, and with component names replaced by pseudonyms that
// idmap.json keeps across starts. Nothing reads it back; writing it never fails for the
// caller, every file error is swallowed.
//
// idmap.json is shared by every process writing logs for the project: it is replaced
// atomically, and a new pseudonym is only handed out after re-reading and merging the file
// under an exclusive lock on the logs folder, so two processes never name two components
// alike and a crash mid-write never restarts the numbering.
#include "common/guarded.hpp"
#include "common/json/json.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::runlog {

// The index is what callers pass; the trigger words and labels are the log's.
enum class UserAction : std::uint8_t { Remodel, Generate, Start, Survey };

inline constexpr std::string_view kToolName = "tavix-studio";
inline constexpr std::uint32_t kSchemaVersion = 1;

// The folder every project's logs fall back to without a base: "tavix-studio" in the
// system's temporary folder.
std::filesystem::path fallback_base();

// One writer of run logs. A process has one (below); tests make more to stand for other
// processes.
class Runlog {
public:
    Runlog() = default;
    Runlog(const Runlog&) = delete;
    Runlog& operator=(const Runlog&) = delete;

    void set_boot_id(std::string id);
    // "boot" until one is set.
    std::string boot_id() const;
    void set_log_base(std::filesystem::path folder);

    // `nature`: 0 agent, 1 tavix, 2 loops. Times in whole seconds since the Unix epoch.
    void record_task_start(const std::filesystem::path& project, const std::optional<std::string>& component,
                           std::optional<std::uint64_t> attempt, std::uint64_t task,
                           const std::optional<std::string>& stage, std::size_t nature, std::uint64_t started_at);
    void record_task_end(const std::filesystem::path& project, const std::optional<std::string>& component,
                         std::optional<std::uint64_t> attempt, std::uint64_t task,
                         const std::optional<std::string>& stage, std::string_view status,
                         std::optional<std::int32_t> exit_code, std::uint64_t started_at);
    void record_attempt_end(const std::filesystem::path& project, const std::optional<std::string>& component,
                            std::optional<std::uint64_t> attempt, bool stopped);
    void record_stage_change(const std::filesystem::path& project, const std::optional<std::string>& component,
                             std::optional<std::uint64_t> attempt, std::uint64_t task,
                             const std::optional<std::string>& from, const std::string& to);
    void record_user_action(const std::filesystem::path& project, const std::optional<std::string>& component,
                            std::optional<std::uint64_t> attempt, UserAction action);
    // Ends the history of every log that got a header in this process.
    void record_shutdown();

    // Where a project's logs lie, once a record was written for it.
    std::optional<std::filesystem::path> logs_folder(const std::filesystem::path& project);

    struct State {
        std::filesystem::path logs;
        std::string stem; // project key, "-", boot id
        std::string boot_id;
        json::Json idmap;
        std::uint64_t lines = 0;
        bool idmap_changed = false;
        bool header_written = false;
    };

private:
    struct PathLess {
        bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
    };
    using Table = std::map<std::filesystem::path, State, PathLess>;

    void write(const std::filesystem::path& project, json::Json record, const std::optional<std::string>& component,
               std::optional<std::uint64_t> attempt);
    State new_state(const std::filesystem::path& project, const std::string& boot_id) const;

    mutable std::mutex boot_mutex_;
    std::optional<std::string> boot_id_;
    mutable std::mutex base_mutex_;
    std::optional<std::filesystem::path> base_;
    // A holder that failed leaves the table usable as it stands.
    Guarded<Table> table_{"runlog", PoisonPolicy::Ignore};
};

// The process's run log.
Runlog& process_log();

void set_boot_id(std::string id);
std::string boot_id();
void set_log_base(std::filesystem::path folder);
void record_task_start(const std::filesystem::path& project, const std::optional<std::string>& component,
                       std::optional<std::uint64_t> attempt, std::uint64_t task,
                       const std::optional<std::string>& stage, std::size_t nature, std::uint64_t started_at);
void record_task_end(const std::filesystem::path& project, const std::optional<std::string>& component,
                     std::optional<std::uint64_t> attempt, std::uint64_t task, const std::optional<std::string>& stage,
                     std::string_view status, std::optional<std::int32_t> exit_code, std::uint64_t started_at);
void record_attempt_end(const std::filesystem::path& project, const std::optional<std::string>& component,
                        std::optional<std::uint64_t> attempt, bool stopped);
void record_stage_change(const std::filesystem::path& project, const std::optional<std::string>& component,
                         std::optional<std::uint64_t> attempt, std::uint64_t task,
                         const std::optional<std::string>& from, const std::string& to);
void record_user_action(const std::filesystem::path& project, const std::optional<std::string>& component,
                        std::optional<std::uint64_t> attempt, UserAction action);
void record_shutdown();

} // namespace tavix::studio::runlog
