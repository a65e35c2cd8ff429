#pragma once
// What values need of the evaluator: the environment type (only passed through), a compiled
// expression as a shared callable, and the parameter registers of lambdas. The evaluator
// owns the real definitions; values only hold, share and call them.
#include "engine/ir/ir_id.hpp"
#include "engine/ir/tavix_error.hpp"

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavix::engine::evaluator {
class Env;
}

namespace tavix::engine::runtime {

class Value;
using Env = evaluator::Env;
using EvalResult = std::expected<Value, ir::TavixError>;

// A compiled expression: called with the evaluation environment, yields a value or an error.
//
// The closure sits in the same allocation as the handle's object and is reached through one
// plain function pointer (no `std::function` in between: the model checker makes tens of
// such calls per state). An expression may carry the id it names as the origin of an error
// that leaves it with an empty trace; that check is the same as a wrapping closure's, made
// without a second call.
class CompiledExprFn;
using CompiledExpr = std::shared_ptr<const CompiledExprFn>;

// What an evaluation may write of what a storage snapshot keeps (next-state values, picks,
// step metadata): nothing, only step metadata (and that only while the storage collects it),
// or anything. A conjunction of actions takes its snapshot just before the first conjunct
// that may write; whatever the compiler does not know is `Anything`.
enum class Writes : std::uint8_t { Nothing = 0, Metadata = 1, Anything = 2 };
constexpr Writes most(Writes a, Writes b) noexcept {
    return a < b ? b : a;
}

// How an evaluation that should give a Boolean came out, for callers that only branch on it:
// false, true, or Other: the result is in the caller's result object (an error, a value of
// another kind, or a Boolean given the general way).
enum class Truth : std::uint8_t { False = 0, True = 1, Other = 2 };

class CompiledExprFn {
public:
    CompiledExprFn(const CompiledExprFn&) = delete;
    CompiledExprFn& operator=(const CompiledExprFn&) = delete;

    // Defined in value.hpp, where the result type is complete.
    [[nodiscard]] EvalResult operator()(Env& env) const;
    // The same evaluation, a Boolean result given as False or True with no result object
    // made, or Other with the result in `out` (an error with this expression's origin, as
    // `operator()` gives it).
    // Only for an object that `has_truth`: a closure that answers Booleans without building
    // results (a fused comparison, a conjunction of them).
    bool has_truth() const noexcept { return truth_ != nullptr; }
    [[nodiscard]] Truth truth(Env& env, EvalResult& out) const;
    // The answer as far as what is held tells it (registers, rows, cells), with nothing done:
    // False or True where evaluating would give that Boolean and write nothing, Other where it
    // must be evaluated. Only for an object that `has_peek` (a guard that reads a row's slot, a
    // conjunction led by one).
    bool has_peek() const noexcept { return peek_ != nullptr; }
    [[nodiscard]] Truth peek(Env& env) const noexcept { return peek_(*this, env); }
    // What leads the evaluation where its answer can be peeked: a conjunction's first guard
    // (`rest` evaluates the others once it held), or the expression itself when it has a
    // peek (nothing left once it held); null otherwise.
    const CompiledExprFn* lead() const noexcept { return lead_ != nullptr ? lead_(*this) : (peek_ ? this : nullptr); }
    [[nodiscard]] Truth rest(Env& env, EvalResult& out) const;
    // A guard `cmp(x[k], literal)` reading a flat row's slot at the key a parameter's register
    // or a bound name's cell holds: that place (null for any other expression), and the answers
    // for the integer keys from `key` on, below `to`, as the row holds it now with the key not
    // written: `key` moved past those it rejects; True where the row accepts the key it stopped
    // at, Other where that one must be asked, False where it rejects every one (`key` at `to`).
    const void* key_place() const noexcept { return key_place_ != nullptr ? key_place_(*this) : nullptr; }
    [[nodiscard]] Truth scan_keys(std::int64_t& key, std::int64_t to) const noexcept {
        return scan_keys_(*this, key, to);
    }

