#pragma once
// The runner's fixture (a context on a temporary data folder, a trusted project, the scripted
// fake model server on a real socket) with calls through the one command table, as the
// window and served mode make them.
#include "studio/core/commands/command_table.hpp"
#include "studio/core/loop_runner/tests/runner_fixture.hpp"

namespace tavix::studio::testing {

class CommandsTest : public RunnerTest {
protected:
    // The settled answer: {ok, value}, the value being the result or the failure object. The
    // arguments go through their text, as they arrive from the page (a positive number then
    // reads as unsigned).
    commands::Settled call(std::string_view name, const Json& args = Json::object()) {
        const commands::CommandRow* row = table_.find(name);
        EXPECT_NE(row, nullptr) << name;
        if (!row) return {};
        auto sent = json::parse(json::to_compact(args));
        EXPECT_TRUE(sent) << name;
        if (!sent) return {};
        return commands::run_row(*row, ctx(), *sent);
    }
    // The failure text of a call that must fail.
    std::string failure(std::string_view name, const Json& args = Json::object()) {
        auto settled = call(name, args);
        EXPECT_FALSE(settled.ok) << name << ": " << json::to_compact(settled.value);
        if (settled.value.is_object() && settled.value.contains("error")) return settled.value["error"];
        return settled.value.is_string() ? settled.value.get<std::string>() : json::to_compact(settled.value);
    }
    Json ok(std::string_view name, const Json& args = Json::object()) {
        auto settled = call(name, args);
        EXPECT_TRUE(settled.ok) << name << ": " << json::to_compact(settled.value);
        return settled.value;
    }
    std::string project() const { return project_.string(); }

    commands::CommandTable table_ = commands::CommandTable::standard();
};

} // namespace tavix::studio::testing
