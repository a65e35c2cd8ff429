#include "engine/trace/trace_quality.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::trace {
namespace {

// A trace reduced to its three facts, named for the test.
struct T {
    // Identifies the trace in the expected strings; the specialisation below does not expose it,
    // so it cannot influence the rank.
    std::string name;
    bool violation = false;
    std::size_t length = 0;
    bool diagnostics = false;
};

} // namespace

// A specialisation has to stand in the template's own namespace or one enclosing it, so the
// unnamed namespace is closed before it and opened again after. It must also come before the first
// use of TraceQuality<T>.
template <> struct TraceQuality<T> {
    static bool violation(const T& t) { return t.violation; }
    static std::size_t length(const T& t) { return t.length; }
    static bool has_diagnostics(const T& t) { return t.diagnostics; }
};

namespace {

std::string names(const std::vector<T>& list) {
    std::string out;
    for (const auto& t : list) out += (out.empty() ? "" : ",") + t.name;
    return out;
}

// Inserts the traces one by one in the given order, which matters for ties. A starting list must
// already be in rank order.
std::string insert_all(std::vector<T> traces, std::size_t bound, std::uint8_t verbosity, std::vector<T> list = {}) {
    for (auto& t : traces) insert_sorted_by_quality(list, std::move(t), bound, Verbosity(verbosity));
    return names(list);
}

// The largest size there is, so the list is never cut in these cases.
constexpr std::size_t kUnbounded = SIZE_MAX;

TEST(TraceQuality, InsertionCases) {
    struct Case {
        std::string what;
        std::vector<T> kept; // already ordered
        std::vector<T> inserted;
        std::size_t bound;
        std::uint8_t verbosity;
        std::string expected;
    };
    const T v5{"v5", true, 5};
    // An equal newcomer goes in front of the last trace: A, B plus C gives A, C, B. With a bound
    // of 2 the same step pushes B off the end and leaves A, C. In the last row violation is
    // weighed first, then diagnostics, then length, so "vd" with 6 states precedes "v" with 4,
    // although shorter is better among violations.
    const std::vector<Case> cases = {
        {"bound 0 keeps nothing", {}, {{"a", true, 3}, {"b", false, 9}}, 0, 2, ""},
        {"bound 1: a passing trace is dropped", {v5}, {{"p", false, 9}}, 1, 2, "v5"},
        {"bound 1: a shorter violation replaces", {v5}, {{"v3", true, 3}}, 1, 2, "v3"},
        {"bound 1: an equal violation replaces", {v5}, {{"w5", true, 5}}, 1, 2, "w5"},
        {"passing: longest first", {}, {{"4", false, 4}, {"9", false, 9}, {"6", false, 6}}, kUnbounded, 2, "9,6,4"},
        {"violating: shortest first", {}, {{"4", true, 4}, {"9", true, 9}, {"6", true, 6}}, kUnbounded, 2, "4,6,9"},
        {"violating before passing", {}, {{"p", false, 2}, {"v", true, 50}}, kUnbounded, 0, "v,p"},
        {"diagnostics ignored below 3",
         {},
         {{"diag", false, 4, true}, {"plain", false, 4}},
         kUnbounded,
         2,
         "plain,diag"},
        {"diagnostics first from 3", {}, {{"diag", false, 4, true}, {"plain", false, 4}}, kUnbounded, 3, "diag,plain"},
        {"diagnostics beat length from 3",
         {},
         {{"long", false, 9}, {"diag", false, 2, true}},
         kUnbounded,
         3,
         "diag,long"},
        {"length beats diagnostics below 3",
         {},
         {{"long", false, 9}, {"diag", false, 2, true}},
         kUnbounded,
         2,
         "long,diag"},
        {"equal rank lands second to last",
         {{"A", false, 4}, {"B", false, 4}},
         {{"C", false, 4}},
         kUnbounded,
         2,
         "A,C,B"},
        {"worse than all of a full list is dropped", {{"A", true, 1}, {"B", true, 2}}, {{"C", false, 9}}, 2, 2, "A,B"},
        {"ties the last of a full list and displaces it",
         {{"A", true, 1}, {"B", true, 2}},
         {{"C", true, 2}},
         2,
         2,
         "A,C"},
        {"better than all goes first", {{"A", false, 5}, {"B", false, 1}}, {{"C", true, 7}}, kUnbounded, 2, "C,A,B"},
        {"layout from verbosity 3",
         {},
         {{"p", false, 3},
          {"pd", false, 2, true},
          {"v", true, 4},
          {"vd", true, 6, true},
          {"vd2", true, 1, true},
          {"p2", false, 8}},
         kUnbounded,
         3,
         "vd2,vd,v,pd,p2,p"},
    };
    for (const auto& c : cases) EXPECT_EQ(insert_all(c.inserted, c.bound, c.verbosity, c.kept), c.expected) << c.what;
}

// The diagnostics rule at verbosity 2, where the second of two equal-rank traces goes in front
// of the first, is told apart from a real preference by inserting in both orders.
TEST(TraceQuality, EqualRankAtVerbosityTwo) {
    const T plain{"plain", false, 4}, diag{"diag", false, 4, true};
    EXPECT_EQ(compare_quality(plain, diag, Verbosity(2)), Rank::Equal);
    // The rank is that of the first argument against the second, so Better here means that the
    // trace with diagnostics wins.
    EXPECT_EQ(compare_quality(diag, plain, Verbosity(3)), Rank::Better);
    EXPECT_EQ(insert_all({diag, plain}, kUnbounded, 3), "diag,plain");
    // Inserted second or first, the trace with diagnostics leads, so its place comes from its
    // rank. A tie would have put the later one in front, giving "plain,diag" on the line above.
    EXPECT_EQ(insert_all({plain, diag}, kUnbounded, 3), "diag,plain");
}

TEST(TraceQuality, EvaluatorTraces) {
    runtime::Trace passing;
    passing.states.resize(3);
    runtime::Trace violating;
    violating.violation = true;
    violating.states.resize(7);
    runtime::Trace with_diagnostics;
    with_diagnostics.states.resize(2);
    // The diagnostic sits in the second state, so a check that looked at the first state alone
    // would miss it.
    with_diagnostics.states[1].diagnostics.push_back({"d", runtime::Value()});

    using Q = TraceQuality<runtime::Trace>;
    EXPECT_FALSE(Q::has_diagnostics(passing));
    EXPECT_TRUE(Q::has_diagnostics(with_diagnostics));

    std::vector<runtime::Trace> list;
    insert_sorted_by_quality(list, passing, 5, Verbosity(3));
    insert_sorted_by_quality(list, with_diagnostics, 5, Verbosity(3));
    // Inserted last, yet it must come first, although its 7 states make it the longest. The trace
    // with diagnostics precedes the longer passing one because the verbosity is 3; the state
    // counts 2 and 3 tell those two apart.
    insert_sorted_by_quality(list, violating, 5, Verbosity(3));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].violation);
    EXPECT_EQ(list[1].states.size(), 2u);
    EXPECT_EQ(list[2].states.size(), 3u);
}

} // namespace
} // namespace tavix::engine::trace
