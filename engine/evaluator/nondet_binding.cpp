// Bindings of `oneOf(set)`: the picker answering, retries on a false body, the pick recorded in
// the step metadata; a small range or set walked candidate by candidate in the cell, led by the
// body's guard where it has one; replay's pinned and searched picks (nondet_replay.cpp).
#include "engine/evaluator/nondet_internal.hpp"

#include "engine/evaluator/hooks.hpp"
#include "engine/runtime/fast_paths.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator {
namespace {

// Puts the element of the set at a candidate position into the cell: a plain position (what
// the backtracking picker hands out nearly always) or any index. False, with the error in
// `failed`, when there is no element.
bool bind_element(detail::CellScope& scope, EvalResult element, EvalResult& failed) {
    if (!element) {
        failed = std::move(element);
        return false;
    }
    scope.bind(std::move(*element));
    return true;
}
bool bind_candidate(detail::CellScope& scope, const Value& set, nondet::PlainPosition at, EvalResult& failed) {
    // An integer range (`to`) has its element at hand, as `at_indexes` computes it.
    if (set.is(runtime::Kind::Interval)) {
        scope.bind(Value::integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(set.low()) + at.index)));
        return true;
    }
    return bind_element(scope, set.at_position(at.index), failed);
}
bool bind_candidate(detail::CellScope& scope, const Value& set, const Indexes& at, EvalResult& failed) {
    return bind_element(scope, set.at_indexes(at), failed);
}

// The binding without a replay guide: the body is evaluated for candidates until it is not
// false; its last result, or false.
[[nodiscard]] EvalResult unguided(Env& env, const Value& set, const CompiledExpr& body, BindingCell& cell,
                                  const Name& name, bool positions) {
    std::optional<detail::CellScope> scope;
    EvalResult result = Value::boolean(false);
    bool element_failed = false;
    auto picked = detail::pick_until(env, set, positions, [&](const auto& at) {
        if (!scope) scope.emplace(cell);
        if (!bind_candidate(*scope, set, at, result)) {
            element_failed = true;
            return false;
        }
        EvalResult r = call(body, env);
        // A false result is kept as the initial false: only the last one is given back.
        if (detail::is_false(r)) return true;
        result = std::move(r);
        return false;
    });
    if (!picked) return std::unexpected(std::move(picked).error());
    if (!*picked) return Value::boolean(false);
    if (element_failed) return result;
    // Picks are only recorded while metadata is collected; the scope empties the cell anyway.
    if (env.storage->collects_metadata()) detail::track(env, name, scope->take());
    return result;
}

// The elements of a small concrete set in its order, kept per binding site: the same set (the
// same cell, which `seen` holds alive, so that its word names it alone) is often picked from
// at every state, the set of processes, say, and a set that changes with the state (the
// messages in flight) is picked from again for each successor of the state. A set is listed
// once it has been picked from `kListedAfter` times in a row: its elements' places in the set
// (which `seen` keeps as they are, a set's payload never changing), so that listing copies no
// value, and reading a candidate is no lookup by its position.
struct KeptElements {
    static constexpr std::uint32_t kListedAfter = 64;
    Value seen;                         // the set picked from last; the integer 0 before the first
    std::uint32_t repeats = 0;          // evaluations in a row on `seen`, up to `kListedAfter`
    std::vector<const Value*> elements; // `seen`'s elements once it is listed
    bool busy = false;                  // a binding entered again while its list is in use reads the set itself
};
using KeptElementsRef = std::shared_ptr<KeptElements>;

// The most elements a range or a set may have to be picked from by `small_binding`.
constexpr std::uint64_t kSmallDomain = 1024;

// Clears the binding's cell (empty on entry) however its evaluation ends.
class ClearedOnExit {
public:
    explicit ClearedOnExit(BindingCell& cell) noexcept : cell_(cell) {}
    ClearedOnExit(const ClearedOnExit&) = delete;
    ClearedOnExit& operator=(const ClearedOnExit&) = delete;
    ~ClearedOnExit() { cell_.slot.reset(); }

private:
    BindingCell& cell_;
};

