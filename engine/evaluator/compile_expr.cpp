// Compilation of expressions by kind: names, literals, applications (special forms, lazy and
// eager built-ins, user-defined operators), lambdas and lets.
#include "engine/evaluator/analyses.hpp"
#include "engine/evaluator/builtins/builtins.hpp"
#include "engine/evaluator/compile_internal.hpp"
#include "engine/evaluator/hooks.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/evaluator/nondet_choice.hpp"
#include "engine/ir/error_codes.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "engine/runtime/panic.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tavix::engine::evaluator {

using ir::TavixApp;
using ir::TavixLambda;
using ir::TavixLet;
using ir::TavixName;

namespace {

constexpr std::array<std::string_view, 8> kLazyForms = {"and",   "next",   "then",      "reps",
                                                        "oneOf", "expect", "actionAll", "matchVariant"};

bool is_lazy_form(std::string_view op) {
    for (std::string_view name : kLazyForms)
        if (op == name) return true;
    return false;
}

void require_args(const TavixApp& app, std::size_t count) {
    if (app.args.size() < count) detail::index_out_of_bounds(app.args.size(), count - 1);
}

// The special forms record the branch they take.
Writes branch_writes(const std::vector<CompiledExpr>& parts) {
    return runtime::most(Writes::Metadata, writes_of(parts));
}

// `f`, an `ite`'s closure over these operands, marked with what the general one writes and puts back.
CompiledExpr with_branch_effects(CompiledExpr f, const CompiledExpr& cond, const CompiledExpr& then_expr,
                                 const CompiledExpr& else_expr) {
    const Writes writes = branch_writes({cond, then_expr, else_expr});
    const bool true_or_error = then_expr->never_false() && else_expr->never_false();
    const bool rolls_back = cond->writes() != Writes::Anything && then_expr->rolls_back() && else_expr->rolls_back();
    f = rolling_back(with_writes(std::move(f), writes), rolls_back);
    return true_or_error ? never_false(std::move(f)) : f;
}

CompiledExpr if_then_else(CompiledExpr cond, CompiledExpr then_expr, CompiledExpr else_expr, IrId then_id,
                          IrId else_id) {
    const Writes writes = branch_writes({cond, then_expr, else_expr});
    const bool true_or_error = then_expr->never_false() && else_expr->never_false();
    // A false branch puts back what it wrote, and the condition left nothing.
    const bool rolls_back = cond->writes() != Writes::Anything && then_expr->rolls_back() && else_expr->rolls_back();
    CompiledExpr f =
        with_writes(make_compiled([cond = std::move(cond), then_expr = std::move(then_expr),
                                   else_expr = std::move(else_expr), then_id, else_id](Env& env) -> EvalResult {
                        EvalResult c;
                        Truth taken = evaluate_truth(cond, env, c);
                        if (taken == Truth::Other) {
                            if (!c) return c;
                            taken = truth_of_value(*c);
                        }
                        detail::record_branch(env, taken == Truth::True ? then_id : else_id);
                        return call(taken == Truth::True ? then_expr : else_expr, env);
                    }),
                    writes);
    f = rolling_back(std::move(f), rolls_back);
    return true_or_error ? never_false(std::move(f)) : f;
}

// An `ite` of literal branches (`detail::LiteralBranches`) as a value.
struct LiteralValues {
    detail::LiteralBranches branches;

    EvalResult operator()(Env& env) const {
        EvalResult c;
        const Value* v = branches.taken(env, c);
        if (v == nullptr) return c;
        return *v;
    }
};

CompiledExpr if_then_else_of_literals(CompiledExpr cond, const CompiledExpr& then_expr, const CompiledExpr& else_expr,
                                      Value then_value, Value else_value, IrId then_id, IrId else_id) {
    const Writes writes = branch_writes({cond, then_expr, else_expr});
    const bool rolls_back = cond->writes() != Writes::Anything;
    CompiledExpr f = make_compiled(LiteralValues{
        detail::LiteralBranches{std::move(cond), std::move(then_value), std::move(else_value), then_id, else_id}});
    return rolling_back(with_writes(std::move(f), writes), rolls_back);
}

// `or`: the first true disjunct records its branch.
struct Disjunction {
    std::vector<std::pair<CompiledExpr, IrId>> disjuncts;

