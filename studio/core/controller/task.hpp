#pragma once
// A task of the pipeline controller: one run of an agent loop on the model server, and the
// event object that shows its whole visible state to the page.
#include "common/json/json.hpp"
#include "studio/wire/records/task.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::controller {

using records::TaskKind;
using records::TaskStatus;
using records::TaskTool;

inline constexpr std::array<std::string_view, 11> kKindNames{"generate", "ready",     "verify",   "triage",
                                                             "survey",   "discovery", "coverage", "testing",
                                                             "fixing",   "proof",     "remodel"};

constexpr std::string_view kind_name(TaskKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}
std::string_view status_name(TaskStatus status);
std::string_view tool_name(TaskTool tool);

// The component key of a component that does not exist yet (a survey, a new component's set-up).
inline constexpr std::string_view kNewComponent = "__new__";

struct Task {
    std::uint64_t id = 0;
    std::optional<std::uint64_t> parent_id;
    std::optional<std::uint64_t> attempt;
    std::string title;
    std::string context_hash;
    std::string return_hash;
    std::filesystem::path repo_dir;
    std::string command;
    std::optional<std::string> component;
    std::optional<std::int32_t> code;
    std::vector<records::TaskTodo> todos;
    std::vector<records::TaskActivity> activity;
    json::Json result;            // null until something is merged into it
    std::uint64_t started_at = 0; // ms since the Unix epoch
    bool owned = false;
    bool end_logged = false;
    TaskTool tool = TaskTool::Loops;
    TaskStatus status = TaskStatus::Running;
    std::optional<TaskKind> kind;

    // What the page sees of it.
    records::TaskRecord record() const;
    // The record as "task-update" carries it.
    json::Json to_event() const;
};

// The component the run log names for a task: none when absent or "__new__".
std::optional<std::string> effective_subject(const Task& task);

} // namespace tavix::studio::controller