// Frees the kept list for the next evaluation however this one ends.
class KeptInUse {
public:
    explicit KeptInUse(KeptElements* kept) noexcept : kept_(kept) {
        if (kept_ != nullptr) kept_->busy = true;
    }
    KeptInUse(const KeptInUse&) = delete;
    KeptInUse& operator=(const KeptInUse&) = delete;
    ~KeptInUse() {
        if (kept_ != nullptr) kept_->busy = false;
    }

private:
    KeptElements* kept_;
};

// A candidate's answer in `small_binding`: true when the body was false (a false result is
// kept as the initial false: only the last one is given back), so another one is tried.
[[gnu::always_inline]] inline bool try_next(Truth& answer, const EvalResult& out) {
    if (answer == Truth::False || (answer == Truth::Other && detail::is_false(out))) {
        answer = Truth::False;
        return true;
    }
    return false;
}

// The rest of `small_binding` after a candidate whose body was false, when the body has put
// another picker in place: that picker answers as `pick_until` lets it. `element_failed` when
// a position had no element (its error in `out`).
[[gnu::noinline, gnu::cold]] Truth retry_elsewhere(Env& env, const Value& set, const CompiledExpr& body, Value& bound,
                                                   Indexes tried, std::size_t point, EvalResult& out,
                                                   bool& element_failed) {
    Truth answer = Truth::False;
    std::optional<Selection> next = env.picker.retry(Selection(nondet::BacktrackingSelection{std::move(tried), point}));
    while (next) {
        EvalResult element = set.at_indexes(next->indexes());
        if (!element) {
            out = std::move(element);
            element_failed = true;
            return Truth::Other;
        }
        bound = std::move(*element);
        answer = evaluate_truth(body, env, out);
        if (!try_next(answer, out)) return answer;
        next = env.picker.retry(std::move(*next));
    }
    return answer;
}

// The rest of `small_binding` from a position the range or the list does not answer (one that
// is not plain, or past the set's end): the loop of `pick_until` with the set's own lookup,
// which panics as it does for any picker. `element_failed` when a position had no element.
[[gnu::noinline, gnu::cold]] Truth rest_by_lookup(Env& env, const Value& set, const CompiledExpr& body, Value& bound,
                                                  std::size_t point, EvalResult& out, bool& element_failed) {
    nondet::BacktrackingPicker* direct = env.picker.as_backtracking();
    Indexes tried;
    while (true) {
        const std::optional<nondet::PlainPosition> plain = direct->plain(point);
        if (!plain) tried = direct->indexes(point);
        EvalResult element = plain ? set.at_position(plain->index) : set.at_indexes(tried);
        if (!element) {
            out = std::move(element);
            element_failed = true;
            return Truth::Other;
        }
        bound = std::move(*element);
        Truth answer = evaluate_truth(body, env, out);
        if (!try_next(answer, out)) return answer;
        direct = env.picker.as_backtracking();
        if (direct == nullptr) {
            if (plain) tried = Indexes::normal(plain->index, plain->bound);
            return retry_elsewhere(env, set, body, bound, std::move(tried), point, out, element_failed);
        }
        if (!direct->advance(point)) return answer;
    }
}

// Writes the integer `v` into the cell's candidate. The candidates of a range are integers, so
// the old one is nearly always an inline word: it owns nothing, and neither does the new word,
// so the write releases nothing (the old value held in storage never destroyed, on purpose).
[[gnu::always_inline]] inline void put_integer(Value& bound, std::int64_t v) {
    if (bound.is_inline() && v >= Value::kInlineMin && v <= Value::kInlineMax) [[likely]] {
        union Inline {
            Value value;
            Inline() noexcept {}
            ~Inline() {}
        } fresh;
        new (&fresh.value) Value(Value::integer(v));
        bound.swap(fresh.value);
        return;
    }
    bound = Value::integer(v);
}

// The candidates of `small_binding` from its choice point on, bound one after another in the
// cell: the same picks, retries and answers as `pick_until`'s loop. With `kGuarded`, the
// body's lead (`BodyLead`) is asked first: a candidate it rejects is passed over with nothing
// evaluated (the body would have been false, having written nothing), a run of them with the
// point moved once, and after one it accepts the body goes on from the guard's end.
struct SmallDomain {
    const Value& set;
    bool range;
    std::uint64_t low;
    std::uint64_t count;
    const Value* const* elements; // the kept list, or null

