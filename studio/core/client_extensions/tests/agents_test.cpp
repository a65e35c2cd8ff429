/*
 * Checks how the client extensions look agents up by kind, read the entry each has stored, and sum
 * that up for a project. Each fixture test writes configuration files into the temporary project
 * or home, then asks for the stored mark or the state words. A mark counts as stale when its
 * command is not the program path the fixture passes in, so the tests vary that one value and the
 * shape around it.
 */
#include "studio/core/client_extensions/agents.hpp"

#include "studio/core/client_extensions/tests/fixture.hpp"

namespace tavix::studio::client_extensions::test {
namespace {

class Agents : public AgentWorld {
protected:
    std::string exe = *mcp_exe();
    // This function hides the base fixture's path member of the same name inside these tests. An
    // empty result means no entry was found.
    std::optional<StoredMark> state(std::string_view kind) { return *entry_state(project, kind, exe); }
};

TEST(AgentNames, KindWordsAreExactAndInOrder) {
    std::vector<std::string> kinds;
    for (const Agent& agent : Agent::all()) kinds.emplace_back(agent.kind());
    EXPECT_EQ(kinds, (std::vector<std::string>{"claude", "codex", "cursor", "copilot", "opencode", "pi"}));
    EXPECT_FALSE(Agent::named("Claude"));
    EXPECT_EQ(Agent::named("opencode")->name(), "opencode");
    EXPECT_EQ(harness_bin("cursor"), "cursor-agent");
    // An unknown kind falls back to claude here, while the next call answers an error for the same
    // kind.
    EXPECT_EQ(harness_bin("nobody"), "claude");
    EXPECT_EQ(mcp_target("nobody").error(), "no MCP config for agent 'nobody'");
}

TEST_F(Agents, StoredEntriesAndTheirStaleness) {
    // The same text value under the entry's name gives two answers: no entry for copilot, a stale
    // one for codex.
    write(".mcp.json", R"({"mcpServers": {"tavix-studio": "text"}})");
    write(".codex/config.toml", "mcp_servers = { tavix-studio = \"text\" }\n");
    // OpenCode keeps program and arguments in one array, so its first element is what must match.
    // The empty array written for pi has no first element and counts as stale.
    write("opencode.json", R"({"mcp": {"tavix-studio": {"command": [")" + exe + R"(", "mcp"]}}})");
    write(".pi/mcp.json", R"({"mcpServers": {"tavix-studio": {"command": []}}})");
    EXPECT_FALSE(state("copilot"));
    ASSERT_TRUE(state("codex"));
    EXPECT_TRUE(state("codex")->stale);
    ASSERT_TRUE(state("opencode"));
    EXPECT_FALSE(state("opencode")->stale);
    ASSERT_TRUE(state("pi"));
    EXPECT_TRUE(state("pi")->stale);
}

TEST_F(Agents, ClaudeComparesTheProjectScopeEntryUnderTheMainCheckout) {
    fs::create_directories(project / "sub");
    // The linked worktree below needs a commit to check out.
    git(project, {"commit", "-q", "--allow-empty", "-m", "x"});
    git(project, {"worktree", "add", "-q", (root.path() / "linked").string()});
    // All three folders must resolve to the main checkout's path, the key under projects. The
    // top-level entry says "old", so reading that one instead would make the mark stale.
    const std::string key = project.string();
    ::tavix::testing::write_text(home / ".claude.json",
                                 R"({"projects": {")" + key + R"(": {"mcpServers": {"tavix-studio": {"command": ")" +
                                     exe + R"("}}}}, "mcpServers": {"tavix-studio": {"command": "old"}}})");
    for (const fs::path& folder : {project, project / "sub", fs::canonical(root.path()) / "linked"}) {
        EXPECT_EQ(claude_project_key(folder), key) << folder;
        auto mark = *entry_state(folder, "claude", exe);
        ASSERT_TRUE(mark) << folder;
        EXPECT_FALSE(mark->stale) << folder;
    }
}

TEST_F(Agents, StatesFollowEntriesThenPath) {
    fs::path bin = root.path() / "bin";
    fs::create_directories(bin);
    ::tavix::testing::write_text(bin / "cursor-agent", "");
    // Without an execute bit the file does not count as an installed program, hence "cursor Not
    // installed".
    fs::permissions(bin / "cursor-agent", fs::perms::owner_read);
    fs::copy_file(fake_agents_dir() / "codex", bin / "codex");
    ::tavix::testing::ScopedEnv path("PATH", bin.string());
    // No pi program is on this PATH, yet pi shows "Needs updating": a stored entry is judged
    // before the PATH is looked at.
    write(".pi/mcp.json", R"({"mcpServers": {"tavix-studio": {"command": "/elsewhere"}}})");
    auto states = *agent_states(project);
    std::vector<std::string> shown;
    for (auto& [agent, s] : states) shown.push_back(std::string(agent.kind()) + " " + std::string(words(s)));
    EXPECT_EQ(shown,
              (std::vector<std::string>{"claude Not installed", "codex Not connected", "cursor Not installed",
                                        "copilot Not installed", "opencode Not installed", "pi Needs updating"}));
}

TEST_F(Agents, WithoutHomeOrPathTheAnswersAreClear) {
    {
        ::tavix::testing::ScopedEnv no_path("PATH", std::nullopt);
        EXPECT_FALSE(cli_on_path("codex"));
    }
    ::tavix::testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(agent_states(project).error(), "HOME not set");
}

} // namespace
} // namespace tavix::studio::client_extensions::test
