#pragma once
// The model checker's models, built as the compiler would: the benchmark's models
// (bench/model_check_models prints them, bench/model_check_vs_spin writes the same ones in
// Promela) and the ones the checker's tests search. One builder each, so the tests count the
// states of the very models the benchmark times.
//
// Each function builds its module into `b` and gives the record's parts; a test may declare
// more operators into the same module afterwards (its properties) and name them. The
// benchmark's figures are only comparable run to run while these stay as they are: a change
// here is a new model, not a tuning.
#include "testing/ir_builder/ir_builder.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavix::testing::models {

using ir::IrBuilder;
using ir::ParsedSpec;

// The name of counter i of `counters`: "x<i>".
std::string counter(int i);

// k counters x0..x(k-1), each from 0 and by one modulo m; a step (actionAny over k
// alternatives) increments one of them: m^k states, k successors each. No properties.
ParsedSpec counters(IrBuilder& b, int k, int m);

// n processes P0..P(n-1) (unit variants) and a lock: `pc` maps each process to 0 idle,
// 1 waiting or 2 critical; `lock` is the set of holders. A step picks a process (`oneOf`) and
// then one of three guarded actions, so each level has two choice points and the state holds
// a map and a set. Invariant `exclusive`: at most one holder. 2^n + n * 2^(n-1) states; with
// the process ids declared symmetric, 2n + 1.
ParsedSpec mutex(IrBuilder& b, int n, bool symmetric);

// n dining philosophers, left fork first: ph<i> is 0 thinking, 1 holding the left fork,
// 2 eating; fork<i> is held or not.
ParsedSpec philosophers(IrBuilder& b, int n);

// A queue of at most `slots` values out of 0..values-1 (`queue`, oldest first) and the value
// received last (`last`, -1 before the first): 4 x (values^(slots+1) - 1) / (values - 1)
// states. `observed` adds invariant `bounded` (at most `slots` values queued) and observation
// `full` (exactly `slots`: 4 x values^slots states).
ParsedSpec fifo(IrBuilder& b, int values, int slots, bool observed = false);

// How a model holds its per-process state: maps over the process ids (`get`, `set`), or lists
// indexed by them (`nth`, `replaceAt`).
enum class Indexing { Maps, Lists };

// Peterson's filter lock for n processes, invariant `exclusive`. `broken` lets a waiting
// process pass when no other process is on a higher level (instead of on the same level or
// higher); without `checked` the invariant is true. Both indexings have the same states.
ParsedSpec filter(IrBuilder& b, int n, bool broken, bool checked, Indexing indexing = Indexing::Maps);

// k tokens 1..k, each with a count modulo m (m even): `held` maps each token whose count is
// not 0 to its count, so a count leaving 0 adds a key and one coming back removes it (the map
// is rebuilt without it); `odd` is the set of tokens with an odd count, so elements come and
// go as well. A step picks a token and counts it up: m^k states, k successors each, paths
// hundreds of levels deep. Observation `allHeld`: every token held, in (m-1)^k states.
ParsedSpec tokens(IrBuilder& b, int k, int m);

// The corpus: protocols written the way their descriptions read, as users write models (texts
// for program counters, records, sets of messages, lists of lists, folds and lambdas), not in
// the shapes the checker's fast paths were cut for. Every unchanged variable is written
// `assign(x, x)`. bench/model_check_vs_spin checks each against its Promela twin.

// Peterson's filter lock for n processes over lists (`level`, `victim`, `pc`), as it is
// usually written out: one `oneOf` over the processes and five alternatives inline in one
// `actionAny` (enter, name itself victim, climb a level, enter the critical section, leave),
// the waiting guard spelled over literal indices (an `and` of n `or`s of `nth(level, k)`) and
// invariant `exclusive` a sum of `ite`s. The states of `filter` (4,752 for 4 processes).
ParsedSpec filter_inline(IrBuilder& b, int n);

// Lamport's bakery lock for processes 1..n: `pc` maps each process to a text ("ncs",
// "choose", "doorway", "checkChoosing", "checkNumber", "cs"), `number` and `choosing` are maps
// of tickets and flags built with `mapBy`, the highest ticket is a `fold` over a lambda, and
// `j` maps each process to the index of its wait loop. A ticket is only drawn while the
// highest is below `max_ticket` (tickets grow without bound otherwise). Invariant `mutex`.
ParsedSpec bakery(IrBuilder& b, int n, int max_ticket);