    [[gnu::always_inline]] void bind(Value& bound, std::uint64_t i) const {
        if (range) {
            // As `at_indexes` computes a range's element.
            put_integer(bound, static_cast<std::int64_t>(low + i));
        } else {
            bound = elements != nullptr ? *elements[i] : set.elements().at(i);
        }
    }
};

// What leads a binding's body, as the binding asks it: `guard` answers false only where the
// body would answer false having written nothing. `peeks`: the guard answers from what is held
// (a conjunction's leading slot guard) and `rest` is the body's own; otherwise the guard is
// evaluated for a Boolean (it only reads), after putting the candidate in `param` where the
// body is a call, and `rest`, where not null, answers for the body once it held (the body
// evaluated whole where null). Those are asked only without an armed guide (a call's wrapper
// would disarm it).
struct BodyLead {
    const CompiledExprFn* guard;
    runtime::ParamRegister* param;
    const CompiledExpr* rest;
    bool peeks;
    // The guard reads a flat row's slot at the candidate's place (switch `slot_scans`): over a
    // range, the candidates it rejects are found by one walk of the row.
    bool scans = false;
    // The guard reads no candidate (`LeadGuard::candidate_free`): where it rejects one, it
    // rejects every other.
    bool free = false;

    [[gnu::always_inline]] void place(const Value& bound) const {
        // The register holds the last candidate's value: written over in place.
        if (param != nullptr) {
            if (param->slot) [[likely]]
                *param->slot = bound;
            else
                param->slot = bound;
        }
    }
    [[gnu::always_inline]] Truth ask(Env& env, const Value& bound, EvalResult& scratch) const {
        if (peeks) return guard->peek(env);
        if (env.guide_armed) return Truth::Other;
        place(bound);
        const Truth t = guard->truth(env, scratch);
        // An error is the body's to give.
        return t == Truth::False ? Truth::False : t == Truth::True ? Truth::True : Truth::Other;
    }
    // Where the guard scans, over a range: `ask` for the first candidate from `at` on (below
    // `limit`) that the row does not reject, `at` moved to it; where it rejects all, the last one
    // is put in place as asking it would have left it, and the answer is false.
    [[gnu::always_inline]] Truth ask_from(Env& env, const SmallDomain& d, Value& bound, std::uint64_t& at,
                                          std::uint64_t limit, EvalResult& scratch) const {
        // Unsigned: a range near the top of the integers wraps, and is then asked candidate by
        // candidate.
        std::int64_t key = static_cast<std::int64_t>(d.low + at);
        const std::int64_t to = static_cast<std::int64_t>(d.low + limit);
        if (d.range && key < to && (peeks || !env.guide_armed)) {
            const Truth t = guard->scan_keys(key, to);
            at = static_cast<std::uint64_t>(key) - d.low;
            if (t == Truth::False) at = limit - 1;
            if (t != Truth::Other) {
                d.bind(bound, at);
                place(bound);
                return t;
            }
        }
        d.bind(bound, at);
        return ask(env, bound, scratch);
    }
    [[gnu::always_inline]] Truth go_on(Env& env, const CompiledExpr& body, EvalResult& out) const {
        if (peeks) return body->rest(env, out);
        if (rest != nullptr) {
            TAVIX_PATH_WHERE(param != nullptr, TAVIX_PATH_SERVED(call_rests));
            return evaluate_truth(*rest, env, out);
        }
        return evaluate_truth(body, env, out);
    }
};

