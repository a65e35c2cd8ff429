/*
 * Checks the command table through the steps a page's request takes: the sign-in gate, the lookup
 * by name, the binding of arguments, the row's body and the settled answer. TableTest::call runs
 * them in that order over a fake host, so a test can see both the answer and what reached the
 * host. The sign-in state and the captured telemetry are reached through free functions and not
 * through the fixture, so tests that depend on the sign-in state set it first. The names and most
 * of the wrong arguments come from command_keys.hpp.
 */
#include "studio/core/commands/command_table.hpp"

#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/commands/tests/command_keys.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/telemetry/queue.hpp"
#include "studio/core/telemetry/tests/captured.hpp"
#include "testing/fake_host/fake_host.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

namespace tavix::studio::commands {
namespace {
using json::Json;

// Members are built in the order of their declaration, and ctx takes the host, so host has to stay
// above it. The test keeps its own pointer to set the fake's answers and to read what it recorded.
struct TableTest : ::testing::Test {
    std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
    Ctx ctx = Ctx::create(host);
    CommandTable table = CommandTable::standard();

    void SetUp() override {
        telemetry::consent::learn_default(true);
        telemetry::testing::arm_in_memory();
        // The result is dropped on purpose: events left from before the test must not show up in
        // its own check for none.
        telemetry::testing::take_captured();
    }

    // What the page would receive for a call. The arguments go through their text, as they
    // arrive from the page (a positive number then reads as unsigned).
    Settled call(std::string_view name, const Json& args, bool* reached_table = nullptr) {
        // A refusal returns before reached_table is written, so the caller's value stays as it
        // was.
        if (auto refused = gate(ctx, name)) return *refused;
        const CommandRow* row = table.find(name);
        if (reached_table) *reached_table = row != nullptr;
        // A failed lookup settles as a bare string, not as an object with an error member.
        if (!row) return Settled{false, Json(not_found_text(name))};
        // After this trip 80 is an unsigned number while -5 stays signed, so the rows meet the
        // same number types as in real use.
        auto sent = json::parse(json::to_compact(args));
        EXPECT_TRUE(sent) << name;
        // EXPECT_TRUE records the failure and goes on, so this return is what keeps an empty parse
        // result from being dereferenced.
        if (!sent) return {};
        return run_row(*row, ctx, *sent);
    }
};

TEST_F(TableTest, AllNamesResolveAndNothingElse) {
    // Every name of the command table, as the page knows them.
    std::set<std::string> expected;
    for (const auto& command : keys::commands()) expected.emplace(command.name);
    // The set drops repeats, so a name listed twice makes it smaller than the list. The test stops
    // here because the size check below would then mean nothing.
    ASSERT_EQ(expected.size(), keys::commands().size()) << "a name twice in the account";
    // Equal sizes, together with a hit for every expected name, leave no room for a row the list
    // lacks.
    EXPECT_EQ(table.size(), expected.size());
    for (const auto& name : expected) {
        EXPECT_NE(table.find(name), nullptr) << name;
        // The bounds fit the present names exactly: "features" has 8 letters and
        // "component_test_file_add_dialog" has 30. A shorter or longer name needs them moved.
        EXPECT_GE(name.size(), 8u);
        EXPECT_LE(name.size(), 30u);
    }
    // The lookup is exact: another case, a trailing space or a shortened name finds nothing.
    EXPECT_EQ(table.find("Set_Zoom"), nullptr);
    EXPECT_EQ(table.find("set_zoom "), nullptr);
    EXPECT_EQ(table.find("set_zoo"), nullptr);
}

TEST_F(TableTest, SignedOutCallsAreRefusedWithClassMissingAndNotCounted) {
    (void)auth::forget_identity();
    auto refused = call("workspaces_list", Json::object());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, (Json{{"error", "sign in required \u2014 sign in with Google to continue"},
                                   {"failureClass", "missing"}}));
    // The gate runs before the lookup, so it refuses unknown names too.
    EXPECT_EQ(call("no_such_command", Json::object()).value["failureClass"], "missing");
    EXPECT_TRUE(telemetry::testing::take_captured().empty());

