#include "engine/checker/search/model_check.hpp"

#include "engine/checker/tests/models/counters.hpp"
#include "engine/checker/tests/models/found_by_audit.hpp"
#include "engine/checker/tests/models/mutex.hpp"
#include "engine/checker/tests/models/queue.hpp"
#include "engine/checker/tests/models/tokens.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tavix::engine::checker::search {
namespace {

using testing_models::Counters;
namespace fs = std::filesystem;

// The two forms of the search, which the tests below hold to the same counts and traces: the
// default (the slot tier, where it runs the specification) and the general search asked for by
// name, the tier's reference and fallback.
struct Form {
    const char* name;
    std::optional<bool> slot_tier; // none: the default
};
constexpr Form kDefaultForm{"the default form", std::nullopt};
constexpr Form kGeneralSearch{"the general search", false};
constexpr Form kForms[] = {kDefaultForm, kGeneralSearch};

[[nodiscard]] Outcome<Statistics> check(const io::ParsedTavix& spec, const fs::path& out, std::uint16_t workers,
                                        const Form& form = kDefaultForm, std::uint64_t set_bytes = kDefaultSetBytes) {
    ModelCheckConfig c;
    c.source = "counters.tvx";
    c.parsed = spec.deep_copy();
    c.output_dir = out;
    c.workers = workers;
    c.set_bytes = set_bytes;
    if (form.slot_tier) c.slot_tier = *form.slot_tier;
    return model_check(std::move(c));
}

// Nothing of the work directory may outlive the check.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".tmp")) out.push_back(e.path().filename().string());
    return out;
}

nlohmann::json read_json(const fs::path& p) {
    return nlohmann::json::parse(tavix::testing::read_text(p));
}

// Each step of a counters trace moves exactly one of its `k` counters on by one, modulo `m`.
void expect_counter_steps(const nlohmann::json& states, int k, int m) {
    for (std::size_t s = 1; s < states.size(); ++s) {
        int changed = 0;
        for (int i = 0; i < k; ++i) {
            const int before = states[s - 1][Counters::var(i)], after = states[s][Counters::var(i)];
            if (before == after) continue;
            ++changed;
            EXPECT_EQ(after, (before + 1) % m) << "step " << s << ", x" << i;
        }
        EXPECT_EQ(changed, 1) << "step " << s;
    }
}

struct Case {
    const char* name;
    int k, m;
    std::vector<std::string> invariants, observations;
    const char* init;
    const char* step;
    Statistics expected;
    std::size_t trace_files;
};

// Exact counts: every distinct state is checked and expanded once whichever worker reaches
// it first, so they are the same for any worker count.
const std::vector<Case> kCases = {
    // 3^3 states, each with 3 successors: many states are reached on several paths.
    {"product", 3, 3, {}, {}, "init", "step", {82, 27, 0, {}, {}}, 0},
    {"product4x2", 2, 4, {}, {"firstZero"}, "init", "step", {33, 16, 0, {}, {4}}, 0},
    // Large enough for many steals; x0 = 3 and 4 lie behind the violating x0 = 2.
    {"product5x4", 4, 5, {"firstBelow2"}, {"firstZero"}, "init", "step", {1001, 375, 0, {125}, {125}}, 1},
    // x0 = 2 in 9 states, which are not expanded.
    {"violation", 3, 3, {"firstBelow2"}, {"firstZero"}, "init", "step", {55, 27, 0, {9}, {9}}, 1},
    // The error state (1,1,1) is visited but abandoned.
    {"error", 3, 3, {"err111"}, {}, "init", "step", {79, 27, 1, {0}, {}}, 1},
    // (2,1,1) is reached only through the error state: its other predecessors violate.
    {"both", 3, 3, {"firstBelow2", "err111"}, {"firstZero"}, "init", "step", {52, 26, 1, {8, 0}, {9}}, 2},
    {"no initial state", 3, 3, {"firstBelow2"}, {"firstZero"}, "never", "step", {0, 0, 0, {0}, {0}}, 0},
    {"stuttering step", 3, 3, {}, {}, "init", "stutter", {1, 1, 0, {}, {}}, 0},
};

