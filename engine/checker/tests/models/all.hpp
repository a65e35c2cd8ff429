#pragma once
// Every model of the checker's tests and of the benchmark (its corpora too) at a small size, with
// what each is there for: its distinct states and findings. The fast paths' tests search them all
// (FastPaths.*), and bench/fast_path_counts finds which paths served on which of them.
#include "engine/checker/tests/models/choices.hpp"
#include "engine/checker/tests/models/codes.hpp"
#include "engine/checker/tests/models/containers.hpp"
#include "engine/checker/tests/models/counters.hpp"
#include "engine/checker/tests/models/found_by_audit.hpp"
#include "engine/checker/tests/models/guards.hpp"
#include "engine/checker/tests/models/held_domains.hpp"
#include "engine/checker/tests/models/kept_properties.hpp"
#include "engine/checker/tests/models/labels.hpp"
#include "engine/checker/tests/models/list_kinds.hpp"
#include "engine/checker/tests/models/memo_choices.hpp"
#include "engine/checker/tests/models/mutex.hpp"
#include "engine/checker/tests/models/nested.hpp"
#include "engine/checker/tests/models/queue.hpp"
#include "engine/checker/tests/models/records_of_equal_forms.hpp"
#include "engine/checker/tests/models/records_set_again.hpp"
#include "engine/checker/tests/models/slot_choices.hpp"
#include "engine/checker/tests/models/texts.hpp"
#include "engine/checker/tests/models/tickets.hpp"
#include "engine/checker/tests/models/tokens.hpp"
#include "engine/checker/tests/models/widening.hpp"

#include "common/check.hpp"
#include "testing/ir_builder/fixtures.hpp"
#include "testing/ir_builder/fn.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavix::engine::checker::testing_models {

// The undo codes' table of each search: a few more values than a slot's code can name, so
// that a model's path fills it after a few hundred levels (Codes).
inline constexpr std::size_t kUndoCodes = 600;

struct Model {
    const char* name;
    tavix::testing::Fn<io::ParsedTavix()> spec;
    // What the model is there for: its distinct states and its findings (trace files).
    std::uint64_t visited;
    std::size_t findings;
    // A model that reads the recorded trace counts what the path to each state was, which
    // depends on which worker got there first: it is compared on 1 worker only.
    bool one_worker_only = false;
};

inline io::ParsedTavix counters(int k, int m, std::vector<std::string> invariants,
                                std::vector<std::string> observations, const char* init = "init",
                                const char* step = "step") {
    Counters model(k, m);
    return model.spec(invariants, observations, init, step);
}

// A benchmark model with nothing declared beside it.
inline io::ParsedTavix bench(const tavix::testing::Fn<tavix::testing::ir::ParsedSpec(B&)>& make) {
    B b;
    const tavix::testing::ir::ParsedSpec parts = make(b);
    return testing_models::parsed(parts, b);
}

inline io::ParsedTavix fixture(const std::string& name) {
    for (const auto& f : tavix::testing::ir::fixtures())
        if (f.name == name) return bench(f.build);
    TAVIX_CHECK_MSG(false, "no fixture " + name);
    return {};
}

