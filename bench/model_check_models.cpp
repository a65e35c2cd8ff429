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
#include <string>
#include <vector>

namespace models = tavix::testing::models;

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    models::IrBuilder b;
    const std::optional<models::ParsedSpec> spec = models::by_name(b, args);
    if (!spec) {
        std::fprintf(stderr, "usage: model_check_models %s\n", models::kByNameUsage);
        return 2;
    }
    const std::string text = b.parsed_json(*spec);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
