// Linked into the evaluator's and the simulator's benchmarks in the counting build only
// (TAVIX_FAST_PATH_COUNTS, bench/fast_path_counts --bench): when the benchmark ends, each path's
// counts over the whole run go to standard error, one line a path (switch, served, fell back),
// so bench/fast_path_table can tell which paths a benchmark still takes.
#include "engine/runtime/fast_path_counts.hpp"
#include "engine/runtime/fast_paths.hpp"

#include <cstdio>
#include <cstdlib>

#ifndef TAVIX_FAST_PATH_COUNTS
#error "fast_path_counts_at_exit counts only in a build configured with TAVIX_FAST_PATH_COUNTS"
#endif

namespace {

namespace runtime = tavix::engine::runtime;

void print_counts() {
    // The tables are never destroyed, so they are still there when the process ends.
    const runtime::path_counts::Table totals = runtime::path_counts::totals();
    std::fputs("fast path counts:\n", stderr);
    for (const runtime::PathRow& row : runtime::kPathRows) {
        const runtime::path_counts::Counts& c = totals[static_cast<std::size_t>(row.path)];
        std::fprintf(stderr, "%.*s %llu %llu\n", static_cast<int>(row.name.size()), row.name.data(),
                     static_cast<unsigned long long>(c.served), static_cast<unsigned long long>(c.fell_back));
    }
}

[[maybe_unused]] const bool registered = std::atexit(print_counts) == 0;

} // namespace
