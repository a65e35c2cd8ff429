// A second process for the raw-trace tests: seeds its own store with `runs` runs of the test
// `name` and persists after each one into `dir`, as a daemon flushing again and again would.
#include "engine/oracle/validate/raw_traces.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using namespace tavix::engine::oracle;
    if (argc != 4) {
        std::fputs("usage: raw_traces_writer DIR NAME RUNS\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string name = argv[2];
    const int runs = std::stoi(argv[3]);
    store::TestTraceStore s;
    for (int i = 1; i <= runs; ++i) {
        store::LoggedStep step;
        step.action = "act" + std::to_string(i);
        step.scopes = {"s"};
        if (auto seeded = s.seed_run(name, static_cast<std::uint32_t>(i), {step}, std::nullopt); !seeded) {
            std::fprintf(stderr, "%s\n", seeded.error().c_str());
            return 1;
        }
        if (auto w = validate::persist_raw_traces(s, dir); !w) {
            std::fprintf(stderr, "%s\n", w.error().c_str());
            return 1;
        }
    }
    return 0;
}
