// The engine's fast paths (the conjunction's snapshot taken only where a conjunct writes, flat
// registers for bounded containers, fused closures) and the model checker's slot tier must not
// change what a model check gives. Every model of these tests and of the benchmark (both
// corpora too) is searched at a small size with the fast paths and the tier off on 1 worker,
// with the fast paths on, and with the tier on on 1 and 8 workers: the statistics, the
// findings and their occurrences are those without them, and on 1 worker the trace files are
// the same bytes.
#include "engine/checker/search/model_check.hpp"

#include "engine/checker/tests/models/all.hpp"
#include "engine/checker/tests/models/carried_answers.hpp"
#include "engine/checker/tests/models/kept_writes.hpp"
#include "engine/checker/tests/models/repeated_successors.hpp"
#include "engine/checker/tests/models/requests.hpp"
#include "engine/checker/tests/models/seen_by_words.hpp"
#include "engine/checker/tests/models/slot_tuples.hpp"
#include "engine/checker/tests/models/stutters.hpp"
#include "engine/checker/tests/models/wide_layout.hpp"
#include "engine/checker/tests/models/widening.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "engine/slots/inference.hpp"
#include "testing/ir_builder/fixtures.hpp"
#include "testing/ir_builder/fn.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::checker::search {
namespace {

namespace fs = std::filesystem;
namespace models = tavix::testing::models;
using runtime::FastPaths;
using runtime::Path;
using testing_models::all_models;
using testing_models::B;
using testing_models::bench;
using testing_models::Choices;
using testing_models::Codes;
using testing_models::Containers;
using testing_models::counters;
using testing_models::HeldDomains;
using testing_models::kUndoCodes;
using testing_models::Labels;
using testing_models::MemoChoices;
using testing_models::Model;
using testing_models::Mutex;
using testing_models::Nested;
using testing_models::RecordsSetAgain;
using testing_models::SlotChoices;
using testing_models::Texts;

// What a check gave: its statistics and, per trace file, the whole text with the time of its
// making blanked (`#meta`'s "timestamp" and the date in its "description") and the finding it
// reports ("#meta"'s status, invariant, occurrences and the error's code and message).
struct Checked {
    Statistics stats;
    std::map<std::string, std::string> texts;
    std::map<std::string, std::string> findings;
};

// A plain scan rather than a regular expression: std::regex took a few CPU-seconds over the
// traces of every check under the sanitizers.
std::string without_creation_time(const std::string& text) {
    // "timestamp": and its digits become "timestamp":0.
    static constexpr std::string_view kStamp = R"("timestamp":)";
    std::string stamped;
    stamped.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(kStamp, from)) != std::string::npos;) {
        std::size_t end = at + kStamp.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == at + kStamp.size()) {
            stamped.append(text, from, end - from);
        } else {
            stamped.append(text, from, at - from).append(kStamp).append("0");
        }
        from = end;
    }
    stamped.append(text, from, std::string::npos);
    // In a "description", what follows its last " on " is the date: it becomes "(date)".
    static constexpr std::string_view kDescription = R"("description":")";
    static constexpr std::string_view kOn = " on ";
    std::string out;
    out.reserve(stamped.size());
    from = 0;
    for (std::size_t at = stamped.find(kDescription); at != std::string::npos;
         at = stamped.find(kDescription, at + 1)) {
        const std::size_t begin = at + kDescription.size();
        const std::size_t quote = stamped.find('"', begin);
        if (quote == std::string::npos) break;
        const std::size_t on = std::string_view(stamped).substr(begin, quote - begin).rfind(kOn);
        if (on == std::string_view::npos) continue;
        out.append(stamped, from, begin + on - from).append(kOn).append("(date)\"");
        from = quote + 1;
        at = quote;
    }
    out.append(stamped, from, std::string::npos);
    return out;
}

std::string finding_of(const std::string& text) {
    const nlohmann::json meta = nlohmann::json::parse(text)["#meta"];
    std::string out = meta.value("status", "?") + " invariant " + meta.value("invariant", "-") + " occurrences " +
                      meta.value("occurrences", "?");
    if (meta.contains("error")) {
        const nlohmann::json e = nlohmann::json::parse(meta["error"].get<std::string>());
        out += " error " + e.value("code", "") + ": " + e.value("message", "");
    }
    return out;
}

static_assert(kUndoCodes > std::size_t{1} << (UndoCodes::kSlotBits - 1));

// The slot tier off, or on with a pre-pass of at most `pre_pass` states (a short one leaves the
// layout to widen as the search goes), its state checks answered by words and parts as `parts`,
// a successor's answer taken once it is entered as `late`; where `held` is not null, the
// successors answered by their words are added there; `split_every`: work handed out at every
// successor where it can be.
struct Tier {
    bool on = false;
    std::size_t pre_pass = slots::kPrePassStates;
    CheckParts parts = CheckParts::Tried;
    LateAnswers late = LateAnswers::Weighed;
    std::atomic<std::uint64_t>* held = nullptr;
    bool split_every = false;
};
constexpr Tier kTierWidening{true, 16};

Checked search_with(const io::ParsedTavix& spec, std::uint16_t workers, const FastPaths& switches, Tier tier = {}) {
    const runtime::ScopedFastPaths paths(switches);
    tavix::testing::TempDir out;
    ModelCheckConfig c;
    c.source = "model.tvx";
    c.parsed = spec.deep_copy();
    c.output_dir = out.path();
    c.workers = workers;
    c.undo_codes = kUndoCodes;
    c.slot_tier = tier.on;
    c.slot_pre_pass = tier.pre_pass;
    c.slot_check_parts = tier.parts;
    c.slot_late_answers = tier.late;
    c.slot_words_held = tier.held;
    c.split_at_every_successor = tier.split_every;
    auto stats = model_check(std::move(c));
    Checked r;
    if (!stats.has_value()) {
        ADD_FAILURE() << stats.error().text();
        return r;
    }
    r.stats = *stats;
    for (const auto& e : fs::directory_iterator(out / "traces")) {
        const std::string text = tavix::testing::read_text(e.path());
        const std::string name = e.path().filename().string();
        r.texts[name] = without_creation_time(text);
        r.findings[name] = finding_of(text);
    }
    return r;
}

Checked search_with(const io::ParsedTavix& spec, std::uint16_t workers, bool fast) {
    return search_with(spec, workers, fast ? FastPaths{} : runtime::kNoFastPaths);
}

// Every model with the fast paths and the slot tier off on 1 worker, against the fast paths on
// (1 worker) and the slot tier on (1 and 8 workers), its pre-pass short so that the layouts
// widen as the search goes (a whole pre-pass would explore most of these models twice; the
// `SlotTier` test has one). The fast paths on several workers are held to 1 worker by the tests
// below, on the models of their shapes; the tier on 2 workers by `SlotTier` and `SplitErrors`
// (work split at every successor), so that this test costs about what it did before the tier.
// The second corpus is a test of its own, so that the two halves run side by side.
bool of_the_second_corpus(const Model& model) {
    return std::string_view(model.name).starts_with("second ");
}

void expect_every_model_the_same_off_and_on(bool second_corpus) {
    struct Run {
        const char* name;
        std::uint16_t workers;
        Tier tier;
    };
    for (const Model& model : all_models()) {
        if (of_the_second_corpus(model) != second_corpus) continue;
        SCOPED_TRACE(model.name);
        const io::ParsedTavix spec = model.spec();
        const Checked reference = search_with(spec, 1, false);
        EXPECT_EQ(reference.stats.states_visited, model.visited);
        EXPECT_EQ(reference.texts.size(), model.findings);
        // With the fast paths off, any worker count gives the counts of 1 (the ModelCheck
        // tests): so each run is held to 1 worker with them off.
        for (const Run& run : {Run{"fast paths on", 1, Tier{}}, Run{"slot tier on", 1, kTierWidening},
                               Run{"slot tier on", 8, kTierWidening}}) {
            if (run.workers > 1 && model.one_worker_only) continue;
            SCOPED_TRACE(std::to_string(run.workers) + " workers, " + run.name);
            const Checked r = search_with(spec, run.workers, FastPaths{}, run.tier);
            EXPECT_EQ(r.stats, reference.stats);
            EXPECT_EQ(r.findings, reference.findings);
            if (run.workers == 1) {
                ASSERT_EQ(r.texts.size(), reference.texts.size());
                for (const auto& [name, text] : reference.texts) EXPECT_EQ(r.texts.at(name), text) << name;
            }
        }
    }
}

TEST(FastPaths, EveryModelOfTheTestsAndTheFirstCorpusChecksTheSameWithThemOffAndOn) {
    expect_every_model_the_same_off_and_on(false);
}

TEST(FastPaths, EveryModelOfTheSecondCorpusChecksTheSameWithThemOffAndOn) {
    expect_every_model_the_same_off_and_on(true);
}

using NamedModels = std::vector<std::pair<const char*, tavix::testing::Fn<io::ParsedTavix()>>>;

// Each model searched with every switch on, on 1 and 8 workers, gives what `reference`'s switches
// give on 1 worker: the same statistics and findings, and on 1 worker the same trace files.
void expect_as_with(const NamedModels& models, const FastPaths& reference) {
    for (const auto& [name, make] : models) {
        SCOPED_TRACE(name);
        const io::ParsedTavix spec = make();
        const Checked expected = search_with(spec, 1, reference);
        for (const std::uint16_t workers : {1, 8}) {
            SCOPED_TRACE(std::to_string(workers) + " workers");
            const Checked r = search_with(spec, workers, FastPaths{});
            EXPECT_EQ(r.stats, expected.stats);
            EXPECT_EQ(r.findings, expected.findings);
            if (workers == 1) {
                EXPECT_EQ(r.texts, expected.texts);
            }
        }
    }
}

// The choice that passes over alternatives whose slot guards reject every candidate against
// the same choice entering each of them, every other path on: the same counts, findings and
// traces, on the models of its shape.
TEST(FastPaths, SlotLedChoicesCheckAsEnteringEveryAlternative) {
    FastPaths entering;
    entering.slot_led_choices = false;
    const NamedModels models = {
        {"slot-led choices", [] { return SlotChoices().spec(); }},
        {"corpus bakery 3, tickets up to 2", [] { return bench([](B& b) { return models::bakery(b, 3, 2); }); }},
        {"corpus filter 3 inline", [] { return bench([](B& b) { return models::filter_inline(b, 3); }); }},
        {"bench filter 3 broken, maps",
         [] { return bench([](B& b) { return models::filter(b, 3, true, true, models::Indexing::Maps); }); }},
        {"bench filter 3 broken, lists",
         [] { return bench([](B& b) { return models::filter(b, 3, true, true, models::Indexing::Lists); }); }},
        {"labels", [] { return Labels().spec(); }},
    };
    expect_as_with(models, entering);
}

// Calls evaluated each time against calls answered from the state's memo, every other path on:
// the same counts, findings and traces where the invariant asks the same calls across states and
// steps back among them, a violation's trace among them.
TEST(FastPaths, CallMemosAnswerAsEvaluatedCalls) {
    FastPaths evaluated;
    evaluated.call_memos = false;
    const NamedModels models = {
        {"second paxos 3 ballots 2 values 2",
         [] { return bench([](B& b) { return models::paxos(b, 3, 2, 2, false); }); }},
        {"second paxos 2 ballots 2 values 2 any-value",
         [] { return bench([](B& b) { return models::paxos(b, 2, 2, 2, true); }); }},
    };
    expect_as_with(models, evaluated);
}

// Successors answered from the worker's recent fingerprints against every one looked up in the
// set, every other path on: the same counts, findings and traces, on models that meet many
// states again (counters, every alternative of the commit, the network's retries), with a
// violation's trace among them.
TEST(FastPaths, RecentFingerprintsAnswerAsTheSet) {
    FastPaths looked_up;
    looked_up.recent_fingerprints = false;
    const NamedModels models = {
        {"bench counters 4 mod 6", [] { return bench([](B& b) { return models::counters(b, 4, 6); }); }},
        {"corpus commit 3 on one vote", [] { return bench([](B& b) { return models::commit(b, 3, true); }); }},
        {"corpus network 2 mod 2", [] { return bench([](B& b) { return models::network(b, 2, 2); }); }},
        {"bench filter 3 broken, lists",
         [] { return bench([](B& b) { return models::filter(b, 3, true, true, models::Indexing::Lists); }); }},
    };
    expect_as_with(models, looked_up);
}

// Registers written only where they differ from the head's against every variable written,
// on 1 and 8 workers: stepping back with only the popped levels' variables put back (successors
// peeked, and every one entered: stutters entered and stepped back from, their words in the
// registers). Rows changed slot by slot
// and by code, rows leaving their shape, general values, a step that moves the current state
// (`expect`), evaluation errors, symmetry and a model that reads its trace.
TEST(FastPaths, HeadRegistersCheckAsWritingEveryVariable) {
    const NamedModels models = {
        {"choices of every kind", [] { return Choices(5).spec(); }},
        {"containers leaving their shape", [] { return Containers().spec(); }},
        {"counters 3 mod 3, violation and error",
         [] {
             return counters(3, 3, {"firstBelow2", "err111"}, {"firstZero"});
         }},
        {"counters, stuttering step", [] { return counters(3, 3, {}, {}, "init", "stutter"); }},
        {"counters 2 mod 3, trace read", [] { return counters(2, 3, {"pathShort"}, {}); }},
        {"mutex 5 symmetric", [] { return Mutex(5, true).spec(); }},
        {"old values by code", [] { return Codes(700).spec(); }},
        {"texts and records", [] { return Texts().spec(); }},
        {"corpus bakery 3, tickets up to 2", [] { return bench([](B& b) { return models::bakery(b, 3, 2); }); }},
        {"corpus commit 3 on one vote", [] { return bench([](B& b) { return models::commit(b, 3, true); }); }},
        {"corpus network 2 mod 2", [] { return bench([](B& b) { return models::network(b, 2, 2); }); }},
    };
    struct Case {
        const char* name;
        bool peek;
        bool FastPaths::*compared; // off in the reference, every other switch on in both
    };
    for (const Case& c : {Case{"popped restores, peeked", true, &FastPaths::popped_restores},
                          Case{"popped restores, every successor entered", false, &FastPaths::popped_restores}}) {
        SCOPED_TRACE(c.name);
        FastPaths on;
        on.peek = c.peek;
        FastPaths every = on;
        every.*c.compared = false;
        for (const auto& [name, make] : models) {
            SCOPED_TRACE(name);
            // The corpus models and the codes, the dearest under the sanitizers, are checked
            // with successors peeked and every switch on against every switch off by
            // the two EveryModelOf...WithThemOffAndOn tests; here they are compared where every
            // successor is entered, on one worker.
            const std::string_view n = name;
            const bool dear = n == "old values by code" || n.starts_with("corpus");
            if (dear && c.peek) continue;
            const io::ParsedTavix spec = make();
            const Checked expected = search_with(spec, 1, every);
            // Two workers hand paths over as eight do.
            const bool one_worker = dear || n == "counters 2 mod 3, trace read";
            for (const std::uint16_t workers : {1, 2}) {
                // (A model that reads its trace counts the paths the workers took.)
                if (workers > 1 && one_worker) continue;
                SCOPED_TRACE(std::to_string(workers) + " workers");
                const Checked r = search_with(spec, workers, on);
                EXPECT_EQ(r.stats, expected.stats);
                EXPECT_EQ(r.findings, expected.findings);
                if (workers == 1) {
                    EXPECT_EQ(r.texts, expected.texts);
                }
            }
        }
    }
}

// A row's two changed elements of other lengths spliced in place against the row's one splice
// built aside, every other path on: the same counts, findings and traces. Texts whose bytes
// grow past the next slot's and shrink by more than it holds (`idle`, `waiting`, the long
// critical section's), records of several lengths beside a set of messages, records set to
// what they hold.
TEST(FastPaths, TwoSlotSplicesCheckAsTheJoinedSplice) {
    FastPaths joined;
    joined.two_slot_splices = false;
    const NamedModels models = {
        {"texts and records", [] { return Texts().spec(); }},
        {"corpus commit 3 on one vote", [] { return bench([](B& b) { return models::commit(b, 3, true); }); }},
        {"records set again", [] { return RecordsSetAgain().spec(); }},
    };
    expect_as_with(models, joined);
}

// The models each path served on (all paths on, 1 worker), as the counting build's counts found
// them (testdata/fast_paths_served.txt, written by `bench/fast_path_counts --write-served`): a
// path's name, then up to three models' names, the smallest first.
std::map<std::string, std::vector<std::string>, std::less<>> served_on() {
    std::ifstream in(tavix::testing::source_dir() / "engine/checker/tests/testdata/fast_paths_served.txt");
    std::map<std::string, std::vector<std::string>, std::less<>> served;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::vector<std::string>& names = served[line.substr(0, colon)];
        for (std::size_t at = colon + 2; at <= line.size();) {
            const std::size_t bar = std::min(line.find(" | ", at), line.size());
            names.push_back(line.substr(at, bar - at));
            at = bar + 3;
        }
    }
    return served;
}

// The seed of a run of the single-path-off test: TAVIX_FAST_PATHS_SEED where it is set (to run
// a failure's again), else a new one.
std::uint64_t seed_of_the_run() {
    if (const char* s = std::getenv("TAVIX_FAST_PATHS_SEED")) return std::strtoull(s, nullptr, 10);
    return std::random_device{}();
}