    Truth truth(Env& env, EvalResult& out) const {
        for (const auto& [disjunct, id] : disjuncts) {
            Truth v = evaluate_truth(disjunct, env, out);
            if (v == Truth::Other) {
                if (!out) return v;
                v = truth_of_value(*out);
            }
            if (v == Truth::True) {
                detail::record_branch(env, id);
                return v;
            }
        }
        return Truth::False;
    }
};

CompiledExpr disjunction(std::vector<std::pair<CompiledExpr, IrId>> disjuncts) {
    std::vector<CompiledExpr> parts;
    for (const auto& d : disjuncts) parts.push_back(d.first);
    const Writes writes = branch_writes(parts);
    // False only when every disjunct was.
    const bool rolls_back =
        std::all_of(parts.begin(), parts.end(), [](const CompiledExpr& d) { return d->rolls_back(); });
    return rolling_back(with_writes(make_compiled(Disjunction{std::move(disjuncts)}), writes), rolls_back);
}

// `and` as the lazy table has it (no branch record), answering Booleans without a result object
// for each conjunct or for itself.
struct Conjuncts {
    std::vector<CompiledExpr> conjuncts;

    Truth truth(Env& env, EvalResult& out) const {
        for (const CompiledExpr& conjunct : conjuncts) {
            Truth v = evaluate_truth(conjunct, env, out);
            if (v == Truth::Other) {
                if (!out) return v;
                v = truth_of_value(*out);
            }
            if (v == Truth::False) return v;
        }
        return Truth::True;
    }
};

// The same where every conjunct answers from what is held: False at the first that peeks
// False, True where all peek True, Other where one cannot tell.
struct PeekedConjuncts : Conjuncts {
    Truth peek(Env& env) const noexcept {
        for (const CompiledExpr& conjunct : conjuncts) {
            const Truth v = conjunct->peek(env);
            if (v != Truth::True) return v;
        }
        return Truth::True;
    }
};

CompiledExpr implication(CompiledExpr left, CompiledExpr right, IrId left_id, IrId right_id) {
    const Writes writes = branch_writes({left, right});
    return with_writes(
        make_compiled([left = std::move(left), right = std::move(right), left_id, right_id](Env& env) -> EvalResult {
            EvalResult l = call(left, env);
            if (!l) return l;
            if (!l->as_bool()) {
                detail::record_branch(env, left_id);
                return Value::boolean(true);
            }
            EvalResult r = call(right, env);
            if (!r) return r;
            detail::record_branch(env, right_id);
            return r;
        }),
        writes);
}

// The id a failing `then` chain is blamed on: the step that ended it.
std::optional<IrId> then_reference(const TavixApp& app) {
    if (app.args.empty()) return std::nullopt;
    const TavixApp* inner = app.args[0].as<TavixApp>();
    if (inner && inner->opcode == "then" && inner->args.size() >= 2) return inner->args[1].id();
    return app.args[0].id();
}

// What a lazy operator's evaluation may write: `and` and `actionAll` only what their
// arguments write (`actionAll` puts back only what its conjuncts wrote), `oneOf` only asks the
// picker (a nondeterministic binding records its pick itself); the others shift, record or
// call handlers.
Writes lazy_writes(std::string_view op, const std::vector<CompiledExpr>& args) {
    if (op == "and" || op == "actionAll" || op == "oneOf") return writes_of(args);
    return Writes::Anything;
}

CompiledExpr lazy_application(std::string_view op, std::vector<CompiledExpr> args, std::optional<IrId> then_ref) {
    const Writes writes = is_lazy_op(op) ? lazy_writes(op, args) : Writes::Anything;
    auto finish = [then_ref](EvalResult r) {
        if (then_ref && !r && r.error().code() == ir::errors::code::kCannotContinue && r.error().trace().empty())
            r.error().with_reference(*then_ref);
        return r;
    };
    if (!is_lazy_op(op)) {
        // Compiles, and fails only when evaluated: the lazy table reports the name.
        return make_compiled([name = std::string(op), args = std::move(args), finish](Env& env) -> EvalResult {
            LazyOp fn = compile_lazy_op(name);
            return finish((*fn)(env, args));
        });
    }
    const LazyOpPtr fn = lazy_op_function(op);
    if (!then_ref)
        // A false `actionAll` has put back what it wrote.
        return rolling_back(
            with_writes(make_compiled([fn, args = std::move(args)](Env& env) -> EvalResult { return fn(env, args); }),
                        writes),
            op == "actionAll");
    return with_writes(
        make_compiled([fn, args = std::move(args), finish](Env& env) -> EvalResult { return finish(fn(env, args)); }),
        writes);
}

// What a call of a user operator may write, and whether a false call has put back what it
// wrote: the definition's lambda does so, and neither the arguments nor the definition wrote
// anything that stays.
struct CallEffects {
    Writes writes;
    bool rolls_back;
};
CompiledExpr with_writes(CompiledExpr f, CallEffects effects) {
    return rolling_back(evaluator::with_writes(std::move(f), effects.writes), effects.rolls_back);
}

// An assignment: the value into the variable's next register.
struct Assignment {
    CompiledExpr value;
    VariableRegisterRef next;
    IrId site;

