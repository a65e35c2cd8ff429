#pragma once
// The compiler of one evaluation context. Each IR expression is turned once into a shared,
// immutable function object (`CompiledExpr`) that takes the environment and yields a value or
// an error; function objects are cached by IR id, so every use of a definition shares one.
// What changes between evaluations lives outside them: in the storage, in the environment,
// and in small shared cells (parameter and constant registers, binding cells, memo cells)
// that the interpreter creates and the function objects hold.
//
// Compilation has no error result: malformed IR stops it with a panic (reported as TVX500 by
// the caller); errors of the specification surface as TavixErrors when the function objects
// run. Everything here belongs to one thread.
#include "engine/evaluator/call_memo.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/storage.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/ir/records.hpp"
#include "engine/runtime/compiled_expr.hpp"
#include "engine/runtime/lambda.hpp"
#include "engine/runtime/value.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator {

using ir::LookupDefinition;
using ir::LookupTable;
using ir::OpDef;
using ir::TavixError;
using ir::TavixEx;
using runtime::CompiledExpr;
using runtime::CompiledExprFn;
using runtime::EvalResult;
using runtime::Writes;

// A register holds a value or an error: lambda parameters and constants.
using Register = runtime::ParamRegister;
using RegisterRef = runtime::ParamRegisterRef;

// The cell of a let-bound or nondeterministic definition: nothing outside the evaluation of
// its let, the bound value (or its error) inside.
struct BindingCell {
    std::optional<EvalResult> slot;
};
using BindingCellRef = std::shared_ptr<BindingCell>;

using CompileCache = std::unordered_map<IrId, CompiledExpr, ir::IdHash>;
using CompileCacheRef = std::shared_ptr<CompileCache>;

using PinnedConsts = std::unordered_map<IrId, Value, ir::IdHash>;
using PinnedConstsRef = std::shared_ptr<PinnedConsts>;

// An operator as an application calls it: the environment and the argument values.
using OperatorFn = std::function<EvalResult(Env&, std::vector<Value>)>;
using OperatorRef = std::shared_ptr<const OperatorFn>;

// A function object around the closure `fn` (`CompiledExpr::new`).
template <typename F> CompiledExpr make_compiled(F&& fn) {
    return runtime::compiled_closure(std::forward<F>(fn));
}
// The same for a small closure a reference may copy (see `CompiledExprFn::copy`).
template <typename F> CompiledExpr make_copyable_compiled(F&& fn) {
    return runtime::copyable_compiled_closure(std::forward<F>(fn));
}
// Returns a copy of `value` on every call (`CompiledExpr::constant`).
CompiledExpr constant_expr(Value value);
// `wrapper`, just made around `inner` and passing on only its errors, marked traced when
// `inner` is.
CompiledExpr traced_like(CompiledExpr wrapper, const CompiledExpr& inner);
// `f`, just made, marked with what evaluating it may write and what calling the lambda it
// yields may write (`runtime::Writes`; unmarked objects may write anything).
CompiledExpr with_writes(CompiledExpr f, Writes evaluating, Writes calling = Writes::Anything);
// `wrapper`, just made around `inner` and yielding what `inner` yields, marked as writing what
// `inner` writes, and at least `floor` when evaluated (and as putting back what it wrote where
// `inner` does).
CompiledExpr writes_like(CompiledExpr wrapper, const CompiledExpr& inner, Writes floor = Writes::Nothing);
// `f`, just made, marked as yielding true or an error, never false.
CompiledExpr never_false(CompiledExpr f);
// `f`, just made, marked as putting back what it wrote when it yields false (when evaluated,
// and when the lambda it yields is called; `CompiledExprFn::rolls_back`).
CompiledExpr rolling_back(CompiledExpr f, bool evaluating, bool calling = false);
// The most that evaluating any of `exprs` may write.
Writes writes_of(const std::vector<CompiledExpr>& exprs);

[[nodiscard]] inline EvalResult call(const CompiledExpr& e, Env& env) {
    return (*e)(env);
}

using runtime::Truth;

// Evaluates `e` where a Boolean is wanted: False or True, or Other with the result (an error,
// or a value of another kind) in `out`. An expression that answers Booleans itself
// (`has_truth`) builds no result object for them.
[[nodiscard, gnu::always_inline]] inline Truth evaluate_truth(const CompiledExpr& e, Env& env, EvalResult& out) {
    if (e->has_truth()) return e->truth(env, out);
    EvalResult r = call(e, env);
    if (r) {
        if (r->word() == Value::kTrueWord) return Truth::True;
        if (r->word() == Value::kFalseWord) return Truth::False;
    }
    out = std::move(r);
    return Truth::Other;
}

