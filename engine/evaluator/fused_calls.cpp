// Direct calls of user-defined operators: the arguments put into the parameters' registers and
// the body called, without evaluating the definition to its lambda or an argument list.
#include "engine/evaluator/analyses.hpp"
#include "engine/evaluator/call_memo.hpp"
#include "engine/evaluator/fused.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::fused {

namespace {

// An action's wrapper's part of a direct call: the replay guide disarmed, the step named
// while metadata is collected.
[[gnu::always_inline]] inline void enter_action(Env& env, const Name& name) {
    env.guide_armed = false;
    Storage& s = *env.storage;
    if (s.collects_metadata() && !s.action_taken) s.action_taken = name;
}

// A direct call's body once `c.enter` put the arguments in place (false: an argument's error
// in the result): its Boolean without a result object where it answers one, its error with the
// call site appended.
template <typename Call> EvalResult call_entered(const Call& c, Env& env) {
    EvalResult r; // the one result object, returned in place
    if (!c.enter(env, r)) return r;
    if (c.body->has_truth()) {
        const Truth t = c.body->truth(env, r);
        if (t != Truth::Other) {
            *r = Value::boolean(t == Truth::True);
            return r;
        }
    } else {
        r = call(c.body, env);
    }
    if (!r) r.error().push_reference(c.id);
    return r;
}

// The body's result once the arguments are in place, built where it is returned (no result
// object assigned over): its Boolean where it answers one, its error with the call site.
[[gnu::noinline]] inline EvalResult truth_result(const CompiledExpr& body, IrId id, Env& env) {
    EvalResult r;
    const Truth t = body->truth(env, r);
    if (t != Truth::Other)
        *r = Value::boolean(t == Truth::True);
    else if (!r)
        r.error().push_reference(id);
    return r;
}
[[gnu::always_inline]] inline EvalResult body_result(const CompiledExpr& body, IrId id, Env& env) {
    if (body->has_truth()) return truth_result(body, id, env);
    EvalResult r = call(body, env);
    if (!r) r.error().push_reference(id);
    return r;
}

template <typename Call> Truth truth_entered(const Call& c, Env& env, EvalResult& out) {
    if (!c.enter(env, out)) return Truth::Other;
    if (c.answer) {
        if (const Value* v = c.answer->peek(); v != nullptr && v->identical(Value::boolean(v->bool_value()))) {
            TAVIX_PATH_SERVED(peeked_bodies);
            return v->bool_value() ? Truth::True : Truth::False;
        }
        TAVIX_PATH_FELL_BACK(peeked_bodies);
    }
    const Truth t = evaluate_truth(c.body, env, out);
    if (t == Truth::Other && !out) out.error().push_reference(c.id);
    return t;
}

// The arguments a call just put into its parameters' registers (null for a register that
// holds an error, which only a call entered again while the body ran can leave), and how many:
// the operator's parameters, as many as its memo's arity (`memo_analyses`). Readers of `at`
// go as far as this count, which the one-parameter call knows when compiled.
[[gnu::always_inline]] inline std::size_t memo_arguments(const RegisterRef& param,
                                                         std::array<const Value*, CallMemo::kMaxArity>& at) {
    at[0] = param->slot ? &*param->slot : nullptr;
    return 1;
}
[[gnu::always_inline]] inline std::size_t memo_arguments(const std::vector<RegisterRef>& params,
                                                         std::array<const Value*, CallMemo::kMaxArity>& at) {
    for (std::size_t i = 0; i < params.size(); ++i) at[i] = params[i]->slot ? &*params[i]->slot : nullptr;
    return params.size();
}

// The words of the arguments a lookup missed, to keep the body's result for them: the
// registers still hold them after the body ran unless a call of the same operator inside it
// put others there, and then nothing is kept.
struct MissedArguments {
    std::array<std::uint64_t, CallMemo::kMaxArity> words;
    std::size_t slot = 0;
    std::uint64_t epoch = 0;

