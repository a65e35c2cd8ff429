// A desktop process that crashes on purpose: `crash_child <reports dir> segv|throw|abort`
// arms the crash reports with an endpoint, tags its scope and crashes as told.
#include "studio/core/telemetry/crash.hpp"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

volatile std::uintptr_t g_nowhere = 8;

[[gnu::noinline]] void write_nowhere() {
    *reinterpret_cast<volatile int*>(g_nowhere) = 1;
}

[[gnu::noinline]] void throw_uncaught(const std::string& where) {
    throw std::runtime_error("gave up in " + where);
}

} // namespace

int main(int argc, char** argv) {
    using namespace tavix::studio::telemetry;
    if (argc != 3) return 2;
    crash::arm(crash::ClientOptions{"https://0123456789abcdef@127.0.0.1:9/1", "tavix-studio@0.0.0", "production",
                                    std::filesystem::path(argv[1])});
    if (!crash::armed()) return 1;
    crash::set_tag("distinct_id", "crashed-distinct-id");
    crash::set_tag("app_session_id", "crashed-session-id");
    const std::string how = argv[2];
    if (how == "segv") write_nowhere();
    if (how == "abort") std::abort();
    if (how == "throw") {
        const char* home = std::getenv("HOME");
        // Thrown on a thread of its own: nothing catches it there.
        std::thread([home] { throw_uncaught(home ? home : "?"); }).join();
    }
    return 3;
}
