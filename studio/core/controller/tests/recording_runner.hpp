#pragma once
// A loop runner that records what the controller asks of it and answers what the test set.
#include "common/check.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"

#include <mutex>
#include <set>
#include <thread>

namespace tavix::studio::controller::testing {

// A component's record at a stage, as the view would answer it.
inline commands::catalog::ComponentRecord at_stage(std::string stage, std::string name = {}) {
    commands::catalog::ComponentRecord record;
    record.name = std::move(name);
    record.stage = std::move(stage);
    return record;
}

// The pipeline's state as the command and the event write it.
inline json::Json written(const commands::catalog::PipelineState& state) {
    auto out = json::to_json(state);
    TAVIX_CHECK(out.has_value());
    return std::move(*out);
}

class RecordingRunner final : public RunnerPort {
public:
    struct Started {
        std::filesystem::path dir;
        std::vector<loops_wire::RunCommand> commands{};
        LoopTask task{};
        std::string via{"start"}; // "start", "fixing", "coverage"
        std::optional<std::vector<std::string>> issues{};
    };

    explicit RecordingRunner(PipelineController& controller) : controller_(controller) {}

    std::mutex mutex;
    std::vector<Started> started;
    std::vector<std::pair<std::uint64_t, loops_wire::cancel::CancelReason>> stops;
    std::set<std::uint64_t> live;                                                // ids the runner holds a live run for
    std::map<std::string, Result<commands::catalog::ComponentRecord>> pipelines; // by component key
    std::map<std::string, DueWork> due;
    std::map<std::string, std::vector<std::string>> failures;
    std::vector<std::uint64_t> triage_live;
    std::optional<std::string> refuse;

    [[nodiscard]] Result<std::uint64_t> start(const Ctx& ctx, const std::filesystem::path& dir,
                                              std::vector<loops_wire::RunCommand> commands, LoopTask task) override {
        return record(ctx, Started{dir, std::move(commands), std::move(task)});
    }
    [[nodiscard]] Result<std::uint64_t> start_fixing_with(const Ctx& ctx, const std::filesystem::path& dir,
                                                          const std::string& key, bool,
                                                          std::optional<std::vector<std::string>> issues) override {
        return record(ctx, Started{dir,
                                   {},
                                   LoopTask{"Propose fixes for " + key, "#", std::nullopt, TaskKind::Fixing},
                                   "fixing",
                                   std::move(issues)});
    }
    [[nodiscard]] Result<std::uint64_t> remap_coverage(const Ctx& ctx, const std::filesystem::path& dir,
                                                       const std::string& key) override {
        return record(
            ctx,
            Started{dir, {}, LoopTask{"Map the tests of " + key, "#", std::nullopt, TaskKind::Coverage}, "coverage"});
    }
    // The real runner takes the controller's lock inside its run lock, so a stop must come
    // with the controller's lock free: another thread reads the book before the stop counts
    // (a stop sent under the lock would hang here and time the test out).
    void stop(const Ctx&, std::uint64_t id, loops_wire::cancel::CancelReason intent) override {
        std::thread([&] { (void)controller_.task_active(id); }).join();
        std::lock_guard lock(mutex);
        stops.emplace_back(id, intent);
    }
    bool live_run(std::uint64_t id) override {
        std::lock_guard lock(mutex);
        return live.contains(id);
    }
    [[nodiscard]] Result<commands::catalog::ComponentRecord>
    component_pipeline(const Ctx&, const std::filesystem::path&, const std::string& key) override {
        std::lock_guard lock(mutex);
        auto it = pipelines.find(key);
        if (it == pipelines.end()) return fail("Studio has no component named " + key);
        return it->second;
    }
    std::optional<std::uint64_t> phase_task(const std::filesystem::path&, const std::string&, TaskKind) override {
        return std::nullopt;
    }
    std::vector<std::uint64_t> triage_runs(const std::filesystem::path&, const std::string&) override {
        std::lock_guard lock(mutex);
        return triage_live;
    }
    bool live_run_for(const std::filesystem::path&, const std::string& key) override {
        std::lock_guard lock(mutex);
        return live_keys.contains(key);
    }
    std::optional<DueWork> due_work(const std::filesystem::path&, const std::string& key) override {
        std::lock_guard lock(mutex);
        auto it = due.find(key);
        if (it == due.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> failure_loops(const Ctx&, const std::filesystem::path&, const std::string& key) override {
        std::lock_guard lock(mutex);
        return failures[key];
    }

    std::set<std::string> live_keys;

private:
    // Registers the task as the real runner does, with the next id.
    [[nodiscard]] Result<std::uint64_t> record(const Ctx& ctx, Started s) {
        std::thread([&] { (void)controller_.task_active(0); }).join(); // a start, too, comes unlocked
        {
            std::lock_guard lock(mutex);
            if (refuse) return fail(*refuse);
        }
        const std::uint64_t id = controller_.next_task_id();
        controller_.register_loop_task(ctx, id, s.dir, s.task.component, s.task.kind, s.task.title, s.task.return_hash);
        std::lock_guard lock(mutex);
        live.insert(id);
        started.push_back(std::move(s));
        return id;
    }
    PipelineController& controller_;
};

} // namespace tavix::studio::controller::testing