// The Boolean of an Other that is not an error, read as `as_bool` reads it.
[[nodiscard]] inline Truth truth_of_value(const Value& v) {
    return v.as_bool() ? Truth::True : Truth::False;
}

// Evaluates and reads a Boolean; an error comes back as it is.
[[nodiscard]] inline runtime::Outcome<bool> evaluate_bool(Env& env, const CompiledExpr& e) {
    EvalResult r = call(e, env);
    if (!r) return std::unexpected(std::move(r).error());
    return r->as_bool();
}

// One definition of a chain of directly nested lets, with the id of the let that binds it.
struct LetBinding {
    IrId let_id = 0;
    OpDef opdef;
};

class Interpreter {
public:
    // Over a fresh storage of its own (`Interpreter::new`).
    explicit Interpreter(LookupTable table);
    // Over a storage the caller prepared and shares with its environments.
    Interpreter(LookupTable table, StorageRef storage);
    static Interpreter with_var_storage(LookupTable table, StorageRef storage) {
        return Interpreter(std::move(table), std::move(storage));
    }

    Interpreter(Interpreter&&) = default;
    Interpreter& operator=(Interpreter&&) = default;
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // The function object of an expression: from the active cache when its id was compiled
    // before, otherwise compiled by kind, given its error origin and site switches, cached.
    CompiledExpr compile(const TavixEx& expr);
    // For a node the caller made up rather than read from the specification (such as the
    // conjunction of the invariants), whose id need not be unique: compiled by kind without
    // touching the cache under its own id and without an error origin of its own. Its
    // subexpressions are compiled and cached as usual.
    CompiledExpr compile_uncached(const TavixEx& expr);
    // Compiles, calls once, returns the result; the compiled expression stays cached.
    [[nodiscard]] EvalResult eval(Env& env, TavixEx expr);

    // ---- expressions ------------------------------------------------------------------
    // The function object of an expression by its kind, before the wrapping of `compile`.
    CompiledExpr compile_expr_core(const TavixEx& expr);
    // The operator of an application: a user-defined operator when the table has an entry
    // under the application's id, else the eager built-in of that name. Panics
    // "Unknown eager op: {}" for a name in neither.
    OperatorRef compile_op(IrId app_id, std::string_view name);
    // A lambda: a constant Lambda value over the compiled body and the parameter registers.
    CompiledExpr mk_lambda(const ir::TavixLambda& lambda);
    // The value of a text literal. With the `texts` switch, every literal of one text is the
    // same cell, so the texts a run stores and compares are mostly the same word and equality
    // answers at its first test.
    Value text_literal(const Name& text);
    // Objects that fused closures of different sites share, by a key of their kind's own (the
    // records built by `Rec` sites of the same names); they belong to this interpreter's thread.
    std::unordered_map<std::string, std::shared_ptr<void>> fused_shared;

    // ---- definitions ------------------------------------------------------------------
    CompiledExpr compile_def(const LookupDefinition& entry);
    // Runs `step` under the entry's instance context (namespaces, instance cache, constant
    // overrides) when it was imported through an instance; directly otherwise.
    CompiledExpr compile_under_context(const LookupDefinition& entry, const std::function<CompiledExpr()>& step);
    CompiledExpr compile_def_core(const LookupDefinition& entry);

    // Both registers of the variable for the current namespace context.
    void create_var(IrId id, const Name& declared_name);
    RegisterRef get_or_create_const(IrId id, const Name& name);
    RegisterRef get_or_create_param(const ir::TavixLambdaParameter& param);
    // Pins the first constant of that name in table order; nothing when there is none.
    void set_const_by_name(std::string_view name, Value value);
    // The action definition an expression invokes, when it is one and only one.
    std::optional<Name> action_name_for_replay_arg(const TavixEx& expr) const;

    // ---- built elsewhere ----------------------------------------------------------------
    // The `actionAny` whose alternatives re-bind the enclosing bindings they use (defined
    // with the nondeterministic choice, nondet_choice.cpp).
    CompiledExpr compile_scoped_bindings_action_any(const std::vector<LetBinding>& bindings,
                                                    const std::vector<TavixEx>& alternatives);
    // The in-evaluation simulation of `tv::test` and `tv::testOnce` (nested_sim.cpp): a
    // specification of the given init, step and invariant over a copy of `table`; `runs` is
    // absent for `tv::testOnce`.
    CompiledExpr compile_simulation(const TavixEx& init, const TavixEx& step, const TavixEx& invariant,
                                    std::optional<CompiledExpr> runs, CompiledExpr steps, CompiledExpr traces);

