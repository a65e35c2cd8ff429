// Text -> document: every syntax fault with its message and place, numbers, escapes,
// duplicate keys and nesting, as one table of input text and outcome.
#include "common/json/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavix::json::text_document_test {
namespace {

// The compact text of the document, or "error: " and the error's text.
std::string outcome(std::string_view text, std::uint32_t limit = kDefaultNestingLimit) {
    // Success and failure are folded into one string so that a table row can hold either. They
    // cannot be mistaken for each other, because compact JSON text starts with a bracket, a quote,
    // a digit, a minus sign or one of the words null, true and false, never with "error: ". The
    // limit is passed through so that the nesting tests can lower or raise it.
    auto doc = parse(text, limit);
    // Returning here keeps the dereference below legal, since *doc may be used only when a value
    // is present.
    if (!doc) return "error: " + doc.error().to_string();
    return to_compact(*doc);
}

// Joins n copies of s; n = 0 gives an empty string. The view may refer to a temporary, as in the
// nested calls of the nesting tests, because the temporary lives until the whole expression has
// been evaluated.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

struct Case {
    std::string text;
    std::string expected;
};

// EXPECT is used rather than ASSERT so that one wrong row does not hide the rows after it. The
// input is added to the message because a failure is reported at this one source line whichever
// row caused it.
void check_table(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "input: " << c.text;
}

// The expected text has no blanks outside strings and has its keys in sorted order, so a row's two
// sides may differ without a fault: {"b":1,"a":2} comes back as {"a":2,"b":1}.
TEST(TextDocument, Values) {
    check_table({
        {"null", "null"},
        {" \t\n\r true \n", "true"},
        {"false", "false"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[ 1 , 2 ]  ", "[1,2]"},
        {"[1,[2,[3,{}]],[]]", "[1,[2,[3,{}]],[]]"},
        {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
        {"{ \"a\" : [ null , true ] }", "{\"a\":[null,true]}"},
        {"\"\"", "\"\""},
        {"\"plain\"", "\"plain\""},
    });
}

// Keys compare as unsigned bytes: the empty key, then Z (0x5A), z (0x7A) and the two-byte key
// starting with 0xC3. Signed bytes would put that last key before Z. A repeated key replaces the
// whole earlier value and merges nothing: {"x":1} followed by [1] leaves [1].
TEST(TextDocument, KeysSortedByBytesAndLastValueWins) {
    check_table({
        {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
        {"{\"a\":{\"x\":1},\"b\":0,\"a\":[1]}", "{\"a\":[1],\"b\":0}"},
        {"{\"\xC3\xA9\":1,\"z\":2,\"Z\":3,\"\":4}", "{\"\":4,\"Z\":3,\"z\":2,\"\xC3\xA9\":1}"},
        {"{\"b\":{\"y\":1,\"x\":2},\"a\":null}", "{\"a\":null,\"b\":{\"x\":2,\"y\":1}}"},
    });
}

// Whole numbers stay exact from -2^63 to 2^64-1 and become doubles beyond that. A fraction or
// exponent also makes a double, printed with ".0" if whole, so 1e2 gives 100.0. Minus zero is a
// double because an integer cannot hold its sign. Too small a magnitude becomes a signed zero, not
// an error, and a zero mantissa stays zero under a huge exponent. 2^53+1 is exact as an integer,
// but with ".0" it is a tie between two doubles and rounds to the even one, 9007199254740992.
TEST(TextDocument, Numbers) {
    check_table({
        {"0", "0"},
        {"-0", "-0.0"},
        {"-0.0", "-0.0"},
        {"7", "7"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e19"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9.223372036854776e18"},
        {"-18446744073709551616", "-1.8446744073709552e19"},
        {"123456789012345678901234567890", "1.2345678901234568e29"},
        {"1.5", "1.5"},
        {"1e2", "100.0"},
        {"1E+2", "100.0"},
        {"1e-2", "0.01"},
        {"12.5e-1", "1.25"},
        {"0.1", "0.1"},
        {"2.2250738585072014e-308", "2.2250738585072014e-308"},
        {"5e-324", "5e-324"},
        {"1.7976931348623157e308", "1.7976931348623157e308"},
        {"1e-400", "0.0"},
        {"-1e-400", "-0.0"},
        {"0e999999999999", "0.0"},
        {"0.000e999999999999", "0.0"},
        {"1e-99999999999", "0.0"},
        {"-1e-99999999999", "-0.0"},
        {"1e0000000000000002", "100.0"},
        {"[0,-1,2.5]", "[0,-1,2.5]"},
        // Correctly rounded: the nearest double of the decimal text.
        {"9007199254740993", "9007199254740993"},
        {"9007199254740993.0", "9007199254740992.0"},
        {"0.30000000000000004", "0.30000000000000004"},
    });
}

// A wrong byte is reported at its own column, and a missing one at the last byte of the input:
// "-a" fails at column 2, "-" at column 1. When the number is already complete, the fault belongs
// to what follows it, so "0x80" has trailing characters at column 2 while "[1a]" lacks a comma or
// bracket. Range errors name the number's last byte, as in [1e400] at column 6, except for an
// enormous exponent: 100e777... stops at its tenth exponent digit, column 4 + 10 = 14.
TEST(TextDocument, NumberFaults) {
    // The count in the name is that of the zeros: the text is 310 characters long and stands for
    // 1e309, above the largest double of about 1.8e308. It has no exponent, so the digits alone
    // must trigger the range error.
    std::string digits309 = "1" + std::string(309, '0');
    // 1e300 by itself fits a double, so the rows below fail only once the exponent is added: 300 +
    // 9 = 309. The columns are 301 + 2 = 303 for "e9" and 301 + 4 = 305 for ".0e9".
    std::string digits301 = "1" + std::string(300, '0');
    check_table({
        {"-", "error: EOF while parsing a value at line 1 column 1"},
        {"-a", "error: invalid number at line 1 column 2"},
        {"+1", "error: expected value at line 1 column 1"},
        {".5", "error: expected value at line 1 column 1"},
        {"00", "error: invalid number at line 1 column 2"},
        {"01", "error: invalid number at line 1 column 2"},
        {"-01", "error: invalid number at line 1 column 3"},
        {"0x80", "error: trailing characters at line 1 column 2"},
        {"1.", "error: EOF while parsing a value at line 1 column 2"},
        {"0.", "error: EOF while parsing a value at line 1 column 2"},
        {"1.a", "error: invalid number at line 1 column 3"},
        {"1.e1", "error: invalid number at line 1 column 3"},
        {"[1.]", "error: invalid number at line 1 column 4"},
        {"1e", "error: EOF while parsing a value at line 1 column 2"},
        {"1e+", "error: EOF while parsing a value at line 1 column 3"},
        {"1ea", "error: invalid number at line 1 column 3"},
        {"1a", "error: trailing characters at line 1 column 2"},
        {"1.5.3", "error: trailing characters at line 1 column 4"},
        {"[1a]", "error: expected `,` or `]` at line 1 column 3"},
        {"1e400", "error: number out of range at line 1 column 5"},
        {"-1e400", "error: number out of range at line 1 column 6"},
        {"[1e400]", "error: number out of range at line 1 column 6"},
        {"1.7976931348623159e308", "error: number out of range at line 1 column 22"},
        {"100e777777777777777777777777777", "error: number out of range at line 1 column 14"},
        {"-100e777777777777777777777777777", "error: number out of range at line 1 column 15"},
        {digits309, "error: number out of range at line 1 column 310"},
        {digits301 + ".0e9", "error: number out of range at line 1 column 305"},
        {digits301 + "e9", "error: number out of range at line 1 column 303"},
    });
}

// A word is compared byte by byte, and the first mismatch gives the column: "trUe" fails at 3. In
// "[nul]" the bracket is compared with the missing l, which is a mismatch and not an end of input.
// "falsey" contains the complete word, so its y counts as trailing text.
TEST(TextDocument, Words) {
    check_table({
        {"nul", "error: EOF while parsing a value at line 1 column 3"},
        {"nulx", "error: expected ident at line 1 column 4"},
        {"tru", "error: EOF while parsing a value at line 1 column 3"},
        {"trUe", "error: expected ident at line 1 column 3"},
        {"fals", "error: EOF while parsing a value at line 1 column 4"},
        {"falsey", "error: trailing characters at line 1 column 6"},
        {"NULL", "error: expected value at line 1 column 1"},
        {"[nul]", "error: expected ident at line 1 column 5"},
    });
}

TEST(TextDocument, Strings) {
    check_table({
        {R"("a\"\\\/\b\f\n\r\t")", R"("a\"\\/\b\f\n\r\t")"},
        {R"("\u00e9\u20AC\ud83d\ude00")", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {R"("\u0000\u001f\u007f\u0020")", "\"\\u0000\\u001f\x7f \""},
        {"\"caf\xC3\xA9 \xE2\x82\xAC\"", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        {"\"\x7f\"", "\"\x7f\""},
        {"\"", "error: EOF while parsing a string at line 1 column 1"},
        {"\"lol", "error: EOF while parsing a string at line 1 column 4"},
        {"\"lol\"a", "error: trailing characters at line 1 column 6"},
        {"\"\n\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\x1F\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"\"ab\tc\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        {R"("\x")", "error: invalid escape at line 1 column 3"},
        {R"("\)", "error: EOF while parsing a string at line 1 column 2"},
        {R"("\u12)", "error: EOF while parsing a string at line 1 column 5"},
        {R"("\u12")", "error: EOF while parsing a string at line 1 column 6"},
        {R"("\u12G4")", "error: invalid escape at line 1 column 7"},
        {R"("\uDC00")", "error: lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\uD83C\uFFFF")", "error: lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\uD83C\uD83C")", "error: lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\uD800")", "error: unexpected end of hex escape at line 1 column 8"},
        {R"("\uD800x")", "error: unexpected end of hex escape at line 1 column 8"},
        {R"("\uD800\n")", "error: unexpected end of hex escape at line 1 column 9"},
        {R"("\uD800)", "error: EOF while parsing a string at line 1 column 7"},
        {R"("\uD800\)", "error: EOF while parsing a string at line 1 column 8"},
        {R"("\uD800\u00)", "error: EOF while parsing a string at line 1 column 11"},
        // Bytes that are not UTF-8, also when split by an escape, fail after the closing quote.
        {"\"\xFF\"", "error: invalid unicode code point at line 1 column 3"},
        {"\"ab\xC3\"", "error: invalid unicode code point at line 1 column 5"},
        {"\"\xC3\\u00a9\"", "error: invalid unicode code point at line 1 column 9"},
        {"\"\xED\xA0\x80\"", "error: invalid unicode code point at line 1 column 5"},
        {"{\"\xFF\":1}", "error: invalid unicode code point at line 1 column 4"},
    });
}

// The end-of-input message depends on what was due next: after "[1" the list is still open, but
// after "[1," a value is due. Likewise {"a" ends inside an object, while {"a": and {"a":1, both
// wait for a value. A closing bracket right after a comma has its own message, placed at the
// bracket even with blanks between, so "[1, ]" gives column 5.
TEST(TextDocument, ArrayAndObjectFaults) {
    check_table({
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {"   ", "error: EOF while parsing a value at line 1 column 3"},
        {"\n\n", "error: EOF while parsing a value at line 3 column 0"},
        {"x", "error: expected value at line 1 column 1"},
        {"]", "error: expected value at line 1 column 1"},
        {"[", "error: EOF while parsing a list at line 1 column 1"},
        {"[1", "error: EOF while parsing a list at line 1 column 2"},
        {"[1,", "error: EOF while parsing a value at line 1 column 3"},
        {"[1,]", "error: trailing comma at line 1 column 4"},
        {"[1, ]", "error: trailing comma at line 1 column 5"},
        {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
        {"[,1]", "error: expected value at line 1 column 2"},
        {"[1}", "error: expected `,` or `]` at line 1 column 3"},
        {"{", "error: EOF while parsing an object at line 1 column 1"},
        {"{1:2}", "error: key must be a string at line 1 column 2"},
        {"{,}", "error: key must be a string at line 1 column 2"},
        {"{\"a\"", "error: EOF while parsing an object at line 1 column 4"},
        {"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
        {"{\"a\":", "error: EOF while parsing a value at line 1 column 5"},
        {"{\"a\":}", "error: expected value at line 1 column 6"},
        {"{\"a\":1", "error: EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,}", "error: trailing comma at line 1 column 8"},
        {"{\"a\":1,2}", "error: key must be a string at line 1 column 8"},
        {"{\"a\":1,", "error: EOF while parsing a value at line 1 column 7"},
        {"{\"a\":1 \"b\":2}", "error: expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1]", "error: expected `,` or `}` at line 1 column 7"},
        {"[1]x", "error: trailing characters at line 1 column 4"},
        {"[1] [2]", "error: trailing characters at line 1 column 5"},
        {"{} {}", "error: trailing characters at line 1 column 4"},
        {"1 2", "error: trailing characters at line 1 column 3"},
    });
}

TEST(TextDocument, PositionsAcrossLines) {
    check_table({
        {"{\n  \"a\": 1,\n  \"b\": x\n}", "error: expected value at line 3 column 8"},
        {"[\r\n1,\r\n]", "error: trailing comma at line 3 column 1"},
        {"[1,\n", "error: EOF while parsing a value at line 2 column 0"},
        {"[\n  1\n  2\n]", "error: expected `,` or `]` at line 3 column 3"},
        {"{\n\"a\":\n\"\n\"}",
         "error: control character (\\u0000-\\u001F) found while parsing a string at line 4 column 0"},
        {"\n\n  [1,\n   tru", "error: EOF while parsing a value at line 4 column 6"},
        {"[]\n\n x", "error: trailing characters at line 3 column 2"},
    });
}

// A limit of n admits n - 1 open containers, arrays and objects counted together.
TEST(TextDocument, NestingBudget) {
    // 127 levels are read; the 128th fails where its bracket stands.
    EXPECT_EQ(outcome(repeat("[", 127) + repeat("]", 127)), repeat("[", 127) + repeat("]", 127));
    // The error comes at the 128th opening bracket, before a single closing one is read.
    EXPECT_EQ(outcome(repeat("[", 128) + repeat("]", 128)), "error: recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(outcome(repeat("{\"a\":", 127) + "1" + repeat("}", 127)),
              repeat("{\"a\":", 127) + "1" + repeat("}", 127));
    // Each level takes 5 bytes, so the 128th brace stands at 127 * 5 + 1 = 636.
    EXPECT_EQ(outcome(repeat("{\"a\":", 128) + "1" + repeat("}", 128)),
              "error: recursion limit exceeded at line 1 column 636");
    // Each 6-byte group opens two levels. The 128th level is the brace of the 64th group, at 63 *
    // 6 + 2 = 380, which shows that both kinds of container draw on the same budget.
    EXPECT_EQ(outcome(repeat("[{\"a\":", 64)), "error: recursion limit exceeded at line 1 column 380");
    // Siblings do not add up: the budget is given back when a container closes.
    EXPECT_EQ(outcome("[" + repeat(repeat("[", 126) + repeat("]", 126) + ",", 3) + "0]"),
              "[" + repeat(repeat("[", 126) + repeat("]", 126) + ",", 3) + "0]");
    // A limit of 1 admits no container at all.
    EXPECT_EQ(outcome("[]", 1), "error: recursion limit exceeded at line 1 column 1");
    // A scalar spends nothing from the budget, so it is read even under the smallest limit used
    // here.
    EXPECT_EQ(outcome("7", 1), "7");
}

TEST(TextDocument, DeepNestingLimit) {
    // One less than the limit, since the container that would use up the last unit is refused.
    std::size_t deepest = kDeepNestingLimit - 1;
    std::string ok = repeat("[", deepest) + repeat("]", deepest);
    // Besides being parsed, the document is written back and destroyed at this depth, so all three
    // must cope with it.
    EXPECT_EQ(outcome(ok, kDeepNestingLimit), ok);
    std::string objects = repeat("{\"k\":", deepest) + "null" + repeat("}", deepest);
    EXPECT_EQ(outcome(objects, kDeepNestingLimit), objects);
    // The text ends with the bracket that breaks the limit. If that bracket were admitted, the
    // result would be an end-of-input error instead.
    EXPECT_EQ(outcome(repeat("[", deepest + 1), kDeepNestingLimit),
              "error: recursion limit exceeded at line 1 column " + std::to_string(deepest + 1));
    // 200 levels would fail under the default limit, so this row shows that the larger limit takes
    // effect at a moderate depth too.
    EXPECT_EQ(outcome(repeat("[", 200) + repeat("]", 200), kDeepNestingLimit), repeat("[", 200) + repeat("]", 200));
}

// One reader yields several values in turn, because parse_value skips leading blanks, stops after
// its value and does not object to what follows. Only end() demands that nothing but blanks is
// left.
TEST(TextDocument, ParseValueLeavesTheRestUnread) {
    TextReader reader("  {\"a\":1} [2] tail");
    auto first = parse_value(reader);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(to_compact(*first), "{\"a\":1}");
    auto second = parse_value(reader);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(to_compact(*second), "[2]");
    // The objects and blanks before "tail" fill 14 bytes, so its t is reported at column 15.
    auto rest = reader.end();
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().to_string(), "trailing characters at line 1 column 15");
}

// Compact text cannot tell a signed 1 from an unsigned one, so the stored class is asked for
// directly.
TEST(TextDocument, NumberClasses) {
    auto doc = parse("[1, -1, 1.0, -0, 18446744073709551615, -9223372036854775808, 1e2]");
    ASSERT_TRUE(doc);
    const auto& a = *doc;
    EXPECT_TRUE(a[0].is_number_unsigned());
    EXPECT_TRUE(a[1].is_number_integer() && !a[1].is_number_unsigned());
    EXPECT_TRUE(a[2].is_number_float());
    EXPECT_TRUE(a[3].is_number_float());
    // -0.0 equals 0.0 in a comparison, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(a[3].get<double>()));
    // A detour through double would turn this value into 2^64, as 2^64-1 has no exact double.
    EXPECT_EQ(a[4].get<std::uint64_t>(), 18446744073709551615ull);
    // The magnitude 2^63 is one more than the largest int64_t, so this value is lost if the digits
    // are first stored as a positive signed number.
    EXPECT_EQ(a[5].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE(a[6].is_number_float());
}

TEST(TextDocument, LongStringsAndEscapesAcrossTheScanner) {
    // Escapes and stops at every offset of the 16-byte scanning blocks.
    for (std::size_t pad = 0; pad < 40; ++pad) {
        // The padding shifts the byte under test. Lengths 0 to 39 carry it through more than two
        // whole blocks, so it meets the first, middle and last place of a block.
        std::string body(pad, 'x');
        // The second run of padding moves the closing quote as well, so the scan that resumes
        // after the escape is also tried at different lengths.
        EXPECT_EQ(outcome("\"" + body + "\\n" + body + "\""), "\"" + body + "\\n" + body + "\"");
        // The opening quote and the padding come first, so the bad byte is at 1 + pad + 1.
        EXPECT_EQ(outcome("\"" + body + "\x01\""),
                  "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                      std::to_string(pad + 2));
        // At some lengths the two bytes of this character fall on either side of a block edge and
        // must still be accepted as one.
        EXPECT_EQ(outcome("\"" + body + "\xC3\xA9" + body + "\""), "\"" + body + "\xC3\xA9" + body + "\"");
        // The fault is placed at the closing quote, not at the bad byte: 1 + pad + 1 + pad + 1 = 2
        // * pad + 3, so pad = 16 gives 35.
        EXPECT_EQ(outcome("\"" + body + "\xC3" + body + "\""),
                  "error: invalid unicode code point at line 1 column " + std::to_string(2 * pad + 3));
        // With no closing quote the scan must stop at the end of the text, whose last byte is at 1
        // + pad.
        EXPECT_EQ(outcome("\"" + body),
                  "error: EOF while parsing a string at line 1 column " + std::to_string(pad + 1));
    }
}

} // namespace
} // namespace tavix::json::text_document_test
