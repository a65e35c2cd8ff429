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
// The corpus, protocols written as users write them (testing/models/models.hpp):
//   filter N inline    the filter lock over lists, its guard spelled out over literal indices
//   bakery N T         Lamport's bakery lock for N processes, tickets up to T
//   ring N             Chang and Roberts' leader election on a ring of N nodes
//   commit N [one-vote]
//                      two-phase commit with N participants; "one-vote" commits on the first
//                      vote (its invariant fails)
//   network K M        K clients with requests numbered modulo M over a set of messages
//   philosophers N lists
//                      N dining philosophers with texts and Booleans in lists
// The second corpus, protocols of other areas written blind (testing/models/models.hpp):
//   msi N V [forgets-owner]
//                      MSI cache coherence for N caches with a directory, values modulo V;
//                      "forgets-owner" invalidates only the sharers on a write (its invariant
//                      fails)
//   window N W C [short-seq]
//                      Go-back-N passing N messages with a window of W over lossy channels of C
//                      frames; "short-seq" numbers the frames modulo W instead of W + 1 (its
//                      invariant fails)
//   paxos N B V [any-value]
//                      single-decree Paxos with N acceptors, B ballots and V values;
//                      "any-value" lets a leader propose any value (its invariant fails)
//   rwlock N [past-readers]
//                      a readers-writers lock for N processes admitting in order of arrival;
//                      "past-readers" admits a writer while others read (its invariant fails)
//   snapshot K S A C [forgets-transit]
//                      Chandy and Lamport's snapshot of K processes starting with S each,
//                      sending amounts of 1..A over channels of C messages; "forgets-transit"
//                      records no money under way (its invariant fails)
// Evaluation errors where work is split (bench/parallel_exactness):
//   errors SHAPE N     a step that meets an error between its successors, over 0..N; SHAPE is
//                      violation, observed, error, init or nested (models::ErrorShape)
//   records-again N    records set again with N participants
// The models are built in testing/models/; bench/model_check_vs_spin writes the same ones in
// Promela.
#include "testing/models/models.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace models = tavix::testing::models;

namespace {

int usage() {
    std::fprintf(stderr, "usage: model_check_models counters K M | mutex N [sym] | philosophers N | "
                         "fifo V N [observed] | filter N [broken|unchecked] [lists] | filter N inline | bakery N T | "
                         "ring N | commit N [one-vote] | network K M | philosophers N lists | "
                         "msi N V [forgets-owner] | window N W C [short-seq] | paxos N B V [any-value] | "
                         "rwlock N [past-readers] | snapshot K S A C [forgets-transit] | "
                         "errors violation|observed|error|init|nested N | records-again N\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    models::IrBuilder b;
    models::ParsedSpec spec;
    auto arg = [&args](std::size_t i) { return std::atoi(args[i].c_str()); };
    if (args.size() == 3 && args[0] == "counters") {
        spec = models::counters(b, std::atoi(args[1].c_str()), std::atoi(args[2].c_str()));
    } else if ((args.size() == 2 || args.size() == 3) && args[0] == "mutex") {
        spec = models::mutex(b, std::atoi(args[1].c_str()), args.size() == 3 && args[2] == "sym");
    } else if (args.size() == 3 && args[0] == "philosophers" && args[2] == "lists") {
        spec = models::philosophers_lists(b, arg(1));
    } else if (args.size() == 3 && args[0] == "filter" && args[2] == "inline") {
        spec = models::filter_inline(b, arg(1));
    } else if (args.size() == 3 && args[0] == "bakery") {
        spec = models::bakery(b, arg(1), arg(2));
    } else if (args.size() == 2 && args[0] == "ring") {
        spec = models::ring(b, arg(1));
    } else if ((args.size() == 2 || (args.size() == 3 && args[2] == "one-vote")) && args[0] == "commit") {
        spec = models::commit(b, arg(1), args.size() == 3);
    } else if (args.size() == 3 && args[0] == "network") {
        spec = models::network(b, arg(1), arg(2));
    } else if ((args.size() == 3 || (args.size() == 4 && args[3] == "forgets-owner")) && args[0] == "msi") {
        spec = models::msi_directory(b, arg(1), arg(2), args.size() == 4);
    } else if ((args.size() == 4 || (args.size() == 5 && args[4] == "short-seq")) && args[0] == "window") {
        spec = models::sliding_window(b, arg(1), arg(2), arg(3), args.size() == 5);
    } else if ((args.size() == 4 || (args.size() == 5 && args[4] == "any-value")) && args[0] == "paxos") {
        spec = models::paxos(b, arg(1), arg(2), arg(3), args.size() == 5);
    } else if ((args.size() == 2 || (args.size() == 3 && args[2] == "past-readers")) && args[0] == "rwlock") {
        spec = models::readers_writers(b, arg(1), args.size() == 3);
    } else if ((args.size() == 5 || (args.size() == 6 && args[5] == "forgets-transit")) && args[0] == "snapshot") {
        spec = models::snapshot(b, arg(1), arg(2), arg(3), arg(4), args.size() == 6);
    } else if (args.size() == 3 && args[0] == "errors") {
        const std::map<std::string, models::ErrorShape> shapes = {{"violation", models::ErrorShape::ThenViolation},
                                                                  {"observed", models::ErrorShape::ThenObserved},
                                                                  {"error", models::ErrorShape::ThenError},
                                                                  {"init", models::ErrorShape::InInit},
                                                                  {"nested", models::ErrorShape::InNestedChoice}};
        const auto shape = shapes.find(args[1]);
        if (shape == shapes.end()) return usage();
        spec = models::step_errors(b, shape->second, arg(2));
    } else if (args.size() == 2 && args[0] == "records-again") {
        spec = models::records_set_again(b, arg(1));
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
