/*
 * Checks installing and removing the studio's plugins for each agent. For opencode and Pi the
 * plugin is a managed folder inside the project; for Claude it is a marketplace folder under data
 * that is registered and installed by running the claude program. The Claude tests first write the
 * JSON that its list commands answer with, then compare the recorded calls, whose arguments are
 * joined by tabs. Agents without a plugin are left alone.
 */
#include "studio/core/client_extensions/plugins.hpp"

#include "common/json/json.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/client_extensions/tests/fixture.hpp"
#include "studio/core/managed_folders/managed.hpp"

#include <fmt/format.h>

namespace tavix::studio::client_extensions::test {
namespace {

using json::Json;

class Plugins : public AgentWorld {
protected:
    const fs::path market = data / "claude-marketplace";
    // The list also holds an unrelated marketplace first, so the studio's own has to be found by
    // name and not by position.
    void registered_at(const fs::path& path) {
        ::tavix::testing::write_text(
            state / "marketplaces.json",
            fmt::format(R"([{{"name": "other", "path": "/x"}}, {{"name": "tavix-studio-local", "path": "{}"}}])",
                        path.string()));
    }
    // Scope and project path are both parameters because an installation counts as this project's
    // only when both fit.
    void installed(const std::string& scope, const fs::path& where) {
        ::tavix::testing::write_text(
            state / "plugins.json",
            fmt::format(R"([{{"id": "tavix-studio@tavix-studio-local", "scope": "{}", "projectPath": "{}"}}])", scope,
                        where.string()));
    }
};

// An agent name that is not known, such as "other", succeeds with an empty list just as codex
// does.
TEST_F(Plugins, AgentsWithoutAPluginGetNothing) {
    for (auto agent : {"codex", "cursor", "copilot", "other"}) {
        EXPECT_EQ(*install(project, data, agent), std::vector<std::string>{}) << agent;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(project), fs::directory_iterator()), 1); // .git alone
    EXPECT_TRUE(claude_calls().empty());
}

TEST_F(Plugins, FolderPluginsAreRewrittenWholeEachTime) {
    const fs::path folder = project / ".opencode/plugins/tavix-studio";
    EXPECT_EQ(*install(project, data, "opencode"), std::vector<std::string>{".opencode/plugins/tavix-studio"});
    ::tavix::testing::write_text(folder / "mine.txt", "lost");
    // The marker from the first install is what lets the second clear the folder, and the user's
    // mine.txt goes with it.
    EXPECT_EQ(*install(project, data, "opencode"), std::vector<std::string>{".opencode/plugins/tavix-studio"});
    EXPECT_FALSE(fs::exists(folder / "mine.txt"));
    EXPECT_TRUE(fs::exists(folder / "shared/mcp.ts"));
    EXPECT_TRUE(fs::exists(folder / "tui.tsx"));
    EXPECT_EQ(::tavix::testing::read_text(folder / managed_folders::kMarkerName),
              managed_folders::marker_text("opencode-plugin", build_info::product_version()));
    EXPECT_EQ(*install(project, data, "pi"), std::vector<std::string>{".pi/extensions/tavix-studio"});
    ASSERT_TRUE(remove(project, "pi"));
    EXPECT_FALSE(fs::exists(project / ".pi/extensions/tavix-studio"));
}

TEST_F(Plugins, AnUnmanagedPluginFolderIsRefusedAndUntouched) {
    write(".opencode/plugins/tavix-studio/own.ts", "mine");
    auto done = install(project, data, "opencode");
    ASSERT_FALSE(done);
    // The refusal comes before anything is written, so own.ts keeps its text.
    EXPECT_EQ(done.error(),
              (project / ".opencode/plugins/tavix-studio").string() + " exists and is not managed by Tavix Studio");
    EXPECT_EQ(read(".opencode/plugins/tavix-studio/own.ts"), "mine");
}

TEST_F(Plugins, MarketplaceCarriesTheProgramsVersion) {
    ASSERT_TRUE(write_claude_marketplace(data));
    const std::string version(build_info::product_version());
    auto manifest =
        *json::parse(::tavix::testing::read_text(market / "plugins/tavix-studio/.claude-plugin/plugin.json"));
    EXPECT_EQ(manifest["version"], version);
    EXPECT_EQ(::tavix::testing::read_text(market / "plugins/tavix-studio/.claude-plugin/plugin.json"),
              json::to_pretty(manifest));
    auto listing = *json::parse(::tavix::testing::read_text(market / ".claude-plugin/marketplace.json"));
    EXPECT_EQ(listing["name"], "tavix-studio-local");
    // The source is relative to the marketplace folder and must name the folder where plugin.json
    // was read above.
    EXPECT_EQ(listing["plugins"][0]["source"], "./plugins/tavix-studio");
    EXPECT_EQ(listing["plugins"][0]["version"], version);
    EXPECT_EQ(::tavix::testing::read_text(market / managed_folders::kMarkerName),
              managed_folders::marker_text("tavix-studio", version));
    // The marketplace and the plugin inside it each carry a marker, with different source names.
    EXPECT_EQ(::tavix::testing::read_text(market / "plugins/tavix-studio" / managed_folders::kMarkerName),
              managed_folders::marker_text("claude-plugin", version));
}

TEST_F(Plugins, RegisteredThroughALinkToTheSameFolderRunsNoAddOrRemove) {
    // The registered path is spelled differently from market but leads to the same folder, so a
    // plain text comparison would wrongly register it again.
    fs::create_symlink(market, root.path() / "market-link");
    registered_at(root.path() / "market-link");
    installed("local", project);
    ASSERT_TRUE(install(project, data, "claude"));
    EXPECT_EQ(claude_calls(), (std::vector<std::string>{"plugin\tmarketplace\tlist\t--json", "plugin\tlist\t--json"}));
}

TEST_F(Plugins, RegisteredElsewhereIsRemovedAndAddedAgain) {
    registered_at("/somewhere/else");
    // An installation in user scope does not count, even with this project's path, so the install
    // in local scope still runs.
    installed("user", project);
    ASSERT_TRUE(install(project, data, "claude"));
    // The old registration has to go before the add, because both use the name tavix-studio-local.
    // The plugin list is asked for only after that.
    EXPECT_EQ(claude_calls(),
              (std::vector<std::string>{
                  "plugin\tmarketplace\tlist\t--json", "plugin\tmarketplace\tremove\ttavix-studio-local\t--json",
                  "plugin\tmarketplace\tadd\t" + market.string() + "\t--json", "plugin\tlist\t--json",
                  "plugin\tinstall\ttavix-studio@tavix-studio-local\t--scope\tlocal\t--json"}));
}

TEST_F(Plugins, RemovingClaudesPluginUninstallsOnlyWhenInstalledHere) {
    // A folder below the project is not the project: the list is read, but no uninstall follows.
    installed("local", project / "elsewhere");
    ASSERT_TRUE(remove(project, "claude"));
    EXPECT_EQ(claude_calls(), (std::vector<std::string>{"plugin\tlist\t--json"}));
    installed("local", project);
    ASSERT_TRUE(remove(project, "claude"));
    EXPECT_EQ(claude_calls().back(), "plugin\tuninstall\ttavix-studio@tavix-studio-local\t--scope\tlocal\t--json");
}

// The prefix tells the user which program's answer could not be read, ahead of the parser's own
// message.
TEST_F(Plugins, AnAnswerThatIsNotJsonIsNamed) {
    ::tavix::testing::write_text(state / "plugins.json", "not json");
    auto done = claude_plugin_installed_in(project);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("read Claude Code plugin response: ")) << done.error();
}

TEST_F(Plugins, LegacyOpencodeFileGoesOnlyWithItsHeader) {
    const fs::path file = home / ".config/opencode/plugin/tavix-studio.js";
    fs::create_directories(file.parent_path());
    struct Row {
        const char* text;
        bool removed;
    };
    // The header must reach "Tavix Studio" to mark the file as generated; "// Generated by Tavix"
    // alone is too short, so that file stays. Keeping a file still counts as success.
    for (const Row& row : {Row{"// Generated by Tavix Studio 0.2\nexport {}", true},
                           Row{"// Generated by Tavix", false}, Row{"// mine\n", false}}) {
        ::tavix::testing::write_text(file, row.text);
        ASSERT_TRUE(remove_legacy_opencode_plugin());
        EXPECT_EQ(!fs::exists(file), row.removed) << row.text;
    }
    ::tavix::testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(remove_legacy_opencode_plugin().error(), "HOME not set");
}

} // namespace
} // namespace tavix::studio::client_extensions::test
