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

// Records a branch taken, when the storage collects step metadata.
inline void record_branch(Env& env, IrId id) {
    Storage& s = *env.storage;
    if (s.collects_metadata()) s.branch_ids.push_back(id);
}

// The special forms record the branch they take.
Writes branch_writes(const std::vector<CompiledExpr>& parts) {
    return runtime::most(Writes::Metadata, writes_of(parts));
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
                        record_branch(env, taken == Truth::True ? then_id : else_id);
                        return call(taken == Truth::True ? then_expr : else_expr, env);
                    }),
                    writes);
    f = rolling_back(std::move(f), rolls_back);
    return true_or_error ? never_false(std::move(f)) : f;
}

// `ite(c, x, y)` whose condition answers from what is held and whose branches are held where
// they are (`ite(get(m, k) > acc, get(m, k), acc)`): the branch taken recorded and its value
// copied; anything else as `general` gives it.
struct PeekedBranches {
    CompiledExpr cond; // has_peek
    detail::ElementPeek then_value;
    detail::ElementPeek else_value;
    IrId then_id;
    IrId else_id;
    CompiledExpr general;

    EvalResult operator()(Env& env) const {
        const Truth taken = cond->peek(env);
        if (taken != Truth::Other) {
            if (const Value* v = (taken == Truth::True ? then_value : else_value).peek()) {
                record_branch(env, taken == Truth::True ? then_id : else_id);
                return *v;
            }
        }
        return call(general, env);
    }
};

// The same where the condition is itself held where it is (a parameter, a cell, an element
// read: a fold's `ite(isLeader, count + 1, count)`): a Boolean found there is the condition's
// value.
struct HeldBranches {
    detail::ElementPeek cond_value;
    detail::ElementPeek then_value;
    detail::ElementPeek else_value;
    IrId then_id;
    IrId else_id;
    CompiledExpr general;

    EvalResult operator()(Env& env) const {
        if (const Value* c = cond_value.peek()) {
            const bool taken = c->word() == Value::kTrueWord;
            if (taken || c->word() == Value::kFalseWord)
                if (const Value* v = (taken ? then_value : else_value).peek()) {
                    record_branch(env, taken ? then_id : else_id);
                    return *v;
                }
        }
        return call(general, env);
    }
};

CompiledExpr peeked_branches(Interpreter& in, const TavixApp& app, const std::vector<CompiledExpr>& args) {
    CompiledExpr general = if_then_else(args[0], args[1], args[2], app.args[1].id(), app.args[2].id());
    if (!runtime::fast_paths().peeked_branches || args[0]->writes() != Writes::Nothing) return general;
    std::optional<detail::ElementPeek> cond_value;
    if (!args[0]->has_peek()) {
        cond_value = detail::held_peek(in, app, app.args[0]);
        if (!cond_value) return general;
    }
    std::optional<detail::ElementPeek> then_value = detail::held_peek(in, app, app.args[1]);
    if (!then_value) return general;
    std::optional<detail::ElementPeek> else_value = detail::held_peek(in, app, app.args[2]);
    if (!else_value) return general;
    const bool true_or_error = general->never_false();
    CompiledExpr f =
        cond_value ? writes_like(make_compiled(HeldBranches{std::move(*cond_value), std::move(*then_value),
                                                            std::move(*else_value), app.args[1].id(), app.args[2].id(),
                                                            general}),
                                 general)
                   : writes_like(make_compiled(PeekedBranches{args[0], std::move(*then_value), std::move(*else_value),
                                                              app.args[1].id(), app.args[2].id(), general}),
                                 general);
    return true_or_error ? never_false(std::move(f)) : f;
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
                record_branch(env, id);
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
                record_branch(env, left_id);
                return Value::boolean(true);
            }
            EvalResult r = call(right, env);
            if (!r) return r;
            record_branch(env, right_id);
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

// `actionAll` whose snapshot waits for the first conjunct that may write. Only a false
// conjunct makes it put back what was written, so once every conjunct left yields true or an
// error (assignments), what they write needs no snapshot: they count as writing nothing here.
CompiledExpr conjunction_with_late_snapshot(std::vector<CompiledExpr> args) {
    std::vector<Writes> writes(args.size(), Writes::Nothing);
    bool can_be_false = false;
    for (std::size_t i = args.size(); i-- > 0;) {
        can_be_false = can_be_false || !args[i]->never_false();
        if (can_be_false) writes[i] = args[i]->writes();
    }
    // Without step metadata, the last conjunct that may be false needs no snapshot of its own
    // where a false one puts back what it wrote (`or` of actions, say; switch
    // `self_undoing_conjuncts`): only those before it that write do.
    std::vector<Writes> plain_writes = writes;
    if (runtime::fast_paths().self_undoing_conjuncts)
        for (std::size_t i = args.size(); i-- > 0;)
            if (!args[i]->never_false()) {
                if (args[i]->rolls_back()) plain_writes[i] = Writes::Nothing;
                break;
            }
    // The conjuncts before the first that may write, without and with step metadata.
    auto before = [&](bool collecting) {
        const std::vector<Writes>& w = collecting ? writes : plain_writes;
        std::size_t i = 0;
        while (i < w.size() && w[i] != Writes::Anything && !(collecting && w[i] == Writes::Metadata)) ++i;
        return i;
    };
    const Writes all = writes_of(args);
    struct Conjunction {
        std::vector<CompiledExpr> args;
        std::size_t before;
        std::size_t before_collecting;
        EvalResult operator()(Env& env) const {
            EvalResult out; // the one result object, returned in place
            const Truth done = action_all_with_late_snapshot(env, args, before, before_collecting, out);
            if (done != Truth::Other) *out = Value::boolean(done == Truth::True);
            return out;
        }
        Truth truth(Env& env, EvalResult& out) const {
            return action_all_with_late_snapshot(env, args, before, before_collecting, out);
        }
    };
    // Led by a guard that answers from what is held and writes nothing: its false is the
    // conjunction's, with nothing evaluated after it, and once it held the rest is the others'
    // (a binding asks it for each candidate).
    struct GuardedConjunction : Conjunction {
        Truth peek(Env& env) const noexcept {
            return args.front()->peek(env) == Truth::False ? Truth::False : Truth::Other;
        }
        const CompiledExprFn* lead() const noexcept { return args.front().get(); }
        Truth rest(Env& env, EvalResult& out) const {
            return action_all_after_first(env, args, before, before_collecting, out);
        }
    };
    const std::size_t plain = before(false);
    const std::size_t collecting = before(true);
    const bool guarded = runtime::fast_paths().leading_guards && !args.empty() && args.front()->has_peek() &&
                         args.front()->writes() == Writes::Nothing;
    // A false conjunct before the snapshot wrote nothing, one after it restores the snapshot.
    CompiledExpr f =
        rolling_back(with_writes(guarded ? make_compiled(GuardedConjunction{{std::move(args), plain, collecting}})
                                         : make_compiled(Conjunction{std::move(args), plain, collecting}),
                                 all),
                     true);
    return can_be_false ? f : never_false(std::move(f));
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

// Records an assignment's site, out of the way of the assignment itself.
[[gnu::noinline]] void record_assigned(Storage& s, IrId site) {
    s.assigned_sites.push_back(site);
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
            record_assigned(s, site);
        return Truth::True;
    }
};