TEST(ModelCheck, ExactStatisticsForAnyWorkerCount) {
    for (const Case& c : kCases) {
        Counters model(c.k, c.m);
        const io::ParsedTavix spec = model.spec(c.invariants, c.observations, c.init, c.step);
        for (const Form& form : kForms)
            for (std::uint16_t workers : {1, 2, 3, 8}) {
                SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(workers) + " workers, " + form.name);
                tavix::testing::TempDir out;
                auto stats = check(spec, out.path(), workers, form);
                ASSERT_TRUE(stats.has_value()) << stats.error().text();
                EXPECT_EQ(*stats, c.expected);
                EXPECT_TRUE(leftovers(out.path()).empty());
                ASSERT_TRUE(fs::is_directory(out / "traces"));
                std::size_t files = 0;
                for ([[maybe_unused]] const auto& e : fs::directory_iterator(out / "traces")) ++files;
                EXPECT_EQ(files, c.trace_files);
            }
    }
}

// An `or` of actions goes on to its second disjunct's alternatives where the first choice has
// none left that holds, also when that choice is replayed after a later point advanced, and a
// binding over the empty set takes none of the choice points after it. Counted by hand:
// stuttering successors are not seen.
TEST(ModelCheck, AnOrOfChoicesReachesTheSecondDisjunctsStates) {
    struct Row {
        const char* name;
        io::ParsedTavix (*spec)();
        Statistics expected;
    };
    const std::vector<Row> rows = {
        // (0, 0) -> (1, 1) -> (1, 2).
        {"after a wrapped choice", [] { return testing_models::OrAfterAWrappedChoice().spec(); }, {3, 3, 0, {}, {}}},
        // 0 -> 1 and 2, 1 -> 2, 2 -> 1.
        {"after a binding over the empty set",
         [] { return testing_models::OrBindingOverEmptySet().spec(); },
         {5, 3, 0, {}, {}}},
    };
    for (const Row& row : rows)
        for (const Form& form : kForms)
            for (std::uint16_t workers : {1, 8}) {
                SCOPED_TRACE(std::string(row.name) + " with " + std::to_string(workers) + " workers, " + form.name);
                tavix::testing::TempDir out;
                auto stats = check(row.spec(), out.path(), workers, form);
                ASSERT_TRUE(stats.has_value()) << stats.error().text();
                EXPECT_EQ(*stats, row.expected);
            }
}

// States that hold a map and a set, two choice points per level, and stolen work that starts
// from a handed-over state: the counts are those of one worker, for any number of workers,
// with and without symmetry reduction (which the slot tier leaves to the general search), in
// both forms.
TEST(ModelCheck, StatesWithCollectionsCountTheSameForAnyWorkerCount) {
    using testing_models::Mutex;
    const int n = 5;
    for (const bool symmetric : {false, true}) {
        Mutex model(n, symmetric);
        const io::ParsedTavix spec = model.spec();
        std::optional<Statistics> one;
        for (const Form& form : kForms)
            for (std::uint16_t workers : {1, 2, 3, 8}) {
                SCOPED_TRACE(std::string(symmetric ? "symmetric, " : "") + std::to_string(workers) + " workers, " +
                             form.name);
                tavix::testing::TempDir out;
                auto stats = check(spec, out.path(), workers, form);
                ASSERT_TRUE(stats.has_value()) << stats.error().text();
                EXPECT_EQ(stats->states_visited, symmetric ? 2u * n + 1 : (1u << n) + n * (1u << (n - 1)));
                EXPECT_EQ(stats->invariants_counts, std::vector<std::uint64_t>{0});
                EXPECT_EQ(stats->errors_found, 0u);
                if (!one)
                    one = *stats;
                else
                    EXPECT_EQ(*stats, *one);
            }
    }
}

// Steps that add, change and remove keys of a map and elements of a set, on paths deeper than
// the undo log's checkpoints, with stolen work starting from rebuilt states: the undo log
// keeps the changed keys only, and every state is still found exactly once.
TEST(ModelCheck, StepsChangingFewKeysCountTheSameForAnyWorkerCount) {
    testing_models::Tokens model(5, 4);
    const io::ParsedTavix spec = model.spec();
    for (const Form& form : kForms)
        for (std::uint16_t workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + form.name);
            tavix::testing::TempDir out;
            auto stats = check(spec, out.path(), workers, form);
            ASSERT_TRUE(stats.has_value()) << stats.error().text();
            EXPECT_EQ(*stats, (Statistics{1 + 1024 * 5, 1024, 0, {}, {243}}));
        }
}

