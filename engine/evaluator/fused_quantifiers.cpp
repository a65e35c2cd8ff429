// Quantifiers and filters over small ranges and concrete sets: `forall`, `exists` and `filter`
// of a lambda walked with the element in the parameter's register, and `size(filter(...))`
// counted without building the filtered set.
#include "engine/evaluator/fused.hpp"
#include "engine/runtime/hashing.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::fused {

// A quantifier's body `and(first, rest...)` or `not(and(first, rest...))` whose first conjunct
// does not read the element: `first` answers once per walk (the switch `invariant_conjuncts`).
struct HoistedConjunct {
    CompiledExpr first;
    std::vector<CompiledExpr> rest;
    bool negated;
};

namespace {

// `forall(set, x => body)`, `exists` and `filter`: over a small range, or over a concrete set
// with the switch `small_domains`, the body is called with each element in the parameter's
// register directly; any other set goes to the operator.
struct RangeWalk {
    CompiledExpr set;
    CompiledExpr predicate;
    RegisterRef param;
    CompiledExpr body;
    EagerOpFn fn;
    Walk walk;
    std::shared_ptr<RangeOrder> order;
    bool sets; // a concrete set is walked too (the switch `small_domains`)
    std::shared_ptr<const HoistedConjunct> hoisted;
    bool runs = false; // a set of one run is walked as its array (the switch `run_walks`)

    // The range's elements in its set's order, or null for a set that is not a small range.
    [[gnu::always_inline]] std::shared_ptr<const std::vector<Value>> elements(const Value& s) const {
        if (s.kind() != runtime::Kind::Interval || !small_range(s.low(), s.high())) return nullptr;
        if (order->low != s.low() || order->high != s.high()) {
            // Expanding a range cannot fail.
            runtime::Outcome<runtime::ValueSet> all = s.as_set();
            order->elements = std::make_shared<const std::vector<Value>>(all->begin(), all->end());
            order->low = s.low();
            order->high = s.high();
        }
        return order->elements;
    }

    // The operator on the set and the lambda.
    [[gnu::noinline]] EvalResult general(Env& env, Value s) const {
        EvalResult p = call(predicate, env);
        if (!p) return p;
        detail::ArgumentVector buffer(2);
        std::vector<Value>& values = buffer.values();
        values.push_back(std::move(s));
        values.push_back(std::move(*p));
        return fn(env, std::move(values));
    }

    // `forall` and `exists` over the walked elements: Other only for an error.
    template <typename Elements> Truth quantify(Env& env, const Elements& walked, EvalResult& out) const {
        if (hoisted) return quantify_hoisted(env, walked, out);
        const Truth every = walk == Walk::Every ? Truth::True : Truth::False;
        if (body->has_peek()) return quantify_peeked(env, walked, out);
        for (const Value& e : walked) {
            put(*param, e);
            Truth r = evaluate_truth(body, env, out);
            if (r == Truth::Other) {
                if (!out) return r;
                r = truth_of_value(*out);
            }
            if (r != every) return r;
        }
        return every;
    }

    // The same where the body answers from what is held: its peek first, its evaluation where
    // the peek cannot tell.
    template <typename Elements> Truth quantify_peeked(Env& env, const Elements& walked, EvalResult& out) const {
        const Truth every = walk == Walk::Every ? Truth::True : Truth::False;
        for (const Value& e : walked) {
            put(*param, e);
            Truth r = body->peek(env);
            if (r == Truth::Other) {
                r = evaluate_truth(body, env, out);
                if (r == Truth::Other) {
                    if (!out) return r;
                    r = truth_of_value(*out);
                }
            }
            if (r != every) return r;
        }
        return every;
    }