    Truth truth(Env& env, EvalResult& out) const {
        EvalResult v = call(value, env);
        if (!v) [[unlikely]] {
            out = std::move(v);
            return Truth::Other;
        }
        next->assign(std::move(*v));
        if (Storage& s = *env.storage; s.collects_metadata()) [[unlikely]]
            detail::record_assigned(s, site);
        return Truth::True;
    }
};

// Built-in operators that only build a value of their arguments.
bool builds_a_value(std::string_view op) {
    return op == "List" || op == "Map" || op == "Rec" || op == "Set" || op == "Tup" || op == "variant" || op == "to";
}

// The argument list of one call site, kept with its capacity between calls (compiled
// expressions belong to one thread); a call that comes back to the same site while its
// list is in use (a recursive operator) takes one from the thread's free vectors.
struct ArgumentScratch {
    std::vector<Value> values;
    bool busy = false;
};
using ArgumentScratchRef = std::shared_ptr<ArgumentScratch>;

class SiteArguments {
public:
    SiteArguments(ArgumentScratch& scratch, std::size_t count) {
        if (!scratch.busy) {
            scratch.busy = true;
            scratch_ = &scratch;
            if (scratch.values.capacity() < count) scratch.values.reserve(count);
        } else {
            fallback_.emplace(count);
        }
    }
    SiteArguments(const SiteArguments&) = delete;
    SiteArguments& operator=(const SiteArguments&) = delete;
    ~SiteArguments() {
        if (scratch_ == nullptr) return;
        scratch_->values.clear();
        scratch_->busy = false;
    }
    std::vector<Value>& values() noexcept { return scratch_ ? scratch_->values : fallback_->values(); }

private:
    ArgumentScratch* scratch_ = nullptr;
    std::optional<detail::ArgumentVector> fallback_;
};

template <typename Then>
[[nodiscard]] inline EvalResult with_argument_values(Env& env, ArgumentScratch& scratch,
                                                     const std::vector<CompiledExpr>& args, Then&& then) {
    SiteArguments buffer(scratch, args.size());
    return detail::evaluate_arguments_into(buffer.values(), env, args, std::forward<Then>(then));
}

// A call of a user-defined operator: the definition's lambda over the argument values; an
// error leaving it gets this call site appended to its trace.
[[nodiscard]] EvalResult call_user_operator(Env& env, const CompiledExpr& def, IrId app_id, std::vector<Value>& args) {
    EvalResult f = call(def, env);
    if (!f) return f;
    const runtime::LambdaPayload& lambda = f->as_lambda();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i >= lambda.params.size()) detail::index_out_of_bounds(lambda.params.size(), i);
        lambda.params[i]->slot = std::move(args[i]);
    }
    args.clear();
    EvalResult r = call(lambda.body, env);
    if (!r) r.error().push_reference(app_id);
    return r;
}

} // namespace

