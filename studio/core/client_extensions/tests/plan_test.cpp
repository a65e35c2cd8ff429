/*
 * Checks the answer that tells a user how each agent would be connected to the studio. plan_for
 * reads the agents' config files under the project and the home folder, looks for their programs
 * on PATH, and combines one state per agent with the connection details. The tests arrange files
 * and environment first, then compare the result as JSON, either whole or by single fields.
 * mcp_state and connection are also called alone to check one part of that answer.
 */
#include "studio/core/client_extensions/plan.hpp"

#include "common/json/json.hpp"
#include "studio/core/client_extensions/connect.hpp"
#include "studio/core/client_extensions/tests/fixture.hpp"

#include <fmt/format.h>

namespace tavix::studio::client_extensions::test {
namespace {

using json::Json;

class Plan : public AgentWorld {};

// The whole answer for a project where only Codex's program is installed and Cursor has a
// stale entry, with the operator listening on 4567.
TEST_F(Plan, GoldenAnswer) {
    // PATH is set to this folder alone, so programs installed on the machine that runs the test
    // cannot change which agents are found.
    fs::path bin = root.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(fake_agents_dir() / "codex", bin / "codex");
    ::tavix::testing::ScopedEnv path("PATH", bin.string());
    // The args match what the studio would write and only the command differs from exe, which is
    // enough to make the entry stale.
    write(".cursor/mcp.json", R"({"mcpServers": {"tavix-studio": {"command": "/old/tavix-studio", "args": ["mcp"]}}})");
    const std::string exe = "/opt/tavix/tavix-studio";
    auto plan = plan_for(project, exe, 4567);
    ASSERT_TRUE(plan) << plan.error();
    // An entry's state outranks a missing program: Cursor is not found, yet its old entry gives
    // "Needs updating" rather than "Not installed". That stale entry also counts as connected, and
    // it alone makes the outer "connected" true, since the other five agents have no entry. Each
    // "entry" shows what would be written, so Cursor's has the new command, not /old/tavix-studio.
    // Cursor alone has a separate approval file; Codex's approval mode is a key within its entry.
    const std::string golden = R"GOLDEN({
  "agents": [
    {
      "approvalEntry": null,
      "approvalPath": null,
      "connected": false,
      "entry": "{\n  \"projects\": {\n    \"@PROJECT@\": {\n      \"mcpServers\": {\n        \"tavix-studio\": {\n          \"args\": [\n            \"mcp\"\n          ],\n          \"command\": \"/opt/tavix/tavix-studio\"\n        }\n      }\n    }\n  }\n}",
      "found": false,
      "kind": "claude",
      "legacyUser": false,
      "name": "Claude Code",
      "path": "@HOME@/.claude.json",
      "stale": false,
      "state": "Not installed"
    },
    {
      "approvalEntry": null,
      "approvalPath": null,
      "connected": false,
      "entry": "[mcp_servers.tavix-studio]\nargs = [ 'mcp' ]\ncommand = '/opt/tavix/tavix-studio'\ndefault_tools_approval_mode = 'approve'\n",
      "found": true,
      "kind": "codex",
      "legacyUser": false,
      "name": "Codex",
      "path": ".codex/config.toml",
      "stale": false,
      "state": "Not connected"
    },
    {
      "approvalEntry": "{\n  \"permissions\": {\n    \"allow\": [\n      \"Mcp(tavix-studio:*)\"\n    ],\n    \"deny\": []\n  }\n}",
      "approvalPath": ".cursor/cli.json",
      "connected": true,
      "entry": "{\n  \"mcpServers\": {\n    \"tavix-studio\": {\n      \"args\": [\n        \"mcp\"\n      ],\n      \"command\": \"/opt/tavix/tavix-studio\"\n    }\n  }\n}",
      "found": false,
      "kind": "cursor",
      "legacyUser": false,
      "name": "Cursor",
      "path": ".cursor/mcp.json",
      "stale": true,
      "state": "Needs updating"
    },
    {
      "approvalEntry": null,
      "approvalPath": null,
      "connected": false,
      "entry": "{\n  \"mcpServers\": {\n    \"tavix-studio\": {\n      \"args\": [\n        \"mcp\"\n      ],\n      \"command\": \"/opt/tavix/tavix-studio\"\n    }\n  }\n}",
      "found": false,
      "kind": "copilot",
      "legacyUser": false,
      "name": "Copilot",
      "path": ".mcp.json",
      "stale": false,
      "state": "Not installed"
    },
    {
      "approvalEntry": null,
      "approvalPath": null,
      "connected": false,
      "entry": "{\n  \"mcp\": {\n    \"tavix-studio\": {\n      \"command\": [\n        \"/opt/tavix/tavix-studio\",\n        \"mcp\"\n      ],\n      \"enabled\": true,\n      \"type\": \"local\"\n    }\n  }\n}",
      "found": false,
      "kind": "opencode",
      "legacyUser": false,
      "name": "opencode",
      "path": "opencode.json",
      "stale": false,
      "state": "Not installed"
    },
    {
      "approvalEntry": null,
      "approvalPath": null,
      "connected": false,
      "entry": "{\n  \"mcpServers\": {\n    \"tavix-studio\": {\n      \"args\": [\n        \"mcp\"\n      ],\n      \"command\": \"/opt/tavix/tavix-studio\"\n    }\n  }\n}",
      "found": false,
      "kind": "pi",
      "legacyUser": false,
      "name": "Pi",
      "path": ".pi/mcp.json",
      "stale": false,
      "state": "Not installed"
    }
  ],
  "connected": true,
  "connection": {
    "http": {
      "transport": "streamable-http",
      "url": "http://127.0.0.1:4567/operator"
    },
    "stdio": {
      "args": [
        "mcp"
      ],
      "command": "/opt/tavix/tavix-studio",
      "config": {
        "mcpServers": {
          "tavix-studio": {
            "args": [
              "mcp"
            ],
            "command": "/opt/tavix/tavix-studio"
          }
        }
      },
      "transport": "stdio"
    }
  }
})GOLDEN";
    std::string want = golden;
    // The two placeholders stand for folders that differ from run to run. Each search starts again
    // at the front of the text, so a replacement must not contain its own placeholder, or the loop
    // would not end.
    for (auto [from, to] : {std::pair{std::string("@PROJECT@"), project.string()}, {"@HOME@", home.string()}})
        for (auto at = want.find(from); at != std::string::npos; at = want.find(from))
            want.replace(at, from.size(), to);
    // The comparison is on text, so key order and indentation count as well as values.
    EXPECT_EQ(json::to_pretty(json::to_json(*plan).value()), want);
}