    // The same answer, the same elements left in the register and the same errors, with the
    // first conjunct asked at the first element only: nothing the body does changes what it
    // reads, so it answers the same at every element.
    template <typename Elements>
    [[gnu::noinline]] Truth quantify_hoisted(Env& env, const Elements& walked, EvalResult& out) const {
        const Truth every = walk == Walk::Every ? Truth::True : Truth::False;
        auto at = walked.begin();
        const auto end = walked.end();
        if (at == end) return every;
        put(*param, *at);
        Truth first = evaluate_truth(hoisted->first, env, out);
        if (first == Truth::Other) {
            if (!out) return first;
            first = truth_of_value(*out);
        }
        TAVIX_PATH_TOOK(invariant_conjuncts, first == Truth::False);
        if (first == Truth::False) {
            // The body is the same Boolean at every element.
            const Truth body = hoisted->negated ? Truth::True : Truth::False;
            if (body != every) return body;
            for (auto last = at; ++last != end;) at = last;
            put(*param, *at);
            return every;
        }
        for (bool entered = true; at != end; ++at) {
            if (!entered) put(*param, *at);
            entered = false;
            Truth all = Truth::True;
            for (const CompiledExpr& conjunct : hoisted->rest) {
                Truth v = evaluate_truth(conjunct, env, out);
                if (v == Truth::Other) {
                    if (!out) return v;
                    v = truth_of_value(*out);
                }
                if (v == Truth::False) {
                    all = Truth::False;
                    break;
                }
            }
            const Truth body = hoisted->negated ? (all == Truth::True ? Truth::False : Truth::True) : all;
            if (body != every) return body;
        }
        return every;
    }

    // The walk's answer: the filtered set, or the quantifier's Boolean; `out` is the result
    // object to give back.
    template <typename Elements> EvalResult walked_result(Env& env, const Elements& walked, EvalResult out) const {
        if (walk == Walk::Select) {
            runtime::ValueSet selected;
            for (const Value& e : walked) {
                put(*param, e);
                Truth r = evaluate_truth(body, env, out);
                if (r == Truth::Other) {
                    if (!out) return out;
                    r = truth_of_value(*out);
                }
                if (r == Truth::True) selected.insert(e);
            }
            return Value::set(std::move(selected));
        }
        const Truth r = quantify(env, walked, out);
        if (r != Truth::Other) *out = Value::boolean(r == Truth::True);
        return out;
    }

    EvalResult operator()(Env& env) const {
        EvalResult s = call(set, env);
        if (!s) return s;
        if (sets && s->is(runtime::Kind::Set)) {
            TAVIX_PATH_SERVED(small_domains);
            // Held for the walk, which visits the set's own elements in its order.
            const Value held = std::move(*s);
            return with_elements(held.elements(), runs,
                                 [&](const auto& elements) { return walked_result(env, elements, std::move(s)); });
        }
        // Held for the walk: the body may come back to this closure with another range.
        const std::shared_ptr<const std::vector<Value>> walked = elements(*s);
        if (!walked) return general(env, std::move(*s));
        return walked_result(env, ValueRun::of(*walked), std::move(s));
    }

    Truth truth(Env& env, EvalResult& out) const {
        if (walk == Walk::Select) {
            out = (*this)(env);
            return Truth::Other;
        }
        EvalResult s = call(set, env);
        if (!s) {
            out = std::move(s);
            return Truth::Other;
        }
        if (sets && s->is(runtime::Kind::Set)) {
            TAVIX_PATH_SERVED(small_domains);
            const Value held = std::move(*s);
            return with_elements(held.elements(), runs,
                                 [&](const auto& elements) { return quantify(env, elements, out); });
        }
        const std::shared_ptr<const std::vector<Value>> walked = elements(*s);
        if (!walked) {
            out = general(env, std::move(*s));
            return Truth::Other;
        }
        return quantify(env, ValueRun::of(*walked), out);
    }
};

// `size(filter(set, x => body))`: over a small range (or a concrete set, as `RangeWalk` walks
// them) the elements for which the body holds are counted, in the set's order, without
// building the filtered set (its elements are distinct, so the count is its size); any other
// set is filtered by the operator and measured by `size`.
struct RangeCount {
    RangeWalk walk; // the filter's
    EagerOpFn size;
    IrId filter_id; // the origin of the filter's own errors
    // How many of the walked elements the body holds for.
    template <typename Elements> EvalResult count(Env& env, const Elements& walked, EvalResult out) const {
        std::int64_t n = 0;
        for (const Value& e : walked) {
            put(*walk.param, e);
            Truth r = evaluate_truth(walk.body, env, out);
            if (r == Truth::Other) {
                if (!out) return filters_error(std::move(out));
                r = truth_of_value(*out);
            }
            if (r == Truth::True) ++n;
        }
        return Value::integer(n);
    }

