#include "engine/runtime/pool.hpp"

#include "engine/runtime/fast_paths.hpp"

namespace tavix::engine::runtime::pool {

thread_local constinit FreeLists t_lists{};

namespace {

// Gives the thread's blocks back when it ends; later frees go to the general allocator.
struct Drain {
    ~Drain() {
        FreeLists& l = t_lists;
        l.on = false;
        for (std::size_t c = 0; c < kClasses; ++c) {
            while (void* p = l.head[c]) {
                TAVIX_POOL_UNPOISON(p, c * kGrain);
                l.head[c] = *static_cast<void**>(p);
                ::operator delete(p);
            }
            l.kept[c] = 0;
        }
    }
};

} // namespace

void* first_allocation(std::size_t bytes) {
    thread_local Drain drain;
    (void)drain;
    FreeLists& l = t_lists;
    l.started = true;
    l.on = fast_paths().pooled_cells && !kSanitized;
    return ::operator new(size_class(bytes) * kGrain);
}

} // namespace tavix::engine::runtime::pool
