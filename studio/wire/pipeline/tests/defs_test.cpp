/*
 * Pins down how text is cut into lines, how a declaration is recognised and lifted out of a longer
 * text with its doc lines, and how a declaring line is given another keyword. Most tests walk a
 * table of inputs and expected results, and their checks print the input, so a failing row can be
 * told from its neighbours. The keyword set is an argument of the lookups, and the same line can
 * declare a name under one set and nothing under another.
 */
#include "studio/wire/pipeline/defs.hpp"
#include "studio/wire/pipeline/lines.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::pipeline {
namespace {

TEST(Lines, SplitAtLineFeedsDroppingCarriageReturns) {
    using V = std::vector<std::string_view>;
    // Empty text has no lines at all, not one empty line.
    EXPECT_EQ(split_lines(""), V{});
    EXPECT_EQ(split_lines("a\n"), V{"a"});
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(split_lines("a\r\nb"), (V{"a", "b"}));
    // The empty line in the middle counts, while the final "\n" adds none: three lines, not four.
    EXPECT_EQ(split_lines("a\n\nb\n"), (V{"a", "", "b"}));
    EXPECT_EQ(split_lines("a\rb\n"), V{"a\rb"});
}

// Blanks before the keyword and wide gaps after it are skipped, and a name may hold letters
// outside ASCII. The keyword must be a whole word followed by a name, so "value x", "def(x)" and a
// bare "var" give none, and it must open the line, so "x = val y" gives none too.
TEST(Defs, DeclaredNames) {
    struct Row {
        std::string_view line;
        std::optional<std::string> name;
    };
    for (const auto& row : std::vector<Row>{
             {"  pure def sum(xs) = ...", "sum"},
             {"val  limit=3", "limit"},
             {"value x", std::nullopt},
             {"def(x)", std::nullopt},
             {"\tinvariant ok_1 = true", "ok_1"},
             {"pure   val größe = 1", "größe"},
             {"assume x", "x"},
             {"var", std::nullopt},
             {"x = val y", std::nullopt},
         })
        EXPECT_EQ(decl_name_of(row.line, DECL_KEYWORDS), row.name) << row.line;
    // The line has the shape of a declaration, but "def" is not among the value keywords.
    EXPECT_EQ(decl_name_of("def f = 1", VALUE_KEYWORDS), std::nullopt);
}

// Each row shows one rule for where a definition ends or which doc lines belong to it. Blank lines
// inside are kept and those at the end dropped: the text of "val a =" runs through "  2" and stops
// before the blank line ahead of "val b". A blank line between a doc line and the declaration cuts
// the two apart.
TEST(Defs, ExtractedDefinitions) {
    struct Row {
        std::string_view text;
        std::string_view name;
        std::optional<std::string> definition; // none: not found
        // Expected without the slashes and the blanks around the text; a bare "///" stays as an
        // empty entry.
        std::vector<std::string> doc = {};
        // Leading blanks of the declaring line, which the extracted text still contains: 2 for "
        // val a = 1".
        std::size_t indent = 0;
    };
    for (const auto& row : std::vector<Row>{
             // a brace block at the declaring line's indentation keeps its closing line
             {"def f(x) = {\n  x + 1\n}\nval y = 2\n", "f", "def f(x) = {\n  x + 1\n}"},
             // ends before a same-indentation "}", comment, import or declaration
             {"  val a = 1\n  }\n", "a", "  val a = 1", {}, 2},
             {"val a = 1\n// next\n", "a", "val a = 1"},
             {"val a = 1\nimport x\n", "a", "val a = 1"},
             {"val a = 1\nval b = 2\n", "a", "val a = 1"},
             {"val a =\n  1 +\n\n  2\n\nval b = 3", "a", "val a =\n  1 +\n\n  2"},
             // a shallower line ends it
             {"  val a = 1\nb\n", "a", "  val a = 1", {}, 2},
             // braces after "//" do not count; braces in strings do
             {"def f = { // }\n  1\n}\n", "f", "def f = { // }\n  1\n}"},
             {"def f = \"{\"\nval g = 1\n}\n", "f", "def f = \"{\"\nval g = 1\n}"},
             // doc lines
             {"/// Sum of the list.\n///\ndef sum(xs) = 0\n", "sum", "def sum(xs) = 0", {"Sum of the list.", ""}},
             {"/// Sum.\n\ndef sum(xs) = 0\n", "sum", "def sum(xs) = 0"},
             {"  ////// deep  \n  def s = 0", "s", "  def s = 0", {"deep"}, 2},
             // only after a keyword at the start of a line
             {"pure val hidden = 1", "hidden", "pure val hidden = 1"},
             {"x = val hidden", "hidden", std::nullopt},
             // lines inside comments count as text
             {"/*\nval c = 1\n*/", "c", "val c = 1\n*/"},
         }) {
        auto found = extract_definition_with_doc(row.text, row.name);
        // A row that expects nothing ends here, because the checks below read through `found`.
        if (!row.definition) {
            EXPECT_FALSE(found) << row.text;
            continue;
        }
        // A fatal check: it leaves the test when nothing was found, so the lines below do not
        // dereference an empty result.
        ASSERT_TRUE(found) << row.text;
        EXPECT_EQ(found->text, *row.definition) << row.text;
        EXPECT_EQ(found->doc, row.doc) << row.text;
        EXPECT_EQ(found->indent, row.indent) << row.text;
    }
}

// The declaration may stand on a later, indented line, but the whole name has to match ("mine2" is
// not "mine") and its keyword has to be in the given set.
TEST(Defs, DeclaresExactlyTheName) {
    EXPECT_FALSE(declares("val other = 1", "mine", VALUE_KEYWORDS));
    EXPECT_TRUE(declares("val other = 1\n  invariant mine = 2", "mine", VALUE_KEYWORDS));
    EXPECT_FALSE(declares("val mine2 = 1", "mine", VALUE_KEYWORDS));
    EXPECT_FALSE(declares("def mine = 1", "mine", VALUE_KEYWORDS));
    EXPECT_TRUE(declares("def mine = 1", "mine", DECL_KEYWORDS));
}

// The old keyword, "pure" included, gives way to the new one with a single space after it, and the
// indentation stays: "val   a = 1" becomes "observation a = 1". A comment line ahead is passed
// over, later declarations keep their keyword, and each "\r\n" comes out as "\n" with the final
// line feed kept.
TEST(Defs, RequalifyRewritesTheFirstDeclaringLineOnly) {
    struct Row {
        std::string_view text;
        // True asks for "observation", false for "invariant".
        bool observation;
        std::string_view out;
    };
    for (const auto& row : std::vector<Row>{
             {"  pure val balanced = x >= 0", false, "  invariant balanced = x >= 0"},
             {"val   a = 1\nval b = 2\n", true, "observation a = 1\nval b = 2\n"},
             {"observation a = 1", false, "invariant a = 1"},
             {"def f = 1\r\nx\r\n", true, "def f = 1\nx\n"},
             {"// note\ninvariant i = true", true, "// note\nobservation i = true"},
             {"", false, ""},
         })
        EXPECT_EQ(requalify(row.text, row.observation), row.out) << row.text;
}

} // namespace
} // namespace tavix::studio::pipeline
