#include "engine/checker/fpset/table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace tavix::engine::checker::fpset {
namespace {

TEST(FingerprintSet, CapacityFollowsTheBudget) {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> rows = {
        {1, 2}, {2, 4}, {8, 16}, {100, 128}, {1073741824, 2147483648}};
    for (auto [expected, slots] : rows) {
        auto c = capacity_for(expected);
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(*c, slots) << expected;
    }
    EXPECT_EQ(capacity_for(0).error(), "expected_len MUST be > 0");
    EXPECT_EQ(capacity_for(~std::uint64_t{0}).error(), "capacity overflow");
    EXPECT_EQ(capacity_for(std::uint64_t{1} << 60).error(), "capacity overflow");
}

TEST(FingerprintSet, TwoSlotsHoldTwoFingerprintsAndPresentIsNeverFull) {
    auto t = HashTable::create(1);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ((*t)->capacity(), 2u);
    EXPECT_EQ((*t)->insert(5), Insert::New);
    EXPECT_EQ((*t)->insert(6), Insert::New);
    EXPECT_EQ((*t)->insert(7), Insert::Full);
    EXPECT_EQ((*t)->insert(5), Insert::Present);
    EXPECT_EQ((*t)->insert(6), Insert::Present);
}

// Fingerprints that share their first slot, and one whose first slot is a later probe of theirs:
// each is placed along its probe sequence (the shared table's: f, f + 1, ... round f's cache line
// first) in one insert and found there again, whichever order they come in; one more of the same
// first slot is new.
TEST(FingerprintSet, FingerprintsSharingTheirFirstSlotsAreEachNewOnceAndPresentAfter) {
    const std::vector<std::vector<std::uint64_t>> orders = {
        {0x10005, 0x20005, 0x30005, 0x40005, 0x6},
        {0x6, 0x40005, 0x30005, 0x20005, 0x10005},
        {0x30005, 0x6, 0x10005, 0x40005, 0x20005},
    };
    for (const std::vector<std::uint64_t>& order : orders) {
        auto t = HashTable::create(1000);
        ASSERT_TRUE(t.has_value());
        ASSERT_EQ((*t)->current_slots(), 2048u);
        for (const std::uint64_t f : order) EXPECT_EQ((*t)->insert(f), Insert::New) << f;
        for (const std::uint64_t f : order) EXPECT_EQ((*t)->insert(f), Insert::Present) << f;
        EXPECT_EQ((*t)->insert(0x50005), Insert::New);
        EXPECT_EQ((*t)->insert(0x50005), Insert::Present);
        EXPECT_EQ((*t)->len(), order.size() + 1);
    }
}

// As many fingerprints as a table has slots, all of one first slot: each takes a slot of its own
// along the shared probe sequence, so the table fills to its last slot before it answers Full,
// and every one is found again, in both forms. Tables of 2 to 2048 slots; first slots at the
// table's start, inside it and at its end.
TEST(FingerprintSet, FingerprintsOfOneFirstSlotFillEverySlotOfTheTable) {
    struct Case {
        std::uint64_t expected_len;
        std::uint64_t slots;
        std::uint64_t first;
    };
    const std::vector<Case> cases = {
        {1, 2, 1}, {3, 4, 2}, {6, 8, 0}, {6, 8, 7}, {12, 16, 5}, {50, 64, 63}, {50, 64, 8}, {1000, 2048, 2045},
    };
    for (const auto inserters : {HashTable::Inserters::Many, HashTable::Inserters::One})
        for (const Case& c : cases) {
            auto t = HashTable::create(c.expected_len, inserters);
            ASSERT_TRUE(t.has_value());
            ASSERT_EQ((*t)->current_slots(), c.slots);
            ASSERT_EQ((*t)->capacity(), c.slots);
            for (std::uint64_t k = 1; k <= c.slots; ++k)
                ASSERT_EQ((*t)->insert(c.first + k * c.slots), Insert::New) << c.slots << " slots, fingerprint " << k;
            EXPECT_EQ((*t)->insert(c.first + (c.slots + 1) * c.slots), Insert::Full) << c.slots;
            EXPECT_EQ((*t)->insert(c.first + 1), Insert::Full) << c.slots;
            for (std::uint64_t k = 1; k <= c.slots; ++k)
                EXPECT_EQ((*t)->insert(c.first + k * c.slots), Insert::Present)
                    << c.slots << " slots, fingerprint " << k;
            EXPECT_EQ((*t)->len(), c.slots);
        }
}

TEST(FingerprintSet, ZeroFoldsToOne) {
    EXPECT_EQ(fold_fingerprint(0), 1u);
    EXPECT_NE(fold_fingerprint(12345), 0u);
}

TEST(FingerprintSet, AGrowingTableFillsToTheSameCapacity) {
    // 2^17 slots of capacity: the table starts at 2^16 and doubles once.
    auto t = HashTable::create(100000);
    ASSERT_TRUE(t.has_value());
    const std::uint64_t cap = (*t)->capacity();
    ASSERT_EQ(cap, std::uint64_t{1} << 17);
    EXPECT_LT((*t)->current_slots(), cap);
    for (std::uint64_t i = 1; i <= cap; ++i) ASSERT_EQ((*t)->insert(fold_fingerprint(i)), Insert::New) << i;
    EXPECT_EQ((*t)->current_slots(), cap);
    EXPECT_EQ((*t)->insert(fold_fingerprint(cap + 1)), Insert::Full);
    EXPECT_EQ((*t)->insert(fold_fingerprint(1)), Insert::Present);
    EXPECT_EQ((*t)->len(), cap);
}

// A table that one thread inserts into alone answers every insert as the shared form does: new
// fingerprints and repeats of earlier ones (mostly of recent ones, as a search's are) through
// every doubling, up to the capacity and past it (Full for a new one, Present for one stored), with
// the same count.
TEST(FingerprintSet, ATableOfOneInserterAnswersAsTheSharedOneThroughItsGrowth) {
    for (const std::uint64_t expected_len :
         {std::uint64_t{1}, std::uint64_t{50}, std::uint64_t{100000}, std::uint64_t{1} << 28}) {
        auto shared = HashTable::create(expected_len);
        auto alone = HashTable::create(expected_len, HashTable::Inserters::One);
        ASSERT_TRUE(shared.has_value());
        ASSERT_TRUE(alone.has_value());
        const std::uint64_t steps = std::min<std::uint64_t>((*shared)->capacity() * 3 / 2 + 10, 600000);
        std::mt19937_64 rng(expected_len);
        std::vector<std::uint64_t> seen;
        for (std::uint64_t i = 0; i < steps; ++i) {
            std::uint64_t f = fold_fingerprint(rng());
            if (!seen.empty() && rng() % 3 != 0) {
                const std::uint64_t back = std::min<std::uint64_t>(seen.size(), rng() % 2 ? 16 : seen.size());
                f = seen[seen.size() - 1 - rng() % back];
            }
            seen.push_back(f);
            const Insert want = (*shared)->insert(f);
            ASSERT_EQ((*alone)->insert(f), want) << expected_len << ", insert " << i;
        }
        EXPECT_EQ((*alone)->len(), (*shared)->len()) << expected_len;
        EXPECT_LE((*alone)->current_slots(), (*alone)->capacity()) << expected_len;
    }
}

// Tables doubled to sizes of huge pages, whose pages the kernel may gather after each move,
// keep every fingerprint: each one is New once, and Present after every later doubling.
TEST(FingerprintSet, TablesGrownPastHugePagesKeepEveryFingerprint) {
    constexpr std::uint64_t kDistinct = 420000; // doublings to 2^17 ... 2^20 slots (1 to 8 MiB)
    for (const auto inserters : {HashTable::Inserters::Many, HashTable::Inserters::One}) {
        auto t = HashTable::create(std::uint64_t{1} << 24, inserters);
        ASSERT_TRUE(t.has_value());
        std::mt19937_64 rng(11);
        std::vector<std::uint64_t> stored;
        for (std::uint64_t i = 0; i < kDistinct; ++i) {
            const std::uint64_t f = fold_fingerprint(rng());
            ASSERT_EQ((*t)->insert(f), Insert::New) << i;
            stored.push_back(f);
            // Now and then one of the oldest again, which every doubling has moved.
            if (i % 4096 == 0) {
                ASSERT_EQ((*t)->insert(stored[i / 4096]), Insert::Present) << i;
            }
        }
        EXPECT_GE((*t)->current_slots(), std::uint64_t{1} << 20);
        for (const std::uint64_t f : stored) ASSERT_EQ((*t)->insert(f), Insert::Present);
        EXPECT_EQ((*t)->len(), kDistinct);
    }
}

// Doublings of a table whose first slots crowd: a tenth of the fingerprints share 48 first
// slots (the table's first, its last, its middle and around them, for every size it grows
// through), so that at each doubling long probe sequences wrap around the table's end and
// cross the half that moves, mixed with spread ones and repeats. Every answer is the one a
// plain set gives, through the doublings from 2^16 to 2^19 slots, in both forms.
TEST(FingerprintSet, DoublingsOfCrowdedFirstSlotsKeepEveryAnswer) {
    std::vector<std::uint64_t> crowded_low;
    for (std::uint64_t d = 0; d < 16; ++d) {
        crowded_low.push_back(d);
        crowded_low.push_back((std::uint64_t{1} << 16) - 1 - d);
        crowded_low.push_back((std::uint64_t{1} << 15) + d);
    }
    for (const auto inserters : {HashTable::Inserters::Many, HashTable::Inserters::One}) {
        auto t = HashTable::create(std::uint64_t{1} << 19, inserters);
        ASSERT_TRUE(t.has_value());
        std::mt19937_64 rng(5);
        std::unordered_set<std::uint64_t> want;
        std::vector<std::uint64_t> stored;
        while (want.size() < 400000) {
            std::uint64_t f = fold_fingerprint(rng());
            if (rng() % 10 == 0) f = (rng() << 16) | crowded_low[rng() % crowded_low.size()];
            if (f == 0) continue;
            if (!stored.empty() && rng() % 4 == 0) f = stored[rng() % stored.size()];
            const bool is_new = want.insert(f).second;
            if (is_new) stored.push_back(f);
            ASSERT_EQ((*t)->insert(f), is_new ? Insert::New : Insert::Present) << want.size();
        }
        EXPECT_EQ((*t)->current_slots(), std::uint64_t{1} << 20);
        for (const std::uint64_t f : stored) ASSERT_EQ((*t)->insert(f), Insert::Present);
        EXPECT_EQ((*t)->len(), stored.size());
    }
}

// Eight threads insert overlapping ranges in different orders while the table grows: every
// fingerprint is new to exactly one of them.
TEST(FingerprintSet, ConcurrentInsertersAreToldNewExactlyOnce) {
    constexpr std::uint64_t kDistinct = 300000;
    constexpr int kThreads = 8;
    auto t = HashTable::create(kDistinct * 2);
    ASSERT_TRUE(t.has_value());
    std::vector<std::atomic<std::uint32_t>> news(kDistinct);
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w)
        threads.emplace_back([&, w] {
            std::vector<std::uint64_t> mine;
            // Each thread takes five eighths of the range, so every value is shared.
            for (std::uint64_t i = 0; i < kDistinct; ++i)
                if ((i + static_cast<std::uint64_t>(w)) % 8 < 5) mine.push_back(i);
            std::shuffle(mine.begin(), mine.end(), std::mt19937_64(static_cast<std::uint64_t>(w)));
            for (std::uint64_t i : mine)
                if ((*t)->insert(fold_fingerprint(i + 1)) == Insert::New) news[i].fetch_add(1);
        });
    for (auto& th : threads) th.join();
    for (std::uint64_t i = 0; i < kDistinct; ++i) ASSERT_EQ(news[i].load(), 1u) << i;
    EXPECT_EQ((*t)->len(), kDistinct);
}

