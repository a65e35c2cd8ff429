#include "engine/runtime/chunked_stack.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::engine::runtime {
namespace {

// Chunks of 8 strings: the first chunk starts at 4 and doubles once.
using Small = ChunkedStack<std::string, 8 * sizeof(std::string)>;

std::string item(std::size_t i) {
    return "entry number " + std::to_string(i) + " (long enough to live on the heap)";
}

void expect_holds(const Small& s, std::size_t n) {
    ASSERT_EQ(s.size(), n);
    EXPECT_EQ(s.empty(), n == 0);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(s[i], item(i)) << i;
    if (n > 0) {
        EXPECT_EQ(s.back(), item(n - 1));
    }
}

// Up and down across the first chunk's doublings and the chunk boundaries, every entry stays
// where it was put.
TEST(ChunkedStack, KeepsEveryEntryAcrossGrowthAndBoundaries) {
    Small s;
    expect_holds(s, 0);
    for (std::size_t i = 0; i < 30; ++i) {
        s.push_back(item(i));
        expect_holds(s, i + 1);
    }
    for (std::size_t n : {29u, 24u, 23u, 17u, 16u, 15u, 9u, 8u, 7u, 3u, 0u}) {
        s.truncate(n);
        expect_holds(s, n);
        for (std::size_t i = n; i < n + 10; ++i) s.push_back(item(i));
        expect_holds(s, n + 10);
        s.truncate(n);
    }
    s.clear();
    expect_holds(s, 0);
    for (std::size_t i = 0; i < 12; ++i) s.emplace_back(item(i));
    expect_holds(s, 12);
}

// Pushing an entry of the stack itself at the moment the first chunk doubles.
TEST(ChunkedStack, PushingItsOwnEntryWhileGrowing) {
    Small s;
    for (std::size_t i = 0; i < 4; ++i) s.push_back(item(0));
    s.push_back(s.back()); // the first chunk is full: this push doubles it
    s.push_back(s[0]);
    ASSERT_EQ(s.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s[i], item(0));
}

TEST(ChunkedStack, CopiesAndMovesAreWhole) {
    Small s;
    for (std::size_t i = 0; i < 19; ++i) s.push_back(item(i));
    Small copy(s);
    expect_holds(copy, 19);
    Small assigned;
    assigned.push_back("dropped");
    assigned = s;
    expect_holds(assigned, 19);
    Small moved(std::move(copy));
    expect_holds(moved, 19);
    moved.push_back(item(19));
    expect_holds(moved, 20);
    expect_holds(s, 19);
}

// The count is kept beside the entries: a stack swapped with another or moved holds what its
// entries say, and a cleared one is empty and grows again from its first chunk.
TEST(ChunkedStack, TheCountFollowsMovesSwapsAndClears) {
    Small s;
    for (std::size_t i = 0; i < 11; ++i) s.push_back(item(i));
    Small other;
    for (std::size_t i = 0; i < 3; ++i) other.push_back(item(i));
    s.swap(other);
    expect_holds(s, 3);
    expect_holds(other, 11);
    Small taken(std::move(other));
    expect_holds(taken, 11);
    s = std::move(taken);
    expect_holds(s, 11);
    s.clear();
    expect_holds(s, 0);
    for (std::size_t i = 0; i < 9; ++i) s.push_back(item(i));
    expect_holds(s, 9);
}

// Past one full-size chunk of a trivial type and back.
TEST(ChunkedStack, TrivialEntriesPastAWholeChunk) {
    ChunkedStack<std::uint64_t> s;
    const std::uint64_t n = ChunkedStack<std::uint64_t>::kPerChunk * 2 + 5;
    for (std::uint64_t i = 0; i < n; ++i) s.push_back(i * 3);
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(s[i], i * 3);
    s.truncate(1);
    EXPECT_EQ(s.back(), 0u);
    s.truncate(0);
    EXPECT_TRUE(s.empty());
}

// A trivial type is cut back within its top chunk at once: from every size to every smaller one
// (to a chunk's first entry, to the end of the one below, across several), it holds what pops
// one by one leave, grows again from there, and names the entries of one chunk as contiguous.
TEST(ChunkedStack, TrivialEntriesCutBackToEverySize) {
    using Tiny = ChunkedStack<std::uint32_t, 8 * sizeof(std::uint32_t)>; // chunks of 8
    for (std::uint32_t from = 0; from <= 27; ++from) {
        for (std::uint32_t to = 0; to <= from; ++to) {
            Tiny s;
            for (std::uint32_t i = 0; i < from; ++i) s.push_back(i);
            s.truncate(to);
            ASSERT_EQ(s.size(), to) << from << " " << to;
            if (to > 0) {
                // One more off from where the cut left the top, and back.
                s.truncate(to - 1);
                ASSERT_EQ(s.size(), to - 1);
                s.push_back(to - 1);
            }
            for (std::uint32_t i = to; i < to + 11; ++i) s.push_back(i);
            ASSERT_EQ(s.size(), to + 11);
            for (std::uint32_t i = 0; i < to + 11; ++i) ASSERT_EQ(s[i], i) << from << " " << to;
            ASSERT_EQ(s.back(), to + 10);
            for (std::uint32_t a = 0; a < s.size(); ++a)
                for (std::uint32_t b = a + 1; b <= s.size(); ++b) {
                    const std::uint32_t* run = s.contiguous(a, b);
                    if (a / Tiny::kPerChunk != (b - 1) / Tiny::kPerChunk) {
                        EXPECT_EQ(run, nullptr);
                        continue;
                    }
                    ASSERT_NE(run, nullptr);
                    for (std::uint32_t i = a; i < b; ++i) ASSERT_EQ(run[i - a], i);
                }
            EXPECT_EQ(s.contiguous(3, 3), nullptr);
        }
    }
}

} // namespace
} // namespace tavix::engine::runtime