template <bool kGuarded, bool kScans = false>
[[gnu::always_inline]] inline Truth
small_candidates(Env& env, const SmallDomain& d, const CompiledExpr& body, const BodyLead* lead, Value& bound,
                 nondet::BacktrackingPicker* direct, std::size_t point, EvalResult& out, bool& element_failed) {
    Truth answer;
    [[maybe_unused]] bool open = false;         // the candidate in the cell is the point's, its guard asked
    [[maybe_unused]] Truth held = Truth::Other; // what the guard answered for it
    [[maybe_unused]] std::conditional_t<kGuarded, EvalResult, char> scratch{};
    std::optional<nondet::PlainPosition> plain = direct->plain(point);
    while (true) {
        if (!plain || (!d.range && plain->index >= d.count)) [[unlikely]]
            return rest_by_lookup(env, d.set, body, bound, point, out, element_failed);
        if constexpr (kGuarded) {
            if (!open) {
                std::uint64_t next = plain->index;
                if constexpr (kScans) {
                    const std::uint64_t limit = std::min(plain->bound, d.count);
                    held = lead->ask_from(env, d, bound, next, limit, scratch);
                } else {
                    d.bind(bound, next);
                    held = lead->ask(env, bound, scratch);
                }
                TAVIX_PATH_TOOK(leading_guards, held == Truth::False || (kScans && next != plain->index));
                if (held == Truth::False || (kScans && next != plain->index)) {
                    // The candidates after it that the guard rejects too are passed over with
                    // the point moved once (the advances between them would have asked nothing).
                    answer = Truth::False;
                    const std::uint64_t limit = std::min(plain->bound, d.count);
                    TAVIX_PATH_WHERE(held == Truth::False && lead->free, TAVIX_PATH_SERVED(candidate_free_guards));
                    if (held == Truth::False && lead->free) {
                        // Each of the others asked would be rejected; the last one is left in
                        // place as asking it would have left it.
                        if (limit - next > 1) {
                            next = limit - 1;
                            d.bind(bound, next);
                            lead->place(bound);
                        }
                        ++next;
                    } else if (held == Truth::False) {
                        ++next;
                        while (next < limit) {
                            if constexpr (kScans) {
                                held = lead->ask_from(env, d, bound, next, limit, scratch);
                            } else {
                                d.bind(bound, next);
                                held = lead->ask(env, bound, scratch);
                            }
                            if (held != Truth::False) break;
                            ++next;
                        }
                    }
                    const std::uint64_t steps = next - plain->index;
                    if (!(steps == 1 ? direct->advance(point) : direct->advance_by(point, steps))) return answer;
                    open = next < limit;
                    plain = direct->plain(point);
                    continue;
                }
            }
            open = false;
            answer = held == Truth::True ? lead->go_on(env, body, out) : evaluate_truth(body, env, out);
        } else {
            d.bind(bound, plain->index);
            answer = evaluate_truth(body, env, out);
        }
        if (!try_next(answer, out)) return answer;
        // The body may have put another picker in place.
        direct = env.picker.as_backtracking();
        if (direct == nullptr) [[unlikely]]
            return retry_elsewhere(env, d.set, body, bound, Indexes::normal(plain->index, plain->bound), point, out,
                                   element_failed);
        // The point's next index where it is one small record (its bound unchanged).
        if (const std::int64_t next = direct->advance_small(point); next >= 0) [[likely]] {
            plain->index = static_cast<std::uint64_t>(next);
            continue;
        } else if (next == -1) {
            return answer;
        }
        if (!direct->advance(point)) return answer;
        plain = direct->plain(point);
    }
}

// `unguided` over a small integer range or a small concrete set, with the model checker's
// backtracking picker and the cell empty on entry (not inside another evaluation of the same
// binding; the caller checks both): the same picks, retries and answers, each candidate
// written over the last in the cell, a range's element computed from the position and a
// set's read from the kept list or by its position, the body asked for a Boolean. Nothing when the domain is
// neither, before anything was done. `lead`: what leads the body, or null.
[[nodiscard, gnu::noinline]] std::optional<Truth> small_binding(Env& env, const Value& set, const CompiledExpr& body,
                                                                BindingCell& cell, const Name& name, KeptElements& kept,
                                                                const BodyLead* lead, EvalResult& out) {
    nondet::BacktrackingPicker* direct = env.picker.as_backtracking();
    std::uint64_t low = 0;
    std::uint64_t count = 0;
    const Value* const* elements = nullptr;
    const bool range = set.is(runtime::Kind::Interval);
    if (range) {
        const std::optional<std::uint64_t> n = nondet::domain_normal_count(set);
        if (!n || *n > kSmallDomain) {
            TAVIX_PATH_FELL_BACK(small_domains);
            return std::nullopt;
        }
        low = static_cast<std::uint64_t>(set.low());
        count = *n;
    } else if (set.is(runtime::Kind::Set) && set.elements().size() <= kSmallDomain) {
        count = set.elements().size();
        if (!kept.busy) {
            if (!kept.seen.identical(set)) {
                kept.seen = set;
                kept.repeats = 0;
                kept.elements.clear();
            } else if (kept.repeats < KeptElements::kListedAfter && ++kept.repeats == KeptElements::kListedAfter) {
                kept.elements.reserve(count);
                set.elements().for_each([&kept](const Value& e) { kept.elements.push_back(&e); });
            }
            if (kept.repeats == KeptElements::kListedAfter) elements = kept.elements.data();
        }
    } else {
        TAVIX_PATH_FELL_BACK(small_domains);
        return std::nullopt;
    }
    TAVIX_PATH_SERVED(small_domains);
    const KeptInUse in_use(elements != nullptr ? &kept : nullptr);

    const std::optional<std::size_t> picked = direct->pick_point(count);
    if (!picked) return Truth::False;
    const std::size_t point = *picked;
    const ClearedOnExit cleared(cell);
    // The candidate's place: an evaluation of this binding inside the body puts the cell's
    // content back where it was before it returns.
    Value& bound = *cell.slot.emplace(Value());
    const SmallDomain domain{set, range, low, count, elements};
    bool element_failed = false;
    // A guard that is evaluated is asked only without step metadata (a call's wrapper would
    // name the step).
    if (lead != nullptr && !lead->peeks && env.storage->collects_metadata()) lead = nullptr;
    const Truth answer =
        lead == nullptr ? small_candidates<false>(env, domain, body, nullptr, bound, direct, point, out, element_failed)
        : lead->scans && range
            ? small_candidates<true, true>(env, domain, body, lead, bound, direct, point, out, element_failed)
            : small_candidates<true>(env, domain, body, lead, bound, direct, point, out, element_failed);
    if (element_failed) return answer;
    // Picks are only recorded while metadata is collected.
    if (env.storage->collects_metadata()) detail::track(env, name, std::move(bound));
    return answer;
}

