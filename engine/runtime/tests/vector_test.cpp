/*
 * Checks `ValueVector` against plain vectors of integers: `range` builds a vector by appends,
 * `iota` gives the numbers it should hold, and `ints_of` reads it back by iteration, so a failed
 * comparison shows two lists of numbers. Several tests also index at a stride, since a tree can
 * iterate correctly and still find the wrong element by index. Others keep a second holder of the
 * same structure and check that it is unchanged, that the height stays bounded under repeated
 * edits, or that the share counts of cells come back to their starting values.
 */
#include "test_values.hpp"

#include <random>

namespace tavix::engine::runtime {
namespace {
using namespace test;

// Calls int_value on each element, so it suits vectors of integers only; the tests that store
// strings compare `Value`s or words instead.
std::vector<std::int64_t> ints_of(const ValueVector& v) {
    std::vector<std::int64_t> out;
    for (const Value& x : v) out.push_back(x.int_value());
    return out;
}

// The range is half-open, as in `iota`: range(1, 1) is empty, which the zero-length cases rely on.
// It grows by one push_back at a time, so its tree is the one appends produce.
ValueVector range(std::int64_t lo, std::int64_t hi) {
    ValueVector v;
    for (std::int64_t i = lo; i < hi; ++i) v.push_back(I(i));
    return v;
}

std::vector<std::int64_t> iota(std::int64_t lo, std::int64_t hi) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = lo; i < hi; ++i) out.push_back(i);
    return out;
}

TEST(ValueVector, PushBackAndIndex) {
    const ValueVector v = range(0, 5000);
    ASSERT_EQ(v.size(), 5000u);
    // A step of 37 lands on shifting offsets of a 32-wide leaf (0, 5, 10, ...), where a step of 32
    // would test the same slot each time.
    for (std::size_t i = 0; i < v.size(); i += 37) EXPECT_EQ(v[i].int_value(), static_cast<std::int64_t>(i));
    EXPECT_EQ(ints_of(v), iota(0, 5000));
    EXPECT_LE(v.height(), 3);
}

// The height is exact here, while the tests that grow or edit a vector step by step only bound it:
// `of` has all the items at hand and must pack them.
TEST(ValueVector, OfBuildsPackedTrees) {
    std::vector<Value> items;
    for (int i = 0; i < 40000; ++i) items.push_back(I(i));
    const ValueVector v = ValueVector::of(std::move(items));
    EXPECT_EQ(v.size(), 40000u);
    EXPECT_EQ(v.height(), 3);
    EXPECT_EQ(v[39999].int_value(), 39999);
}

TEST(ValueVector, EverySliceOfASmallVector) {
    const ValueVector v = range(0, 100);
    for (std::size_t b = 0; b <= 100; b += 3) {
        // Starting e at b gives an empty slice for each b, up to 99..99.
        for (std::size_t e = b; e <= 100; e += 7) {
            const ValueVector s = v.slice(b, e);
            ASSERT_EQ(ints_of(s), iota(static_cast<std::int64_t>(b), static_cast<std::int64_t>(e))) << b << ".." << e;
        }
    }
    // With b = 0 the loop's e runs 0, 7, ... 98, so the full slice is met only here. It must hand
    // back the same structure, not a copy of equal elements.
    EXPECT_TRUE(v.slice(0, 100).shares_structure_with(v));
}

// Every part of a short list joined to every later part (a removal among them), and parts of
// long ones, give the elements the two slices joined give; the source lists are unchanged.
TEST(ValueVector, JoinedSlicesAreTheSlicesJoined) {
    for (std::int64_t n : {1, 2, 5, 31, 32, 40}) {
        const ValueVector v = range(0, n);
        const auto at = [](std::int64_t i) { return static_cast<std::size_t>(i); };
        // The elements from b up to c are the ones left out: c = b + 1 removes one, c = b removes
        // none and must give the whole list, and c = n keeps only the front part.
        for (std::int64_t b = 0; b <= n; ++b)
            for (std::int64_t c = b; c <= n; ++c) {
                const ValueVector j = ValueVector::joined_slices(v, 0, at(b), v, at(c), at(n));
                std::vector<std::int64_t> want = iota(0, b);
                for (std::int64_t i = c; i < n; ++i) want.push_back(i);
                ASSERT_EQ(ints_of(j), want) << n << ": 0.." << b << " and " << c << ".." << n;
            }
        EXPECT_EQ(ints_of(v), iota(0, n));
    }
    // Two different sources: 1..3 of 0, 1, 2, 3, 4 gives 1, 2, and 2..4 of 100, ..., 104 gives
    // 102, 103.
    const ValueVector other = range(100, 105);
    EXPECT_EQ(ints_of(ValueVector::joined_slices(range(0, 5), 1, 3, other, 2, 4)),
              (std::vector<std::int64_t>{1, 2, 102, 103}));
}

