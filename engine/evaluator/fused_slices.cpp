// Slices in fused closures: `eq(l, slice(...))` compared where the list's elements lie, and
// `concat(slice(l, a, b), slice(l, c, d))` (a removal) built as one list, without the slices.
#include "engine/evaluator/builtins/refusals.hpp"
#include "engine/evaluator/fused.hpp"
#include "engine/runtime/vector.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::fused {

namespace {

// One `slice(list, from, to)`'s operands, evaluated in order and checked as the operator checks
// them: the slice's error named by it, its own id.
struct SliceOperands {
    CompiledExpr list;
    CompiledExpr from;
    CompiledExpr to;
    IrId id;

    // The evaluated operands; `in_place` where they are a list and two integers in its bounds,
    // else false with the operands kept for the operator. An error (an operand's, or the bounds')
    // in `error`.
    struct Got {
        EvalResult list = Value::boolean(false);
        EvalResult from = Value::boolean(false);
        EvalResult to = Value::boolean(false);
        std::size_t start = 0;
        std::size_t end = 0;
        bool in_place = false;
    };

    // False with the error in `out`.
    bool get(Env& env, Got& g, EvalResult& out) const {
        g.list = call(list, env);
        if (!g.list) return fail(std::move(g.list), out);
        g.from = call(from, env);
        if (!g.from) return fail(std::move(g.from), out);
        g.to = call(to, env);
        if (!g.to) return fail(std::move(g.to), out);
        if (!g.list->is(runtime::Kind::List) || !g.from->is(runtime::Kind::Int) || !g.to->is(runtime::Kind::Int))
            return true;
        const std::int64_t s = g.from->as_int();
        const std::int64_t e = g.to->as_int();
        const auto refuse = [&](runtime::TavixError refusal) {
            out = std::unexpected(std::move(refusal));
            out.error().with_reference(id);
        };
        if (!eager::slice_allowed(s, e, g.list->items().size(), refuse)) return false;
        g.start = static_cast<std::size_t>(s);
        g.end = static_cast<std::size_t>(e);
        g.in_place = true;
        return true;
    }

    // The slice as the operator gives it.
    EvalResult built(Env& env, Got& g, EagerOpFn slice) const {
        if (g.in_place) return Value::list(g.list->items().slice(g.start, g.end));
        detail::ArgumentVector buffer(3);
        std::vector<Value>& values = buffer.values();
        values.push_back(std::move(*g.list));
        values.push_back(std::move(*g.from));
        values.push_back(std::move(*g.to));
        EvalResult r = slice(env, std::move(values));
        if (!r && r.error().trace().empty()) r.error().with_reference(id);
        return r;
    }

    static bool fail(EvalResult r, EvalResult& out) {
        out = std::move(r);
        return false;
    }
};

// `eq(l, slice(list, from, to))` and `neq`, either way round (switch `slice_views`): the operands
// evaluated in the written order, the bounds checked as the operator checks them, then l compared
// with the list's elements from..to where they lie, without building the slice. A list or bound
// of another kind goes to the operators.
struct SliceEquality {
    CompiledExpr other; // l
    SliceOperands sliced;
    EagerOpFn slice;
    EagerOpFn compare;
    bool negated;     // neq
    bool slice_first; // the slice is the left operand

    // Whether l's items are those of `items` from `start` on (as many as l holds), compared as
    // list equality compares them.
    static bool same_items(const runtime::ValueVector& l, const runtime::ValueVector& items, std::size_t start) {
        const std::span<const Value> a = l.leaf();
        const std::span<const Value> b = items.leaf();
        if (!a.empty() && !b.empty()) {
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!a[i].identical(b[start + i]) && !(a[i] == b[start + i])) return false;
            return true;
        }
        auto at = items.begin();
        for (std::size_t i = 0; i < start; ++i) ++at;
        for (const Value& v : l) {
            if (!v.identical(*at) && !(v == *at)) return false;
            ++at;
        }
        return true;
    }

