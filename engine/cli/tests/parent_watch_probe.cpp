// Starts the parent watch, says "ready" on standard output, then idles for a while: the
// parent-watch test ends this program's parent and expects status 143.
#include "engine/cli/parent_watch.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
    tavix::engine::cli::start_parent_watch();
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(20));
    return 0;
}