// The right side starts at the number where the left one ends, so a correct result is the unbroken
// run from 0 and each index equals its value. The sizes sit around 32 and 32 * 32, where a leaf
// fills or a tree gains a level.
TEST(ValueVector, ConcatOfAllShapes) {
    for (std::int64_t a : {0, 1, 31, 32, 33, 1000, 1025}) {
        for (std::int64_t b : {0, 1, 5, 32, 64, 2000}) {
            const ValueVector c = ValueVector::concat(range(0, a), range(a, a + b));
            ASSERT_EQ(ints_of(c), iota(0, a + b)) << a << "+" << b;
            for (std::int64_t i = 0; i < a + b; i += 13) ASSERT_EQ(c[static_cast<std::size_t>(i)].int_value(), i);
        }
    }
}

// `before` shares structure with `a` when the push and the set happen, so either one writing in
// place would show up in `before`.
TEST(ValueVector, CopiesAreUnchangedByPushAndSet) {
    ValueVector a = range(0, 100);
    const ValueVector before = a;
    a.push_back(I(100));
    a.set(3, I(-3));
    EXPECT_EQ(ints_of(before), iota(0, 100));
    EXPECT_EQ(a.size(), 101u);
    EXPECT_EQ(a[3], I(-3));
    EXPECT_EQ(a[100], I(100));
}

TEST(ValueVector, PushFrontOfAllShapes) {
    for (std::int64_t n : {0, 1, 31, 32, 33, 1000, 1025}) {
        // This copy stays alive through the push, so push_front works on a shared vector and must
        // leave it alone. For n = 0 it is empty and the push makes a vector of one element.
        const ValueVector before = range(1, n + 1);
        ValueVector v = before;
        v.push_front(I(0));
        ASSERT_EQ(ints_of(v), iota(0, n + 1)) << n;
        for (std::int64_t i = 0; i <= n; i += 13) ASSERT_EQ(v[static_cast<std::size_t>(i)].int_value(), i);
        EXPECT_EQ(ints_of(before), iota(1, n + 1));
    }
    // A queue taken from at the front and put back again stays balanced.
    ValueVector q = range(0, 3000);
    // Each round restores the contents, so only the tree's shape can drift. The height check after
    // the loop catches a push_front that adds a level whenever the front has no room.
    for (int i = 0; i < 2000; ++i) {
        const Value first = q.front();
        q = q.tail();
        q.push_front(first);
    }
    EXPECT_EQ(ints_of(q), iota(0, 3000));
    EXPECT_LE(q.height(), 4);
}

// Shifted ranges of one leaf and of a tree, against the same words, equal values in other
// cells, and a changed word.
TEST(ValueVector, SameWordsComparesWordsNotValues) {
    for (std::int64_t n : {3, 40, 1100}) {
        ValueVector v;
        // Strings live in cells, so equal ones can have different words. Small integers are inline
        // and equal ones would have the same word, leaving the `copy` case below nothing to tell
        // apart.
        for (std::int64_t i = 0; i < n; ++i) v.push_back(S("s" + std::to_string(i)));
        const ValueVector tail = v.tail();
        // Element 1 of `v` is element 0 of `tail`, so the words match at offset 1 and already
        // differ at offset 0. A count of 0 compares nothing and is true.
        EXPECT_TRUE(v.same_words(1, tail, tail.size())) << n;
        EXPECT_TRUE(tail.same_words(0, v, 0)) << n;
        EXPECT_FALSE(v.same_words(0, tail, tail.size())) << n;
        ValueVector appended = v;
        // The added element lies past the count compared, so it must not matter.
        appended.push_back(I(0));
        EXPECT_TRUE(v.same_words(0, appended, v.size())) << n;
        ValueVector copy; // equal strings, other cells
        for (std::int64_t i = 0; i < n; ++i) copy.push_back(S("s" + std::to_string(i)));
        EXPECT_EQ(copy, v);
        EXPECT_FALSE(v.same_words(0, copy, copy.size())) << n;
        ValueVector changed = v;
        // Only the last word changes: for n = 3 the strings are s0, s1, s0, which differ from `v`
        // over three words and agree over two.
        changed.set(static_cast<std::size_t>(n - 1), v[0]);
        EXPECT_FALSE(v.same_words(0, changed, changed.size())) << n;
        EXPECT_TRUE(v.same_words(0, changed, changed.size() - 1)) << n;
    }
}