    EvalResult operator()(Env& env) const {
        EvalResult s = call(walk.set, env);
        if (!s) return s;
        if (walk.sets && s->is(runtime::Kind::Set)) {
            const Value held = std::move(*s);
            return with_elements(held.elements(), walk.runs,
                                 [&](const auto& elements) { return count(env, elements, std::move(s)); });
        }
        const std::shared_ptr<const std::vector<Value>> walked = walk.elements(*s);
        if (walked) return count(env, ValueRun::of(*walked), std::move(s));
        EvalResult selected = walk.general(env, std::move(*s));
        if (!selected) return filters_error(std::move(selected));
        detail::ArgumentVector buffer(1);
        std::vector<Value>& values = buffer.values();
        values.push_back(std::move(*selected));
        return size(env, std::move(values));
    }

    // An error leaving the filter names it where nothing inside did, as its own handle would.
    EvalResult filters_error(EvalResult r) const {
        if (r.error().trace().empty()) r.error().with_reference(filter_id);
        return r;
    }
};

// The elements a filter selects, offered in its set's order, against a set's entries as the sets'
// equality compares them: a filter keeps its set's order and a set's order (its shape) depends on
// its elements' hashes only, so the filtered set equals the other exactly where the selected
// elements are its entries, in order, each equal and of the same hash.
class InStep {
public:
    explicit InStep(const runtime::ValueSet& x) : x_(x), at_(x.entries_begin()), end_(x.entries_end()) {}

    void offer(const Value& e) {
        if (state_ == State::Different) return;
        if (state_ == State::Built) {
            built_.insert(e);
            return;
        }
        if (at_ == end_) {
            state_ = State::Different;
            return;
        }
        const runtime::ValueSet::Entry& entry = *at_;
        const bool same = entry.elem.identical(e) || entry.elem == e;
        // Equal plain values have equal hashes; equal values of other forms may not.
        if (same && (entry.elem.identical(e) || plain_value(e))) {
            ++at_;
            ++matching_;
            return;
        }
        if (runtime::collection_hash(runtime::value_hash(e)) != entry.hash) {
            // The hashes in set order differ, so the sets' shapes do.
            state_ = State::Different;
            return;
        }
        if (same) {
            ++at_;
            ++matching_;
            return;
        }
        // Of one hash and not equal: the order among equal hashes is the elements' own, so the
        // rest is compared as sets.
        state_ = State::Built;
        auto entry_at = x_.entries_begin();
        for (std::size_t k = 0; k < matching_; ++k, ++entry_at) built_.insert(*entry_at);
        built_.insert(e);
    }

    bool equal() const {
        if (state_ == State::Matching) return at_ == end_;
        if (state_ == State::Built) return built_ == x_;
        return false;
    }

private:
    enum class State : std::uint8_t { Matching, Different, Built };
    const runtime::ValueSet& x_;
    runtime::ValueSet::entry_iterator at_;
    runtime::ValueSet::entry_iterator end_;
    std::size_t matching_ = 0; // the entries matched so far
    State state_ = State::Matching;
    runtime::ValueSet built_; // with State::Built: the selected elements
};

// The elements a filter selects, kept (at most 16 in place, more as a set) until the other
// operand of the equality is known.
class Selected {
public:
    void add(const Value& e) {
        if (n_ < kKept) {
            kept_[n_++] = e;
            return;
        }
        if (n_ == kKept) {
            for (Value& k : kept_) many_.insert(std::move(k));
            ++n_;
        }
        many_.insert(e);
    }
    // Whether they are x's.
    bool equal(const runtime::ValueSet& x) const {
        if (n_ > kKept) return many_ == x;
        InStep in_step(x);
        for (std::size_t i = 0; i < n_; ++i) in_step.offer(kept_[i]);
        return in_step.equal();
    }
    // The filtered set.
    Value set() {
        if (n_ > kKept) return Value::set(std::move(many_));
        runtime::ValueSet out;
        for (std::size_t i = 0; i < n_; ++i) out.insert(std::move(kept_[i]));
        return Value::set(std::move(out));
    }

private:
    static constexpr std::size_t kKept = 16;
    std::array<Value, kKept> kept_{};
    std::size_t n_ = 0;
    runtime::ValueSet many_;
};

// What the equality views share (`FilterEquality`, `MapEquality`): `eq(x, view)` or `neq`, either
// way round, the view a filter or a map whose set is walked as `RangeWalk` walks it; the walk
// once x is held, and the operators where the walk cannot go.
struct EqualityView {
    CompiledExpr other; // x
    CompiledExpr whole; // the view's own closure: the filter's, the map's
    RangeWalk walk;     // the view's walk
    EagerOpFn compare;
    IrId id;         // the view's application, named by an error of its walk
    bool negated;    // neq
    bool view_first; // the view is the left operand

