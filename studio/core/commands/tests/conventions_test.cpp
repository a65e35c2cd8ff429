// What every component command shares: the project-folder test on the window's and served
// mode's path alike, paths made relative to the project, the wind-down of a component's runs
// and the delegate answer of a host without dialogs.
#include "studio/core/commands/loops_component.hpp"
#include "studio/core/commands/tests/command_fixture.hpp"
#include "studio/server/host/host.hpp"

#include <gmock/gmock.h>

#include <thread>

namespace tavix::studio::testing {
namespace {

namespace lc = commands::loops_component;

// The tests lean on two routes into the same command: call() answers as the window does, with ok
// and a JSON value, while served() gives either a value or an error object. A rule meant for both
// routes is therefore checked twice, once in each form.
class Conventions : public CommandTest {};

// One call of every command that reaches its body; "repoDir" is filled in by the test.
std::vector<std::pair<std::string, Json>> every_body() {
    // with() merges into a copy of this object, so no row can alter the arguments of another.
    const Json k{{"key", "k"}};
    auto with = [&](Json more) {
        Json out = k;
        out.update(more);
        return out;
    };
    // Apart from repoDir, each row must carry arguments good enough to be accepted. If one were
    // missing, the answer would be about that argument and not about the folder, and the
    // comparison in the test would fail. A new command needs its row here and a higher count in
    // the test that walks the table.
    return {
        {"component_add", {{"description", "d"}}},
        {"component_remove", k},
        {"component_discard", k},
        {"component_restore", k},
        {"pipeline_get", k},
        {"pipeline_stop", with({{"pause", false}})},
        {"pipeline_generate", k},
        {"pipeline_survey", Json::object()},
        {"pipeline_artifact", with({{"artifact", "spec"}})},
        {"component_triage_start", k},
        {"component_triage_retry", with({{"issues", {"i"}}})},
        {"component_triage_settle", with({{"issue", "i"}, {"keep", "earlier"}})},
        {"component_bug_close", with({{"issue", "i"}})},
        {"component_take_up", k},
        {"component_remodel", k},
        {"component_fix_start", k},
        {"component_fix_retry", with({{"issues", {"i"}}})},
        {"component_proof_start", k},
        {"component_coverage_start", k},
        {"testgen_start", with({{"families", Json::array({{{"transition", "t"}}})}})},
        {"apply_fix", with({{"diagnosis", "f"}})},
        {"property_add", with({{"name", "n"}, {"description", ""}, {"definition", "val n: bool = true"}})},
        {"observation_add", with({{"name", "n"}, {"description", ""}, {"definition", "val n: bool = true"}})},
        {"property_remove", with({{"name", "n"}})},
        {"run_invariants", k},
        {"explain_observation_trace", with({{"name", "n"}})},
        {"invariant_trace", with({{"name", "n"}, {"seed", "1"}})},
        {"capture_invariant_trace", with({{"name", "n"}, {"seed", "1"}})},
        {"explain_invariant_trace", with({{"name", "n"}, {"seed", "1"}})},
        {"source_file", {{"path", "a"}}},
        {"locate_test_source", {{"name", "t"}}},
        {"kept_work_forget", Json::object()},
        {"test_requests_forget", k},
        {"component_export", with({{"dest", "/tmp/x.json"}})},
        {"component_export_dialog", k},
        {"load_component_report", k},
        {"imports_list", Json::object()},
        {"imports_add", {{"path", "/tmp/x.json"}}},
        {"imports_add_dialog", Json::object()},
        {"imports_open", {{"name", "a.json"}}},
        {"suggestion_decide", with({{"suggestionId", "s"}, {"decision", "accepted"}})},
        {"reproduction_decide", with({{"subjectKey", "s"}, {"decision", "accepted"}})},
        {"unexpected_findings", Json::object()},
        {"component_test_file_add", with({{"path", "a"}})},
        {"component_test_file_add_dialog", k},
        {"components_list", Json::object()},
        {"component_map", Json::object()},
    };
}

// Walks 47 commands with two bad folders over two routes, which makes 188 calls, and looks at
// telemetry and events once at the end, so a single stray record from any of them fails the test.
TEST_F(Conventions, ARepoDirThatIsAFileFailsOnBothPathsAndRecordsNothing) {
    const fs::path file = tmp_ / "a file";
    tavix::testing::write_text(file, "x");
    const auto calls = every_body();
    ASSERT_EQ(calls.size(), 47u);
    for (const auto& [name, args] : calls) {
        // Both folders must give the same message. A check for mere existence would let the plain
        // file through and catch only the missing path.
        for (const fs::path& dir : {file, tmp_ / "missing"}) {
            Json with_dir = args;
            with_dir["repoDir"] = dir.string();
            const std::string expected = dir.string() + " is not a directory";
            auto window = call(name, with_dir);
            EXPECT_FALSE(window.ok) << name;
            EXPECT_EQ(window.value, (Json{{"error", expected}})) << name;
            // The served error is compared in its wire form, because that is where it has the same
            // shape as the window's value.
            auto answer = served(name, with_dir);
            ASSERT_FALSE(answer) << name;
            EXPECT_EQ(answer.error().wire(), (Json{{"error", expected}})) << name;
        }
    }
    EXPECT_TRUE(telemetry::testing::take_captured().empty()) << "a failed command records no action";
    EXPECT_TRUE(emitted("task-update").empty());
}

// With the argument absent, the two routes word the refusal differently, and the window's value is
// a bare string here, not an object with an "error" member. The served route reports the absent
// argument as a null of the wrong type.
TEST_F(Conventions, AMissingRepoDirFailsBeforeTheBody) {
    auto window = call("component_discard", Json{{"key", "k"}});
    EXPECT_FALSE(window.ok);
    EXPECT_EQ(window.value, "invalid args `repoDir` for command `component_discard`: command component_discard missing "
                            "required key repoDir");
    auto answer = served("component_discard", Json{{"key", "k"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "argument 'repoDir': invalid type: null, expected a string");
    EXPECT_TRUE(telemetry::testing::take_captured().empty());
}

TEST_F(Conventions, ASucceedingCommandRecordsItsActionAndAFailingOneNothing) {
    serve_reads();
    answer_view(Json::array({row("alpha")}));
    answer("component.discard", Json(nullptr));
    EXPECT_TRUE(call("component_discard", keyed("alpha")).ok);
    EXPECT_EQ(actions_recorded(), std::vector<std::string>{"discard_component"});
    // From here the same command is refused. The last check in this test needs actions_recorded()
    // to hand over what it reports, so that the discard recorded by the first call is not seen
    // again.
    answer_error("component.discard", "alpha is busy");
    auto refused = call("component_discard", keyed("alpha"));
    EXPECT_EQ(refused.value, (Json{{"error", "alpha is busy"}})) << "the server's message alone, no class";
    EXPECT_TRUE(actions_recorded().empty());
}

TEST_F(Conventions, PathsAreMadeRelativeToTheResolvedProject) {
    fs::create_directories(project_ / "src" / "deep");
    tavix::testing::write_text(project_ / "src" / "deep" / "a_test.cc", "");
    tavix::testing::write_text(tmp_ / "elsewhere.cc", "");
    // One link lies inside the project but leads out of it, the other leads to a file within it.
    // Together they show that the target decides, not the place of the link.
    fs::create_symlink(tmp_ / "elsewhere.cc", project_ / "src" / "out.cc");
    fs::create_symlink(project_ / "src" / "deep" / "a_test.cc", project_ / "in.cc");
    struct Case {
        fs::path path;
        std::string answer; // "!" + error for a refusal
    };
    // The answer is the path of the resolved file: "in.cc" comes back as "src/deep/a_test.cc", and
    // the project folder itself as an empty string. "src/out.cc" looks inside by its text but is
    // refused for its target. Resolving needs an existing file, so "src/gone.cc" fails with the
    // system's error. Refusals quote the path as it was given, not as resolved.
    const std::vector<Case> cases{
        {"src/deep/a_test.cc", "src/deep/a_test.cc"},
        {"./src/../src/deep/a_test.cc", "src/deep/a_test.cc"},
        {project_ / "src" / "deep" / "a_test.cc", "src/deep/a_test.cc"},
        {".", ""},
        {project_, ""},
        {"in.cc", "src/deep/a_test.cc"},
        {"src/deep", "src/deep"},
        {"../elsewhere.cc", "!../elsewhere.cc is outside the project"},
        {tmp_ / "elsewhere.cc", "!" + (tmp_ / "elsewhere.cc").string() + " is outside the project"},
        {"src/out.cc", "!src/out.cc is outside the project"},
        {"src/gone.cc", "!src/gone.cc: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto got = lc::project_path(project_, c.path);
        if (c.answer.starts_with("!")) {
            ASSERT_FALSE(got) << c.path;
            EXPECT_EQ(got.error(), c.answer.substr(1)) << c.path;
        } else {
            ASSERT_TRUE(got) << c.path << ": " << got.error();
            EXPECT_EQ(*got, c.answer) << c.path;
        }
    }
    // A project folder that is itself reached through a link resolves the same way.
    fs::create_symlink(project_, tmp_ / "link");
    // Both sides have to be resolved. With only the file resolved, its real path would not start
    // with the link's path and a file of the project would count as outside.
    EXPECT_EQ(lc::project_path(tmp_ / "link", "src/deep/a_test.cc"), "src/deep/a_test.cc");
    // The byte 0xff cannot occur in UTF-8. The file is created first, so that the call fails on
    // the encoding and not on a missing file.
    const std::string bad("\xff.cc");
    tavix::testing::write_text(project_ / bad, "");
    auto not_utf8 = lc::project_path(project_, bad);
    ASSERT_FALSE(not_utf8);
    // The message shows the bad byte as U+FFFD, the three bytes ef bf bd, which keeps the error
    // text itself valid UTF-8.
    EXPECT_EQ(not_utf8.error(), "\xef\xbf\xbd.cc is not a UTF-8 path");
}

TEST_F(Conventions, TheWindDownWaitsForTheRunsToStopAndGivesUpAtItsLimit) {
    record_launches();
    EXPECT_TRUE(lc::wind_down_runs(ctx(), {}, std::chrono::milliseconds(0), project_, "alpha", "deletion"))
        << "no run: no wait";

    auto id = runner().start_proof(ctx(), project_, "alpha");
    ASSERT_TRUE(id) << id.error();
    const auto before = std::chrono::steady_clock::now();
    // Nothing takes the run away during this wait, so the full 300 ms pass. The last argument is
    // the word that ends the error text, "retry discarding".
    auto stuck = lc::wind_down_runs(ctx(), {*id}, std::chrono::milliseconds(300), project_, "alpha", "discarding");
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error(), "a run on alpha is still stopping; wait for it to end and retry discarding");
    // Only a lower bound is checked, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
    EXPECT_TRUE(runner().stopped(*id)) << "the run was asked to stop and keeps stopping";

    // Taking the run out of the runner is what lets the second wait end. The 30 seconds are a
    // ceiling, and the wait is expected to end soon after the 100 ms.
    std::thread ends([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)runner().take_run(*id);
    });
    // This has to stay an EXPECT: an ASSERT would return from the test with the thread still
    // joinable, and destroying such a thread ends the whole process. The thread also holds
    // references to locals of this test, so it is joined before they go.
    EXPECT_TRUE(lc::wind_down_runs(ctx(), {*id}, std::chrono::seconds(30), project_, "alpha", "deletion"));
    ends.join();
    finish(*id, 130);
}

TEST_F(Conventions, DialogCommandsDelegateInServedModeAndShowTheDialogOnTheDesktop) {
    Ctx served_ctx = Ctx::create(std::make_shared<server::host::ServerHost>(DataDir(tmp_ / "data"), std::nullopt));
    served_ctx->demo_bypass().turn_on(); // signed in as the fixture's own context is
    const std::vector<std::pair<std::string, Json>> dialogs{
        {"component_export_dialog", keyed("alpha")},
        {"imports_add_dialog", repo()},
        {"component_test_file_add_dialog", keyed("alpha")},
    };
    for (const auto& [name, args] : dialogs) {
        // invoke() is used directly because the served context has to be passed in. The command
        // table is the same one, so only the host differs between the two halves of the loop.
        auto delegated = server::dispatch::invoke(table_, served_ctx, name, args);
        ASSERT_TRUE(delegated) << name << ": " << delegated.error().message;
        EXPECT_EQ(*delegated, (Json{{"delegate", true}})) << name;
        host_->folder_answer = Cancelled{};
        auto cancelled = call(name, args);
        EXPECT_TRUE(cancelled.ok) << name;
        EXPECT_EQ(cancelled.value, nullptr) << name << ": a cancelled dialog answers null";
    }
    EXPECT_FALSE(fs::exists(project_ / ".studio")) << "nothing was imported";
}

} // namespace
} // namespace tavix::studio::testing