std::vector<std::vector<Value>>& detail::free_argument_vectors() {
    thread_local std::vector<std::vector<Value>> free;
    return free;
}

// Records an assignment's site, out of the way of the assignment itself.
void detail::record_assigned(Storage& s, IrId site) {
    s.assigned_sites.push_back(site);
}

std::optional<Value> detail::literal_value(const Interpreter& in, const TavixEx& e) {
    if (!in.is_constant(e.id()) || in.is_state_part(e.id())) return std::nullopt;
    if (const auto* i = e.as<ir::TavixInt>()) return Value::integer(i->value);
    if (const auto* b = e.as<ir::TavixBool>()) return Value::boolean(b->value);
    return std::nullopt;
}

// Integer arithmetic and comparisons on two inline words, without the argument vector of the
// general call. Nothing when the general operator must decide (a kind it rejects, an
// overflow, a zero divisor): it then gets the same values and answers as it always does.
bool detail::both_ints(const Value& a, const Value& b) {
    return a.kind() == runtime::Kind::Int && b.kind() == runtime::Kind::Int;
}

std::optional<detail::InlineBinaryOp> detail::inline_binary_op(std::string_view op) {
    using R = std::optional<Value>;
    if (op == "iadd") // inline integers have 61 bits: their sum cannot overflow
        return [](const Value& a, const Value& b) -> R {
            if (!both_ints(a, b)) return std::nullopt;
            return Value::integer(a.int_value() + b.int_value());
        };
    if (op == "isub")
        return [](const Value& a, const Value& b) -> R {
            if (!both_ints(a, b)) return std::nullopt;
            return Value::integer(a.int_value() - b.int_value());
        };
    if (op == "imod")
        return [](const Value& a, const Value& b) -> R {
            if (!both_ints(a, b) || b.int_value() == 0) return std::nullopt;
            return Value::integer(a.int_value() % b.int_value());
        };
    if (op == "ilt")
        return [](const Value& a, const Value& b) -> R {
            if (!both_ints(a, b)) return std::nullopt;
            return Value::boolean(a.int_value() < b.int_value());
        };
    if (op == "ilte")
        return [](const Value& a, const Value& b) -> R {
            if (!both_ints(a, b)) return std::nullopt;
            return Value::boolean(a.int_value() <= b.int_value());
        };
    if (op == "igt")
        return [](const Value& a, const Value& b) -> R {
            if (!both_ints(a, b)) return std::nullopt;
            return Value::boolean(a.int_value() > b.int_value());
        };
    if (op == "igte")
        return [](const Value& a, const Value& b) -> R {
            if (!both_ints(a, b)) return std::nullopt;
            return Value::boolean(a.int_value() >= b.int_value());
        };
    // Two inline words are equal exactly when they are the same word.
    if (op == "eq") return [](const Value& a, const Value& b) -> R { return Value::boolean(a.identical(b)); };
    if (op == "neq") return [](const Value& a, const Value& b) -> R { return Value::boolean(!a.identical(b)); };
    return std::nullopt;
}

CompiledExpr Interpreter::compile_expr_core(const TavixEx& expr) {
    switch (expr.kind()) {
    case ir::ExprKind::Name:
        return compile_name(*expr.as<TavixName>());
    case ir::ExprKind::Bool:
        return constant_expr(Value::boolean(expr.as<ir::TavixBool>()->value));
    case ir::ExprKind::Int:
        return constant_expr(Value::integer(expr.as<ir::TavixInt>()->value));
    case ir::ExprKind::Str:
        return constant_expr(text_literal(expr.as<ir::TavixStr>()->value));
    case ir::ExprKind::App: {
        return compile_app(*expr.as<TavixApp>());
    }
    case ir::ExprKind::Lambda:
        return mk_lambda(*expr.as<TavixLambda>());
    case ir::ExprKind::Let:
        return compile_let(*expr.as<TavixLet>());
    }
    runtime::panic("malformed expression");
}