    Truth answer(bool equal) const { return equal != negated ? Truth::True : Truth::False; }

    // The operator on x and the view's value in the written order; Other, with its answer or the
    // view's error in `out`.
    [[gnu::noinline]] Truth compared(Env& env, Value x, EvalResult derived, EvalResult& out) const {
        if (!derived) {
            out = std::move(derived);
            return Truth::Other;
        }
        detail::ArgumentVector buffer(2);
        std::vector<Value>& values = buffer.values();
        Value& left = view_first ? *derived : x;
        Value& right = view_first ? x : *derived;
        values.push_back(std::move(left));
        values.push_back(std::move(right));
        out = compare(env, std::move(values));
        return Truth::Other;
    }

    // With x held (a concrete set): the view's set evaluated and its elements handed to
    // `matched(elements, x's elements)`, a concrete set's own (with `small_domains`) or a small
    // range's; a set the walk does not take goes to the view's operator, then to `compared`.
    template <typename Matched> Truth walked(Env& env, const Value& x, EvalResult& out, Matched&& matched) const {
        EvalResult s = call(walk.set, env);
        if (!s) {
            out = std::move(s);
            return Truth::Other;
        }
        if (walk.sets && s->is(runtime::Kind::Set)) {
            // Held for the walk, which visits the set's own elements in its order.
            const Value held = std::move(*s);
            return with_elements(held.elements(), walk.runs,
                                 [&](const auto& elements) { return matched(elements, x.elements()); });
        }
        const std::shared_ptr<const std::vector<Value>> elements = walk.elements(*s);
        if (!elements) {
            EvalResult derived = walk.general(env, std::move(*s));
            if (!derived && derived.error().trace().empty()) derived.error().with_reference(id);
            return compared(env, x, std::move(derived), out);
        }
        return matched(ValueRun::of(*elements), x.elements());
    }
};

// `eq(x, filter(set, p => body))` and `neq`, either way round (switch `filter_views`): the
// filter's set walked as `RangeWalk` walks it and each element the body holds for compared with
// x's entries (`InStep`), without building the filtered set: with x first, in step as the walk
// finds them; with the filter first, once x is evaluated after the walk (`Selected`). Every
// element is asked, as the filter asks it, so an error the filter raises at a later element is
// raised here too. An x that is not a concrete set, or a set the walk does not take, goes to the
// filter and the operator.
struct FilterEquality {
    EqualityView view;

    // The body at each element of `walked`, `select(e)` for those it holds for; false with the
    // error in `out`.
    template <typename Elements, typename Select>
    bool selected(Env& env, const Elements& walked, EvalResult& out, Select&& select) const {
        for (const Value& e : walked) {
            put(*view.walk.param, e);
            Truth r = evaluate_truth(view.walk.body, env, out);
            if (r == Truth::Other) {
                if (!out) {
                    if (out.error().trace().empty()) out.error().with_reference(view.id);
                    return false;
                }
                r = truth_of_value(*out);
            }
            if (r == Truth::True) select(e);
        }
        return true;
    }

    // With x first: whether the selected elements of `walked` are x's; Other with the error.
    template <typename Elements>
    Truth matched(Env& env, const Elements& walked, const runtime::ValueSet& x, EvalResult& out) const {
        InStep in_step(x);
        if (!selected(env, walked, out, [&](const Value& e) { in_step.offer(e); })) return Truth::Other;
        return view.answer(in_step.equal());
    }

    // With the filter first: the walk, then x.
    [[gnu::noinline]] Truth filter_then_x(Env& env, EvalResult& out) const {
        const RangeWalk& walk = view.walk;
        EvalResult s = call(walk.set, env);
        if (!s) {
            out = std::move(s);
            return Truth::Other;
        }
        Selected kept;
        const auto keep = [&](const Value& e) { kept.add(e); };
        bool walked_all = false;
        if (walk.sets && s->is(runtime::Kind::Set)) {
            const Value held = std::move(*s);
            walked_all = with_elements(held.elements(), walk.runs,
                                       [&](const auto& elements) { return selected(env, elements, out, keep); });
        } else {
            const std::shared_ptr<const std::vector<Value>> walked = walk.elements(*s);
            if (!walked) {
                EvalResult filtered = walk.general(env, std::move(*s));
                if (!filtered) {
                    if (filtered.error().trace().empty()) filtered.error().with_reference(view.id);
                    out = std::move(filtered);
                    return Truth::Other;
                }
                EvalResult x = call(view.other, env);
                if (!x) {
                    out = std::move(x);
                    return Truth::Other;
                }
                return view.compared(env, std::move(*x), std::move(filtered), out);
            }
            walked_all = selected(env, ValueRun::of(*walked), out, keep);
        }
        if (!walked_all) return Truth::Other;
        EvalResult x = call(view.other, env);
        if (!x) {
            out = std::move(x);
            return Truth::Other;
        }
        if (x->is_inline() || x->kind() != runtime::Kind::Set)
            return view.compared(env, std::move(*x), kept.set(), out);
        return view.answer(kept.equal(x->elements()));
    }

