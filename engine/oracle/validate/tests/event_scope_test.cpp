// Event scopes: exact-match filtering, what was left out, and the domains of the kept steps.
#include "engine/oracle/validate/event_scope.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::oracle::validate {
namespace {

using Strings = std::vector<std::string>;

store::LoggedStep step(std::string action, Strings scopes, std::vector<store::NamedArg> args = {}) {
    store::LoggedStep s;
    s.action = std::move(action);
    s.scopes = std::move(scopes);
    s.arguments = std::move(args);
    return s;
}

Strings actions(const std::vector<store::LoggedStep>& steps) {
    Strings out;
    for (const auto& s : steps) out.push_back(s.action);
    return out;
}

TEST(EventScopes, OnlyAnExactScopeKeepsAStep) {
    const std::vector<store::LoggedStep> steps = {step("api", {"payments-api"}),
                                                  step("caps", {"Payments"}),
                                                  step("both", {"ledger", "payments"}),
                                                  step("b", {"x"}),
                                                  step("a", {"x"}),
                                                  step("b", {"y"})};
    auto f = filter_trace_for_scope(steps, std::string("payments"));
    EXPECT_EQ(actions(f.kept), Strings{"both"});
    EXPECT_EQ(f.excluded.actions, (std::set<std::string>{"a", "api", "b", "caps"}));
    EXPECT_EQ(f.excluded.count, 5u);

    auto all = filter_trace_for_scope(steps, std::nullopt);
    EXPECT_EQ(all.kept, steps);
    EXPECT_EQ(all.excluded, ScopeExclusions{});
}

TEST(EventScopes, DomainsCollectDistinctValuesOfCompletedRunsOnly) {
    store::TestTraceStore store;
    ASSERT_TRUE(store.append_step("t", step("pay", {"p"}, {{"amount", 5, std::string("Amount")}})));
    ASSERT_TRUE(store.append_step("t", step("pay", {"p"}, {{"amount", 5, std::string("Amount")}})));
    ASSERT_TRUE(store.append_step("t", step("pay", {"p"}, {{"amount", "5", std::string("Amount")}})));
    ASSERT_TRUE(store.append_step("t", step("pay", {"q"}, {{"amount", 9, std::string("Amount")}})));
    ASSERT_TRUE(store.append_step("t", step("pay", {"p"}, {{"memo", "x", std::nullopt}})));
    ASSERT_TRUE(store.complete_open_run("t"));
    ASSERT_TRUE(store.append_step("open", step("pay", {"p"}, {{"amount", 77, std::string("Amount")}})));

    auto scoped = domains_for_scope(store, std::string("p"));
    ASSERT_EQ(scoped.size(), 1u);
    EXPECT_EQ(scoped.at("Amount"), (std::vector<json::Json>{5, "5"}));

    auto unscoped = domains_for_scope(store, std::nullopt);
    EXPECT_EQ(unscoped.at("Amount"), (std::vector<json::Json>{5, "5", 9}));

    ASSERT_TRUE(store.complete_open_run("open"));
    EXPECT_EQ(domains_for_scope(store, std::nullopt).at("Amount").size(), 4u);
}

} // namespace
} // namespace tavix::engine::oracle::validate