    [[gnu::always_inline]] void take(const CallMemo& memo, const std::array<const Value*, CallMemo::kMaxArity>& at,
                                     std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) words[i] = at[i]->word();
        epoch = memo.epoch();
    }
    template <typename Call>
    [[gnu::always_inline]] void keep(const Call& c, CallMemo& memo, const Value& result) const {
        std::array<const Value*, CallMemo::kMaxArity> at;
        const std::size_t n = memo_arguments(c.params_of(), at);
        for (std::size_t i = 0; i < n; ++i)
            if (at[i] == nullptr || at[i]->word() != words[i]) return;
        memo.keep(slot, at.data(), result, epoch);
    }
};

// A call of an operator whose results are kept per state (switch `call_memos`): the arguments
// go into the registers as without the memo, then the kept result of the same arguments'
// words answers; otherwise the body runs and a result (not an error) is kept.
template <typename Call> [[gnu::noinline]] EvalResult memo_call(const Call& c, CallMemo& memo, Env& env) {
    EvalResult r;
    if (!c.enter(env, r)) return r;
    std::array<const Value*, CallMemo::kMaxArity> at;
    const std::size_t arity = memo_arguments(c.params_of(), at);
    MissedArguments missed;
    if (const Value* kept = memo.find(at.data(), missed.slot)) {
        TAVIX_PATH_SERVED(call_memos);
        *r = *kept;
        return r;
    }
    TAVIX_PATH_FELL_BACK(call_memos);
    missed.take(memo, at, arity);
    r = body_result(c.body, c.id, env);
    if (r) missed.keep(c, memo, *r);
    return r;
}

template <typename Call> [[gnu::noinline]] Truth memo_truth(const Call& c, CallMemo& memo, Env& env, EvalResult& out) {
    if (!c.enter(env, out)) return Truth::Other;
    std::array<const Value*, CallMemo::kMaxArity> at;
    const std::size_t arity = memo_arguments(c.params_of(), at);
    MissedArguments missed;
    if (const Value* kept = memo.find(at.data(), missed.slot)) {
        TAVIX_PATH_SERVED(call_memos);
        if (kept->word() == Value::kTrueWord) return Truth::True;
        if (kept->word() == Value::kFalseWord) return Truth::False;
        out = *kept;
        return Truth::Other;
    }
    TAVIX_PATH_FELL_BACK(call_memos);
    missed.take(memo, at, arity);
    const Truth t = evaluate_truth(c.body, env, out);
    if (t != Truth::Other)
        missed.keep(c, memo, Value::boolean(t == Truth::True));
    else if (out)
        missed.keep(c, memo, *out);
    else
        out.error().push_reference(c.id);
    return t;
}

// Puts an argument read where it is held into a parameter's register; a register that holds
// the same word already (the same bound value as the call before) is left alone, without a
// copy and a release (switch `held_arguments`).
[[gnu::always_inline]] inline void put_held(Register& r, const Value& v) {
    if (!r.slot)
        r.slot = v;
    else if (!r.slot->identical(v))
        *r.slot = v;
}