// Steps that append to a list, take its first element (down to the empty list), do both in
// one step, or change it more than that (the whole old list kept), on paths deeper than the
// undo log's checkpoints and in stolen work started from rebuilt states: the queue comes back
// as it was (its shadow, undone as a whole record, agrees in every state), and every state is
// found exactly once.
TEST(ModelCheck, StepsAppendingToAndTakingFromListsCountTheSameForAnyWorkerCount) {
    struct Size {
        int values, slots;
    };
    for (const Size size : {Size{2, 8}, Size{3, 6}}) {
        testing_models::Queue model(size.values, size.slots);
        const io::ParsedTavix spec = model.spec();
        std::uint64_t reachable = 1;
        std::uint64_t full = 1;
        for (int i = 0; i < size.slots; ++i) {
            full *= static_cast<std::uint64_t>(size.values);
            reachable = reachable * static_cast<std::uint64_t>(size.values) + 1;
        }
        const auto last_values = static_cast<std::uint64_t>(size.values) + 1;
        std::optional<Statistics> one;
        for (const Form& form : kForms)
            for (std::uint16_t workers : {1, 2, 8}) {
                SCOPED_TRACE(std::to_string(size.values) + " values, " + std::to_string(size.slots) + " slots, " +
                             std::to_string(workers) + " workers, " + form.name);
                tavix::testing::TempDir out;
                auto stats = check(spec, out.path(), workers, form);
                ASSERT_TRUE(stats.has_value()) << stats.error().text();
                EXPECT_EQ(stats->states_visited, last_values * reachable);
                EXPECT_EQ(stats->invariants_counts, std::vector<std::uint64_t>{0});
                EXPECT_EQ(stats->observations_counts, std::vector<std::uint64_t>{last_values * full});
                EXPECT_EQ(stats->errors_found, 0u);
                if (!one)
                    one = *stats;
                else
                    EXPECT_EQ(*stats, *one);
            }
    }
}

TEST(ModelCheck, FindingsBecomeTracesInFindingOrder) {
    Counters model(3, 3);
    const io::ParsedTavix spec = model.spec({"firstBelow2", "err111"}, {"firstZero"});
    for (const Form& form : kForms)
        for (std::uint16_t workers : {1, 3}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + form.name);
            tavix::testing::TempDir out;
            ASSERT_TRUE(check(spec, out.path(), workers, form).has_value());

            const nlohmann::json violation = read_json(out / "traces" / "00001.ktf.json");
            const auto& vm = violation["#meta"];
            EXPECT_EQ(vm["occurrences"], "8");
            EXPECT_EQ(vm["invariant"], "0");
            EXPECT_EQ(vm["status"], "violation");
            EXPECT_EQ(vm["source"], "counters.tvx");
            EXPECT_FALSE(vm.contains("error"));
            const auto& vstates = violation["states"];
            ASSERT_FALSE(vstates.empty());
            EXPECT_EQ(vstates.back()["x0"], 2);
            EXPECT_EQ(vstates.front()["x0"], 0);
            if (workers == 1) {
                // Depth first, the first violation found is (2,0,0) after two increments of x0.
                EXPECT_EQ(vstates.size(), 3u);
                EXPECT_EQ(nlohmann::json::parse(vm["choices"].get<std::string>()).size(), 2u);
            }

            const nlohmann::json error = read_json(out / "traces" / "00002.ktf.json");
            const auto& em = error["#meta"];
            EXPECT_EQ(em["occurrences"], "1");
            EXPECT_EQ(em["status"], "ok");
            EXPECT_FALSE(em.contains("invariant"));
            // Reproduced by the replay's state checks on the last state.
            ASSERT_TRUE(em.contains("error"));
            const nlohmann::json e = nlohmann::json::parse(em["error"].get<std::string>());
            EXPECT_FALSE(e["code"].get<std::string>().empty());
            EXPECT_TRUE(e.contains("#trace"));
            const auto& last = error["states"].back();
            EXPECT_EQ(last["x0"], 1);
            EXPECT_EQ(last["x1"], 1);
            EXPECT_EQ(last["x2"], 1);
            EXPECT_FALSE(fs::exists(out / "traces" / "00003.ktf.json"));
        }
}

