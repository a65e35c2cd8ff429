// Event scopes: exact-match filtering, what was left out, and the domains of the kept steps.
#include "engine/oracle/validate/event_scope.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::oracle::validate::event_scope_test {
namespace {

using Strings = std::vector<std::string>;

// The arguments default to none because the filtering test looks at scopes alone; the domain tests
// pass them.
store::LoggedStep step(std::string action, Strings scopes, std::vector<store::NamedArg> args = {}) {
    store::LoggedStep s;
    s.action = std::move(action);
    s.scopes = std::move(scopes);
    s.arguments = std::move(args);
    return s;
}

// Reduces steps to their action names, keeping order and repeats, so that a kept list can be
// compared at a glance.
Strings actions(const std::vector<store::LoggedStep>& steps) {
    Strings out;
    for (const auto& s : steps) out.push_back(s.action);
    return out;
}

TEST(EventScopes, OnlyAnExactScopeKeepsAStep) {
    // Each step rules out one looser rule: "payments-api" a prefix match, "Payments" a match that
    // ignores case. "both" shows that one equal scope among several is enough.
    const std::vector<store::LoggedStep> steps = {step("api", {"payments-api"}),
                                                  step("caps", {"Payments"}),
                                                  step("both", {"ledger", "payments"}),
                                                  step("b", {"x"}),
                                                  step("a", {"x"}),
                                                  step("b", {"y"})};
    auto f = filter_trace_for_scope(steps, std::string("payments"));
    EXPECT_EQ(actions(f.kept), Strings{"both"});
    EXPECT_EQ(f.excluded.actions, (std::set<std::string>{"a", "api", "b", "caps"}));
    // Five steps are left out but only four names are listed, because "b" was dropped twice, once
    // under each of two scopes.
    EXPECT_EQ(f.excluded.count, 5u);

    // Without a scope nothing is filtered, so the exclusions must equal a default-constructed
    // value.
    auto all = filter_trace_for_scope(steps, std::nullopt);
    EXPECT_EQ(all.kept, steps);
    EXPECT_EQ(all.excluded, ScopeExclusions{});

    // Moving the kept steps out gives the same result and leaves the logged count.
    for (const std::optional<std::string>& scope :
         {std::optional<std::string>("payments"), std::optional<std::string>()}) {
        auto copied = filter_trace_for_scope(steps, scope);
        // The filter consumes its input in the moving form, so each turn works on a fresh copy and
        // `steps` stays whole for the next scope.
        std::vector<store::LoggedStep> owned = steps;
        auto moved = filter_trace_for_scope(std::move(owned), scope);
        EXPECT_EQ(moved.kept, copied.kept);
        EXPECT_EQ(moved.excluded, copied.excluded);
        EXPECT_EQ(owned.size(), steps.size()); // NOLINT(bugprone-use-after-move): the length is kept
    }
}

TEST(EventScopes, DomainsCollectDistinctValuesOfCompletedRunsOnly) {
    store::TestTraceStore store;
    // The third member of an argument names the domain its value belongs to. The same number is
    // logged twice here, and then once as the string "5", to show that repeats collapse but types
    // stay apart.
    ASSERT_TRUE(store.append_step("t", step("pay", {"p"}, {{"amount", 5, std::string("Amount")}})));
    ASSERT_TRUE(store.append_step("t", step("pay", {"p"}, {{"amount", 5, std::string("Amount")}})));
    ASSERT_TRUE(store.append_step("t", step("pay", {"p"}, {{"amount", "5", std::string("Amount")}})));
    ASSERT_TRUE(store.append_step("t", step("pay", {"q"}, {{"amount", 9, std::string("Amount")}})));
    ASSERT_TRUE(store.append_step("t", step("pay", {"p"}, {{"memo", "x", std::nullopt}})));
    ASSERT_TRUE(store.complete_open_run("t"));
    // This run is left open on purpose: its 77 must stay out of the domains until the run is
    // completed further down.
    ASSERT_TRUE(store.append_step("open", step("pay", {"p"}, {{"amount", 77, std::string("Amount")}})));

    auto scoped = domains_for_scope(store, std::string("p"));
    // One domain only: the "memo" argument names none and therefore adds nothing, although its
    // step is in scope.
    ASSERT_EQ(scoped.size(), 1u);
    // The 9 is missing because its step carries scope "q"; without a scope, the next check finds
    // it after the earlier values.
    EXPECT_EQ(scoped.at("Amount"), (std::vector<json::Json>{5, "5"}));

    auto unscoped = domains_for_scope(store, std::nullopt);
    EXPECT_EQ(unscoped.at("Amount"), (std::vector<json::Json>{5, "5", 9}));

    // Completing the run is the only change, and it brings in 77 as the fourth value after 5, "5"
    // and 9.
    ASSERT_TRUE(store.complete_open_run("open"));
    EXPECT_EQ(domains_for_scope(store, std::nullopt).at("Amount").size(), 4u);
}

TEST(EventScopes, ADomainKeepsEachEqualValueOnceInFirstSeenOrder) {
    // Numbers equal by value are one value; structured values compare member by member.
    const std::vector<json::Json> logged = {5,
                                            5.0,
                                            "5",
                                            json::Json::parse("[1, 2]"),
                                            json::Json::parse("[1.0, 2]"),
                                            json::Json::parse("[2, 1]"),
                                            json::Json::parse(R"({"a": 1})"),
                                            json::Json::parse(R"({"b": 1})"),
                                            json::Json::parse(R"({"a": 1.0})"),
                                            true,
                                            1,
                                            nullptr,
                                            nullptr,
                                            0.0,
                                            -0.0};
    store::TestTraceStore store;
    // All values go into one domain in the listed order, one per step, so the expected list below
    // follows the order of logging.
    for (const json::Json& v : logged) ASSERT_TRUE(store.append_step("t", step("pay", {"p"}, {{"v", v, "V"}})));
    // Values 0 to 249 are logged twice, the second time 250 steps later, so a repeat must be found
    // far from its first occurrence. They use a domain of their own and leave "V" unchanged.
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(store.append_step("t", step("pay", {"p"}, {{"n", i % 250, "N"}})));
    ASSERT_TRUE(store.complete_open_run("t"));
    auto domains = domains_for_scope(store, std::string("p"));
    // Fifteen values become ten: 5.0, [1.0, 2], {"a": 1.0}, the second null and -0.0 each equal an
    // earlier value. The arrays [1, 2] and [2, 1] both stay because order counts, and true is not
    // the same value as 1.
    EXPECT_EQ(domains.at("V"), (std::vector<json::Json>{5, "5", json::Json::parse("[1, 2]"),
                                                        json::Json::parse("[2, 1]"), json::Json::parse(R"({"a": 1})"),
                                                        json::Json::parse(R"({"b": 1})"), true, 1, nullptr, 0.0}));
    // The size is asserted first because the loop below indexes up to 249.
    ASSERT_EQ(domains.at("N").size(), 250u);
    // Each value sits at its own index, which sorting by text would break by putting 10 before 2.
    for (int i = 0; i < 250; ++i) EXPECT_EQ(domains.at("N")[static_cast<std::size_t>(i)], i);
}

} // namespace
} // namespace tavix::engine::oracle::validate::event_scope_test
