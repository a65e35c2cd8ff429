// The pull reader's own steps: positions, numbers, skipping values and the container helpers.
#include "common/json/text_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tavix::json {
namespace {

// Gives an empty string for n = 0.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Works for T = void too, because it tests the result and reads the error but never touches the
// value.
template <typename T> std::string error_of(const std::expected<T, Error>& r) {
    return r ? std::string("ok") : r.error().to_string();
}

// position() describes the last consumed byte, and peek_position() the place that consuming one
// more would lead to. Before anything is eaten these are columns 0 and 1.
TEST(TextReader, PositionsCountBytesOnTheLine) {
    TextReader r("ab\ncd");
    EXPECT_EQ(r.position().line, 1u);
    EXPECT_EQ(r.position().column, 0u);
    EXPECT_EQ(r.peek_position().column, 1u);
    r.eat_char();
    r.eat_char();
    EXPECT_EQ(r.position().column, 2u);
    auto nl = r.peek();
    ASSERT_TRUE(nl && *nl == '\n');
    // The byte after the last consumed one is the line feed: peeking past it starts line 2.
    EXPECT_EQ(r.peek_position().line, 2u);
    // The line feed has only been looked at, yet the peek position already stands on the new line.
    // Eating it below brings position() to the same place.
    EXPECT_EQ(r.peek_position().column, 0u);
    r.eat_char();
    EXPECT_EQ(r.position().line, 2u);
    EXPECT_EQ(r.position().column, 0u);
    r.eat_char();
    r.eat_char();
    EXPECT_EQ(r.position().column, 2u);
    // At the end the peek position stays where the input ends.
    EXPECT_EQ(r.peek_position().column, 2u);
    // The end of the input is not an error here: the call succeeds and the optional inside it is
    // empty. Callers must therefore test both layers before they use a byte.
    auto end = r.peek();
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());
}

// An error can be placed at the last consumed byte or at the byte being looked at, and the two
// differ by one column here.
TEST(TextReader, ErrorsAndFixPosition) {
    TextReader r("  x");
    // Eats the two blanks and returns the x without eating it, which leaves the position at column
    // 2.
    auto ws = r.parse_whitespace();
    ASSERT_TRUE(ws && *ws == 'x');
    EXPECT_EQ(r.error(ErrorCode::ExpectedSomeValue).to_string(), "expected value at line 1 column 2");
    EXPECT_EQ(r.peek_error(ErrorCode::ExpectedSomeValue).to_string(), "expected value at line 1 column 3");
    // An error built from text alone has no place, and fix_position gives it the reader's current
    // one. This lets code that knows nothing of positions report a fault and have it located
    // later.
    EXPECT_EQ(r.fix_position(Error{"invalid type: map, expected a string"}).to_string(),
              "invalid type: map, expected a string at line 1 column 2");
    // An error that has its place keeps it.
    EXPECT_EQ(r.fix_position(Error{"x", 9, 9}).to_string(), "x at line 9 column 9");
    // Here the caller supplies line and column, so the reader's own position plays no part.
    EXPECT_EQ(r.error_at("missing field `a`", {4, 2}).to_string(), "missing field `a` at line 4 column 2");
    EXPECT_EQ(Error{"no place"}.to_string(), "no place");
}

TEST(TextReader, EveryCodeHasItsText) {
    struct {
        ErrorCode code;
        const char* text;
    } cases[] = {
        {ErrorCode::EofWhileParsingList, "EOF while parsing a list"},
        {ErrorCode::EofWhileParsingObject, "EOF while parsing an object"},
        {ErrorCode::EofWhileParsingString, "EOF while parsing a string"},
        {ErrorCode::EofWhileParsingValue, "EOF while parsing a value"},
        {ErrorCode::ExpectedColon, "expected `:`"},
        {ErrorCode::ExpectedListCommaOrEnd, "expected `,` or `]`"},
        {ErrorCode::ExpectedObjectCommaOrEnd, "expected `,` or `}`"},
        {ErrorCode::ExpectedSomeIdent, "expected ident"},
        {ErrorCode::ExpectedSomeValue, "expected value"},
        {ErrorCode::InvalidEscape, "invalid escape"},
        {ErrorCode::InvalidNumber, "invalid number"},
        {ErrorCode::NumberOutOfRange, "number out of range"},
        {ErrorCode::InvalidUnicodeCodePoint, "invalid unicode code point"},
        {ErrorCode::ControlCharacterWhileParsingString,
         "control character (\\u0000-\\u001F) found while parsing a string"},
        {ErrorCode::KeyMustBeAString, "key must be a string"},
        {ErrorCode::LoneLeadingSurrogateInHexEscape, "lone leading surrogate in hex escape"},
        {ErrorCode::TrailingComma, "trailing comma"},
        {ErrorCode::TrailingCharacters, "trailing characters"},
        {ErrorCode::UnexpectedEndOfHexEscape, "unexpected end of hex escape"},
        {ErrorCode::RecursionLimitExceeded, "recursion limit exceeded"},
    };
    // Compares the characters; EXPECT_EQ on two C strings would compare pointers.
    for (const auto& c : cases) EXPECT_STREQ(error_code_text(c.code), c.text);
}

