#pragma once
// SIGINT and SIGTERM turned into one call of a callback on a watcher thread.
#include <functional>

namespace tavix::studio::proc {

// Installs handlers that only write a byte to a self-pipe; a watcher thread waits for it,
// sets both signals back to their default action (a second signal ends the process) and
// runs the callback once. Without a pipe no handler is installed and the callback is dropped.
void on_termination_signal(std::function<void()> callback);

} // namespace tavix::studio::proc
