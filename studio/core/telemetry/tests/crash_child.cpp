// A desktop process that crashes on purpose: `crash_child <reports dir> segv|throw|abort`
// arms the crash reports with an endpoint, tags its scope and crashes as told. As
// `crash_child <reports dir> send <endpoint>` it is a launch with the consent on that sends
// what crashed processes left, waits for the sends and ends.
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/crash.hpp"

#include <chrono>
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
    if (argc == 4 && std::string(argv[2]) == "send") {
        consent::learn_default(true);
        crash::arm(crash::ClientOptions{argv[3], "tavix-studio@0.0.0", "production", std::filesystem::path(argv[1])});
        const bool flushed = crash::flush(std::chrono::seconds(30));
        crash::close(std::chrono::seconds(2));
        return flushed ? 0 : 4;
    }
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
