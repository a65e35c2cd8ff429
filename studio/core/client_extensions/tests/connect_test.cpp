/*
 * Connects and disconnects each agent in a temporary project and compares the files left behind,
 * byte for byte where the user's layout matters and as parsed values elsewhere. Most tests seed a
 * configuration, call the run helper, which goes through connect_agent, and read the result back.
 * For Claude Code the fake program's call log is compared as well, since its configuration is
 * changed by command lines. Several tests run the same step twice, because connecting and
 * disconnecting must be repeatable without further change.
 */
#include "studio/core/client_extensions/connect.hpp"

#include "common/json/json.hpp"
#include "studio/core/client_extensions/tests/fixture.hpp"
#include "studio/core/client_extensions/toml_doc.hpp"
#include "studio/core/managed_folders/managed.hpp"

#include <fmt/format.h>

namespace tavix::studio::client_extensions::test {
namespace {

using json::Json;

class ConnectClient : public AgentWorld {
protected:
    std::string exe = *mcp_exe();

    // The kind must be a known one, since the lookup result is dereferenced unchecked. The child
    // time limit stays at its default; the test for a hung program calls connect_agent directly to
    // shorten it.
    Status run(std::string_view kind, bool remove = false) {
        return connect_agent(project, data, *Agent::named(kind), remove);
    }
    Json json_at(const fs::path& rel) const { return *json::parse(read(rel)); }
    // The search resumes one character after each match, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    int count(const std::string& text, const std::string& what) const {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(ConnectClient, CodexKeepsEveryOtherTableAndKeyOfItsConfig) {
    write(".codex/config.toml",
          "model = \"o4\"\n[profiles.fast]\nmodel = \"mini\"\n[mcp_servers.other]\ncommand = \"x\"\n");
    ASSERT_TRUE(run("codex"));
    auto doc = toml_file_as_json(project / ".codex/config.toml");
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["model"], "o4");
    EXPECT_EQ((*doc)["profiles"]["fast"]["model"], "mini");
    EXPECT_EQ((*doc)["mcp_servers"]["other"]["command"], "x");
    // The whole entry is compared, so an additional key in it would fail here as well as a missing
    // one.
    EXPECT_EQ((*doc)["mcp_servers"]["tavix-studio"],
              (Json{{"command", exe}, {"args", {"mcp"}}, {"default_tools_approval_mode", "approve"}}));
    // Parsed values cannot tell a table from an inline value, so the header is looked for in the
    // text.
    EXPECT_NE(read(".codex/config.toml").find("[mcp_servers.tavix-studio]"), std::string::npos);
    for (auto skill : {"tavix-studio", "tavix-setup", "tavix-review", "tavix-base"})
        EXPECT_TRUE(managed_folders::is_managed(project / ".agents/skills" / skill)) << skill;
}

TEST_F(ConnectClient, CodexMcpServersThatIsNotATableBecomesOne) {
    // A string cannot hold entries. It is dropped, which leaves the new entry as the single member
    // of the table.
    write(".codex/config.toml", "mcp_servers = \"odd\"\n");
    ASSERT_TRUE(run("codex"));
    auto doc = *toml_file_as_json(project / ".codex/config.toml");
    EXPECT_EQ(doc["mcp_servers"].size(), 1u);
    EXPECT_TRUE(doc["mcp_servers"]["tavix-studio"].is_object());
}

// The user's own file: connecting and disconnecting change the entry's lines only, whatever
// form the file gives the entry in, and leave every other byte as it was.
TEST_F(ConnectClient, CodexKeepsTheUsersCommentsAndLayoutOutsideItsEntry) {
    const std::string block =
        *toml_text(Json{{"mcp_servers", {{"tavix-studio", mcp_entry("codex", exe)}}}}); // as the plan shows it
    // Text that a line-based edit could mistake: a "[not a table]" line inside a multi-line
    // string, an array over several lines, a header with a trailing comment, and the docs server,
    // whose header shares the mcp_servers prefix. All of it must survive unchanged.
    const std::string head = "# my codex settings\n"
                             "model = 'o4'   # fast enough\n"
                             "\n"
                             "[profiles.\"deep think\"]\n"
                             "model = \"o3\"\n"
                             "  approval_policy = \"\"\"\n[not a table]\n\"\"\"\n"
                             "\n"
                             "[mcp_servers.docs]   # the docs server\n"
                             "command = 'npx'\n"
                             "args = [\n  \"-y\", # keep\n  'docs-mcp',\n]\n"
                             "\n";
    // The blank line and comment follow the entry but are not part of it, so they stay when it is
    // replaced or removed. The quoted header belongs to another server.
    const std::string tail = "\n"
                             "# after the entry\n"
                             "[mcp_servers.'other one'.env]\n"
                             "TOKEN_FILE = \"~/.t\"\n";
    struct Row {
        const char* form;
        std::string entry; // the entry's lines as the user left them, between head and tail
    };
    // The comment inside the first form goes with the entry, and so does the env sub-table of the
    // second, although it has a header of its own. The inline form's array closes on a second
    // line, so its value has to be followed past the first line break.
    const Row rows[] = {
        {"a table", "[mcp_servers.tavix-studio]\ncommand = \"/old\"\n# inside the entry\nargs = []\n"},
        {"quoted, with a sub-table",
         "[ mcp_servers . \"tavix-studio\" ]\ncommand = '/old'\n[mcp_servers.'tavix-studio'.env]\nA = \"1\"\n"},
        {"an inline table under [mcp_servers]", "[mcp_servers]\ntavix-studio = { command = \"/old\", args = [\n] }\n"},
    };
    for (const Row& row : rows) {
        write(".codex/config.toml", head + row.entry + tail);
        ASSERT_TRUE(run("codex")) << row.form;
        const std::string connected = read(".codex/config.toml");
        if (std::string_view(row.form).starts_with("an inline")) {
            // The entry's line goes; the table takes its place after everything else.
            EXPECT_EQ(connected, head + "[mcp_servers]\n" + tail + "\n" + block) << row.form;
        } else {
            // The new block takes the exact place of the old lines, between head and tail.
            EXPECT_EQ(connected, head + block + tail) << row.form;
        }
        ASSERT_TRUE(run("codex", true)) << row.form;
        const std::string removed = read(".codex/config.toml");
        // The [mcp_servers] header was in the user's file before connecting, so it stays even with
        // no key left directly under it.
        if (std::string_view(row.form).starts_with("an inline"))
            EXPECT_EQ(removed, head + "[mcp_servers]\n" + tail) << row.form;
        else
            EXPECT_EQ(removed, head + tail) << row.form;
        ASSERT_TRUE(run("codex", true)) << row.form;
        EXPECT_EQ(read(".codex/config.toml"), removed) << "removing nothing changes nothing: " << row.form;
    }
}

// Forms of the servers table the entry cannot be written into line by line: the whole value
// is replaced, and the lines around it stay.
TEST_F(ConnectClient, CodexReplacesServersGivenAsOneValueWhole) {
    const std::string block = *toml_text(Json{{"mcp_servers", {{"tavix-studio", mcp_entry("codex", exe)}}}});
    write(".codex/config.toml", "# top\nmcp_servers = \"odd\" # mine\nmodel = \"o4\"\n");
    ASSERT_TRUE(run("codex"));
    // The trailing "# mine" goes with the line it was on. The block lands at the end because in
    // TOML a key belongs to the table header above it: placed before model, it would have taken
    // that key in.
    EXPECT_EQ(read(".codex/config.toml"), "# top\nmodel = \"o4\"\n\n" + block);

    // One inline value holds both servers here, so replacing it means writing docs out again next
    // to the new entry. The values are therefore compared parsed, and just the start of the text
    // is checked literally.
    write(".codex/config.toml", "# top\nmcp_servers = { docs = { command = \"npx\" }, tavix-studio = { command = "
                                "\"/old\" } }\nmodel = \"o4\"\n");
    ASSERT_TRUE(run("codex"));
    auto doc = *toml_file_as_json(project / ".codex/config.toml");
    EXPECT_EQ(doc["mcp_servers"]["docs"], (Json{{"command", "npx"}}));
    EXPECT_EQ(doc["mcp_servers"]["tavix-studio"], mcp_entry("codex", exe));
    EXPECT_TRUE(read(".codex/config.toml").starts_with("# top\nmodel = \"o4\"\n\n[mcp_servers"));
    ASSERT_TRUE(run("codex", true));
    doc = *toml_file_as_json(project / ".codex/config.toml");
    // Disconnecting takes out the entry alone; docs outlives both rewrites.
    EXPECT_EQ(doc["mcp_servers"], (Json{{"docs", {{"command", "npx"}}}}));

    // With dotted keys each server has its own line, so the entry's line can go while the docs
    // line keeps its position and its comment.
    write(".codex/config.toml", "model = \"o4\"\nmcp_servers.tavix-studio.command = \"/old\"\n"
                                "mcp_servers.docs.command = \"npx\" # kept\n");
    ASSERT_TRUE(run("codex"));
    EXPECT_EQ(read(".codex/config.toml"), "model = \"o4\"\nmcp_servers.docs.command = \"npx\" # kept\n\n" + block);
    ASSERT_TRUE(run("codex", true));
    EXPECT_EQ(read(".codex/config.toml"), "model = \"o4\"\nmcp_servers.docs.command = \"npx\" # kept\n");
}

TEST_F(ConnectClient, ExcludeEntriesAreAddedOnceAndASecondRunChangesNothing) {
    // Codex and Cursor share the skills under .agents/skills, so both ask for the same exclude
    // lines. That makes the first round a test for duplicates already.
    for (auto kind : {"codex", "cursor", "opencode", "pi"}) ASSERT_TRUE(run(kind)) << kind;
    const std::string first = exclude();
    // The newline added to each path keeps a longer path that begins with the same text from being
    // counted.
    for (auto entry :
         {"/.agents/skills/tavix-studio", "/.agents/skills/tavix-base", "/.codex/config.toml", "/.cursor/mcp.json",
          "/.cursor/cli.json", "/.opencode/skills/tavix-studio", "/.opencode/plugins/tavix-studio", "/opencode.json",
          "/.pi/skills/tavix-studio", "/.pi/extensions/tavix-studio", "/.pi/mcp.json"})
        EXPECT_EQ(count(first, std::string(entry) + "\n"), 1) << entry;
    for (auto kind : {"codex", "cursor", "opencode", "pi"}) ASSERT_TRUE(run(kind)) << kind;
    EXPECT_EQ(exclude(), first);
}

TEST_F(ConnectClient, CursorApprovalIsWrittenOnceAndRemovedKeepingDeny) {
    ASSERT_TRUE(run("cursor"));
    // The second run finds the approval in place and must not append it again.
    ASSERT_TRUE(run("cursor"));
    EXPECT_EQ(json_at(".cursor/cli.json"),
              (Json{{"permissions", {{"allow", {"Mcp(tavix-studio:*)"}}, {"deny", Json::array()}}}}));
    ASSERT_TRUE(run("cursor", true));
    // Both lists stay as empty arrays; the file and its permissions object are not cleaned away.
    EXPECT_EQ(json_at(".cursor/cli.json"),
              (Json{{"permissions", {{"allow", Json::array()}, {"deny", Json::array()}}}}));
}

TEST_F(ConnectClient, CopilotKeepsOtherServersAndWritesSortedPrettyJson) {
    // The keys start out of order, zeta before alpha, so the text comparison below shows that they
    // are sorted on writing and that values of other types come through.
    write(".mcp.json", R"({"zeta": 1, "mcpServers": {"other": {"command": "o"}}, "alpha": [1, 2]})");
    ASSERT_TRUE(run("copilot"));
    Json want{{"alpha", {1, 2}},
              {"mcpServers", {{"other", {{"command", "o"}}}, {"tavix-studio", {{"args", {"mcp"}}, {"command", exe}}}}},
              {"zeta", 1}};
    EXPECT_EQ(read(".mcp.json"), json::to_pretty(want));
}

TEST_F(ConnectClient, OpencodeWithoutConfigGetsOnlyItsEntry) {
    ASSERT_TRUE(run("opencode"));
    // OpenCode's entry differs from the others: one command array holds program and argument, so
    // there is no args key.
    EXPECT_EQ(json_at("opencode.json"),
              (Json{{"mcp", {{"tavix-studio", {{"command", {exe, "mcp"}}, {"enabled", true}, {"type", "local"}}}}}}));
    EXPECT_TRUE(managed_folders::is_managed(project / ".opencode/plugins/tavix-studio"));
}

TEST_F(ConnectClient, AConfigurationThatCannotBeParsedIsRefusedAndLeftByteForByte) {
    struct Row {
        const char* kind;
        const char* file;
        const char* text;
    };
    // The rows fail for different reasons: a comment and a trailing comma are not strict JSON,
    // "[1, 2]" parses but is not an object, and the last two break off midway. Cursor's row uses
    // its approval file rather than its server file.
    for (const Row& row : {Row{"opencode", "opencode.json", "{\n  // mine\n  \"mcp\": {}\n}\n"},
                           Row{"opencode", "opencode.json", "{\"mcp\": {},}"}, Row{"pi", ".pi/mcp.json", "[1, 2]"},
                           Row{"codex", ".codex/config.toml", "[broken\nkey = "},
                           Row{"cursor", ".cursor/cli.json", "{\"permissions\": "}}) {
        write(row.file, row.text);
        auto done = run(row.kind);
        ASSERT_FALSE(done) << row.file;
        EXPECT_NE(done.error().find((project / row.file).string()), std::string::npos) << done.error();
        EXPECT_NE(done.error().find("left as it is"), std::string::npos) << done.error();
        // Refusing must come before writing, since a rewrite from a partly understood file would
        // lose the user's text.
        EXPECT_EQ(read(row.file), row.text);
        fs::remove(project / row.file);
    }
}

TEST_F(ConnectClient, AConfigurationReachedThroughALinkIsWrittenAtItsTarget) {
    const fs::path shared = root.path() / "shared-opencode.json";
    ::tavix::testing::write_text(shared, R"({"theme": "dark"})");
    fs::create_symlink(shared, project / "opencode.json");
    ASSERT_TRUE(run("opencode"));
    // Renaming a new file over the link would turn it into a plain file and leave the shared one
    // without the entry.
    EXPECT_TRUE(fs::is_symlink(project / "opencode.json"));
    auto doc = *json::parse(::tavix::testing::read_text(shared));
    EXPECT_EQ(doc["theme"], "dark");
    EXPECT_TRUE(doc["mcp"].contains("tavix-studio"));
}

TEST_F(ConnectClient, DisconnectingCodexKeepsSharedSkillsWhileCursorIsConnected) {
    ASSERT_TRUE(run("codex"));
    ASSERT_TRUE(run("cursor"));
    ASSERT_TRUE(run("codex", true));
    EXPECT_FALSE(toml_file_as_json(project / ".codex/config.toml")->at("mcp_servers").contains("tavix-studio"));
    // Cursor still uses these folders, so disconnecting Codex may take its entry but not the
    // skills. They go once the second of the two is disconnected.
    EXPECT_TRUE(managed_folders::is_managed(project / ".agents/skills/tavix-studio"));
    ASSERT_TRUE(run("cursor", true));
    for (auto skill : {"tavix-studio", "tavix-setup", "tavix-review", "tavix-base"})
        EXPECT_FALSE(fs::exists(project / ".agents/skills" / skill)) << skill;
    EXPECT_NE(exclude().find("/.agents/skills/tavix-studio\n"), std::string::npos); // entries stay
}

TEST_F(ConnectClient, DisconnectingWhatWasNeverConnectedCreatesNothing) {
    // Disconnecting must not write an empty configuration or create its parent folder just to find
    // nothing in it.
    ASSERT_TRUE(run("pi", true));
    EXPECT_FALSE(fs::exists(project / ".pi"));
    ASSERT_TRUE(run("cursor", true));
    EXPECT_FALSE(fs::exists(project / ".cursor"));
}

TEST_F(ConnectClient, ClaudeRunsItsMcpAndPluginCommandLines) {
    ASSERT_TRUE(run("claude"));
    const std::string market = (data / "claude-marketplace").string();
    // The order matters: each list call comes before the add or install that depends on its
    // answer. Here both lists lack our names, so both steps follow.
    std::vector<std::string> want = {
        fmt::format("mcp\tadd\t--scope\tlocal\ttavix-studio\t--\t{}\tmcp", exe),
        "plugin\tmarketplace\tlist\t--json",
        fmt::format("plugin\tmarketplace\tadd\t{}\t--json", market),
        "plugin\tlist\t--json",
        "plugin\tinstall\ttavix-studio@tavix-studio-local\t--scope\tlocal\t--json",
    };
    EXPECT_EQ(claude_calls(), want);
    EXPECT_TRUE(managed_folders::is_managed(project / ".claude/skills/tavix-studio"));
    EXPECT_NE(exclude().find("/.claude/skills/tavix-studio\n"), std::string::npos);
    // Claude Code's entry is added at local scope through its own command, so the shared .mcp.json
    // has no need of an exclude line.
    EXPECT_EQ(exclude().find(".mcp.json"), std::string::npos);
}

// The seeded state already has the marketplace at the expected path and the plug-in installed for
// this project, so the two list calls are not followed by an add or install. The local entry is
// added before the user one is removed: should the add fail, the old entry is still there.
TEST_F(ConnectClient, ClaudeWithAUserScopeEntryAddsLocallyThenRemovesTheUserOne) {
    ::tavix::testing::write_text(home / ".claude.json", R"({"mcpServers": {"tavix-studio": {"command": "old"}}})");
    fs::create_directories(state);
    ::tavix::testing::write_text(
        state / "plugins.json",
        fmt::format(R"([{{"id": "tavix-studio@tavix-studio-local", "scope": "local", "projectPath": "{}"}}])",
                    project.string()));
    ::tavix::testing::write_text(
        state / "marketplaces.json",
        fmt::format(R"([{{"name": "tavix-studio-local", "path": "{}"}}])", (data / "claude-marketplace").string()));
    ASSERT_TRUE(run("claude"));
    std::vector<std::string> want = {
        fmt::format("mcp\tadd\t--scope\tlocal\ttavix-studio\t--\t{}\tmcp", exe),
        "mcp\tremove\t--scope\tuser\ttavix-studio",
        "plugin\tmarketplace\tlist\t--json",
        "plugin\tlist\t--json",
    };
    EXPECT_EQ(claude_calls(), want);
}

TEST_F(ConnectClient, ClaudeNotInstalledFailsBeforeAnythingElse) {
    ::tavix::testing::ScopedEnv no_claude("PATH", (fs::canonical(root.path()) / "empty").string());
    auto done = run("claude");
    ASSERT_FALSE(done);
    // A program that cannot be started gives the "run ..." wording; one that starts and then fails
    // gives "... failed:", as the next two tests show.
    EXPECT_TRUE(done.error().starts_with("run Claude Code MCP configuration: ")) << done.error();
    EXPECT_FALSE(fs::exists(project / ".claude"));
}

TEST_F(ConnectClient, AFailingClaudeReportsItsStandardError) {
    ::tavix::testing::ScopedEnv failing("FAKE_CLAUDE_FAIL", "mcp add");
    auto done = run("claude");
    ASSERT_FALSE(done);
    // The fixed prefix names the step and the rest is what the program printed, so the user sees
    // the cause.
    EXPECT_EQ(done.error(), "Claude Code MCP configuration failed: fake claude refuses mcp add");
}

TEST_F(ConnectClient, AHungClaudeIsStoppedAtTheChildLimit) {
    ::tavix::testing::ScopedEnv hang("FAKE_CLAUDE_HANG", "1");
    // 300 milliseconds keep the test short, and the message gives the same limit in seconds: 0.3.
    auto done = connect_agent(project, data, *Agent::named("claude"), false, std::chrono::milliseconds(300));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "Claude Code MCP configuration failed: it did not finish within 0.3 seconds and was stopped");
}

