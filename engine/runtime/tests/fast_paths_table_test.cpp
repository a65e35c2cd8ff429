// The table of the fast paths (fast_paths.def) and the switches made from it: a switch counts as
// on only where every switch it needs is on.
#include "engine/runtime/fast_paths.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace tavix::engine::runtime {
namespace {

// Whether `p` needs `need`, directly or through what it needs.
bool needs(Path p, Path need) {
    const PathRow& row = path_row(p);
    for (const Path* n = row.needs_begin(); n != row.needs_end(); ++n)
        if (*n == need || needs(*n, need)) return true;
    return false;
}

TEST(FastPathTable, EveryRowHasItsNameFamilyAndContract) {
    std::set<std::string_view> names;
    for (const PathRow& row : kPathRows) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
        EXPECT_EQ(path_named(row.name), row.path) << row.name;
        EXPECT_LT(static_cast<std::size_t>(row.family), kPathFamilyCount) << row.name;
        EXPECT_FALSE(row.contract.empty()) << row.name;
        EXPECT_TRUE(row.contract.ends_with(".")) << row.name << ": " << row.contract;
    }
    EXPECT_EQ(path_named("no_such_path"), std::nullopt);
    for (const PathFamilyRow& family : kPathFamilies) EXPECT_FALSE(family.name.empty());
}

TEST(FastPathTable, AllOnByDefaultAndAllOffMadeFromTheTable) {
    const FastPaths on;
    for (const PathRow& row : kPathRows) {
        EXPECT_TRUE(on.on(row.path)) << row.name;
        EXPECT_FALSE(kNoFastPaths.on(row.path)) << row.name;
    }
    EXPECT_EQ(effective(kNoFastPaths).on(Path::fused), false);
}

// Each switch off turns off exactly itself and what needs it, through every level of needs.
TEST(FastPathTable, ASwitchOffTurnsOffWhatNeedsIt) {
    for (const PathRow& off : kPathRows) {
        SCOPED_TRACE(off.name);
        FastPaths paths;
        paths.set(off.path, false);
        const FastPaths counted = effective(paths);
        for (const PathRow& row : kPathRows)
            EXPECT_EQ(counted.on(row.path), row.path != off.path && !needs(row.path, off.path)) << row.name;
    }
}

TEST(FastPathTable, TheProcesssSwitchesAreAsTheyCount) {
    FastPaths paths;
    paths.fused = false;
    {
        const ScopedFastPaths scoped(paths);
        EXPECT_FALSE(fast_paths().fused);
        EXPECT_FALSE(fast_paths().boolean_answers); // (needs `fused`)
        EXPECT_FALSE(fast_paths().held_negations);  // (needs `boolean_answers`)
        EXPECT_TRUE(fast_paths().lazy_snapshot);
    }
    EXPECT_TRUE(fast_paths().fused);
    EXPECT_TRUE(fast_paths().held_negations);
}

} // namespace
} // namespace tavix::engine::runtime
