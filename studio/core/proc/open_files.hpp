#pragma once
// The open-file limit of a process that serves many connections. The served mode and the
// window raise their soft limit to the hard one at start; every child started after that
// gets the soft limit back that the process had, since programs that use select() or size
// tables by the limit expect the usual one.
//
// The limit is the process's own attribute, so the soft limit to give back is kept here, set
// once by the raise.
#include "common/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tavix::studio::proc {

struct OpenFileLimit {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;
};

// This process's limit now ("unlimited" reads as UINT64_MAX).
OpenFileLimit open_file_limit();

// Raises the soft limit to the hard one (to the system's ceiling on descriptors when the
// hard limit is unlimited), and from then on children get the soft limit this process had.
// The limit in force afterwards; the error is the system's text, and the limit stays.
[[nodiscard]] Result<OpenFileLimit> raise_open_file_limit();

// The soft limit a child is given, when this process raised its own above it.
std::optional<std::uint64_t> child_open_file_limit();

// What each of a process's `servers` HTTP servers may hold besides its `reading_cap`
// connections without a complete request, out of one open-file budget: after every server's
// reading cap and a reserve for the model server, git's pipes, files and the window, each server
// has an equal share of what is left. A quarter of a share is for standing streams, one
// descriptor each; the rest for connections waiting for their answer, two each (the connection,
// and room for what its handler opens meanwhile). Of those waiting places, three quarters at
// most may wait on model servers: the rest is room for the commands that need none.
struct ConnectionBounds {
    std::size_t waiting = 0;
    std::size_t streams = 0;
    std::size_t model_server_waiting = 0;
};
ConnectionBounds connection_bounds(std::uint64_t open_files, std::size_t servers, std::size_t reading_cap);

} // namespace tavix::studio::proc