// `nondet name = oneOf(set)` over its body.
struct OneOfBinding {
    CompiledExpr set;
    CompiledExpr body;
    BindingCellRef cell;
    Name name;
    bool positions;
    KeptElementsRef kept; // null without the switch `small_domains`
    // What leads the body (with the switch `leading_guards`): `lead` points at `leading` where
    // there is one, else null; `owned` holds a guard the body does not hold.
    BodyLead leading;
    std::shared_ptr<const LeadGuard> owned;
    const BodyLead* lead() const noexcept { return leading.guard != nullptr ? &leading : nullptr; }

    EvalResult operator()(Env& env) const {
        EvalResult domain = call(set, env);
        if (!domain) return domain;
        if (env.replay_guide) return guided(env, *domain);
        if (small(env)) {
            EvalResult out;
            if (const std::optional<Truth> t = small_binding(env, *domain, body, *cell, name, *kept, lead(), out)) {
                if (*t == Truth::Other) return out;
                return Value::boolean(*t == Truth::True);
            }
        }
        return unguided(env, *domain, body, *cell, name, positions);
    }
    // The same, a Boolean of the small path given as False or True.
    Truth truth(Env& env, EvalResult& out) const {
        EvalResult domain = call(set, env);
        if (domain && !env.replay_guide && small(env))
            if (const std::optional<Truth> t = small_binding(env, *domain, body, *cell, name, *kept, lead(), out))
                return *t;
        out = general(env, std::move(domain));
        return Truth::Other;
    }
    [[gnu::noinline]] EvalResult general(Env& env, EvalResult domain) const {
        if (!domain) return domain;
        if (env.replay_guide) return guided(env, *domain);
        return unguided(env, *domain, body, *cell, name, positions);
    }

    // The model checker's picker, and the cell empty: not inside another evaluation of the
    // same binding.
    [[gnu::always_inline]] bool small(Env& env) const {
        return kept != nullptr && positions && env.picker.as_backtracking() != nullptr && !cell->slot;
    }

    EvalResult guided(Env& env, const Value& domain) const {
        // Held for the whole evaluation: a body may replace the environment's guide.
        std::shared_ptr<ReplayGuidance> guide = env.replay_guide;
        if (const Value* pin = guide->pin(name.view())) {
            const Value logged = *pin;
            return detail::pinned(env, *guide, domain, logged, body, *cell, name);
        }
        return detail::searched(env, *guide, domain, body, *cell, name);
    }
};

// The same over a domain a definition holds (its memo, or the constants it built), read in
// place by the small path where it is held (switch `held_domains`).
struct HeldDomainBinding : OneOfBinding {
    detail::ElementPeek held;
    // What a choice reads to pass over it (switch `slot_led_choices`), or null.
    std::shared_ptr<const SlotLedBinding> led;

