// Every fast path has cases: a table of the evaluator's families names it (a `Covers` beside the
// table), or, for the search's own families, the checker's models do.
#include "fast_paths_support.hpp"

#include <set>
#include <string_view>
#include <vector>

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

using runtime::PathFamily;

// Where a path's cases are elsewhere: the paths of the search's families (The checker's steps,
// The fingerprint feed) only a search shows, on the checker's models that
// FastPaths.EachPathOffChecksAsAllOn holds each of them to; the pool is off under the sanitizers
// (its own tests, CellPool.*, poison what it keeps), so no case here could see it.
bool cases_elsewhere(const runtime::PathRow& row) {
    return row.family == PathFamily::checker_steps || row.family == PathFamily::fingerprint_feed ||
           row.path == Path::pooled_cells;
}

TEST(FastPathsEquivalence, EverySwitchHasCases) {
    std::set<Path> named;
    for (const Covers* table : Covers::all()) {
        EXPECT_FALSE(table->paths.empty()) << table->table << " names no path";
        named.insert(table->paths.begin(), table->paths.end());
    }
    std::vector<std::string_view> without;
    for (const runtime::PathRow& row : runtime::kPathRows)
        if (!cases_elsewhere(row) && !named.contains(row.path)) without.push_back(row.name);
    EXPECT_TRUE(without.empty()) << "no table of cases names " << fmt::format("{}", fmt::join(without, ", "));
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