// The search keeps its path as changes, not states, and the trace is rebuilt from the
// recorded choices: the trace must still be a path of the model from the initial state to the
// violating state, of the recorded length, whichever worker found it after however many
// steals.
TEST(ModelCheck, AViolationFarFromTheStartHasAValidTrace) {
    const int k = 3, m = 5;
    Counters model(k, m);
    const io::ParsedTavix spec = model.spec({"notAllMax"}, {"firstZero"});
    for (const Form& form : kForms)
        for (std::uint16_t workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + form.name);
            tavix::testing::TempDir out;
            auto stats = check(spec, out.path(), workers, form);
            ASSERT_TRUE(stats.has_value()) << stats.error().text();
            EXPECT_EQ(*stats, (Statistics{5 * 5 * 5 * 3 - 3 + 1, 125, 0, {1}, {25}}));

            const nlohmann::json trace = read_json(out / "traces" / "00001.ktf.json");
            EXPECT_EQ(trace["#meta"]["occurrences"], "1");
            const auto& states = trace["states"];
            const nlohmann::json choices = nlohmann::json::parse(trace["#meta"]["choices"].get<std::string>());
            // One pick per step, none for init.
            ASSERT_EQ(states.size(), choices.size() + 1);
            ASSERT_GE(states.size(), std::size_t{1 + k * (m - 1)});
            for (int i = 0; i < k; ++i) {
                EXPECT_EQ(states.front()[Counters::var(i)], 0);
                EXPECT_EQ(states.back()[Counters::var(i)], m - 1);
            }
            expect_counter_steps(states, k, m);
        }
}

// Evidence records keep only the choices that changed since the previous record of their
// file: with findings on many paths of many stolen units, the best record must still rebuild
// into a path of the model that ends in a violating state.
TEST(ModelCheck, ManyFindingsOnSharedPathsRebuildValidTraces) {
    const int k = 4, m = 5;
    Counters model(k, m);
    // The first violation is met deep on the search's first path, shorter ones later.
    const io::ParsedTavix spec = model.spec({"lastBelow2"}, {"firstZero"});
    for (const Form& form : kForms)
        for (std::uint16_t workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + form.name);
            tavix::testing::TempDir out;
            auto stats = check(spec, out.path(), workers, form);
            ASSERT_TRUE(stats.has_value()) << stats.error().text();
            EXPECT_EQ(stats->invariants_counts, std::vector<std::uint64_t>{125});

            const nlohmann::json trace = read_json(out / "traces" / "00001.ktf.json");
            EXPECT_EQ(trace["#meta"]["occurrences"], "125");
            const auto& states = trace["states"];
            const nlohmann::json choices = nlohmann::json::parse(trace["#meta"]["choices"].get<std::string>());
            ASSERT_EQ(states.size(), choices.size() + 1);
            EXPECT_EQ(states.front()[Counters::var(k - 1)], 0);
            EXPECT_EQ(states.back()[Counters::var(k - 1)], 2);
            expect_counter_steps(states, k, m);
        }
}

// A search leaves the environment's trace empty unless an expression reads it.
TEST(ModelCheck, AnInvariantOverTheRecordedTraceSeesThePath) {
    Counters model(2, 3);
    tavix::testing::TempDir out;
    auto stats = check(model.spec({"pathShort"}), out.path(), 1);
    ASSERT_TRUE(stats.has_value()) << stats.error().text();
    ASSERT_EQ(stats->invariants_counts.size(), 1u);
    EXPECT_GT(stats->invariants_counts[0], 0u);
    const nlohmann::json trace = read_json(out / "traces" / "00001.ktf.json");
    EXPECT_EQ(trace["states"].size(), 3u);
}