// Chang and Roberts' leader election on a ring of n nodes (ids a fixed permutation of 1..n):
// `chans` is a list of n lists, chans[i] the ids on their way to node i, oldest first
// (`append`, `head`, `tail`, nested `replaceAt`); `participant` and `leader` are lists of
// Booleans. Invariant `oneLeader`: at most one leader.
ParsedSpec ring(IrBuilder& b, int n);

// Two-phase commit with participants 1..n: `rm` maps each participant to a record (its
// "state" and its "vote", texts, updated with `with` and `set`), the coordinator `tm` is a
// text, and `msgs` is the growing set of messages sent, records of a "type" and an "rm" (0 for
// the coordinator's decision). Invariant `consistent`: no participant committed while another
// aborted. `one_vote` lets the coordinator commit on the first vote instead of all of them, so
// the invariant fails.
ParsedSpec commit(IrBuilder& b, int n, bool one_vote);

// A network as the set of messages in flight (`net`, tuples of a kind, a client and a sequence
// number; sent with `union`, received with `exclude`, picked with `oneOf`): k clients each send
// a request numbered by their `seq` (modulo m), retry it while `waiting`, and take the reply to
// it; a server answers any request it receives, and the network may lose any message. The
// clients do not share anything, so the states are those of one client to the power k.
ParsedSpec network(IrBuilder& b, int k, int m);

// n dining philosophers, left fork first, with the states as texts in a list ("thinking",
// "hungry" holding the left fork, "eating") and the forks as a list of Booleans; invariant
// `neighboursApart` is a `forall` over a lambda. The states of `philosophers`.
ParsedSpec philosophers_lists(IrBuilder& b, int n);

// The second corpus: protocols of areas the first does not cover, written blind (by someone
// who had not read the checker) from the protocols' descriptions, as users write them: records
// holding sets, maps of records and maps keyed by records, lists changed at a computed
// position, sets of sets, user operators with parameters in guards, actions and invariants,
// quantified invariants, lets, tuples, folds and filters. Every unchanged variable is written
// `assign(x, x)`. bench/model_check_vs_spin checks each against its Promela twin.

// MSI cache coherence for caches 1..n with a directory that serves one request at a time:
// `cache` maps each cache to a record of its line's "state" ("I", "S", "M", or waiting for the
// directory: "IS" a read miss, "IM" a write miss, "SM" an upgrade) and "data" (0..values-1, 0
// while invalid); `reqs` is the directory's queue of requests, records of a "kind" ("read" or
// "write") and the requester "who"; `dir` is a record of the "sharers" (a set) and the "owner"
// (0 for none); `mem` is memory's value; `txn` is the request served, a record of its "kind"
// ("none" between requests), "who" and the set of caches whose answer it awaits ("acks"). A
// read waits for the owner, who writes back and keeps a shared copy; a write waits until every
// other holder has given up its line (an upgrade overtaken so becomes a write miss); a modified
// line takes stores; a line not awaited may be dropped. Invariants `singleWriter`,
// `cleanShared` (a shared line holds memory's value), `directoryAgrees` and `requestsAgree`
// (the lines waiting are those queued, a `foldl` over the queue, and the one served). With
// `forgets_owner` a write asks only the sharers, so that a modified line elsewhere survives
// it: `singleWriter` fails.
ParsedSpec msi_directory(IrBuilder& b, int n, int values, bool forgets_owner);

// Go-back-N: a sender passes the texts of `Input` (messages of them) to a receiver in frames
// numbered modulo window + 1, at most `window` unacknowledged, over two lossy FIFO channels of
// `capacity` frames and acks (lists; a frame or ack lost at any position, `removeAt` of
// `slice`s and `concat`). `sender` is a record of the window's "base" and the "next" frame,
// `receiver` one of the frame "expected" and the list "delivered"; frames are records of a
// "seq" and "data"; the receiver acknowledges with the number it expects next, the sender moves
// its base to the outstanding frame an ack names (a `filter` over a range and a `fold`) and on
// a timeout sends the window again. Invariants `inOrder` (what was delivered is a prefix of
// `Input`) and `windowBounds`. With `short_numbers` the frames are numbered modulo the window,
// so that an old frame passes for a new one: `inOrder` fails.
ParsedSpec sliding_window(IrBuilder& b, int messages, int window, int capacity, bool short_numbers);

