#pragma once
// How many threads this process can run at once.
#include <cstddef>

namespace tavix {

// The CPUs in the process's affinity mask (what `taskset` or a container's cpuset allows), not
// the machine's count; the machine's count when the mask cannot be read; never below 1.
std::size_t available_parallelism();

} // namespace tavix
