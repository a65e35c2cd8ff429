#pragma once
// The operands of fused closures and the comparisons of their words, shared by the families'
// files (fused.hpp lists them); not part of the evaluator's interface.
#include "engine/evaluator/compile_internal.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/fast_path_counts.hpp"
#include "engine/runtime/fast_paths.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::fused {

using ir::TavixApp;

// Each operand can be peeked: its value where it is held (a register, a cell, an element of
// a held container), read without a call, a copy or an error; where that is not possible
// (unset, not held, anything unusual) the fused closure evaluates the operands in order
// through their own closures, which give whatever they always give. A peek has no effects,
// so peeking both operands and comparing gives what evaluating them would.

inline bool both_int_words(const Value& a, const Value& b) {
    return a.kind() == runtime::Kind::Int && b.kind() == runtime::Kind::Int;
}

// An operand held in a register or a cell, or a literal; any other through its closure. The
// peeks are the whole fast path of a fused closure, so they are always inlined into it.
struct Operand {
    // Held: a definition's memo or built constant (`held_definitions`). Head: the first element
    // of a list peeked where it is held (`list`).
    // Computed: `iadd`, `isub` or `imod` of two operands peeked (`computed`). Element: an
    // element read whose container and key are held (`list`, the key of `victim[level[p]]`).
    enum class From : std::uint8_t { Closure, Literal, Variable, Parameter, Binding, Held, Head, Computed, Element };
    From from = From::Closure;
    CompiledExpr expr; // its closure: evaluation always goes through it
    Value literal;
    VariableRegisterRef variable;
    RegisterRef parameter;
    BindingCellRef binding;
    std::shared_ptr<const std::optional<Value>> held;
    std::optional<detail::ElementPeek> list; // Head's list, Computed's operation, Element's read

    [[gnu::always_inline]] const Value* peek() const noexcept {
        switch (from) {
        case From::Literal:
            return &literal;
        case From::Variable:
            return variable->value ? &*variable->value : nullptr;
        case From::Parameter:
            return parameter->slot ? &*parameter->slot : nullptr;
        case From::Binding:
            if (binding->slot) return *binding->slot ? &**binding->slot : nullptr;
            return list ? filled_let() : nullptr;
        case From::Held:
            return *held ? &**held : nullptr;
        case From::Head:
            return head();
        case From::Computed:
            return list->peek();
        case From::Element: {
            const Value* v = list->peek();
            TAVIX_PATH_TOOK(nested_reads, v != nullptr);
            return v;
        }
        case From::Closure:
            break;
        }
        return nullptr;
    }
    // What `head` gives without an error: the first element of a non-empty list or tuple.
    const Value* head() const noexcept {
        const Value* l = list->peek();
        if (l == nullptr) return nullptr;
        const runtime::Kind k = l->kind();
        if (k != runtime::Kind::List && k != runtime::Kind::Tuple) return nullptr;
        const runtime::ValueVector& items = l->items();
        if (items.size() == 0) return nullptr;
        TAVIX_PATH_SERVED(held_definitions);
        return &items.front();
    }
    // A let's empty cell (`Binding` with `list`, switch `computed_let_peeks`): its definition
    // peeked, and the cell filled with the value, as its first read would fill it.
    [[gnu::noinline]] const Value* filled_let() const noexcept {
        const Value* v = list->peek();
        TAVIX_PATH_TOOK(computed_let_peeks, v != nullptr);
        if (v == nullptr) return nullptr;
        return &*binding->slot.emplace(*v);
    }
    [[nodiscard]] EvalResult eval(Env& env) const { return call(expr, env); }
};

// Integer addition, subtraction and remainder as the inline path of the general call gives
// them: two inline integers (a zero divisor aside) give the result, anything else goes to the
// operator, which answers and errs as it always does.
enum class IntegerOp : std::uint8_t { Add, Sub, Mod };