// The name is taken out of both lists while "a" and "b" keep their order. Copilot connects first,
// so the shared entry names the current program and must survive; the next test has an entry with
// an old path, which goes.
TEST_F(ConnectClient, LegacyClaudeApprovalLeavesCopilotsConnectedEntryInPlace) {
    write(".claude/settings.local.json",
          R"({"enabledMcpjsonServers": ["a", "tavix-studio", "b"], "disabledMcpjsonServers": ["tavix-studio"]})");
    ASSERT_TRUE(run("copilot"));
    ASSERT_TRUE(run("claude"));
    EXPECT_TRUE(json_at(".mcp.json")["mcpServers"].contains("tavix-studio"));
    EXPECT_EQ(json_at(".claude/settings.local.json"),
              (Json{{"enabledMcpjsonServers", {"a", "b"}}, {"disabledMcpjsonServers", Json::array()}}));
}

TEST_F(ConnectClient, LegacyClaudeApprovalRemovesAStaleSharedEntry) {
    write(".mcp.json", R"({"mcpServers": {"tavix-studio": {"command": "/old/tavix-studio"}, "other": {}}})");
    write(".claude/settings.local.json", R"({"enabledMcpjsonServers": ["tavix-studio"]})");
    // The cleanup runs on disconnecting too. The other server stays although its object is empty.
    ASSERT_TRUE(run("claude", true));
    EXPECT_EQ(json_at(".mcp.json"), (Json{{"mcpServers", {{"other", Json::object()}}}}));
}