// Checks the tagged number before it is turned into a document value. The limits are tried from
// both sides: 2^64-1 is U64 and 2^64 is F64, -2^63 is I64 and one below it is F64.
TEST(TextReader, NumbersKeepTheirClass) {
    struct {
        const char* text;
        Number::Kind kind;
        // A row gives all three value fields, so the two that the kind does not select must read
        // zero: for "-5", i is -5 while u and f are 0.
        std::uint64_t u;
        std::int64_t i;
        double f;
    } cases[] = {
        {"0", Number::Kind::U64, 0, 0, 0},
        {"5", Number::Kind::U64, 5, 0, 0},
        {"18446744073709551615", Number::Kind::U64, 18446744073709551615ull, 0, 0},
        {"-5", Number::Kind::I64, 0, -5, 0},
        {"-9223372036854775808", Number::Kind::I64, 0, INT64_MIN, 0},
        {"-9223372036854775809", Number::Kind::F64, 0, 0, -9223372036854775809.0},
        {"18446744073709551616", Number::Kind::F64, 0, 0, 18446744073709551616.0},
        {"-0", Number::Kind::F64, 0, 0, -0.0},
        {"-0.0", Number::Kind::F64, 0, 0, -0.0},
        {"1.0", Number::Kind::F64, 0, 0, 1.0},
        {"1e3", Number::Kind::F64, 0, 0, 1000.0},
        {"2.5E-3", Number::Kind::F64, 0, 0, 0.0025},
    };
    for (const auto& c : cases) {
        TextReader r(c.text);
        auto n = r.parse_number();
        ASSERT_TRUE(n) << c.text << ": " << n.error().to_string();
        EXPECT_EQ(n->kind, c.kind) << c.text;
        EXPECT_EQ(n->u, c.u) << c.text;
        EXPECT_EQ(n->i, c.i) << c.text;
        EXPECT_EQ(n->f, c.f) << c.text;
        // The comparison above takes -0.0 and 0.0 as equal, so the sign needs its own check for
        // the "-0" rows.
        EXPECT_EQ(std::signbit(n->f), std::signbit(c.f)) << c.text;
        // Success here proves that the number used up its whole text and left no digit or exponent
        // behind.
        EXPECT_TRUE(r.end()) << c.text;
    }
}

// A number has no closing mark, so the reader must look at the next byte to know that it is over.
// That byte stays unread for whoever handles the comma.
TEST(TextReader, NumberStopsAtTheFirstByteAfterIt) {
    TextReader r("12,");
    auto n = r.parse_number();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->u, 12u);
    EXPECT_EQ(r.position().column, 2u);
    auto next = r.peek();
    ASSERT_TRUE(next && *next == ',');
}

TEST(TextReader, StringViewsWithAndWithoutEscapes) {
    // In a raw literal the \t is a backslash and a letter, so the reader has to decode it; the
    // expected text below holds a real tab.
    TextReader r(R"("plain" "with\tescape" "")");
    ASSERT_TRUE(r.parse_whitespace());
    // parse_str starts behind the opening quote, so the caller eats that quote first. The closing
    // one is consumed by the call, as the next parse_whitespace and the final end() rely on.
    r.eat_char();
    // Each result is compared before the next string is read, so the test does not depend on an
    // earlier result staying valid after another call.
    auto a = r.parse_str();
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, "plain");
    ASSERT_TRUE(r.parse_whitespace());
    r.eat_char();
    auto b = r.parse_str();
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, "with\tescape");
    ASSERT_TRUE(r.parse_whitespace());
    r.eat_char();
    auto c = r.parse_str();
    ASSERT_TRUE(c);
    // An empty string is a success with empty text, distinct from a failed read.
    EXPECT_EQ(*c, "");
    EXPECT_TRUE(r.end());
}

// The caller has chosen the word by its first letter and eaten it, so parse_ident gets just the
// remaining letters. Columns still count from the start of the text: in "trve" the v is at 3.
TEST(TextReader, Idents) {
    struct {
        const char* text;
        const char* rest;
        const char* outcome;
    } cases[] = {
        {"null", "ull", "ok"},
        {"nul", "ull", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "ull", "expected ident at line 1 column 4"},
        {"trve", "rue", "expected ident at line 1 column 3"},
    };
    for (const auto& c : cases) {
        TextReader r(c.text);
        r.eat_char();
        EXPECT_EQ(error_of(r.parse_ident(c.rest)), c.outcome) << c.text;
    }
}

