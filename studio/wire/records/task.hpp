#pragma once
// A task of the pipeline controller as the page sees it: the answer of tasks_get and the
// payload of "task-update", written by this one description.
#include "common/json/codec.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::records {

enum class TaskStatus : std::uint8_t { Running, Done, Error, Stopped };
// The index is the run log's "nature".
enum class TaskTool : std::uint8_t { Agent, Tavix, Loops };
// The first two are the component pipeline's stages.
enum class TaskKind : std::uint8_t {
    Generate,
    Ready,
    Verify,
    Triage,
    Survey,
    Discovery,
    Coverage,
    Testing,
    Fixing,
    Proof,
    Remodel,
};

enum class TodoStatus : std::uint8_t { Completed, InProgress, Pending };

// One step of a loop task's checklist.
struct TaskTodo {
    std::string id{}; // the step's position, as text
    std::string subject{};
    std::string active_form{}; // what the step does now
    TodoStatus status = TodoStatus::Pending;
    std::string stage{}; // the task's kind
    std::string loop{};
    bool operator==(const TaskTodo&) const = default;
};

// One line of a task's activity, with the attempt and the stage it came from where known.
struct TaskActivity {
    std::uint64_t at = 0; // ms since the Unix epoch
    std::string note{};
    std::optional<std::uint32_t> attempt{};
    std::optional<std::uint32_t> of{};
    std::optional<std::string> by{};
    bool operator==(const TaskActivity&) const = default;
};

struct TaskRecord {
    std::vector<TaskActivity> activity{};
    std::optional<std::int32_t> code{};
    std::string command{};
    std::optional<std::string> component{};
    std::string context_hash{};
    std::uint64_t id = 0;
    std::string kind{}; // the stage's word, or "task" for a task of no stage
    bool owned = false;
    std::optional<std::uint64_t> parent_id{};
    std::string repo_dir{};
    // What the run's steps have merged in (the model, its usage, questions, transitions, kept
    // results, the error); null until the first.
    json::Json result{};
    std::string return_hash{};
    std::optional<TaskKind> stage{};
    std::uint64_t started_at = 0; // ms since the Unix epoch
    TaskStatus status = TaskStatus::Running;
    std::string title{};
    std::vector<TaskTodo> todos{};
    TaskTool tool = TaskTool::Loops;
    bool operator==(const TaskRecord&) const = default;
};

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Words<studio::records::TaskStatus> {
    using E = studio::records::TaskStatus;
    static constexpr std::array<std::pair<std::string_view, E>, 4> words{
        {{"running", E::Running}, {"done", E::Done}, {"error", E::Error}, {"stopped", E::Stopped}}};
};

template <> struct Words<studio::records::TaskTool> {
    using E = studio::records::TaskTool;
    static constexpr std::array<std::pair<std::string_view, E>, 3> words{
        {{"agent", E::Agent}, {"tavix", E::Tavix}, {"loops", E::Loops}}};
};

template <> struct Words<studio::records::TaskKind> {
    using E = studio::records::TaskKind;
    static constexpr std::array<std::pair<std::string_view, E>, 11> words{{{"generate", E::Generate},
                                                                           {"ready", E::Ready},
                                                                           {"verify", E::Verify},
                                                                           {"triage", E::Triage},
                                                                           {"survey", E::Survey},
                                                                           {"discovery", E::Discovery},
                                                                           {"coverage", E::Coverage},
                                                                           {"testing", E::Testing},
                                                                           {"fixing", E::Fixing},
                                                                           {"proof", E::Proof},
                                                                           {"remodel", E::Remodel}}};
};

template <> struct Words<studio::records::TodoStatus> {
    using E = studio::records::TodoStatus;
    static constexpr std::array<std::pair<std::string_view, E>, 3> words{
        {{"completed", E::Completed}, {"in_progress", E::InProgress}, {"pending", E::Pending}}};
};

template <> struct Record<studio::records::TaskTodo> {
    using T = studio::records::TaskTodo;
    static constexpr std::string_view name = "TaskTodo";
    static constexpr auto fields =
        entries(field<&T::active_form>("activeForm"), field<&T::id>("id"), field<&T::loop>("loop"),
                field<&T::stage>("stage"), field<&T::status>("status"), field<&T::subject>("subject"));
};

template <> struct Record<studio::records::TaskActivity> {
    using T = studio::records::TaskActivity;
    static constexpr std::string_view name = "TaskActivity";
    static constexpr auto fields =
        entries(field<&T::at>("at"), field<&T::attempt>("attempt", Absent::Default, Write::SkipNone),
                field<&T::by>("by", Absent::Default, Write::SkipNone), field<&T::note>("note"),
                field<&T::of>("of", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::records::TaskRecord> {
    using T = studio::records::TaskRecord;
    static constexpr std::string_view name = "TaskRecord";
    static constexpr auto fields =
        entries(field<&T::activity>("activity"), field<&T::code>("code"), field<&T::command>("command"),
                field<&T::component>("component"), field<&T::context_hash>("contextHash"), field<&T::id>("id"),
                field<&T::kind>("kind"), field<&T::owned>("owned"), field<&T::parent_id>("parentId"),
                field<&T::repo_dir>("repoDir"), field<&T::result>("result"), field<&T::return_hash>("returnHash"),
                field<&T::stage>("stage"), field<&T::started_at>("startedAt"), field<&T::status>("status"),
                field<&T::title>("title"), field<&T::todos>("todos"), field<&T::tool>("tool"));
};

} // namespace tavix::json
