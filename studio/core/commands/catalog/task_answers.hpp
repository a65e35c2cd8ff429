#pragma once
// The answer records of the commands of tasks, runs and their questions: the command bodies
// (and the events that carry the same records) build them, and the codec writes them.
#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/permission.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tavix::studio::commands::catalog {

// setups_paused: one component setup recorded as paused.
struct PausedSetup {
    std::string repo_dir;
    std::string key;
    std::string by; // the pause's cause word
};

// agent_runs_live: one run an outside agent keeps going.
struct LiveAgentRunRow {
    std::string repo_dir;
    std::optional<std::string> component;
    std::optional<std::string> loop;
};

// loops_checked, loops_check_now: the project's last check of what the model server holds.
struct LoopsChecked {
    std::optional<std::uint64_t> checked_at; // the last successful read, ms since the epoch
    std::optional<std::string> error;        // the last failure, cleared by a success
    bool checking = false;                   // a read is running
    std::optional<std::string> waiting;      // the connection waits for another Studio
    bool operator==(const LoopsChecked&) const = default;
};

// agent_asking and "agent-asking": one folder question of an outside agent's run.
struct AgentQuestion {
    std::string request_id; // shown to agents and the interface
    std::string repo_dir;
    loops_wire::PermissionQuestion question;
};

} // namespace tavix::studio::commands::catalog

namespace tavix::json {

#define TAVIX_TASK_ANSWER(Type, ...)                                                                                   \
    template <> struct Record<tavix::studio::commands::catalog::Type> {                                                \
        using T = tavix::studio::commands::catalog::Type;                                                              \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = entries(__VA_ARGS__);                                                           \
    }

TAVIX_TASK_ANSWER(PausedSetup, field<&T::by>("by"), field<&T::key>("key"), field<&T::repo_dir>("repoDir"));
TAVIX_TASK_ANSWER(LiveAgentRunRow, field<&T::component>("component"), field<&T::loop>("loop"),
                  field<&T::repo_dir>("repoDir"));
TAVIX_TASK_ANSWER(LoopsChecked, field<&T::checked_at>("checkedAt"), field<&T::checking>("checking"),
                  field<&T::error>("error"), field<&T::waiting>("waiting"));
TAVIX_TASK_ANSWER(AgentQuestion, field<&T::question>("question"), field<&T::repo_dir>("repoDir"),
                  field<&T::request_id>("requestId"));

#undef TAVIX_TASK_ANSWER

} // namespace tavix::json
