#include "studio/core/store/kept_by_stamp.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavix::studio::store {
namespace {

// One kept answer, then a table of asks: each names a folder and a stamp and says what is given.
TEST(KeptByStamp, GivesAnAnswerOnlyForItsFolderAndTheSameStamp) {
    KeptByStamp<std::string> kept;
    EXPECT_EQ(kept.find("/shop", "s1"), std::nullopt);
    kept.keep("/shop", "s1", "main");
    struct Case {
        std::string name, stamp;
        std::optional<std::string> given;
    } cases[] = {
        {"/shop", "s1", "main"},
        {"/shop", "s2", std::nullopt},
        {"/shop", "", std::nullopt},
        // A stamp that starts as the kept one does is another stamp.
        {"/shop", "s1 ", std::nullopt},
        {"/shop", std::string("s1\0", 3), std::nullopt},
        // The folder as given: another spelling of it is another folder.
        {"/shop/", "s1", std::nullopt},
        {"/other", "s1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kept.find(c.name, c.stamp), c.given) << c.name << " " << c.stamp;
    // A later answer takes the folder's place whatever its stamp.
    kept.keep("/shop", "s2", "next");
    EXPECT_EQ(kept.find("/shop", "s1"), std::nullopt);
    EXPECT_EQ(kept.find("/shop", "s2"), "next");
    EXPECT_EQ(kept.size(), 1u);
}

TEST(KeptByStamp, AnAnswerThatDoesNotFitIsNotGiven) {
    KeptByStamp<int> kept;
    kept.keep("/shop", "s", 7);
    EXPECT_EQ(kept.find("/shop", "s", [](int v) { return v > 5; }), 7);
    EXPECT_EQ(kept.find("/shop", "s", [](int v) { return v > 7; }), std::nullopt);
    // It stays kept for an ask it fits.
    EXPECT_EQ(kept.find("/shop", "s"), 7);
}

// Past the most it keeps, the next folder drops every other; one kept again replaces its own.
TEST(KeptByStamp, TheFolderPastTheMostDropsTheOthers) {
    constexpr auto most = KeptByStamp<int>::kMostKept;
    KeptByStamp<int> kept;
    for (std::size_t i = 0; i < most; ++i) kept.keep(fmt::format("/f{}", i), "s", static_cast<int>(i));
    EXPECT_EQ(kept.size(), most);
    EXPECT_EQ(kept.find("/f0", "s"), 0);
    EXPECT_EQ(kept.find(fmt::format("/f{}", most - 1), "s"), static_cast<int>(most - 1));
    kept.keep(fmt::format("/f{}", most), "s", -1);
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.find("/f0", "s"), std::nullopt);
    EXPECT_EQ(kept.find(fmt::format("/f{}", most), "s"), -1);
}

// Threads that keep and find the same folders while others keep and drop them: each find gives
// nothing or what was kept with that stamp (without the lock the map's inserts and drops from
// several threads break it, though not on every run).
TEST(KeptByStamp, ThreadsShareOneKeep) {
    KeptByStamp<std::string> kept;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&kept, t] {
            for (int i = 0; i < 300; ++i) {
                const auto name = fmt::format("/f{}", i % 7);
                const auto stamp = fmt::format("s{}", (i + t) % 3);
                kept.keep(name, stamp, name + stamp);
                if (auto got = kept.find(name, stamp)) {
                    EXPECT_EQ(*got, name + stamp);
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_LE(kept.size(), 7u);
}

} // namespace
} // namespace tavix::studio::store
