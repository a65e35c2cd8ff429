/*
 * Walks a specification's state graph depth first and returns it as an Lts whose states are keyed
 * by short variable names and values. `explore` compiles the specification into a fresh
 * environment and hands it to an `Explorer`, which alternates between firing an action and going
 * back to the picker's next combination of choices. The picker, the variable storage, the trace
 * and the explorer's own stack describe one current path, so they have to move forward and back
 * together. The free functions below build the keys and labels under which states and steps are
 * stored.
 */
#include "engine/diff/lts.hpp"
#include "engine/ir/run_errors.hpp"

#include "engine/checker/spec.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/fresh_sample.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/evaluator/storage.hpp"
#include "engine/ktf/writer.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/panic.hpp"

#include <algorithm>
#include <optional>

namespace tavix::engine::diff {

namespace {

using evaluator::VarsSnapshot;

// Compares position by position, so both snapshots must list the variables in the same order. A
// variable unassigned on both sides counts as equal, one assigned on a single side does not.
bool same_vars(const VarsSnapshot& a, const VarsSnapshot& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || !(a[i].second.name == b[i].second.name)) return false;
        const auto& x = a[i].second.value;
        const auto& y = b[i].second.value;
        if (x.has_value() != y.has_value()) return false;
        if (x && !(*x == *y)) return false;
    }
    return true;
}

class Explorer {
public:
    Explorer(evaluator::Env& env, checker::CompiledSpec& spec, std::size_t max_depth, std::size_t max_states)
        : env_(env), spec_(spec), max_depth_(max_depth), max_states_(max_states) {}

    [[nodiscard]] checker::Outcome<Lts> run() {
        VarsSnapshot prev = env_.storage->take_vars_snapshot();
        for (;;) {
            // An empty stack means no step has been taken, so init runs. Going back to the empty
            // stack runs init again with other picks, which is how further initial states are
            // found.
            const runtime::CompiledExpr& action = stack_.empty() ? spec_.init : spec_.step;
            auto fired = checker::safe_eval_bool(env_, action);
            if (!fired) return std::unexpected(checker::Error(std::move(fired).error()));
            if (*fired) {
                env_.shift();
                VarsSnapshot next = env_.storage->take_vars_snapshot();
                // Must be computed before `prev` is moved onto the stack. A step that changes no
                // variable is not passed to `record`, so it leaves no edge, but it is still pushed
                // so that going back undoes it like any other.
                const bool stutters = same_vars(next, prev);
                stack_.push_back(std::move(prev));
                env_.picker.step_forward();
                auto kept = stutters ? std::optional<bool>(false) : record(next);
                if (!kept) return std::unexpected(std::move(*error_));
                if (*kept) {
                    prev = std::move(next);
                    continue;
                }
            } else if (retry_here(prev)) {
                continue;
            }
            auto resume = step_back();
            // The stack ran out with no combination left, so the search is complete. The graph is
            // moved out, hence `run` can be called only once per explorer.
            if (!resume) return std::move(lts_);
            prev = std::move(*resume);
        }
    }

private:
    // Records the step just taken; whether to go on from its target. Nothing on an error.
    std::optional<bool> record(const VarsSnapshot&) {
        // Evaluated after the shift, so the constraints see the step's target. A target that
        // breaks one leaves neither a state nor an edge.
        for (const runtime::CompiledExpr& c : spec_.state_constraints) {
            auto holds = checker::safe_eval_bool(env_, c);
            if (!holds) {
                error_.emplace(std::move(holds).error());
                return std::nullopt;
            }
            if (!*holds) return false;
        }
        // The trace length counts the states on the current path. At 1 the step came from init and
        // has no source; at 3 the source is `trace[1]` and the target `trace[2]`.
        const std::size_t t = env_.trace.size();
        if (t == 0) runtime::panic("trace is non-empty after a shift");
        if (env_.action_records.empty()) runtime::panic("action recorded for this step");
        const runtime::Value& target = env_.trace.back().value;
        StateKey key = state_key(target);

        evaluator::ActionRecord rec = std::move(env_.action_records.back());
        env_.action_records.clear(); // only the last step's record is ever read
        Edge edge;
        edge.action = std::move(rec.action);
        for (auto& [name, value] : rec.nondet_picks) edge.picks.emplace_back(name, std::move(value));
        edge.target = key;
        // Steps are stored per source under this label, so a later step with the same source and
        // label replaces the earlier one.
        std::string label = label_key(edge.action, edge.picks);
        if (t == 1)
            lts_.init.insert_or_assign(std::move(label), std::move(edge));
        else
            lts_.edges[state_key(env_.trace[t - 2].value)].insert_or_assign(std::move(label), std::move(edge));

        lts_.states.try_emplace(key, target);
        // Checked only after the edge is stored, so a step into a known state still appears in the
        // graph.
        if (visited_.contains(key)) return false;
        // Tested before the insertion, so exactly `max_states_` states pass: with a limit of 40,
        // the 41st distinct state is the error.
        if (visited_.size() >= max_states_) {
            error_.emplace(ir::errors::diff_graph_too_large());
            return std::nullopt;
        }
        visited_.insert(key);
        if (t < max_depth_) {
            lts_.expanded.insert(std::move(key));
            return true;
        }
        return false;
    }

