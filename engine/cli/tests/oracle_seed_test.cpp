#include "engine/cli/oracle_seed.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::cli {
namespace {

TEST(OracleSeed, HexAndDecimalForms) {
    struct Case {
        const char* text;
        Result<std::uint64_t> seed;
    };
    const Case cases[] = {
        {"0x10", 16},
        {"16", 16},
        {"0X1f", 31},
        {"+16", 16},
        {"0x+10", 16},
        {"18446744073709551615", UINT64_MAX},
        {"0xffffffffffffffff", UINT64_MAX},
        {"0x", fail("cannot parse integer from empty string")},
        {"", fail("cannot parse integer from empty string")},
        {"+", fail("cannot parse integer from empty string")},
        {"-1", fail("invalid digit found in string")},
        {"1a", fail("invalid digit found in string")},
        {"0x1g", fail("invalid digit found in string")},
        {" 1", fail("invalid digit found in string")},
        {"18446744073709551616", fail("number too large to fit in target type")},
        {"0x10000000000000000", fail("number too large to fit in target type")},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_seed(c.text), c.seed) << c.text;
}

} // namespace
} // namespace tavix::engine::cli