    EvalResult operator()(Env& env) const {
        if (!env.replay_guide && small(env))
            if (const Value* peeked = held.peek()) {
                TAVIX_PATH_SERVED(held_domains);
                // A copy: the body may empty the definition's memo (a step that moves the state).
                const Value domain = *peeked;
                EvalResult out;
                if (const std::optional<Truth> t = small_binding(env, domain, body, *cell, name, *kept, lead(), out)) {
                    if (*t == Truth::Other) return out;
                    return Value::boolean(*t == Truth::True);
                }
            }
        return OneOfBinding::operator()(env);
    }
    Truth truth(Env& env, EvalResult& out) const {
        if (!env.replay_guide && small(env))
            if (const Value* peeked = held.peek()) {
                TAVIX_PATH_SERVED(held_domains);
                const Value domain = *peeked;
                if (const std::optional<Truth> t = small_binding(env, domain, body, *cell, name, *kept, lead(), out))
                    return *t;
            }
        return OneOfBinding::truth(env, out);
    }
};

} // namespace

CompiledExpr eval_nondet_one_of(CompiledExpr set, CompiledExpr body, BindingCellRef cell, Name name) {
    return eval_nondet_one_of(std::move(set), std::move(body), std::move(cell), std::move(name), std::nullopt, nullptr);
}

CompiledExpr eval_nondet_one_of(CompiledExpr set, CompiledExpr body, BindingCellRef cell, Name name,
                                std::optional<detail::ElementPeek> held, std::shared_ptr<const LeadGuard> guard) {
    // False when every candidate was: each put back what it wrote where the body does.
    const bool undone = set->writes() != Writes::Anything && body->rolls_back();
    const runtime::FastPaths& paths = runtime::fast_paths();
    // A guard the body leads with is held by the body, which the binding holds; else the one
    // the caller found, held by the binding.
    BodyLead leading{nullptr, nullptr, nullptr, true};
    if (!paths.leading_guards || !paths.small_domains) guard = nullptr;
    if (const CompiledExprFn* own = paths.leading_guards ? body->lead() : nullptr) {
        leading.guard = own;
        guard = nullptr;
    } else if (guard != nullptr) {
        leading =
            BodyLead{guard->guard.get(), guard->param.get(), guard->rest != nullptr ? &guard->rest : nullptr, false};
        leading.free = guard->candidate_free;
    }
    // The guard's key is where the candidate goes: the binding's cell, or the called operator's
    // parameter.
    if (leading.guard != nullptr && paths.slot_scans)
        if (const void* place = leading.guard->key_place())
            leading.scans = place == cell.get() || (leading.param != nullptr && place == leading.param);
    OneOfBinding binding{
        std::move(set),  std::move(body),        std::move(cell),
        std::move(name), paths.picker_positions, paths.small_domains ? std::make_shared<KeptElements>() : nullptr,
        leading,         std::move(guard)};
    // A guard on a flat row's slot at the bound name, or at the parameter the body's call puts
    // the candidate in, which a choice may read for it.
    std::shared_ptr<const detail::SlotGuardReads> reads;
    if (paths.slot_led_choices && paths.picker_positions && leading.guard != nullptr && held && paths.held_domains &&
        paths.small_domains) {
        reads = detail::slot_guard_reads(leading.guard);
        const bool keyed =
            reads != nullptr && (leading.peeks ? reads->cell == binding.cell.get()
                                               : leading.param != nullptr && reads->param == leading.param);
        if (!keyed) reads = nullptr;
    }
    // Held by the binding, named to a choice by the registry.
    std::shared_ptr<const SlotLedBinding> led =
        reads != nullptr
            ? std::make_shared<const SlotLedBinding>(SlotLedBinding{std::move(reads), *held, binding.cell, {}})
            : nullptr;
    CompiledExpr f = held && paths.held_domains && paths.small_domains
                         ? make_compiled(HeldDomainBinding{std::move(binding), std::move(*held), led})
                         : make_compiled(std::move(binding));
    f = rolling_back(std::move(f), undone);
    if (led != nullptr) detail::ClosureNotes<SlotLedBinding>::here().add(f, led);
    return f;
}

} // namespace tavix::engine::evaluator
