#pragma once
// A model's states as the slot tier holds them, its slot closures and its native code, for the
// native tier's tests: the general closures explore it, a layout is learnt from every state they
// reached, and both compiled forms are made against that layout.
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/native/cache.hpp"
#include "engine/native/generate.hpp"
#include "engine/native/program.hpp"
#include "engine/slots/codec.hpp"
#include "engine/slots/inference.hpp"
#include "engine/slots/program.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::native::test {

struct Model {
    slots::LayoutRef layout;
    std::vector<slots::SlotState> states; // every state reached that the layout holds
    slots::SlotProgram closures;
    NativeSource source;
};

inline Model model_of(const io::ParsedTavix& parsed, std::size_t max_states) {
    auto env = evaluator::Env::new_with_picker(evaluator::Picker::backtracking(), 0);
    auto in = evaluator::Interpreter::with_var_storage(parsed.table, env.storage);
    const runtime::CompiledExpr init = in.compile(parsed.init);
    const runtime::CompiledExpr step = in.compile(parsed.step);
    std::vector<std::vector<std::optional<runtime::Value>>> values;
    slots::for_each_reached(env, init, step, max_states, [&](std::span<const std::optional<runtime::Value>> s) {
        values.emplace_back(s.begin(), s.end());
    });
    slots::Learner learner(slots::storage_variables(*env.storage), std::make_shared<slots::LayoutFamily>());
    learner.texts_of(parsed);
    for (const auto& s : values) learner.observe(s);
    Model m;
    m.layout = learner.layout();
    for (const auto& s : values) {
        slots::SlotState state(m.layout);
        if (!slots::encode_all(state, s)) m.states.push_back(std::move(state));
    }
    m.closures = slots::compile(parsed, m.layout);
    m.source = generate(parsed, *m.layout);
    return m;
}

// The closures' answer on a predicate, or Leave where it has none.
inline slots::Answer closure_answer(const std::optional<slots::SlotPredicate>& p, const slots::SlotState& s) {
    if (!p) return slots::Answer::Leave;
    nondet::BacktrackingPicker picker;
    slots::Journal journal;
    slots::Scratch scratch;
    slots::Frame frame{&s, nullptr, &journal, &picker, &scratch, {}};
    return p->evaluate(frame, s);
}

inline bool same_records(const nondet::BacktrackingPicker& a, const nondet::BacktrackingPicker& b) {
    if (a.position() != b.position() || a.choice_count() != b.choice_count()) return false;
    for (std::size_t i = 0; i < a.choice_count(); ++i)
        if (!(a.choice(i) == b.choice(i))) return false;
    return true;
}

inline std::string choices_text(const nondet::BacktrackingPicker& p) {
    std::string out = "position " + std::to_string(p.position()) + ":";
    for (std::size_t i = 0; i < p.choice_count(); ++i) {
        const nondet::Choice c = p.choice(i);
        out += " " + std::to_string(c.indexes.normal_index()) + "/" + std::to_string(c.indexes.normal_bound()) +
               (c.exhausted ? "x" : "");
    }
    return out;
}

} // namespace tavix::engine::native::test
