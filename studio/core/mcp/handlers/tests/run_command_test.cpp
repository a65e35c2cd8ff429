// The run command each run-starting tool makes from its arguments.
#include "studio/core/mcp/handlers/run_command.hpp"

#include "common/json/codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavix::studio::mcp::handlers {
namespace {

using tavix::json::Json;

// Runs each table row through run_command and compares the written JSON, so the wire spelling of
// the members, such as applyTests and onePass, is tested along with their values. The refusals
// follow after the table.
TEST(OperatorRunCommand, EachToolMakesItsCommand) {
    struct Row {
        const char* tool;
        const char* args;
        const char* command; // the members that differ from the defaults
    };
    // The rows come in contrasting pairs where a value switches something on: force false and
    // true, testing without and with transitions, a workflow with and without options. The last
    // two pin edge cases that are accepted: a folder list holding one empty string, and a
    // definition of spaces only.
    const Row rows[] = {
        {"run_stage", R"({"stage":"model","component":"cart","force":false})",
         R"({"name":"factory","pipeline":"modelling","components":["cart"]})"},
        {"run_stage", R"({"stage":"model","component":"cart","force":true})",
         R"({"name":"factory","pipeline":"modelling","components":["cart"],"force":true})"},
        {"run_stage", R"({"stage":"testing","component":"cart"})", R"({"name":"testing","scope":"cart"})"},
        {"run_stage", R"({"stage":"testing","component":"cart","transitions":["t"]})",
         R"({"name":"testing","scope":"cart","transitions":["t"],"applyTests":true})"},
        {"run_stage", R"({"stage":"triage","component":"cart","retriage":["i"]})",
         R"({"name":"triage","scope":"cart","retriage":["i"]})"},
        {"run_workflow", R"({})", R"({"name":"factory","onePass":true})"},
        {"run_workflow", R"({"skipModeling":true,"components":["a"]})",
         R"({"name":"factory","onePass":true,"pipeline":"no-modeling","components":["a"]})"},
        {"setup_project", R"({"folders":[""]})", R"({"name":"scan"})"},
        {"define_component", R"({"definition":"   "})", R"({"name":"discovery","definition":""})"},
    };
    for (const auto& row : rows) {
        auto command = run_command(row.tool, Json::parse(row.args));
        // ASSERT stops the test here, before a failed result would be dereferenced below; the
        // row's tool and arguments are printed to show which one failed.
        ASSERT_TRUE(command) << row.tool << " " << row.args << ": " << command.error().message;
        auto written = tavix::json::to_json(*command);
        ASSERT_TRUE(written);
        // The tool name doubles as the expected reason, so the rows need not repeat it.
        EXPECT_EQ((*written)["reason"], row.tool);
        EXPECT_EQ((*written)["triggeredBy"], "studio_mcp");
        const Json wanted = Json::parse(row.command);
        // Only the members named in the row are compared. An unexpected extra member passes
        // unnoticed, apart from force, which is tested separately below.
        for (const auto& [key, value] : wanted.items()) {
            EXPECT_EQ((*written)[key], value) << row.tool << " " << row.args << " " << key;
        }
        // Applies to the row whose arguments contain force false. The member may be missing or
        // null in the written command, but must not appear as false.
        if (std::string_view(row.args).find("force\":false") != std::string_view::npos) {
            EXPECT_FALSE(written->contains("force") && !(*written)["force"].is_null());
        }
    }
    // The refusals are compared by exact text; tagged() also shows the failure class in brackets,
    // so rejected and tool_failed are told apart.
    auto empty = run_command("run_workflow", Json::parse(R"({"components":[]})"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().tagged(), "[rejected] components must contain at least one component when provided");
    auto none = run_command("setup_project", Json::parse(R"({"folders":[]})"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "folders must name at least one folder");
    auto other = run_command("read_run", Json::object());
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().tagged(), "[tool_failed] unknown run tool read_run");
}

// The scope is built from the words in lower case, without "The", and ends in six more characters.
// Those six are tested by length only: "cart-checkout-" has 14 characters, so the whole scope must
// have 20.
TEST(OperatorRunCommand, ADefinitionGetsAKeyFromItsWords) {
    auto command = run_command("define_component", Json::parse(R"({"definition":"  The Cart checkout  "})"));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->name, "discovery");
    EXPECT_EQ(command->definition, "The Cart checkout");
    ASSERT_TRUE(command->scope);
    EXPECT_TRUE(command->scope->starts_with("cart-checkout-")) << *command->scope;
    EXPECT_EQ(command->scope->size(), std::string("cart-checkout-").size() + 6);
}

} // namespace
} // namespace tavix::studio::mcp::handlers