std::optional<IntegerOp> integer_op(std::string_view op);

[[gnu::always_inline]] inline bool inline_int(const Value& v) noexcept {
    return (v.word() & 7) == 1;
}

// Of two inline integers; nothing for a zero divisor. (Inline integers have 61 bits: neither
// the sum nor the difference can overflow.)
[[gnu::always_inline]] inline std::optional<std::int64_t> integer_result(IntegerOp op, std::int64_t x,
                                                                         std::int64_t y) noexcept {
    switch (op) {
    case IntegerOp::Add:
        return x + y;
    case IntegerOp::Sub:
        return x - y;
    case IntegerOp::Mod:
        break;
    }
    if (y == 0) return std::nullopt;
    return x % y;
}

struct IntegerOperation {
    Operand lhs;
    Operand rhs;
    IntegerOp op;
    EagerOpFn fn;
    // The peeked result (`peek`): compiled expressions belong to one thread, and a peek is read
    // before anything else runs.
    mutable Value result;

    // The result where both operands are peeked inline integers and it is one itself.
    [[gnu::always_inline]] const Value* peek() const noexcept {
        const Value* a = lhs.peek();
        const Value* b = a != nullptr ? rhs.peek() : nullptr;
        if (b == nullptr || !inline_int(*a) || !inline_int(*b)) return nullptr;
        const std::optional<std::int64_t> r = integer_result(op, a->int_value(), b->int_value());
        if (!r || *r < Value::kInlineMin || *r > Value::kInlineMax) return nullptr;
        TAVIX_PATH_SERVED(held_definitions);
        result = Value::integer(*r);
        return &result;
    }

    [[nodiscard]] EvalResult operator()(Env& env) const {
        if (const Value* r = peek()) return *r;
        return evaluated(env);
    }

    [[nodiscard, gnu::noinline]] EvalResult evaluated(Env& env) const {
        EvalResult a = lhs.eval(env);
        if (!a) return a;
        EvalResult b = rhs.eval(env);
        if (!b) return b;
        if (inline_int(*a) && inline_int(*b))
            if (std::optional<std::int64_t> r = integer_result(op, a->int_value(), b->int_value()))
                return Value::integer(*r);
        detail::ArgumentVector buffer(2);
        std::vector<Value>& values = buffer.values();
        values.push_back(std::move(*a));
        values.push_back(std::move(*b));
        return fn(env, std::move(values));
    }
};

// `get(map, key)` or `nth(list, index)`: the element where the operator would find it,
// everything else (a missing key, an index out of range, another kind) through the operator,
// which answers as it always does.
struct ElementRead {
    Operand container;
    Operand key;
    EagerOpFn fn;
    IrId id;
    bool by_index;                // nth (or item)
    VariableRegisterRef flat_reg; // the container when it is a variable that may be flat
    bool one_based = false;       // item: the first element is 1
    bool word_runs = false;       // `word_run_keys`: a key of inline words is looked up here

    [[gnu::always_inline]] const Value* peek() const noexcept {
        if (flat_reg && flat_reg->flat_live) {
            const Value* k = key.peek();
            if (k == nullptr) return nullptr;
            const FlatShape& shape = *flat_reg->flat->shape;
            if (shape.is_map == by_index) return nullptr;
            const int slot = shape.slot(*k);
            return slot >= 0 ? &flat_reg->words[static_cast<std::size_t>(slot)] : nullptr;
        }
        const Value* c = container.peek();
        if (c == nullptr) return nullptr;
        const Value* k = key.peek();
        return k ? quick(*c, *k) : nullptr;
    }