// A short queue as the model checker's FIFO holds it: one leaf, shared with the state it came
// from, full after a tail. Appending to a copy or slicing it leaves the shared one as it was,
// and the elements' cells are held once per vector that has them.
TEST(ValueVector, ShortSharedLeavesKeepTheirElements) {
    const Value cell = S("held");
    for (std::int64_t n = 1; n <= 33; ++n) {
        ValueVector full;
        // `full` has n + 1 elements with `cell` at the odd indexes; after the tail, index i holds
        // what was at i + 1, so `cell` is at the even ones.
        for (std::int64_t i = 0; i <= n; ++i) full.push_back(i % 2 == 0 ? I(i) : cell);
        // Taken while `full` is alive, so the count covers its elements and `cell` itself, and
        // nothing from the block below.
        const std::uint32_t held = cell.share_count();
        {
            const ValueVector shared = full.tail(); // a leaf of exactly n elements, when n < 32
            ValueVector appended = shared;
            appended.push_back(cell);
            ValueVector again = appended;
            again.push_back(I(-1));
            ASSERT_EQ(shared.size(), static_cast<std::size_t>(n)) << n;
            ASSERT_EQ(appended.size(), static_cast<std::size_t>(n + 1)) << n;
            ASSERT_EQ(again.size(), static_cast<std::size_t>(n + 2)) << n;
            for (std::int64_t i = 0; i < n; ++i) {
                const Value want = (i + 1) % 2 == 0 ? I(i + 1) : cell;
                ASSERT_EQ(shared[static_cast<std::size_t>(i)], want) << n << " at " << i;
                ASSERT_EQ(again[static_cast<std::size_t>(i)], want) << n << " at " << i;
            }
            EXPECT_TRUE(appended[static_cast<std::size_t>(n)].identical(cell));
            EXPECT_EQ(again[static_cast<std::size_t>(n + 1)], I(-1));
            // Both slices have n - 1 elements, hence 2n - 2 in all. For n = 1 both are empty,
            // which is why `middle[0]` is read only for larger n.
            const ValueVector front = shared.slice(0, static_cast<std::size_t>(n - 1));
            const ValueVector middle = appended.slice(1, static_cast<std::size_t>(n));
            EXPECT_EQ(front.size() + middle.size(), static_cast<std::size_t>(2 * n - 2)) << n;
            if (n > 1) {
                EXPECT_EQ(middle[0], shared[1]) << n;
            }
        }
        // All the vectors of the block are gone. A higher count means a reference was leaked; a
        // lower one means a cell was released while still held.
        EXPECT_EQ(cell.share_count(), held) << n;
    }
}

// The size stays 2000 while the window moves: 1500 fronts are dropped and 2000..3499 appended. The
// height must follow the size, not the number of operations.
TEST(ValueVector, RepeatedTailAndAppendStayBalanced) {
    ValueVector q = range(0, 2000);
    for (int i = 0; i < 1500; ++i) {
        q = q.tail();
        q.push_back(I(2000 + i));
    }
    EXPECT_EQ(ints_of(q), iota(1500, 3500));
    EXPECT_LE(q.height(), 4);
}