// Concurrent inserts:
// - "same order": every thread inserts the same fingerprints in the same order, so each one is
//   raced for by all of them at once;
// - "racing doublings": each thread inserts fingerprints of its own through the table's
//   doublings and at once again one it inserted a little earlier, which must be Present (a
//   second New would be a fingerprint the move lost);
// - "more threads than stripes": 70 threads, more than the 64 stripes of the doubling's pause,
//   so that some share one.
// Each fingerprint is New exactly once, every one is Present after, and the count is exact.
TEST(FingerprintSet, ConcurrentInsertersAreToldNewOnceAndLoseNothingAcrossDoublings) {
    struct Case {
        const char* name;
        int threads;
        std::uint64_t per_thread; // fingerprints each thread inserts
        bool shared_order;        // all threads insert the same fingerprints, in one order
        std::uint64_t expected_len;
    };
    const std::vector<Case> cases = {
        {"same order", 8, 120000, true, 400000},
        {"racing doublings", 8, 40000, false, 1000000},
        {"more threads than stripes", 70, 3000, false, 600000},
    };
    for (const Case& c : cases) {
        auto t = HashTable::create(c.expected_len);
        ASSERT_TRUE(t.has_value());
        const std::uint64_t start_slots = (*t)->current_slots();
        const std::uint64_t distinct = c.shared_order ? c.per_thread : c.per_thread * c.threads;
        const auto fingerprint = [&](int w, std::uint64_t i) {
            return fold_fingerprint(c.shared_order ? i + 1 : static_cast<std::uint64_t>(w) * c.per_thread + i + 1);
        };
        std::vector<std::atomic<std::uint32_t>> news(distinct);
        std::atomic<std::uint64_t> lost{0}, full{0};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < c.threads; ++w)
            threads.emplace_back([&, w] {
                ready.fetch_add(1);
                while (ready.load() < c.threads) std::this_thread::yield();
                for (std::uint64_t i = 0; i < c.per_thread; ++i) {
                    const Insert r = (*t)->insert(fingerprint(w, i));
                    if (r == Insert::Full) full.fetch_add(1);
                    const std::uint64_t at = c.shared_order ? i : static_cast<std::uint64_t>(w) * c.per_thread + i;
                    if (r == Insert::New) news[at].fetch_add(1);
                    if (!c.shared_order && i >= 97 && (*t)->insert(fingerprint(w, i - 97)) != Insert::Present)
                        lost.fetch_add(1);
                }
            });
        for (auto& th : threads) th.join();
        const std::string what = c.name;
        EXPECT_EQ(full.load(), 0u) << what;
        EXPECT_EQ(lost.load(), 0u) << what;
        EXPECT_GT((*t)->current_slots(), start_slots) << what;
        for (std::uint64_t i = 0; i < distinct; ++i) ASSERT_EQ(news[i].load(), 1u) << what << ", " << i;
        for (std::uint64_t i = 0; i < distinct; ++i)
            ASSERT_EQ((*t)->insert(c.shared_order ? fingerprint(0, i) : fold_fingerprint(i + 1)), Insert::Present)
                << what << ", " << i;
        EXPECT_EQ((*t)->len(), distinct) << what;
    }
}

std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The default budget allows 2^31 slots (16 GiB); a million states must cost memory in
// proportion to themselves, in both forms (the one-inserter table holds the whole capacity as
// address space from the start).
TEST(FingerprintSet, AMillionStatesUnderTheDefaultBudgetStayWellBelowAHundredMegabytes) {
    for (const auto inserters : {HashTable::Inserters::Many, HashTable::Inserters::One}) {
        auto t = HashTable::create((std::uint64_t{8} << 30) / 8, inserters);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ((*t)->capacity(), std::uint64_t{1} << 31);
        const std::uint64_t before = resident_bytes();
        std::mt19937_64 rng(7);
        for (int i = 0; i < 1000000; ++i) ASSERT_NE((*t)->insert(fold_fingerprint(rng())), Insert::Full);
        const std::uint64_t grown = resident_bytes() - std::min(before, resident_bytes());
        EXPECT_LT((*t)->current_slots() * 8, std::uint64_t{100} << 20);
        EXPECT_LT(grown, std::uint64_t{100} << 20);
    }
}

} // namespace
} // namespace tavix::engine::checker::fpset
