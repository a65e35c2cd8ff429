// Every state the corpora's models reach at small sizes, held in slots: the fingerprint from the
// words is the general evaluator's, and the words decode to the state's values. The layout is
// learnt from a short pre-pass, so the later states widen it as a search's would.
#include "engine/checker/spec.hpp"
#include "slots_test_support.hpp"
#include "testing/ir_builder/fn.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/models/models.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tavix::engine::slots::models_test {
namespace {
using namespace test;
namespace models = tavix::testing::models;
using Builder = tavix::testing::ir::IrBuilder;

struct Model {
    const char* name;
    tavix::testing::Fn<tavix::testing::ir::ParsedSpec(Builder&)> build;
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

// What a layout's learner holds, node by node and variable by variable.
std::string learnt(const Layout& layout) {
    std::string out;
    for (std::size_t i = 0; i < layout.node_count(); ++i) {
        const Node& n = layout.node(static_cast<NodeId>(i));
        out += std::to_string(static_cast<int>(n.kind)) + " " + std::to_string(n.words) + " " +
               std::to_string(n.capacity) + " [";
        for (const NodeId c : n.children) out += std::to_string(c) + " ";
        out += "] [";
        for (const std::uint32_t f : n.fields) out += std::to_string(f) + " ";
        out += "] [";
        if (n.list)
            for (const std::uint32_t id : n.list->ids) out += std::to_string(id) + " ";
        out += "]\n";
    }
    for (const Variable& v : layout.variables())
        out += std::string(v.name.view()) + " " + std::to_string(v.root) + " " + std::to_string(v.words) +
               (v.optional ? " optional\n" : "\n");
    return out;
}

// A variable the initial states leave unset and the step sets: absent in the first states only.
tavix::testing::ir::ParsedSpec set_later(Builder& b) {
    b.module("setLater");
    b.var("x");
    b.var("y");
    b.def("init", ir::OpQualifier::Action, [](Builder& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
    b.def("step", ir::OpQualifier::Action, [](Builder& b) {
        return b.app("actionAll", {b.app("ilt", {b.name("x"), b.integer(3)}),
                                   b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})}),
                                   b.app("assign", {b.name("y"), b.name("x")})});
    });
    tavix::testing::ir::ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// The pre-pass passes over the variables a successor holds unchanged (the very values of the
// state it came from): it learns the layout that observing every state it reaches whole learns,
// stopping where that does.
TEST(SlotModels, APrePassLearnsTheLayoutOfEveryStateItReachesObservedWhole) {
    std::vector<Model> models = corpus();
    models.push_back({"a variable set later", set_later});
    for (const Model& m : models) {
        SCOPED_TRACE(m.name);
        Builder b;
        const io::ParsedTavix spec = parsed(m.build(b), b);
        evaluator::Env env = evaluator::Env::new_with_picker(evaluator::Picker::backtracking(), 0);
        auto compiled = checker::CompiledSpec::compile(env, spec.deep_copy());
        ASSERT_TRUE(compiled.has_value());
        const std::vector<VariableName> variables = storage_variables(*env.storage);

        Learner passing(variables, std::make_shared<LayoutFamily>());
        passing.texts_of(spec);
        learn_by_exploring(passing, env, compiled->init, compiled->step);

        Learner whole(variables, std::make_shared<LayoutFamily>());
        whole.texts_of(spec);
        std::size_t quiet = 0;
        for_each_reached(env, compiled->init, compiled->step, kPrePassStates,
                         [&](std::span<const std::optional<Value>> state) {
                             if (quiet >= kPrePassQuiet) return;
                             quiet = whole.observe(state) ? 0 : quiet + 1;
                         });
        EXPECT_EQ(learnt(*passing.layout()), learnt(*whole.layout()));
    }
}

} // namespace
} // namespace tavix::engine::slots::models_test
