#pragma once
// How often each fast path served (answered itself) and how often it fell back to the general
// path, counted only in a build configured with TAVIX_FAST_PATH_COUNTS (bench/fast_path_counts
// makes one in a build folder of its own): everywhere else the marks compile to nothing, so the
// product holds no counter and this header reads nothing else.
//
// A path is marked where it decides: where its closure answers or hands over to the general form
// as it runs, and where the decision is made once, when its closure is compiled (a choice that
// takes no snapshot, a memo kept across steps), at the compile. Counts are per thread, added up by
// `totals` once the threads that counted are done.
#ifdef TAVIX_FAST_PATH_COUNTS
#include "engine/runtime/fast_paths.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavix::engine::runtime::path_counts {

struct Counts {
    std::uint64_t served = 0;
    std::uint64_t fell_back = 0;
};
using Table = std::array<Counts, kPathCount>;

// The calling thread's counts.
Table& here() noexcept;
// Every thread's counts added up, those of threads that ended too; call it once the threads
// that count are done (a finished run).
[[nodiscard]] Table totals();
// Every thread's counts back to zero (between runs, with no thread counting).
void reset();

} // namespace tavix::engine::runtime::path_counts

#define TAVIX_PATH_SERVED(path)                                                                                        \
    (++::tavix::engine::runtime::path_counts::here()[static_cast<std::size_t>(::tavix::engine::runtime::Path::path)]   \
           .served)
#define TAVIX_PATH_FELL_BACK(path)                                                                                     \
    (++::tavix::engine::runtime::path_counts::here()[static_cast<std::size_t>(::tavix::engine::runtime::Path::path)]   \
           .fell_back)
// Served where `served`, else fell back; `mark` where `condition`.
#define TAVIX_PATH_TOOK(path, served)                                                                                  \
    do {                                                                                                               \
        if (served)                                                                                                    \
            TAVIX_PATH_SERVED(path);                                                                                   \
        else                                                                                                           \
            TAVIX_PATH_FELL_BACK(path);                                                                                \
    } while (false)
#define TAVIX_PATH_WHERE(condition, mark)                                                                              \
    do {                                                                                                               \
        if (condition) mark;                                                                                           \
    } while (false)
#else
// (Nothing is evaluated: a mark's arguments are for the counts alone.)
#define TAVIX_PATH_SERVED(path) ((void)0)
#define TAVIX_PATH_FELL_BACK(path) ((void)0)
#define TAVIX_PATH_TOOK(path, served) ((void)0)
#define TAVIX_PATH_WHERE(condition, mark) ((void)0)
#endif
