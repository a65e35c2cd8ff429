// The writers: exact compact and pretty texts, escapes, number forms, and round trips.
#include "common/json/json.hpp"
#include "common/json/number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavix::json {
namespace {

// The rows pin where the notation changes: 1e-5 is still written plainly as 0.00001 while 1e-6
// takes an exponent, and 1e15 is still plain while 1e16 is not. A whole value in plain form gets
// ".0", which keeps it a float when read back; the exponent form adds nothing, as in "1e20". Some
// rows need 17 digits: 0.30000000000000004 cut by one digit would read back as 0.3.
TEST(FormatF64, ShortestDigitsInTheWritersForm) {
    struct {
        double v;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {6.0, "6.0"},
        {-6.0, "-6.0"},
        {0.1, "0.1"},
        {0.3, "0.3"},
        {2.5, "2.5"},
        {100.0, "100.0"},
        {1234.5, "1234.5"},
        {123.456, "123.456"},
        {0.001234, "0.001234"},
        {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {1.5e15, "1500000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1.2345678901234568e16, "1.2345678901234568e16"},
        {1e20, "1e20"},
        {1.234e33, "1.234e33"},
        {-1.234e-33, "-1.234e-33"},
        {5e-324, "5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {0.30000000000000004, "0.30000000000000004"},
        {1.8446744073709552e19, "1.8446744073709552e19"},
    };
    // Comparing texts also tells -0.0 from 0.0, which compare equal as doubles.
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.v), c.text) << c.text;
}

TEST(Writer, CompactAndPrettyForms) {
    // The keys go in as b, a, c, e and are expected as a, b, c, e, so both texts below depend on
    // sorted keys, not on input order.
    auto doc = parse(R"({"b":[1,{"x":null,"y":[]},{}],"a":"s","c":{"d":[true,false]},"e":-1.5})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(to_compact(*doc), R"({"a":"s","b":[1,{"x":null,"y":[]},{}],"c":{"d":[true,false]},"e":-1.5})");
    // Each level indents by two spaces and each element gets a line, but an empty container stays
    // closed up as [] or {}.
    EXPECT_EQ(to_pretty(*doc), "{\n"
                               "  \"a\": \"s\",\n"
                               "  \"b\": [\n"
                               "    1,\n"
                               "    {\n"
                               "      \"x\": null,\n"
                               "      \"y\": []\n"
                               "    },\n"
                               "    {}\n"
                               "  ],\n"
                               "  \"c\": {\n"
                               "    \"d\": [\n"
                               "      true,\n"
                               "      false\n"
                               "    ]\n"
                               "  },\n"
                               "  \"e\": -1.5\n"
                               "}");
    EXPECT_EQ(to_pretty(Json::array()), "[]");
    EXPECT_EQ(to_pretty(Json::object()), "{}");
    EXPECT_EQ(to_pretty(Json(7)), "7");
    // The empty inner array is still an element, so it gets its own indented line without being
    // opened out.
    EXPECT_EQ(to_pretty(Json::array({Json::array()})), "[\n  []\n]");
}

TEST(Writer, Scalars) {
    EXPECT_EQ(to_compact(Json()), "null");
    EXPECT_EQ(to_compact(Json(true)), "true");
    EXPECT_EQ(to_compact(Json(std::int64_t{-42})), "-42");
    // The lowest i64 has no positive counterpart in the signed type, so a writer that negated it
    // there would overflow.
    EXPECT_EQ(to_compact(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(to_compact(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(to_compact(Json(6.0)), "6.0");
    // JSON has no text for NaN or the infinities. They become null, at the top and inside arrays,
    // and so do not come back as numbers.
    EXPECT_EQ(to_compact(Json(std::nan(""))), "null");
    EXPECT_EQ(to_compact(Json(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(to_compact(Json::array({-std::numeric_limits<double>::infinity(), 1.0})), "[null,1.0]");
    EXPECT_EQ(to_compact(Json::binary({1, 255})), "[1,255]");
}

TEST(Writer, StringEscapes) {
    // Strings, not char pointers, so that the row with a NUL byte can give its length of 3; a
    // pointer would end at that byte.
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x0b\x1b", "\"\\u000b\\u001b\""},
        {"\x7f", "\"\x7f\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        // Bytes that are not UTF-8 are written lossily, one U+FFFD per maximal invalid subpart.
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xE2\x82\n", "\"\xEF\xBF\xBD\\n\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_compact(Json(c.in)), c.out) << c.in;
        // Starting from "x" shows that the quoted text is added after what the string already
        // holds.
        std::string appended = "x";
        append_quoted(appended, c.in);
        EXPECT_EQ(appended, "x" + c.out);
    }
    // Keys get the same escapes.
    Json o = Json::object();
    o["k\"\n\xFF"] = 1;
    EXPECT_EQ(to_compact(o), "{\"k\\\"\\n\xEF\xBF\xBD\":1}");
    EXPECT_EQ(to_pretty(o), "{\n  \"k\\\"\\n\xEF\xBF\xBD\": 1\n}");
}

TEST(Writer, RoundTrips) {
    const char* texts[] = {
        R"({"a":[1,-1,0.5,-0.0,1e100,18446744073709551615,-9223372036854775808],"b":{"c":"\u0001\"\\"}})",
        R"([[],{},[[]],[{}],"",null,true,false])",
        R"(["\ud83d\ude00","é","\u007f",5e-324,1.7976931348623157e308,0.1])",
    };
    for (const char* t : texts) {
        auto doc = parse(t);
        ASSERT_TRUE(doc) << t;
        // The compact text of the reparsed document stands in for the document, so indentation
        // must not change what is read.
        for (const std::string& text : {to_compact(*doc), to_pretty(*doc)}) {
            auto again = parse(text);
            ASSERT_TRUE(again) << text;
            EXPECT_EQ(to_compact(*again), to_compact(*doc));
        }
    }
    // Every double reads back as itself.
    for (double v : {0.1, 1.0 / 3, 2.0 / 3 * 1e300, 123456.789e-200, 4.9406564584124654e-324, 1e23, 8.41e21}) {
        auto doc = parse(format_f64(v));
        ASSERT_TRUE(doc) << format_f64(v);
        EXPECT_EQ(doc->get<double>(), v) << format_f64(v);
    }
}

TEST(Writer, DeepDocumentsDoNotRecurse) {
    // One level under the limit passed to parse, so the document is about as deep as that limit
    // lets through.
    std::size_t depth = kDeepNestingLimit - 1;
    std::string text = std::string(depth, '[') + std::string(depth, ']');
    auto doc = parse(text, kDeepNestingLimit);
    ASSERT_TRUE(doc);
    EXPECT_EQ(to_compact(*doc), text);
    // Pretty text grows with the square of the depth: a smaller one will do.
    std::size_t d = 2000;
    auto nested = parse(std::string(d, '[') + std::string(d, ']'), kDeepNestingLimit);
    ASSERT_TRUE(nested);
    // There are 2d brackets, 2(d-1) newlines and 2(d-1)(d-1) spaces of indentation, since the
    // innermost pair shares one line. For d = 2 that is 4 + 2 + 2 = 8, the length of the nested
    // empty array text above; for d = 2000 it is 8,000,000.
    EXPECT_EQ(to_pretty(*nested).size(), 2 + 2 * (d - 1) + 2 * d * (d - 1));
}

} // namespace
} // namespace tavix::json
