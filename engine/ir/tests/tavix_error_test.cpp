/*
 * Pins the exact wording of an error's text, debug and JSON forms, and the rule that its trace
 * holds only the latest reference. Copies are changed after the fact to show that they share no
 * trace with their source. The last test feeds append_quoted directly with controls, multi-byte
 * letters and a malformed byte.
 */
#include "engine/ir/debug_text.hpp"
#include "engine/ir/tavix_error.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::ir {
namespace {

TEST(TavixError, TextAndDebugForms) {
    const TavixError e = TavixError::make("TVX503", "Division by zero");
    EXPECT_EQ(e.text(), "[TVX503] Division by zero");
    EXPECT_EQ(e.debug(), R"(TavixError { code: "TVX503", message: "Division by zero", trace: [] })");
    // An empty message still leaves the space after the bracket.
    EXPECT_EQ(TavixError::make("TVX509", "").text(), "[TVX509] ");
    const TavixError q = TavixError::make("TVX500", "say \"hi\"\n").with_reference(7);
    // The expected text is a raw string, so its \n is a backslash and an n: the newline must come
    // out escaped.
    EXPECT_EQ(q.debug(), R"(TavixError { code: "TVX500", message: "say \"hi\"\n", trace: [7] })");
}

TEST(TavixError, WithReferenceReplacesTheTrace) {
    TavixError e = TavixError::make("TVX513", "m");
    e.with_reference(1);
    e.with_reference(42);
    // Braces make a list holding the single id 42; parentheses would make 42 zero ids.
    EXPECT_EQ(e.trace(), std::vector<IrId>{42});
    // Here the call is made on an rvalue, and the result must carry the new trace into a separate
    // object.
    const TavixError moved = std::move(e).with_reference(5);
    EXPECT_EQ(moved.trace(), std::vector<IrId>{5});
}

TEST(TavixError, CopiesAreDeep) {
    const TavixError a = TavixError::make("TVX509", "Applied oneOf on an empty set");
    TavixError b = a;
    b.with_reference(3);
    EXPECT_TRUE(a.trace().empty());
    EXPECT_EQ(b.trace().size(), 1u);
    EXPECT_EQ(a.message(), b.message());
}

TEST(TavixError, JsonForm) {
    EXPECT_EQ(TavixError::make("TVX509", "Applied oneOf on an empty set").json(),
              R"({"code":"TVX509","message":"Applied oneOf on an empty set","#trace":[]})");
    TavixError twice = TavixError::make("TVX513", "m");
    twice.with_reference(1);
    twice.with_reference(42);
    EXPECT_EQ(twice.json(), R"({"code":"TVX513","message":"m","#trace":[42]})");
    // The largest 64-bit id must keep every digit; passing through a double would turn it into
    // 18446744073709551616.
    EXPECT_EQ(TavixError::make("TVX500", "").with_reference(18446744073709551615u).json(),
              R"({"code":"TVX500","message":"","#trace":[18446744073709551615]})");
    // Escaped within one line; letters beyond ASCII as UTF-8.
    EXPECT_EQ(TavixError::make("TVX500", "say \"hi\" \\ now\nand \x01 caf\xc3\xa9").json(),
              "{\"code\":\"TVX500\",\"message\":\"say \\\"hi\\\" \\\\ now\\nand \\u0001 caf\xc3\xa9\",\"#trace\":[]}");
}

TEST(TavixError, CopyAttachingReferenceLeavesTheOriginal) {
    const TavixError original = TavixError::make("TVX505", "Called 'head' on an empty list");
    TavixError copy = original;
    copy.with_reference(9);
    EXPECT_EQ(original.json(), R"({"code":"TVX505","message":"Called 'head' on an empty list","#trace":[]})");
    EXPECT_EQ(copy.json(), R"({"code":"TVX505","message":"Called 'head' on an empty list","#trace":[9]})");
}

TEST(DebugText, Escapes) {
    // The string with \0 needs its length of 4 spelled out, or construction would stop at the NUL.
    // Bytes c2 85 decode to U+0085 and are escaped by code point, while ff, which is not valid
    // UTF-8, is shown as a byte.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"it's", R"("it's")"},
        {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
        {"\xc2\x85\xe2\x80\x8b\xef\xbb\xbf", R"("\u{85}\u{200b}\u{feff}")"},
        {"bad \xff byte", R"("bad \x{ff} byte")"},
    };
    for (const auto& [in, out] : cases) {
        std::string got;
        append_quoted(got, in);
        EXPECT_EQ(got, out);
    }
}

} // namespace
} // namespace tavix::engine::ir