    [[nodiscard]] EvalResult eval(Env& env) const {
        if (flat_reg && flat_reg->flat_live) return flat_read(env);
        EvalResult c = container.eval(env);
        if (!c) return c;
        EvalResult k = key.eval(env);
        if (!k) return k;
        if (const Value* found = quick(*c, *k)) return *found;
        return general(env, std::move(*c), std::move(*k));
    }

private:
    // The element in its slot of the flat row; anything else on the general value.
    [[nodiscard]] EvalResult flat_read(Env& env) const {
        const FlatShape& held = *flat_reg->flat->shape;
        if (const Value* pk = key.peek(); pk != nullptr && held.is_map != by_index)
            if (const int slot = held.slot(*pk); slot >= 0) return flat_reg->words[static_cast<std::size_t>(slot)];
        EvalResult k = key.eval(env);
        if (!k) return k;
        const FlatShape& shape = *flat_reg->flat->shape;
        if (shape.is_map != by_index)
            if (const int slot = shape.slot(*k); slot >= 0) return flat_reg->words[static_cast<std::size_t>(slot)];
        return general(env, materialize(shape, flat_reg->words), std::move(*k));
    }

    [[nodiscard]] EvalResult general(Env& env, Value c, Value k) const {
        detail::ArgumentVector buffer(2);
        std::vector<Value>& values = buffer.values();
        values.push_back(std::move(c));
        values.push_back(std::move(k));
        EvalResult r = fn(env, std::move(values));
        if (!r && r.error().trace().empty()) r.error().with_reference(id);
        return r;
    }

    [[gnu::always_inline]] const Value* quick(const Value& c, const Value& k) const noexcept {
        const runtime::Kind kind = k.kind();
        if (by_index) {
            const runtime::Kind ck = c.kind();
            if ((ck != runtime::Kind::List && ck != runtime::Kind::Tuple) || kind != runtime::Kind::Int) return nullptr;
            const std::int64_t i = one_based ? k.int_value() - 1 : k.int_value();
            const runtime::ValueVector& items = c.items();
            if (i < 0 || static_cast<std::uint64_t>(i) >= items.size()) return nullptr;
            return &items[static_cast<std::size_t>(i)];
        }
        // Keys that normalizing leaves as they are.
        if (c.kind() != runtime::Kind::Map) return nullptr;
        if (kind == runtime::Kind::Int || kind == runtime::Kind::Bool || kind == runtime::Kind::Str)
            return c.entries().find(k);
        if (word_runs && (kind == runtime::Kind::Tuple || kind == runtime::Kind::List))
            return runtime::detail::inline_words_entry(c.entries(), k);
        return nullptr;
    }
};

// A record's field by a literal name: `field(r, "name")`, the record held where it is (an
// operand or an element read, so a field of a record in a flat row is read in place), the
// field found by the name's hash computed when compiled. A record without the field, or a
// value of another kind, goes to the operator, which answers (or panics) as it always does.
struct FieldRead {
    std::optional<ElementRead> element; // the record, when it is an element read
    Operand whole;                      // otherwise
    Name name;
    std::uint64_t name_hash;
    EagerOpFn fn;
    IrId id;
    bool slots = runtime::fast_paths().field_slots;
    mutable runtime::RecordMap::FieldSlot slot; // where this site found its field last

    [[gnu::always_inline]] const Value* peek() const noexcept {
        const Value* r = element ? element->peek() : whole.peek();
        return r != nullptr ? in(*r) : nullptr;
    }
    [[nodiscard]] EvalResult eval(Env& env) const {
        EvalResult r = element ? element->eval(env) : whole.eval(env);
        if (!r) return r;
        if (const Value* f = in(*r)) return *f;
        detail::ArgumentVector buffer(2);
        std::vector<Value>& values = buffer.values();
        values.push_back(std::move(*r));
        values.push_back(Value::str(name));
        EvalResult out = fn(env, std::move(values));
        if (!out && out.error().trace().empty()) out.error().with_reference(id);
        return out;
    }