    // The gate lets set_zoom through without a sign-in. It has no result to give, so its value is
    // null, and the host's record proves that the body ran.
    auto zoom = call("set_zoom", Json{{"level", 1.25}});
    EXPECT_TRUE(zoom.ok);
    EXPECT_EQ(zoom.value, nullptr);
    EXPECT_EQ(host->zooms, std::vector<double>{1.25});
}

TEST_F(TableTest, SignedInUnknownNamesGetTheShellsNotFound) {
    auth::keep_identity(auth::Identity{"a@example.com", "u-1", std::nullopt, std::nullopt});
    // Starts as true, so that false afterwards proves the call got past the gate and the lookup
    // itself failed.
    bool reached = true;
    auto answer = call("Workspaces_List", Json::object(), &reached);
    EXPECT_FALSE(reached);
    EXPECT_EQ(answer.value, "command Workspaces_List not found");
}

TEST_F(TableTest, AnswersHaveTheOneForm) {
    auth::keep_identity(auth::Identity{"a@example.com", "u-1", std::nullopt, std::nullopt});
    // The host's failure text comes back behind the command's name, with no failureClass beside
    // it.
    host->open_answer = fail("no opener");
    auto failed = call("open_url", Json{{"url", "https://example.com"}});
    EXPECT_EQ(failed.value, (Json{{"error", "open_url: no opener"}}));

    // Only the commands of the action table are counted, and only when they succeed.
    EXPECT_TRUE(call("set_zoom", Json{{"level", 1.25}}).ok);
    // With no arguments this fails at the missing repoDir, while set_zoom above succeeds; neither
    // may leave an event.
    EXPECT_FALSE(call("component_add", Json::object()).ok);
    EXPECT_TRUE(telemetry::testing::take_captured().empty());
}

TEST_F(TableTest, ArgumentErrorsNameTheCommandAndTheKeyAndAreNotCounted) {
    auth::keep_identity(auth::Identity{"a@example.com", "u-1", std::nullopt, std::nullopt});
    struct Case {
        const char* command;
        Json args;
        const char* text;
    };
    // An integer outside the range is an "invalid value", while a fraction or another JSON type is
    // an "invalid type". 4294967296 is one more than the largest u32, 4294967295. A key set to
    // null is reported differently from a missing key.
    const Case cases[] = {
        {"set_zoom", Json::object(),
         "invalid args `level` for command `set_zoom`: command set_zoom missing required key level"},
        {"set_zoom", Json{{"level", "big"}},
         "invalid args `level` for command `set_zoom`: invalid type: string \"big\", expected f64"},
        {"set_zoom_percent", Json{{"percent", -5}},
         "invalid args `percent` for command `set_zoom_percent`: invalid value: integer `-5`, expected u32"},
        {"set_zoom_percent", Json{{"percent", 1.5}},
         "invalid args `percent` for command `set_zoom_percent`: invalid type: floating point `1.5`, expected u32"},
        {"set_zoom_percent", Json{{"percent", 4294967296ull}},
         "invalid args `percent` for command `set_zoom_percent`: invalid value: integer `4294967296`, expected u32"},
        {"stat_path", Json{{"path", nullptr}},
         "invalid args `path` for command `stat_path`: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.text);
    }
    EXPECT_TRUE(telemetry::testing::take_captured().empty());
    // No zoom reached the host, so the refused set_zoom calls never got as far as acting.
    EXPECT_TRUE(host->zooms.empty());
}

// Every row binds its arguments before its body runs: each argument of a wrong kind, after the
// rightly typed ones the row reads before it, gets the shell's argument error for that key,
// uncounted. The requests are made from the account of the keys (command_keys.hpp).
TEST_F(TableTest, EveryRowRefusesAWrongTypedArgument) {
    auth::keep_identity(auth::Identity{"a@example.com", "u-1", std::nullopt, std::nullopt});
    std::set<std::string> covered;
    for (const auto& command : keys::commands()) {
        covered.emplace(command.name);
        Json before = Json::object();
        for (const auto& k : command.keys) {
            for (const Json& wrong : keys::wrong_values(k.kind)) {
                Json args = before;
                args[std::string(k.key)] = wrong;
                auto answer = call(command.name, args);
                EXPECT_FALSE(answer.ok) << command.name;
                // Has to be an ASSERT: reading a failure object as a string below would throw.
                ASSERT_TRUE(answer.value.is_string()) << command.name << ": " << json::to_compact(answer.value);
                const std::string prefix = fmt::format("invalid args `{}` for command `{}`: ", k.key, command.name);
                EXPECT_TRUE(answer.value.get<std::string>().starts_with(prefix)) << answer.value.get<std::string>();
            }
            // Added only after the key's own wrong values, so each request ends at the key under
            // test. For workspaces_rename the requests are {id: 7} and then {id: "x", name: 7}.
            before[std::string(k.key)] = keys::sample(k.kind);
        }
    }
    EXPECT_TRUE(telemetry::testing::take_captured().empty()) << "argument errors are not counted";
    // The other direction: a row added to the table but not to the key list would otherwise go
    // untested here.
    for (const auto& name : table.names()) EXPECT_TRUE(covered.contains(name)) << name << " is not in the account";
}

// The agent commands check the kind word before they look for the project.
TEST_F(TableTest, AgentPlanCommandsNeedAKnownAgentAndAnOpenProject) {
    auth::keep_identity(auth::Identity{"a@example.com", "u-1", std::nullopt, std::nullopt});
    struct Row {
        const char* command;
        Json args;
        const char* error;
    };
    // The capitalised kind is refused as unknown although no project is open, which shows that the
    // word is checked first and by exact case. The lower-case one passes that check and stops at
    // the project.
    for (const Row& row : {Row{"mcp_plan", Json::object(), "no open project"},
                           Row{"mcp_apply", Json{{"kind", "Codex"}}, "unknown agent 'Codex'"},
                           Row{"mcp_apply", Json{{"kind", "codex"}}, "no open project"}}) {
        auto answer = call(row.command, row.args);
        EXPECT_FALSE(answer.ok) << row.command;
        EXPECT_EQ(answer.value, (Json{{"error", row.error}})) << row.command;
    }
}

// An empty optional and a plain Status both become null, and an optional with a value becomes the
// bare value, with no wrapper to show it was optional.
TEST(CommandOutcome, OneRuleForEveryResultType) {
    EXPECT_EQ(into_answer(Result<std::optional<Json>>(std::nullopt)).value(), nullptr);
    EXPECT_EQ(into_answer(Result<std::optional<std::uint64_t>>(7u)).value(), 7u);
    EXPECT_EQ(into_answer(Result<std::vector<std::string>>(std::vector<std::string>{"a"})).value(), Json::array({"a"}));
    EXPECT_EQ(into_answer(Result<bool>(true)).value(), true);
    EXPECT_EQ(into_answer(Status{}).value(), nullptr);
    auto empty = into_answer(Result<std::string>(fail("")));
    EXPECT_EQ(empty.error().wire(), (Json{{"error", ""}}));
    CommandFailure classed{"late", loops_wire::FailureClass::TimedOut};
    // The failure class adds a second member, written as the word "timed_out"; a failure without a
    // class has the error member alone.
    EXPECT_EQ(classed.wire(), (Json{{"error", "late"}, {"failureClass", "timed_out"}}));
}

} // namespace
} // namespace tavix::studio::commands
