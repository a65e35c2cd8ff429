/*
 * Checks the pure text rules the store is built on, without touching a file: making folder names
 * from arbitrary text, reading team and project out of a remote address, stripping indents,
 * trimming, the words for pause causes and comparing paths. Most tests are tables of input and
 * expected result, and the odd rows record edge cases that other code may depend on. Since names
 * and keys lead to folders on disk, changing a result here could make an existing store hard to
 * find.
 */
#include "studio/core/store/text_rules.hpp"

#include "studio/core/paths/compare.hpp"
#include "studio/core/store/pause_cause.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::store {
namespace {

// Every other character becomes one underscore, counted by character and not by byte: the two
// bytes of an accented letter give a single "_", and so does a stray 0xFF. Neighbouring
// replacements are not merged, so " (" turns into "__".
TEST(Slugify, KeepsLettersDigitsDashAndDotOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"My Project (version 2)", "My_Project__version_2_"},
        {"a.b-c", "a.b-c"},
        {"", ""},
        {"team/shop", "team_shop"},
        {"under_score", "under_score"},
        // Seven characters, the first and third accented: still seven, "_" in those places.
        {"\xC3\xA9t\xC3\xA9s-ab", "_t_s-ab"},
        {"Team/Shop", "Team_Shop"},
        {"a\xFF"
         "b",
         "a_b"},
    };
    for (const auto& c : cases) EXPECT_EQ(slugify(c.in), c.out) << c.in;
}

// Slashes and colons both separate pieces, and fewer than two pieces give no result. One ".git" is
// removed, and only at the very end of the text: "shop.git.git" keeps one, and "shop.git/" keeps
// its own because a slash follows it.
TEST(ParseRemoteSlug, TakesTheLastTwoPieces) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"https://example.com/team/shop.git\n", "team/shop"},
        {"ssh://git@example.com:2222/team/shop.git", "team/shop"},
        {"git@example.com:team/shop", "team/shop"},
        {"host:team/shop", "team/shop"},
        {"/srv/git/shop.git", "git/shop"},
        {"shop.git", std::nullopt},
        {"shop", std::nullopt},
        {"   \n\t", std::nullopt},
        {"", std::nullopt},
        {"team/shop.git/", "team/shop.git"},
        {"https://example.com/Team/Shop", "Team/Shop"},
        {"https://example.com/team/shop.git.git", "team/shop.git"},
        {"file:///", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_remote_slug(c.in), c.out) << c.in;
}

TEST(DefinitionLines, RemoveAtMostTheIndentWidth) {
    using Lines = std::vector<std::string>;
    // With width 4, the line indented by 8 keeps 4 spaces and the one indented by 2 loses just
    // those 2. Both kinds of line end are dropped, and the last one starts no extra line.
    EXPECT_EQ(definition_lines("    a == 1\n        b\n  c\n\n    d\r\n", 4), (Lines{"a == 1", "    b", "c", "", "d"}));
    EXPECT_EQ(definition_lines("a ==\n  b\r\nc", 0), (Lines{"a ==", "  b", "c"}));
    EXPECT_EQ(definition_lines("", 4), Lines{});
    EXPECT_EQ(definition_lines("\n", 4), Lines{""});
    // Tabs and other Unicode spaces count; a wide space that would cross the width stays whole.
    EXPECT_EQ(definition_lines("\t\tx", 1), Lines{"\tx"});
    // The width counts UTF-8 bytes. The ideographic space takes 3, so after the plain space it
    // would reach 4 and cross the limit of 2; with a width of 3, as in the next check, it is
    // removed.
    EXPECT_EQ(definition_lines(" \xE3\x80\x80x", 2), Lines{"\xE3\x80\x80x"});
    EXPECT_EQ(definition_lines("\xE3\x80\x80x", 3), Lines{"x"});
    // A bare "\r" is no line end.
    EXPECT_EQ(definition_lines("a\rb", 0), Lines{"a\rb"});
}

TEST(TrimSpace, StripsUnicodeWhiteSpace) {
    // The no-break space and the ideographic space go from the ends, while the blank between x and
    // y stays.
    EXPECT_EQ(trim_space(" \t\xC2\xA0x y\xE3\x80\x80\n"), "x y");
    EXPECT_EQ(trim_space("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(trim_space("  "), "");
}

// Each cause must read back both from its bare word and from an object with that word as key and
// null as value. A value other than null is refused.
TEST(PauseCause, WritesAndReadsItsWords) {
    using store::setup_record::PauseCause;
    for (auto cause : {PauseCause::Switch, PauseCause::Quit, PauseCause::Crash, PauseCause::Sleep, PauseCause::Limit}) {
        auto j = store::setup_record::to_json(cause);
        ASSERT_TRUE(j.is_string());
        EXPECT_EQ(store::setup_record::pause_cause_from_json(j), cause);
        EXPECT_EQ(store::setup_record::pause_cause_from_json(json::Json{{j.get<std::string>(), nullptr}}), cause);
    }
    EXPECT_EQ(store::setup_record::to_json(PauseCause::Switch), "switch");
    EXPECT_FALSE(store::setup_record::pause_cause_from_json("Switch"));
    EXPECT_FALSE(store::setup_record::pause_cause_from_json("pause"));
    EXPECT_FALSE(store::setup_record::pause_cause_from_json(1));
    EXPECT_FALSE(store::setup_record::pause_cause_from_json(json::Json{{"quit", 1}}));
}

// Paths are compared by their written components, without asking the file system. Doubled slashes,
// a final slash and "." make no difference, but ".." is not resolved and letter case counts.
TEST(PathCompare, ComparesComponentByComponent) {
    using paths::compare_paths;
    using paths::same_path;
    EXPECT_TRUE(same_path("/a/b", "/a/b/"));
    EXPECT_TRUE(same_path("/a//b", "/a/b"));
    EXPECT_TRUE(same_path("/a/./b", "/a/b"));
    EXPECT_FALSE(same_path("/a/b", "/a/B"));
    EXPECT_FALSE(same_path("/a/b/..", "/a"));
    EXPECT_FALSE(same_path("a/b", "/a/b"));
    EXPECT_LT(compare_paths("/w/0f0f0f0f", "/w/a1b2c3d4"), 0);
    EXPECT_LT(compare_paths("/w/a", "/w/a/b"), 0);
    // As plain text "-" sorts before "/", which would put a-b first. By components, "a" is a
    // prefix of "a-b" and so comes before it.
    EXPECT_LT(compare_paths("/w/a/b", "/w/a-b"), 0); // component order, not text order
    EXPECT_TRUE(paths::starts_with("/d/state-at/x", "/d/state-at"));
    EXPECT_TRUE(paths::starts_with("/d/state-at", "/d/state-at/"));
    // A shared beginning of the text is not enough: state-atx is a different component from
    // state-at.
    EXPECT_FALSE(paths::starts_with("/d/state-atx", "/d/state-at"));
    EXPECT_EQ(paths::last_name("/a/b/"), "b");
    // The root has no last name and, as checked below, no parent. A path ending in ".." has no
    // last name either.
    EXPECT_EQ(paths::last_name("/"), std::nullopt);
    EXPECT_EQ(paths::last_name("/a/.."), std::nullopt);
    EXPECT_EQ(paths::parent_of("/a/b/"), std::filesystem::path("/a"));
    EXPECT_EQ(paths::parent_of("/a"), std::filesystem::path("/"));
    EXPECT_EQ(paths::parent_of("/"), std::nullopt);
}

} // namespace
} // namespace tavix::studio::store
