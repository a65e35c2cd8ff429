#pragma once
// Explanation of a trace: for every state, why an expression has the value it has there.
// Each subexpression is evaluated on its own and its value recorded; the parts whose value
// did not count are marked skipped, calls of user-defined operators and names of
// definitions are stepped into, and operators that take a function are unfolded into one
// run per element. The values that nodes refer to are listed once for the whole trace.
//
// Evaluation errors become data ("e" of a node or run); a panic (malformed IR) propagates to
// the caller, which reports it as an internal error. Evaluation recurses per IR level: run
// this on a large-stack thread for deep input.
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/io/explain_records.hpp"
#include "engine/io/explain_values.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/ir/records.hpp"
#include "engine/ktf/value.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/value.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavix::engine::simulator {

using io::ExplainBudget;
using io::Explanation;
using io::Node;
using io::Run;

// The value list of one explanation, shared by all its states: each distinct value once, in
// order of first use, and its index for the nodes' "v" and the runs' "b".
class Values {
public:
    // A set with more elements than this is too large to list.
    static constexpr std::uint64_t kMaxSetSize = io::kMaxLazySetSize;

    // The value's index, appending it when it is new; none when it has no place in the list
    // (an operator, an infinite set, a set that is too large or cannot be counted, or a
    // value holding an operator or an oversized lazy set).
    std::optional<std::uint64_t> intern(const runtime::Value& value);

    const std::vector<ktf::value::Value>& list() const { return list_; }
    std::vector<ktf::value::Value> take() && { return std::move(list_); }

private:
    std::vector<ktf::value::Value> list_;
    // By the runtime value (the quick way) and by the written form, so that equal values held
    // in different forms (a range and the explicit set of its elements) share one index.
    std::unordered_map<runtime::Value, std::uint64_t, runtime::TransientValueHash> index_;
    std::map<ktf::value::Value, std::uint64_t> by_written_;
};

// One explanation tree per state, in order, over one shared value list. Panics only on
// malformed IR.
Explanation explain_trace(const ir::LookupTable& table, const ir::TavixEx& expr,
                          const std::vector<runtime::Value>& states, const ExplainBudget& budget);

// The explainer of one state.
class Walker {
public:
    // The function an argument of a higher-order operator or a match arm denotes.
    struct Callee {
        std::optional<ir::IrId> def; // the named operator; none for a lambda
        std::vector<ir::TavixLambdaParameter> params;
        const ir::TavixEx* body = nullptr;
        const ir::LookupDefinition* context = nullptr;
    };

    // Over a fresh interpreter (with its own copy of the table and its own storage) and an
    // environment over that storage.
    Walker(const ir::LookupTable& table, Values& values, ExplainBudget budget);

    // Compiles the expression (which creates the registers of the variables it reads) and
    // loads the state, a record of variable values, into them.
    void load(const ir::TavixEx& expr, const runtime::Value& state);

    Node explain(const ir::TavixEx& expr, bool skip);
    Node outline(const ir::TavixEx& expr);
    [[nodiscard]] runtime::EvalResult eval(const ir::TavixEx& expr);
    void step_into(Node& node, const ir::LookupDefinition& def, std::vector<runtime::Value> args);
    void bind(std::span<const ir::TavixLambdaParameter> params, std::span<const runtime::Value> values);
    std::optional<Callee> callee(const ir::TavixEx& function) const;
    std::optional<bool> truth(std::optional<std::uint64_t> index) const;

    // Operator applications (explain_apps.cpp).
    void explain_app(Node& node, ir::IrId app_id, std::string_view op, const std::vector<ir::TavixEx>& args, bool skip);
    void explain_match(Node& node, const std::vector<ir::TavixEx>& args, bool skip);

    std::size_t nodes_used() const { return nodes_used_; }

private:
    struct Unfolded {
        std::vector<runtime::Value> bound;
        runtime::EvalResult result;
    };

    void explain_call(Node& node, const ir::LookupDefinition& def, const std::vector<ir::TavixEx>& args, bool skip);
    void explain_short_circuit(Node& node, std::string_view op, const std::vector<ir::TavixEx>& args, bool skip);
    void explain_iterations(Node& node, std::string_view op, const std::vector<ir::TavixEx>& args, bool skip);
    std::vector<Unfolded> unfold(std::string_view op, const Callee& f, const std::vector<runtime::Value>& elements,
                                 const std::vector<ir::TavixEx>& args);
    // A detailed run of the function with the values bound: its value and, within the
    // nodes budget, the explanation of its body.
    Run run(const Callee& f, const std::vector<runtime::Value>& bound, bool skip);
    void set_outcome(std::optional<std::uint64_t>& v, std::optional<std::string>& e, const runtime::EvalResult& r);
    std::vector<std::optional<std::uint64_t>> intern_all(const std::vector<runtime::Value>& values);
    // Binding for the length of a run: the registers' previous contents, put back afterwards,
    // so a recursive call's bindings do not leak into the caller's remaining nodes.
    std::vector<runtime::EvalResult> saved_slots(std::span<const ir::TavixLambdaParameter> params);
    void restore_slots(std::span<const ir::TavixLambdaParameter> params, std::vector<runtime::EvalResult> saved);

    evaluator::Interpreter interpreter_;
    evaluator::Env env_;
    const ir::LookupTable& table_;
    Values& values_;
    ExplainBudget budget_;
    std::size_t nodes_used_ = 0;
    // The innermost definition being explained that was imported through an instance.
    const ir::LookupDefinition* context_ = nullptr;
};

// ---- helpers shared by the two halves of the walker --------------------------------------

// The operator definition of an entry, if it is one.
const ir::OpDef* entry_opdef(const ir::LookupDefinition& entry);
// Whether the expression is an application of "variant" (the body of a variant constructor).
bool is_variant_constructor(const ir::TavixEx& expr);
// Whether the entry was imported through an instance (and so is explained in its context).
bool imported_through_instance(const ir::LookupDefinition& entry);

} // namespace tavix::engine::simulator