CompiledExpr Interpreter::compile_name(const TavixName& name) {
    if (const LookupDefinition* entry = table.find(name.id)) return compile_def(*entry);
    const std::string_view text = name.name.view();
    if (text == "Int") return constant_expr(Value::infinite_int());
    if (text == "Nat") return constant_expr(Value::infinite_nat());
    if (text == "Bool") return constant_expr(Value::set_of({Value::boolean(false), Value::boolean(true)}));
    if (text == "true") return constant_expr(Value::boolean(true));
    if (text == "false") return constant_expr(Value::boolean(false));
    if (text == "tv::lastTrace") return builtin_value(text);
    runtime::panic("not implemented: Unknown builtin name: " + name.name.str());
}

CompiledExpr Interpreter::compile_app(const TavixApp& app) {
    std::vector<CompiledExpr> args;
    args.reserve(app.args.size());
    for (const TavixEx& arg : app.args) args.push_back(compile(arg));

    const std::string_view op = app.opcode.view();
    if (op == "actionAny") {
        CompiledExpr scoped = compile_scoped_bindings_action_any({}, app.args);
        std::optional<NestedNote> note;
        // (The lazy table's `actionAny` with the picker's positions as compiled.)
        CompiledExpr plain =
            runtime::fast_paths().choice_without_snapshot
                ? plain_choice(std::move(args), [&note](NestedNote n) { note = std::move(n); })
                : make_compiled([args = std::move(args), positions = runtime::fast_paths().picker_positions](
                                    Env& env) -> EvalResult { return choose_action(env, args, nullptr, positions); });
        // Without a replay guide it runs the plain form.
        std::shared_ptr<const NestedChoice> nested =
            note ? nested_choice(std::move(note->alternatives), {}, runtime::fast_paths().picker_positions,
                                 note->undone, std::move(note->led))
                 : nullptr;
        // Both forms put back what a false alternative wrote.
        CompiledExpr f = rolling_back(
            make_compiled([scoped = std::move(scoped), plain = std::move(plain), nested](Env& env) -> EvalResult {
                return call(env.replay_guide ? scoped : plain, env);
            }),
            true);
        note_nested_choice(f, nested);
        return f;
    }
    if (op == "ite") {
        require_args(app, 3);
        if (std::optional<Value> t = detail::literal_value(*this, app.args[1]))
            if (std::optional<Value> e = detail::literal_value(*this, app.args[2]))
                return if_then_else_of_literals(args[0], args[1], args[2], std::move(*t), std::move(*e),
                                                app.args[1].id(), app.args[2].id());
        if (runtime::fast_paths().fused)
            if (std::optional<CompiledExpr> held = detail::compile_held_branches(*this, app, args))
                return with_branch_effects(std::move(*held), args[0], args[1], args[2]);
        return if_then_else(args[0], args[1], args[2], app.args[1].id(), app.args[2].id());
    }
    if (op == "or") {
        std::vector<std::pair<CompiledExpr, IrId>> disjuncts;
        disjuncts.reserve(args.size());
        for (std::size_t i = 0; i < args.size(); ++i) disjuncts.emplace_back(args[i], app.args[i].id());
        CompiledExpr general = disjunction(std::move(disjuncts));
        if (runtime::fast_paths().fused)
            if (std::optional<CompiledExpr> j = detail::compile_junctions(*this, app, args, general)) return *j;
        return general;
    }
    if (op == "implies") {
        require_args(app, 2);
        return implication(args[0], args[1], app.args[0].id(), app.args[1].id());
    }
    if (op == "assign") return compile_assign(app, args);
    if (op == "tv::test") {
        require_args(app, 6);
        return compile_simulation(app.args[3], app.args[4], app.args[5], args[0], args[1], args[2]);
    }
    if (op == "tv::testOnce") {
        require_args(app, 5);
        return compile_simulation(app.args[2], app.args[3], app.args[4], std::nullopt, args[0], args[1]);
    }
    if (op == "actionAll" && runtime::fast_paths().lazy_snapshot)
        return detail::conjunction_with_late_snapshot(std::move(args));
    if (op == "and" && runtime::fast_paths().fused) {
        const Writes writes = writes_of(args);
        const bool peeks =
            runtime::fast_paths().held_guards && std::all_of(args.begin(), args.end(), [](const CompiledExpr& a) {
                return a->has_peek() && a->writes() == Writes::Nothing;
            });
        return with_writes(peeks ? make_compiled(PeekedConjuncts{{args}}) : make_compiled(Conjuncts{args}), writes);
    }
    if (is_lazy_form(op))
        return lazy_application(op, std::move(args), op == "then" ? then_reference(app) : std::nullopt);

    // An eager application. User-defined operators and eager built-ins are called in place
    // rather than through `compile_op`'s shared object: one indirection less per call.
    if (const LookupDefinition* entry = table.find(app.id)) {
        CompiledExpr def = compile_def(*entry);
        const CallEffects writes{runtime::most(writes_of(args), runtime::most(def->writes(), def->call_writes())),
                                 writes_of(args) != Writes::Anything && def->writes() != Writes::Anything &&
                                     def->call_rolls_back()};
        const runtime::FastPaths& paths = runtime::fast_paths();
        if (args.size() > 1 && paths.register_calls)
            if (std::optional<CompiledExpr> direct = detail::compile_direct_call(*this, app, *entry, args))
                return with_writes(std::move(*direct), writes);
        if (args.size() == 1 && paths.fused) {
            if (std::optional<CompiledExpr> direct = detail::compile_direct_call(*this, app, *entry, args))
                return with_writes(std::move(*direct), writes);
            // The commonest call, `action(p)`: its one argument straight into the parameter.
            return with_writes(
                make_compiled([arg = args[0], def = std::move(def), id = app.id](Env& env) -> EvalResult {
                    EvalResult v = call(arg, env);
                    if (!v) return v;
                    EvalResult f = call(def, env);
                    if (!f) return f;
                    const runtime::LambdaPayload& lambda = f->as_lambda();
                    if (lambda.params.empty()) detail::index_out_of_bounds(0, 0);
                    lambda.params[0]->slot = std::move(*v);
                    EvalResult r = call(lambda.body, env);
                    if (!r) r.error().push_reference(id);
                    return r;
                }),
                writes);
        }
        return with_writes(make_compiled([args = std::move(args), def = std::move(def), id = app.id,
                                          scratch = std::make_shared<ArgumentScratch>()](Env& env) -> EvalResult {
                               return with_argument_values(env, *scratch, args, [&](std::vector<Value>& values) {
                                   return call_user_operator(env, def, id, values);
                               });
                           }),
                           writes);
    }
    EagerOpFn fn = compile_eager_op(op);
    // What the application may write: its arguments' evaluation, and the lambda it applies.
    Writes writes = writes_of(args);
    if (std::optional<std::size_t> applied = eager_op_lambda_position(op))
        writes = *applied < args.size() ? runtime::most(writes, args[*applied]->call_writes()) : Writes::Anything;
    if (runtime::fast_paths().fused)
        if (std::optional<CompiledExpr> fused = detail::compile_fused(*this, app, args, fn))
            return with_writes(std::move(*fused), writes);
    if (builds_a_value(op) && std::all_of(app.args.begin(), app.args.end(),
                                          [&](const TavixEx& a) { return constant_ids_.contains(a.id()); })) {
        // A collection of constants, such as the set of processes a step chooses from, is
        // built on its first evaluation and shared after (values are immutable).
        constant_ids_.insert(app.id);
        std::shared_ptr<std::optional<Value>>& cell = constant_cells_[app.id];
        cell = std::make_shared<std::optional<Value>>();
        return with_writes(make_compiled([args = std::move(args), fn, built = cell](Env& env) -> EvalResult {
                               if (*built) return **built;
                               EvalResult r = detail::with_argument_values(
                                   env, args, [&](std::vector<Value>& values) { return fn(env, std::move(values)); });
                               if (r) *built = *r;
                               return r;
                           }),
                           writes);
    }
    if (runtime::fast_paths().fused)
        if (std::optional<CompiledExpr> direct = detail::compile_list_call(*this, app, args, fn))
            return with_writes(std::move(*direct), writes);
    if (runtime::fast_paths().fused && runtime::fast_paths().texts)
        if (std::optional<CompiledExpr> compared = detail::compile_literal_comparison(*this, app, args, fn))
            return with_writes(std::move(*compared), writes);
    if ((op == "get" || op == "nth" || op == "item") && args.size() == 2)
        if (std::optional<CompiledExpr> read = detail::compile_element_read(*this, app, args, fn))
            return with_writes(std::move(*read), writes);
    if (args.size() == 2) {
        if (std::optional<detail::InlineBinaryOp> fast = detail::inline_binary_op(op))
            return with_writes(make_compiled([lhs = args[0], rhs = args[1], fast = *fast, fn](Env& env) -> EvalResult {
                                   EvalResult a = call(lhs, env);
                                   if (!a) return a;
                                   EvalResult b = call(rhs, env);
                                   if (!b) return b;
                                   if (a->is_inline() && b->is_inline())
                                       if (std::optional<Value> r = fast(*a, *b)) return std::move(*r);
                                   return detail::apply_two(env, fn, std::move(*a), std::move(*b));
                               }),
                               writes);
    }
    return with_writes(make_compiled([args = std::move(args), fn,
                                      scratch = std::make_shared<ArgumentScratch>()](Env& env) -> EvalResult {
                           return with_argument_values(env, *scratch, args, [&](std::vector<Value>& values) {
                               return fn(env, std::move(values));
                           });
                       }),
                       writes);
}