    Truth truth(Env& env, EvalResult& out) const {
        if (view.view_first) return filter_then_x(env, out);
        EvalResult x = call(view.other, env);
        if (!x) {
            out = std::move(x);
            return Truth::Other;
        }
        if (x->is_inline() || x->kind() != runtime::Kind::Set) {
            EvalResult filtered = call(view.whole, env);
            return view.compared(env, std::move(*x), std::move(filtered), out);
        }
        // Held for the walk: the body may change the register it came from.
        const Value held_x = std::move(*x);
        return view.walked(env, held_x, out, [&](const auto& elements, const runtime::ValueSet& in) {
            return matched(env, elements, in, out);
        });
    }

    EvalResult operator()(Env& env) const {
        EvalResult out = Value::boolean(false);
        const Truth r = truth(env, out);
        if (r == Truth::Other) return out;
        return Value::boolean(r == Truth::True);
    }
};

// `eq(map(set, p => body), x)` and `neq`, or with x first (switch `filter_views`): the set
// walked as `RangeWalk` walks it and each image looked up in x, a concrete set of at most 64
// elements in one run, the entries found marked, without building the set of images. The
// images' set equals x exactly where every image is found in x (by its hash and equality, as
// the set of images would hold it) and every entry of x is found. Every element is mapped, so a
// later error is raised. With the map first, x must be held where it is (read without effects
// before the walk, as after it: the body is plain reads, which move no register); x of another
// kind or size, or a set the walk does not take, goes to the operators.
struct MapEquality {
    EqualityView view; // its walk's `walk` member unused
    Operand held;      // x where it is held, with the map first

    template <typename Elements>
    Truth matched(Env& env, const Elements& walked, const runtime::ValueSet& x, EvalResult& out) const {
        const runtime::ValueSet::Entry* first = nullptr;
        const runtime::ValueSet::Entry* last = nullptr;
        x.single_run(first, last);
        std::uint64_t found = 0;
        bool all_in = true;
        for (const Value& e : walked) {
            put(*view.walk.param, e);
            out = call(view.walk.body, env);
            if (!out) {
                if (out.error().trace().empty()) out.error().with_reference(view.id);
                return Truth::Other;
            }
            if (!all_in) continue;
            const Value* in = x.find(*out);
            if (in == nullptr) {
                all_in = false;
                continue;
            }
            for (const runtime::ValueSet::Entry* at = first; at != last; ++at)
                if (&at->elem == in) found |= std::uint64_t{1} << (at - first);
        }
        const std::size_t n = x.size();
        return view.answer(all_in && found == (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1));
    }

    static bool small(const Value& x) {
        if (x.is_inline() || x.kind() != runtime::Kind::Set) return false;
        const runtime::ValueSet::Entry* first = nullptr;
        const runtime::ValueSet::Entry* last = nullptr;
        return x.elements().single_run(first, last) && x.elements().size() <= 64;
    }

    // The operators on the map's set and x, in the written order.
    [[gnu::noinline]] Truth general(Env& env, EvalResult x, EvalResult& out) const {
        EvalResult images = Value::boolean(false);
        if (view.view_first) {
            images = call(view.whole, env);
            if (!images) {
                out = std::move(images);
                return Truth::Other;
            }
            x = call(view.other, env);
        } else {
            if (!x) {
                out = std::move(x);
                return Truth::Other;
            }
            images = call(view.whole, env);
        }
        if (!x) {
            out = std::move(x);
            return Truth::Other;
        }
        return view.compared(env, std::move(*x), std::move(images), out);
    }

