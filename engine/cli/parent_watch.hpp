#pragma once
// The watch on the process that started the engine: when it goes away the engine ends at
// once with status 143, whatever it is doing, without clean-up or output.
#include <sys/types.h>

namespace tavix::engine::cli {

inline constexpr int kParentGoneStatus = 143;

// Ends the process with kParentGoneStatus.
[[noreturn]] void exit_with_parent();

// Every second (monotonic clock), compares the parent id with `parent`; never returns.
[[noreturn]] void watch_parent(pid_t parent);

// Starts watch_parent on a detached thread unless the parent is the init process (an
// orphan from the start is never ended on that account). A thread that cannot be started
// is fatal.
void start_parent_watch();

} // namespace tavix::engine::cli
