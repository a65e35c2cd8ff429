// Another desktop process of the same data directory: `telemetry_peer <data dir> <n>`
// captures n events into the shared queue, flushing now and then, then drains it.
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/queue.hpp"
#include "studio/core/telemetry/upload.hpp"

#include <string>

int main(int argc, char** argv) {
    using namespace tavix::studio::telemetry;
    if (argc != 3) return 2;
    consent::learn_default(true);
    arm(true, std::filesystem::path(argv[1]), false);
    if (!ARMED.load()) return 1;
    const int n = std::stoi(argv[2]);
    for (int i = 0; i < n; ++i) {
        capture("peer", tavix::json::Json{{"n", i}});
        if (i % 25 == 0) (void)flush_once();
    }
    drain();
    return 0;
}
