/*
 * Feeds well-formed and broken byte strings to `lossy_utf8` and `is_valid_utf8`; EF BF BD in the
 * expected texts is U+FFFD.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace tavix {
namespace {

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
    // ED allows only 80 to 9F next, so in ED A0 80 each byte is a unit of its own and gives three
    // replacements.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain/path", "plain/path"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"}, // truncated 3-byte sequence: one U+FFFD
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogates are not UTF-8
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
        // Text is valid exactly when the lossy form changes nothing.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

} // namespace
} // namespace tavix