inline const std::vector<Model>& all_models() {
    using models::Indexing;
    static const std::vector<Model> kModels = {
        // The checker's tests: violations behind violations, an evaluation error, both, no
        // initial state, a stuttering step, a violation far from the start, many findings on
        // shared paths, an invariant over the recorded trace.
        {"counters 3 mod 3", [] { return counters(3, 3, {"sumBounded"}, {}); }, 27, 0},
        {"counters 2 mod 4, observed", [] { return counters(2, 4, {}, {"firstZero"}); }, 16, 0},
        {"counters 4 mod 5, violated", [] { return counters(4, 5, {"firstBelow2"}, {"firstZero"}); }, 375, 1},
        {"counters 3 mod 3, error", [] { return counters(3, 3, {"err111"}, {}); }, 27, 1},
        {"counters 3 mod 3, violation and error",
         [] {
             return counters(3, 3, {"firstBelow2", "err111"}, {"firstZero"});
         },
         26, 2},
        {"counters, no initial state", [] { return counters(3, 3, {"firstBelow2"}, {"firstZero"}, "never"); }, 0, 0},
        {"counters, stuttering step", [] { return counters(3, 3, {}, {}, "init", "stutter"); }, 1, 0},
        {"counters 3 mod 5, far violation", [] { return counters(3, 5, {"notAllMax"}, {"firstZero"}); }, 125, 1},
        {"counters 4 mod 5, deep findings", [] { return counters(4, 5, {"lastBelow2"}, {"firstZero"}); }, 375, 1},
        {"counters 2 mod 3, trace read", [] { return counters(2, 3, {"pathShort"}, {}); }, 6, 1, true},
        {"mutex 5", [] { return Mutex(5, false).spec(); }, 112, 0},
        {"mutex 5 symmetric", [] { return Mutex(5, true).spec(); }, 11, 0},
        {"tokens 5 mod 4", [] { return Tokens(5, 4).spec(); }, 1024, 0},
        {"queue of 2 values, 8 slots, with its shadow", [] { return Queue(2, 8).spec(); }, 3 * 511, 0},
        // A violation, missing keys (the keys listed) and an index past the end.
        {"containers leaving their shape", [] { return Containers().spec(); }, 220, 5},
        // Alternatives that put back what they wrote and alternatives that do not, a nested
        // choice, and a step that moves the current state (`expect`).
        {"choices of every kind", [] { return Choices(5).spec(); }, 25, 1},
        // Texts of several lengths in a flat map, records in a map, a set of records.
        {"texts and records", [] { return Texts().spec(); }, 720, 1},
        // A list of every element kind in turn, each of another length, before a counter.
        {"lists of every element kind", [] { return testing_models::ListKinds().spec(); }, 16, 0},
        // Folds over lambdas of two parameters and operators of two parameters, a choice over
        // a set of process ids; a division by zero inside an operator, and a violation.
        {"tickets 3 up to 3", [] { return Tickets(3, 3, false, false).spec(); }, 140, 0},
        {"tickets 3 up to 3, broken", [] { return Tickets(3, 3, true, false).spec(); }, 248, 1},
        {"tickets 3 up to 3, failing", [] { return Tickets(3, 3, false, true).spec(); }, 116, 1},
        // Guards that pass over runs of candidates, a choice after the picked one's, a set of
        // texts picked from and a map no row holds.
        {"guards 4", [] { return Guards(4).spec(); }, 648, 1},
        {"containers inside containers", [] { return Nested().spec(); }, 2048, 0},
        // Texts in a map guarding the alternatives of one binding, some rejecting every process.
        {"labels", [] { return Labels().spec(); }, 26, 1},
        // Alternatives bound over a range and led by slot guards, passed over where their
        // guards reject every process: a choice inside a choice, a guard that holds before a
        // conjunct that fails, an empty range, the choice's point running out after one passed
        // over, an error raised after some were.
        {"slot-led choices", [] { return SlotChoices().spec(); }, 104, 1},
        // Old values by code and by word, past what the codes' table holds.
        {"old values by code", [] { return Codes(700).spec(); }, 1402, 1},
        // Choices over sets the state's memoised definitions give.
        {"choices over held domains", [] { return HeldDomains().spec(); }, 16, 0},
        // Chains of `with`s setting a row's records to what they hold, and failing on an integer.
        {"records set again", [] { return RecordsSetAgain().spec(); }, 24, 1},
        // Records equal by value whose fields are of two forms, compared after a set hashed them.
        {"records of equal forms", [] { return RecordsOfEqualForms().spec(); }, 3, 0},
        // Memoised definitions read again after successors seen before, one making a choice.
        {"memo choices", [] { return MemoChoices().spec(); }, 16, 1},
        // Equal values of two kinds (a range and the set of its integers), and an element looked
        // up before the set that holds it is made.
        {"a range made a set", [] { return RangeMadeASet().spec(); }, 6, 0},
        {"a member of its singleton", [] { return MemberOfItsSingleton().spec(); }, 4, 0},
        // A variable of a range and sets, filtered (held as a general value).
        {"a filter of a general set", [] { return FilterOfAGeneralSet().spec(); }, 5, 0},
        // An initial state that reads its own variable: an error, no state.
        {"an init that reads its variable", [] { return InitReadsItsVariable().spec(); }, 0, 1},
        // A computed element asked of a set held as a general value.
        {"a member of a general set", [] { return MemberOfAGeneralSet().spec(); }, 2, 0},
        // An `or` of choices: the second's alternatives after the first's have all been tried,
        // and after a binding over the empty set.
        {"an or after a wrapped choice", [] { return OrAfterAWrappedChoice().spec(); }, 3, 0},
        {"an or after a binding over the empty set", [] { return OrBindingOverEmptySet().spec(); }, 3, 0},
        // A range held as a general value compared with the set of its integers held as a mask.
        {"a range equal to its set", [] { return RangeEqualsItsSet().spec(); }, 2, 1},
        // A filter of a general set whose predicate compares a set the general operator makes.
        {"a filter reading its set", [] { return FilterReadingItsSet().spec(); }, 3, 0},
        // A state left with a variable unset, whose step fails after a write, and its sibling.
        {"a sibling after an error", [] { return UnsetThenSibling().spec(); }, 3, 2},
        {"a sibling after an error under a let", [] { return UnsetThenSiblingUnderALet().spec(); }, 3, 2},
        // A set taken through an `ite` from a set of another element list.
        {"a set of another list", [] { return SetOfAnotherList().spec(); }, 3, 0},
        // A set of another element list that a bounded fold's accumulator meets after its rounds.
        {"a fold of a late set of another list", [] { return FoldOfALateSetOfAnotherList().spec(); }, 23, 0},
        // State checks kept by the words they read, each broken by a change of some of them.
        {"kept state checks, a sum", [] { return KeptProperties(0).spec(); }, 552, 1},
        {"kept state checks, a general word", [] { return KeptProperties(1).spec(); }, 552, 1},
        {"kept state checks, a fold", [] { return KeptProperties(2).spec(); }, 520, 1},
        {"kept state checks, an error", [] { return KeptProperties(3).spec(); }, 192, 1},
        // The compiler's fixtures that the checker accepts (records, variants, a user operator
        // with parameters, a lambda; each state check meets an error in the first state).
        {"fixture counter", [] { return fixture("counter"); }, 1, 1},
        {"fixture structures", [] { return fixture("structures"); }, 1, 1},
        // The benchmark's models.
        {"bench counters 4 mod 6", [] { return bench([](B& b) { return models::counters(b, 4, 6); }); }, 1296, 0},
        {"bench mutex 6 symmetric", [] { return bench([](B& b) { return models::mutex(b, 6, true); }); }, 13, 0},
        {"bench philosophers 5", [] { return bench([](B& b) { return models::philosophers(b, 5); }); }, 82, 0},
        {"bench fifo 3 values 4", [] { return bench([](B& b) { return models::fifo(b, 3, 4); }); }, 484, 0},
        {"bench fifo 3 values 7, observed", [] { return bench([](B& b) { return models::fifo(b, 3, 7, true); }); },
         13'120, 0},
        {"bench filter 4, maps",
         [] { return bench([](B& b) { return models::filter(b, 4, false, true, Indexing::Maps); }); }, 4752, 0},
        {"bench filter 4, lists",
         [] { return bench([](B& b) { return models::filter(b, 4, false, true, Indexing::Lists); }); }, 4752, 0},
        {"bench filter 3 broken, maps",
         [] { return bench([](B& b) { return models::filter(b, 3, true, true, Indexing::Maps); }); }, 1563, 1},
        {"bench filter 3 broken, lists",
         [] { return bench([](B& b) { return models::filter(b, 3, true, true, Indexing::Lists); }); }, 1563, 1},
        {"bench filter 3 unchecked, lists",
         [] { return bench([](B& b) { return models::filter(b, 3, true, false, Indexing::Lists); }); }, 1572, 0},
        // The corpus, protocols as users write them: texts, records, sets of messages, lists of
        // lists, folds and lambdas.
        {"corpus filter 3 inline", [] { return bench([](B& b) { return models::filter_inline(b, 3); }); }, 288, 0},
        {"corpus bakery 3, tickets up to 2", [] { return bench([](B& b) { return models::bakery(b, 3, 2); }); }, 2296,
         0},
        {"corpus ring 5", [] { return bench([](B& b) { return models::ring(b, 5); }); }, 265, 0},
        {"corpus commit 3", [] { return bench([](B& b) { return models::commit(b, 3, false); }); }, 160, 0},
        {"corpus commit 3 on one vote", [] { return bench([](B& b) { return models::commit(b, 3, true); }); }, 298, 1},
        {"corpus network 2 mod 2", [] { return bench([](B& b) { return models::network(b, 2, 2); }); }, 1764, 0},
        {"corpus philosophers 5 lists", [] { return bench([](B& b) { return models::philosophers_lists(b, 5); }); }, 82,
         0},
        // The second corpus, written blind: records holding sets, maps of records and maps keyed
        // by records, lists changed at computed positions, sets of sets, variants, user
        // operators with parameters, quantified invariants.
        {"second msi 3 values 2", [] { return bench([](B& b) { return models::msi_directory(b, 3, 2, false); }); },
         1540, 0},
        {"second msi 3 values 2 forgets-owner",
         [] { return bench([](B& b) { return models::msi_directory(b, 3, 2, true); }); }, 1612, 2},
        {"second window 3 w 2 c 2",
         [] { return bench([](B& b) { return models::sliding_window(b, 3, 2, 2, false); }); }, 830, 0},
        // A channel of three, whose messages a step takes from its middle (two slices joined).
        {"second window 2 w 2 c 3",
         [] { return bench([](B& b) { return models::sliding_window(b, 2, 2, 3, false); }); }, 1632, 0},
        {"second window 4 w 2 c 2 short-seq",
         [] { return bench([](B& b) { return models::sliding_window(b, 4, 2, 2, true); }); }, 1558, 2},
        {"second paxos 3 ballots 2 values 2",
         [] { return bench([](B& b) { return models::paxos(b, 3, 2, 2, false); }); }, 3921, 0},
        {"second paxos 2 ballots 2 values 2 any-value",
         [] { return bench([](B& b) { return models::paxos(b, 2, 2, 2, true); }); }, 169, 1},
        {"second rwlock 4", [] { return bench([](B& b) { return models::readers_writers(b, 4, false); }); }, 1356, 0},
        {"second rwlock 3 past-readers", [] { return bench([](B& b) { return models::readers_writers(b, 3, true); }); },
         188, 1},
        {"second snapshot 2 start 1 amounts 1 c 1",
         [] { return bench([](B& b) { return models::snapshot(b, 2, 1, 1, 1, false); }); }, 209, 0},
        {"second snapshot 2 start 2 amounts 1 c 2 forgets-transit",
         [] { return bench([](B& b) { return models::snapshot(b, 2, 2, 1, 2, true); }); }, 1441, 1},
    };
    return kModels;
}

} // namespace tavix::engine::checker::testing_models
