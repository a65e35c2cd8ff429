// The search over slots with the step and the state checks as native code against the search
// with the tier off: the same statistics (counts, findings, occurrences) and the same trace
// files, on 1 and 2 workers (work split at every successor on 2), on a table of models whose
// steps and checks the generated code covers, and the objects in the cache folder the run was
// given.
#include "engine/checker/search/model_check.hpp"
#include "engine/checker/tests/models/parsed.hpp"
#include "testing/models/models.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace tavix::engine::native::search_test {
namespace {

namespace fs = std::filesystem;
namespace fixtures = tavix::engine::checker::testing_models;
namespace models = tavix::testing::models;
using checker::search::ModelCheckConfig;
using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;

struct Checked {
    checker::search::Statistics stats;
    std::map<std::string, std::string> traces;
};

// A trace file without the time it was made.
std::string without_time(std::string text) {
    // The description is a quoted text holding commas; the timestamp a number.
    for (const std::string key : {"\"description\":\"", "\"timestamp\":"}) {
        const std::size_t at = text.find(key);
        if (at == std::string::npos) continue;
        const std::size_t end = text.find(key.back() == '"' ? '"' : ',', at + key.size());
        text.erase(at, end - at);
    }
    return text;
}

Checked run(const io::ParsedTavix& spec, std::uint16_t workers, bool tier, bool native, bool split,
            std::size_t pre_pass = 0) {
    tavix::testing::TempDir out;
    ModelCheckConfig c;
    c.source = "model.tvx";
    c.parsed = spec.deep_copy();
    c.output_dir = out.path();
    c.workers = workers;
    c.slot_tier = tier;
    c.native_code = native;
    c.split_at_every_successor = split;
    if (pre_pass != 0) c.slot_pre_pass = pre_pass;
    auto stats = checker::search::model_check(std::move(c));
    Checked r;
    if (!stats) {
        ADD_FAILURE() << stats.error().text();
        return r;
    }
    r.stats = *stats;
    for (const auto& e : fs::directory_iterator(out.path() / "traces"))
        r.traces[e.path().filename().string()] = without_time(tavix::testing::read_text(e.path()));
    return r;
}

// `t` takes `s` less 2 and `r.a` takes `s` whole, while `s` gains 2 and 3: sets of other element
// lists stored into `t`'s and `r.a`'s nodes. Learnt from the first state alone, the layout's
// lists are `s`'s {1}, `t`'s {2} and `r.a`'s {3}, and the code made then must not copy an
// element of `s` that the other two lists lack (a set is read by its node's list: the element
// would be lost from the state). 34 states; the invariant fails where `t` holds 3.
tavix::testing::ir::ParsedSpec sets_copied_across(B& b) {
    b.module("setsCopiedAcross");
    for (const char* v : {"s", "t", "r"}) b.var(v);
    const auto keep = [](B& b, const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto one = [](B& b, std::int64_t e) { return b.app("Set", {b.integer(e)}); };
    const auto record = [](B& b, ir::TavixEx a) { return b.app("Rec", {b.str("a"), std::move(a)}); };
    b.def("init", OpQualifier::Action, [=](B& b) {
        return b.app("actionAll", {b.app("assign", {b.name("s"), one(b, 1)}), b.app("assign", {b.name("t"), one(b, 2)}),
                                   b.app("assign", {b.name("r"), record(b, one(b, 3))})});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        ir::TavixEx grow = b.nondet(
            "k",
            [](B& b) {
                return b.app("to", {b.integer(1), b.integer(3)});
            },
            [=](B& b) {
                return b.app(
                    "actionAll",
                    {b.app("assign", {b.name("s"), b.app("union", {b.name("s"), b.app("Set", {b.name("k")})})}),
                     keep(b, "t"), keep(b, "r")});
            });
        ir::TavixEx less =
            b.app("actionAll", {b.app("assign", {b.name("t"), b.app("exclude", {b.name("s"), one(b, 2)})}),
                                keep(b, "s"), keep(b, "r")});
        ir::TavixEx whole =
            b.app("actionAll", {b.app("assign", {b.name("r"), record(b, b.name("s"))}), keep(b, "s"), keep(b, "t")});
        return b.app("actionAny", {std::move(grow), std::move(less), std::move(whole)});
    });
    b.def("noThreeInT", OpQualifier::Val, [](B& b) {
        return b.app("not", {b.app("contains", {b.name("t"), b.integer(3)})});
    });
    tavix::testing::ir::ParsedSpec parts;
    parts.init = b.name("init");
    parts.step = b.name("step");
    parts.invariants = {b.name("noThreeInT")};
    return parts;
}

TEST(NativeSearch, ChecksAsTheSlotClosuresDo) {
    tavix::testing::TempDir home("tavix-native");
    const char* old = std::getenv("XDG_CACHE_HOME");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_CACHE_HOME", home.path().c_str(), 1);
    struct Case {
        const char* name;
        std::function<io::ParsedTavix()> spec;
        std::size_t pre_pass = 0; // the states the layout is learnt from (0: the default)
    };
    auto built = [](auto f) {
        return [f] {
            B b;
            tavix::testing::ir::ParsedSpec parts = f(b);
            return fixtures::parsed(parts, b);
        };
    };
    // The bench's models at small sizes (the checker's counters fixture reads the recorded
    // trace: no tier for it); the one-vote commit, the MSI directory that forgets its owner, the
    // window with short sequence numbers, the lock that lets a writer past the readers and the
    // FIFO's observation give findings.
    const std::vector<Case> cases = {
        {"counters", built([](B& b) { return models::counters(b, 3, 4); })},
        {"philosophers", built([](B& b) { return models::philosophers(b, 3); })},
        {"philosophers lists", built([](B& b) { return models::philosophers_lists(b, 4); })},
        {"bakery", built([](B& b) { return models::bakery(b, 2, 3); })},
        {"commit", built([](B& b) { return models::commit(b, 3, false); })},
        {"commit one-vote", built([](B& b) { return models::commit(b, 3, true); })},
        {"ring", built([](B& b) { return models::ring(b, 4); })},
        {"filter lists", built([](B& b) { return models::filter(b, 3, false, true, models::Indexing::Lists); })},
        {"filter inline", built([](B& b) { return models::filter_inline(b, 3); })},
        {"fifo", built([](B& b) { return models::fifo(b, 2, 3, true); })},
        {"network", built([](B& b) { return models::network(b, 2, 2); })},
        {"msi", built([](B& b) { return models::msi_directory(b, 2, 2, false); })},
        {"msi forgets the owner", built([](B& b) { return models::msi_directory(b, 2, 2, true); })},
        {"window", built([](B& b) { return models::sliding_window(b, 2, 2, 2, false); })},
        {"window short numbers", built([](B& b) { return models::sliding_window(b, 3, 2, 2, true); })},
        {"rwlock", built([](B& b) { return models::readers_writers(b, 3, false); })},
        {"rwlock past readers", built([](B& b) { return models::readers_writers(b, 3, true); })},
        {"paxos", built([](B& b) { return models::paxos(b, 3, 2, 2, false); })},
        {"sets copied across lists", built(sets_copied_across), 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const io::ParsedTavix spec = k.spec();
        const Checked off = run(spec, 1, false, false, false);
        for (const std::uint16_t workers : {1, 2}) {
            SCOPED_TRACE(std::to_string(workers) + " workers");
            const Checked r = run(spec, workers, true, true, workers > 1, k.pre_pass);
            EXPECT_EQ(r.stats, off.stats);
            if (workers == 1) {
                EXPECT_EQ(r.traces, off.traces);
            } else {
                EXPECT_EQ(r.traces.size(), off.traces.size());
            }
        }
    }
    std::size_t objects = 0;
    for (const auto& e : fs::directory_iterator(home.path() / "tavix" / "native"))
        objects += e.path().extension() == ".so" ? 1 : 0;
    EXPECT_GE(objects, cases.size());
    if (old != nullptr)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

} // namespace
} // namespace tavix::engine::native::search_test
