/*
 * Tests Name, a 16-byte string that keeps short texts inside itself and longer ones in a counted
 * buffer shared by its copies. The tests fix the length where storage changes, follow the share
 * count through copies, moves and threads, and check that order and equality depend on the bytes
 * alone, however a name was made.
 */
#include "engine/ir/ir_name.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tavix::engine::ir {
namespace {

// Fifteen bytes is the longest inline text and sixteen the shortest shared one; the two names
// stand on either side of that limit.
TEST(Name, ShortTextsAreInlineLongerOnesShared) {
    const Name empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(empty.is_inline());
    const Name fifteen("123456789012345");
    EXPECT_TRUE(fifteen.is_inline());
    EXPECT_EQ(fifteen.view(), "123456789012345");
    const Name sixteen("1234567890123456");
    EXPECT_FALSE(sixteen.is_inline());
    EXPECT_EQ(sixteen.view(), "1234567890123456");
    EXPECT_EQ(sizeof(Name), 16u);
}

TEST(Name, CopiesShareTheBuffer) {
    Name a("a name long enough to live on the heap");
    EXPECT_EQ(a.share_count(), 1u);
    Name b = a;
    EXPECT_EQ(a.share_count(), 2u);
    EXPECT_EQ(a.data(), b.data());
    // A move hands over b's share instead of adding one, so the count stays at 2 and b is left
    // empty. Assigning a short name to c then releases that share, and the count falls to 1.
    Name c = std::move(b);
    EXPECT_EQ(a.share_count(), 2u);
    EXPECT_TRUE(b.empty()); // NOLINT(bugprone-use-after-move)
    c = Name("x");
    EXPECT_EQ(a.share_count(), 1u);
}

TEST(Name, CopiesMayBeReleasedOnOtherThreads) {
    const Name shared("a name long enough to live on the heap");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([copy = shared] {
            for (int i = 0; i < 10000; ++i) {
                Name again = copy;
                (void)again;
            }
        });
    }
    // The count may be read only after the joins, when the threads' own copies are gone. A lost
    // update among the 4 x 10000 copies would leave it at something other than 1.
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.share_count(), 1u);
}

TEST(Name, ComparesByBytes) {
    EXPECT_EQ(Name("abc"), Name("abc"));
    EXPECT_NE(Name("abc"), Name("abd"));
    EXPECT_LT(Name("Z"), Name("a"));
    EXPECT_LT(Name("ab"), Name("abc"));
    // The bytes compare as unsigned: 0x7a for z is below 0xc3, while a signed char would make 0xc3
    // negative and turn the order round.
    EXPECT_LT(Name("z"), Name("\xc3\xa9"));
    EXPECT_EQ(Name("long enough to be shared, this one"), std::string_view("long enough to be shared, this one"));
    // The explicit length 3 is needed, since building from the literal alone would stop at the
    // zero byte.
    const std::string with_nul("a\0b", 3);
    EXPECT_EQ(Name(with_nul).size(), 3u);
}

// Equality looks at the words first: every way of making a name must leave the same bytes for
// the same text (a moved-from name, a reassigned one, a text taken from a longer buffer).
TEST(Name, EqualNamesAreEqualHoweverTheyWereMade) {
    const std::string long_text = "long enough to be shared, this one";
    Name moved("gone");
    Name taker = std::move(moved);
    Name reassigned("a longer text that lives on the heap");
    reassigned = Name("cs");
    Name shrunk(long_text);
    shrunk = Name(std::string_view(long_text).substr(0, 4));
    const Name shared(long_text);
    const Name copy = shared; // the same buffer
    struct Case {
        const char* what;
        Name a;
        Name b;
        bool equal;
    };
    const Case cases[] = {
        {"moved-from and empty", moved, Name(), true}, // NOLINT(bugprone-use-after-move)
        {"moved-from and a text", moved, Name("g"), false},
        {"taken and made", taker, Name("gone"), true},
        {"reassigned from a long text", reassigned, Name("cs"), true},
        {"a prefix of a long text", shrunk, Name("long"), true},
        {"one buffer", copy, shared, true},
        {"two buffers, one text", shared, Name(long_text), true},
        {"two buffers, two texts", shared, Name("long enough to be shared, this two"), false},
        {"inline and shared", Name("long"), shared, false},
        {"same length, other bytes", Name("wait"), Name("idle"), false},
        {"a prefix", Name("choose"), Name("choos"), false},
        {"embedded zero", Name(std::string("a\0", 2)), Name("a"), false},
    };
    // Both directions are tried, and comparing the views gives a second answer that does not rest
    // on how Name stores its text.
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
        EXPECT_EQ(c.b == c.a, c.equal) << c.what;
        EXPECT_EQ(c.a.view() == c.b.view(), c.equal) << c.what;
    }
}

} // namespace
} // namespace tavix::engine::ir