// A call of a user-defined operator of one parameter, its definition resolved when compiled
// (`FusedCompiler::direct_call`).
template <bool HeldInPlace> struct DirectCall {
    Operand arg;
    RegisterRef param;
    CompiledExpr body;
    Name name;
    bool action; // the definition's wrapper names the step
    IrId id;
    // `peeked_bodies`: the body as an operand held where it is (an element or field read, an
    // integer operation of held operands), peeked once the argument is in its register; its
    // closure where the peek gives nothing.
    std::optional<detail::ElementPeek> answer;

    const RegisterRef& params_of() const noexcept { return param; }

    // The argument in the parameter's register, the wrapper's part done: false when the
    // argument failed, with its error in `out`.
    [[gnu::always_inline]] bool enter(Env& env, EvalResult& out) const {
        if (const Value* held = arg.peek()) {
            // `HeldInPlace`: `held_arguments`, and the argument reads no parameter of the operator.
            if constexpr (HeldInPlace)
                put_held(*param, *held);
            else
                put(*param, *held);
        } else {
            EvalResult v = arg.eval(env);
            if (!v) {
                out = std::move(v);
                return false;
            }
            param->slot = std::move(*v);
        }
        if (action) enter_action(env, name);
        return true;
    }

    EvalResult operator()(Env& env) const {
        if constexpr (HeldInPlace) {
            if (const Value* held = arg.peek()) {
                TAVIX_PATH_SERVED(held_arguments);
                put_held(*param, *held);
                if (action) enter_action(env, name);
                if (answer) {
                    if (const Value* v = answer->peek()) {
                        TAVIX_PATH_SERVED(peeked_bodies);
                        return *v;
                    }
                    TAVIX_PATH_FELL_BACK(peeked_bodies);
                }
                return body_result(body, id, env);
            }
            TAVIX_PATH_FELL_BACK(held_arguments);
        }
        return call_entered(*this, env);
    }
    Truth truth(Env& env, EvalResult& out) const { return truth_entered(*this, env, out); }
};

// The most arguments a call puts into registers from the stack; a call of more keeps the
// general call (through the site's own argument list).
inline constexpr std::size_t kMaxDirectArity = 8;

// The arguments of a call of several, evaluated left to right into an array on the stack
// before any register is written: an argument may read a parameter of the same operator (an
// operator handed to itself), which must still hold the enclosing call's value then, and a
// call that comes back to the same site while they are evaluated needs nothing of its own.
// False with the first failing argument's error in `out`.
struct StackArguments {
    std::array<Value, kMaxDirectArity> values;

    [[gnu::always_inline]] bool evaluate(const std::vector<Operand>& args, Env& env, EvalResult& out) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (const Value* held = args[i].peek()) {
                values[i] = *held;
                continue;
            }
            EvalResult v = args[i].eval(env);
            if (!v) {
                out = std::move(v);
                return false;
            }
            values[i] = std::move(*v);
        }
        return true;
    }
};

// A call of a user-defined operator of 2 to `kMaxDirectArity` parameters, its definition
// resolved when compiled: `DirectCall` for several arguments.
template <bool HeldInPlace> struct DirectCalls {
    std::vector<Operand> args;
    std::vector<RegisterRef> params; // as many
    CompiledExpr body;
    Name name;
    bool action;
    IrId id;
    std::optional<detail::ElementPeek> answer; // as `DirectCall`'s

    const std::vector<RegisterRef>& params_of() const noexcept { return params; }
    // `HeldInPlace`: `held_arguments`, and no argument reads a parameter of the operator.
    // Where every argument is held where it is, each register takes its word from there, the
    // array on the stack not needed (a place an argument is held in is a register, a variable,
    // a cell or a literal, which the others' peeks do not change).
    [[gnu::always_inline]] bool enter(Env& env, EvalResult& out) const {
        if constexpr (HeldInPlace) {
            if (enter_held()) {
                if (action) enter_action(env, name);
                return true;
            }
        }
        StackArguments stack;
        if (!stack.evaluate(args, env, out)) return false;
        for (std::size_t i = 0; i < params.size(); ++i) put(*params[i], std::move(stack.values[i]));
        if (action) enter_action(env, name);
        return true;
    }

    // Every argument peeked and put; false (nothing put) where one is not held.
    [[gnu::always_inline]] bool enter_held() const {
        std::array<const Value*, kMaxDirectArity> at;
        const std::size_t n = args.size();
        for (std::size_t i = 0; i < n; ++i)
            if ((at[i] = args[i].peek()) == nullptr) return false;
        for (std::size_t i = 0; i < n; ++i) put_held(*params[i], *at[i]);
        return true;
    }

    EvalResult operator()(Env& env) const {
        TAVIX_PATH_SERVED(register_calls);
        if constexpr (HeldInPlace) {
            if (enter_held()) {
                TAVIX_PATH_SERVED(held_arguments);
                if (action) enter_action(env, name);
                if (answer) {
                    if (const Value* v = answer->peek()) {
                        TAVIX_PATH_SERVED(peeked_bodies);
                        return *v;
                    }
                    TAVIX_PATH_FELL_BACK(peeked_bodies);
                }
                return body_result(body, id, env);
            }
            TAVIX_PATH_FELL_BACK(held_arguments);
        }
        return call_entered(*this, env);
    }
    Truth truth(Env& env, EvalResult& out) const { return truth_entered(*this, env, out); }
};

