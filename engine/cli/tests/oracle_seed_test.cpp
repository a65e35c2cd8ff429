/*
 * Checks how seed text becomes a 64-bit number, first alone and then against the program's other
 * integer readers. The first table fixes values and error texts for parse_seed; the second sends
 * the same bad text through the command line and through a lookup table's key and expects one
 * reason from all three.
 */
#include "engine/cli/oracle_seed.hpp"

#include "engine/cli/command_line.hpp"
#include "engine/ir/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::cli {
namespace {

// A prefix counts just at the very start: "0x+10" loses "0x" and reads "+10" in base 16, giving
// 16, while "+0x10" is read as decimal and stops at the x.
TEST(OracleSeed, HexAndDecimalForms) {
    struct Case {
        const char* text;
        // Holds a number or an error, so one comparison covers both kinds of row.
        Result<std::uint64_t> seed;
    };
    const Case cases[] = {
        {"0x10", 16},
        {"16", 16},
        {"0X1f", 31},
        {"+16", 16},
        {"0x+10", 16},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"0xffffffffffffffff", UINT64_MAX},
        {"0x", fail("cannot parse integer from empty string")},
        {"", fail("cannot parse integer from empty string")},
        {"+", fail("invalid digit found in string")},
        {"0x+", fail("invalid digit found in string")},
        {"-1", fail("invalid digit found in string")},
        {"1a", fail("invalid digit found in string")},
        {"0x1g", fail("invalid digit found in string")},
        {" 1", fail("invalid digit found in string")},
        {"+0x10", fail("invalid digit found in string")},
        {"18446744073709551616", fail("number too large to fit in target type")},
        {"0x10000000000000000", fail("number too large to fit in target type")},
        // Reading stops at the overflow, before the bad character.
        {"99999999999999999999x", fail("number too large to fit in target type")},
        {"0x1ffffffffffffffffz", fail("number too large to fit in target type")},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_seed(c.text), c.seed) << c.text;
}

// Seeds, `run`'s number options and table keys read integers alike: the same text gives the
// same reason everywhere (decimal forms; only a seed knows "0x").
TEST(OracleSeed, ReadsIntegersAsRunOptionsAndTableKeysDo) {
    struct Case {
        // Owns the text, because the argument list below holds views into it.
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"+", "invalid digit found in string"},
        {"-1", "invalid digit found in string"},
        {"", "cannot parse integer from empty string"},
        {"99999999999999999999x", "number too large to fit in target type"},
        {"18446744073709551616", "number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_seed(c.text), fail(c.reason)) << c.text;

        const std::vector<std::string_view> args{"run", "spec.tv", "--seed", c.text};
        auto parsed = parse_command_line("tavix-engine", args);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed)) << c.text;
        EXPECT_EQ(std::get<ParseExit>(parsed).text,
                  "Error parsing option '--seed' with value '" + c.text + "': " + c.reason);

        // A table with one well-formed entry whose key is the text under test, so the key is the
        // one thing that can fail.
        const std::string table = "{\"" + c.text + "\":{\"kind\":\"var\",\"id\":1,\"name\":\"x\"}}";
        json::TextReader reader(table);
        auto read = ir::read_lookup_table(reader);
        ASSERT_FALSE(read) << c.text;
        // Just the start is compared, as the reader's message may go on after the reason.
        EXPECT_TRUE(read.error().to_string().starts_with(c.reason)) << c.text << ": " << read.error().to_string();
    }
}

} // namespace
} // namespace tavix::engine::cli