    // The field in a value that may be a record.
    [[gnu::always_inline]] const Value* in(const Value& r) const noexcept {
        if (r.is_inline() || r.kind() != runtime::Kind::Record) return nullptr;
        if (slots) {
            TAVIX_PATH_SERVED(field_slots);
            return r.fields().find(name, name_hash, slot);
        }
        return r.fields().find(name, name_hash);
    }
};

// Puts `v` in a parameter's register: the value's own assignment where it holds one.
[[gnu::always_inline]] inline void put(Register& r, const Value& v) {
    if (r.slot)
        *r.slot = v;
    else
        r.slot = v;
}
[[gnu::always_inline]] inline void put(Register& r, Value&& v) {
    if (r.slot)
        *r.slot = std::move(v);
    else
        r.slot = std::move(v);
}

// The comparisons of two inline words, as `inline_binary_op` answers them, compiled in.
enum class Comparison : std::uint8_t { Eq, Neq, Lt, Lte, Gt, Gte };

// Equality where either value is a text, as `==` answers it: the same word is the same text,
// two texts are equal by their bytes, and a text equals nothing of another kind. Nothing when
// neither is a text.
[[gnu::always_inline]] inline std::optional<bool> text_equality(const Value& a, const Value& b) noexcept {
    const bool ta = !a.is_inline() && a.kind() == runtime::Kind::Str;
    const bool tb = !b.is_inline() && b.kind() == runtime::Kind::Str;
    if (!ta && !tb) return std::nullopt;
    if (a.identical(b)) return true;
    if (!ta || !tb) return false;
    // Each text cell keeps its text's hash: texts of different hashes differ.
    if (a.text_payload().value_hash != b.text_payload().value_hash) return false;
    return a.text() == b.text();
}

template <Comparison C> constexpr bool kEquality = C == Comparison::Eq || C == Comparison::Neq;

// The comparison of two values that are not both inline, where it needs no operator: `eq` and
// `neq` where a text is involved (with the `texts` switch).
template <Comparison C>
[[gnu::always_inline]] inline std::optional<bool> compare_held(const Value& a, const Value& b, bool texts) noexcept {
    if constexpr (kEquality<C>) {
        if (texts)
            if (std::optional<bool> e = text_equality(a, b)) {
                TAVIX_PATH_SERVED(texts);
                return C == Comparison::Eq ? *e : !*e;
            }
    }
    return std::nullopt;
}

template <Comparison C>
[[gnu::always_inline]] inline std::optional<bool> compare_words(const Value& a, const Value& b) noexcept {
    if constexpr (C == Comparison::Eq) return a.identical(b);
    if constexpr (C == Comparison::Neq) return !a.identical(b);
    // Two inline integers by their tags, without asking either its kind.
    if (!(inline_int(a) && inline_int(b)) && !both_int_words(a, b)) return std::nullopt;
    const std::int64_t x = a.int_value();
    const std::int64_t y = b.int_value();
    if constexpr (C == Comparison::Lt) return x < y;
    if constexpr (C == Comparison::Lte) return x <= y;
    if constexpr (C == Comparison::Gt) return x > y;
    return x >= y;
}

