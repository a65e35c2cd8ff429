#pragma once
// Thread names. The operating system keeps at most 15 bytes of a thread's name (what `top`,
// `ps -L` and debuggers show); messages want the whole name.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavix::thread {

inline constexpr std::size_t kOsNameBytes = 15; // Linux's TASK_COMM_LEN less the terminating NUL

// The longest prefix of `name` that fits the system's limit without cutting a UTF-8
// sequence in two.
std::string os_thread_name(std::string_view name);

// Names the calling thread: the system gets os_thread_name(name), this_thread_name() the
// whole name.
void name_this_thread(std::string_view name);

// The whole name given to the calling thread, or "" when it was never named.
const std::string& this_thread_name();

} // namespace tavix::thread