// `assign(x, x)`: the variable's current word (or row) into its next register, where the
// general assignment stores what the variable's reader gives, the same value.
struct KeepValue {
    VariableRegisterRef current;
    VariableRegisterRef next;
    CompiledExpr read; // the reader, for an unset variable's error
    IrId site;

    Truth truth(Env& env, EvalResult& out) const {
        const VariableRegister& from = *current;
        VariableRegister& to = *next;
        // Usually a general value into a next register the step has not written yet.
        if (from.value && !to.value && (to.flat == nullptr || to.flat->general_only)) [[likely]] {
            to.value.emplace(*from.value);
            to.flat_live = false;
        } else if (!keep_other(env, out)) {
            return Truth::Other;
        }
        if (Storage& s = *env.storage; s.collects_metadata()) [[unlikely]]
            record_assigned(s, site);
        return Truth::True;
    }

private:
    // The other cases: a value written before in this step, a register that may hold a row, a
    // flat row, an unset variable (the reader's error, false).
    [[gnu::noinline]] bool keep_other(Env& env, EvalResult& out) const {
        const VariableRegister& from = *current;
        VariableRegister& to = *next;
        if (from.value) {
            to.assign(*from.value);
        } else if (from.flat_live) {
            const std::size_t n = from.flat->shape->size;
            copy_row(to.words, from.words, n);
            to.value.reset();
            to.flat_live = true;
        } else {
            out = call(read, env);
            if (!out) return false;
            to.assign(std::move(*out));
        }
        return true;
    }
};

// What `plain_choice` gives its closure, for noting it as a nested choice.
struct NestedNote {
    std::vector<CompiledExpr> alternatives;
    bool undone;
    std::shared_ptr<const SlotLedAlternatives> led;
};

// The lazy table's `actionAny` (no replay guide); when every alternative puts back what it wrote
// on false, the choice takes no snapshot of its own. `noted`: the closure that runs it where no
// replay guide is given, noted as a nested choice for a choice that has it as an alternative.
CompiledExpr plain_choice(std::vector<CompiledExpr> alternatives, const std::function<void(NestedNote)>& noted) {
    const bool undone =
        std::all_of(alternatives.begin(), alternatives.end(), [](const CompiledExpr& a) { return a->rolls_back(); });
    std::shared_ptr<const SlotLedAlternatives> led = slot_led_alternatives(alternatives);
    if (runtime::fast_paths().nested_choices) noted(NestedNote{alternatives, undone, led});
    return make_compiled(
        [alternatives = std::move(alternatives), undone, led = std::move(led)](Env& env) -> EvalResult {
            return choose_action(env, alternatives, nullptr, runtime::fast_paths().picker_positions, undone, led.get());
        });
}

// Integer arithmetic and comparisons on two inline words, without the argument vector of the
// general call. Nothing when the general operator must decide (a kind it rejects, an
// overflow, a zero divisor): it then gets the same values and answers as it always does.
using InlineBinaryOp = std::optional<Value> (*)(const Value& a, const Value& b);

bool both_ints(const Value& a, const Value& b) {
    return a.kind() == runtime::Kind::Int && b.kind() == runtime::Kind::Int;
}