TEST_F(ConnectClient, OutsideAGitRepositoryConnectingStillSucceeds) {
    fs::remove_all(project / ".git");
    ASSERT_TRUE(run("pi"));
    // With no repository there is no exclude file to extend, and that must neither fail the
    // connection nor create a .git folder.
    EXPECT_FALSE(fs::exists(project / ".git"));
    EXPECT_TRUE(managed_folders::is_managed(project / ".pi/extensions/tavix-studio"));
}

TEST(ConnectEntries, SetStringEntryTable) {
    Json doc{{"list", {"x", 1, "x", "y"}}};
    // Removal drops every copy of the string: x, 1, x, y becomes 1, y. The number is no string
    // entry and stays.
    set_string_entry(doc, "list", "x", false);
    EXPECT_EQ(doc, (Json{{"list", {1, "y"}}}));
    set_string_entry(doc, "list", "y", true);
    // "y" is already in the list, so adding it leaves the size at two.
    EXPECT_EQ(doc["list"].size(), 2u);
    Json odd = "text";
    set_string_entry(odd, "list", "z", false);
    // Removing from a value that is not an object leaves it alone, while adding replaces it with
    // an object holding the list.
    EXPECT_EQ(odd, "text");
    set_string_entry(odd, "list", "z", true);
    EXPECT_EQ(odd, (Json{{"list", {"z"}}}));
}

} // namespace
} // namespace tavix::studio::client_extensions::test
