#pragma once
// How the process's two HTTP servers (the served port and the operator) fit the process: their
// bounds out of its open-file limit (open_files.hpp), and the shorter deadlines that tests of
// the whole program ask for.
#include "studio/core/proc/open_files.hpp"

#include <chrono>
#include <cstddef>
#include <optional>

namespace tavix::studio::proc {

// The served port and the operator share the process's descriptors.
inline constexpr std::size_t kServersInProcess = 2;

// Each server's bounds under the soft open-file limit in force now.
ConnectionBounds serving_bounds(std::size_t reading_cap);

// The read deadline of both servers when TAVIX_STUDIO_READ_DEADLINE_MS names one from 100 ms to
// 30 s (tests of the whole program: their slow senders then take seconds, not minutes); none
// otherwise.
std::optional<std::chrono::milliseconds> read_deadline_for_tests();

} // namespace tavix::studio::proc
