#pragma once
// Blocks of the value layer's cells and nodes (value cells, vector nodes, trie nodes), kept per
// thread by size when freed and given again by the next allocation of that size: a step frees
// and makes again about as many as it made, so most allocations take a block from a list in a
// few instructions instead of the general allocator's way.
//
// A block freed on another thread than the one that made it goes to that thread's lists (they
// all come from the general allocator). Each list keeps at most `kKept` blocks; the lists of a
// thread go back to the general allocator when it ends, and blocks freed after that (values
// released by static destructors) go there at once. With the switch `pooled_cells` off, and
// under the address sanitizer (whose own allocator finds a freed cell read), every block comes
// from and goes to the general allocator unless a thread turns its lists on (`on`, tests).
#include "engine/runtime/fast_path_counts.hpp"

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TAVIX_POOL_SANITIZED true
// A kept block is poisoned until it is given again, so a read of a freed cell is still found.
#define TAVIX_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TAVIX_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TAVIX_POOL_SANITIZED false
#define TAVIX_POOL_POISON(p, n) ((void)(p), (void)(n))
#define TAVIX_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tavix::engine::runtime::pool {

inline constexpr bool kSanitized = TAVIX_POOL_SANITIZED;

inline constexpr std::size_t kGrain = 8;
inline constexpr std::size_t kClasses = 41; // blocks of up to 320 bytes
inline constexpr std::uint32_t kKept = 512;

struct FreeLists {
    void* head[kClasses];
    std::uint32_t kept[kClasses];
    bool on; // the switch, read when the thread first allocates
    bool started;
};
extern thread_local constinit FreeLists t_lists;

// The first allocation of the thread: reads the switch and arranges for the lists' return.
void* first_allocation(std::size_t bytes);

inline std::size_t size_class(std::size_t bytes) noexcept {
    return (bytes + kGrain - 1) / kGrain;
}

[[gnu::always_inline]] inline void* allocate(std::size_t bytes) {
    FreeLists& l = t_lists;
    const std::size_t c = size_class(bytes);
    if (c < kClasses) {
        if (void* p = l.head[c]; p != nullptr) [[likely]] {
            TAVIX_PATH_SERVED(pooled_cells);
            TAVIX_POOL_UNPOISON(p, c * kGrain);
            l.head[c] = *static_cast<void**>(p);
            --l.kept[c];
            return p;
        }
        if (!l.started) [[unlikely]]
            return first_allocation(bytes);
        TAVIX_PATH_WHERE(l.on, TAVIX_PATH_FELL_BACK(pooled_cells));
        return ::operator new(c* kGrain);
    }
    return ::operator new(bytes);
}

// `bytes` is the size the block was allocated with.
[[gnu::always_inline]] inline void deallocate(void* p, std::size_t bytes) noexcept {
    FreeLists& l = t_lists;
    const std::size_t c = size_class(bytes);
    if (c < kClasses && l.kept[c] < kKept && l.on) [[likely]] {
        *static_cast<void**>(p) = l.head[c];
        TAVIX_POOL_POISON(p, c * kGrain);
        l.head[c] = p;
        ++l.kept[c];
        return;
    }
    ::operator delete(p);
}

} // namespace tavix::engine::runtime::pool
