/*
 * Runs each input through `debug_quoted` and `append_debug_escaped` in one of two forms and checks
 * both against a single expected text. The forms agree on ASCII and part ways on bytes from 0x80
 * up.
 */
#include "common/debug_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavix {
namespace {

using namespace std::string_literals;

// Each row is what one of the quoting messages showed before the routine was shared: the engine's
// error and value texts (Text), and the JSON reader's unexpected-value texts, the oracle's
// diagnosis lists and the mock compiler's messages (Bytes).
struct Row {
    std::string_view what;
    std::string input;
    DebugForm form;
    std::string_view quoted;
};

TEST(DebugQuoting, EachFormQuotesAsItsCallersDid) {
    // Inputs with a NUL carry the `s` suffix, as a plain literal converted to std::string would
    // stop at it. The zero-width space literal is split before "b" because \x8b would otherwise
    // take the b as one more hex digit.
    const Row rows[] = {
        {"empty", "", DebugForm::Bytes, R"("")"},
        {"quote and backslash", R"(a"b\c)", DebugForm::Bytes, R"("a\"b\\c")"},
        {"named controls", "t\tr\rn\n", DebugForm::Bytes, R"("t\tr\rn\n")"},
        {"nul", "a\0b"s, DebugForm::Bytes, R"("a\0b")"},
        {"other controls and DEL", "\x01\x1f\x7f", DebugForm::Bytes, R"("\u{1}\u{1f}\u{7f}")"},
        {"non-ASCII letters pass", "\xc3\xa9t\xc3\xa9", DebugForm::Bytes, "\"\xc3\xa9t\xc3\xa9\""},
        {"C1 control passes byte by byte", "\xc2\x85", DebugForm::Bytes, "\"\xc2\x85\""},
        {"invalid bytes pass", "\xff", DebugForm::Bytes, "\"\xff\""},
        {"empty", "", DebugForm::Text, R"("")"},
        {"quote and backslash", R"(a"b\c)", DebugForm::Text, R"("a\"b\\c")"},
        {"named controls and nul", "t\tr\rn\n\0"s, DebugForm::Text, R"("t\tr\rn\n\0")"},
        {"other controls and DEL", "\x01\x7f", DebugForm::Text, R"("\u{1}\u{7f}")"},
        {"non-ASCII letters pass", "\xc3\xa9t\xc3\xa9", DebugForm::Text, "\"\xc3\xa9t\xc3\xa9\""},
        {"C1 control", "\xc2\x85", DebugForm::Text, R"("\u{85}")"},
        {"zero-width space",
         "a\xe2\x80\x8b"
         "b",
         DebugForm::Text, R"("a\u{200b}b")"},
        {"byte order mark", "\xef\xbb\xbf", DebugForm::Text, R"("\u{feff}")"},
        {"invalid bytes", "a\xff\xfe", DebugForm::Text, R"("a\x{ff}\x{fe}")"},
        {"truncated sequence", "\xe2\x80", DebugForm::Text, R"("\x{e2}\x{80}")"},
        {"emoji passes", "\xf0\x9f\x99\x82", DebugForm::Text, "\"\xf0\x9f\x99\x82\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(debug_quoted(row.input, row.form), row.quoted);
        // Starting from a non-empty string shows that the routine appends and does not overwrite.
        std::string escaped = "prefix:";
        append_debug_escaped(escaped, row.input, row.form);
        // Drops the outer quotes, which only `debug_quoted` adds; the empty row's two quotes leave
        // an empty string.
        EXPECT_EQ(escaped, "prefix:" + std::string(row.quoted.substr(1, row.quoted.size() - 2)));
    }
}

} // namespace
} // namespace tavix