    LookupTable table;
    std::vector<Name> namespaces;
    StorageRef var_storage;
    std::unordered_map<IrId, RegisterRef, ir::IdHash> param_registers;
    std::unordered_map<IrId, RegisterRef, ir::IdHash> const_registers;
    std::unordered_map<IrId, BindingCellRef, ir::IdHash> binding_cells;
    // The definitions among them that are lets (not choices): a cell of one that is empty takes
    // the definition's value on first read.
    std::unordered_set<IrId, ir::IdHash> plain_lets;
    CompileCacheRef compile_cache;
    std::unordered_map<IrId, CompileCacheRef, ir::IdHash> instance_caches;
    std::unordered_set<Name> nondet_names;
    PinnedConstsRef pinned_consts;

    // The current register of the state variable `expr` names, when the storage may hold
    // flat registers and the name refers to the variable directly (not through an instance).
    VariableRegisterRef flat_var_register(const ir::TavixEx& expr);
    // The same in any storage.
    VariableRegisterRef var_register(const ir::TavixEx& expr);
    // Whether the expression compiled as one whose value never changes (`constant_ids_`).
    bool is_constant(IrId id) const { return constant_ids_.contains(id); }
    // Whether the expression is a part of an operator's body kept once per state (`state_parts`).
    bool is_state_part(IrId id) const { return state_parts_.contains(id); }
    // The cell whose value the compiled definition `def` gives once the cell holds one (a
    // memoised definition's memo, a collection of constants built on its first evaluation);
    // null for any other compiled expression.
    std::shared_ptr<const std::optional<Value>> held_value(const runtime::CompiledExprFn* def) const {
        auto it = held_values_.find(def);
        return it == held_values_.end() ? nullptr : it->second.cell;
    }
    // The memo of the calls of `def` (an operator with parameters, `lambda` its definition,
    // `body` its compiled body) by their arguments, shared by its call sites; null where its
    // body may write, is not a pure function of the state and its parameters, or costs less
    // than the memo (switch `call_memos`).
    CallMemoRef call_memo(const OpDef& def, const ir::TavixLambda& lambda, const CompiledExpr& body);

private:
    CompiledExpr compile_app(const ir::TavixApp& app);
    CompiledExpr compile_let(const ir::TavixLet& let);
    CompiledExpr compile_name(const ir::TavixName& name);
    CompiledExpr compile_assign(const ir::TavixApp& app, const std::vector<CompiledExpr>& args);
    // `assign(x, x)` and `assign(x, set/put/replaceAt(x, k, v))` on a flat register.
    std::optional<CompiledExpr> flat_assign(const ir::TavixApp& app, const std::vector<CompiledExpr>& args,
                                            const VariableRegisterRef& current, const VariableRegisterRef& next);
    CompiledExpr compile_opdef(const OpDef& def);
    void note_state_parts(const OpDef& def);
    CompiledExpr kept_state_part(IrId id, CompiledExpr f);

    // Definitions being compiled, per cache: a definition that refers to itself would
    // otherwise recurse until the stack runs out.
    std::unordered_map<const CompileCache*, std::unordered_set<IrId, ir::IdHash>> defs_in_progress_;
    // Expressions whose value never changes: literals, and lists, sets, tuples, maps, records,
    // variants and intervals built only of such expressions, none under a site switch.
    std::unordered_set<IrId, ir::IdHash> constant_ids_;
    // The parts of operators' bodies that read only the state and constants (`state_parts`).
    std::unordered_set<IrId, ir::IdHash> state_parts_;
    // `held_value`'s cells, by the compiled definition (kept alive here, so no other object
    // takes its address), and the built value of each collection of constants by its id.
    struct HeldValue {
        CompiledExpr def;
        std::shared_ptr<std::optional<Value>> cell;
    };
    std::unordered_map<const runtime::CompiledExprFn*, HeldValue> held_values_;
    std::unordered_map<IrId, std::shared_ptr<std::optional<Value>>, ir::IdHash> constant_cells_;
    // Whether a definition's value depends on nothing a run changes (`state_free`), by the
    // definition's id; false while its walk is in progress.
    std::unordered_map<IrId, bool, ir::IdHash> state_free_defs_;
    // `call_memo`'s answers by the definition's id (null: not memoised).
    std::unordered_map<IrId, CallMemoRef, ir::IdHash> call_memos_;
    bool state_free(const ir::TavixEx& expr);
    bool state_free_def(const OpDef& def);
    bool state_free_entry(const LookupDefinition& entry);
    // The next let of a chain already known not to be a scoped-binding chain.
    const ir::TavixLet* unscoped_chain_next_ = nullptr;
    // One value per literal text (`text_literal`); they belong to this interpreter's thread.
    std::unordered_map<Name, Value> texts_;
};

} // namespace tavix::engine::evaluator