// Single-decree Paxos as Lamport writes it, for acceptors 1..n, ballots 0..ballots-1 and
// values "v1".."v<values>": `maxBal`, `maxVBal` and `maxVal` map each acceptor to the ballot
// it joined last and its last vote (-1 and "none" before any); the messages sent are sets of
// ballots (`msgs1a`) and of records (`msgs1b`, `msgs2a`); `votes` maps records of an acceptor
// and a ballot to the value voted. The quorums are the majorities (`filter` over a
// `powerset`); a value may be proposed in a ballot when a whole quorum has joined it (the
// acceptors of its reports, a `map`, equal the quorum) and none of them voted or the value is
// that of the highest vote reported. Invariants `agreement` (at most one value chosen: a
// `filter` over a user operator holding `exists` over ballots and quorums of `forall` over
// the quorum) and `votesBehindJoins`. With `any_value` a leader proposes any value once a
// quorum has joined: `agreement` fails.
ParsedSpec paxos(IrBuilder& b, int n, int ballots, int values, bool any_value);

// A readers-writers lock for processes 1..n that admits in order of arrival: `pc` maps each
// process to a text ("idle", "waiting", "reading", "writing"), `queue` is the list of requests
// waiting, tuples of a process and a kind ("read" or "write"), `readers` the set of readers and
// `writer` the writer (0 for none). A request joins the queue; the oldest is admitted, a reader
// while no one writes, a writer while no one reads or writes. Invariants `exclusion`,
// `queueMatches` (the processes queued, a `foldl` over the queue, are the waiting ones, each
// once) and `holdersMatch`. With `past_readers` a writer is admitted while others read:
// `exclusion` fails.
ParsedSpec readers_writers(IrBuilder& b, int n, bool past_readers);

// Chandy and Lamport's snapshot of a bank of processes 1..k, each starting with `start`:
// `balance` and `recorded` (-1 before the process records its state) map the processes to
// amounts; `chan` maps each channel, a tuple of its sender and receiver, to the list of its
// messages, variants "Money" (an amount of 1..amounts) and "Marker"; `inTransit` maps the
// channels to the money recorded on them and `closed` is the set of channels whose recording
// ended. Money is sent while a channel holds fewer than `capacity` messages (`setBy` over a
// lambda); any process may start the snapshot; a process records its balance at its first
// marker, sends markers on its channels out (a `fold` of `setBy`s) and counts the money that
// reaches it on a channel until that channel's marker (`matchVariant`). Invariants
// `moneyConserved` (balances and money under way, `fold`s and a `foldl` over each channel) and
// `snapshotAddsUp` (a finished snapshot holds all the money). With `forgets_transit` the money
// under way is not recorded: `snapshotAddsUp` fails.
ParsedSpec snapshot(IrBuilder& b, int k, int start, int amounts, int capacity, bool forgets_transit);

// Steps that meet evaluation errors between their successors, in x and y: an error abandons
// the rest of its state's step, so what the step's choices hold after it is never reached (one
// worker's answer, which the parallel search must give at every timing).
enum class ErrorShape {
    // From (x, 0), x below n: the step's first choice counts x up, its second fails, and the
    // alternative after them would set y to 1, which invariant `yZero` rejects: n + 1 states,
    // each with an error, no violation.
    ThenViolation,
    // The same with observation `yOne` in place of the invariant: never observed.
    ThenObserved,
    // The alternative after them divides by zero: a second error finding, never reached.
    ThenError,
    // Init picks a in 0..2 and then c, whose second value fails: the first initial state's
    // n + 1 states only (x counts up to n), one error. Invariant `yZero` holds throughout.
    InInit,
    // A step picks p (x or y to count up, each below n) and inside it q, whose second value
    // fails: x's n + 1 states only, each with an error.
    InNestedChoice,
};
ParsedSpec step_errors(IrBuilder& b, ErrorShape shape, int n);

// Participants 1..participants with records in a map `rm` (a "state" and an "n"): a step sets
// a participant's record with chains of `with`s to what it mostly holds already (then a
// stutter), or once (`t`) puts the integer 7 in a participant's place, where the chains and
// the field read fail (error findings).
ParsedSpec records_set_again(IrBuilder& b, int participants);

// A model by the name and arguments bench/model_check_models takes ("paxos 4 2 2",
// "snapshot 2 3 2 2 forgets-transit"), or nothing for words that name none.
std::optional<ParsedSpec> by_name(IrBuilder& b, const std::vector<std::string>& args);
inline constexpr const char* kByNameUsage =
    "counters K M | mutex N [sym] | philosophers N | fifo V N [observed] | filter N [broken|unchecked] [lists] | "
    "filter N inline | bakery N T | ring N | commit N [one-vote] | network K M | philosophers N lists | "
    "msi N V [forgets-owner] | window N W C [short-seq] | paxos N B V [any-value] | rwlock N [past-readers] | "
    "snapshot K S A C [forgets-transit] | errors violation|observed|error|init|nested N | records-again N";

} // namespace tavix::testing::models
