/*
 * Checks Pattern with small examples: matching a whole text, searching inside one, replacing, and
 * copying. In the expected groups the first entry is the whole match and the captures follow it;
 * nullopt stands for no match.
 */
#include "testing/pattern.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavix::testing {
namespace {

using Groups = Pattern::Groups;

TEST(Pattern, MatchesTheWholeTextOnly) {
    struct Case {
        std::string pattern;
        std::string text;
        std::optional<Groups> groups;
    };
    // In the "port 80" row the optional group takes no part in the match and reads as "", so a
    // pattern yields the same number of groups either way.
    const std::vector<Case> cases = {
        {"[0-9a-f]{8}", "4cfc4421", Groups{"4cfc4421"}},
        {"[0-9a-f]{8}", "4cfc44210", std::nullopt},
        {"[0-9a-f]{8}", "x4cfc4421", std::nullopt},
        {R"(\d{4}-\d{2}-\d{2})", "2026-12-27", Groups{"2026-12-27"}},
        {"port ([0-9]+)( open)?", "port 80", Groups{"port 80", "80", ""}},
        {"^a\nb$", "a\nb", Groups{"a\nb"}},
        {"", "", Groups{""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Pattern(c.pattern).match(c.text), c.groups) << c.pattern << " on " << c.text;
        // The yes-or-no form must agree with match() on the same row.
        EXPECT_EQ(Pattern(c.pattern).matches(c.text), c.groups.has_value()) << c.pattern << " on " << c.text;
    }
}

TEST(Pattern, SearchesFindsEveryMatchAndReplaces) {
    const Pattern id_line("(^|\n)id: ([0-9]+)\n");
    EXPECT_EQ(id_line.search("data: x\nid: 7\n"), (Groups{"\nid: 7\n", "\n", "7"}));
    EXPECT_EQ(id_line.search("id: x\n"), std::nullopt);
    // The first match uses up the line break after "id: 1", so "id: 2" has neither a break nor the
    // text's start before it and is skipped. The blank line gives "id: 3" a break of its own.
    EXPECT_EQ(id_line.search_all("id: 1\nid: 2\n\nid: 3\n"),
              (std::vector<Groups>{{"id: 1\n", "", "1"}, {"\nid: 3\n", "\n", "3"}}))
        << "a match's line end is not the next match's line start";
    EXPECT_EQ(id_line.search_all("nothing"), std::vector<Groups>{});

    const Pattern date(R"re(("description":"[^"]*) on [^"]*")re");
    // [^"]* cannot cross a quote, so the match stays inside the description and "on y" in the next
    // member is left alone. $1 puts the part before " on " back.
    EXPECT_EQ(date.replace_all(R"j({"description":"run on Sunday","x":"on y"})j", R"re($1 on (date)")re"),
              R"j({"description":"run on (date)","x":"on y"})j");
    EXPECT_EQ(Pattern("[0-9]+").replace_all("a1b22c", "<n>"), "a<n>b<n>c");
    // Without a match the text comes back unchanged.
    EXPECT_EQ(Pattern("[0-9]+").replace_all("abc", "<n>"), "abc");
}

TEST(Pattern, CopiesShareTheCompiledExpression) {
    const Pattern a("x+");
    const Pattern b = a;
    EXPECT_TRUE(b.matches("xxx"));
    EXPECT_FALSE(b.matches("xy"));
}

} // namespace
} // namespace tavix::testing