// A specification the slot tier does not run (a symmetry declaration, a read of the recorded
// trace) runs the general search in the default form, as it did before the tier: the same
// counts and trace files as the general search asked for by name.
TEST(ModelCheck, WhatTheTierDoesNotRunChecksAsTheGeneralSearchByDefault) {
    struct Row {
        const char* name;
        io::ParsedTavix (*spec)();
    };
    const std::vector<Row> rows = {
        {"symmetry", [] { return testing_models::Mutex(4, true).spec(); }},
        {"an invariant over the recorded trace", [] { return Counters(2, 3).spec({"pathShort"}, {"firstZero"}); }},
    };
    auto traces_of = [](const fs::path& out) {
        std::map<std::string, std::string> texts;
        for (const auto& e : fs::directory_iterator(out / "traces")) {
            nlohmann::json trace = read_json(e.path());
            // The time it was made, in two forms.
            trace["#meta"].erase("timestamp");
            trace["#meta"].erase("description");
            texts[e.path().filename().string()] = trace.dump();
        }
        return texts;
    };
    for (const Row& row : rows)
        for (std::uint16_t workers : {1, 2}) {
            SCOPED_TRACE(std::string(row.name) + " with " + std::to_string(workers) + " workers");
            const io::ParsedTavix spec = row.spec();
            tavix::testing::TempDir by_default, general;
            auto stats = check(spec, by_default.path(), workers);
            auto reference = check(spec, general.path(), workers, kGeneralSearch);
            ASSERT_TRUE(stats.has_value()) << stats.error().text();
            ASSERT_TRUE(reference.has_value()) << reference.error().text();
            EXPECT_GT(stats->states_visited, 0u);
            EXPECT_EQ(*stats, *reference);
            EXPECT_EQ(traces_of(by_default.path()), traces_of(general.path()));
        }
}

TEST(ModelCheck, FailuresLeaveNoWorkDirectory) {
    Counters model(3, 3);
    const io::ParsedTavix spec = model.spec({"firstBelow2"});
    struct Failure {
        std::uint16_t workers;
        std::uint64_t set_bytes;
        std::string text;
    };
    const std::vector<Failure> failures = {
        {0, kDefaultSetBytes, "at least one work required"},
        {2, 7, "expected_len MUST be > 0"},
        {2, 8,
         "The model-checker's fingerprint set is full. Consider increasing the amount of memory available for the "
         "model-checker"},
        {1, 64,
         "The model-checker's fingerprint set is full. Consider increasing the amount of memory available "
         "for the model-checker"},
        {3, ~std::uint64_t{0}, "capacity overflow"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.text);
        tavix::testing::TempDir out;
        auto stats = check(spec, out.path(), f.workers, kDefaultForm, f.set_bytes);
        ASSERT_FALSE(stats.has_value());
        EXPECT_EQ(stats.error().text(), f.text);
        EXPECT_TRUE(leftovers(out.path()).empty());
    }
}

// The process's threads, as the kernel lists them.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const fs::directory_entry& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The driver goes on with the workers' results while their threads give memory back, and
// joins every thread before it returns, whether the run succeeds or a worker fails (the set
// full within the search): no thread outlives the check.
TEST(ModelCheck, NoWorkerThreadOutlivesTheCheck) {
    const Case& c = kCases[2]; // product5x4: enough states for thieves to take work
    Counters model(c.k, c.m);
    const io::ParsedTavix spec = model.spec(c.invariants, c.observations, c.init, c.step);
    struct Run {
        const char* name;
        std::uint16_t workers;
        std::uint64_t set_bytes;
        bool succeeds;
    };
    const Run runs[] = {
        {"8 workers", 8, kDefaultSetBytes, true},
        {"3 workers", 3, kDefaultSetBytes, true},
        {"8 workers, the set full", 8, 64, false},
    };
    for (const Form& form : kForms)
        for (const Run& r : runs) {
            SCOPED_TRACE(std::string(r.name) + ", " + form.name);
            tavix::testing::TempDir out;
            const std::size_t before = thread_count();
            auto stats = check(spec, out.path(), r.workers, form, r.set_bytes);
            EXPECT_EQ(thread_count(), before);
            ASSERT_EQ(stats.has_value(), r.succeeds) << (stats ? "" : stats.error().text());
            if (r.succeeds) {
                EXPECT_EQ(*stats, c.expected);
            }
            EXPECT_TRUE(leftovers(out.path()).empty());
        }
}