// The entry sits at the top level of .claude.json, which is the user's scope; the studio's own
// form for Claude puts it under "projects" and the project's path, as the golden answer shows.
TEST_F(Plan, ClaudeWithOnlyAUserEntryShowsItAsLegacy) {
    ::tavix::testing::write_text(home / ".claude.json", R"({"mcpServers": {"tavix-studio": {"command": "x"}}})");
    auto agent = json::to_json(*mcp_state(project, "claude", "/p")).value();
    EXPECT_TRUE(agent["legacyUser"].get<bool>());
    EXPECT_TRUE(agent["connected"].get<bool>());
    // For a legacy entry the text shown is what the file holds: command x and no args, not the
    // entry that would be written for /p.
    EXPECT_EQ(agent["entry"], json::to_pretty(Json{{"mcpServers", {{"tavix-studio", {{"command", "x"}}}}}}));
}

// The port is optional. Without one there is no address to build, so "http" is null.
TEST_F(Plan, NoOperatorMeansNoHttpConnection) {
    EXPECT_TRUE(json::to_json(connection("/p", std::nullopt)).value()["http"].is_null());
}

// Claude's config path starts at the home folder, so without HOME the whole plan is an error
// instead of an answer that lacks one agent.
TEST_F(Plan, WithoutHomeThePlanFails) {
    ::tavix::testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(plan_for(project, "/p", std::nullopt).error(), "HOME not set");
}

} // namespace
} // namespace tavix::studio::client_extensions::test
