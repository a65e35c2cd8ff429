// Prints the compiled specification record ("parsed" of a model-check request) of one of the
// benchmark models, built as the compiler would:
//   counters K M       K counters modulo M, one incremented per step (M^K states)
//   mutex N [sym]      N processes with a lock; "sym" declares the process ids symmetric
//   philosophers N     N dining philosophers, left fork first
//   fifo V N [observed]
//                      a queue of at most N values out of V, and the value last received;
//                      "observed" adds the invariant "at most N queued" and the observation
//                      "the queue is full"
//   filter N [broken|unchecked] [lists]
//                      Peterson's filter lock for N processes; "broken" lets a waiting process
//                      pass when no other process is on a higher level (instead of on the same
//                      level or higher), "unchecked" is the broken lock with its invariant
//                      replaced by true; "lists" holds the state in lists indexed by process
//                      and by level (`nth`, `replaceAt`) instead of maps (`get`, `set`)
// The models are built in testing/models/; bench/model_check_vs_spin writes the same ones in
// Promela.
#include "testing/models/models.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace models = tavix::testing::models;

namespace {

int usage() {
    std::fprintf(stderr, "usage: model_check_models counters K M | mutex N [sym] | philosophers N | "
                         "fifo V N [observed] | filter N [broken|unchecked] [lists]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    models::IrBuilder b;
    models::ParsedSpec spec;
    if (args.size() == 3 && args[0] == "counters") {
        spec = models::counters(b, std::atoi(args[1].c_str()), std::atoi(args[2].c_str()));
    } else if ((args.size() == 2 || args.size() == 3) && args[0] == "mutex") {
        spec = models::mutex(b, std::atoi(args[1].c_str()), args.size() == 3 && args[2] == "sym");
    } else if (args.size() == 2 && args[0] == "philosophers") {
        spec = models::philosophers(b, std::atoi(args[1].c_str()));
    } else if ((args.size() == 3 || (args.size() == 4 && args[3] == "observed")) && args[0] == "fifo") {
        spec = models::fifo(b, std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), args.size() == 4);
    } else if (args.size() >= 2 && args.size() <= 4 && args[0] == "filter" && (args.size() < 4 || args[3] == "lists")) {
        const bool lists = args.size() == 4 || (args.size() == 3 && args[2] == "lists");
        const std::string variant = args.size() >= 3 && args[2] != "lists" ? args[2] : "";
        if (!variant.empty() && variant != "broken" && variant != "unchecked") return usage();
        spec = models::filter(b, std::atoi(args[1].c_str()), variant == "broken" || variant == "unchecked",
                              variant != "unchecked", lists ? models::Indexing::Lists : models::Indexing::Maps);
    } else {
        return usage();
    }
    const std::string text = b.parsed_json(spec);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
