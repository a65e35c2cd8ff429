// The two wire shapes of a tool failure.
#include "studio/core/mcp/operator/failures.hpp"

#include <gtest/gtest.h>

using namespace tavix::studio::mcp;
using tavix::json::Json;

TEST(ToolFailure, Shapes) {
    auto rejected = ToolError::rejected("no such component");
    EXPECT_EQ(rejected.told(), "[rejected] no such component\nNext: " + std::string(hint::kRejected));
    EXPECT_EQ(rejected.tagged(), "[rejected] no such component");
    Json answer = rejected.answer();
    EXPECT_EQ(answer["isError"], true);
    EXPECT_EQ(answer["content"][0]["text"], rejected.told());
    EXPECT_EQ(answer["_meta"]["tavix.studio/failureClass"], "rejected");
    EXPECT_EQ(answer["_meta"]["tavix.studio/nextStep"], hint::kRejected);
    EXPECT_FALSE(answer.contains("structuredContent"));

    ToolError bare{"line one\nline two", std::nullopt, std::nullopt};
    EXPECT_EQ(bare.told(), "[tool_failed] line one\nline two");
    EXPECT_EQ(bare.answer()["_meta"], Json::parse(R"({"tavix.studio/failureClass":"tool_failed"})"));
    EXPECT_EQ(bare.rpc_data(), Json::parse(R"({"failureClass":"tool_failed"})"));
    EXPECT_EQ(rejected.rpc_data(), (Json{{"failureClass", "rejected"}, {"nextStep", hint::kRejected}}));
    for (auto c : {FailureClass::Oversized, FailureClass::LostRace, FailureClass::Other})
        EXPECT_EQ(class_named(class_word(c)), c);
}