OperatorRef Interpreter::compile_op(IrId app_id, std::string_view name) {
    if (const LookupDefinition* entry = table.find(app_id)) {
        CompiledExpr def = compile_def(*entry);
        return std::make_shared<const OperatorFn>(
            [def = std::move(def), app_id](Env& env, std::vector<Value> args) -> EvalResult {
                return call_user_operator(env, def, app_id, args);
            });
    }
    EagerOpFn fn = compile_eager_op(name);
    return std::make_shared<const OperatorFn>(
        [fn](Env& env, std::vector<Value> args) -> EvalResult { return fn(env, std::move(args)); });
}

CompiledExpr Interpreter::compile_assign(const TavixApp& app, const std::vector<CompiledExpr>& args) {
    require_args(app, 2);
    const IrId target = app.args[0].id();
    const LookupDefinition* entry = table.find(target);
    if (!entry) runtime::panic("Assigned name has no lookup-table entry: " + std::to_string(target));
    CompiledExpr value = site_switch::assigned_value(*var_storage, app.id, args);
    return compile_under_context(*entry, [&]() -> CompiledExpr {
        if (const ir::TavixDeclaration* d = entry->definition(); d && d->kind() == ir::DeclKind::TypeDef)
            runtime::panic("There shouldn't be any typedefs here");
        const IrId var_id = detail::entry_id(*entry);
        create_var(var_id, detail::entry_name(*entry));
        const std::string key = var_with_namespaces(var_id, namespaces);
        VariableRegisterRef next = var_storage->next_vars.at(key);
        if (value == args[1] && runtime::fast_paths().keep_assign && !var_storage->is_site(app.args[1].id()))
            if (VariableRegisterRef current = var_storage->vars.at(key); var_register(app.args[1]) == current)
                return never_false(detail::keep_value(std::move(current), std::move(next), args[1], app.id));
        if (next->flat != nullptr && value == args[1])
            if (std::optional<CompiledExpr> fused = flat_assign(app, args, var_storage->vars.at(key), next))
                return never_false(std::move(*fused));
        return never_false(make_compiled(Assignment{std::move(value), std::move(next), app.id}));
    });
}

