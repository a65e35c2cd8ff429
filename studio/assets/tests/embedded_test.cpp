/*
 * Checks the embedded folders as they were built into the program: their size and order, path
 * lookup, storage shared between two plug-ins, and the text of the operator skills. The
 * expectations are tied to the embedded files, so a change to those files can require a change
 * here.
 */
#include "studio/assets/embedded.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tavix::studio::assets {
namespace {

TEST(EmbeddedFolders, ListsAreInByteOrderWithTheirCounts) {
    struct Row {
        const EmbeddedFolder& folder;
        std::size_t count;
    };
    // The counts are exact: adding or removing an embedded file means changing its row.
    for (const Row& row :
         {Row{ClaudePlugin(), 11}, Row{PiExtension(), 23}, Row{OpenCodePlugin(), 29}, Row{OperatorSkills(), 12}}) {
        auto files = row.folder.files();
        EXPECT_EQ(files.size(), row.count);
        // string_view compares chars as unsigned bytes, which gives byte order whatever the
        // locale.
        EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                                   [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; }));
        for (const auto& file : files) EXPECT_FALSE(file.bytes.empty()) << file.path;
    }
}

TEST(EmbeddedFolders, SharedModulesAreOneCopyInBothPlugins) {
    auto pi = PiExtension().get("shared/mcp.ts");
    auto opencode = OpenCodePlugin().get("shared/mcp.ts");
    ASSERT_TRUE(pi && opencode);
    // Comparing addresses proves that both lists refer to the same storage; equal text alone would
    // also pass with two copies.
    EXPECT_EQ(pi->bytes.data(), opencode->bytes.data());
    EXPECT_EQ(pi->sha256, opencode->sha256);
}

TEST(EmbeddedFolders, LookupTakesBackslashesAndMissesUnknownPaths) {
    EXPECT_TRUE(OperatorSkills().get("tavix-studio\\references\\review.md"));
    EXPECT_FALSE(OperatorSkills().get("tavix-studio/nothing.md"));
    EXPECT_FALSE(ClaudePlugin().get(""));
    auto manifest = ClaudePlugin().get(".claude-plugin/plugin.json");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->sha256, crypto::sha256(manifest->bytes));
}

// The three command skills run only when the user invokes them; the main skill the model may
// take up on its own.
TEST(EmbeddedFolders, OnlyTheMainSkillMayBeInvokedByTheModel) {
    struct Row {
        std::string_view skill;
        bool user_only;
    };
    for (const Row& row :
         {Row{"tavix-base", true}, Row{"tavix-review", true}, Row{"tavix-setup", true}, Row{"tavix-studio", false}}) {
        auto skill = OperatorSkills().get(std::string(row.skill) + "/SKILL.md");
        auto agents = OperatorSkills().get(std::string(row.skill) + "/agents/openai.yaml");
        ASSERT_TRUE(skill && agents) << row.skill;
        ASSERT_TRUE(skill->bytes.starts_with("---\n")) << row.skill;
        // Cuts out the front matter between the "---" lines. The text starts at offset 4, after
        // "---\n"; a closing mark found at 50 gives 50 - 4 = 46 characters. The newline before the
        // closing mark is left out, so the name line matched below must be followed by another
        // line.
        const auto front = skill->bytes.substr(4, skill->bytes.find("\n---\n", 4) - 4);
        EXPECT_NE(front.find("name: " + std::string(row.skill) + "\n"), std::string_view::npos) << row.skill;
        // The skill and its agent file state the same rule in different words, and both must agree
        // with the row.
        EXPECT_EQ(front.find("disable-model-invocation: true") != std::string_view::npos, row.user_only) << row.skill;
        EXPECT_EQ(agents->bytes.find("allow_implicit_invocation: false") != std::string_view::npos, row.user_only)
            << row.skill;
    }
    // The base skill checks the ref's history before it saves anything.
    auto base = OperatorSkills().get("tavix-base/SKILL.md")->bytes;
    EXPECT_LT(base.find("git merge-base HEAD <ref>"), base.find("git config --local tavix-studio.base <ref>"));
}

} // namespace
} // namespace tavix::studio::assets
