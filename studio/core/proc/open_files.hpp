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

// Connections waiting for their answer that each of a process's `servers` HTTP servers may
// hold: each counts two descriptors (its connection, and room for what its handler opens
// meanwhile), after every server's `reading_cap` connections and a reserve for the model
// server, git's pipes, files and the window. At least a few, whatever the limit.
std::size_t waiting_connections_cap(std::uint64_t open_files, std::size_t servers, std::size_t reading_cap);

} // namespace tavix::studio::proc