// TAVIX_TIMELINE asks for the run's marks on standard error: a line a worker, each thread's
// marks in order, and the same counts as without.
TEST(ModelCheck, TheTimelineMarksEveryWorkerAndChangesNoCount) {
    const Case& c = kCases[2]; // product5x4: enough states for thieves to take work
    Counters model(c.k, c.m);
    const io::ParsedTavix spec = model.spec(c.invariants, c.observations, c.init, c.step);
    ASSERT_EQ(::setenv("TAVIX_TIMELINE", "1", 1), 0);
    struct Unset {
        ~Unset() { ::unsetenv("TAVIX_TIMELINE"); }
    } unset;
    for (const Form& form : kForms)
        for (std::uint16_t workers : {1, 8}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + form.name);
            tavix::testing::TempDir out;
            ::testing::internal::CaptureStderr();
            auto stats = check(spec, out.path(), workers, form);
            const std::string said = ::testing::internal::GetCapturedStderr();
            ASSERT_TRUE(stats.has_value()) << stats.error().text();
            EXPECT_EQ(*stats, c.expected);
            EXPECT_TRUE(leftovers(out.path()).empty());
            EXPECT_NE(said.find("timeline origin "), std::string::npos) << said;
            for (std::uint16_t i = 0; i < workers; ++i) {
                const std::string head = "timeline worker " + std::to_string(i) + " ";
                const std::size_t at = said.find(head);
                ASSERT_NE(at, std::string::npos) << said;
                std::istringstream line(said.substr(at + head.size(), said.find('\n', at) - at - head.size()));
                std::map<std::string, double> marks;
                for (std::string name; line >> name;) line >> marks[name];
                EXPECT_GE(marks["started"], 0) << said;
                EXPECT_GE(marks["compiled"], marks["started"]) << said;
                EXPECT_GE(marks["ready"], marks["compiled"]) << said;
                EXPECT_GE(marks["finished"], marks["ready"]) << said;
                if (i == 0) {
                    EXPECT_GE(marks["units"], 1) << said;
                }
                if (marks["units"] >= 1) {
                    EXPECT_GE(marks["last-end"], marks["first-unit"]) << said;
                }
                // The first worker of the slot tier learns the layout and posts it for the
                // others (-1: not marked), between its first unit and its slot programs.
                const bool posts = i == 0 && workers > 1 && form.slot_tier != false;
                if (posts) {
                    EXPECT_GE(marks["posted"], marks["first-unit"]) << said;
                    EXPECT_GE(marks["layout"], marks["posted"]) << said;
                } else {
                    EXPECT_EQ(marks["posted"], -1) << said;
                }
            }
            // The threads joined after the report, with what is still resident then.
            const std::string joined = "timeline threads-joined ";
            const std::size_t at = said.find(joined);
            ASSERT_NE(at, std::string::npos) << said;
            std::istringstream line(said.substr(at + joined.size(), said.find('\n', at) - at - joined.size()));
            double when = -1;
            std::map<std::string, double> resident;
            line >> when;
            for (std::string name; line >> name;) line >> resident[name];
            EXPECT_GT(when, 0) << said;
            EXPECT_GT(resident["rss-anon-kb"], 0) << said;
            EXPECT_GT(resident["rss-file-kb"], 0) << said;
        }
}

TEST(ModelCheck, AWorkDirectoryThatCannotBeMadeIsReported) {
    tavix::testing::TempDir out;
    Counters model(2, 2);
    auto stats = check(model.spec(), out / "missing" / "deeper", 1);
    ASSERT_FALSE(stats.has_value());
    EXPECT_TRUE(stats.error().text().starts_with("failed to create temporary dir: ")) << stats.error().text();
}

TEST(ModelCheck, ARelativeOutputDirectoryIsUnderTheWorkingDirectory) {
    tavix::testing::TempDir out;
    const fs::path before = fs::current_path();
    fs::current_path(out.path());
    Counters model(2, 2);
    fs::create_directory("rel");
    auto stats = check(model.spec(), "rel", 2);
    fs::current_path(before);
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->states_visited, 4u);
    EXPECT_TRUE(fs::is_directory(out / "rel" / "traces"));
    EXPECT_TRUE(leftovers(out / "rel").empty());
}

} // namespace
} // namespace tavix::engine::checker::search
