#include "common/parallelism.hpp"

#include <sched.h>

#include <cerrno>
#include <thread>

namespace tavix {

namespace {

// The number of CPUs in the calling thread's affinity mask; 0 when it cannot be read. A machine
// can have more CPUs than a cpu_set_t holds: the kernel then refuses the set (EINVAL) and a
// larger one is asked for.
std::size_t cpus_in_affinity_mask() {
    cpu_set_t fixed;
    CPU_ZERO(&fixed);
    if (sched_getaffinity(0, sizeof fixed, &fixed) == 0) return static_cast<std::size_t>(CPU_COUNT(&fixed));
    for (std::size_t cpus = 2 * CPU_SETSIZE; errno == EINVAL && cpus <= (std::size_t{1} << 22); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) return 0;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        const int rc = sched_getaffinity(0, bytes, set);
        const int err = errno;
        const std::size_t count = rc == 0 ? static_cast<std::size_t>(CPU_COUNT_S(bytes, set)) : 0;
        CPU_FREE(set);
        if (rc == 0) return count;
        errno = err;
    }
    return 0;
}

} // namespace

std::size_t available_parallelism() {
    if (const std::size_t n = cpus_in_affinity_mask(); n != 0) return n;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

} // namespace tavix
