#pragma once
// The process's standard streams as the engine's progress and event lines use them: one
// re-entrant lock for standard error (a line written under it is never cut by another
// thread's line), outputs over the two descriptors, and the stop of the program when a line
// cannot be written. The lock and the outputs live until the process ends (detached threads
// write through them after main has returned).
#include "engine/ktf/output.hpp"

#include <mutex>
#include <string_view>

namespace tavix::engine::io {

// Held for the whole of a line on standard error; re-entrant, so a writer may call another.
std::unique_lock<std::recursive_mutex> lock_stderr();

// Unbuffered outputs over descriptors 2 and 1 (every piece written at once).
ktf::Output& stderr_output();
ktf::Output& stdout_output();

// A line the program's interface promises could not be written: there is no caller to hand
// the failure to, so the program stops with "<message>: <error>".
[[noreturn]] void stop_program(std::string_view message, std::string_view error);

} // namespace tavix::engine::io
