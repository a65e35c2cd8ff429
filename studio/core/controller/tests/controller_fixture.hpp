/*
 * Gives tests a PipelineController wired to a fake host and a RecordingRunner, so they can call
 * the controller and then read back the events the host received and the stops the runner was
 * sent. Tasks begun with the fixture's start are registered with the controller directly and do
 * not pass through the runner. Exits sent as events may be handled later, so a test polls with
 * eventually before it reads their outcome.
 */
#pragma once
// A controller beside a context whose host records every event.
#include "common/json/codec.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/controller/tests/recording_runner.hpp"
#include "studio/core/runlog/runlog.hpp"
#include "studio/wire/records/task.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tavix::studio::controller::testing {

// Polls until the condition holds; the deadline only stops a test that would hang.
inline bool eventually(const std::function<bool()>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A checklist of one step, told apart from another by its subject, and as events carry it.
inline std::vector<records::TaskTodo> one_todo(int n) {
    return {records::TaskTodo{.subject = std::to_string(n)}};
}
inline json::Json todo_event(int n) {
    return json::to_json(one_todo(n)).value();
}

class ControllerTest : public ::testing::Test {
protected:
    // The order of these members matters: the host needs tmp, the context needs the host and the
    // runner needs the controller, and members are built in the order they are declared.
    tavix::testing::TempDir tmp{"tavix-controller"};
    std::shared_ptr<studio::testing::FakeHost> host = std::make_shared<studio::testing::FakeHost>(tmp / "data");
    Ctx ctx = Ctx::create(host);
    PipelineController controller;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>(controller);

    ControllerTest() {
        runlog::set_log_base(tmp / "data");
        controller.set_runner(runner);
    }

    std::vector<json::Json> emitted(std::string_view name) {
        // The payloads are copied out under the host's lock, so the caller can walk them while
        // other threads go on emitting.
        std::lock_guard lock(host->mutex);
        std::vector<json::Json> out;
        for (const auto& [n, payload] : host->emitted)
            if (n == name) out.push_back(payload);
        return out;
    }
    std::size_t count(std::string_view name) { return emitted(name).size(); }
    std::uint64_t start(const std::filesystem::path& dir, std::optional<std::string> component = std::nullopt,
                        std::optional<TaskKind> kind = TaskKind::Triage) {
        // The id is not added to runner->live; a test that wants the runner to report a live run
        // inserts it itself.
        const std::uint64_t id = controller.next_task_id();
        controller.register_loop_task(ctx, id, dir, component, kind, "Task " + std::to_string(id), "#t/{ID}");
        return id;
    }
};

} // namespace tavix::studio::controller::testing