// A direct call of an operator whose results are kept per state (`call_memos`); the call's
// own ways once the memo stopped.
template <typename Call> struct MemoisedCall {
    Call call;
    CallMemoRef memo;

    EvalResult operator()(Env& env) const {
        if (memo->on()) return memo_call(call, *memo, env);
        return call(env);
    }
    Truth truth(Env& env, EvalResult& out) const {
        if (memo->on()) return memo_truth(call, *memo, env, out);
        return call.truth(env, out);
    }
};

template <typename Call> CompiledExpr direct_or_memoised(Call call, CallMemoRef memo) {
    if (memo) return make_compiled(MemoisedCall<Call>{std::move(call), std::move(memo)});
    return make_compiled(std::move(call));
}

// A call of a user-defined operator of 2 to `kMaxDirectArity` arguments whose lambda is known
// only when the call runs (an operator passed as a parameter, one reached through an
// instance, a definition under a site switch): the arguments onto the stack, then the
// definition to its lambda, the arguments into its registers, its body; the call site is
// appended to an error of the body, as the general call does.
struct RegisterCall {
    std::vector<Operand> args;
    CompiledExpr def;
    IrId id;

    EvalResult operator()(Env& env) const {
        TAVIX_PATH_SERVED(register_calls);
        StackArguments stack;
        EvalResult r;
        if (!stack.evaluate(args, env, r)) return r;
        EvalResult f = call(def, env);
        if (!f) return f;
        const runtime::LambdaPayload& lambda = f->as_lambda();
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i >= lambda.params.size()) detail::index_out_of_bounds(lambda.params.size(), i);
            put(*lambda.params[i], std::move(stack.values[i]));
        }
        r = call(lambda.body, env);
        if (!r) r.error().push_reference(id);
        return r;
    }
};

} // namespace