template <Comparison C, typename L, typename R> struct FusedComparison {
    L lhs;
    R rhs;
    EagerOpFn fn;
    bool texts = runtime::fast_paths().texts;

    // The answer from the peeked operands; nothing when they must be evaluated.
    [[gnu::always_inline]] std::optional<bool> peeked() const noexcept {
        const Value* pa = lhs.peek();
        const Value* pb = pa ? rhs.peek() : nullptr;
        if (pb == nullptr) return std::nullopt;
        if (pa->is_inline() && pb->is_inline()) return compare_words<C>(*pa, *pb);
        return compare_held<C>(*pa, *pb, texts);
    }

    // The operands evaluated in order through their closures; the operator's answer, an error
    // or a value the words do not decide, in `out`.
    // An operand held where it is is taken from its peek (which has no effects, as its
    // evaluation has none), the other through its closure.
    [[gnu::noinline]] Truth evaluated(Env& env, EvalResult& out) const {
        const Value* pa = lhs.peek();
        EvalResult a = pa != nullptr ? EvalResult(*pa) : lhs.eval(env);
        if (!a) {
            out = std::move(a);
            return Truth::Other;
        }
        const Value* pb = rhs.peek();
        EvalResult b = pb != nullptr ? EvalResult(*pb) : rhs.eval(env);
        if (!b) {
            out = std::move(b);
            return Truth::Other;
        }
        if (a->is_inline() && b->is_inline()) {
            if (std::optional<bool> r = compare_words<C>(*a, *b)) return *r ? Truth::True : Truth::False;
        } else if (std::optional<bool> r = compare_held<C>(*a, *b, texts)) {
            return *r ? Truth::True : Truth::False;
        }
        detail::ArgumentVector buffer(2);
        std::vector<Value>& values = buffer.values();
        values.push_back(std::move(*a));
        values.push_back(std::move(*b));
        out = fn(env, std::move(values));
        return Truth::Other;
    }

    [[nodiscard]] EvalResult operator()(Env& env) const {
        EvalResult r; // the one result object, returned in place
        Truth t;
        if (std::optional<bool> p = peeked()) {
            TAVIX_PATH_SERVED(fused);
            t = *p ? Truth::True : Truth::False;
        } else {
            TAVIX_PATH_FELL_BACK(fused);
            t = evaluated(env, r);
        }
        if (t != Truth::Other) *r = Value::boolean(t == Truth::True);
        return r;
    }

    Truth truth(Env& env, EvalResult& out) const {
        if (std::optional<bool> r = peeked()) {
            TAVIX_PATH_SERVED(fused);
            return *r ? Truth::True : Truth::False;
        }
        TAVIX_PATH_FELL_BACK(fused);
        return evaluated(env, out);
    }
    Truth peek(Env&) const noexcept {
        if (std::optional<bool> r = peeked()) return *r ? Truth::True : Truth::False;
        return Truth::Other;
    }
};

template <Comparison C, typename L, typename R> CompiledExpr fused_comparison(L lhs, R rhs, EagerOpFn fn) {
    return make_compiled(FusedComparison<C, L, R>{std::move(lhs), std::move(rhs), fn});
}

// Calls `make` with the comparison as a template argument (`make.template operator()<C>()`).
template <typename Make> CompiledExpr with_comparison(Comparison c, Make&& make) {
    switch (c) {
    case Comparison::Eq:
        return make.template operator()<Comparison::Eq>();
    case Comparison::Neq:
        return make.template operator()<Comparison::Neq>();
    case Comparison::Lt:
        return make.template operator()<Comparison::Lt>();
    case Comparison::Lte:
        return make.template operator()<Comparison::Lte>();
    case Comparison::Gt:
        return make.template operator()<Comparison::Gt>();
    case Comparison::Gte:
        break;
    }
    return make.template operator()<Comparison::Gte>();
}

template <typename L, typename R> CompiledExpr fused_comparison(Comparison c, L lhs, R rhs, EagerOpFn fn) {
    return with_comparison(c, [&]<Comparison C>() { return fused_comparison<C>(std::move(lhs), std::move(rhs), fn); });
}

// The comparison an operator name stands for; nothing for other names.
std::optional<Comparison> comparison_of(std::string_view op);

// What `compare_words` gives for two inline words, the comparison chosen at run time.
[[gnu::always_inline]] inline std::optional<bool> compare_inline(Comparison c, const Value& a,
                                                                 const Value& b) noexcept {
    if (!a.is_inline() || !b.is_inline()) return std::nullopt;
    switch (c) {
    case Comparison::Eq:
        return compare_words<Comparison::Eq>(a, b);
    case Comparison::Neq:
        return compare_words<Comparison::Neq>(a, b);
    case Comparison::Lt:
        return compare_words<Comparison::Lt>(a, b);
    case Comparison::Lte:
        return compare_words<Comparison::Lte>(a, b);
    case Comparison::Gt:
        return compare_words<Comparison::Gt>(a, b);
    default:
        break;
    }
    return compare_words<Comparison::Gte>(a, b);
}