    // An action that could not fire: its next combination of picks, from the same state (the
    // picker would otherwise drop the rest of this level's combinations on going back).
    bool retry_here(const VarsSnapshot& here) {
        env_.picker.step_forward();
        if (!env_.picker.step_back()) return false;
        env_.storage->restore_vars(here);
        // An action may write variables before it turns out not to fire; those writes must not
        // leak into the next attempt.
        evaluator::forget_next_state(*env_.storage);
        env_.pending_diagnostics.clear();
        return true;
    }

    // Undoes steps until the picker has another combination at some level, and returns the
    // variables as they were before that level's step. Nothing means every level is used up.
    std::optional<VarsSnapshot> step_back() {
        while (!stack_.empty()) {
            VarsSnapshot s = std::move(stack_.back());
            stack_.pop_back();
            if (env_.picker.step_back()) {
                env_.storage->restore_vars(s);
                // The evaluation gone back over may have written and then not fired.
                evaluator::forget_next_state(*env_.storage);
                // After the pop, the stack size is the number of steps leading to the restored
                // state. Going back from a third step leaves two entries, so the trace is cut to
                // two states.
                if (env_.trace.size() >= stack_.size()) env_.trace.resize(stack_.size());
                env_.pending_diagnostics.clear();
                return s;
            }
        }
        return std::nullopt;
    }

    evaluator::Env& env_;
    checker::CompiledSpec& spec_;
    std::size_t max_depth_;
    std::size_t max_states_;
    Lts lts_;
    std::unordered_set<StateKey, StateKeyHash> visited_;
    // The variables before each step of the current path, oldest first.
    std::vector<VarsSnapshot> stack_;
    // Set whenever `record` returns nothing; `run` dereferences it without a further check.
    std::optional<checker::Error> error_;
};

} // namespace

// Relies on both keys being sorted by name, as `state_key` leaves them.
bool operator==(const StateKey& a, const StateKey& b) {
    if (a.pairs.size() != b.pairs.size()) return false;
    for (std::size_t i = 0; i < a.pairs.size(); ++i)
        if (a.pairs[i].first != b.pairs[i].first || !(a.pairs[i].second == b.pairs[i].second)) return false;
    return true;
}

// Depends on the order of the pairs, as equality does. A change to what makes two keys equal must
// be matched here, or lookups miss.
std::size_t StateKeyHash::operator()(const StateKey& key) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (const auto& [name, value] : key.pairs) {
        h = (h ^ runtime::name_hash(name)) * 0x100000001b3ULL;
        h = (h ^ runtime::value_hash(value)) * 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(runtime::ValueHasher::mix(h));
}

// Gives "x" for both "a::b::x" and "x". The result points into the argument and must not outlive
// it.
std::string_view short_name(std::string_view name) {
    const std::size_t at = name.rfind("::");
    return at == std::string_view::npos ? name : name.substr(at + 2);
}

StateKey state_key(const runtime::Value& state) {
    StateKey key;
    for (const auto& field : state.as_record())
        key.pairs.emplace_back(std::string(short_name(field.name.view())), field.value);
    // Stable, so fields sharing a short name, such as "a::x" and "b::x", both stay, in record
    // order. `state_map` keeps only the last of them.
    std::stable_sort(key.pairs.begin(), key.pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return key;
}

std::map<std::string, runtime::Value> state_map(const runtime::Value& state) {
    std::map<std::string, runtime::Value> out;
    for (auto& [name, value] : state_key(state).pairs) out.insert_or_assign(std::move(name), std::move(value));
    return out;
}

// Keeps the order of the pairs, so the result is still sorted and can be compared with other keys.
// Names the key lacks are ignored.
StateKey project(const StateKey& key, const std::set<std::string>& names) {
    StateKey out;
    for (const auto& pair : key.pairs)
        if (names.contains(pair.first)) out.pairs.push_back(pair);
    return out;
}

// Without picks the label is the bare action, such as "inc". Picks are appended in the order
// given, so equal picks in another order give another label.
std::string label_key(std::string_view action, const std::vector<io::DiffPick>& picks) {
    std::string out(action);
    for (const auto& [name, value] : picks) {
        out += '|';
        out += name;
        out += '=';
        out += ktf::to_compact_text(value);
    }
    return out;
}

// Reads the names off one state, whichever the map yields first, and so presumes that all states
// hold the same variables.
std::set<std::string> var_names(const std::unordered_map<StateKey, runtime::Value, StateKeyHash>& states) {
    std::set<std::string> out;
    if (states.empty()) return out;
    for (const auto& pair : states.begin()->first.pairs) out.insert(pair.first);
    return out;
}

checker::Outcome<Lts> explore(io::ParsedTavix parsed, std::size_t max_depth, std::size_t max_states) {
    try {
        evaluator::Env env = evaluator::Env::new_with_picker(evaluator::Picker::backtracking(), 0);
        // `record` panics when a fired step has left no action record, so recording is switched on
        // before anything is evaluated.
        env.storage->record_actions = true;
        auto compiled = checker::CompiledSpec::compile(env, std::move(parsed));
        if (!compiled) return std::unexpected(checker::Error(std::move(compiled).error()));
        Explorer explorer(env, *compiled, max_depth, max_states);
        return explorer.run();
    } catch (...) {
        // Hashing a lambda, a state that is not a record: the comparison fails, the engine goes on.
        return std::unexpected(checker::Error(checker::cast_panic_to_tavix_error(std::current_exception())));
    }
}

} // namespace tavix::engine::diff