// Skipping checks syntax as the document reader does, with the differences of a value
// nobody looks at: numbers are not converted, strings not decoded, nesting not budgeted.
TEST(TextReader, IgnoreValue) {
    struct {
        // Held as a string because the row with 1000 levels is computed. The reader in the loop
        // reads from this member, which outlives it.
        std::string text;
        std::string outcome;
    } cases[] = {
        {"null", "ok"},
        {" [1, {\"a\": [true, false, null]}, \"s\\n\", -2.5e3] ", "ok"},
        {"{}", "ok"},
        {"[]", "ok"},
        {"{\"a\":{\"b\":{}}}", "ok"},
        {"1e400", "ok"},
        {"\"\\uDC00\"", "ok"},
        {"\"\xFF\"", "ok"},
        {repeat("[", 1000) + repeat("]", 1000), "ok"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"x", "expected value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"-", "invalid number at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "invalid number at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "invalid number at line 1 column 2"},
        {"1e+", "invalid number at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "expected value at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1}", "expected `,` or `]` at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,}", "key must be a string at line 1 column 8"},
        {"{\"a\":1,", "EOF while parsing an object at line 1 column 7"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[{\"a\":[1,2}]}", "expected `,` or `]` at line 1 column 11"},
    };
    for (const auto& c : cases) {
        TextReader r(c.text);
        // end() is not called, so an "ok" row says that one value was skipped and nothing about
        // the text after it.
        EXPECT_EQ(error_of(r.ignore_value()), c.outcome) << c.text;
    }
}

// The skipped value fills columns 1 to 7, and neither the blank nor the comma behind it is
// consumed. The second call passes the blank and fails at the comma in column 9, since no value
// can start with it.
TEST(TextReader, IgnoreValueStopsAfterTheValue) {
    TextReader r("[1,[2]] , 3");
    ASSERT_TRUE(r.ignore_value());
    EXPECT_EQ(r.position().column, 7u);
    ASSERT_TRUE(r.ignore_value().error().to_string() == "expected value at line 1 column 9");
}

// The order of calls for a container is: eat the opening bracket, enter, ask for the next element
// and read it until there is none, leave, then end_seq.
TEST(TextReader, SeqAndMapSteps) {
    // [1, 2] walked by hand.
    TextReader r("[1, 2]");
    r.eat_char();
    ASSERT_TRUE(r.enter());
    // The flag is passed by reference and updated by has_next_element; the loop never changes it.
    // If it stayed true, the comma would not be consumed and parse_number would meet it in the
    // second round.
    bool first = true;
    std::vector<std::uint64_t> seen;
    for (;;) {
        // A true result leaves the reader at the first byte of the element, with the comma and the
        // blanks after it consumed. This is why parse_number can follow directly.
        auto more = r.has_next_element(first);
        ASSERT_TRUE(more);
        if (!*more) break;
        auto n = r.parse_number();
        ASSERT_TRUE(n);
        seen.push_back(n->u);
    }
    r.leave();
    // The closing bracket was seen but not eaten when has_next_element returned false, so end_seq
    // has to consume it.
    ASSERT_TRUE(r.end_seq());
    EXPECT_TRUE(r.end());
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2}));

    TextReader m("{\"a\" : 1}");
    // The map is walked without enter and leave, which shows that the key steps do not depend on
    // the nesting budget.
    m.eat_char();
    bool first_key = true;
    auto more = m.has_next_key(first_key);
    ASSERT_TRUE(more && *more);
    // has_next_key stops at the opening quote of the key and leaves it for the caller to eat
    // before parse_str.
    m.eat_char();
    auto key = m.parse_str();
    ASSERT_TRUE(key && *key == "a");
    // Accepts the blank before the colon and consumes the colon; the value must be read before the
    // next key is asked for.
    ASSERT_TRUE(m.parse_object_colon());
    ASSERT_TRUE(m.ignore_value());
    more = m.has_next_key(first_key);
    ASSERT_TRUE(more && !*more);
    ASSERT_TRUE(m.end_map());
    EXPECT_TRUE(m.end());
}

