// The general search (flat registers are its own: the slot tier holds a state in its words)
// gives the same counts, findings and trace files with flat registers as with the general
// form, on any number of workers, also where values leave their shape in the middle of the
// search and the search steps back across that step; and so does the slot tier.
#include "engine/checker/search/model_check.hpp"

#include "engine/checker/tests/models/parsed.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "testing/ir_builder/fn.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::engine::checker::search {
namespace {

namespace fs = std::filesystem;
using ir::TavixEx;
using testing_models::B;
using testing_models::OpQualifier;

// l: a list of three counters below 3; m: a map over 0..2 of bits; s: a map {0 -> 0}; g: 0 or 1.
// "bump" steps the i-th counter and bit (nth, replaceAt, get, set); "grow" appends to l and
// puts a new key into m (both leave their shape), "shrink" brings them back to three entries,
// "nest" puts a set into s. The invariant fails where l's first counter is 2 after a growth.
namespace flat_state_shapes {

TavixEx to(B& b, int from, int upto) {
    return b.app("to", {b.integer(from), b.integer(upto)});
}
TavixEx assign(B& b, const char* v, TavixEx e) {
    return b.app("assign", {b.name(v), std::move(e)});
}
TavixEx keep(B& b, const char* v) {
    return assign(b, v, b.name(v));
}

TavixEx step_at_i(B& b) {
    auto li = [&b] { return b.app("nth", {b.name("l"), b.name("i")}); };
    auto mi = [&b] { return b.app("get", {b.name("m"), b.name("i")}); };
    TavixEx bump =
        b.app("actionAll",
              {b.app("ilt", {li(), b.integer(2)}),
               assign(b, "l", b.app("replaceAt", {b.name("l"), b.name("i"), b.app("iadd", {li(), b.integer(1)})})),
               assign(b, "m",
                      b.app("set", {b.name("m"), b.name("i"),
                                    b.app("imod", {b.app("iadd", {mi(), b.integer(1)}), b.integer(2)})})),
               keep(b, "s"), keep(b, "g")});
    TavixEx grow =
        b.app("actionAll",
              {b.app("eq", {b.name("g"), b.integer(0)}),
               b.app("eq", {b.app("nth", {b.name("l"), b.integer(0)}), b.integer(1)}),
               assign(b, "l", b.app("append", {b.name("l"), b.name("i")})),
               assign(b, "m", b.app("put", {b.name("m"), b.app("iadd", {b.name("i"), b.integer(10)}), b.integer(1)})),
               keep(b, "s"), assign(b, "g", b.integer(1))});
    auto m_at_k = [](B& b) { return b.app("get", {b.name("m"), b.name("k")}); };
    TavixEx shrink = b.app("actionAll", {b.app("eq", {b.name("g"), b.integer(1)}),
                                         assign(b, "l", b.app("slice", {b.name("l"), b.integer(0), b.integer(3)})),
                                         assign(b, "m", b.app("mapBy", {to(b, 0, 2), b.lambda({"k"}, m_at_k)})),
                                         keep(b, "s"), assign(b, "g", b.integer(0))});
    TavixEx nest =
        b.app("actionAll",
              {b.app("eq", {b.app("nth", {b.name("l"), b.integer(2)}), b.integer(2)}), keep(b, "l"), keep(b, "m"),
               keep(b, "g"), assign(b, "s", b.app("set", {b.name("s"), b.integer(0), b.app("Set", {b.name("i")})}))});
    return b.app("actionAny", {std::move(bump), std::move(grow), std::move(shrink), std::move(nest)});
}

} // namespace flat_state_shapes

tavix::testing::ir::ParsedSpec shapes_model(B& b) {
    using namespace flat_state_shapes;
    b.module("shapes");
    for (const char* v : {"l", "m", "s", "g"}) b.var(v);
    auto zero = [](B& b) { return b.integer(0); };
    b.def("init", OpQualifier::Action, [=](B& b) {
        return b.app("actionAll", {assign(b, "l", b.app("List", {b.integer(0), b.integer(0), b.integer(0)})),
                                   assign(b, "m", b.app("mapBy", {to(b, 0, 2), b.lambda({"_"}, zero)})),
                                   assign(b, "s", b.app("Map", {b.app("Tup", {b.integer(0), b.integer(0)})})),
                                   assign(b, "g", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [](B& b) {
        return b.nondet(
            "i", [](B& b) { return to(b, 0, 2); }, step_at_i);
    });
    b.def("sane", OpQualifier::Val, [](B& b) {
        TavixEx grown = b.app("eq", {b.name("g"), b.integer(1)});
        TavixEx first_at_two = b.app("eq", {b.app("nth", {b.name("l"), b.integer(0)}), b.integer(2)});
        return b.app("not", {b.app("and", {std::move(grown), std::move(first_at_two)})});
    });
    tavix::testing::ir::ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants.push_back(b.name("sane"));
    return spec;
}

// m: a map over the keys -1 and 0, whose lowest key is negative, kept as it is or given a key
// at the top of the integers by "put" or "set" (a key there once overflowed the flat row's
// slot lookup). "read" only reads that absent key in the invariant.
tavix::testing::ir::ParsedSpec top_key_model(B& b, const char* step) {
    b.module("top_key");
    b.var("m");
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    auto entry = [](B& b, int k) { return b.app("Tup", {b.integer(k), b.integer(0)}); };
    b.def("init", OpQualifier::Action, [=](B& b) {
        return b.app("assign", {b.name("m"), b.app("Map", {entry(b, -1), entry(b, 0)})});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        if (std::string_view(step) == "read") return b.app("assign", {b.name("m"), b.name("m")});
        return b.app("assign", {b.name("m"), b.app(step, {b.name("m"), b.integer(top), b.integer(1)})});
    });
    tavix::testing::ir::ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    if (std::string_view(step) == "read") {
        b.def("topIsZero", OpQualifier::Val, [=](B& b) {
            return b.app("eq", {b.app("get", {b.name("m"), b.integer(top)}), b.integer(0)});
        });
        spec.invariants.push_back(b.name("topIsZero"));
    }
    return spec;
}

struct FlatModel {
    const char* name;
    tavix::testing::Fn<tavix::testing::ir::ParsedSpec(B&)> make;
};

const std::vector<FlatModel> kFlatModels = {
    {"shapes", shapes_model},
    {"filter 3", [](B& b) { return testing_models::models::filter(b, 3, false, true); }},
    {"filter 3 broken", [](B& b) { return testing_models::models::filter(b, 3, true, true); }},
    {"read at the top key", [](B& b) { return top_key_model(b, "read"); }},
    {"put at the top key", [](B& b) { return top_key_model(b, "put"); }},
    {"set at the top key", [](B& b) { return top_key_model(b, "set"); }},
};

struct FlatOutcome {
    Statistics statistics;
    std::map<std::string, std::string> traces; // by file name, without the time it was made
};

FlatOutcome check_flat(const FlatModel& model, std::uint16_t workers, bool flat, bool slot_tier = false) {
    const runtime::ScopedFastPaths paths(runtime::FastPaths{.flat_state = flat});
    B b;
    const io::ParsedTavix spec = testing_models::parsed(model.make(b), b);
    tavix::testing::TempDir out;
    ModelCheckConfig c;
    c.source = "flat.tvx";
    c.parsed = spec.deep_copy();
    c.output_dir = out.path();
    c.workers = workers;
    c.slot_tier = slot_tier;
    auto stats = model_check(std::move(c));
    FlatOutcome o;
    if (!stats) {
        ADD_FAILURE() << stats.error().text();
        return o;
    }
    o.statistics = *stats;
    if (fs::is_directory(out.path() / "traces"))
        for (const auto& e : fs::directory_iterator(out.path() / "traces")) {
            nlohmann::json trace = nlohmann::json::parse(tavix::testing::read_text(e.path()));
            // The time it was made, in two forms.
            trace["#meta"].erase("timestamp");
            trace["#meta"].erase("description");
            o.traces[e.path().filename().string()] = trace.dump();
        }
    return o;
}

// A model's check on 1 worker without the tier, in either form, made once in this program: on
// 1 worker a check gives the same statistics and traces every time, and the tests below ask
// for the same ones (the general form as the reference and again on 1 worker, the flat form
// in each test).
const FlatOutcome& check_flat_once(const FlatModel& model, bool flat) {
    static std::map<std::pair<const FlatModel*, bool>, FlatOutcome> made;
    const auto key = std::make_pair(&model, flat);
    auto it = made.find(key);
    if (it == made.end()) it = made.emplace(key, check_flat(model, 1, flat)).first;
    return it->second;
}

// A check as `check_flat` makes it, taken from `check_flat_once` on 1 worker without the tier.
FlatOutcome checked(const FlatModel& model, std::uint16_t workers, bool flat) {
    return workers == 1 ? check_flat_once(model, flat) : check_flat(model, workers, flat);
}

TEST(FlatStateSearch, ResultsAreTheSameWithTheFlatFormOffAndOn) {
    for (const FlatModel& m : kFlatModels) {
        const FlatOutcome& general = check_flat_once(m, false);
        EXPECT_GT(general.statistics.states_visited, 0u);
        for (std::uint16_t workers : {1, 2, 8}) {
            SCOPED_TRACE(std::string(m.name) + " with " + std::to_string(workers) + " workers");
            const FlatOutcome flat = checked(m, workers, true);
            EXPECT_EQ(flat.statistics, general.statistics);
            // (On 1 worker the general form's check is the reference itself.)
            if (workers > 1) {
                EXPECT_EQ(check_flat(m, workers, false).statistics, general.statistics);
            }
            const FlatOutcome tier = check_flat(m, workers, true, true);
            EXPECT_EQ(tier.statistics, general.statistics);
            if (workers == 1) {
                EXPECT_EQ(flat.traces, general.traces);
                EXPECT_EQ(tier.traces, general.traces);
            }
        }
    }
}

// The shapes model finds violations after its values left their shape.
TEST(FlatStateSearch, TheShapesModelLeavesItsShapesAndFindsViolations) {
    const FlatOutcome& o = check_flat_once(kFlatModels[0], true);
    ASSERT_EQ(o.statistics.invariants_counts.size(), 1u);
    EXPECT_GT(o.statistics.invariants_counts[0], 0u);
    EXPECT_FALSE(o.traces.empty());
}

// A key at the top of the integers in a map whose lowest key is negative: the read is an
// absent key's error, the put a second state, the set an absent key's error; as in the
// general form, which the test above compares on 1, 2 and 8 workers.
TEST(FlatStateSearch, AKeyAtTheTopOfTheIntegersIsOutsideTheRow) {
    const FlatOutcome& read = check_flat_once(kFlatModels[3], true);
    EXPECT_EQ(read.statistics.states_visited, 1u);
    EXPECT_EQ(read.traces.size(), 1u);
    for (const auto& [name, text] : read.traces) EXPECT_NE(text.find("TVX507"), std::string::npos) << text;
    EXPECT_EQ(check_flat_once(kFlatModels[4], true).statistics.states_visited, 2u);
    const FlatOutcome& set = check_flat_once(kFlatModels[5], true);
    EXPECT_EQ(set.statistics.states_visited, 1u);
    EXPECT_EQ(set.traces.size(), 1u);
}

} // namespace
} // namespace tavix::engine::checker::search
