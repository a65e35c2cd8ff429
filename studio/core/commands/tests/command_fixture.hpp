#pragma once
// The commands as the page calls them: through the one command table, by the window's path
// (run_row) and by served mode's (the dispatcher), on a context with a trusted project and the
// scripted fake model server on a real Unix socket. The arguments go through their text on both
// paths, as they arrive from the page, so a positive number reads as unsigned (`2` is a u32)
// whatever C++ type the test wrote it with. A recording launch can take the place of driving
// runs, so a start registers its task and live run for real and the test reads what would have
// been sent.
#include "studio/core/auth/status.hpp"
#include "studio/core/commands/command_table.hpp"
#include "studio/core/loop_runner/tests/runner_fixture.hpp"
#include "studio/core/runlog/runlog.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/server/dispatch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace tavix::studio::testing {

class CommandTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        ctx()->demo_bypass().turn_on();
        telemetry::consent::learn_default(true);
        telemetry::testing::arm_in_memory();
        (void)telemetry::testing::take_captured();
        runlog::set_log_base(tmp_ / "data");
    }
    void TearDown() override {
        std::vector<std::uint64_t> open;
        {
            std::lock_guard lock(launch_mutex_);
            for (const auto& launch : launched_) open.push_back(launch.task_id);
        }
        for (std::uint64_t id : open) finish(id, 0);
        RunnerTest::TearDown();
    }

    // The window's answer: {ok, value} as the page receives it, the value being the result or
    // the failure object.
    commands::Settled call(std::string_view name, const Json& args = Json::object()) {
        const commands::CommandRow* row = table_.find(name);
        EXPECT_NE(row, nullptr) << name;
        if (!row) return {};
        return commands::run_row(*row, ctx(), as_sent(args));
    }
    // Served mode's answer.
    [[nodiscard]] commands::CommandAnswer served(std::string_view name, const Json& args = Json::object()) {
        return server::dispatch::invoke(table_, ctx(), name, as_sent(args));
    }
    // The failure text of a window call that must fail.
    std::string failure(std::string_view name, const Json& args = Json::object()) {
        auto settled = call(name, args);
        EXPECT_FALSE(settled.ok) << name << ": " << json::to_compact(settled.value);
        if (settled.value.is_object() && settled.value.contains("error")) return settled.value["error"];
        return settled.value.is_string() ? settled.value.get<std::string>() : json::to_compact(settled.value);
    }
    // The result of a window call that must succeed.
    Json ok(std::string_view name, const Json& args = Json::object()) {
        auto settled = call(name, args);
        EXPECT_TRUE(settled.ok) << name << ": " << json::to_compact(settled.value);
        return settled.value;
    }
    std::string project() const { return project_.string(); }
    Json repo(Json args = Json::object()) {
        args["repoDir"] = project_.string();
        return args;
    }
    Json keyed(const std::string& key, Json args = Json::object()) {
        args["key"] = key;
        return repo(std::move(args));
    }

    // Starts record their launch and leave the run live.
    void record_launches() {
        runner().set_launcher_for_tests([this](const loop_runner::Launch& launch) {
            std::lock_guard lock(launch_mutex_);
            launched_.push_back(launch);
        });
    }
    std::vector<loop_runner::Launch> launched() {
        std::lock_guard lock(launch_mutex_);
        return launched_;
    }
    // Ends a recorded run as its body would: out of the runner, then its exit.
    void finish(std::uint64_t id, int code) {
        {
            std::lock_guard lock(launch_mutex_);
            std::erase_if(launched_, [&](const loop_runner::Launch& l) { return l.task_id == id; });
        }
        (void)runner().take_run(id);
        ctx()->emit("agent-exit", Json{{"id", id}, {"code", code}});
        EXPECT_TRUE(eventually([&] { return !controller().task_active(id); })) << "task " << id;
    }

    // The fake server answers each method (with " " and the component, or the path, when the
    // params name one) from `answers_`; a method without an answer gets an error.
    void serve_reads() {
        FakeServerOptions options;
        options.state_dir = host_folder();
        options.answerer = [this](const std::string& method, const Json& params) -> std::optional<Json> {
            std::lock_guard lock(answers_mutex_);
            std::string name = method;
            if (params.is_object() && params.contains("component") && params["component"].is_string())
                name += " " + params["component"].get<std::string>();
            if (params.is_object() && params.contains("path") && params["path"].is_string())
                name += " " + params["path"].get<std::string>();
            asked_.push_back(std::pair(method, params));
            auto it = answers_.find(name);
            if (it == answers_.end()) it = answers_.find(method);
            if (it == answers_.end()) return Json{{"error", {{"code", -32000}, {"message", "no " + name}}}};
            return it->second;
        };
        auto server = FakeLoopsServer::start(std::move(options));
        ASSERT_TRUE(server) << server.error();
        servers_.push_back(std::move(*server));
    }
    void answer(const std::string& name, Json result) {
        std::lock_guard lock(answers_mutex_);
        answers_[name] = Json{{"result", std::move(result)}};
    }
    void answer_error(const std::string& name, const std::string& message) {
        std::lock_guard lock(answers_mutex_);
        answers_[name] = Json{{"error", {{"code", -32000}, {"message", message}}}};
    }
    // The params of every request of the method the server was asked.
    std::vector<Json> asked(const std::string& method) {
        std::lock_guard lock(answers_mutex_);
        std::vector<Json> out;
        for (const auto& [m, params] : asked_)
            if (m == method) out.push_back(params);
        return out;
    }
    // The reads of a view: component rows, and spec rows of those named in `specs` (with
    // empty coverage and no fixes unless answered otherwise).
    void answer_view(const Json& components, const std::vector<std::string>& specs = {}) {
        answer("read.components", components);
        for (const auto& row : components) answer("read.spec " + row["key"].get<std::string>(), Json(nullptr));
        for (const auto& key : specs) answer("read.spec " + key, spec_row(key));
        answer("read.issues", Json::array());
        answer("read.fixedBugs", Json::array());
        answer("read.coverage", Json{{"transitions", Json::array()}});
        answer("read.fixes", Json{{"fixes", Json::array()}, {"unfixable", Json::array()}});
        answer("read.verdicts", Json::array());
        answer("read.tavixFile", Json(nullptr));
        answer("session.close", Json(nullptr));
        answer("models", Json::array());
    }
    static Json spec_row(const std::string& key) {
        return Json{{"component", key},
                    {"main", key + "/main.tvx"},
                    {"specSnapshot", "s1"},
                    {"checkedSnapshot", "s1"},
                    {"invariants", Json::array({"safe"})}};
    }

    // The run log's user actions for the project (the test's own by default), in order.
    std::vector<Json> user_actions(std::optional<fs::path> folder = std::nullopt) {
        std::vector<Json> out;
        auto logs = runlog::process_log().logs_folder(folder.value_or(project_));
        if (!logs) return out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(*logs / "raw", ec)) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                auto record = json::parse(line);
                if (record && (*record)["type"] == "user-action") out.push_back(*record);
            }
        }
        return out;
    }
    std::vector<std::string> actions_recorded() {
        std::vector<std::string> out;
        for (auto& [event, properties] : telemetry::testing::take_captured())
            if (event == "user_action") out.push_back(properties["action"]);
        return out;
    }

    commands::CommandTable table_ = commands::CommandTable::standard();

private:
    // The arguments as the program reads them from the page's text.
    static Json as_sent(const Json& args) {
        auto sent = json::parse(json::to_compact(args));
        EXPECT_TRUE(sent) << json::to_compact(args);
        return sent ? std::move(*sent) : Json();
    }

    std::mutex launch_mutex_;
    std::vector<loop_runner::Launch> launched_;
    std::mutex answers_mutex_;
    std::map<std::string, Json> answers_;
    std::vector<std::pair<std::string, Json>> asked_;
};

// A golden file of answers: with TAVIX_UPDATE_GOLDENS set, writes `got` into it and gives none
// (the caller skips); otherwise the JSON the file holds, null when it is missing or unreadable.
inline std::optional<Json> golden_answers(const std::filesystem::path& file, const Json& got) {
    if (std::getenv("TAVIX_UPDATE_GOLDENS")) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << got.dump(2) << "\n";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto expected = json::parse(text.str());
    return expected ? std::move(*expected) : Json();
}

} // namespace tavix::studio::testing
