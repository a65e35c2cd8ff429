// Every state the corpora's models reach at small sizes, held in slots: the fingerprint from the
// words is the general evaluator's, and the words decode to the state's values. The layout is
// learnt from a short pre-pass, so the later states widen it as a search's would.
#include "engine/checker/spec.hpp"
#include "slots_test_support.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/models/models.hpp"

#include <functional>

namespace tavix::engine::slots::models_test {
namespace {
using namespace test;
namespace models = tavix::testing::models;
using Builder = tavix::testing::ir::IrBuilder;

struct Model {
    const char* name;
    std::function<tavix::testing::ir::ParsedSpec(Builder&)> build;
};

std::vector<Model> corpus() {
    return {
        {"counters 3 mod 3", [](Builder& b) { return models::counters(b, 3, 3); }},
        {"mutex 3", [](Builder& b) { return models::mutex(b, 3, false); }},
        {"fifo 3 values 2 slots", [](Builder& b) { return models::fifo(b, 3, 2, true); }},
        {"ring 4", [](Builder& b) { return models::ring(b, 4); }},
        {"commit 3", [](Builder& b) { return models::commit(b, 3, false); }},
        {"network 2 mod 2", [](Builder& b) { return models::network(b, 2, 2); }},
        {"philosophers 3 lists", [](Builder& b) { return models::philosophers_lists(b, 3); }},
        {"msi 2 values 2", [](Builder& b) { return models::msi_directory(b, 2, 2, false); }},
        {"window 2 w 2 c 2", [](Builder& b) { return models::sliding_window(b, 2, 2, 2, false); }},
        {"paxos 2 ballots 2 values 2", [](Builder& b) { return models::paxos(b, 2, 2, 2, false); }},
        {"rwlock 3", [](Builder& b) { return models::readers_writers(b, 3, false); }},
        {"snapshot 2 start 1 amounts 1 c 2", [](Builder& b) { return models::snapshot(b, 2, 1, 1, 2, false); }},
    };
}

io::ParsedTavix parsed(const tavix::testing::ir::ParsedSpec& parts, const Builder& b) {
    io::ParsedTavix p;
    p.init = parts.init;
    p.step = parts.step;
    p.invariants = parts.invariants;
    p.observations = parts.observations;
    p.state_constraints = parts.state_constraints;
    p.table = b.table();
    return p;
}

TEST(SlotModels, EveryStateFingerprintsAsTheGeneralEvaluatorFromItsWords) {
    constexpr std::size_t kPrePass = 16;    // short, so that later states widen the layout
    constexpr std::size_t kStates = 20'000; // every state of these sizes
    std::size_t widened_models = 0;
    for (const Model& m : corpus()) {
        SCOPED_TRACE(m.name);
        Builder b;
        const io::ParsedTavix spec = parsed(m.build(b), b);
        evaluator::Env env = evaluator::Env::new_with_picker(evaluator::Picker::backtracking(), 0);
        env.storage->flat_state = true; // as the model checker's storage
        auto compiled = checker::CompiledSpec::compile(env, spec.deep_copy());
        ASSERT_TRUE(compiled.has_value());

        Learner learner(storage_variables(*env.storage), std::make_shared<LayoutFamily>());
        learner.texts_of(spec);
        learn_by_exploring(learner, env, compiled->init, compiled->step, kPrePass);
        LayoutRef layout = learner.layout();
        std::vector<Name> names;
        for (const VariableName& v : storage_variables(*env.storage)) names.push_back(v.name);

        std::size_t states = 0;
        int widenings = 0;
        for_each_reached(
            env, compiled->init, compiled->step, kStates, [&](std::span<const std::optional<Value>> state) {
                const SlotState held_state = held(layout, state, &widenings);
                const std::string bytes = general_state_bytes(names, state);
                ASSERT_EQ(slot_hash(held_state), runtime::FingerprintHasher::of_bytes(bytes.data(), bytes.size()));
                const std::vector<std::optional<Value>> back = decode_all(held_state);
                for (std::size_t i = 0; i < state.size(); ++i) {
                    ASSERT_EQ(back[i].has_value(), state[i].has_value());
                    if (state[i]) {
                        ASSERT_TRUE(*back[i] == *state[i]) << names[i].view();
                    }
                }
                ++states;
            });
        EXPECT_GT(states, 0u);
        if (widenings > 0) ++widened_models;
    }
    // The pre-pass is short enough that some models' later states widen their layouts.
    EXPECT_GT(widened_models, 0u);
}

} // namespace
} // namespace tavix::engine::slots::models_test
