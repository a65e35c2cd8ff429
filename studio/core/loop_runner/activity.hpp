#pragma once
// The step events of a run as activity lines: labels of loops, model lines, retry and end
// lines with durations, the progress notes kept in the task's result, and the task's
// checklist. The step clock belongs to the one task that drives the run.
#include "common/json/json.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/wire/loops_wire/model.hpp"
#include "studio/wire/loops_wire/provider.hpp"
#include "studio/wire/loops_wire/run_command.hpp"
#include "studio/wire/loops_wire/step.hpp"
#include "studio/wire/records/task.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::loop_runner::activity {

namespace lw = loops_wire;

struct StepCall {
    std::string model;
    bool catalogued = false;
    lw::ModelTier tier = lw::ModelTier::Cheap;
    lw::AuthType auth = lw::AuthType::Oauth;
};

class StepClock {
public:
    using Clock = std::chrono::steady_clock;

    void started(const std::string& loop, const std::string& scope);
    void called(const std::string& loop, const std::string& scope, StepCall call);
    // Elapsed milliseconds and the step's last call; none for a step never seen.
    std::optional<std::pair<std::uint64_t, std::optional<StepCall>>> ended(const std::string& loop,
                                                                           const std::string& scope);
    // "Using ..." or "Switching from ... to ..." when the model changes; none otherwise.
    std::optional<std::string> runs_on(const std::string& model, const lw::RunCommand& command, const std::string& loop,
                                       const std::string& scope);
    const std::optional<StepCall>& last_call() const { return last_call_; }

private:
    struct Step {
        Clock::time_point since;
        std::optional<StepCall> call;
    };
    std::optional<StepCall> last_call_;
    std::optional<std::string> model_;
    std::map<std::pair<std::string, std::string>, Step> steps_;
};

std::string describe_loop(std::string_view loop, const std::optional<std::string>& scope);
// The label a step's line names: the command's scope for the command's own loop, else the
// step's scope ("repo" counting as none).
std::string step_label(const lw::RunCommand& command, const std::string& loop, const std::string& scope);
// " (12s)", " (1m 05s)", or empty below one second.
std::string duration_part(std::optional<std::chrono::nanoseconds> duration);
std::optional<std::string> activity_line(const lw::RunCommand& command, const lw::StepEvent& event,
                                         std::optional<std::chrono::nanoseconds> duration);
void record_progress(const Ctx& ctx, std::uint64_t task, const lw::RunCommand& command, const std::string& loop,
                     const std::string& note, const controller::ActivityOrigin& origin);
std::vector<records::TaskTodo> checklist(const std::vector<lw::RunCommand>& commands, std::size_t current,
                                         const std::optional<lw::StepEvent>& last,
                                         const std::optional<std::string>& activity, std::string_view kind_name);

} // namespace tavix::studio::loop_runner::activity