// The answers a site gave for the last records it met, by the records' words, the oldest
// replaced first. Each record is held, so no other value takes its word and, shared, it is
// never changed in place. Records made again are one cell (the record memo), so a protocol's
// few participant states are a few words a site meets over and over.
template <typename Answer> struct KeptAnswers {
    static constexpr std::size_t kSize = 8;
    std::array<Value, kSize> seen{};
    std::array<Answer, kSize> given{};
    std::uint8_t oldest = 0;

    [[gnu::always_inline]] const Answer* find(const Value& record) const noexcept {
        const std::uint64_t w = record.word();
        for (std::size_t i = 0; i < kSize; ++i)
            if (seen[i].word() == w) return &given[i];
        return nullptr;
    }
    void keep(const Value& record, Answer answer) {
        seen[oldest] = record;
        given[oldest] = std::move(answer);
        oldest = static_cast<std::uint8_t>((oldest + 1) % kSize);
    }
};

// The largest range a fused quantifier walks itself (its order is kept per closure).
constexpr std::uint64_t kFusedRangeMax = 1024;

inline bool small_range(std::int64_t low, std::int64_t high) {
    return high < low || static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) < kFusedRangeMax;
}

// The elements of the range low..high in the order of its set. A walk holds its own handle
// of the list: the body may come back to the same closure (through a lambda it was handed)
// with another range.
struct RangeOrder {
    std::int64_t low = 1;
    std::int64_t high = 0;
    std::shared_ptr<const std::vector<Value>> elements = std::make_shared<const std::vector<Value>>();
};

// Values lying at a fixed stride: a range's expanded elements (a vector of them), or the
// entries of a set whose top node has no sub-tries (that node's array, which holds them in the
// set's order; switch `run_walks`). One type for both, so a walk is compiled once for them.
struct ValueRun {
    struct iterator {
        const std::byte* at;
        std::size_t stride;
        const Value& operator*() const noexcept { return *reinterpret_cast<const Value*>(at); }
        iterator& operator++() noexcept {
            at += stride;
            return *this;
        }
        bool operator==(const iterator& other) const noexcept { return at == other.at; }
    };
    const std::byte* first;
    const std::byte* last;
    std::size_t stride;
    iterator begin() const noexcept { return {first, stride}; }
    iterator end() const noexcept { return {last, stride}; }

    static ValueRun of(const std::vector<Value>& values) noexcept {
        const auto* at = reinterpret_cast<const std::byte*>(values.data());
        return {at, at + values.size() * sizeof(Value), sizeof(Value)};
    }
    static ValueRun of(const runtime::ValueSet::Entry* first, const runtime::ValueSet::Entry* last) noexcept {
        const auto* at = reinterpret_cast<const std::byte*>(&first->elem);
        return {at, at + static_cast<std::size_t>(last - first) * sizeof(runtime::ValueSet::Entry),
                sizeof(runtime::ValueSet::Entry)};
    }
};

// `f` of the set's elements: a `ValueRun` where `runs` and the set is one run, else the set.
template <typename F> decltype(auto) with_elements(const runtime::ValueSet& s, bool runs, F&& f) {
    const runtime::ValueSet::Entry* first = nullptr;
    const runtime::ValueSet::Entry* last = nullptr;
    if (runs && s.single_run(first, last) && first != last) {
        TAVIX_PATH_SERVED(run_walks);
        return f(ValueRun::of(first, last));
    }
    TAVIX_PATH_WHERE(runs, TAVIX_PATH_FELL_BACK(run_walks));
    return f(s);
}

} // namespace tavix::engine::evaluator::fused