// end_seq and end_map place a leftover comma differently: ",]" is reported at the bracket in
// column 2, ",}" at the comma in column 1. After a comma, end_seq also looks past blanks, so ", 1"
// has trailing characters at column 3, while a lone "," is reported at column 1.
TEST(TextReader, ClosingSteps) {
    struct {
        const char* text;
        int step; // 0 end_seq, 1 end_map, 2 parse_object_colon, 3 end
        const char* outcome;
    } cases[] = {
        {" ]", 0, "ok"},
        {",]", 0, "trailing comma at line 1 column 2"},
        {", ]", 0, "trailing comma at line 1 column 3"},
        {", 1", 0, "trailing characters at line 1 column 3"},
        {",", 0, "trailing characters at line 1 column 1"},
        {"1", 0, "trailing characters at line 1 column 1"},
        {"", 0, "EOF while parsing a list at line 1 column 0"},
        {" }", 1, "ok"},
        {",}", 1, "trailing comma at line 1 column 1"},
        {"x", 1, "trailing characters at line 1 column 1"},
        {"", 1, "EOF while parsing an object at line 1 column 0"},
        {" :", 2, "ok"},
        {" x", 2, "expected `:` at line 1 column 2"},
        {"", 2, "EOF while parsing an object at line 1 column 0"},
        {" \n\t\r ", 3, "ok"},
        {" x", 3, "trailing characters at line 1 column 2"},
    };
    for (const auto& c : cases) {
        TextReader r(c.text);
        // Starts out as success, so each case has to assign it; a step that did not would pass for
        // "ok".
        std::expected<void, Error> res;
        switch (c.step) {
        case 0:
            res = r.end_seq();
            break;
        case 1:
            res = r.end_map();
            break;
        case 2:
            res = r.parse_object_colon();
            break;
        default:
            res = r.end();
            break;
        }
        // The step is part of the message because the text alone does not identify a row: the
        // empty input appears with three different steps.
        EXPECT_EQ(error_of(res), c.outcome) << c.text << " step " << c.step;
    }
}

TEST(TextReader, HasNextSteps) {
    struct {
        const char* text; // after the opening bracket
        // True before the first element, when no comma is expected. The same "1" is then an
        // element, but with false it lacks its separator.
        bool first;
        bool map;
        const char* outcome;
    } cases[] = {
        {"]", true, false, "false"},
        {"1", true, false, "true"},
        {",1", true, false, "true"}, // the value reader then meets the comma
        {",1", false, false, "true"},
        {", ]", false, false, "trailing comma at line 1 column 3"},
        {",", false, false, "EOF while parsing a value at line 1 column 1"},
        {"1", false, false, "expected `,` or `]` at line 1 column 1"},
        {"", true, false, "EOF while parsing a list at line 1 column 0"},
        {"}", true, true, "false"},
        {"\"a\"", true, true, "true"},
        {"1", true, true, "key must be a string at line 1 column 1"},
        {",\"a\"", false, true, "true"},
        {",}", false, true, "trailing comma at line 1 column 2"},
        {",1", false, true, "key must be a string at line 1 column 2"},
        {",", false, true, "EOF while parsing a value at line 1 column 1"},
        {"\"a\"", false, true, "expected `,` or `}` at line 1 column 1"},
        {"", false, true, "EOF while parsing an object at line 1 column 0"},
    };
    for (const auto& c : cases) {
        TextReader r(c.text);
        // The row is const and the call changes the flag, so a copy is passed.
        bool first = c.first;
        auto more = c.map ? r.has_next_key(first) : r.has_next_element(first);
        // A result has three outcomes, an error, no more elements, or one more, and the inner
        // value may be read only when there is no error.
        std::string got = more ? (*more ? "true" : "false") : more.error().to_string();
        EXPECT_EQ(got, c.outcome) << c.text;
    }
}

// A limit of 3 leaves room for two open containers; the third enter is refused at the bracket just
// eaten, column 3.
TEST(TextReader, EnterSpendsTheBudget) {
    TextReader r("[[[", 3);
    r.eat_char();
    ASSERT_TRUE(r.enter());
    r.eat_char();
    ASSERT_TRUE(r.enter());
    r.eat_char();
    EXPECT_EQ(error_of(r.enter()), "recursion limit exceeded at line 1 column 3");
    r.leave();
    // A refused enter must not spend anything. Two levels were held, leave gives one back and this
    // call takes it again; had the refusal been counted, the budget would still be exhausted here.
    EXPECT_TRUE(r.enter());
}

TEST(TextReader, MovedReaderKeepsItsPlace) {
    TextReader a("[1]");
    a.eat_char();
    // One byte has been eaten before the move, so the new reader must take over the place as well
    // as the text: from the start it would meet the bracket instead of the digit.
    TextReader b(std::move(a));
    auto n = b.parse_number();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->u, 1u);
    // Built on an empty text so that the assignment has to replace it. If the old text stayed,
    // end_seq would report an end of input instead of finding the bracket.
    TextReader c("");
    c = std::move(b);
    EXPECT_TRUE(c.end_seq());
}

} // namespace
} // namespace tavix::json