// `op(a, ...)` of an operator defined as a lambda of as many parameters (at most
// `kMaxDirectArity`), an action's or a plain definition's: the arguments go into the
// parameters' registers and the body is called, without evaluating the definition to its
// lambda value first. An action's wrapper does what it does for a lambda (disarms the
// guide, names the step). Anything else (a memo, an instance's context, a site switch on
// the lambda, another arity) evaluates the definition: a call of several arguments still
// from the stack (`RegisterCall`), one of one argument through the general call.
std::optional<CompiledExpr> FusedCompiler::direct_call(const LookupDefinition& entry) {
    const std::size_t n = args_.size();
    if (n == 0 || n > kMaxDirectArity) return std::nullopt;
    const std::optional<Direct> direct = direct_of(entry);
    if (!direct && n == 1) return std::nullopt;
    std::vector<Operand> operands;
    for (const TavixEx& arg : app_.args) operands.push_back(operand(arg));
    if (!direct) return make_compiled(RegisterCall{std::move(operands), in_.compile_def(entry), app_.id});
    // The same registers and body the lambda value holds (both are shared by id).
    std::vector<RegisterRef> params;
    for (const ir::TavixLambdaParameter& p : direct->lambda->params) params.push_back(in_.get_or_create_param(p));
    CompiledExpr body = in_.compile(*direct->lambda->expr);
    const bool action = direct->def->qualifier == ir::OpQualifier::Action;
    const bool in_place = runtime::fast_paths().held_arguments && reads_no_parameter(*direct->lambda);
    std::optional<detail::ElementPeek> answer;
    if (in_place && runtime::fast_paths().peeked_bodies) answer = body_peek(*direct->lambda->expr);
    // A body answered from its peek costs less than the memo.
    CallMemoRef memo = answer || action ? nullptr : in_.call_memo(*direct->def, *direct->lambda, body);
    if (n == 1) {
        if (in_place)
            return direct_or_memoised(DirectCall<true>{std::move(operands[0]), std::move(params[0]), std::move(body),
                                                       direct->def->name, action, app_.id, std::move(answer)},
                                      memo);
        return direct_or_memoised(DirectCall<false>{std::move(operands[0]), std::move(params[0]), std::move(body),
                                                    direct->def->name, action, app_.id, std::move(answer)},
                                  memo);
    }
    if (in_place)
        return direct_or_memoised(DirectCalls<true>{std::move(operands), std::move(params), std::move(body),
                                                    direct->def->name, action, app_.id, std::move(answer)},
                                  memo);
    return direct_or_memoised(DirectCalls<false>{std::move(operands), std::move(params), std::move(body),
                                                 direct->def->name, action, app_.id, std::move(answer)},
                              memo);
}

// The peek of an operator's body held where it is once the arguments are in their registers:
// a field read of a held record, an element read, an operand; nothing for any other body.
std::optional<detail::ElementPeek> FusedCompiler::body_peek(const TavixEx& body) {
    if (std::optional<FieldRead> f = field_read(body)) {
        if (f->element ? !held_read(*f->element) : f->whole.from == Operand::From::Closure) return std::nullopt;
        detail::ElementPeek p;
        p.read = std::make_shared<const FieldRead>(std::move(*f));
        p.peek_fn = [](const void* r) { return static_cast<const FieldRead*>(r)->peek(); };
        return p;
    }
    return list_peek(body);
}

// Whether no argument of the call reads a parameter of `lambda` (the call is not inside the
// operator's own body, nor hands the operator one of its own parameters).
bool FusedCompiler::reads_no_parameter(const ir::TavixLambda& lambda) const {
    IdSet names;
    for (const TavixEx& arg : app_.args) collect_name_refs(arg, names);
    for (const IrId n : names) {
        const LookupDefinition* entry = in_.table.find(n);
        const ir::TavixLambdaParameter* p = entry != nullptr ? entry->param() : nullptr;
        if (p == nullptr) continue;
        for (const ir::TavixLambdaParameter& own : lambda.params)
            if (own.id == p->id) return false;
    }
    return true;
}

// The definition and its lambda when the call can go to the lambda's body directly.
std::optional<FusedCompiler::Direct> FusedCompiler::direct_of(const LookupDefinition& entry) const {
    const OpDef* def = detail::entry_opdef(entry);
    if (def == nullptr || detail::imported_through_instance(entry)) return std::nullopt;
    const auto* lambda = def->expr.as<ir::TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != args_.size() || !unswitched(def->expr)) return std::nullopt;
    const ir::OpQualifier q = def->qualifier;
    if (q != ir::OpQualifier::Action && q != ir::OpQualifier::Def && q != ir::OpQualifier::PureDef) return std::nullopt;
    return Direct{def, lambda};
}

} // namespace tavix::engine::evaluator::fused

namespace tavix::engine::evaluator {

std::optional<CompiledExpr> detail::compile_direct_call(Interpreter& in, const ir::TavixApp& app,
                                                        const LookupDefinition& entry,
                                                        const std::vector<CompiledExpr>& args) {
    return fused::FusedCompiler(in, app, args, nullptr).direct_call(entry);
}

} // namespace tavix::engine::evaluator
