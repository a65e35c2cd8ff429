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
    for (const Row& row :
         {Row{ClaudePlugin(), 11}, Row{PiExtension(), 22}, Row{OpenCodePlugin(), 28}, Row{OperatorSkills(), 12}}) {
        auto files = row.folder.files();
        EXPECT_EQ(files.size(), row.count);
        EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                                   [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; }));
        for (const auto& file : files) EXPECT_FALSE(file.bytes.empty()) << file.path;
    }
}

TEST(EmbeddedFolders, SharedModulesAreOneCopyInBothPlugins) {
    auto pi = PiExtension().get("shared/mcp.ts");
    auto opencode = OpenCodePlugin().get("shared/mcp.ts");
    ASSERT_TRUE(pi && opencode);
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

} // namespace
} // namespace tavix::studio::assets
