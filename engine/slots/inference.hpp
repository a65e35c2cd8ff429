#pragma once
// Where a layout comes from (doc/slot-tier.md, "Inference and widening"): the IR's literal
// texts, then the values of the states seen (a pre-pass with today's closures before the search,
// and every state the search meets later), and a widening whenever a value does not fit.
// Nothing is assumed: a bound is what a state showed, and a value past it widens the layout.
#include "engine/evaluator/env.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/runtime/compiled_expr.hpp"
#include "engine/slots/codec.hpp"
#include "engine/slots/layout.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavix::engine::slots {

// The pre-pass expands at most this many distinct states, and stops once this many distinct
// states in a row showed nothing the layout had not seen: the bounds it misses are widened as
// the search meets them.
inline constexpr std::size_t kPrePassStates = 1'024;
inline constexpr std::size_t kPrePassQuiet = 256;

// One state variable as the storage holds it, in storage order.
struct VariableName {
    Name name;       // the register's name
    std::string key; // the storage key
};

// The state variables of an environment's storage, in storage order.
std::vector<VariableName> storage_variables(const evaluator::Storage& storage);

// Gathers what the values of each variable show, and makes the narrowest layout that holds
// them all.
class Learner {
public:
    Learner(std::vector<VariableName> variables, LayoutFamilyRef family);

    // The IR's text literals, interned first in the IR's order, so that every worker gives them
    // the same ids.
    void texts_of(const io::ParsedTavix& parsed);
    // One state: per variable in storage order, its value (nullopt: unset). True when it showed
    // something no state observed before did (a kind, an element or key, a longer list, a text).
    bool observe(std::span<const std::optional<Value>> state);
    // The same, where the variables flagged in `same` hold the very values (`identical`) of a
    // state observed before: those are not walked again (they can show nothing new).
    bool observe(std::span<const std::optional<Value>> state, std::span<const std::uint8_t> same);

    // The layout of what was observed: version 0 of the family.
    LayoutRef layout() const;

    struct Seen; // what the values at one place of the tree showed

private:
    std::vector<VariableName> variables_;
    LayoutFamilyRef family_;
    std::vector<std::shared_ptr<Seen>> seen_; // per variable
};

// A breadth-first exploration of at most `max_states` distinct states with the given closures on
// `env` (a backtracking picker): `each` is given every distinct state reached once (the
// successors of the states expanded included), per variable in storage order. Counts and
// records nothing; an evaluation error or a panic ends only the step it happens in. Leaves the
// environment's registers unset and its picker empty.
void for_each_reached(evaluator::Env& env, const runtime::CompiledExpr& init, const runtime::CompiledExpr& step,
                      std::size_t max_states,
                      const std::function<void(std::span<const std::optional<Value>> state)>& each);

// The pre-pass: a breadth-first exploration of at most `max_states` distinct states with the
// given closures on `env` (a backtracking picker), observing every distinct state it reaches,
// until `kPrePassQuiet` of them in a row showed nothing new. Counts and records nothing; an
// evaluation error or a panic ends only the branch it happens in. Leaves the environment's
// registers unset and its picker empty.
void learn_by_exploring(Learner& learner, evaluator::Env& env, const runtime::CompiledExpr& init,
                        const runtime::CompiledExpr& step, std::size_t max_states = kPrePassStates);

// The layout after a misfit of `value` at variable `misfit.variable`: the same version where
// only a node's list or a table grew (no word changes meaning; `relayout` absent), else the next
// version and how words move to it. `value` fits the answer.
struct Widened {
    LayoutRef layout;
    std::optional<Relayout> relayout;
};
[[nodiscard]] Widened widen(const LayoutRef& layout, const Misfit& misfit, const std::optional<Value>& value);

} // namespace tavix::engine::slots