    Truth truth(Env& env, EvalResult& out) const {
        EvalResult l = Value::boolean(false);
        if (!slice_first) {
            l = call(other, env);
            if (!l) return failed(std::move(l), out);
        }
        SliceOperands::Got got;
        if (!sliced.get(env, got, out)) return Truth::Other;
        EvalResult part = Value::boolean(false);
        if (!got.in_place) {
            part = sliced.built(env, got, slice);
            if (!part) return failed(std::move(part), out);
        }
        if (slice_first) {
            l = call(other, env);
            if (!l) return failed(std::move(l), out);
        }
        if (got.in_place && l->is(runtime::Kind::List)) {
            const runtime::ValueVector& items = l->items();
            const bool same = items.size() == got.end - got.start && same_items(items, got.list->items(), got.start);
            return same != negated ? Truth::True : Truth::False;
        }
        if (got.in_place) part = sliced.built(env, got, slice);
        detail::ArgumentVector buffer(2);
        std::vector<Value>& values = buffer.values();
        values.push_back(slice_first ? std::move(*part) : std::move(*l));
        values.push_back(slice_first ? std::move(*l) : std::move(*part));
        out = compare(env, std::move(values));
        return Truth::Other;
    }

    static Truth failed(EvalResult r, EvalResult& out) {
        out = std::move(r);
        return Truth::Other;
    }

    EvalResult operator()(Env& env) const {
        EvalResult out = Value::boolean(false);
        const Truth r = truth(env, out);
        if (r == Truth::Other) return out;
        return Value::boolean(r == Truth::True);
    }
};

// `concat(slice(l, a, b), slice(m, c, d))` (switch `slice_views`): both slices' operands
// evaluated and checked in order, then one list of both parts built (`joined_slices`), without
// the two slices and the operators' argument lists; operands of other kinds go to the operators.
struct JoinedSlices {
    SliceOperands first;
    SliceOperands second;
    EagerOpFn slice;
    EagerOpFn concat;

    EvalResult operator()(Env& env) const {
        EvalResult out = Value::boolean(false);
        SliceOperands::Got a;
        if (!first.get(env, a, out)) return out;
        EvalResult head = Value::boolean(false);
        if (!a.in_place) {
            head = first.built(env, a, slice);
            if (!head) return head;
        }
        SliceOperands::Got b;
        if (!second.get(env, b, out)) return out;
        if (a.in_place && b.in_place)
            return Value::list(
                runtime::ValueVector::joined_slices(a.list->items(), a.start, a.end, b.list->items(), b.start, b.end));
        if (a.in_place) head = first.built(env, a, slice);
        EvalResult tail = second.built(env, b, slice);
        if (!tail) return tail;
        detail::ArgumentVector buffer(2);
        std::vector<Value>& values = buffer.values();
        values.push_back(std::move(*head));
        values.push_back(std::move(*tail));
        return concat(env, std::move(values));
    }
};

} // namespace

// `e` as a plain `slice(list, from, to)`, or null.
const TavixApp* FusedCompiler::slice_app(const TavixEx& e) const {
    const TavixApp* s = e.as<TavixApp>();
    if (s == nullptr || s->opcode.view() != "slice" || s->args.size() != 3 || in_.table.find(s->id) != nullptr ||
        !unswitched(e))
        return nullptr;
    return s;
}

std::optional<CompiledExpr> FusedCompiler::slice_equality(Comparison c) {
    for (std::size_t side = 0; side < 2; ++side) {
        const TavixApp* s = slice_app(app_.args[side]);
        if (s == nullptr) continue;
        SliceOperands operands{in_.compile(s->args[0]), in_.compile(s->args[1]), in_.compile(s->args[2]), s->id};
        return make_compiled(SliceEquality{args_[1 - side], std::move(operands), compile_eager_op("slice"), fn_,
                                           c == Comparison::Neq, side == 0});
    }
    return std::nullopt;
}

std::optional<CompiledExpr> FusedCompiler::joined_slices() {
    const TavixApp* a = slice_app(app_.args[0]);
    const TavixApp* b = a != nullptr ? slice_app(app_.args[1]) : nullptr;
    if (b == nullptr) return std::nullopt;
    auto operands = [&](const TavixApp& s) {
        return SliceOperands{in_.compile(s.args[0]), in_.compile(s.args[1]), in_.compile(s.args[2]), s.id};
    };
    return make_compiled(JoinedSlices{operands(*a), operands(*b), compile_eager_op("slice"), fn_});
}

} // namespace tavix::engine::evaluator::fused