    bool has_origin() const noexcept { return has_origin_; }
    // Every error leaving it has a non-empty trace (it names an origin itself, or only
    // passes on errors of expressions that do), so a wrapper naming one would do nothing.
    bool traced() const noexcept { return traced_; }
    // These two only for an object no one else holds yet: compiling owns it until it is
    // shared.
    void set_origin(ir::IrId id) noexcept {
        origin_ = id;
        has_origin_ = true;
        traced_ = true;
    }
    void mark_traced() noexcept { traced_ = true; }
    // What evaluating it may write, and what calling the lambda it yields may write.
    Writes writes() const noexcept { return writes_; }
    Writes call_writes() const noexcept { return call_writes_; }
    void set_writes(Writes evaluating, Writes calling = Writes::Anything) noexcept {
        writes_ = evaluating;
        call_writes_ = calling;
    }
    // It yields true or an error, never false (an assignment): a conjunction need not be
    // able to put back what it wrote once only such conjuncts are left.
    bool never_false() const noexcept { return never_false_; }
    void mark_never_false() noexcept { never_false_ = true; }
    // A false result leaves what a snapshot keeps as it found it, step metadata aside (which
    // counts only while the storage collects it): it yields no false, writes at most step
    // metadata, or puts back what it wrote (a conjunction of actions, a choice among them). A
    // choice among such alternatives needs no snapshot of its own. `call_rolls_back`: the same
    // of calling the lambda it yields.
    bool rolls_back() const noexcept { return rolls_back_ || never_false_ || writes_ != Writes::Anything; }
    bool call_rolls_back() const noexcept { return call_rolls_back_ || call_writes_ != Writes::Anything; }
    void mark_rolls_back(bool evaluating, bool calling = false) noexcept {
        rolls_back_ = evaluating;
        call_rolls_back_ = calling;
    }
    // A new object with the same closure (the same cells and registers), for a small closure
    // made to be copied; null for the others.
    std::shared_ptr<CompiledExprFn> copy() const {
        if (!copy_) return nullptr;
        std::shared_ptr<CompiledExprFn> c = copy_(*this);
        c->set_writes(writes_, call_writes_);
        c->never_false_ = never_false_;
        c->mark_rolls_back(rolls_back_, call_rolls_back_);
        return c;
    }

protected:
    using Run = EvalResult (*)(const CompiledExprFn& self, Env& env);
    using Copy = std::shared_ptr<CompiledExprFn> (*)(const CompiledExprFn& self);
    using TruthOf = Truth (*)(const CompiledExprFn& self, Env& env, EvalResult& out);
    using PeekOf = Truth (*)(const CompiledExprFn& self, Env& env) noexcept;
    using LeadOf = const CompiledExprFn* (*)(const CompiledExprFn& self) noexcept;
    using KeyPlaceOf = const void* (*)(const CompiledExprFn& self) noexcept;
    using ScanKeysOf = Truth (*)(const CompiledExprFn& self, std::int64_t& key, std::int64_t to) noexcept;
    CompiledExprFn(Run run, Copy copy, TruthOf truth, PeekOf peek, LeadOf lead, TruthOf rest, KeyPlaceOf key_place,
                   ScanKeysOf scan_keys) noexcept
        : run_(run), copy_(copy), truth_(truth), peek_(peek), lead_(lead), rest_(rest), key_place_(key_place),
          scan_keys_(scan_keys) {}
    ~CompiledExprFn() = default;

private:
    void stamp_origin(EvalResult& r) const;