// Random slices, concatenations, sets and appends against std::vector.
TEST(ValueVector, RandomOperationsMatchAModel) {
    // A fixed seed, with plain remainders instead of library distributions, gives the same engine
    // sequence on each run, so a failing step can be repeated.
    std::mt19937_64 rng(3);
    std::vector<std::pair<ValueVector, std::vector<std::int64_t>>> pool;
    pool.emplace_back(range(0, 10), iota(0, 10));
    pool.emplace_back(range(0, 700), iota(0, 700));
    std::int64_t next = 10000;
    for (int step = 0; step < 600; ++step) {
        // These refer into `pool`, so they must not be used after the emplace_back or erase that
        // ends the step.
        const auto& [v, model] = pool[rng() % pool.size()];
        ValueVector nv;
        std::vector<std::int64_t> nm;
        switch (rng() % 4) {
        case 0: {
            const std::size_t b = model.empty() ? 0 : rng() % (model.size() + 1);
            // e falls in b..size: with size 10 and b = 4 the remainder is 0..6, so e is 4..10.
            const std::size_t e = b + (model.size() == b ? 0 : rng() % (model.size() - b + 1));
            nv = v.slice(b, e);
            nm.assign(model.begin() + static_cast<std::ptrdiff_t>(b), model.begin() + static_cast<std::ptrdiff_t>(e));
            break;
        }
        case 1: {
            // The draw may pick the same entry again, which joins a vector to itself.
            const auto& [w, wm] = pool[rng() % pool.size()];
            nv = ValueVector::concat(v, w);
            nm = model;
            nm.insert(nm.end(), wm.begin(), wm.end());
            break;
        }
        case 2:
            nv = v;
            nm = model;
            for (int k = 0; k < 40; ++k) {
                nv.push_back(I(next));
                nm.push_back(next++);
            }
            break;
        default:
            nv = v;
            nm = model;
            if (!nm.empty()) {
                const std::size_t i = rng() % nm.size();
                nv.set(i, I(-1));
                nm[i] = -1;
            }
        }
        // Asserted before the result joins the pool, so a wrong vector never becomes the input of
        // later steps.
        ASSERT_EQ(ints_of(nv), nm);
        ASSERT_EQ(nv.size(), nm.size());
        for (std::size_t i = 0; i < nm.size(); i += 17) ASSERT_EQ(nv[i].int_value(), nm[i]);
        // Bounds the cost: two pooled vectors are each below 20000, so a concatenation is checked
        // up to 39998 elements but not kept at that size.
        if (nm.size() < 20000) pool.emplace_back(std::move(nv), std::move(nm));
        // Drops the oldest result, at index 2, and keeps the two starting vectors as sources
        // throughout.
        if (pool.size() > 40) pool.erase(pool.begin() + 2);
    }
    // Pooled vectors share structure with results made later, so this finds an operation that
    // altered its source after that source was checked.
    for (const auto& [v, model] : pool) EXPECT_EQ(ints_of(v), model);
}

TEST(ValueVector, EqualityIsElementwise) {
    // The same elements in trees built in different ways must be equal.
    EXPECT_EQ(range(0, 100), ValueVector::concat(range(0, 50), range(50, 100)));
    EXPECT_NE(range(0, 100), range(0, 99));
    EXPECT_NE(range(0, 3), ValueVector::of({I(0), I(1), I(3)}));
}

} // namespace
} // namespace tavix::engine::runtime

namespace tavix::engine::runtime {
namespace {
using namespace test;

// `append_all` against `concat`: a leaf it holds alone with room (grown by appends), without
// room, shared (the other holder keeps its elements), past one leaf, either side empty.
TEST(ValueVector, AppendAllGivesWhatConcatGives) {
    struct Case {
        const char* what;
        std::int64_t a;
        std::int64_t b;
        bool shared;
    };
    for (const Case& c :
         {Case{"alone", 3, 2, false}, Case{"alone, grown", 5, 20, false}, Case{"shared", 3, 2, true},
          Case{"a empty", 0, 4, false}, Case{"b empty", 4, 0, false}, Case{"past a leaf", 20, 20, false},
          Case{"deep a", 100, 3, false}, Case{"full leaf", 16, 16, false}}) {
        SCOPED_TRACE(c.what);
        ValueVector a = range(0, c.a);
        ValueVector other;
        // The second holder takes away the right to append in place, even though the leaf has
        // room.
        if (c.shared) other = a;
        const ValueVector b = range(c.a, c.a + c.b);
        a.append_all(b);
        EXPECT_EQ(ints_of(a), iota(0, c.a + c.b));
        EXPECT_EQ(ints_of(b), iota(c.a, c.a + c.b));
        EXPECT_TRUE(a == ValueVector::concat(range(0, c.a), b));
        if (c.shared) {
            EXPECT_EQ(ints_of(other), iota(0, c.a));
        }
    }
}

TEST(ValueVector, AppendAllKeepsTheCountsOfCells) {
    const Value text = S("a long enough text to live in a cell of its own");
    ValueVector a;
    a.push_back(text);
    ValueVector b;
    b.push_back(text);
    // Three holders here: `text`, `a` and `b`. The append makes four, and clearing `a` drops its
    // two, leaving `text` and `b`, one fewer than `before`.
    const std::uint32_t before = text.share_count();
    a.append_all(b);
    EXPECT_EQ(text.share_count(), before + 1);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_TRUE(a[0].identical(text) && a[1].identical(text));
    a = ValueVector();
    EXPECT_EQ(text.share_count(), before - 1);
}

} // namespace
} // namespace tavix::engine::runtime