    Truth truth(Env& env, EvalResult& out) const {
        EvalResult x = Value::boolean(false);
        if (view.view_first) {
            const Value* h = held.peek();
            if (h == nullptr || !small(*h)) return general(env, std::move(x), out);
            x = *h;
        } else {
            x = call(view.other, env);
            if (!x || !small(*x)) return general(env, std::move(x), out);
        }
        // Held for the walk, as the set walked is.
        const Value held_x = std::move(*x);
        return view.walked(env, held_x, out, [&](const auto& elements, const runtime::ValueSet& in) {
            return matched(env, elements, in, out);
        });
    }

    EvalResult operator()(Env& env) const {
        EvalResult out = Value::boolean(false);
        const Truth r = truth(env, out);
        if (r == Truth::Other) return out;
        return Value::boolean(r == Truth::True);
    }
};

// The walk of `filter(set, p => body)` (lambda its second operand), for those that count or
// compare its selection instead of building it.
RangeWalk selection(Interpreter& in, const TavixApp& filter, const ir::TavixLambda& lambda) {
    RegisterRef param = in.get_or_create_param(lambda.params[0]);
    CompiledExpr body = in.compile(*lambda.expr);
    return RangeWalk{in.compile(filter.args[0]),
                     in.compile(filter.args[1]),
                     std::move(param),
                     std::move(body),
                     compile_eager_op("filter"),
                     Walk::Select,
                     std::make_shared<RangeOrder>(),
                     runtime::fast_paths().small_domains,
                     nullptr,
                     runtime::fast_paths().run_walks};
}

} // namespace

// `forall(set, x => body)`, `exists` and `filter`: over a small range the body is called
// with each element in the parameter's register directly; any other set goes to the
// operator.
std::optional<CompiledExpr> FusedCompiler::counted() {
    const TavixApp* filter = app_.args[0].as<TavixApp>();
    if (filter == nullptr || filter->opcode.view() != "filter" || filter->args.size() != 2 ||
        in_.table.find(filter->id) != nullptr || !unswitched(app_.args[0]))
        return std::nullopt;
    const auto* lambda = filter->args[1].as<ir::TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != 1 || !unswitched(filter->args[1])) return std::nullopt;
    return make_compiled(RangeCount{selection(in_, *filter, *lambda), fn_, filter->id});
}

std::optional<CompiledExpr> FusedCompiler::filter_equality(Comparison c) {
    for (std::size_t side = 0; side < 2; ++side) {
        const TavixApp* filter = app_.args[side].as<TavixApp>();
        if (filter == nullptr || filter->opcode.view() != "filter" || filter->args.size() != 2 ||
            in_.table.find(filter->id) != nullptr || !unswitched(app_.args[side]))
            continue;
        const auto* lambda = filter->args[1].as<ir::TavixLambda>();
        if (lambda == nullptr || lambda->params.size() != 1 || !unswitched(filter->args[1])) return std::nullopt;
        RangeWalk walk = selection(in_, *filter, *lambda);
        return make_compiled(FilterEquality{EqualityView{args_[1 - side], args_[side], std::move(walk), fn_, filter->id,
                                                         c == Comparison::Neq, side == 0}});
    }
    return std::nullopt;
}

std::optional<CompiledExpr> FusedCompiler::map_equality(Comparison c) {
    for (std::size_t side = 0; side < 2; ++side) {
        const TavixApp* m = app_.args[side].as<TavixApp>();
        if (m == nullptr || m->opcode.view() != "map" || m->args.size() != 2 || in_.table.find(m->id) != nullptr ||
            !unswitched(app_.args[side]))
            continue;
        const auto* lambda = m->args[1].as<ir::TavixLambda>();
        if (lambda == nullptr || lambda->params.size() != 1 || !unswitched(m->args[1])) return std::nullopt;
        const bool map_first = side == 0;
        Operand held;
        if (map_first) {
            held = operand(app_.args[1]);
            if (held.from == Operand::From::Closure || !plain_reads(*lambda->expr, 0, 0)) return std::nullopt;
        }
        RegisterRef param = in_.get_or_create_param(lambda->params[0]);
        CompiledExpr body = in_.compile(*lambda->expr);
        RangeWalk walk{in_.compile(m->args[0]),
                       in_.compile(m->args[1]),
                       std::move(param),
                       std::move(body),
                       compile_eager_op("map"),
                       Walk::Select,
                       std::make_shared<RangeOrder>(),
                       runtime::fast_paths().small_domains,
                       nullptr,
                       runtime::fast_paths().run_walks};
        return make_compiled(MapEquality{
            EqualityView{args_[1 - side], args_[side], std::move(walk), fn_, m->id, c == Comparison::Neq, map_first},
            std::move(held)});
    }
    return std::nullopt;
}

