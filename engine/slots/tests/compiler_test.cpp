// The slot compiler against the general evaluator (every fast path off) on the states of both
// corpora's models and the checker's test models at small sizes (differential.hpp says what is
// compared); and the expressions' edge cases the models do not reach.
#include "engine/checker/tests/models/counters.hpp"
#include "engine/checker/tests/models/mutex.hpp"
#include "engine/checker/tests/models/parsed.hpp"
#include "engine/checker/tests/models/records_set_again.hpp"
#include "engine/checker/tests/models/tokens.hpp"
#include "engine/slots/tests/differential.hpp"
#include "testing/models/models.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace tavix::engine::slots::compiler_test {
namespace {

namespace models = tavix::testing::models;
namespace fixtures = tavix::engine::checker::testing_models;
using B = tavix::testing::ir::IrBuilder;
using tavix::testing::ir::ParsedSpec;

struct Case {
    std::string name;
    std::function<io::ParsedTavix()> spec;
    // The least share of compared evaluations the slot closures decide themselves (an answer, or a
    // leave where the general closure errs), in percent.
    int covered = 0;
};

template <typename F> std::function<io::ParsedTavix()> built(F f) {
    return [f] {
        B b;
        ParsedSpec parts = f(b);
        return fixtures::parsed(parts, b);
    };
}

std::vector<Case> cases() {
    return {
        {"counters",
         [] {
             return fixtures::Counters(3, 3).spec({"firstBelow2", "err111"}, {"firstZero"});
         },
         100},
        {"philosophers", built([](B& b) { return models::philosophers(b, 3); }), 100},
        {"mutex", [] { return fixtures::Mutex(3, false).spec(); }, 100},
        {"fifo", built([](B& b) { return models::fifo(b, 2, 2, true); }), 100},
        {"filter maps", built([](B& b) { return models::filter(b, 3, false, true); }), 100},
        {"filter lists", built([](B& b) { return models::filter(b, 3, true, true, models::Indexing::Lists); }), 100},
        {"tokens", built([](B& b) { return models::tokens(b, 3, 4); }), 100},
        {"filter inline", built([](B& b) { return models::filter_inline(b, 3); }), 100},
        {"bakery", built([](B& b) { return models::bakery(b, 2, 3); }), 100},
        {"ring", built([](B& b) { return models::ring(b, 3); }), 100},
        {"commit", built([](B& b) { return models::commit(b, 2, true); }), 100},
        {"network", built([](B& b) { return models::network(b, 2, 2); }), 100},
        {"philosophers lists", built([](B& b) { return models::philosophers_lists(b, 3); }), 100},
        {"msi", built([](B& b) { return models::msi_directory(b, 2, 2, true); }), 100},
        {"window", built([](B& b) { return models::sliding_window(b, 2, 2, 2, true); }), 100},
        {"paxos", built([](B& b) { return models::paxos(b, 2, 2, 2, true); }), 100},
        {"readers writers", built([](B& b) { return models::readers_writers(b, 2, true); }), 100},
        {"snapshot", built([](B& b) { return models::snapshot(b, 2, 1, 1, 1, true); }), 0},
        {"errors then violation",
         built([](B& b) { return models::step_errors(b, models::ErrorShape::ThenViolation, 3); }), 100},
        {"errors then error", built([](B& b) { return models::step_errors(b, models::ErrorShape::ThenError, 3); }),
         100},
        {"errors in init", built([](B& b) { return models::step_errors(b, models::ErrorShape::InInit, 3); }), 100},
        {"errors nested", built([](B& b) { return models::step_errors(b, models::ErrorShape::InNestedChoice, 3); }),
         100},
        {"records set again", [] { return fixtures::RecordsSetAgain(2).spec(); }, 0},
        {"tokens fixture", [] { return fixtures::Tokens(2, 4).spec(); }, 100},
    };
}

TEST(SlotCompiler, AnswersAsTheGeneralClosuresOnEveryModel) {
    for (const Case& c : cases()) {
        const testing::Tally t = testing::compare(c.spec(), 300);
        std::string why;
        for (const auto& [w, n] : t.why) why += " " + w + "=" + std::to_string(n);
        for (const auto& [w, n] : t.uncovered_at) why += " [" + w + "]=" + std::to_string(n);
        std::cout << c.name << ": " << t.states << " states (" << t.unencoded << " not held), " << t.combinations
                  << " evaluations, " << t.successors << " successors, " << t.left << " left; " << t.predicates
                  << " judgements, " << t.predicate_left << " left; cursor " << t.cursor_states << " states, "
                  << t.cursor_successors << " successors;" << why << "\n";
        for (const std::string& m : t.mismatches) ADD_FAILURE() << c.name << ": " << m;
        EXPECT_GT(t.states, 0u) << c.name;
        const std::size_t all = t.combinations + t.predicates;
        const std::size_t answered = all - t.uncovered;
        EXPECT_GE(answered * 100, all * static_cast<std::size_t>(c.covered)) << c.name;
    }
}

} // namespace
} // namespace tavix::engine::slots::compiler_test