// Each path off in turn, with what needs it, against every path on: on a model its counts show
// it served on, on 1 worker, the same statistics, findings and trace files. A path the served
// table names no model for fails, as does a name the table or the models do not know. Which of a
// path's models a run checks follows from the run's seed, which a failure names
// (TAVIX_FAST_PATHS_SEED=<seed> runs the same again); every path is turned off in every run.
TEST(FastPaths, EachPathOffChecksAsAllOn) {
    const auto served = served_on();
    std::map<std::string_view, const Model*> by_name;
    for (const Model& m : all_models()) by_name.emplace(m.name, &m);
    for (const auto& [name, models] : served) {
        EXPECT_TRUE(runtime::path_named(name).has_value()) << "the served table names no path " << name;
        for (const std::string& m : models) EXPECT_TRUE(by_name.contains(m)) << name << ": no model " << m;
    }
    std::vector<std::string_view> unserved;
    for (const runtime::PathRow& row : runtime::kPathRows) {
        const auto it = served.find(row.name);
        if (it == served.end() || it->second.empty()) unserved.push_back(row.name);
    }
    EXPECT_TRUE(unserved.empty()) << "no model the paths served on: " << fmt::format("{}", fmt::join(unserved, ", "))
                                  << " (bench/fast_path_counts --write-served)";

    const std::uint64_t seed = seed_of_the_run();
    SCOPED_TRACE(fmt::format("TAVIX_FAST_PATHS_SEED={}", seed));
    std::mt19937_64 pick(seed);
    std::map<std::string_view, Checked> all_on; // by model, as each is first met
    for (const runtime::PathRow& row : runtime::kPathRows) {
        const auto it = served.find(row.name);
        if (it == served.end() || it->second.empty()) continue;
        const std::string& model_name = it->second[pick() % it->second.size()];
        const auto model = by_name.find(model_name);
        if (model == by_name.end()) continue;
        SCOPED_TRACE(fmt::format("{} off, on {}", row.name, model_name));
        const io::ParsedTavix spec = model->second->spec();
        auto reference = all_on.find(model->first);
        if (reference == all_on.end()) reference = all_on.emplace(model->first, search_with(spec, 1, true)).first;
        FastPaths off;
        off.set(row.path, false);
        const Checked r = search_with(spec, 1, off);
        EXPECT_EQ(r.stats, reference->second.stats);
        EXPECT_EQ(r.findings, reference->second.findings);
        EXPECT_EQ(r.texts, reference->second.texts);
    }
}

// One run with the tier on: its workers, and the states its pre-pass learns the layout from;
// whether the search keeps its recent fingerprints (the other fast paths are on).
struct TierRun {
    std::uint16_t workers;
    std::size_t pre_pass;
    CheckParts parts = CheckParts::Tried;
    bool recent = true;
    LateAnswers late = LateAnswers::Weighed;
};

// `spec` with the tier on, as each of `runs`, against `reference` (the tier off, 1 worker): the
// same counts and findings, and on 1 worker the same traces.
void expect_as_reference(const io::ParsedTavix& spec, const Checked& reference, std::initializer_list<TierRun> runs) {
    for (const TierRun& run : runs) {
        SCOPED_TRACE(std::to_string(run.workers) + " workers, a pre-pass of " + std::to_string(run.pre_pass) +
                     ", parts " + std::to_string(static_cast<int>(run.parts)) +
                     (run.recent ? "" : ", no recent fingerprints") + ", late answers " +
                     std::to_string(static_cast<int>(run.late)));
        FastPaths paths;
        paths.recent_fingerprints = run.recent;
        const Checked r = search_with(spec, run.workers, paths, Tier{true, run.pre_pass, run.parts, run.late});
        EXPECT_EQ(r.stats, reference.stats);
        EXPECT_EQ(r.findings, reference.findings);
        if (run.workers == 1) {
            EXPECT_EQ(r.texts, reference.texts);
        }
    }
}

