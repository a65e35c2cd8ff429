#include "engine/ir/ir_name.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tavix::engine::ir {
namespace {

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
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.share_count(), 1u);
}

TEST(Name, ComparesByBytes) {
    EXPECT_EQ(Name("abc"), Name("abc"));
    EXPECT_NE(Name("abc"), Name("abd"));
    EXPECT_LT(Name("Z"), Name("a"));
    EXPECT_LT(Name("ab"), Name("abc"));
    EXPECT_LT(Name("z"), Name("\xc3\xa9"));
    EXPECT_EQ(Name("long enough to be shared, this one"), std::string_view("long enough to be shared, this one"));
    const std::string with_nul("a\0b", 3);
    EXPECT_EQ(Name(with_nul).size(), 3u);
}

} // namespace
} // namespace tavix::engine::ir
