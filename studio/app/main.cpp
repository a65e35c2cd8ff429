#include "studio/app/studio_main.hpp"

#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv, argv + argc);
    const int status = tavix::studio::app::studio_main(args);
    // Threads of the runtime and the services may still run: end without unwinding them.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}