// A layout learnt from the first states (or from the first 16, or the whole pre-pass) widens as
// the path (300 levels, past a checkpoint) grows past it: a variable whose integer becomes a
// text leaves its slot for a general one, a list and a set outgrow their capacities, with the
// path's entries and checkpoints carried along; every state goes on through the slots. The
// flip's division by zero leaves the tier in the middle of its state's step (the advance before
// it was the slot step's successor): today's closures replay the level's points and name the
// error. The same counts, findings and traces (the error's text and `#trace` id among them) as
// without the tier on 1 worker, and the same counts and findings on 2 and 8.
TEST(SlotTier, AStateThatOutgrowsItsLayoutChecksAsWithoutTheTier) {
    const io::ParsedTavix spec = testing_models::Widening().spec();
    const Checked reference = search_with(spec, 1, FastPaths{});
    EXPECT_EQ(reference.stats.states_visited, 2u * (testing_models::Widening::kDepth + 1));
    EXPECT_EQ(reference.stats.errors_found, 2u);
    EXPECT_EQ(reference.texts.size(), 2u); // the violation's and the error's
    expect_as_reference(spec, reference, {{1, 1}, {1, 16}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
}

// Requests built of a bound client and its number, put into a set and asked for in it, their
// element ids found by their parts' words: numbers a step apart and ones tens of thousands apart
// (more combinations than the ids kept by those words hold), each new number's requests met for
// the first time mid-search by every worker; one case's invariant fails on a request. The same
// counts, findings and traces as without the tier, from a pre-pass of one state, of 16 and a
// whole one, on 1, 2 and 8 workers; with each successor the recent fingerprints do not hold
// answered by the set once its level is entered (those seen before entered and stepped back
// from, the violation kept once), and with every answer taken at once.
TEST(SlotTier, RequestsMetMidSearchCheckAsWithoutTheTier) {
    struct Case {
        const char* name;
        std::int64_t stride, last;
        bool broken;
    };
    for (const Case& c : {Case{"numbers a step apart", 1, 3, false}, Case{"numbers far apart", 40000, 80000, false},
                          Case{"a request breaks the invariant", 1, 2, true}}) {
        SCOPED_TRACE(c.name);
        const io::ParsedTavix spec = testing_models::Requests(c.stride, c.last, c.broken).spec();
        const Checked reference = search_with(spec, 1, FastPaths{});
        EXPECT_GT(reference.stats.states_visited, 100u);
        EXPECT_EQ(reference.texts.size(), c.broken ? 1u : 0u);
        expect_as_reference(
            spec, reference,
            {{1, 1}, {1, 16}, {1, slots::kPrePassStates}, {2, 1}, {2, 16}, {8, 1}, {8, slots::kPrePassStates}});
        constexpr CheckParts kTried = CheckParts::Tried;
        expect_as_reference(spec, reference,
                            {{1, 1, kTried, true, LateAnswers::Always},
                             {1, 1, kTried, false, LateAnswers::Always},
                             {2, 1, kTried, false, LateAnswers::Always},
                             {8, 16, kTried, false, LateAnswers::Always},
                             {1, 1, kTried, true, LateAnswers::Never},
                             {2, 16, kTried, false, LateAnswers::Never},
                             {1, 1, kTried, false, LateAnswers::Entered},
                             {8, 16, kTried, false, LateAnswers::Entered}});
    }
}

// State checks the tier answers from the words they read, kept from the states before: each
// model's second invariant is broken by a step that changes only some of its words (`x` or `y`
// of a sum, the general word `g` or `y`, the list `q` as it outgrows a short pre-pass's layout;
// a map's values summed over its keys once a key is put), or errs (where `x` becomes 2; on one
// key of a map, where its value becomes 2), beside one that always holds on the same words;
// loops over the map's keys read its values by key, one a fold of a growing list inside. The
// same counts (violations per invariant, observations), findings and traces (the first
// violating state, the error's text) as without the tier, from a pre-pass of one state, of 16
// and a whole one, on 1, 2 and 8 workers.
TEST(SlotTier, StateChecksKeptByTheirWordsFindAsWithoutTheTier) {
    struct Case {
        std::string name;
        std::function<io::ParsedTavix()> make;
        bool errs;
    };
    std::vector<Case> cases;
    for (int broken = 0; broken < 4; ++broken)
        cases.push_back({testing_models::KeptProperties::kBroken[broken],
                         [broken] { return testing_models::KeptProperties(broken).spec(); }, broken == 3});
    for (int broken = 0; broken < 3; ++broken)
        cases.push_back({testing_models::KeptElementChecks::kBroken[broken],
                         [broken] { return testing_models::KeptElementChecks(broken).spec(); }, broken == 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const io::ParsedTavix spec = c.make();
        const Checked reference = search_with(spec, 1, FastPaths{});
        ASSERT_EQ(reference.stats.invariants_counts.size(), 2u);
        EXPECT_EQ(reference.stats.invariants_counts[0], 0u);
        EXPECT_EQ(reference.texts.size(), 1u);
        if (c.errs) {
            EXPECT_GT(reference.stats.errors_found, 0u);
        } else {
            EXPECT_GT(reference.stats.invariants_counts[1], 0u);
        }
        expect_as_reference(
            spec, reference,
            {{1, 1}, {1, 16}, {1, slots::kPrePassStates}, {2, 1}, {2, 16}, {8, 1}, {8, slots::kPrePassStates}});
        // Each successor's checks run on it before it is entered (the kept sums told its level).
        constexpr CheckParts kTried = CheckParts::Tried;
        expect_as_reference(spec, reference,
                            {{1, 1, kTried, false, LateAnswers::Always},
                             {1, slots::kPrePassStates, kTried, true, LateAnswers::Always},
                             {8, 1, kTried, false, LateAnswers::Always}});
    }
}

// State checks answered from the parent's where the step left their words alone: each model
// breaks its second invariant through one word a step wrote (a map's value at a key, a set's bit
// that a bound name ranges over, a list's item) or errs there (a division by zero where `n`
// becomes 2), while every other check reads a variable the step did not write; a constraint on
// the list stops states, the observations are counted through states that left their variable
// alone. Checks of parts: a conjunction or a `forall` over a constant set broken through one
// map value's word by one conjunct or instance, a `forall` whose one instance errs, the
// constraint a conjunction, an observation of one key's value carried by its word. A sum over a
// map's keys of their lists' sums, kept per level and answered from the parent's sum and the
// terms of the lists the step changed (broken where the lists hold 5 or more), and the same
// where a step drops the map's key 5 (the sum then meets the general evaluator's error at it,
// after the violations), also by a step in slots that changes the map's presence word alone (the
// kept sum then adds every key again). The same
// counts (visited, violations per invariant, observations), findings and traces as without the
// tier, on 1, 2 and 8 workers: the checks carried by variables, by words and parts from the first
// state on (kept), and by them for a short trial that may drop them on the way.
TEST(SlotTier, StateChecksCarriedFromTheParentFindAsWithoutTheTier) {
    for (int broken = 0; broken < static_cast<int>(std::size(testing_models::CarriedChecks::kBroken)); ++broken) {
        SCOPED_TRACE(testing_models::CarriedChecks::kBroken[broken]);
        const io::ParsedTavix spec = testing_models::CarriedChecks(broken).spec();
        const Checked reference = search_with(spec, 1, FastPaths{});
        ASSERT_EQ(reference.stats.invariants_counts.size(), 2u);
        EXPECT_EQ(reference.stats.invariants_counts[0], 0u);
        ASSERT_EQ(reference.stats.observations_counts.size(), 2u);
        EXPECT_GT(reference.stats.observations_counts[0], 0u);
        EXPECT_GT(reference.stats.observations_counts[1], 0u);
        // (With the key 5 dropped, the sum is first past its bound and later meets the error.)
        const bool dropped =
            broken == testing_models::CarriedChecks::kDropped || broken == testing_models::CarriedChecks::kCleared;
        EXPECT_EQ(reference.texts.size(), dropped ? 2u : 1u);
        if (dropped) {
            EXPECT_GT(reference.stats.invariants_counts[1], 0u);
        }
        if (std::ranges::find(testing_models::CarriedChecks::kErrs, broken) !=
            std::end(testing_models::CarriedChecks::kErrs)) {
            EXPECT_GT(reference.stats.errors_found, 0u);
        } else {
            EXPECT_GT(reference.stats.invariants_counts[1], 0u);
        }
        constexpr CheckParts kNever = CheckParts::Never, kAlways = CheckParts::Always, kSoon = CheckParts::Soon;
        expect_as_reference(spec, reference,
                            {{1, 1, kNever},
                             {1, slots::kPrePassStates, kNever},
                             {2, 1, kNever},
                             {8, 1, kNever},
                             {8, slots::kPrePassStates, kNever},
                             {1, 1, kAlways},
                             {1, slots::kPrePassStates, kAlways},
                             {2, 1, kAlways},
                             {8, 1, kAlways},
                             {8, slots::kPrePassStates, kAlways},
                             {1, slots::kPrePassStates, kSoon},
                             {2, 1, kSoon},
                             {8, slots::kPrePassStates, kSoon}});
        // With no observation, each successor's checks carried and run on it before it is
        // entered (the kept sums told the level it would be entered at), the answer after them.
        testing_models::CarriedChecks unobserved(broken);
        unobserved.parts.observations.clear();
        const io::ParsedTavix plain = unobserved.spec();
        const Checked plain_reference = search_with(plain, 1, FastPaths{});
        EXPECT_EQ(plain_reference.stats.invariants_counts, reference.stats.invariants_counts);
        expect_as_reference(plain, plain_reference,
                            {{1, 1, kNever, false, LateAnswers::Always},
                             {1, slots::kPrePassStates, kNever, false, LateAnswers::Always},
                             {1, slots::kPrePassStates, kNever, true, LateAnswers::Always},
                             {2, 1, kNever, false, LateAnswers::Always},
                             {8, 1, kNever, false, LateAnswers::Always}});
    }
}

// State checks answered by words and parts from the middle of a search on (the first counts
// flushed, after 4,096 states seen): the levels on the path then hold no answers to carry, and
// the parts' masks are taken with the search deep in a unit. MSI's directory of 4 lines and one value (whose
// invariants split into a line's instances), and with the owner forgotten (violated by one
// line's instance): the same counts, findings and traces as without the tier, on 1, 2 and 8
// workers.
TEST(SlotTier, StateChecksByPartsFromTheSearchsMiddleFindAsWithoutTheTier) {
    for (const bool forgets : {false, true}) {
        SCOPED_TRACE(forgets ? "forgets the owner" : "keeps the owner");
        const io::ParsedTavix spec = bench([forgets](B& b) { return models::msi_directory(b, 4, 1, forgets); });
        const Checked reference = search_with(spec, 1, FastPaths{});
        EXPECT_GT(reference.stats.states_seen, 4u * 4'096u);
        if (forgets) {
            EXPECT_GT(reference.texts.size(), 0u);
        } else {
            EXPECT_TRUE(reference.texts.empty());
        }
        constexpr CheckParts kLater = CheckParts::Later;
        expect_as_reference(spec, reference, {{1, slots::kPrePassStates, kLater}, {2, 1, kLater}, {8, 1, kLater}});
    }
}

// A slot evaluation from the top that tried a candidate whose false body wrote, then left the tier
// at the next (a list past its capacity): today's closures evaluate the step again from the points
// the evaluation began with, so the first candidate's write is in every successor, as without the
// tier (the invariant reads it; replayed from the point the slot form had reached, the write would
// be lost and the invariant would meet an unset variable).
TEST(SlotTier, ACandidateThatWroteBeforeTheTierLeftKeepsItsWrites) {
    const io::ParsedTavix spec = testing_models::KeptWrites().spec();
    const Checked reference = search_with(spec, 1, FastPaths{});
    EXPECT_EQ(reference.stats.states_visited, testing_models::KeptWrites::kSteps + 1u);
    EXPECT_EQ(reference.stats.errors_found, 0u);
    EXPECT_TRUE(reference.texts.empty());
    for (const std::size_t pre_pass : {std::size_t{1}, slots::kPrePassStates}) {
        SCOPED_TRACE("a pre-pass of " + std::to_string(pre_pass));
        const Checked r = search_with(spec, 1, FastPaths{}, Tier{true, pre_pass});
        EXPECT_EQ(r.stats, reference.stats);
        EXPECT_EQ(r.texts, reference.texts);
    }
}

// A layout learnt from the first state alone, as a thief learns its own from the state its work
// starts at: the two sets' element lists are {1} each, and `s` takes `t` (which gained 2) through
// an `ite` whose first branch is `s`. The `ite`'s value is of neither list, so storing it into `s`
// checks its elements and widens `s`'s list; said to be of its first branch's list, it was stored
// unchecked and fed without the element 2, and the third state was lost.
TEST(SlotTier, ASetOfAnotherElementListWidensWhereItIsStored) {
    const io::ParsedTavix spec = testing_models::SetOfAnotherList().spec();
    const Checked reference = search_with(spec, 1, FastPaths{});
    EXPECT_EQ(reference.stats.states_visited, 3u);
    expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
}

// More than 64 variables: the variables' has-next flags and the journal's assigned flags take
// two words, and the flags of the variables past the 64th are journal entries of their own, which
// the successor's changed words pass over (the state again holds such entries alone). Every move,
// the state again and an invariant that fails reading the first and the last variable: the same
// counts, findings and traces as without the tier.
TEST(SlotTier, LayoutsOfMoreThan64VariablesCheckAsWithoutTheTier) {
    using Errs = testing_models::WideLayout::Errs;
    for (const Errs errs : {Errs::None, Errs::Invariant}) {
        SCOPED_TRACE(errs == Errs::None ? "no state checks" : "a failing invariant");
        const io::ParsedTavix spec = testing_models::WideLayout(errs).spec();
        const Checked reference = search_with(spec, 1, FastPaths{});
        if (errs == Errs::None) {
            EXPECT_EQ(reference.stats.states_visited, 3u * 8u);
            EXPECT_TRUE(reference.texts.empty());
        } else {
            EXPECT_GT(reference.stats.invariants_counts.at(0), 0u);
            EXPECT_EQ(reference.texts.size(), 1u);
        }
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

// The search over slots counts the states it looks up and visits in batches, told to the
// metrics every few thousand and when a unit of work ends: 20^3 counters, 24,000 successors
// looked up, so several batches a worker, and on 2 and 8 workers units that end where thieves
// took the rest. With no state check at all (every state visited without a check run), and with
// an invariant that fails in the farthest state, one that errs in one state and an observation:
// the same counts and findings as without the tier, and on 1 worker the same traces. The erring
// invariant's division by zero leaves the tier: today's closures read the registers there, deep
// in the path after many levels that did not read them, and must find the head's values. No
// successor repeats another, so the repeats are dropped after their trial and the cursor's emit
// goes on in its plain form (a layout of few variables, no general word, the recent fingerprints
// kept); with the recent fingerprints off it keeps its whole form: both as without the tier.
// With every successor's answer taken once it is entered (each state reached again entered and
// stepped back from, its checks run but none kept): the erring invariant's leave comes while the
// answer of the state that errs is still to be taken, at each way into it; the error is kept once,
// the violations and observations counted once a state, as without the tier. With no observation
// the successors' checks run on them before they are entered, the answer taken after: a state
// reached again is done with in the cursor, which goes on in place to the next successor (the one
// that errs in its invariant, or the step's own division by zero in x0 = x1 = 1, x2 = 0, which
// leaves the tier for today's closures after successors the set held); the erring state's
// invariant leaves its slot predicate ahead, so its answer is taken and it is entered and checked
// as any other (the error kept once, not at each way into it).
TEST(SlotTier, CountsTakenInBatchesAreAsWithoutTheTier) {
    const testing_models::Counters counters(3, 20);
    struct Row {
        std::string name;
        io::ParsedTavix spec;
        std::uint64_t visited;
        std::uint64_t errors = 1;
    };
    const std::vector<Row> rows = {
        {"no state checks", counters.spec(), 8000},
        {"violations, an error and an observation", counters.spec({"notAllMax", "err111"}, {"firstZero"}), 0},
        {"violations and an error, no observation", counters.spec({"notAllMax", "err111", "sumBounded"}), 0},
        {"an erring invariant and an erring step", counters.spec({"notAllMax", "err111"}, {}, "init", "stepErr110"), 0,
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Checked reference = search_with(row.spec, 1, FastPaths{});
        if (row.visited != 0) {
            EXPECT_EQ(reference.stats.states_visited, row.visited);
        } else {
            EXPECT_GT(reference.stats.invariants_counts.at(0), 0u);
            EXPECT_EQ(reference.stats.errors_found, row.errors);
            if (!reference.stats.observations_counts.empty()) {
                EXPECT_GT(reference.stats.observations_counts.at(0), 0u);
            }
        }
        EXPECT_GT(reference.stats.states_seen, 3 * 4096u);
        expect_as_reference(row.spec, reference,
                            {{1, 1},
                             {1, slots::kPrePassStates},
                             {2, 1},
                             {8, 1},
                             {1, 1, CheckParts::Tried, false},
                             {2, 1, CheckParts::Tried, false},
                             {8, 1, CheckParts::Tried, false},
                             {1, 1, CheckParts::Tried, true, LateAnswers::Always},
                             {1, 1, CheckParts::Tried, false, LateAnswers::Always},
                             {2, 1, CheckParts::Tried, false, LateAnswers::Always},
                             {8, 1, CheckParts::Tried, false, LateAnswers::Always},
                             {1, 1, CheckParts::Tried, false, LateAnswers::Never},
                             {1, 1, CheckParts::Tried, false, LateAnswers::Entered},
                             {2, 1, CheckParts::Tried, false, LateAnswers::Entered}});
    }
}

// Successors of one state that are the same state again (a channel's equal bits lost one after
// the other, a counter stepped by 1 by two actions) and ones that write the same words with other
// values (the counter stepped by 1 and by 2): each looked up as the state it is, so the same
// counts, findings and traces as without the tier, with an invariant that fails and with none.
// A channel of 7 bits: successors of one state that differ from it in from 1 to 8 words, one
// after the other, so that a successor's words need more room than the one kept before it had.
TEST(SlotTier, SuccessorsThatRepeatAnEarlierOneCheckAsWithoutTheTier) {
    struct Row {
        std::string name;
        bool broken;
        int bits = 4;
    };
    const std::vector<Row> rows = {
        {"no state checks", false},
        {"a failing invariant", true},
        {"a channel of 7 bits", false, 7},
        {"a channel of 7 bits, a failing invariant", true, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const io::ParsedTavix spec = testing_models::RepeatedSuccessors(row.broken, row.bits).spec();
        const Checked reference = search_with(spec, 1, FastPaths{});
        // Channels of up to `bits` bits (2^(bits + 1) - 1) by counters 0 to 7.
        EXPECT_EQ(reference.stats.states_visited, ((2u << row.bits) - 1u) * 8u);
        if (row.broken) {
            EXPECT_GT(reference.stats.invariants_counts.at(0), 0u);
            EXPECT_EQ(reference.texts.size(), 1u);
        }
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

// Successors seen lately answered by their words' sum, with no fingerprint made: two counters
// stepped in either order, each state met again as the sibling's child. The same counts, findings
// and traces as without the tier where the words answer (on 1 and 8 workers, with work handed out
// at every successor so that most units start from a stolen state, and where a list outgrows a
// short pre-pass's layout, relaid mid-run); none answered by its words where a word is general
// (two equal states may hold two handles, one handle two values over time), nor with the recent
// fingerprints off. Debug builds check each answer against the set.
TEST(SlotTier, SuccessorsSeenLatelyAnsweredByTheirWordsCheckAsWithoutTheTier) {
    using Shape = testing_models::SeenByWords::Shape;
    struct Row {
        std::string name;
        Shape shape;
        std::uint16_t workers;
        std::size_t pre_pass;
        bool split_every;
        bool held;
    };
    const std::vector<Row> rows = {
        {"one state by two paths", Shape::Plain, 1, slots::kPrePassStates, false, true},
        {"one state by two paths, 8 workers", Shape::Plain, 8, slots::kPrePassStates, false, true},
        {"stolen starts at every successor", Shape::Plain, 8, 1, true, true},
        {"a list relaid mid-run", Shape::List, 1, 1, false, true},
        {"a list relaid mid-run, stolen starts", Shape::List, 4, 1, true, true},
        {"a general word", Shape::General, 1, slots::kPrePassStates, false, false},
        {"a general word, 8 workers", Shape::General, 8, slots::kPrePassStates, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const io::ParsedTavix spec = testing_models::SeenByWords(row.shape).spec();
        const Checked reference = search_with(spec, 1, FastPaths{});
        constexpr auto kSide = static_cast<std::uint64_t>(testing_models::SeenByWords::kTop + 1);
        EXPECT_EQ(reference.stats.states_visited, kSide * kSide);
        EXPECT_EQ(reference.texts.size(), 1u);
        std::atomic<std::uint64_t> held{0};
        Tier tier{true, row.pre_pass};
        tier.held = &held;
        tier.split_every = row.split_every;
        const Checked r = search_with(spec, row.workers, FastPaths{}, tier);
        EXPECT_EQ(r.stats, reference.stats);
        EXPECT_EQ(r.findings, reference.findings);
        if (row.workers == 1) {
            EXPECT_EQ(r.texts, reference.texts);
        }
        EXPECT_EQ(held.load() > 0, row.held) << held.load();
        FastPaths no_recent;
        no_recent.recent_fingerprints = false;
        held = 0;
        const Checked plain = search_with(spec, row.workers, no_recent, tier);
        EXPECT_EQ(plain.stats, reference.stats);
        EXPECT_EQ(held.load(), 0u);
    }
}

// Alternatives led by one map's slots, read together for all processes, whose answers are kept by
// the tuple of those slots' words: 5^n states, each tuple of counters one of them, so that the
// kept tuples are pushed out by others that fall in their place, and (at 5 processes) so many
// that fewer than half of the look-ups may find theirs and nothing is kept any more. With no state
// check and with an invariant that fails in the farthest state: the same counts, findings and
// traces as without the tier.
TEST(SlotTier, AlternativesReadTogetherOverManyTuplesCheckAsWithoutTheTier) {
    struct Row {
        std::string name;
        int processes;
        bool broken;
        std::uint64_t visited;
    };
    const std::vector<Row> rows = {
        {"4 processes", 4, false, 625},
        {"4 processes, a failing invariant", 4, true, 0},
        {"5 processes", 5, false, 3125},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const io::ParsedTavix spec = testing_models::SlotTuples(row.processes, row.broken).spec();
        const Checked reference = search_with(spec, 1, FastPaths{});
        if (row.visited != 0) {
            EXPECT_EQ(reference.stats.states_visited, row.visited);
        } else {
            EXPECT_GT(reference.stats.invariants_counts.at(0), 0u);
            EXPECT_EQ(reference.texts.size(), 1u);
        }
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

// A binding within one over the channels of two processes, led by `k <= half[item(c, 2)]`: its
// other side read from the slot the channel names, found at the channel's first walk. The map
// then loses process 2's key (and gets it back), so a later state's step errs on a key it lacks
// where the slot was found before: the same counts, findings and traces (the error's text) as
// without the tier.
TEST(SlotTier, ANestedLeadsSlotLostAfterItWasFoundErrsAsWithoutTheTier) {
    B b;
    b.module("lostSlot");
    for (const char* v : {"l", "half"}) b.var(v);
    const auto procs = [](B& b) { return b.app("to", {b.integer(1), b.integer(2)}); };
    b.def("Pairs", tavix::engine::ir::OpQualifier::Val, [procs](B& b) {
        return b.app("filter", {b.app("tuples", {procs(b), procs(b)}), b.lambda({"c"}, [](B& b) {
                                    return b.app("neq", {b.app("item", {b.name("c"), b.integer(1)}),
                                                         b.app("item", {b.name("c"), b.integer(2)})});
                                })});
    });
    const auto every = [](B& b, tavix::engine::ir::TavixEx over, ir::TavixEx value) {
        return b.app("mapBy", {std::move(over), b.lambda({"x"}, [value](B&) { return value; })});
    };
    b.def("init", tavix::engine::ir::OpQualifier::Action, [every, procs](B& b) {
        return b.app("actionAll", {b.app("assign", {b.name("l"), every(b, b.name("Pairs"), b.app("List", {}))}),
                                   b.app("assign", {b.name("half"), every(b, procs(b), b.integer(2))})});
    });
    b.def("step", tavix::engine::ir::OpQualifier::Action, [every, procs](B& b) {
        const auto key = [](B& b) { return b.app("item", {b.name("c"), b.integer(2)}); };
        const auto at = [key](B& b) { return b.app("get", {b.name("half"), key(b)}); };
        const auto list = [](B& b) { return b.app("get", {b.name("l"), b.name("c")}); };
        tavix::engine::ir::TavixEx send = b.nondet(
            "c", [](B& b) { return b.name("Pairs"); },
            [key, at, list](B& b) {
                return b.nondet(
                    "k",
                    [](B& b) {
                        return b.app("to", {b.integer(1), b.integer(2)});
                    },
                    [key, at, list](B& b) {
                        return b.app(
                            "actionAll",
                            {b.app("ilte", {b.name("k"), at(b)}),
                             b.app("ilt", {b.app("length", {list(b)}), b.integer(2)}),
                             b.app("assign", {b.name("half"), b.app("set", {b.name("half"), key(b),
                                                                            b.app("isub", {at(b), b.name("k")})})}),
                             b.app("assign", {b.name("l"), b.app("set", {b.name("l"), b.name("c"),
                                                                         b.app("append", {list(b), b.name("k")})})})});
                    });
            });
        tavix::engine::ir::TavixEx take = b.nondet(
            "c", [](B& b) { return b.name("Pairs"); },
            [list](B& b) {
                return b.app(
                    "actionAll",
                    {b.app("igt", {b.app("length", {list(b)}), b.integer(0)}),
                     b.app("assign", {b.name("l"), b.app("set", {b.name("l"), b.name("c"), b.app("tail", {list(b)})})}),
                     b.app("assign", {b.name("half"), b.name("half")})});
            });
        tavix::engine::ir::TavixEx shrink =
            b.app("actionAll", {b.app("eq", {b.app("get", {b.name("half"), b.integer(1)}), b.integer(0)}),
                                b.app("assign", {b.name("half"), every(b, b.app("Set", {b.integer(1)}), b.integer(2))}),
                                b.app("assign", {b.name("l"), b.name("l")})});
        tavix::engine::ir::TavixEx grow =
            b.app("actionAll", {b.app("assign", {b.name("half"), every(b, procs(b), b.integer(2))}),
                                b.app("assign", {b.name("l"), b.name("l")})});
        return b.app("actionAny", {std::move(send), std::move(take), std::move(shrink), std::move(grow)});
    });
    io::ParsedTavix spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.table = b.table();
    const Checked reference = search_with(spec, 1, FastPaths{});
    EXPECT_GT(reference.stats.states_visited, 10u);
    EXPECT_GT(reference.stats.errors_found, 0u);
    EXPECT_EQ(reference.texts.size(), 1u);
    expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}});
}

// Money sent on channels between three processes: a binding over the channels whose whole body
// is a binding over the amounts led by `k <= half[sender]`, guarded by the channel's room, beside
// a receipt of each channel's first amount. After a new successor the channels' point is replayed
// and the channels after it, most of them full or with too little money behind them, are walked
// again. Rows by the amounts, the room, the money at first, and an invariant that fails (its trace); rows with a set
// of the channels whose lists hold an amount, before the channels (so that a successor's set, and
// a list after it, grow or shrink in the middle of the state's bytes); rows that send each amount
// as a message (a variant: a list of items placed by their steps, not fed whole), at the end or
// at the front with the last taken (the lists gain and lose items at both ends, one held or
// none); and rows that keep a ledger of each sender's last amount, a map keyed by records that
// gains its keys in any order (before, between and after those held) and has its values changed
// in place, with paths many levels deep stepped back over at once. The relaying rows move no
// money but have two queues in a list of lists, an item (1 or 2) put on a queue or relayed from
// one queue's head to the end of another (or of the same one) by one chain of `replaceAt`s, each
// queue from empty to full (the room the row gives them), and each channel's first item (its
// sender) moved to the channel back by one chain of two updates of the map, the first keyed by
// the candidate; their invariant that fails is the second queue's room. Every action assigns
// each variable its row has (the set follows the lists, the ledger is kept where nothing is
// sent), so that a row may hold any of these at once. The same counts, findings and traces as
// without the tier on 1 worker (pre-passes of 1 and of the whole), counts and findings on 2 and 8.
TEST(SlotTier, AmountsSentOnChannelsWalkedAgainCheckAsWithoutTheTier) {
    struct Row {
        std::string name;
        int amounts, room;
        bool fails;
        int queue_room = 0; // no queues
        bool busy = false;
        bool front = false;      // sent at the front, the last taken (else sent at the end, the first taken)
        bool ledger = false;     // a map from `Rec(from: sender)` to the amount, put on each send
        bool wrapped = false;    // each amount sent as a message `Money(Rec(amt: k, nth: ...))`
        int start = 2;           // each process's money at first
        bool room_first = false; // the room's guard right after the lead (the busy set's after it)
    };
    const std::vector<Row> rows = {
        {"one amount, room for two", 1, 2, false},
        {"two amounts, room for one", 2, 1, false},
        {"three amounts, room for one, an invariant that fails", 3, 1, true},
        {"one amount, room for two, the room asked first", 1, 2, false, 0, false, false, false, false, 2, true},
        {"three amounts, room for two, one each at first, the room asked first: the amounts above a sender's money "
         "passed over",
         3, 2, false, 0, false, false, false, false, 1, true},
        {"two amounts, room for one, the room asked first, an invariant that fails", 2, 1, true, 0, false, false, false,
         false, 2, true},
        {"relayed, queues of two, channels' items moved back", 1, 2, false, 2},
        {"relayed, queues of three, an invariant that fails", 1, 1, true, 3},
        {"one amount, room for two, the channels in use a set", 1, 2, false, 0, true},
        {"two amounts, room for one, the channels in use a set, an invariant that fails", 2, 1, true, 0, true},
        {"messages sent at the end, the first taken, room for two", 1, 2, false, 0, false, false, false, true, 1},
        {"messages sent at the front, the last taken, room for two", 1, 2, false, 0, false, true, false, true, 1},
        {"one amount, room for two, a ledger", 1, 2, false, 0, false, false, true},
        {"messages sent at the front, the last taken, room for two, a ledger", 1, 2, false, 0, false, true, true, true,
         1}};
    namespace ir = tavix::engine::ir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        B b;
        b.module("amounts");
        if (row.busy) b.var("busy");
        for (const char* v : {"l", "half"}) b.var(v);
        if (row.queue_room > 0) b.var("q");
        if (row.ledger) b.var("sent");
        // The set of the channels whose lists hold an amount (`held`; an empty set without one)
        // becomes `to` (nothing without one); `emptied`: the set less channel c where c's list
        // (`of`) loses its last amount.
        const auto held = [&row](B& b) { return row.busy ? b.name("busy") : b.app("Set", {}); };
        const auto busy = [&row](B& b, ir::TavixEx to) {
            return row.busy ? b.app("assign", {b.name("busy"), std::move(to)}) : b.boolean(true);
        };
        const auto emptied = [held](B& b, ir::TavixEx c, ir::TavixEx of) {
            return b.app("ite", {b.app("eq", {b.app("length", {std::move(of)}), b.integer(1)}),
                                 b.app("exclude", {held(b), b.app("Set", {std::move(c)})}), held(b)});
        };
        const auto procs = [](B& b) { return b.app("to", {b.integer(1), b.integer(3)}); };
        const auto end = [](B& b, int i) { return b.app("item", {b.name("c"), b.integer(i)}); };
        b.def("Pairs", ir::OpQualifier::Val, [procs, end](B& b) {
            return b.app("filter", {b.app("tuples", {procs(b), procs(b)}), b.lambda({"c"}, [end](B& b) {
                                        return b.app("neq", {end(b, 1), end(b, 2)});
                                    })});
        });
        const auto every = [](B& b, ir::TavixEx over, ir::TavixEx value) {
            return b.app("mapBy", {std::move(over), b.lambda({"x"}, [value](B&) { return value; })});
        };
        b.def("init", ir::OpQualifier::Action, [every, procs, end, &row](B& b) {
            ir::TavixEx sent =
                row.queue_room > 0
                    ? b.app("mapBy",
                            {b.name("Pairs"), b.lambda({"c"}, [end](B& b) { return b.app("List", {end(b, 1)}); })})
                    : every(b, b.name("Pairs"), b.app("List", {}));
            std::vector<ir::TavixEx> all = {
                b.app("assign", {b.name("l"), std::move(sent)}),
                b.app("assign", {b.name("half"), every(b, procs(b), b.integer(row.start))})};
            if (row.queue_room > 0)
                all.push_back(b.app("assign", {b.name("q"), b.app("List", {b.app("List", {}), b.app("List", {})})}));
            // With queues every channel holds its sender's item at first.
            if (row.busy)
                all.push_back(
                    b.app("assign", {b.name("busy"), row.queue_room > 0 ? b.name("Pairs") : b.app("Set", {})}));
            if (row.ledger) all.push_back(b.app("assign", {b.name("sent"), b.app("Map", {})}));
            return b.app("actionAll", std::move(all));
        });
        b.def("step", ir::OpQualifier::Action, [end, row, held, busy, emptied](B& b) {
            const auto at = [end](B& b, int i) { return b.app("get", {b.name("half"), end(b, i)}); };
            const auto list = [](B& b) { return b.app("get", {b.name("l"), b.name("c")}); };
            // The conjunction of `all`, the ledger (where there is one) kept as it is.
            const auto kept = [row](B& b, std::vector<ir::TavixEx> all) {
                if (row.ledger) all.push_back(b.app("assign", {b.name("sent"), b.name("sent")}));
                return b.app("actionAll", std::move(all));
            };
            ir::TavixEx send = b.nondet(
                "c", [](B& b) { return b.name("Pairs"); },
                [end, at, list, row, held, busy](B& b) {
                    return b.nondet(
                        "k",
                        [row](B& b) {
                            return b.app("to", {b.integer(1), b.integer(row.amounts)});
                        },
                        [end, at, list, row, held, busy](B& b) {
                            // (A message also tells how many were on the channel before it, so that
                            // two messages of one amount differ.)
                            ir::TavixEx message =
                                row.wrapped ? b.app("variant", {b.str("Money"),
                                                                b.app("Rec", {b.str("amt"), b.name("k"), b.str("nth"),
                                                                              b.app("length", {list(b)})})})
                                            : b.name("k");
                            ir::TavixEx sent = row.front
                                                   ? b.app("concat", {b.app("List", {std::move(message)}), list(b)})
                                                   : b.app("append", {list(b), std::move(message)});
                            ir::TavixEx in_use = busy(b, b.app("union", {held(b), b.app("Set", {b.name("c")})}));
                            ir::TavixEx room = b.app("ilt", {b.app("length", {list(b)}), b.integer(row.room)});
                            if (row.room_first) std::swap(in_use, room);
                            std::vector<ir::TavixEx> all = {
                                b.app("ilte", {b.name("k"), at(b, 1)}), std::move(in_use), std::move(room),
                                b.app("assign",
                                      {b.name("half"), b.app("set", {b.name("half"), end(b, 1),
                                                                     b.app("isub", {at(b, 1), b.name("k")})})}),
                                b.app("assign",
                                      {b.name("l"), b.app("set", {b.name("l"), b.name("c"), std::move(sent)})})};
                            if (row.ledger)
                                all.push_back(b.app(
                                    "assign", {b.name("sent"),
                                               b.app("put", {b.name("sent"), b.app("Rec", {b.str("from"), end(b, 1)}),
                                                             b.name("k")})}));
                            return b.app("actionAll", std::move(all));
                        });
                });
            ir::TavixEx take = b.nondet(
                "c", [](B& b) { return b.name("Pairs"); },
                [end, at, list, row, busy, emptied, kept](B& b) {
                    const auto length = [list](B& b) { return b.app("length", {list(b)}); };
                    ir::TavixEx amount = row.front ? b.app("item", {list(b), length(b)}) : b.app("head", {list(b)});
                    if (row.wrapped)
                        amount = b.app("matchVariant", {std::move(amount), b.str("Money"), b.lambda({"a"}, [](B& b) {
                                                            return b.app("field", {b.name("a"), b.str("amt")});
                                                        })});
                    ir::TavixEx rest =
                        row.front ? b.app("slice", {list(b), b.integer(0), b.app("isub", {length(b), b.integer(1)})})
                                  : b.app("tail", {list(b)});
                    return kept(
                        b, {b.app("igt", {length(b), b.integer(0)}), busy(b, emptied(b, b.name("c"), list(b))),
                            b.app("assign",
                                  {b.name("half"), b.app("set", {b.name("half"), end(b, 2),
                                                                 b.app("iadd", {at(b, 2), std::move(amount)})})}),
                            b.app("assign", {b.name("l"), b.app("set", {b.name("l"), b.name("c"), std::move(rest)})})});
                });
            // A channel's first amount passed on to the channel back: the key read at the
            // candidate, then rebound in a `let` to the channel back and stored there, before the
            // candidate's own list (named by its parts) loses its head.
            ir::TavixEx pass = b.nondet(
                "c", [](B& b) { return b.name("Pairs"); },
                [end, list, row, busy, emptied, kept](B& b) {
                    return b.app(
                        "actionAll",
                        {b.app("igt", {b.app("length", {list(b)}), b.integer(0)}),
                         b.let(
                             "v", ir::OpQualifier::Val, [list](B& b) { return b.app("head", {list(b)}); },
                             [end, list, row, busy, emptied, kept](B& b) {
                                 return b.let(
                                     "c", ir::OpQualifier::Val,
                                     [end](B& b) {
                                         return b.app("Tup", {end(b, 2), end(b, 1)});
                                     },
                                     [end, list, row, busy, emptied, kept](B& b) {
                                         // The channel the amount left (`c` is the one back).
                                         const auto from = [end](B& b) { return b.app("Tup", {end(b, 2), end(b, 1)}); };
                                         ir::TavixEx in_use =
                                             b.app("union", {emptied(b, from(b), b.app("get", {b.name("l"), from(b)})),
                                                             b.app("Set", {b.name("c")})});
                                         ir::TavixEx back = b.app("set", {b.name("l"), b.name("c"),
                                                                          b.app("append", {list(b), b.name("v")})});
                                         ir::TavixEx own = b.app(
                                             "setBy",
                                             {std::move(back), b.app("Tup", {end(b, 2), end(b, 1)}),
                                              b.lambda({"m"}, [](B& b) { return b.app("tail", {b.name("m")}); })});
                                         return kept(b,
                                                     {b.app("ilt", {b.app("length", {list(b)}), b.integer(row.room)}),
                                                      b.app("assign", {b.name("l"), std::move(own)}),
                                                      b.app("assign", {b.name("half"), b.name("half")}),
                                                      busy(b, std::move(in_use))});
                                     });
                             })});
                });
            if (row.queue_room == 0) return b.app("actionAny", {std::move(send), std::move(take), std::move(pass)});
            const auto queue = [](B& b, const char* i) { return b.app("nth", {b.name("q"), b.name(i)}); };
            const auto queues = [](B& b) { return b.app("to", {b.integer(0), b.integer(1)}); };
            const auto keep = [](B& b, const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
            // The conjunction of `all`, the channels and the ledger untouched (a queue's items are
            // no amounts).
            const auto queued = [row, keep, kept](B& b, std::vector<ir::TavixEx> all) {
                all.push_back(keep(b, "l"));
                all.push_back(keep(b, "half"));
                if (row.busy) all.push_back(keep(b, "busy"));
                return kept(b, std::move(all));
            };
            ir::TavixEx put = b.nondet("i", queues, [queue, queued, row](B& b) {
                return b.nondet(
                    "k",
                    [row](B& b) {
                        return b.app("to", {b.integer(1), b.integer(2)});
                    },
                    [queue, queued, row](B& b) {
                        return queued(
                            b,
                            {b.app("ilt", {b.app("length", {queue(b, "i")}), b.integer(row.queue_room)}),
                             b.app("assign", {b.name("q"),
                                              b.app("replaceAt", {b.name("q"), b.name("i"),
                                                                  b.app("append", {queue(b, "i"), b.name("k")})})})});
                    });
            });
            // From queue i's head to queue j's end, j == i too (the second update then writes the
            // item the first wrote, from the state's item).
            ir::TavixEx relay = b.nondet("i", queues, [queue, queues, queued, row](B& b) {
                return b.nondet("j", queues, [queue, queued, row](B& b) {
                    ir::TavixEx off = b.app("replaceAt", {b.name("q"), b.name("i"), b.app("tail", {queue(b, "i")})});
                    ir::TavixEx on =
                        b.app("replaceAt", {std::move(off), b.name("j"),
                                            b.app("append", {queue(b, "j"), b.app("head", {queue(b, "i")})})});
                    return queued(b, {b.app("igt", {b.app("length", {queue(b, "i")}), b.integer(0)}),
                                      b.app("ilt", {b.app("length", {queue(b, "j")}), b.integer(row.queue_room)}),
                                      b.app("assign", {b.name("q"), std::move(on)})});
                });
            });
            // A channel's head to the channel back, the candidate's own list first (the channel
            // back then in use, the candidate's too unless its list is emptied).
            ir::TavixEx back = b.nondet(
                "c", [](B& b) { return b.name("Pairs"); },
                [end, list, keep, kept, emptied, row](B& b) {
                    const auto other = [end](B& b) { return b.app("Tup", {end(b, 2), end(b, 1)}); };
                    ir::TavixEx own = b.app("set", {b.name("l"), b.name("c"), b.app("tail", {list(b)})});
                    ir::TavixEx moved =
                        b.app("setBy", {std::move(own), other(b), b.lambda({"m"}, [list](B& b) {
                                            return b.app("append", {b.name("m"), b.app("head", {list(b)})});
                                        })});
                    std::vector<ir::TavixEx> all = {
                        b.app("igt", {b.app("length", {list(b)}), b.integer(0)}),
                        b.app("ilt", {b.app("length", {b.app("get", {b.name("l"), other(b)})}), b.integer(row.room)}),
                        b.app("assign", {b.name("l"), std::move(moved)}), keep(b, "half"), keep(b, "q")};
                    if (row.busy)
                        all.push_back(b.app("assign", {b.name("busy"), b.app("union", {emptied(b, b.name("c"), list(b)),
                                                                                       b.app("Set", {other(b)})})}));
                    return kept(b, std::move(all));
                });
            return b.app("actionAny", {std::move(put), std::move(relay), std::move(back)});
        });
        io::ParsedTavix spec;
        spec.init = b.name("init");
        spec.step = b.name("step");
        b.def("Bounded", ir::OpQualifier::Val, [](B& b) {
            return b.app("ilt", {b.app("get", {b.name("half"), b.integer(3)}), b.integer(5)});
        });
        if (row.queue_room > 0)
            b.def("Short", ir::OpQualifier::Val, [row](B& b) {
                return b.app("ilt",
                             {b.app("length", {b.app("nth", {b.name("q"), b.integer(1)})}), b.integer(row.queue_room)});
            });
        if (row.fails) spec.invariants = {b.name(row.queue_room > 0 ? "Short" : "Bounded")};
        spec.table = b.table();
        const Checked reference = search_with(spec, 1, FastPaths{});
        EXPECT_GT(reference.stats.states_visited, 100u);
        EXPECT_EQ(reference.stats.errors_found, 0u);
        ASSERT_EQ(reference.stats.invariants_counts.size(), row.fails ? 1u : 0u);
        if (row.fails) {
            EXPECT_GT(reference.stats.invariants_counts[0], 0u);
        }
        EXPECT_EQ(reference.texts.size(), row.fails ? 1u : 0u);
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

// A counter stepped up to `depth` beside a queue of up to two records sent and taken (and, in
// one row, a text naming the last step), so that the depth-first search dives `depth` levels,
// far past the 256 whose heads it keeps apart, every step changing the queue's length, and
// climbs back through every level, entering the successors left there (from near the deepest
// level back to the first, diving again from each). The same counts, findings and traces as
// without the tier on 1 worker, the same counts on 2.
TEST(SlotTier, PathsFarDeeperThanTheLevelsKeptApartCheckAsWithoutTheTier) {
    struct Row {
        const char* name;
        int depth;
        bool text;
    };
    const std::vector<Row> rows = {{"a queue, 700 levels", 700, false},
                                   {"a queue and a text, 1,100 levels", 1'100, true}};
    namespace ir = tavix::engine::ir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        B b;
        b.module("deep");
        for (const char* v : {"n", "q"}) b.var(v);
        if (row.text) b.var("last");
        b.def("init", ir::OpQualifier::Action, [&row](B& b) {
            std::vector<ir::TavixEx> all = {b.app("assign", {b.name("n"), b.integer(0)}),
                                            b.app("assign", {b.name("q"), b.app("List", {})})};
            if (row.text) all.push_back(b.app("assign", {b.name("last"), b.str("none")}));
            return b.app("actionAll", std::move(all));
        });
        const auto stepped = [&row](B& b, ir::TavixEx guard, ir::TavixEx q, const char* last) {
            std::vector<ir::TavixEx> all = {b.app("ilt", {b.name("n"), b.integer(row.depth)}), std::move(guard),
                                            b.app("assign", {b.name("n"), b.app("iadd", {b.name("n"), b.integer(1)})}),
                                            b.app("assign", {b.name("q"), std::move(q)})};
            if (row.text) all.push_back(b.app("assign", {b.name("last"), b.str(last)}));
            return b.app("actionAll", std::move(all));
        };
        const auto length = [](B& b) { return b.app("length", {b.name("q")}); };
        b.def("step", ir::OpQualifier::Action, [stepped, length](B& b) {
            ir::TavixEx send = b.nondet(
                "v",
                [](B& b) {
                    return b.app("to", {b.integer(0), b.integer(1)});
                },
                [stepped, length](B& b) {
                    return stepped(b, b.app("ilt", {length(b), b.integer(2)}),
                                   b.app("append", {b.name("q"), b.app("Rec", {b.str("v"), b.name("v")})}), "sent");
                });
            ir::TavixEx take =
                stepped(b, b.app("igt", {length(b), b.integer(0)}), b.app("tail", {b.name("q")}), "taken");
            return b.app("actionAny", {std::move(send), std::move(take)});
        });
        io::ParsedTavix spec;
        spec.init = b.name("init");
        spec.step = b.name("step");
        spec.table = b.table();
        const Checked reference = search_with(spec, 1, runtime::kNoFastPaths);
        // (Every step counts up: the first path is `depth` levels deep; at each count the queues
        // of its parity, about three and a half.)
        EXPECT_GT(reference.stats.states_visited, static_cast<std::uint64_t>(row.depth) * 3);
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}});
    }
}

// A map's item set from its own value (`m.set(k, m[k] + a)`, `-` the same), the key a bound name
// or a tuple's part, the amount a bound name or a sum. Rows: sums bounded by a guard, a sum and a
// difference that overflow (the `iadd`'s error), a key the map lacks (the `get`'s error, before
// the `set`'s), and stores by a let's name that never reach the map's last key (a store's slot
// found in line by the pair's id one off writes a key no store names, a bounded value: other
// counts, not a run that never ends). The same counts, findings and traces as without the tier
// on 1 worker (pre-passes of 1 and of the whole), counts and findings on 2 and 8.
TEST(SlotTier, AnItemSetFromItsOwnValueChecksAsWithoutTheTier) {
    struct Row {
        std::string name;
        std::int64_t start;
        bool minus = false;
        bool lacks = false; // the map holds key 1 alone
        bool bounded = false;
        bool errs = false;
        bool spread = false; // key x starts at start + x (the keys' items told apart)
        // Keys 1 to 3, the pairs' first part below their second, stored by the let's name alone:
        // the last key is never a stored key, so a store at a slot other than its key's shows.
        bool ordered = false;
    };
    constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kBottom = std::numeric_limits<std::int64_t>::min();
    const std::vector<Row> rows = {{"sums bounded by a guard", 0, false, false, true, false},
                                   {"differences bounded by a guard", 6, true, false, true, false},
                                   {"a sum that overflows", kTop - 4, false, false, false, true},
                                   {"a difference that overflows", kBottom + 4, true, false, false, true},
                                   {"a key the map lacks", 0, false, true, true, true},
                                   {"sums from items that differ by key", 0, false, false, true, false, true},
                                   {"stores that never reach the last key", 0, false, false, true, false, true, true}};
    namespace ir = tavix::engine::ir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        B b;
        b.module("selfUpdate");
        b.var("m");
        const auto keys = [&row](B& b) { return b.app("to", {b.integer(1), b.integer(row.ordered ? 3 : 2)}); };
        b.def("init", ir::OpQualifier::Action, [keys, &row](B& b) {
            return b.app(
                "assign",
                {b.name("m"),
                 b.app(
                     "mapBy",
                     {row.lacks ? b.app("Set", {b.integer(1)}) : keys(b), b.lambda({"x"}, [&row](B& b) {
                          return row.spread ? b.app("iadd", {b.integer(row.start), b.name("x")}) : b.integer(row.start);
                      })})});
        });
        // The pairs of two keys, as the snapshot's channels are made.
        b.def("Pairs", ir::OpQualifier::Val, [keys, &row](B& b) {
            return b.app("filter", {b.app("tuples", {keys(b), keys(b)}), b.lambda({"p"}, [&row](B& b) {
                                        return b.app(row.ordered ? "ilt" : "neq",
                                                     {b.app("item", {b.name("p"), b.integer(1)}),
                                                      b.app("item", {b.name("p"), b.integer(2)})});
                                    })});
        });
        b.def("step", ir::OpQualifier::Action, [keys, &row](B& b) {
            const char* op = row.minus ? "isub" : "iadd";
            // `m[key] op amount`, where the row is bounded guarded by the entry staying above
            // `over` (going down) or below `under` (going up). (Where the map lacks a key, the
            // guard reads the key it holds: the update's own read meets the missing one.)
            const auto store = [op, &row](B& b, auto key, std::int64_t over, std::int64_t under, auto amount) {
                const auto at = [&key](B& b) { return b.app("get", {b.name("m"), key(b)}); };
                std::vector<ir::TavixEx> all;
                if (row.bounded)
                    all.push_back(row.minus
                                      ? b.app("igt", {at(b), b.integer(over)})
                                      : b.app("ilt", {row.lacks ? b.app("get", {b.name("m"), b.integer(1)}) : at(b),
                                                      b.integer(under)}));
                all.push_back(
                    b.app("assign", {b.name("m"), b.app("set", {b.name("m"), key(b), b.app(op, {at(b), amount(b)})})}));
                return b.app("actionAll", std::move(all));
            };
            // By a bound key: the amount a bound name.
            ir::TavixEx by_name = b.nondet("k", keys, [store](B& b) {
                return b.nondet(
                    "a",
                    [](B& b) {
                        return b.app("to", {b.integer(1), b.integer(2)});
                    },
                    [store](B& b) {
                        return store(
                            b, [](B& b) { return b.name("k"); }, 0, 6, [](B& b) { return b.name("a"); });
                    });
            });
            // By a tuple's part: the amount a sum.
            ir::TavixEx by_part = b.nondet(
                "c",
                [keys](B& b) {
                    return b.app("tuples", {keys(b), keys(b)});
                },
                [store](B& b) {
                    return store(
                        b,
                        [](B& b) {
                            return b.app("item", {b.name("c"), b.integer(1)});
                        },
                        3, 3,
                        [](B& b) {
                            return b.app("iadd", {b.app("item", {b.name("c"), b.integer(2)}), b.integer(1)});
                        });
                });
            // By a `let`'s name bound to a part of a tuple of a constant set (its slot found by
            // the tuple's id).
            ir::TavixEx by_let = b.nondet(
                "c", [](B& b) { return b.name("Pairs"); },
                [store](B& b) {
                    return b.let(
                        "q", ir::OpQualifier::Val,
                        [](B& b) {
                            return b.app("item", {b.name("c"), b.integer(1)});
                        },
                        [store](B& b) {
                            return store(
                                b, [](B& b) { return b.name("q"); }, 2, 4,
                                [](B& b) {
                                    return b.app("item", {b.name("c"), b.integer(2)});
                                });
                        });
                });
            // Every row with the tuples' binding too (the general closure's: the picker's point
            // over a product is one index per factor), its overflow met within that binding.
            // Items that differ by key moved by the tuples' parts alone: a store at another key's
            // slot reaches other states.
            if (row.ordered) return by_let;
            if (row.spread) return b.app("actionAny", {std::move(by_part), std::move(by_let)});
            return b.app("actionAny", {std::move(by_name), std::move(by_part), std::move(by_let)});
        });
        io::ParsedTavix spec;
        spec.init = b.name("init");
        spec.step = b.name("step");
        spec.table = b.table();
        const Checked reference = search_with(spec, 1, FastPaths{});
        EXPECT_GT(reference.stats.states_visited, 4u);
        if (row.errs) {
            EXPECT_GT(reference.stats.errors_found, 0u);
        } else {
            EXPECT_EQ(reference.stats.errors_found, 0u);
        }
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

// A choice over a set that is valued lazily (a product of two or three sets, a power set, a set of
// maps, permutations): the general picker's point over it is its own (one index per factor; a
// power set's k-th the subset of k's bits), which a walk of the set's elements in their order
// does not record. A sum grown by an amount read from the candidate overflows a few steps on, so
// that states leave in the middle of the binding and the general closure replays its point. Rows:
// a binding over each, `oneOf` of a power set as a value, and a power set and a product of a
// variable's set (valued as the step goes). The same counts, findings and traces (the overflow's
// among them) as without the tier on 1 worker (pre-passes of 1 and of the whole), counts and
// findings on 2 and 8.
TEST(SlotTier, AChoiceOverALazySetChecksAsWithoutTheTier) {
    namespace ir = tavix::engine::ir;
    using Expr = std::function<ir::TavixEx(B&)>;
    using Part = std::function<ir::TavixEx(B&, Expr)>;
    const auto keys = [](int n) { return [n](B& b) { return b.app("to", {b.integer(1), b.integer(n)}); }; };
    const auto item = [](int i) { return [i](B& b, const Expr& c) { return b.app("item", {c(b), b.integer(i)}); }; };
    const auto at = [](int k) { return [k](B& b, const Expr& c) { return b.app("get", {c(b), b.integer(k)}); }; };
    struct Row {
        std::string name;
        Expr domain;
        Part first, second; // the amount: `first(c) + second(c)`
        bool as_value = false;
    };
    const Part size = [](B& b, const Expr& c) { return b.app("size", {c(b)}); };
    const Part none = [](B& b, const Expr&) { return b.integer(0); };
    const std::vector<Row> rows = {
        {"tuples of two sets",
         [keys](B& b) {
             return b.app("tuples", {keys(2)(b), keys(3)(b)});
         },
         item(1), item(2)},
        {"tuples of three sets",
         [keys](B& b) {
             return b.app("tuples", {keys(2)(b), keys(1)(b), keys(3)(b)});
         },
         item(1), item(3)},
        {"a power set", [keys](B& b) { return b.app("powerset", {keys(3)(b)}); }, size, none},
        {"a set of maps",
         [keys](B& b) {
             return b.app("setOfMaps", {keys(2)(b), keys(3)(b)});
         },
         at(1), at(2)},
        {"permutations", [keys](B& b) { return b.app("permutations", {keys(3)(b)}); }, at(1), at(3)},
        {"oneOf of a power set as a value", [keys](B& b) { return b.app("powerset", {keys(3)(b)}); }, size, none, true},
        // Of a variable's set (`s`, 1..3 throughout): valued as the step goes.
        {"a power set of a variable's set", [](B& b) { return b.app("powerset", {b.name("s")}); }, size, none},
        {"tuples of a variable's set and a range",
         [keys](B& b) {
             return b.app("tuples", {b.name("s"), keys(2)(b)});
         },
         item(1), item(2)}};
    constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        B b;
        b.module("lazyChoice");
        b.var("m");
        b.var("s");
        b.def("init", ir::OpQualifier::Action, [keys](B& b) {
            return b.app("actionAll", {b.app("assign", {b.name("m"), b.integer(kTop - 7)}),
                                       b.app("assign", {b.name("s"), keys(3)(b)})});
        });
        b.def("step", ir::OpQualifier::Action, [&row](B& b) {
            const auto grown = [&row](B& b, const Expr& c) {
                return b.app(
                    "assign",
                    {b.name("m"), b.app("iadd", {b.name("m"), b.app("iadd", {row.first(b, c), row.second(b, c)})})});
            };
            ir::TavixEx kept = b.app("assign", {b.name("s"), b.name("s")});
            if (row.as_value)
                return b.app("actionAll",
                             {std::move(kept), grown(b, [&row](B& b) { return b.app("oneOf", {row.domain(b)}); })});
            return b.app("actionAll", {std::move(kept), b.nondet("c", row.domain, [grown](B& b) {
                                           return b.app("actionAll", {grown(b, [](B& b) { return b.name("c"); })});
                                       })});
        });
        io::ParsedTavix spec;
        spec.init = b.name("init");
        spec.step = b.name("step");
        spec.table = b.table();
        const Checked reference = search_with(spec, 1, FastPaths{});
        EXPECT_GT(reference.stats.states_visited, 4u);
        EXPECT_GT(reference.stats.errors_found, 0u);
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

// Messages sent on the channels between processes and taken from their heads: a binding over the
// channels whose body is a binding over the amounts led by `k <= credit[sender]` and guarded by the
// channel's room (the transfer's construct), the message appended to the channel's list by
// `setBy` (its item read from the list where the row says so: the key's list then bound for it),
// beside a receipt of each channel's first message matched by its tag. Rows: an item that reads
// no list, one that reads it (its length), an item of either of two tags (a `Pong` with no payload
// lowers the receiver's credit) with an invariant that fails, an item of a tag of one word or of a
// pair (two words; one of them fitted past the other's region), and channels closed (once the first
// channel is full, the map of lists keeps its key alone and every credit is spent, so that the
// keys' presence the receipt's guard reads at once is partly missing: where it reads an absent
// key it errs, as the general `get` does). The same counts, findings and traces as without the tier on 1 worker
// (pre-passes of 1 and of the whole), counts and findings on 2 and 8.
TEST(SlotTier, MessagesAppendedOnChannelsAndMatchedCheckAsWithoutTheTier) {
    enum class Item : std::uint8_t { Plain, ReadsList, EitherTag, PairOrTag };
    struct Row {
        std::string name;
        int procs, room;
        Item item;
        bool closed = false; // every key but the first channel's taken out once it is full
        bool fails = false;
        // The receipt's head read with no test of the channel's length (an empty one errs), the
        // payload and the channel's length given to the receiver as its credit.
        bool unguarded = false;
        // The receiver named by a `let` around the match (`let r = c[2]`), its credit read and
        // written by that name: raised by one to two on a `Ping`, a keep once at two. Closed, the
        // credit keeps the first process's key alone (a receiver's absent key errs).
        bool named = false;
        // The receipt's lead over the channel's length as written: `length > 0`, `0 < length`,
        // `length >= 1`, `length != 0` (the same candidates, each comparison of its own).
        enum class Lead : std::uint8_t { Greater, Flipped, AtLeast, Unequal } lead = Lead::Greater;
        // A `Ping` of payload 2 refused after the head is taken off (the receipt false having
        // written the channel's tail).
        bool refuses = false;
    };
    using Lead = Row::Lead;
    const std::vector<Row> rows = {
        {"an item that reads no list", 3, 1, Item::Plain},
        {"an item that reads the list, room for two", 2, 2, Item::ReadsList},
        {"an item of either tag, room for two, an invariant that fails", 2, 2, Item::EitherTag, false, true},
        {"an item that reads no list, the channels closed", 3, 1, Item::Plain, true},
        {"an item that reads the list, the channels closed", 3, 1, Item::ReadsList, true},
        {"an item that reads no list, a head read unguarded", 3, 1, Item::Plain, false, false, true},
        {"an item of either tag, room for two, a head read unguarded", 2, 2, Item::EitherTag, false, false, true},
        {"a receiver named by a let, an item that reads no list", 3, 1, Item::Plain, false, false, false, true},
        {"a receiver named by a let, either tag, an invariant that fails", 2, 2, Item::EitherTag, false, true, false,
         true},
        {"a receiver named by a let, the channels closed", 3, 1, Item::Plain, true, false, false, true},
        {"an item of a pair or of one word, room for two, an invariant that fails", 2, 2, Item::PairOrTag, false, true},
        {"an item of a pair or of one word, the channels closed", 3, 1, Item::PairOrTag, true},
        {"the lead written 0 < length, an item that reads no list", 3, 1, Item::Plain, false, false, false, false,
         Lead::Flipped},
        {"the lead written length >= 1, either tag, an invariant that fails", 2, 2, Item::EitherTag, false, true, false,
         false, Lead::AtLeast},
        {"the lead written length != 0, a receiver named by a let", 3, 1, Item::Plain, false, false, false, true,
         Lead::Unequal},
        {"a ping of payload two refused after the tail is written", 3, 1, Item::Plain, false, false, false, false,
         Lead::Greater, true}};
    namespace ir = tavix::engine::ir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        B b;
        b.module("messages");
        for (const char* v : {"box", "credit"}) b.var(v);
        const auto procs = [&row](B& b) { return b.app("to", {b.integer(1), b.integer(row.procs)}); };
        const auto end = [](B& b, int i) { return b.app("item", {b.name("c"), b.integer(i)}); };
        const auto keep = [](B& b, const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
        b.def("Pairs", ir::OpQualifier::Val, [procs, end](B& b) {
            return b.app("filter", {b.app("tuples", {procs(b), procs(b)}), b.lambda({"c"}, [end](B& b) {
                                        return b.app("neq", {end(b, 1), end(b, 2)});
                                    })});
        });
        b.def("init", ir::OpQualifier::Action, [procs](B& b) {
            return b.app(
                "actionAll",
                {b.app("assign",
                       {b.name("box"),
                        b.app("mapBy", {b.name("Pairs"), b.lambda({"x"}, [](B& b) { return b.app("List", {}); })})}),
                 b.app("assign", {b.name("credit"),
                                  b.app("mapBy", {procs(b), b.lambda({"x"}, [](B& b) { return b.integer(2); })})})});
        });
        b.def("step", ir::OpQualifier::Action, [procs, end, keep, &row](B& b) {
            const auto list = [](B& b) { return b.app("get", {b.name("box"), b.name("c")}); };
            const auto item = [&row](B& b) {
                switch (row.item) {
                case Item::Plain:
                    return b.app("variant", {b.str("Ping"), b.name("k")});
                case Item::ReadsList:
                    return b.app("variant",
                                 {b.str("Ping"), b.app("iadd", {b.name("k"), b.app("length", {b.name("l")})})});
                case Item::EitherTag:
                    break;
                case Item::PairOrTag:
                    // A payload of one word or of two (the amount and the sender's credit): one
                    // of the two tags' regions lies past the other's in the items' variant.
                    return b.app(
                        "ite",
                        {b.app("eq", {b.name("k"), b.integer(1)}), b.app("variant", {b.str("Ping"), b.name("k")}),
                         b.app("variant",
                               {b.str("Pair"),
                                b.app("Tup",
                                      {b.name("k"), b.app("get", {b.name("credit"),
                                                                  b.app("item", {b.name("c"), b.integer(1)})})})})});
                }
                return b.app("ite",
                             {b.app("eq", {b.name("k"), b.integer(1)}), b.app("variant", {b.str("Ping"), b.name("k")}),
                              b.app("variant", {b.str("Pong"), b.app("Tup", {})})});
            };
            ir::TavixEx send = b.nondet(
                "c", [](B& b) { return b.name("Pairs"); },
                [end, keep, list, item, &row](B& b) {
                    return b.nondet(
                        "k",
                        [](B& b) {
                            return b.app("to", {b.integer(1), b.integer(2)});
                        },
                        [end, keep, list, item, &row](B& b) {
                            return b.app("actionAll",
                                         {b.app("ilte", {b.name("k"), b.app("get", {b.name("credit"), end(b, 1)})}),
                                          b.app("ilt", {b.app("length", {list(b)}), b.integer(row.room)}),
                                          b.app("assign", {b.name("box"), b.app("setBy", {b.name("box"), b.name("c"),
                                                                                          b.lambda({"l"},
                                                                                                   [item](B& b) {
                                                                                                       return b.app(
                                                                                                           "append",
                                                                                                           {b.name("l"),
                                                                                                            item(b)});
                                                                                                   })})}),
                                          keep(b, "credit")});
                        });
                });
            const auto rest = [list](B& b) {
                return b.app("assign",
                             {b.name("box"), b.app("set", {b.name("box"), b.name("c"), b.app("tail", {list(b)})})});
            };
            ir::TavixEx take = b.nondet(
                "c", [](B& b) { return b.name("Pairs"); },
                [end, keep, list, rest, &row](B& b) {
                    const auto receiver = [end, &row](B& b) { return row.named ? b.name("r") : end(b, 2); };
                    // The payload and the channel's length in the state (its head still on it).
                    const auto ping = [end, keep, list, rest, receiver, &row](B& b) {
                        if (row.named) {
                            const auto credit = [receiver](B& b) {
                                return b.app("get", {b.name("credit"), receiver(b)});
                            };
                            ir::TavixEx raised = b.app(
                                "assign", {b.name("credit"), b.app("set", {b.name("credit"), receiver(b),
                                                                           b.app("iadd", {credit(b), b.integer(1)})})});
                            return b.app("actionAll", {rest(b), b.app("ite", {b.app("eq", {credit(b), b.integer(2)}),
                                                                              keep(b, "credit"), std::move(raised)})});
                        }
                        if (row.refuses)
                            return b.app("actionAll",
                                         {rest(b), b.app("neq", {b.name("a"), b.integer(2)}), keep(b, "credit")});
                        if (!row.unguarded) return b.app("actionAll", {rest(b), keep(b, "credit")});
                        return b.app(
                            "actionAll",
                            {rest(b),
                             b.app("assign",
                                   {b.name("credit"),
                                    b.app("set", {b.name("credit"), end(b, 2),
                                                  b.app("iadd", {b.name("a"), b.app("length", {list(b)})})})})});
                    };
                    std::vector<ir::TavixEx> all;
                    if (!row.unguarded) {
                        const auto length = [list](B& b) { return b.app("length", {list(b)}); };
                        switch (row.lead) {
                        case Lead::Greater:
                            all.push_back(b.app("igt", {length(b), b.integer(0)}));
                            break;
                        case Lead::Flipped:
                            all.push_back(b.app("ilt", {b.integer(0), length(b)}));
                            break;
                        case Lead::AtLeast:
                            all.push_back(b.app("igte", {length(b), b.integer(1)}));
                            break;
                        case Lead::Unequal:
                            all.push_back(b.app("neq", {length(b), b.integer(0)}));
                            break;
                        }
                    } else {
                        // The head compared with each item sent (true where the channel holds
                        // one), so that an empty channel's head is read by a reader that does not
                        // leave at a tag no case takes.
                        const auto is = [list](B& b, ir::TavixEx sent) {
                            return b.app("eq", {b.app("head", {list(b)}), std::move(sent)});
                        };
                        all.push_back(b.app("or", {is(b, b.app("variant", {b.str("Ping"), b.integer(1)})),
                                                   is(b, b.app("variant", {b.str("Ping"), b.integer(2)})),
                                                   is(b, b.app("variant", {b.str("Pong"), b.app("Tup", {})}))}));
                    }
                    // The cases by tag; a pair's payload's second part given to the receiver as its credit.
                    const auto match = [list, ping, receiver, rest, &row](B& b) {
                        std::vector<ir::TavixEx> cases = {b.app("head", {list(b)}), b.str("Ping"),
                                                          b.lambda({"a"}, ping)};
                        if (row.item == Item::PairOrTag) {
                            cases.push_back(b.str("Pair"));
                            cases.push_back(b.lambda({"p"}, [receiver, rest](B& b) {
                                return b.app(
                                    "actionAll",
                                    {rest(b),
                                     b.app("assign", {b.name("credit"),
                                                      b.app("set", {b.name("credit"), receiver(b),
                                                                    b.app("item", {b.name("p"), b.integer(2)})})})});
                            }));
                        }
                        cases.push_back(b.str("Pong"));
                        cases.push_back(b.lambda({"u"}, [receiver, rest](B& b) {
                            return b.app("actionAll",
                                         {rest(b), b.app("assign",
                                                         {b.name("credit"), b.app("set", {b.name("credit"), receiver(b),
                                                                                          b.integer(1)})})});
                        }));
                        return b.app("matchVariant", std::move(cases));
                    };
                    all.push_back(row.named ? b.let(
                                                  "r", ir::OpQualifier::Val, [end](B& b) { return end(b, 2); }, match)
                                            : match(b));
                    return b.app("actionAll", std::move(all));
                });
            std::vector<ir::TavixEx> moves = {std::move(send), std::move(take)};
            if (row.closed) {
                const auto first = [](B& b) { return b.app("Tup", {b.integer(1), b.integer(2)}); };
                moves.push_back(b.app(
                    "actionAll",
                    {b.app("eq", {b.app("length", {b.app("get", {b.name("box"), first(b)})}), b.integer(row.room)}),
                     b.app("assign",
                           {b.name("box"),
                            b.app("mapBy",
                                  {b.app("Set", {first(b)}),
                                   b.lambda({"x"}, [](B& b) { return b.app("get", {b.name("box"), b.name("x")}); })})}),
                     b.app("assign",
                           {b.name("credit"), b.app("mapBy", {row.named ? b.app("Set", {b.integer(1)}) : procs(b),
                                                              b.lambda({"x"}, [](B& b) { return b.integer(0); })})})}));
            }
            return b.app("actionAny", std::move(moves));
        });
        b.def("Quiet", ir::OpQualifier::Val, [](B& b) {
            const auto at = [](B& b, int from, int to) {
                return b.app("length", {b.app("get", {b.name("box"), b.app("Tup", {b.integer(from), b.integer(to)})})});
            };
            return b.app("not", {b.app("and", {b.app("eq", {at(b, 1, 2), b.integer(2)}),
                                               b.app("eq", {at(b, 2, 1), b.integer(2)})})});
        });
        io::ParsedTavix spec;
        spec.init = b.name("init");
        spec.step = b.name("step");
        if (row.fails) spec.invariants = {b.name("Quiet")};
        spec.table = b.table();
        const Checked reference = search_with(spec, 1, FastPaths{});
        EXPECT_GT(reference.stats.states_visited, 10u);
        if (row.closed || row.unguarded) {
            EXPECT_GT(reference.stats.errors_found, 0u);
        } else {
            EXPECT_EQ(reference.stats.errors_found, 0u);
        }
        if (row.fails) {
            ASSERT_EQ(reference.stats.invariants_counts.size(), 1u);
            EXPECT_GT(reference.stats.invariants_counts[0], 0u);
        }
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

// Successors that are the state again by each kind of store (an element the set holds put into
// it, a map's slot `set` and `put` to the value it holds, a record's field and a list's item
// written equal), among successors that differ by one word: the state again is passed over as
// without the tier, each other successor looked up. With no state check, with an invariant that
// fails, and with a step that errs in its second store after a first that wrote nothing new (the
// error still named, with its trace): the same counts, findings and traces as without the tier.
TEST(SlotTier, SuccessorsThatAreTheStateAgainCheckAsWithoutTheTier) {
    using Errs = testing_models::Stutters::Errs;
    struct Row {
        std::string name;
        Errs errs;
    };
    const std::vector<Row> rows = {{"no state checks", Errs::None},
                                   {"a failing invariant", Errs::Invariant},
                                   {"an error after a store of the value held", Errs::AfterStutter}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const io::ParsedTavix spec = testing_models::Stutters(row.errs).spec();
        const Checked reference = search_with(spec, 1, FastPaths{});
        switch (row.errs) {
        case Errs::None:
            // Sets of 0..1 (4), two map slots (4), a field (2), two items (4), a counter to 3 (4).
            EXPECT_EQ(reference.stats.states_visited, 4u * 4u * 2u * 4u * 4u);
            EXPECT_TRUE(reference.texts.empty());
            break;
        case Errs::Invariant:
            EXPECT_GT(reference.stats.invariants_counts.at(0), 0u);
            EXPECT_EQ(reference.texts.size(), 1u);
            break;
        case Errs::AfterStutter:
            // Every state at `c` 3 whose set holds 1 errs (2 sets, 4 maps, 2 fields, 4 lists).
            EXPECT_EQ(reference.stats.errors_found, 2u * 4u * 2u * 4u);
            EXPECT_EQ(reference.texts.size(), 1u);
            break;
        }
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

// Each row's model (`Model(errs)`) checked without the tier, `expect(errs, reference)` asked of
// that reference, then the same counts, findings and traces as it by the tier on 1 worker
// (pre-passes of 1 and of the whole), counts and findings on 2 and 8.
template <typename Model, typename Expect>
void expect_rows_as_reference(const std::vector<std::pair<std::string, typename Model::Errs>>& rows, Expect expect) {
    for (const auto& [name, errs] : rows) {
        SCOPED_TRACE(name);
        const io::ParsedTavix spec = Model(errs).spec();
        const Checked reference = search_with(spec, 1, FastPaths{});
        expect(errs, reference);
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

// Stores into map slots keyed and valued by bound names, side by side in one step, whose words
// the tier keeps per those names' words: the same key and message met again in another state
// write there (the maps hold other values) or make the state again (they hold these), and where
// `x` lacks the key its `set` errs after the store before it. The same counts, findings and
// traces as without the tier on 1 worker (pre-passes of 1 and of the whole), counts and findings
// on 2 and 8.
TEST(SlotTier, StoresKeptByTheBoundNamesTheyReadCheckAsWithoutTheTier) {
    using Errs = testing_models::BoundStores::Errs;
    expect_rows_as_reference<testing_models::BoundStores>(
        {{"every key present", Errs::None}, {"a key the map lacks", Errs::AbsentKey}},
        [](Errs errs, const Checked& reference) {
            EXPECT_GT(reference.stats.states_visited, 100u);
            if (errs == Errs::None) {
                EXPECT_EQ(reference.stats.errors_found, 0u);
            } else {
                EXPECT_GT(reference.stats.errors_found, 0u);
                EXPECT_EQ(reference.texts.size(), 1u);
            }
        });
}

// Stores side by side kept by the bound names they read, where from every state each key's
// messages make the state again (all three stores write what the maps hold) or differ in one
// store of the three (any of them), in two or in all: every successor that differs is one, every
// one that does not is the state again. The same counts, findings and traces as without the tier
// on 1 worker (pre-passes of 1 and of the whole), counts and findings on 2 and 8.
TEST(SlotTier, StoresThatWriteWhatIsHeldOrDifferInOneCheckAsWithoutTheTier) {
    using Errs = testing_models::StoresOneApart::Errs;
    expect_rows_as_reference<testing_models::StoresOneApart>(
        {{"no state checks", Errs::None}, {"a failing invariant", Errs::Invariant}},
        [](Errs errs, const Checked& reference) {
            if (errs == Errs::None) {
                // Two keys of three maps of 0..1; each state has 16 successors, two of them itself.
                EXPECT_EQ(reference.stats.states_visited, 64u);
                EXPECT_TRUE(reference.texts.empty());
            } else {
                EXPECT_GT(reference.stats.invariants_counts.at(0), 0u);
                EXPECT_EQ(reference.texts.size(), 1u);
            }
        });
}

// A conjunction of stores side by side that ends in keeps answers the state again itself where
// the search's emit would (nothing written, every variable assigned, no recorded point to
// replay): not where a variable is left without a value, nor where a conjunct after it is still
// to run (here one that errs). The stores and keeps alone make 36 states (for each key, both maps
// 0, `y` 1 alone, or both 1; `c` 0..3), 900 with `c` up to 99, where each told conjunction ends
// more often than its trial: one whose guard tests the slot a store changes (`y[p] = 0`) is
// turned back into the plain conjunction in the middle of the search, one that tells for some
// candidates is kept. The guard `c >= v` reads a word the stores do not write (895 states: at
// `c` 0 no `x` holds 1). The guard `v >= x[p]` makes the bindings walk together, where the
// conjunction is told the state again before its walk (the same 36 and 900 states). The same counts, findings and
// traces as without the tier on 1 worker (pre-passes of 1 and of the whole), counts and findings on 2 and 8 (stolen
// paths replayed through the conjunction, each worker's trial its own).
TEST(SlotTier, StoresEndingInKeepsTellTheStateAgainAsWithoutTheTier) {
    using Model = testing_models::StoresEndingInKeeps;
    using Ends = Model::Ends;
    using Guard = Model::Guard;
    struct Row {
        std::string name;
        Ends ends;
        int top = 3;
        Guard guard = Guard::Bound;
        std::uint64_t states = 0; // where known
    };
    const std::vector<Row> rows = {
        {"every variable kept", Ends::AllKept, 3, Guard::Bound, 36},
        {"one variable left without a value", Ends::OneLeft},
        {"a conjunct after the stores that errs", Ends::CheckedAfter},
        {"every variable kept, past the trial", Ends::AllKept, 99, Guard::Bound, 900},
        {"a guard on a word not stored", Ends::AllKept, 3, Guard::OnCounter},
        {"a guard on a word not stored, past the trial", Ends::AllKept, 99, Guard::OnCounter, 895},
        {"a guard on the stored slot, turned back past the trial", Ends::AllKept, 99, Guard::OnStored, 900},
        {"one variable left, a guard on the stored slot, past the trial", Ends::OneLeft, 99, Guard::OnStored},
        {"a conjunct after that errs, a guard on the stored slot, past the trial", Ends::CheckedAfter, 99,
         Guard::OnStored},
        {"a guard against a slot at the outer candidate", Ends::AllKept, 3, Guard::AgainstSlot, 36},
        {"a guard against a slot at the outer candidate, past the trial", Ends::AllKept, 99, Guard::AgainstSlot, 900},
        {"one variable left, a guard against a slot at the outer candidate", Ends::OneLeft, 3, Guard::AgainstSlot},
        {"a conjunct after that errs, a guard against a slot at the outer candidate", Ends::CheckedAfter, 3,
         Guard::AgainstSlot}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const io::ParsedTavix spec = Model(row.ends, row.top, row.guard).spec();
        const Checked reference = search_with(spec, 1, FastPaths{});
        if (row.states != 0) {
            EXPECT_EQ(reference.stats.states_visited, row.states);
        }
        if (row.ends == Ends::CheckedAfter) {
            EXPECT_GT(reference.stats.errors_found, 0u);
        }
        EXPECT_GT(reference.stats.states_visited, 4u);
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}, {8, 16}});
    }
}

// Stores side by side read by one, two, three and four bound names, into two, three and four
// maps, each from every state making the state again under some bindings and differing from it
// in any of its stores under others; rows with no state check, with an invariant that fails and
// with a `set` of a key no map holds (its error the reference's). The same counts, findings and
// traces as without the tier on 1 worker (pre-passes of 1 and of the whole), counts and findings
// on 2 and 8.
TEST(SlotTier, StoresReadByOneToFourNamesCheckAsWithoutTheTier) {
    using Shape = testing_models::StoresOfShapes::Shape;
    using Errs = testing_models::StoresOfShapes::Errs;
    struct Row {
        std::string name;
        Shape shape;
        Errs errs;
        std::uint64_t visited; // without errors: every state the stores reach
    };
    const std::vector<Row> rows = {
        {"one name, two maps", Shape::OneRead, Errs::None, 4},
        {"two names, four maps", Shape::TwoReads, Errs::None, 4},
        {"three names, two maps", Shape::ThreeReads, Errs::None, 16},
        {"four names, three maps", Shape::FourReads, Errs::None, 64},
        {"one name, a failing invariant", Shape::OneRead, Errs::Invariant, 0},
        {"four names, a failing invariant", Shape::FourReads, Errs::Invariant, 0},
        {"two names, an absent key", Shape::TwoReads, Errs::AbsentKey, 0},
        {"four names, an absent key", Shape::FourReads, Errs::AbsentKey, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const io::ParsedTavix spec = testing_models::StoresOfShapes(row.shape, row.errs).spec();
        const Checked reference = search_with(spec, 1, FastPaths{});
        switch (row.errs) {
        case Errs::None:
            EXPECT_EQ(reference.stats.states_visited, row.visited);
            EXPECT_TRUE(reference.texts.empty());
            break;
        case Errs::Invariant:
            EXPECT_GT(reference.stats.invariants_counts.at(0), 0u);
            EXPECT_EQ(reference.texts.size(), 1u);
            break;
        case Errs::AbsentKey:
            EXPECT_GT(reference.stats.errors_found, 0u);
            EXPECT_EQ(reference.texts.size(), 1u);
            break;
        }
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

// A step's guard that is a loop with no loop inside over a state set, given a bound name (no
// message sent with the ballot), whose answers the tier keeps per the set's words and the name's:
// the same set and ballot met again after messages are withdrawn and sent, and a row whose loop
// errs only where the set holds a given message. The same counts, findings and traces as without
// the tier on 1 worker (pre-passes of 1 and of the whole), counts and findings on 2 and 8.
TEST(SlotTier, FlatGuardsKeptByTheSetAndTheNamesTheyReadCheckAsWithoutTheTier) {
    using Errs = testing_models::FlatGuards::Errs;
    expect_rows_as_reference<testing_models::FlatGuards>(
        {{"no error", Errs::None}, {"errs where a message of ballot 2 is sent", Errs::ZeroDivisor}},
        [](Errs errs, const Checked& reference) {
            EXPECT_GT(reference.stats.states_visited, 20u);
            if (errs == Errs::None) {
                EXPECT_EQ(reference.stats.errors_found, 0u);
            } else {
                EXPECT_GT(reference.stats.errors_found, 0u);
                EXPECT_EQ(reference.texts.size(), 1u);
            }
        });
}

// A loop over a map's keys whose whole body is a loop over the messages sent led by a comparison
// with the key's slot (`m.bal > mx[p]`), over a range of keys and over texts: the passing
// messages of every key found before any is bound, the keys with none passed over. A row whose
// store errs for the first key and message of ballot 1 that pass, and one where the map lacks
// the second key (its `get` errs). The same counts, findings and traces as without the tier on 1
// worker (pre-passes of 1 and of the whole), counts and findings on 2 and 8.
TEST(SlotTier, NestedLoopsLedByAKeysSlotCheckAsWithoutTheTier) {
    using Errs = testing_models::NestedLeads::Errs;
    struct Row {
        std::string name;
        Errs errs;
        bool texts;
    };
    const std::vector<Row> rows = {{"keys a range", Errs::None, false},
                                   {"keys texts", Errs::None, true},
                                   {"a store that errs", Errs::InBody, false},
                                   {"a store that errs, keys texts", Errs::InBody, true},
                                   {"a key the map lacks", Errs::AbsentKey, false},
                                   {"a key the map lacks, keys texts", Errs::AbsentKey, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const io::ParsedTavix spec = testing_models::NestedLeads(row.errs, row.texts).spec();
        const Checked reference = search_with(spec, 1, FastPaths{});
        if (row.errs == Errs::None) {
            // Sets of the four messages (16), and each key's slot -1..1 (9).
            EXPECT_EQ(reference.stats.states_visited, 16u * 9u);
            EXPECT_EQ(reference.stats.errors_found, 0u);
        } else {
            EXPECT_GT(reference.stats.states_visited, 10u);
            EXPECT_GT(reference.stats.errors_found, 0u);
            EXPECT_EQ(reference.texts.size(), 1u);
        }
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

// A binding's body `actionAll(lead, parts..., keeps)` walked by each of the binding loops: over a
// range led by a slot's word, by the candidate's membership in a set held in place, over a set a
// list orders, over a range below a state word led by a guard that reads no candidate, and led
// by a comparison with a value that reads no candidate. The parts after the lead: stores and a
// guard, then keeps of two variables; a guard false for one candidate after a store wrote; a
// store that errs for one candidate (a key the map lacks); the keeps' variable assigned before
// the binding, to the value it keeps or to another (the keeps then false); the body under a
// `let` its store reads. The same counts, findings and traces as without the tier on 1 worker
// (pre-passes of 1 and of the whole), the same counts on 2 and 8.
TEST(SlotTier, BindingBodiesWalkedByEachLoopCheckAsWithoutTheTier) {
    enum class Loop : std::uint8_t { SlotLead, Member, Ordered, Below, Compared };
    enum class Body : std::uint8_t {
        Plain,
        Refuses,
        Errs,
        KeptBefore,
        AssignedBefore,
        Named,
        NamedTwice,
        RefusesNamedTwice,
        ErrsNamedTwice
    };
    const std::vector<std::pair<Loop, const char*>> loops = {{Loop::SlotLead, "a range led by a slot's word"},
                                                             {Loop::Member, "led by a membership"},
                                                             {Loop::Ordered, "over a set a list orders"},
                                                             {Loop::Below, "a range below a state word"},
                                                             {Loop::Compared, "led by a comparison"}};
    const std::vector<std::pair<Body, const char*>> bodies = {{Body::Plain, "stores and keeps"},
                                                              {Body::Refuses, "a guard false after a store"},
                                                              {Body::Errs, "a store that errs"},
                                                              {Body::KeptBefore, "the keeps assigned the same before"},
                                                              {Body::AssignedBefore, "the keeps assigned before"},
                                                              {Body::Named, "under a let"},
                                                              {Body::NamedTwice, "under a let within a let"},
                                                              {Body::RefusesNamedTwice, "refused under two lets"},
                                                              {Body::ErrsNamedTwice, "the inner let's value errs"}};
    namespace ir = tavix::engine::ir;
    for (const auto& [loop, loop_name] : loops)
        for (const auto& [body, body_name] : bodies) {
            SCOPED_TRACE(std::string(loop_name) + ", " + body_name);
            B b;
            b.module("bodies");
            for (const char* v : {"pc", "w", "n", "y"}) b.var(v);
            const auto range = [](B& b) { return b.app("to", {b.integer(1), b.integer(3)}); };
            const auto keep = [](B& b, const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
            const auto at = [](B& b, ir::TavixEx k) { return b.app("get", {b.name("pc"), std::move(k)}); };
            b.def("init", ir::OpQualifier::Action, [range](B& b) {
                return b.app(
                    "actionAll",
                    {b.app("assign", {b.name("pc"),
                                      b.app("mapBy", {range(b), b.lambda({"x"}, [](B& b) { return b.integer(0); })})}),
                     b.app("assign", {b.name("w"), b.app("Set", {b.integer(1)})}),
                     b.app("assign", {b.name("n"), b.integer(1)}), b.app("assign", {b.name("y"), b.integer(0)})});
            });
            const bool refuses = body == Body::Refuses || body == Body::RefusesNamedTwice;
            const bool errs = body == Body::Errs || body == Body::ErrsNamedTwice;
            const int lets = body == Body::Named ? 1 : body >= Body::NamedTwice ? 2 : 0;
            b.def("step", ir::OpQualifier::Action, [&, loop = loop, body = body](B& b) {
                const auto lead = [&](B& b) {
                    switch (loop) {
                    case Loop::SlotLead:
                    case Loop::Ordered:
                        return b.app("eq", {at(b, b.name("p")), b.integer(0)});
                    case Loop::Member:
                        return b.app("contains", {b.name("w"), b.name("p")});
                    case Loop::Below:
                        break;
                    case Loop::Compared:
                        return b.app("igt", {b.name("p"), b.name("n")});
                    }
                    return b.app("ilt", {b.name("n"), b.integer(4)});
                };
                const auto all_of = [&](B& b) {
                    std::vector<ir::TavixEx> parts;
                    parts.push_back(lead(b));
                    if (loop != Loop::Below) parts.push_back(b.app("ilt", {b.name("n"), b.integer(4)}));
                    parts.push_back(
                        b.app("assign", {b.name("pc"),
                                         b.app("set", {b.name("pc"), b.name("p"),
                                                       b.app("imod", {b.app("iadd", {at(b, b.name("p")), b.integer(1)}),
                                                                      b.integer(3)})})}));
                    // Refused: the counter raised by the key, then the guard false for the
                    // second key (the next one's store a value of its own).
                    if (refuses) {
                        parts.push_back(b.app("assign", {b.name("n"), b.app("iadd", {b.name("n"), b.name("p")})}));
                        parts.push_back(b.app("neq", {b.name("p"), b.integer(2)}));
                    }
                    // The next key's item less itself: one the map lacks for the last key.
                    const auto next = [&](B& b) { return at(b, b.app("iadd", {b.name("p"), b.integer(1)})); };
                    ir::TavixEx added = body == Body::Errs
                                            ? b.app("iadd", {b.integer(1), b.app("isub", {next(b), next(b)})})
                                            : b.integer(1);
                    if (!refuses)
                        parts.push_back(b.app(
                            "assign", {b.name("n"), lets == 1   ? b.name("m")
                                                    : lets == 2 ? b.name("z")
                                                                : b.app("iadd", {b.name("n"), std::move(added)})}));
                    parts.push_back(keep(b, "w"));
                    parts.push_back(keep(b, "y"));
                    return b.app("actionAll", std::move(parts));
                };
                // Under two lets the inner one's value reads the outer name (and, where it
                // errs, the next key's item, which the last key's map lacks).
                const auto within = [&](B& b) {
                    return b.let(
                        "z", ir::OpQualifier::Val,
                        [&](B& b) {
                            const auto next = [&](B& b) { return at(b, b.app("iadd", {b.name("p"), b.integer(1)})); };
                            return b.app("iadd",
                                         {b.name("m"), errs ? b.app("isub", {next(b), next(b)}) : b.integer(0)});
                        },
                        all_of);
                };
                const auto conjunction = [&](B& b) {
                    if (lets == 0) return all_of(b);
                    return b.let(
                        "m", ir::OpQualifier::Val,
                        [](B& b) {
                            return b.app("iadd", {b.name("n"), b.integer(1)});
                        },
                        [&](B& b) { return lets == 1 ? all_of(b) : within(b); });
                };
                ir::TavixEx walked = b.nondet(
                    "p",
                    [&](B& b) {
                        switch (loop) {
                        case Loop::Ordered:
                            return b.name("w");
                        case Loop::Below:
                            return b.app("to", {b.integer(1), b.name("n")});
                        default:
                            break;
                        }
                        return range(b);
                    },
                    conjunction);
                if (body == Body::KeptBefore || body == Body::AssignedBefore) {
                    ir::TavixEx y = body == Body::KeptBefore ? b.app("iadd", {b.name("y"), b.integer(0)})
                                                             : b.app("isub", {b.integer(1), b.name("y")});
                    walked = b.app("actionAll", {b.app("assign", {b.name("y"), std::move(y)}), std::move(walked)});
                }
                // A set grown by one and the counter taken down, so that the states differ in
                // what each loop reads.
                ir::TavixEx grow = b.nondet(
                    "q", [range](B& b) { return range(b); },
                    [keep](B& b) {
                        return b.app(
                            "actionAll",
                            {b.app("not", {b.app("contains", {b.name("w"), b.name("q")})}),
                             b.app("assign", {b.name("w"), b.app("union", {b.name("w"), b.app("Set", {b.name("q")})})}),
                             keep(b, "pc"), keep(b, "n"), keep(b, "y")});
                    });
                ir::TavixEx down =
                    b.app("actionAll",
                          {b.app("igt", {b.name("n"), b.integer(1)}),
                           b.app("assign", {b.name("n"), b.app("isub", {b.name("n"), b.integer(2)})}),
                           b.app("assign", {b.name("w"), b.app("Set", {b.integer(1)})}), keep(b, "pc"), keep(b, "y")});
                return b.app("actionAny", {std::move(walked), std::move(grow), std::move(down)});
            });
            io::ParsedTavix spec;
            spec.init = b.name("init");
            spec.step = b.name("step");
            spec.table = b.table();
            const Checked reference = search_with(spec, 1, FastPaths{});
            // An error ends the search where it is met.
            EXPECT_GT(reference.stats.states_visited, errs ? 1u : 20u);
            EXPECT_EQ(reference.stats.errors_found > 0, errs);
            expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
        }
}

// Alternatives that give nothing in a state and something in a successor only through a word that
// successor wrote: a map's slot by a key, a set's bit, a slot at a computed key, a binding's
// domain (`CarriedAnswers`), each beside a counter whose steps change nothing they read: an
// answer kept from the parent state holds after those steps and is wrong after the ones that
// wrote what they read. Each alone and all together: the same counts and traces as without the
// tier on 1 worker (pre-passes of 1 and of the whole), the same counts on 2 and 8.
TEST(SlotTier, AlternativesEmptyUntilASuccessorWritesWhatTheyReadCheckAsWithoutTheTier) {
    struct Row {
        std::string kind;
        std::uint64_t visited;
    };
    const std::vector<Row> rows = {
        {"all", 2745}, {"useKey", 243}, {"useBit", 120}, {"useIndex", 174}, {"inDomain", 132}};
    ASSERT_EQ(rows.size(), testing_models::CarriedAnswers::kKinds.size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        const io::ParsedTavix spec = testing_models::CarriedAnswers(row.kind).spec();
        const Checked reference = search_with(spec, 1, FastPaths{});
        EXPECT_EQ(reference.stats.states_visited, row.visited);
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}, {8, 16}});
    }
}

// Conjunctions of two to four parts none of which walks, run one call after another: a map's
// slot, a list's item appended and its head dropped, a set's element added, each in place, then
// a guard false for some states, the first under an `ite` whose condition always holds. Where the
// guard is false the stores before it are undone, and the other alternative writes the same
// variables; where a store errs before a false part (the empty list's tail), the error is met,
// not the false part's answer. Rows: both
// alternatives that hold in turn (252 states at most: the map's two slots 0..2, the list of up
// to two of 1..2, the set), and the erring store before the false guard, with the first
// alternative as the other. The same counts, findings and traces as without the tier on 1
// worker (pre-passes of 1 and of the whole), counts and findings on 2 and 8.
TEST(SlotTier, ConjunctionsRunPartAfterPartCheckAsWithoutTheTier) {
    namespace ir = tavix::engine::ir;
    const auto at = [](B& b, const char* v, ir::TavixEx k) { return b.app("get", {b.name(v), std::move(k)}); };
    const auto put = [](B& b, const char* v, ir::TavixEx value) {
        return b.app("assign", {b.name(v), std::move(value)});
    };
    // The map's slot stepped, the list grown by `p`, the set given `p`; then the list's length
    // below 2 (false once it holds two: three stores to undo).
    const auto fill = [at, put](B& b) {
        return b.app(
            "actionAll",
            {put(b, "m",
                 b.app("set", {b.name("m"), b.name("p"),
                               b.app("imod", {b.app("iadd", {at(b, "m", b.name("p")), b.integer(1)}), b.integer(3)})})),
             put(b, "l", b.app("append", {b.name("l"), b.name("p")})),
             put(b, "s", b.app("union", {b.name("s"), b.app("Set", {b.name("p")})})),
             b.app("ilt", {b.app("length", {b.name("l")}), b.integer(2)})});
    };
    // Led by a non-empty list: its head dropped, the map's slot emptied, the set kept.
    const auto drain = [put](B& b) {
        return b.app("actionAll",
                     {b.app("ilt", {b.integer(0), b.app("length", {b.name("l")})}),
                      put(b, "l", b.app("tail", {b.name("l")})),
                      put(b, "m", b.app("set", {b.name("m"), b.name("p"), b.integer(0)})), put(b, "s", b.name("s"))});
    };
    // The empty list's tail (an error in the first state), then a store, then a false guard.
    const auto errs_first = [put](B& b) {
        return b.app("actionAll", {put(b, "l", b.app("tail", {b.name("l")})),
                                   put(b, "m", b.app("set", {b.name("m"), b.name("p"), b.integer(1)})),
                                   b.app("eq", {b.name("p"), b.integer(0)})});
    };
    for (const bool errs : {false, true}) {
        SCOPED_TRACE(errs ? "a store that errs before a false part" : "stores undone after a false part");
        B b;
        b.module("partAfterPart");
        for (const char* v : {"m", "l", "s"}) b.var(v);
        b.def("init", ir::OpQualifier::Action, [put](B& b) {
            return b.app("actionAll", {put(b, "m",
                                           b.app("mapBy", {b.app("to", {b.integer(1), b.integer(2)}),
                                                           b.lambda({"x"}, [](B& b) { return b.integer(0); })})),
                                       put(b, "l", b.app("List", {})), put(b, "s", b.app("Set", {}))});
        });
        b.def("step", ir::OpQualifier::Action, [&](B& b) {
            return b.nondet(
                "p",
                [](B& b) {
                    return b.app("to", {b.integer(1), b.integer(2)});
                },
                [&](B& b) {
                    // The first conjunction under an `ite` (its parts run by the conjunction,
                    // not by the alternatives' loop), its condition true for every `p`.
                    ir::TavixEx first =
                        b.app("ite", {b.app("ilt", {b.name("p"), b.integer(3)}), errs ? errs_first(b) : fill(b),
                                      b.app("eq", {b.name("p"), b.integer(0)})});
                    return b.app("actionAny", {std::move(first), errs ? fill(b) : drain(b)});
                });
        });
        io::ParsedTavix spec;
        spec.init = b.name("init");
        spec.step = b.name("step");
        spec.table = b.table();
        const Checked reference = search_with(spec, 1, FastPaths{});
        if (errs) {
            EXPECT_GT(reference.stats.errors_found, 0u);
            EXPECT_EQ(reference.texts.size(), 1u);
        } else {
            EXPECT_EQ(reference.stats.errors_found, 0u);
            EXPECT_GT(reference.stats.states_visited, 40u);
            EXPECT_LE(reference.stats.states_visited, 252u);
        }
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

// A step whose top `actionAny` ends in a binding over a constant range led by a map's slot, which
// in most states no candidate passes: told false there with no point of its own and the
// alternatives' point left at its last value, as nothing reads them before the level goes. Rows:
// the snapshot (its last alternative the processes that have not recorded), with the invariant
// that fails where transit is forgotten; a map of three counters raised to 2 and reset, the reset
// last (alone, behind a middle alternative told false the same way, or erring by a division by
// zero once x is 2 and a slot holds 2); and the raise erring once two resets are in, in states
// reached through levels whose reset no candidate passed. The same counts, findings and traces
// (the error's text and `#trace` id among them) as without the tier on 1 worker (pre-passes of 1
// and of the whole), counts and findings on 2 and 8 workers, and with work handed out at every
// successor.
TEST(SlotTier, ALastAlternativeNoCandidatePassesChecksAsWithoutTheTier) {
    namespace ir = tavix::engine::ir;
    enum class Shape : std::uint8_t { Snapshot, SnapshotForgets, Reset, Middle, ResetErrs, RaiseErrs };
    struct Row {
        std::string name;
        Shape shape;
        bool errs;
        std::size_t findings;
    };
    const std::vector<Row> rows = {
        {"the snapshot", Shape::Snapshot, false, 0},
        {"the snapshot forgetting transit, an invariant that fails", Shape::SnapshotForgets, false, 1},
        {"a reset last", Shape::Reset, false, 0},
        {"a reset last behind a middle alternative told false", Shape::Middle, false, 0},
        {"a reset last that errs once a slot holds 2 at x 2", Shape::ResetErrs, true, 1},
        {"a raise that errs at x 2, past resets no candidate passed", Shape::RaiseErrs, true, 1},
    };
    const auto at = [](B& b, ir::TavixEx k) { return b.app("get", {b.name("m"), std::move(k)}); };
    const auto put = [](B& b, const char* v, ir::TavixEx value) {
        return b.app("assign", {b.name(v), std::move(value)});
    };
    const auto slots = [](B& b) { return b.app("to", {b.integer(1), b.integer(3)}); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        io::ParsedTavix spec;
        if (row.shape == Shape::Snapshot || row.shape == Shape::SnapshotForgets) {
            const bool forgets = row.shape == Shape::SnapshotForgets;
            spec = bench([forgets](B& b) { return models::snapshot(b, 2, 2, 2, 2, forgets); });
        } else {
            B b;
            b.module("lastTold");
            for (const char* v : {"m", "x"}) b.var(v);
            b.def("init", ir::OpQualifier::Action, [put, slots](B& b) {
                return b.app(
                    "actionAll",
                    {put(b, "m", b.app("mapBy", {slots(b), b.lambda({"p"}, [](B& b) { return b.integer(0); })})),
                     put(b, "x", b.integer(0))});
            });
            b.def("step", ir::OpQualifier::Action, [&row, at, put, slots](B& b) {
                // A slot below 2 raised by one (by 1 % (2 - x) where the raise errs: none at x 2).
                ir::TavixEx raise = b.nondet(
                    "p", [slots](B& b) { return slots(b); },
                    [&row, at, put](B& b) {
                        ir::TavixEx by = row.shape == Shape::RaiseErrs
                                             ? b.app("imod", {b.integer(1), b.app("isub", {b.integer(2), b.name("x")})})
                                             : b.integer(1);
                        return b.app("actionAll",
                                     {b.app("ilt", {at(b, b.name("p")), b.integer(2)}),
                                      put(b, "m",
                                          b.app("set", {b.name("m"), b.name("p"),
                                                        b.app("iadd", {at(b, b.name("p")), std::move(by)})})),
                                      put(b, "x", b.name("x"))});
                    });
                // A slot at 2 set back to 0 (to 0 % (2 - x) where the reset errs), x counted up to 2.
                ir::TavixEx reset = b.nondet(
                    "q", [slots](B& b) { return slots(b); },
                    [&row, at, put](B& b) {
                        ir::TavixEx to = row.shape == Shape::ResetErrs
                                             ? b.app("imod", {b.integer(0), b.app("isub", {b.integer(2), b.name("x")})})
                                             : b.integer(0);
                        return b.app(
                            "actionAll",
                            {b.app("eq", {at(b, b.name("q")), b.integer(2)}),
                             put(b, "m", b.app("set", {b.name("m"), b.name("q"), std::move(to)})),
                             put(b, "x", b.app("imod", {b.app("iadd", {b.name("x"), b.integer(1)}), b.integer(3)}))});
                    });
                std::vector<ir::TavixEx> all{std::move(raise)};
                // A slot at 3, which none reaches: told false where the choice goes past it.
                if (row.shape == Shape::Middle)
                    all.push_back(b.nondet(
                        "r", [slots](B& b) { return slots(b); },
                        [at, put](B& b) {
                            return b.app("actionAll", {b.app("eq", {at(b, b.name("r")), b.integer(3)}),
                                                       put(b, "m", b.name("m")), put(b, "x", b.name("x"))});
                        }));
                all.push_back(std::move(reset));
                return b.app("actionAny", std::move(all));
            });
            spec.init = b.name("init");
            spec.step = b.name("step");
            spec.table = b.table();
        }
        const Checked reference = search_with(spec, 1, FastPaths{});
        EXPECT_GT(reference.stats.states_visited, 20u);
        if (row.errs) {
            EXPECT_GT(reference.stats.errors_found, 0u);
        } else {
            EXPECT_EQ(reference.stats.errors_found, 0u);
        }
        EXPECT_EQ(reference.texts.size(), row.findings);
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
        Tier split{true, 1};
        split.split_every = true;
        const Checked r = search_with(spec, 8, FastPaths{}, split);
        EXPECT_EQ(r.stats, reference.stats);
        EXPECT_EQ(r.findings, reference.findings);
    }
}

// The conjunction a branch of an `ite` or a `matchVariant` takes: a map's slot stepped and a list
// grown, then a part that is false for some states (the stores undone), or that errs on the first
// state (the empty list's tail) before a false guard; keeps after a write of one of their
// variables (their own run, false where the set grew); the conjunction within a `let`. Each branch
// taken by a run (its other branch a guard) and by a walk (its other branch a binding). The list
// and the set outgrow what a short pre-pass learns, so that stores leave the tier part-way
// through. Tier against off, 1 worker (pre-passes of 1 and of the whole), 2 and 8.
TEST(SlotTier, ConjunctionsABranchTakesCheckAsWithoutTheTier) {
    namespace ir = tavix::engine::ir;
    enum class Shape { Undone, Errs, KeptAfterWrite, Scoped };
    enum class Form { Ite, Match };
    struct Row {
        const char* name;
        Shape shape;
        Form form;
        bool walked;
    };
    const auto at = [](B& b, const char* v, ir::TavixEx k) { return b.app("get", {b.name(v), std::move(k)}); };
    const auto put = [](B& b, const char* v, ir::TavixEx value) {
        return b.app("assign", {b.name(v), std::move(value)});
    };
    const auto keep = [](B& b, const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto stepped = [at](B& b) {
        return b.app("set", {b.name("m"), b.name("p"),
                             b.app("imod", {b.app("iadd", {at(b, "m", b.name("p")), b.integer(1)}), b.integer(3)})});
    };
    const auto branch = [at, put, keep, stepped](B& b, Shape shape) {
        switch (shape) {
        case Shape::Undone:
            return b.app("actionAll",
                         {put(b, "m", stepped(b)), put(b, "l", b.app("append", {b.name("l"), b.name("p")})),
                          b.app("ilt", {b.app("length", {b.name("l")}), b.integer(2)}), keep(b, "s"), keep(b, "v")});
        case Shape::Errs:
            return b.app("actionAll", {put(b, "m", b.app("set", {b.name("m"), b.name("p"), b.integer(1)})),
                                       put(b, "l", b.app("tail", {b.name("l")})),
                                       b.app("eq", {b.name("p"), b.integer(0)}), keep(b, "s"), keep(b, "v")});
        case Shape::KeptAfterWrite:
            return b.app("actionAll", {put(b, "m", stepped(b)), keep(b, "s"), keep(b, "l"), keep(b, "v")});
        case Shape::Scoped:
            break;
        }
        return b.let(
            "z", ir::OpQualifier::Val,
            [at](B& b) {
                return b.app("iadd", {at(b, "m", b.name("p")), b.integer(1)});
            },
            [put, keep](B& b) {
                return b.app(
                    "actionAll",
                    {put(b, "m", b.app("set", {b.name("m"), b.name("p"), b.app("imod", {b.name("z"), b.integer(3)})})),
                     b.app("ilt", {b.name("z"), b.integer(3)}), keep(b, "l"), keep(b, "s"), keep(b, "v")});
            });
    };
    const std::vector<Row> rows = {
        {"stores undone, ite, run", Shape::Undone, Form::Ite, false},
        {"stores undone, ite, walked", Shape::Undone, Form::Ite, true},
        {"stores undone, match, run", Shape::Undone, Form::Match, false},
        {"stores undone, match, walked", Shape::Undone, Form::Match, true},
        {"errs part-way, ite, run", Shape::Errs, Form::Ite, false},
        {"errs part-way, match, walked", Shape::Errs, Form::Match, true},
        {"keeps after a write, ite, walked", Shape::KeptAfterWrite, Form::Ite, true},
        {"keeps after a write, match, run", Shape::KeptAfterWrite, Form::Match, false},
        {"within a let, ite, run", Shape::Scoped, Form::Ite, false},
        {"within a let, match, walked", Shape::Scoped, Form::Match, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        B b;
        b.module("branchLines");
        for (const char* v : {"m", "l", "s", "v"}) b.var(v);
        b.def("init", ir::OpQualifier::Action, [put](B& b) {
            return b.app("actionAll", {put(b, "m",
                                           b.app("mapBy", {b.app("to", {b.integer(1), b.integer(2)}),
                                                           b.lambda({"x"}, [](B& b) { return b.integer(0); })})),
                                       put(b, "l", b.app("List", {})), put(b, "s", b.app("Set", {})),
                                       put(b, "v", b.app("variant", {b.str("A"), b.integer(0)}))});
        });
        b.def("step", ir::OpQualifier::Action, [&](B& b) {
            return b.nondet(
                "p",
                [](B& b) {
                    return b.app("to", {b.integer(1), b.integer(2)});
                },
                [&](B& b) {
                    // The branch not taken by the conjunction: a false guard, or a binding (so
                    // that the `ite` or the match walks).
                    const auto other = [&](B& b) {
                        if (!row.walked) return b.app("eq", {b.name("p"), b.integer(0)});
                        return b.nondet(
                            "q",
                            [](B& b) {
                                return b.app("to", {b.integer(1), b.integer(2)});
                            },
                            [put, keep](B& b) {
                                return b.app("actionAll",
                                             {b.app("eq", {b.name("q"), b.name("p")}),
                                              put(b, "m", b.app("set", {b.name("m"), b.name("p"), b.integer(0)})),
                                              keep(b, "l"), keep(b, "s"), keep(b, "v")});
                            });
                    };
                    ir::TavixEx chosen =
                        row.form == Form::Ite
                            ? b.app("ite", {b.app("eq", {at(b, "m", b.name("p")), b.integer(0)}), branch(b, row.shape),
                                            other(b)})
                            : b.app("matchVariant", {b.name("v"), b.str("A"),
                                                     b.lambda({"a"}, [&](B& b) { return branch(b, row.shape); }),
                                                     b.str("B"), b.lambda({"u"}, [&](B& b) { return other(b); })});
                    // Keeps after a write: the set given `p` before the branch keeps it.
                    if (row.shape == Shape::KeptAfterWrite)
                        chosen =
                            b.app("actionAll", {put(b, "s", b.app("union", {b.name("s"), b.app("Set", {b.name("p")})})),
                                                std::move(chosen)});
                    // The list grown and the variant's tag turned, the set given ten times `p`.
                    ir::TavixEx grow =
                        b.app("actionAll",
                              {b.app("ilt", {b.app("length", {b.name("l")}), b.integer(3)}),
                               put(b, "l", b.app("append", {b.name("l"), b.name("p")})),
                               put(b, "v",
                                   b.app("ite", {b.app("eq", {b.name("p"), b.integer(1)}),
                                                 b.app("variant", {b.str("A"), b.name("p")}),
                                                 b.app("variant", {b.str("B"), b.app("Tup", {})})})),
                               put(b, "s",
                                   b.app("union",
                                         {b.name("s"), b.app("Set", {b.app("imul", {b.name("p"), b.integer(10)})})})),
                               keep(b, "m")});
                    return b.app("actionAny", {std::move(chosen), std::move(grow)});
                });
        });
        io::ParsedTavix spec;
        spec.init = b.name("init");
        spec.step = b.name("step");
        spec.table = b.table();
        const Checked reference = search_with(spec, 1, FastPaths{});
        if (row.shape == Shape::Errs) {
            EXPECT_GT(reference.stats.errors_found, 0u);
            EXPECT_EQ(reference.texts.size(), 1u);
        } else {
            EXPECT_EQ(reference.stats.errors_found, 0u);
            EXPECT_GT(reference.stats.states_visited, 30u);
        }
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

// A conjunction of guards, then one part, runs that part last with nothing kept of its own: the
// part's answer, false or leave, is the conjunction's. The last part an `ite` of stores and a
// false guard (undone within it), stores of which the first errs on the first state, a `let`
// around a store and a guard; and an `and` whose stores are not undone when its last guard is
// false. Each under an `ite`, an alternative beside one that grows the list. Tier against off,
// 1 worker (pre-passes of 1 and of the whole), 2 and 8.
TEST(SlotTier, ConjunctionsEndingInOnePartAfterGuardsCheckAsWithoutTheTier) {
    namespace ir = tavix::engine::ir;
    enum class Last { UndoneWithin, Errs, Scoped, AndNotUndone };
    struct Row {
        const char* name;
        Last last;
    };
    const auto at = [](B& b, const char* v, ir::TavixEx k) { return b.app("get", {b.name(v), std::move(k)}); };
    const auto put = [](B& b, const char* v, ir::TavixEx value) {
        return b.app("assign", {b.name(v), std::move(value)});
    };
    const auto keep = [](B& b, const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto stepped = [at](B& b) {
        return b.app("set", {b.name("m"), b.name("p"),
                             b.app("imod", {b.app("iadd", {at(b, "m", b.name("p")), b.integer(1)}), b.integer(3)})});
    };
    const std::vector<Row> rows = {
        {"an ite undone within", Last::UndoneWithin},
        {"a store that errs", Last::Errs},
        {"a let", Last::Scoped},
        {"an and not undone", Last::AndNotUndone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        B b;
        b.module("lastPart");
        for (const char* v : {"m", "l"}) b.var(v);
        b.def("init", ir::OpQualifier::Action, [put](B& b) {
            return b.app("actionAll", {put(b, "m",
                                           b.app("mapBy", {b.app("to", {b.integer(1), b.integer(2)}),
                                                           b.lambda({"x"}, [](B& b) { return b.integer(0); })})),
                                       put(b, "l", b.app("List", {}))});
        });
        b.def("step", ir::OpQualifier::Action, [&](B& b) {
            return b.nondet(
                "p",
                [](B& b) {
                    return b.app("to", {b.integer(1), b.integer(2)});
                },
                [&](B& b) {
                    const auto guards = [at](B& b) {
                        return std::vector<ir::TavixEx>{b.app("ilt", {b.integer(0), b.name("p")}),
                                                        b.app("ilt", {at(b, "m", b.name("p")), b.integer(3)})};
                    };
                    ir::TavixEx last;
                    switch (row.last) {
                    case Last::UndoneWithin:
                        last = b.app(
                            "ite", {b.app("eq", {b.name("p"), b.integer(1)}),
                                    b.app("actionAll", {put(b, "m", stepped(b)),
                                                        put(b, "l", b.app("append", {b.name("l"), b.name("p")})),
                                                        b.app("ilt", {b.app("length", {b.name("l")}), b.integer(2)})}),
                                    b.app("actionAll", {put(b, "m", stepped(b)), keep(b, "l")})});
                        break;
                    case Last::Errs:
                        last = b.app("actionAll", {put(b, "l", b.app("tail", {b.name("l")})), put(b, "m", stepped(b))});
                        break;
                    case Last::Scoped:
                        last = b.let(
                            "z", ir::OpQualifier::Val,
                            [at](B& b) {
                                return b.app("iadd", {at(b, "m", b.name("p")), b.integer(1)});
                            },
                            [put, keep](B& b) {
                                return b.app("actionAll",
                                             {put(b, "m",
                                                  b.app("set", {b.name("m"), b.name("p"),
                                                                b.app("imod", {b.name("z"), b.integer(3)})})),
                                              b.app("ilt", {b.name("z"), b.integer(3)}), keep(b, "l")});
                            });
                        break;
                    case Last::AndNotUndone:
                        break;
                    }
                    std::vector<ir::TavixEx> parts = guards(b);
                    if (row.last == Last::AndNotUndone) {
                        // Stores, then a guard false once the list holds two.
                        parts = {put(b, "m", stepped(b)), put(b, "l", b.app("append", {b.name("l"), b.name("p")})),
                                 b.app("ilt", {b.app("length", {b.name("l")}), b.integer(2)})};
                    } else {
                        parts.push_back(std::move(last));
                    }
                    // Run by an `ite` (which calls it), its condition true for every `p`.
                    ir::TavixEx first =
                        b.app("ite", {b.app("ilt", {b.integer(0), b.name("p")}),
                                      b.app(row.last == Last::AndNotUndone ? "and" : "actionAll", std::move(parts)),
                                      b.app("eq", {b.name("p"), b.integer(0)})});
                    ir::TavixEx grow =
                        b.app("actionAll", {b.app("ilt", {b.app("length", {b.name("l")}), b.integer(3)}),
                                            put(b, "l", b.app("append", {b.name("l"), b.name("p")})), keep(b, "m")});
                    return b.app("actionAny", {std::move(first), std::move(grow)});
                });
        });
        io::ParsedTavix spec;
        spec.init = b.name("init");
        spec.step = b.name("step");
        spec.table = b.table();
        const Checked reference = search_with(spec, 1, FastPaths{});
        if (row.last == Last::Errs) {
            EXPECT_GT(reference.stats.errors_found, 0u);
            EXPECT_EQ(reference.texts.size(), 1u);
        } else {
            EXPECT_EQ(reference.stats.errors_found, 0u);
            EXPECT_GT(reference.stats.states_visited, 10u);
        }
        expect_as_reference(spec, reference, {{1, 1}, {1, slots::kPrePassStates}, {2, 1}, {8, 1}});
    }
}

} // namespace
} // namespace tavix::engine::checker::search
