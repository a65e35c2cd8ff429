#pragma once
// The coroutine type of the core's runtime, for declarations. Headers include this; only the
// .cpp files that start, run or wait on tasks include rt.hpp, with Asio's io_context, timers
// and co_spawn.
#include <boost/asio/awaitable.hpp>

namespace tavix::studio::rt {

template <typename T> using Task = boost::asio::awaitable<T>;

} // namespace tavix::studio::rt