    Run run_;
    Copy copy_;
    TruthOf truth_;
    PeekOf peek_;
    LeadOf lead_;
    TruthOf rest_;
    KeyPlaceOf key_place_;
    ScanKeysOf scan_keys_;
    ir::IrId origin_ = 0;
    bool has_origin_ = false;
    bool traced_ = false;
    Writes writes_ = Writes::Anything;
    Writes call_writes_ = Writes::Anything;
    bool never_false_ = false;
    bool rolls_back_ = false;
    bool call_rolls_back_ = false;
};

// The object of a compiled expression around the closure `F` (`EvalResult(Env&)`, and
// optionally `Truth truth(Env&, EvalResult&) const`, the same evaluation answering Booleans,
// `Truth peek(Env&) const noexcept`, its answer from what is held, and `lead()` with
// `Truth rest(Env&, EvalResult&) const`, the guard it starts with and the evaluation after it).
// A closure with only `truth` gets its general result from it: a Boolean for False or True,
// the result object otherwise.
template <typename F, bool Copyable = false> class CompiledExprOf final : public CompiledExprFn {
    static constexpr bool kTruth = requires(const F& f, Env& env, EvalResult& out) {
        { f.truth(env, out) } -> std::same_as<Truth>;
    };
    static constexpr bool kCall = requires(const F& f, Env& env) { f(env); };
    static constexpr bool kPeek = requires(const F& f, Env& env) {
        { f.peek(env) } -> std::same_as<Truth>;
    };
    static constexpr bool kLead = requires(const F& f, Env& env, EvalResult& out) {
        { f.lead() } -> std::same_as<const CompiledExprFn*>;
        { f.rest(env, out) } -> std::same_as<Truth>;
    };
    static constexpr bool kKeyed = requires(const F& f, std::int64_t& k) {
        { f.key_place() } -> std::same_as<const void*>;
        { f.scan_keys(k, k) } -> std::same_as<Truth>;
    };
    static_assert(kCall || kTruth, "a compiled closure answers a result or a Boolean");

public:
    explicit CompiledExprOf(F f)
        : CompiledExprFn(&CompiledExprOf::run, Copyable ? &CompiledExprOf::copy_of : nullptr, truth_pointer(),
                         peek_pointer(), kLead ? &CompiledExprOf::lead_of : nullptr,
                         kLead ? &CompiledExprOf::rest_of : nullptr, kKeyed ? &CompiledExprOf::key_place_of : nullptr,
                         kKeyed ? &CompiledExprOf::scan_keys_of : nullptr),
          f_(std::move(f)) {}

    // A new object owned through its base with a function pointer as deleter: the shared
    // pointer's control block is one type for every closure, compiled once, where
    // `make_shared` compiled a block, its allocator and its casts for each closure's type.
    template <typename G> static std::shared_ptr<CompiledExprFn> owned(G&& f) {
        return std::shared_ptr<CompiledExprFn>(static_cast<CompiledExprFn*>(new CompiledExprOf(std::forward<G>(f))),
                                               &CompiledExprOf::destroy);
    }

private:
    static void destroy(CompiledExprFn* self) noexcept { delete static_cast<CompiledExprOf*>(self); }
    // Defined in value.hpp, where the result type is complete.
    [[nodiscard]] static EvalResult run(const CompiledExprFn& self, Env& env);
    [[nodiscard]] static Truth truth_of(const CompiledExprFn& self, Env& env, EvalResult& out);
    static constexpr TruthOf truth_pointer() noexcept {
        if constexpr (kTruth)
            return &CompiledExprOf::truth_of;
        else
            return nullptr;
    }
    static Truth peek_of(const CompiledExprFn& self, Env& env) noexcept {
        if constexpr (kPeek)
            return static_cast<const CompiledExprOf&>(self).f_.peek(env);
        else
            return Truth::Other;
    }
    static const CompiledExprFn* lead_of(const CompiledExprFn& self) noexcept {
        if constexpr (kLead)
            return static_cast<const CompiledExprOf&>(self).f_.lead();
        else
            return nullptr;
    }
    [[nodiscard]] static Truth rest_of(const CompiledExprFn& self, Env& env, EvalResult& out);
    static const void* key_place_of(const CompiledExprFn& self) noexcept {
        if constexpr (kKeyed)
            return static_cast<const CompiledExprOf&>(self).f_.key_place();
        else
            return nullptr;
    }
    static Truth scan_keys_of(const CompiledExprFn& self, std::int64_t& key, std::int64_t to) noexcept {
        if constexpr (kKeyed)
            return static_cast<const CompiledExprOf&>(self).f_.scan_keys(key, to);
        else
            return Truth::Other;
    }
    static constexpr PeekOf peek_pointer() noexcept {
        if constexpr (kPeek)
            return &CompiledExprOf::peek_of;
        else
            return nullptr;
    }
    static std::shared_ptr<CompiledExprFn> copy_of(const CompiledExprFn& self) {
        if constexpr (Copyable)
            return owned(static_cast<const CompiledExprOf&>(self).f_);
        else
            return nullptr;
    }
    F f_;
};

// A compiled expression around the closure `fn`.
template <typename F> CompiledExpr compiled_closure(F&& fn) {
    return CompiledExprOf<std::decay_t<F>>::owned(std::forward<F>(fn));
}
// The same for a small closure that may be copied: a reader of a register, say, which every
// reference can then hold with its own error origin instead of behind a wrapper.
template <typename F> CompiledExpr copyable_compiled_closure(F&& fn) {
    return CompiledExprOf<std::decay_t<F>, true>::owned(std::forward<F>(fn));
}

// One lambda parameter's register, shared by the lambda value and by every compiled reference
// to that parameter; defined in lambda.hpp.
struct ParamRegister;
using ParamRegisterRef = std::shared_ptr<ParamRegister>;

} // namespace tavix::engine::runtime