std::optional<CompiledExpr> FusedCompiler::over_range(Walk walk) {
    const auto* lambda = app_.args[1].as<ir::TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != 1 || !unswitched(app_.args[1])) return std::nullopt;
    RegisterRef param = in_.get_or_create_param(lambda->params[0]);
    CompiledExpr body = in_.compile(*lambda->expr);
    std::shared_ptr<const HoistedConjunct> hoisted;
    if (walk != Walk::Select && runtime::fast_paths().invariant_conjuncts)
        hoisted = hoisted_conjunct(*lambda->expr, lambda->params[0].id);
    return make_compiled(RangeWalk{args_[0], args_[1], std::move(param), std::move(body), fn_, walk,
                                   std::make_shared<RangeOrder>(), runtime::fast_paths().small_domains,
                                   std::move(hoisted), runtime::fast_paths().run_walks});
}

// The body's first conjunct to ask once per walk, where the body is `and(a, b, ...)` or
// `not(and(a, b, ...))` of plain reads and built-ins only (so evaluating it writes nothing,
// picks nothing and calls nothing that could move a register the conjuncts read) and `a`
// does not read the element.
std::shared_ptr<const HoistedConjunct> FusedCompiler::hoisted_conjunct(const TavixEx& body, IrId element) {
    const TavixEx* conjunction = &body;
    bool negated = false;
    if (const TavixApp* n = body.as<TavixApp>();
        n != nullptr && n->opcode.view() == "not" && n->args.size() == 1 && in_.table.find(n->id) == nullptr) {
        if (!unswitched(body)) return nullptr;
        conjunction = &n->args[0];
        negated = true;
    }
    const TavixApp* a = conjunction->as<TavixApp>();
    if (a == nullptr || a->opcode.view() != "and" || a->args.size() < 2 || in_.table.find(a->id) != nullptr ||
        !unswitched(*conjunction))
        return nullptr;
    for (std::size_t i = 0; i < a->args.size(); ++i)
        if (!plain_reads(a->args[i], i == 0 ? element : 0, 0)) return nullptr;
    auto hoisted = std::make_shared<HoistedConjunct>();
    hoisted->first = in_.compile(a->args[0]);
    for (std::size_t i = 1; i < a->args.size(); ++i) hoisted->rest.push_back(in_.compile(a->args[i]));
    hoisted->negated = negated;
    return hoisted;
}

// Literals, reads of variables and of parameters (not `unread`'s), and the built-ins below
// applied to such: what answers the same in one state whenever it is asked.
bool FusedCompiler::plain_reads(const TavixEx& e, IrId unread, int depth) const {
    if (depth > 32 || !unswitched(e)) return false;
    switch (e.kind()) {
    case ir::ExprKind::Bool:
    case ir::ExprKind::Int:
    case ir::ExprKind::Str:
        return true;
    case ir::ExprKind::Name: {
        const auto& n = *e.as<ir::TavixName>();
        const LookupDefinition* entry = in_.table.find(n.id);
        if (entry == nullptr) return n.name.view() == "true" || n.name.view() == "false";
        if (const ir::TavixLambdaParameter* p = entry->param()) return p->id != unread;
        const ir::TavixDeclaration* d = entry->definition();
        return d != nullptr && d->kind() == ir::DeclKind::Var;
    }
    case ir::ExprKind::App: {
        const auto& app = *e.as<TavixApp>();
        if (in_.table.find(app.id) != nullptr) return false;
        static constexpr std::array<std::string_view, 18> kPlain{"eq",       "neq",    "ilt",  "ilte", "igt",  "igte",
                                                                 "not",      "and",    "or",   "get",  "nth",  "field",
                                                                 "contains", "length", "size", "iadd", "isub", "head"};
        if (std::find(kPlain.begin(), kPlain.end(), app.opcode.view()) == kPlain.end()) return false;
        for (const TavixEx& arg : app.args)
            if (!plain_reads(arg, unread, depth + 1)) return false;
        return true;
    }
    default:
        return false;
    }
}

} // namespace tavix::engine::evaluator::fused