CompiledExpr Interpreter::mk_lambda(const TavixLambda& lambda) {
    CompiledExpr body = compile(*lambda.expr);
    std::vector<RegisterRef> params;
    params.reserve(lambda.params.size());
    for (const ir::TavixLambdaParameter& p : lambda.params) params.push_back(get_or_create_param(p));
    const Writes calling = body->writes();
    const bool undone = body->rolls_back();
    return rolling_back(
        with_writes(constant_expr(Value::lambda(std::move(body), std::move(params))), Writes::Nothing, calling), true,
        undone);
}

CompiledExpr Interpreter::compile_let(const TavixLet& let) {
    // The body of a let that was not a scoped-binding chain is compiled next; when it is the
    // next let of the same chain, the answer for it is the same, so the chain is walked once.
    const bool chain_checked = std::exchange(unscoped_chain_next_, nullptr) == &let;
    const TavixEx* chain_body = let.expr.get();
    if (!chain_checked) {
        bool has_binding = false;
        std::vector<const TavixLet*> chain{&let};
        while (const TavixLet* inner = chain_body->as<TavixLet>()) {
            chain.push_back(inner);
            chain_body = inner->expr.get();
        }
        for (const TavixLet* l : chain) has_binding = has_binding || detail::is_one_of_binding(*l->opdef);
        const TavixApp* body_app = chain_body->as<TavixApp>();
        if (has_binding && body_app && body_app->opcode == "actionAny") {
            std::vector<LetBinding> bindings;
            bindings.reserve(chain.size());
            for (const TavixLet* l : chain) bindings.push_back(LetBinding{l->id, *l->opdef});
            return compile_scoped_bindings_action_any(bindings, body_app->args);
        }
    }

    const OpDef& def = *let.opdef;
    auto cell_for = [this](IrId id) {
        BindingCellRef& cell = binding_cells[id];
        if (!cell) cell = std::make_shared<BindingCell>();
        return cell;
    };
    auto compile_body = [&] {
        struct Forget {
            const TavixLet*& next;
            ~Forget() { next = nullptr; }
        } forget{unscoped_chain_next_};
        if (const TavixLet* inner = let.expr->as<TavixLet>()) unscoped_chain_next_ = inner;
        return compile(*let.expr);
    };

    if (detail::is_one_of_binding(def)) {
        const TavixApp& one_of = *def.expr.as<TavixApp>();
        const TavixEx& domain = one_of.args[0];
        CompiledExpr set = compile(domain);
        // Where the set's value stays once built: a definition's memo or the constants it
        // built, a collection of constants (any closure built for the same expression holds the
        // same value).
        std::optional<detail::ElementPeek> held;
        if (runtime::fast_paths().held_domains) {
            if (runtime::fast_paths().fused && domain.as<TavixName>())
                held = detail::definition_peek(*this, one_of, domain);
            if (!held) {
                std::shared_ptr<const std::optional<Value>> cell = held_value(set.get());
                if (cell == nullptr && is_constant(domain.id()))
                    if (auto built = constant_cells_.find(domain.id()); built != constant_cells_.end())
                        cell = built->second;
                if (cell != nullptr) held = detail::held_cell_peek(std::move(cell));
            }
        }
        BindingCellRef cell = cell_for(def.id);
        CompiledExpr body = compile_body();
        nondet_names.insert(def.name);
        // A body that leads with a guard of its own needs no other.
        std::shared_ptr<const LeadGuard> lead = runtime::fast_paths().leading_guards && body->lead() == nullptr
                                                    ? detail::lead_guard(*this, *let.expr, def.id)
                                                    : nullptr;
        return eval_nondet_one_of(std::move(set), std::move(body), std::move(cell), def.name, std::move(held),
                                  std::move(lead));
    }

    BindingCellRef cell = cell_for(def.id);
    plain_lets.insert(def.id);
    CompiledExpr body = compile_body();
    // The definition is evaluated at most once per evaluation of the let, on first use; a
    // nested evaluation of the same let finds the enclosing one's value again afterwards.
    const CompiledExpr inner = body;
    const runtime::CompiledExprFn* led = detail::led_let_guard(*this, let, *inner);
    CompiledExpr f = writes_like(make_compiled(detail::LetScope{std::move(cell), std::move(body), led}), inner);
    return inner->never_false() ? never_false(std::move(f)) : f;
}

} // namespace tavix::engine::evaluator