std::optional<InlineBinaryOp> inline_binary_op(std::string_view op) {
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

// Evaluates the arguments left to right; the first error wins and the rest are skipped.
// Evaluates the arguments in order into `values` (the first failure is the answer), then hands
// them to `then`.
template <typename Then>
[[nodiscard]] inline EvalResult evaluate_arguments_into(std::vector<Value>& values, Env& env,
                                                        const std::vector<CompiledExpr>& args, Then&& then) {
    for (const CompiledExpr& arg : args) {
        EvalResult v = call(arg, env);
        if (!v) return v;
        values.push_back(std::move(*v));
    }
    return then(values);
}

template <typename Then>
[[nodiscard]] inline EvalResult with_argument_values(Env& env, ArgumentScratch& scratch,
                                                     const std::vector<CompiledExpr>& args, Then&& then) {
    SiteArguments buffer(scratch, args.size());
    return evaluate_arguments_into(buffer.values(), env, args, std::forward<Then>(then));
}

template <typename Then>
[[nodiscard]] inline EvalResult with_argument_values(Env& env, const std::vector<CompiledExpr>& args, Then&& then) {
    detail::ArgumentVector buffer(args.size());
    return evaluate_arguments_into(buffer.values(), env, args, std::forward<Then>(then));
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

// An eager operator applied to two values, through a pooled argument list.
[[nodiscard]] inline EvalResult apply_two(Env& env, const EagerOpFn& fn, Value a, Value b) {
    detail::ArgumentVector buffer(2);
    std::vector<Value>& values = buffer.values();
    values.push_back(std::move(a));
    values.push_back(std::move(b));
    return fn(env, std::move(values));
}

// `iadd(iadd(iadd(t0, t1), t2), ...)` as users sum terms (a count of `ite`s): the terms
// evaluated left to right and added in one loop, without a closure and a result per level.
// Each level does what its own closure does: the sum of two inline integers in place, anything
// else through the operator, an error without a trace named by that level's application.
struct SumChain {
    // A term `ite(c, a, b)` of two integer literals whose condition answers from what is held
    // (`peek`): the branch's literal, the branch recorded, without the term's closure.
    struct Counted {
        CompiledExpr cond;
        Value then_value;
        Value else_value;
        IrId then_id;
        IrId else_id;
    };
    std::vector<CompiledExpr> terms;            // t0, t1, ...
    std::vector<std::optional<Counted>> counts; // as many
    std::vector<IrId> levels;                   // the application adding terms[i + 1], innermost first
    EagerOpFn fn;

    EvalResult operator()(Env& env) const {
        EvalResult sum = call(terms[0], env);
        if (!sum) {
            if (sum.error().trace().empty()) sum.error().with_reference(levels[0]);
            return sum;
        }
        for (std::size_t i = 1; i < terms.size(); ++i) {
            if (const std::optional<Counted>& c = counts[i]) {
                const Truth t = c->cond->peek(env);
                if (t != Truth::Other) {
                    record_branch(env, t == Truth::True ? c->then_id : c->else_id);
                    const Value& v = t == Truth::True ? c->then_value : c->else_value;
                    if (sum->is_inline() && sum->kind() == runtime::Kind::Int) {
                        *sum = Value::integer(sum->int_value() + v.int_value());
                        continue;
                    }
                    sum = apply_two(env, fn, std::move(*sum), v);
                    if (!sum) {
                        if (sum.error().trace().empty()) sum.error().with_reference(levels[i - 1]);
                        return sum;
                    }
                    continue;
                }
            }
            EvalResult term = call(terms[i], env);
            if (!term) {
                if (term.error().trace().empty()) term.error().with_reference(levels[i - 1]);
                return term;
            }
            if (sum->is_inline() && term->is_inline() && both_ints(*sum, *term)) {
                *sum = Value::integer(sum->int_value() + term->int_value());
                continue;
            }
            sum = apply_two(env, fn, std::move(*sum), std::move(*term));
            if (!sum) {
                if (sum.error().trace().empty()) sum.error().with_reference(levels[i - 1]);
                return sum;
            }
        }
        return sum;
    }
};

// The chain of at least three terms `app` leads (`last` its compiled right operand), or
// nothing where a level is a site or a user's operator, or where it is longer than 32 levels.
std::optional<CompiledExpr> sum_chain(Interpreter& in, const TavixApp& app, const CompiledExpr& last,
                                      const EagerOpFn& fn) {
    // Every level of a chain is compiled (each is an operand of the next): an addition with more
    // than `kMaxLevels` levels at and below it takes the general closure (a deep chain fuses
    // its lowest levels only), so that no level walks or holds more than that.
    constexpr std::size_t kMaxLevels = 32;
    std::vector<const TavixApp*> chain{&app};
    while (true) {
        const TavixApp* inner = chain.back()->args[0].as<TavixApp>();
        if (inner == nullptr || inner->opcode.view() != "iadd" || inner->args.size() != 2 ||
            in.table.find(inner->id) != nullptr || in.var_storage->is_site(inner->id))
            break;
        if (chain.size() == kMaxLevels) return std::nullopt;
        chain.push_back(inner);
    }
    if (chain.size() < 2) return std::nullopt;
    // An integer literal in an inline word, not a site.
    auto literal = [&in](const ir::TavixEx& e) -> std::optional<Value> {
        const auto* i = e.as<ir::TavixInt>();
        if (i == nullptr || in.var_storage->is_site(e.id()) || !Value::integer(i->value).is_inline())
            return std::nullopt;
        return Value::integer(i->value);
    };
    auto counted = [&](const ir::TavixEx& e) -> std::optional<SumChain::Counted> {
        const TavixApp* ite = e.as<TavixApp>();
        if (ite == nullptr || ite->opcode.view() != "ite" || ite->args.size() != 3 ||
            in.table.find(ite->id) != nullptr || in.var_storage->is_site(ite->id))
            return std::nullopt;
        std::optional<Value> then_value = literal(ite->args[1]);
        std::optional<Value> else_value = literal(ite->args[2]);
        if (!then_value || !else_value) return std::nullopt;
        CompiledExpr cond = in.compile(ite->args[0]);
        if (!cond->has_peek() || cond->writes() != Writes::Nothing) return std::nullopt;
        return SumChain::Counted{std::move(cond), std::move(*then_value), std::move(*else_value), ite->args[1].id(),
                                 ite->args[2].id()};
    };
    SumChain sum{{}, {}, {}, fn};
    sum.terms.push_back(in.compile(chain.back()->args[0]));
    sum.counts.emplace_back();
    for (std::size_t i = chain.size(); i-- > 0;) {
        sum.terms.push_back(i == 0 ? last : in.compile(chain[i]->args[1]));
        sum.counts.push_back(counted(chain[i]->args[1]));
        sum.levels.push_back(chain[i]->id);
    }
    return make_compiled(std::move(sum));
}

// A map's entry for a key that normalizing leaves as it is (an integer, Boolean or string),
// or null where the operator has to answer.
[[nodiscard]] inline const Value* inline_key_entry(const Value& m, const Value& k, bool word_runs) {
    const runtime::Kind kind = k.kind();
    if (m.kind() != runtime::Kind::Map) return nullptr;
    if (kind == runtime::Kind::Int || kind == runtime::Kind::Bool || kind == runtime::Kind::Str)
        return m.entries().find(k);
    if (word_runs && (kind == runtime::Kind::Tuple || kind == runtime::Kind::List))
        return runtime::detail::inline_words_entry(m.entries(), k);
    return nullptr;
}

// The body of a let whose definition is evaluated on first use, into the let's cell; a
// nested evaluation of the same let finds the enclosing one's value again afterwards.
struct LetScope {
    BindingCellRef cell;
    CompiledExpr body;
    // The definition where it is an element read that may be held where it is (switch
    // `let_peeks`): its value, where held, fills the cell on entry, so the body's reads answer
    // from the cell (the first one too, which would evaluate the definition to the same value).
    std::optional<detail::ElementPeek> definition;
    // The guard the body leads with where it reads nothing of the let (switch `led_lets`): a
    // binding asks it for each candidate before entering the scope, and `rest` goes on inside.
    const runtime::CompiledExprFn* led = nullptr;

    [[gnu::always_inline]] void fill() const {
        if (definition)
            if (const Value* v = definition->peek()) cell->slot.emplace(*v);
    }
    EvalResult operator()(Env& env) const {
        std::optional<EvalResult> saved = std::exchange(cell->slot, std::nullopt);
        fill();
        EvalResult r = call(body, env);
        cell->slot = std::move(saved);
        return r;
    }
    Truth truth(Env& env, EvalResult& out) const {
        if (!cell->slot) {
            // Not inside another evaluation of the same let: nothing to put back.
            fill();
            const Truth t = evaluate_truth(body, env, out);
            cell->slot.reset();
            return t;
        }
        std::optional<EvalResult> saved = std::exchange(cell->slot, std::nullopt);
        fill();
        const Truth t = evaluate_truth(body, env, out);
        cell->slot = std::move(saved);
        return t;
    }
    const runtime::CompiledExprFn* lead() const noexcept { return led; }
    // The body's rest once `led` held, inside the let's scope as `truth` enters it.
    Truth rest(Env& env, EvalResult& out) const {
        std::optional<EvalResult> saved = std::exchange(cell->slot, std::nullopt);
        fill();
        const Truth t = body->rest(env, out);
        cell->slot = std::move(saved);
        return t;
    }
};

// The peek of a let's definition for `LetScope::definition`.
std::optional<detail::ElementPeek> let_definition_peek(Interpreter& in, const ir::OpDef& def) {
    if (!runtime::fast_paths().let_peeks || !runtime::fast_paths().fused) return std::nullopt;
    return detail::element_peek(in, def.expr);
}

// The elements of a list or a tuple (what `length`, `head`, `tail` and `append` read), or
// null for any other kind, which the operator answers.
[[gnu::always_inline]] inline const runtime::ValueVector* sequence_of(const Value& v) noexcept {
    const runtime::Kind k = v.kind();
    return k == runtime::Kind::List || k == runtime::Kind::Tuple ? &v.items() : nullptr;
}

[[nodiscard]] inline Value count_value(std::uint64_t n) {
    return Value::integer(static_cast<std::int64_t>(n));
}

// An eager operator applied to one value, through a pooled argument list; an error with no
// trace yet gets `id`, as the application's own closure would give it.
[[nodiscard]] EvalResult apply_one(Env& env, EagerOpFn fn, Value a, IrId id) {
    detail::ArgumentVector buffer(1);
    std::vector<Value>& values = buffer.values();
    values.push_back(std::move(a));
    EvalResult r = fn(env, std::move(values));
    if (!r && r.error().trace().empty()) r.error().with_reference(id);
    return r;
}

// The current register of a state variable that `e` names directly (not through an instance,
// not a site), whose value a closure may read in place; null otherwise.
VariableRegisterRef held_variable(Interpreter& in, const TavixEx& e) {
    const auto* name = e.as<TavixName>();
    if (name == nullptr || in.var_storage->is_site(e.id())) return nullptr;
    const LookupDefinition* entry = in.table.find(name->id);
    if (entry == nullptr || entry->param() != nullptr || detail::imported_through_instance(*entry)) return nullptr;
    const ir::TavixDeclaration* d = entry->definition();
    if (d == nullptr || d->kind() != ir::DeclKind::Var) return nullptr;
    auto it = in.var_storage->vars.find(var_with_namespaces(detail::entry_id(*entry), in.namespaces));
    return it == in.var_storage->vars.end() ? nullptr : it->second;
}

// A list argument: read in its variable's register where it is held there, or where an
// element read of a held container finds it (a list inside a list or a flat row), else
// through its closure (which gives the same value, or the error).
struct ListOperand {
    CompiledExpr expr;
    VariableRegisterRef held;
    std::optional<detail::ElementPeek> element;

    // (A name is held, an element read has a peek: never both.)
    [[gnu::always_inline]] const Value* peek() const noexcept {
        if (held) return held->value ? &*held->value : nullptr;
        return element ? element->peek() : nullptr;
    }
};

// The list operand of a list built-in: `e` compiled, and where it is held.
ListOperand list_operand(Interpreter& in, const TavixEx& e, CompiledExpr expr) {
    return ListOperand{std::move(expr), held_variable(in, e), detail::element_peek(in, e)};
}

// `length(x)`: the size of a list or tuple, read where it is held (a state variable's
// register, flat or not) without a copy, or of x's value; any other kind goes to the
// operator, whose error gets the application's id.
struct LengthRead {
    CompiledExpr whole; // x's closure
    VariableRegisterRef held;
    EagerOpFn fn;
    IrId id;
    std::optional<detail::ElementPeek> element; // x an element read (a list inside a list)

    [[gnu::always_inline]] std::optional<std::uint64_t> peek() const noexcept {
        if (held == nullptr) return element ? element_length() : std::nullopt;
        // A flat row holds a list of its length or a map of as many keys.
        if (held->flat_live) return held->flat->shape->size;
        if (held->value)
            if (const runtime::ValueVector* items = sequence_of(*held->value)) return items->size();
        return std::nullopt;
    }
    std::optional<std::uint64_t> element_length() const noexcept {
        if (const Value* v = element->peek())
            if (const runtime::ValueVector* items = sequence_of(*v)) return items->size();
        return std::nullopt;
    }
    [[nodiscard]] EvalResult eval(Env& env) const {
        if (std::optional<std::uint64_t> n = peek()) return count_value(*n);
        EvalResult v = call(whole, env);
        if (!v) return v;
        if (const runtime::ValueVector* items = sequence_of(*v)) return count_value(items->size());
        return apply_one(env, fn, std::move(*v), id);
    }
};

// The list built-ins' common case without an argument list: the answer, or nothing where
// the operator must decide (another kind, an empty list), which then gets the same value.
using DirectUnaryOp = std::optional<Value> (*)(const Value& list);

std::optional<DirectUnaryOp> direct_unary_op(std::string_view op) {
    using R = std::optional<Value>;
    if (op == "head")
        return [](const Value& l) -> R {
            const runtime::ValueVector* items = sequence_of(l);
            if (items == nullptr || items->empty()) return std::nullopt;
            return items->front();
        };
    if (op == "tail")
        return [](const Value& l) -> R {
            const runtime::ValueVector* items = sequence_of(l);
            if (items == nullptr || items->empty()) return std::nullopt;
            return Value::list(items->tail());
        };
    return std::nullopt;
}

// `append(list, element)`: the list taken over (a vector nobody else holds grows in place,
// as the operator's does).
[[nodiscard]] EvalResult append_to(Env& env, EagerOpFn fn, Value list, Value element) {
    if (sequence_of(list) == nullptr) return apply_two(env, fn, std::move(list), std::move(element));
    runtime::ValueVector items = list.items();
    list = Value();
    items.push_back(std::move(element));
    return Value::list(std::move(items));
}

// A comparison of a count with an integer literal, the count on the left (a comparison
// written with the literal on the left is turned around).
enum class CountTest : std::uint8_t { None, Eq, Neq, Lt, Lte, Gt, Gte };

CountTest count_test(std::string_view op, bool count_first) {
    if (op == "eq") return CountTest::Eq;
    if (op == "neq") return CountTest::Neq;
    if (op == "ilt") return count_first ? CountTest::Lt : CountTest::Gt;
    if (op == "ilte") return count_first ? CountTest::Lte : CountTest::Gte;
    if (op == "igt") return count_first ? CountTest::Gt : CountTest::Lt;
    if (op == "igte") return count_first ? CountTest::Gte : CountTest::Lte;
    return CountTest::None;
}

// A comparison or integer operation of `length(x)` and another operand in one closure: a
// comparison with an integer literal of a length peeked where x is held is answered at once;
// otherwise the operands are evaluated in their written order, then given to the inline
// operation or the operator, as the general closures would.
struct LengthOperation {
    LengthRead length;
    CompiledExpr other;
    CountTest test;
    std::int64_t literal;
    bool length_first;
    InlineBinaryOp fast;
    EagerOpFn fn;

    // The comparison's answer from a peeked length; nothing where the operands are evaluated.
    [[gnu::always_inline]] std::optional<bool> peeked() const noexcept {
        if (test == CountTest::None) return std::nullopt;
        const std::optional<std::uint64_t> n = length.peek();
        if (!n) return std::nullopt;
        return answer(*n);
    }
    // The comparison's answer for a length `n`.
    [[gnu::always_inline]] std::optional<bool> answer(std::uint64_t n) const noexcept {
        if (n > static_cast<std::uint64_t>(Value::kInlineMax)) return std::nullopt;
        const auto count = static_cast<std::int64_t>(n);
        switch (test) {
        case CountTest::Eq:
            return count == literal;
        case CountTest::Neq:
            return count != literal;
        case CountTest::Lt:
            return count < literal;
        case CountTest::Lte:
            return count <= literal;
        case CountTest::Gt:
            return count > literal;
        case CountTest::Gte:
        case CountTest::None:
            break;
        }
        return count >= literal;
    }

    EvalResult operator()(Env& env) const {
        if (std::optional<bool> p = peeked()) return Value::boolean(*p);
        return evaluate(env);
    }

    // Out of line, so that the answer above needs no saved registers.
    [[gnu::noinline]] EvalResult evaluate(Env& env) const {
        EvalResult a = length_first ? length.eval(env) : call(other, env);
        if (!a) return a;
        EvalResult b = length_first ? call(other, env) : length.eval(env);
        if (!b) return b;
        if (a->is_inline() && b->is_inline())
            if (std::optional<Value> r = fast(*a, *b)) return std::move(*r);
        return apply_two(env, fn, std::move(*a), std::move(*b));
    }
};

// The same, a comparison answering a Boolean without a result object (`boolean_answers`).
struct LengthTest {
    LengthOperation operation;

    EvalResult operator()(Env& env) const { return operation(env); }
    Truth truth(Env& env, EvalResult& out) const {
        if (std::optional<bool> p = operation.peeked()) return *p ? Truth::True : Truth::False;
        out = operation.evaluate(env);
        if (out) {
            if (out->word() == Value::kTrueWord) return Truth::True;
            if (out->word() == Value::kFalseWord) return Truth::False;
        }
        return Truth::Other;
    }
};

// The same, answering as a guard from the peeked length (switch `held_guards`), so that a
// conjunction it starts is led by it.
struct PeekedLengthTest : LengthTest {
    Truth peek(Env&) const noexcept {
        if (std::optional<bool> p = operation.peeked()) return *p ? Truth::True : Truth::False;
        return Truth::Other;
    }
};

// The same where x is an element read of a flat row at the key a parameter or a bound name
// holds (`length(chans[i]) > 0`; switch `guard_scans`): a binding over a range that puts its
// candidates there has the keys from `key` on answered from the row's words, as the peek
// would answer with each of them put there.
struct ScannedLengthTest : PeekedLengthTest {
    detail::KeyedSlotRead keyed;

    const void* key_place() const noexcept { return keyed.place; }
    Truth scan_keys(std::int64_t& key, std::int64_t to) const noexcept {
        for (; key < to; ++key) {
            const Value* w = keyed.word_at(key);
            const runtime::ValueVector* items = w != nullptr ? sequence_of(*w) : nullptr;
            if (items == nullptr) return Truth::Other;
            const std::optional<bool> r = operation.answer(items->size());
            if (!r) return Truth::Other;
            if (*r) return Truth::True;
        }
        return Truth::False;
    }
};

// `length`, `head`, `tail` and `append`, and a comparison or integer operation with a
// `length(x)` operand, as one closure each; nothing for other applications.
std::optional<CompiledExpr> compile_list_call(Interpreter& in, const TavixApp& app,
                                              const std::vector<CompiledExpr>& args, EagerOpFn fn) {
    const std::string_view op = app.opcode.view();
    // `length(x)` read where x is held, unless the application is a site (its own switch
    // wraps this closure as it wraps the general one).
    auto length_read = [&](const TavixEx& e) -> std::optional<LengthRead> {
        const auto* inner = e.as<TavixApp>();
        if (inner == nullptr || inner->opcode != "length" || inner->args.size() != 1 || in.table.find(inner->id) ||
            in.var_storage->is_site(inner->id))
            return std::nullopt;
        return LengthRead{in.compile(inner->args[0]), held_variable(in, inner->args[0]), compile_eager_op("length"),
                          inner->id, detail::element_peek(in, inner->args[0])};
    };
    if (args.size() == 1 && op == "length")
        return make_compiled([length = LengthRead{args[0], held_variable(in, app.args[0]), fn, app.id,
                                                  detail::element_peek(in, app.args[0])}](Env& env) -> EvalResult {
            return length.eval(env);
        });
    if (args.size() == 1)
        if (std::optional<DirectUnaryOp> direct = direct_unary_op(op))
            return make_compiled([list = list_operand(in, app.args[0], args[0]), direct = *direct, fn,
                                  id = app.id](Env& env) -> EvalResult {
                if (const Value* held = list.peek())
                    if (std::optional<Value> r = direct(*held)) return std::move(*r);
                EvalResult l = call(list.expr, env);
                if (!l) return l;
                if (std::optional<Value> r = direct(*l)) return std::move(*r);
                return apply_one(env, fn, std::move(*l), id);
            });
    if (args.size() != 2) return std::nullopt;
    if (op == "append")
        return make_compiled(
            [list = list_operand(in, app.args[0], args[0]), element = args[1], fn](Env& env) -> EvalResult {
                // A copy of the held list before the element is evaluated, as the reader's would be.
                EvalResult l = list.peek() ? EvalResult(*list.peek()) : call(list.expr, env);
                if (!l) return l;
                EvalResult e = call(element, env);
                if (!e) return e;
                return append_to(env, fn, std::move(*l), std::move(*e));
            });
    const std::optional<InlineBinaryOp> fast = inline_binary_op(op);
    if (!fast) return std::nullopt;
    for (const bool first : {true, false}) {
        std::optional<LengthRead> length = length_read(app.args[first ? 0 : 1]);
        if (!length) continue;
        // An integer literal in an inline word, not a site, is compared with in place.
        const TavixEx& other = app.args[first ? 1 : 0];
        const auto* literal = other.as<ir::TavixInt>();
        const bool held =
            literal != nullptr && !in.var_storage->is_site(other.id()) && Value::integer(literal->value).is_inline();
        LengthOperation operation{std::move(*length),
                                  args[first ? 1 : 0],
                                  held ? count_test(op, first) : CountTest::None,
                                  held ? literal->value : 0,
                                  first,
                                  *fast,
                                  fn};
        if (operation.test != CountTest::None && runtime::fast_paths().boolean_answers) {
            if (runtime::fast_paths().held_guards) {
                if (runtime::fast_paths().guard_scans && runtime::fast_paths().slot_scans)
                    if (const auto* inner = app.args[first ? 0 : 1].as<TavixApp>())
                        if (std::optional<detail::KeyedSlotRead> keyed = detail::keyed_slot_read(in, inner->args[0]))
                            return make_compiled(ScannedLengthTest{{{std::move(operation)}}, *keyed});
                return make_compiled(PeekedLengthTest{{std::move(operation)}});
            }
            return make_compiled(LengthTest{std::move(operation)});
        }
        return make_compiled(std::move(operation));
    }
    return std::nullopt;
}

// `contains(keys(m), k)` and `size(keys(m))` (switch `key_queries`): a map is asked for the
// key or its size without the set of its keys; any other value goes to `keys` and then to the
// outer operator, as their closures would, `keys`' error named by its application.
std::optional<CompiledExpr> compile_key_query(Interpreter& in, const TavixApp& app,
                                              const std::vector<CompiledExpr>& args, EagerOpFn fn) {
    const std::string_view op = app.opcode.view();
    const bool membership = op == "contains" && args.size() == 2;
    if (!membership && !(op == "size" && args.size() == 1)) return std::nullopt;
    const auto* inner = app.args[0].as<TavixApp>();
    if (inner == nullptr || inner->opcode != "keys" || inner->args.size() != 1 || in.table.find(inner->id) ||
        in.var_storage->is_site(inner->id))
        return std::nullopt;
    CompiledExpr map = in.compile(inner->args[0]);
    EagerOpFn keys = compile_eager_op("keys");
    if (!membership)
        return make_compiled([map = std::move(map), keys, fn, id = inner->id, outer = app.id](Env& env) -> EvalResult {
            EvalResult m = call(map, env);
            if (!m) return m;
            if (m->is(runtime::Kind::Map)) return Value::integer(static_cast<std::int64_t>(m->entries().size()));
            EvalResult set = apply_one(env, keys, std::move(*m), id);
            if (!set) return set;
            return apply_one(env, fn, std::move(*set), outer);
        });
    return make_compiled([map = std::move(map), key = args[1], keys, fn, id = inner->id](Env& env) -> EvalResult {
        EvalResult m = call(map, env);
        if (!m) return m;
        if (m->is(runtime::Kind::Map)) {
            EvalResult k = call(key, env);
            if (!k) return k;
            return Value::boolean(m->entries().contains(*k));
        }
        // The set of keys (or `keys`' error) before the key is evaluated.
        EvalResult set = apply_one(env, keys, std::move(*m), id);
        if (!set) return set;
        EvalResult k = call(key, env);
        if (!k) return k;
        return apply_two(env, fn, std::move(*set), std::move(*k));
    });
}

} // namespace

std::vector<std::vector<Value>>& detail::free_argument_vectors() {
    thread_local std::vector<std::vector<Value>> free;
    return free;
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
        const TavixApp& app = *expr.as<TavixApp>();
        CompiledExpr compiled = compile_app(app);
        // `get`, `nth` and `item` as values: read in place where their operands are held, their
        // own closure where they are not (fused_reads.cpp).
        if (app.args.size() == 2 && runtime::fast_paths().held_element_values && runtime::fast_paths().fused) {
            const std::string_view op = app.opcode.view();
            if (op == "get" || op == "nth" || op == "item")
                if (std::optional<CompiledExpr> held = detail::compile_held_element_value(*this, app, compiled))
                    return *held;
        }
        return compiled;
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
        CompiledExpr plain = runtime::fast_paths().choice_without_snapshot
                                 ? plain_choice(std::move(args), [&note](NestedNote n) { note = std::move(n); })
                                 : lazy_application(op, std::move(args), std::nullopt);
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
        return peeked_branches(*this, app, args);
    }
    if (op == "or") {
        std::vector<std::pair<CompiledExpr, IrId>> disjuncts;
        disjuncts.reserve(args.size());
        for (std::size_t i = 0; i < args.size(); ++i) disjuncts.emplace_back(args[i], app.args[i].id());
        CompiledExpr general = disjunction(std::move(disjuncts));
        if (runtime::fast_paths().fused && runtime::fast_paths().slot_junctions)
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
        return conjunction_with_late_snapshot(std::move(args));
    if (op == "and" && runtime::fast_paths().fused) {
        const Writes writes = writes_of(args);
        const bool peeks =
            runtime::fast_paths().held_guards && std::all_of(args.begin(), args.end(), [](const CompiledExpr& a) {
                return a->has_peek() && a->writes() == Writes::Nothing;
            });
        CompiledExpr general =
            with_writes(peeks ? make_compiled(PeekedConjuncts{{args}}) : make_compiled(Conjuncts{args}), writes);
        if (runtime::fast_paths().slot_junctions)
            if (std::optional<CompiledExpr> j = detail::compile_junctions(*this, app, args, general)) return *j;
        return general;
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
    if (runtime::fast_paths().fused && runtime::fast_paths().key_queries)
        if (std::optional<CompiledExpr> asked = compile_key_query(*this, app, args, fn))
            return with_writes(std::move(*asked), writes);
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
        return with_writes(make_compiled([args = std::move(args), fn, shared = shared_constants(),
                                          built = cell](Env& env) -> EvalResult {
                               if (*built) return **built;
                               EvalResult r = with_argument_values(
                                   env, args, [&](std::vector<Value>& values) { return fn(env, std::move(values)); });
                               if (r && shared) *r = shared->shared(std::move(*r));
                               if (r) *built = *r;
                               return r;
                           }),
                           writes);
    }
    if (runtime::fast_paths().fused)
        if (std::optional<CompiledExpr> direct = compile_list_call(*this, app, args, fn))
            return with_writes(std::move(*direct), writes);
    if (runtime::fast_paths().fused && runtime::fast_paths().texts)
        if (std::optional<CompiledExpr> compared = detail::compile_literal_comparison(*this, app, args, fn))
            return with_writes(std::move(*compared), writes);
    if ((op == "get" || op == "nth") && args.size() == 2)
        if (VariableRegisterRef reg = flat_var_register(app.args[0]))
            // An element of a flat register is read in its slot; an absent key, an index out
            // of range and every other case go to the operator with the general value.
            return with_writes(
                make_compiled([reg = std::move(reg), whole = args[0], key = args[1], fn, is_map = op == "get",
                               word_runs = runtime::fast_paths().word_run_keys](Env& env) -> EvalResult {
                    if (reg->flat_live) {
                        EvalResult k = call(key, env);
                        if (!k) return k;
                        const FlatShape& shape = *reg->flat->shape;
                        if (shape.is_map == is_map)
                            if (const int slot = shape.slot(*k); slot >= 0)
                                return reg->words[static_cast<std::size_t>(slot)];
                        return apply_two(env, fn, materialize(shape, reg->words), std::move(*k));
                    }
                    EvalResult m = call(whole, env);
                    if (!m) return m;
                    EvalResult k = call(key, env);
                    if (!k) return k;
                    if (is_map)
                        if (const Value* found = inline_key_entry(*m, *k, word_runs)) return *found;
                    return apply_two(env, fn, std::move(*m), std::move(*k));
                }),
                writes);
    if (op == "get" && args.size() == 2)
        // A map looked up by an integer, Boolean or string key (normalizing leaves them as they are),
        // or with `word_run_keys` a tuple of such words; a missing key and every other case go to
        // the operator, which reports them.
        return with_writes(make_compiled([map = args[0], key = args[1], fn,
                                          word_runs = runtime::fast_paths().word_run_keys](Env& env) -> EvalResult {
                               EvalResult m = call(map, env);
                               if (!m) return m;
                               EvalResult k = call(key, env);
                               if (!k) return k;
                               if (const Value* found = inline_key_entry(*m, *k, word_runs)) return *found;
                               return apply_two(env, fn, std::move(*m), std::move(*k));
                           }),
                           writes);
    if (op == "iadd" && args.size() == 2 && runtime::fast_paths().sum_chains)
        if (std::optional<CompiledExpr> sum = sum_chain(*this, app, args[1], fn))
            return with_writes(std::move(*sum), writes);
    if (args.size() == 2) {
        if (std::optional<InlineBinaryOp> fast = inline_binary_op(op))
            return with_writes(make_compiled([lhs = args[0], rhs = args[1], fast = *fast, fn](Env& env) -> EvalResult {
                                   EvalResult a = call(lhs, env);
                                   if (!a) return a;
                                   EvalResult b = call(rhs, env);
                                   if (!b) return b;
                                   if (a->is_inline() && b->is_inline())
                                       if (std::optional<Value> r = fast(*a, *b)) return std::move(*r);
                                   return apply_two(env, fn, std::move(*a), std::move(*b));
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
                return never_false(make_compiled(KeepValue{std::move(current), std::move(next), args[1], app.id}));
        if (next->flat != nullptr && value == args[1])
            if (std::optional<CompiledExpr> fused = flat_assign(app, args, var_storage->vars.at(key), next))
                return never_false(std::move(*fused));
        return never_false(make_compiled(Assignment{std::move(value), std::move(next), app.id}));
    });
}

std::optional<CompiledExpr> Interpreter::flat_assign(const TavixApp& app, const std::vector<CompiledExpr>& args,
                                                     const VariableRegisterRef& current,
                                                     const VariableRegisterRef& next) {
    const TavixEx& assigned = app.args[1];
    const auto done = [](Env& env, IrId site) -> EvalResult {
        Storage& s = *env.storage;
        if (s.collects_metadata()) s.assigned_sites.push_back(site);
        return Value::boolean(true);
    };
    if (flat_var_register(assigned) == current) {
        // The variable keeps its value: a flat row is copied as it stands.
        return make_compiled([whole = args[1], current, next, site = app.id, done](Env& env) -> EvalResult {
            if (current->flat_live) {
                const std::size_t n = current->flat->shape->size;
                copy_row(next->words, current->words, n);
                next->value.reset();
                next->flat_live = true;
                return done(env, site);
            }
            if (current->value) {
                // What the variable's reader would give.
                next->assign(*current->value);
                return done(env, site);
            }
            EvalResult v = call(whole, env);
            if (!v) return v;
            next->assign(std::move(*v));
            return done(env, site);
        });
    }
    if (std::optional<CompiledExpr> chain = detail::compile_flat_chain(*this, app, current, next)) return chain;
    const auto* update = assigned.as<TavixApp>();
    if (update == nullptr || update->args.size() != 3 || table.find(update->id) != nullptr) return std::nullopt;
    const std::string_view op = update->opcode.view();
    if (op != "set" && op != "put" && op != "replaceAt") return std::nullopt;
    if (var_storage->is_site(update->id)) return std::nullopt;
    if (flat_var_register(update->args[0]) != current) return std::nullopt;
    // The update itself, under its own id as the origin of its errors; on a flat row with a
    // slot for the key and an element a row can hold it writes the next register's row and
    // says so in `flat_written`; otherwise it gives the operator's value on the general one.
    CompiledExpr whole = compile(update->args[0]);
    CompiledExpr key = compile(update->args[1]);
    CompiledExpr element = compile(update->args[2]);
    EagerOpFn fn = compile_eager_op(op);
    std::vector<CompiledExpr> parts{whole, key, element};
    CompiledExpr fused = make_compiled([parts = std::move(parts), key, element, fn, current, next,
                                        is_map = op != "replaceAt"](Env& env) -> EvalResult {
        if (current->flat_live) {
            EvalResult k = call(key, env);
            if (!k) return k;
            EvalResult v = call(element, env);
            if (!v) return v;
            const FlatShape& shape = *current->flat->shape;
            if (shape.is_map == is_map && flat_element(*v))
                if (const int slot = shape.slot(*k); slot >= 0) {
                    copy_row(next->words, current->words, shape.size);
                    next->words[static_cast<std::size_t>(slot)] = std::move(*v);
                    next->value.reset();
                    next->flat_live = true;
                    env.storage->flat_written = true;
                    return Value::boolean(true);
                }
            detail::ArgumentVector buffer(3);
            std::vector<Value>& values = buffer.values();
            values.push_back(materialize(shape, current->words));
            values.push_back(std::move(*k));
            values.push_back(std::move(*v));
            return fn(env, std::move(values));
        }
        return with_argument_values(env, parts, [&](std::vector<Value>& values) { return fn(env, std::move(values)); });
    });
    const_cast<CompiledExprFn&>(*fused).set_origin(update->id);
    if (runtime::fast_paths().fused)
        return detail::compile_flat_update(*this, *update, std::move(fused), current, next, op != "replaceAt", app.id);
    return make_compiled([fused = std::move(fused), next, site = app.id, done](Env& env) -> EvalResult {
        EvalResult v = call(fused, env);
        if (!v) return v;
        Storage& s = *env.storage;
        if (s.flat_written)
            s.flat_written = false;
        else
            next->assign(std::move(*v));
        return done(env, site);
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

namespace {

// Reads that a guard is made of as users write it: comparisons, Boolean and integer operators,
// element and field reads and lengths, nothing that calls, chooses or is a site.
constexpr std::array<std::string_view, 18> kReadingOps = {"eq",  "neq",    "ilt",  "ilte",  "igt",      "igte",
                                                          "not", "and",    "or",   "iadd",  "isub",     "nth",
                                                          "get", "length", "head", "field", "contains", "size"};

// Whether `e` only reads: literals, state variables, parameters, bound names and the reading
// operators over them (not a definition, which might choose). Evaluating it again gives the same.
bool only_reads(const Interpreter& in, const ir::TavixEx& e, int depth) {
    if (depth > 8 || in.var_storage->is_site(e.id())) return false;
    // A collection of constants (the message a guard looks for), built once.
    if (e.kind() == ir::ExprKind::App && in.is_constant(e.id()) && runtime::fast_paths().candidate_free_guards)
        return true;
    switch (e.kind()) {
    case ir::ExprKind::Bool:
    case ir::ExprKind::Int:
    case ir::ExprKind::Str:
        return true;
    case ir::ExprKind::Name: {
        const LookupDefinition* entry = in.table.find(e.id());
        if (entry == nullptr || detail::imported_through_instance(*entry)) return false;
        if (entry->param() != nullptr) return true;
        const ir::TavixDeclaration* d = entry->definition();
        if (d == nullptr) return false;
        if (d->kind() == ir::DeclKind::Var) return true;
        const OpDef* def = d->as<OpDef>();
        return def != nullptr && in.binding_cells.contains(def->id);
    }
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        if (in.table.find(app.id) != nullptr) return false;
        if (std::find(kReadingOps.begin(), kReadingOps.end(), app.opcode.view()) == kReadingOps.end()) return false;
        return std::all_of(app.args.begin(), app.args.end(),
                           [&](const ir::TavixEx& a) { return only_reads(in, a, depth + 1); });
    }
    default:
        return false;
    }
}

// Whether `e` (what `only_reads` accepts) reads no bound name and no parameter: its answer is the
// same whatever candidate a binding around it has put in place.
bool reads_no_candidate(const Interpreter& in, const ir::TavixEx& e) {
    if (e.kind() == ir::ExprKind::App && in.is_constant(e.id())) return true;
    if (const TavixApp* app = e.as<TavixApp>())
        return std::all_of(app->args.begin(), app->args.end(),
                           [&](const ir::TavixEx& a) { return reads_no_candidate(in, a); });
    if (e.kind() != ir::ExprKind::Name) return true;
    const LookupDefinition* entry = in.table.find(e.id());
    const ir::TavixDeclaration* d = entry != nullptr && entry->param() == nullptr ? entry->definition() : nullptr;
    return d != nullptr && d->kind() == ir::DeclKind::Var;
}

// Whether `e` (what `only_reads` accepts) names one of `lets`' definitions.
bool reads_any_let(const Interpreter& in, const ir::TavixEx& e, const std::vector<const TavixLet*>& lets) {
    if (const TavixApp* app = e.as<TavixApp>())
        return std::any_of(app->args.begin(), app->args.end(),
                           [&](const ir::TavixEx& a) { return reads_any_let(in, a, lets); });
    if (e.kind() != ir::ExprKind::Name) return false;
    const LookupDefinition* entry = in.table.find(e.id());
    const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
    const OpDef* def = d != nullptr ? d->as<OpDef>() : nullptr;
    return def != nullptr &&
           std::any_of(lets.begin(), lets.end(), [def](const TavixLet* l) { return l->opdef->id == def->id; });
}

// Whether `e` may read the let's name: a name that is the let's, or anything but applications
// of names and literals (a lambda or a let inside is not looked into).
bool may_read_let(const Interpreter& in, const ir::TavixEx& e, const TavixLet& let) {
    switch (e.kind()) {
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        return std::any_of(app.args.begin(), app.args.end(),
                           [&](const ir::TavixEx& a) { return may_read_let(in, a, let); });
    }
    case ir::ExprKind::Name:
        return reads_any_let(in, e, {&let});
    case ir::ExprKind::Int:
    case ir::ExprKind::Bool:
    case ir::ExprKind::Str:
        return false;
    default:
        return true;
    }
}

// The guard a let's body leads with where the binding around the let may ask it before the
// let's scope is entered (switch `led_lets`): the body an `actionAll` whose first conjunct
// leads it and reads nothing of the let, so its answer is the same outside the scope; null
// otherwise.
const runtime::CompiledExprFn* led_let_guard(const Interpreter& in, const TavixLet& let,
                                             const runtime::CompiledExprFn& body) {
    const runtime::FastPaths& paths = runtime::fast_paths();
    if (!paths.led_lets || !paths.leading_guards) return nullptr;
    const runtime::CompiledExprFn* lead = body.lead();
    const TavixApp* app = let.expr->as<TavixApp>();
    if (lead == nullptr || app == nullptr || app->opcode.view() != "actionAll" || app->args.empty() ||
        in.table.find(app->id) != nullptr || in.var_storage->is_site(app->id))
        return nullptr;
    return may_read_let(in, app->args[0], let) ? nullptr : lead;
}

// What a call's body gives once its first conjunct held: the conjunction of the others, with
// the same late snapshot and the conjunction's origin for errors without one, inside the lets
// around it (their cells as the body's own scopes keep them), the call site appended to an
// error as the call appends it.
struct CallRest {
    CompiledExpr rest;
    IrId site;

    EvalResult operator()(Env& env) const {
        EvalResult r = call(rest, env);
        if (!r) r.error().push_reference(site);
        return r;
    }
    Truth truth(Env& env, EvalResult& out) const {
        const Truth t = evaluate_truth(rest, env, out);
        if (t == Truth::Other && !out) out.error().push_reference(site);
        return t;
    }
};

CompiledExpr call_rest(Interpreter& in, const TavixApp& conjunction, const std::vector<const TavixLet*>& lets,
                       IrId call_id) {
    std::vector<CompiledExpr> others;
    for (std::size_t i = 1; i < conjunction.args.size(); ++i) others.push_back(in.compile(conjunction.args[i]));
    CompiledExpr rest = conjunction_with_late_snapshot(std::move(others));
    if (!rest->traced()) const_cast<runtime::CompiledExprFn&>(*rest).set_origin(conjunction.id);
    for (std::size_t i = lets.size(); i-- > 0;) {
        BindingCellRef& cell = in.binding_cells[lets[i]->opdef->id];
        in.plain_lets.insert(lets[i]->opdef->id);
        if (!cell) cell = std::make_shared<BindingCell>();
        const CompiledExpr body = rest;
        rest = writes_like(make_compiled(LetScope{cell, body, let_definition_peek(in, *lets[i]->opdef)}), body);
        const_cast<runtime::CompiledExprFn&>(*rest).set_origin(lets[i]->id);
    }
    const CompiledExpr body = rest;
    return writes_like(make_compiled(CallRest{body, call_id}), body);
}

// The leading guard of the body of the binding `binding` (`LeadGuard`), or null.
std::shared_ptr<const LeadGuard> lead_guard(Interpreter& in, const ir::TavixEx& body, IrId binding) {
    const TavixApp* app = body.as<TavixApp>();
    if (app == nullptr || in.var_storage->is_site(app->id)) return nullptr;
    const LookupDefinition* entry = in.table.find(app->id);
    if (entry == nullptr) {
        // A conjunction of actions, compiled with its late snapshot: once its first conjunct
        // held, which wrote nothing, the conjunction of the others gives what it gives, with
        // the same snapshot; errors without an origin get the conjunction's.
        if (app->opcode.view() != "actionAll" || app->args.size() < 2 || !runtime::fast_paths().lazy_snapshot ||
            !only_reads(in, app->args[0], 0))
            return nullptr;
        CompiledExpr guard = in.compile(app->args[0]);
        if (guard->writes() != Writes::Nothing || !guard->has_truth()) return nullptr;
        std::vector<CompiledExpr> others;
        for (std::size_t i = 1; i < app->args.size(); ++i) others.push_back(in.compile(app->args[i]));
        CompiledExpr rest = conjunction_with_late_snapshot(std::move(others));
        if (!rest->traced()) const_cast<runtime::CompiledExprFn&>(*rest).set_origin(app->id);
        const bool free = runtime::fast_paths().candidate_free_guards && reads_no_candidate(in, app->args[0]);
        return std::make_shared<const LeadGuard>(LeadGuard{std::move(guard), nullptr, std::move(rest), free});
    }
    // A call `op(name)` of an operator of one parameter with the bound name.
    if (app->args.size() != 1 || detail::imported_through_instance(*entry)) return nullptr;
    const OpDef* def = detail::entry_opdef(*entry);
    if (def == nullptr || in.var_storage->is_site(def->expr.id())) return nullptr;
    const ir::OpQualifier q = def->qualifier;
    if (q != ir::OpQualifier::Action && q != ir::OpQualifier::Def && q != ir::OpQualifier::PureDef) return nullptr;
    const TavixLambda* lambda = def->expr.as<TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != 1) return nullptr;
    if (app->args[0].as<TavixName>() == nullptr || in.var_storage->is_site(app->args[0].id())) return nullptr;
    const LookupDefinition* named = in.table.find(app->args[0].id());
    const ir::TavixDeclaration* d = named != nullptr ? named->definition() : nullptr;
    const OpDef* bound = d != nullptr ? d->as<OpDef>() : nullptr;
    if (bound == nullptr || bound->id != binding) return nullptr;
    RegisterRef param = in.get_or_create_param(lambda->params[0]);
    const IrId call_id = app->id;
    const runtime::FastPaths& paths = runtime::fast_paths();
    // Plain lets around the operator's conjunction (`let l = level[p] in ...`) are passed
    // through where the guard reads none of their names: each is evaluated on first use only.
    std::vector<const TavixLet*> lets;
    const ir::TavixEx* inner = &*lambda->expr;
    while (paths.lets_led_calls) {
        const TavixLet* let = inner->as<TavixLet>();
        if (let == nullptr || in.var_storage->is_site(let->id) || detail::is_one_of_binding(*let->opdef)) break;
        lets.push_back(let);
        inner = &*let->expr;
    }
    app = inner->as<TavixApp>();
    if (app == nullptr || in.var_storage->is_site(app->id)) return nullptr;
    if ((app->opcode.view() != "actionAll" && app->opcode.view() != "and") || app->args.empty() ||
        in.table.find(app->id) != nullptr || !only_reads(in, app->args[0], 0))
        return nullptr;
    if (!lets.empty() && reads_any_let(in, app->args[0], lets)) return nullptr;
    CompiledExpr guard = in.compile(app->args[0]);
    if (guard->writes() != Writes::Nothing || !guard->has_truth()) return nullptr;
    CompiledExpr rest;
    if (paths.call_rests && app->opcode.view() == "actionAll" && app->args.size() >= 2 && paths.lazy_snapshot)
        rest = call_rest(in, *app, lets, call_id);
    const bool free = paths.candidate_free_guards && reads_no_candidate(in, app->args[0]);
    return std::make_shared<const LeadGuard>(LeadGuard{std::move(guard), std::move(param), std::move(rest), free});
}

} // namespace

detail::ElementPeek detail::held_cell_peek(std::shared_ptr<const std::optional<Value>> cell) {
    ElementPeek p;
    p.read = std::move(cell);
    p.peek_fn = [](const void* r) -> const Value* {
        const auto& held = *static_cast<const std::optional<Value>*>(r);
        return held ? &*held : nullptr;
    };
    return p;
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
                                                    ? lead_guard(*this, *let.expr, def.id)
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
    const runtime::CompiledExprFn* led = led_let_guard(*this, let, *inner);
    CompiledExpr f = writes_like(
        make_compiled(LetScope{std::move(cell), std::move(body), let_definition_peek(*this, def), led}), inner);
    return inner->never_false() ? never_false(std::move(f)) : f;
}

} // namespace tavix::engine::evaluator
