// The two wire shapes of a tool failure, and the next-step hints agents read, written out.
#include "studio/core/mcp/tool_error/failures.hpp"

#include <gtest/gtest.h>

using namespace tavix::studio::mcp;
using tavix::json::Json;

namespace {
// Shared by three rows of the table: no class at all, ToolFailed and Other.
constexpr std::string_view kBrokeText =
    "Studio broke: tell the person the call and the message, and do not call again.";
// Expected by both tests, as the text after "Next:" and as the nextStep value.
constexpr std::string_view kRejectedText =
    "Change the call as the message says; do not send it again unchanged. If the changed call is refused too, tell "
    "the person.";
} // namespace

// Checks one classified error and one bare error through each form: told with the hint, tagged
// without it, the tool answer, and the data of an RPC error.
TEST(ToolFailure, Shapes) {
    auto rejected = ToolError::rejected("no such component");
    EXPECT_EQ(rejected.told(), "[rejected] no such component\nNext: " + std::string(kRejectedText));
    EXPECT_EQ(rejected.tagged(), "[rejected] no such component");
    Json answer = rejected.answer();
    EXPECT_EQ(answer["isError"], true);
    EXPECT_EQ(answer["content"][0]["text"], rejected.told());
    EXPECT_EQ(answer["_meta"]["tavix.studio/failureClass"], "rejected");
    EXPECT_EQ(answer["_meta"]["tavix.studio/nextStep"], kRejectedText);
    EXPECT_FALSE(answer.contains("structuredContent"));

    // No hint and no class: the word falls back to tool_failed, while the "Next:" line and the
    // nextStep key are left out instead of being sent empty.
    ToolError bare{"line one\nline two", std::nullopt, std::nullopt};
    EXPECT_EQ(bare.told(), "[tool_failed] line one\nline two");
    // Compares the whole object, so an extra or null nextStep would fail here.
    EXPECT_EQ(bare.answer()["_meta"], Json::parse(R"({"tavix.studio/failureClass":"tool_failed"})"));
    EXPECT_EQ(bare.rpc_data(), Json::parse(R"({"failureClass":"tool_failed"})"));
    EXPECT_EQ(rejected.rpc_data(), (Json{{"failureClass", "rejected"}, {"nextStep", kRejectedText}}));
    // class_named must undo class_word; three classes are sampled for the round trip.
    for (auto c : {FailureClass::Oversized, FailureClass::LostRace, FailureClass::Other})
        EXPECT_EQ(class_named(class_word(c)), c);
}

// Each class's word and hint as agents read them.
TEST(ToolFailure, EveryClassHasItsWordAndHint) {
    struct Row {
        // Empty stands for an error that was never given a class.
        std::optional<FailureClass> failure;
        std::string_view word;
        std::string_view hint;
    };
    // The hints are spelled out here instead of taken from the hint constants, so a changed
    // wording fails the test.
    const Row rows[] = {
        {std::nullopt, "tool_failed", kBrokeText},
        {FailureClass::Oversized, "oversized",
         "The answer is too large to send: ask for less, such as fewer components or one page, then call again; if "
         "the smallest request is still too large, tell the person."},
        {FailureClass::TimedOut, "timed_out",
         "Studio did not answer in time: call again once; if it times out again, tell the person Studio is not "
         "responding."},
        {FailureClass::Unavailable, "unavailable",
         "Studio may have done this before it became unavailable: read the state before calling again, and call "
         "again at most once; if it fails again, tell the person."},
        {FailureClass::Missing, "missing",
         "Only the person can supply what the message names: tell them, and do not call again until they have."},
        {FailureClass::ToolFailed, "tool_failed", kBrokeText},
        {FailureClass::Malformed, "malformed",
         "Fix what the message names in the call, or in the files it points to, then call again. If it fails the "
         "same way again, tell the person."},
        {FailureClass::Rejected, "rejected", kRejectedText},
        {FailureClass::LostRace, "lost_race", "Another worktree saved first: call again once."},
        {FailureClass::Other, "other", kBrokeText},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hint::of(row.failure), row.hint) << row.word;
        // The row without a class can only check its hint, since ToolError::of needs a class. Its
        // word is not compared.
        if (!row.failure) continue;
        EXPECT_EQ(class_word(*row.failure), row.word);
        // A one-letter message keeps the expected text plain: a lost race reads "[lost_race] m",
        // then "Next: " and the hint on a new line.
        const ToolError error = ToolError::of(*row.failure, "m");
        EXPECT_EQ(error.told(), "[" + std::string(row.word) + "] m\nNext: " + std::string(row.hint));
        EXPECT_EQ(error.rpc_data(), (Json{{"failureClass", row.word}, {"nextStep", row.hint}}));
    }
    // Tested apart from the table because this hint belongs to no failure class.
    EXPECT_EQ(hint::kNothingReached,
              "Nothing reached Studio: ask the person to start it, or wait and call again once.");
}
