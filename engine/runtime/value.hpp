#pragma once
// The runtime value: one 64-bit word. The low three bits are the tag: 0 is a reference to a
// reference-counted heap cell, 1 an inline integer (v * 8 + 1), 2 a Boolean (2 false, 10 true),
// 3 the set of all integers, 4 the set of all naturals.
//
// Values belong to the thread that made them: counts are not atomic. Releasing the last
// reference of a deeply nested value runs on a work list, never deeper on the C++ stack.
#include "engine/ir/ir_name.hpp"
#include "engine/ir/tavix_error.hpp"
#include "engine/runtime/compiled_expr.hpp"
#include "engine/runtime/kind.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::engine::runtime {

using ir::Name;
using ir::TavixError;

class ValueSet;
class ValueMap;
class RecordMap;
class ValueVector;
class Bounds;
class Indexes;
class Closure;
struct TextPayload;
struct VariantPayload;
struct MapSetPayload;
struct LambdaPayload;

template <typename T> using Outcome = std::expected<T, TavixError>;

namespace detail {

// Every heap cell starts with this header; the payload follows at byte 8.
struct CellHeader {
    std::uint32_t count;
    Kind kind;
    std::uint8_t reserved[3];
};
inline constexpr std::size_t kPayloadOffset = 8;
static_assert(sizeof(CellHeader) == kPayloadOffset);

[[noreturn]] void count_overflow() noexcept;
// The last reference went away: free the cell and release what it holds.
void cell_released(CellHeader* cell) noexcept;

} // namespace detail

class Value {
public:
    static constexpr std::uint64_t kFalseWord = 2;
    static constexpr std::uint64_t kTrueWord = 10;
    static constexpr std::uint64_t kInfiniteIntWord = 3;
    static constexpr std::uint64_t kInfiniteNatWord = 4;
    static constexpr std::int64_t kInlineMin = -(std::int64_t{1} << 60);
    static constexpr std::int64_t kInlineMax = (std::int64_t{1} << 60) - 1;

    // The integer 0. Moved-from values are 0 as well.
    Value() noexcept : w_(kZeroWord) {}
    Value(const Value& other) noexcept : w_(other.w_) { retain(); }
    Value(Value&& other) noexcept : w_(std::exchange(other.w_, kZeroWord)) {}
    Value& operator=(const Value& other) noexcept {
        Value copy(other);
        swap(copy);
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        Value moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~Value() { release(); }
    void swap(Value& other) noexcept { std::swap(w_, other.w_); }

    // Constructors. `integer` makes an Int, inline or in a cell (`int` is a keyword); its
    // inline case is inlined wherever it is called.
    [[gnu::always_inline]] static Value integer(std::int64_t v) {
        if (static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(kInlineMin) <=
            static_cast<std::uint64_t>(kInlineMax - kInlineMin))
            return Value((static_cast<std::uint64_t>(v) << 3) | 1);
        return heap_integer(v);
    }
    static Value boolean(bool b) noexcept { return Value(b ? kTrueWord : kFalseWord); }
    static Value infinite_int() noexcept { return Value(kInfiniteIntWord); }
    static Value infinite_nat() noexcept { return Value(kInfiniteNatWord); }
    static Value str(Name text);
    static Value set(ValueSet elements);
    static Value tuple(ValueVector elements);
    static Value list(ValueVector elements);
    static Value unit(); // the empty tuple
    static Value record(RecordMap fields);
    static Value map(ValueMap entries);
    static Value variant(Name tag, Value payload);
    static Value unit_variant(Name tag);
    static Value interval(std::int64_t low, std::int64_t high);
    static Value cross_product(std::vector<Value> components);
    static Value power_set(Value base);
    static Value map_set(Value domain, Value codomain);
    static Value permutations(Value base);
    static Value lambda(CompiledExpr body, std::vector<ParamRegisterRef> params);

    // Shorthands for building from element lists.
    static Value set_of(std::vector<Value> elements);
    static Value tuple_of(std::vector<Value> elements);
    static Value list_of(std::vector<Value> elements);
    static Value record_of(std::vector<std::pair<Name, Value>> fields);
    static Value map_of(std::vector<std::pair<Value, Value>> entries);

    Kind kind() const noexcept {
        switch (w_ & kTagMask) {
        case 0:
            return header()->kind;
        case 1:
            return Kind::Int;
        case 2:
            return Kind::Bool;
        case 3:
            return Kind::InfiniteInt;
        default:
            return Kind::InfiniteNat;
        }
    }
    bool is(Kind k) const noexcept { return kind() == k; }
    std::uint64_t word() const noexcept { return w_; }
    bool is_inline() const noexcept { return (w_ & kTagMask) != 0; }
    // Same word: the same inline value or the same cell.
    bool identical(const Value& other) const noexcept { return w_ == other.w_; }
    // References to this value's cell (0 for inline words); for tests and diagnostics.
    std::uint32_t share_count() const noexcept { return is_inline() ? 0 : header()->count; }

    // Payloads, for code that has already looked at kind(); a wrong kind is an internal fault.
    std::int64_t int_value() const noexcept {
        if ((w_ & kTagMask) == 1) return static_cast<std::int64_t>(w_) >> 3;
        return heap_int();
    }
    bool bool_value() const noexcept { return w_ >= 8; }
    const Name& text() const noexcept { return payload<Name>(Kind::Str); }
    const TextPayload& text_payload() const noexcept { return payload<TextPayload>(Kind::Str); }
    const ValueSet& elements() const noexcept { return payload<ValueSet>(Kind::Set); }
    const ValueVector& items() const noexcept { return payload<ValueVector>(Kind::List); } // Tuple or List
    const RecordMap& fields() const noexcept { return payload<RecordMap>(Kind::Record); }
    const ValueMap& entries() const noexcept { return payload<ValueMap>(Kind::Map); }
    const VariantPayload& variant_payload() const noexcept { return payload<VariantPayload>(Kind::Variant); }
    std::int64_t low() const noexcept { return payload<std::int64_t[2]>(Kind::Interval)[0]; }
    std::int64_t high() const noexcept { return payload<std::int64_t[2]>(Kind::Interval)[1]; }
    const std::vector<Value>& components() const noexcept { return payload<std::vector<Value>>(Kind::CrossProduct); }
    const Value& base() const noexcept { return payload<Value>(Kind::PowerSet); } // or Permutations
    const MapSetPayload& map_set_payload() const noexcept { return payload<MapSetPayload>(Kind::MapSet); }
    const LambdaPayload& lambda_payload() const noexcept { return payload<LambdaPayload>(Kind::Lambda); }

    // The value whose word this is, shared (its cell counted once more): for a word copied out of
    // a value that something else holds alive meanwhile (the model checker's slot tier keeps
    // values' words in state vectors that own them).
    static Value shared_from_word(std::uint64_t word) noexcept {
        Value v(word);
        v.retain();
        return v;
    }

    // Kind accessors of the evaluator; a value of another kind panics with the fixed text.
    std::int64_t as_int() const;                  // "Expected integer"
    bool as_bool() const {                        // "Expected boolean"
        if ((w_ & kTagMask) == 2) return w_ >= 8; // every Boolean is an inline word
        return as_bool_slow();
    }
    const Name& as_str() const;               // "Expected string"
    const LambdaPayload& as_lambda() const;   // "Expected lambda"
    const ValueMap& as_map() const;           // "Expected map"
    const RecordMap& as_record() const;       // "Expected record"
    const ValueVector& as_list() const;       // List or Tuple; "Expected list, got {}"
    const VariantPayload& as_variant() const; // "Expected variant"

    // Set operations over concrete and lazy sets.
    [[nodiscard]] Outcome<std::uint64_t> cardinality() const;
    // An answer, an error, or no answer (nullopt) when membership is not defined for the pair.
    [[nodiscard]] Outcome<std::optional<bool>> try_contains(const Value& element) const;
    // The elements as a concrete set; for a `Set` the set itself, shared.
    [[nodiscard]] Outcome<ValueSet> as_set() const;
    [[nodiscard]] Outcome<bool> subseteq(const Value& other) const;
    std::pair<Value, Value> as_tuple2() const;
    Closure as_closure() const;

    // Every finite lazy set form inside the value, at any depth, replaced by its concrete set.
    [[nodiscard]] static Outcome<Value> normalize(Value value);

    // The value side of picking: the choice space of a set and its element at an index.
    [[nodiscard]] Outcome<Bounds> bounds() const;
    [[nodiscard]] Outcome<Value> at_indexes(const Indexes& indexes) const;
    // The count of `bounds()` when they are one normal count that comes without an error;
    // absent otherwise. No `Bounds` is built.
    [[nodiscard]] std::optional<std::uint64_t> normal_count() const;
    // `at_indexes` of a normal index at that position, without building the index.
    [[nodiscard]] Outcome<Value> at_position(std::uint64_t position) const;

    // Structural equality; lazy sets of different forms are compared by their elements.
    friend bool operator==(const Value& a, const Value& b);

private:
    bool as_bool_slow() const;
    static Value heap_integer(std::int64_t v);

    static constexpr std::uint64_t kTagMask = 7;
    static constexpr std::uint64_t kZeroWord = 1;

    explicit Value(std::uint64_t w) noexcept : w_(w) {}
    static Value from_cell(detail::CellHeader* cell) noexcept { return Value(reinterpret_cast<std::uint64_t>(cell)); }

    detail::CellHeader* header() const noexcept { return reinterpret_cast<detail::CellHeader*>(w_); }
    template <typename P> const P& payload([[maybe_unused]] Kind expected) const noexcept {
        return *reinterpret_cast<const P*>(reinterpret_cast<const char*>(w_) + detail::kPayloadOffset);
    }
    std::int64_t heap_int() const noexcept { return payload<std::int64_t>(Kind::Int); }

    void retain() const noexcept {
        if ((w_ & kTagMask) == 0) {
            if (++header()->count == 0) [[unlikely]]
                detail::count_overflow();
        }
    }
    void release() noexcept {
        if ((w_ & kTagMask) == 0) {
            detail::CellHeader* h = header();
            if (--h->count == 0) detail::cell_released(h);
        }
    }

    friend struct ValueFactory;
    std::uint64_t w_;
};

static_assert(sizeof(Value) == 8);

// A text and its two hashes, which depend on nothing but its bytes: as a value (`value_hash`)
// and as a record's field name (`name_hash`, hashing.hpp). Computed once, when the cell is
// made, so a text used as a key or a field name is not hashed again at each use.
struct TextPayload {
    Name text;
    std::uint64_t value_hash;
    std::uint64_t name_hash;
};

struct VariantPayload {
    Name tag;
    Value payload;
};

struct MapSetPayload {
    Value domain;
    Value codomain;
};

struct LambdaPayload {
    CompiledExpr body;
    std::vector<ParamRegisterRef> params;
};

template <typename F, bool Copyable> EvalResult CompiledExprOf<F, Copyable>::run(const CompiledExprFn& self, Env& env) {
    const F& f = static_cast<const CompiledExprOf&>(self).f_;
    if constexpr (kCall) {
        return f(env);
    } else {
        EvalResult r; // the one result object, returned in place
        const Truth t = f.truth(env, r);
        if (t != Truth::Other) *r = Value::boolean(t == Truth::True);
        return r;
    }
}

template <typename F, bool Copyable>
Truth CompiledExprOf<F, Copyable>::truth_of(const CompiledExprFn& self, Env& env, EvalResult& out) {
    return static_cast<const CompiledExprOf&>(self).f_.truth(env, out);
}

template <typename F, bool Copyable>
Truth CompiledExprOf<F, Copyable>::rest_of(const CompiledExprFn& self, Env& env, EvalResult& out) {
    if constexpr (kLead)
        return static_cast<const CompiledExprOf&>(self).f_.rest(env, out);
    else
        return Truth::True;
}

[[nodiscard]] inline EvalResult CompiledExprFn::operator()(Env& env) const {
    EvalResult r = run_(*this, env);
    if (!r) [[unlikely]]
        stamp_origin(r);
    return r;
}

// The evaluation's answer once its lead held: nothing more to evaluate for an expression that
// leads itself. An error gets this expression's origin, as `truth` gives it.
[[nodiscard, gnu::always_inline]] inline Truth CompiledExprFn::rest(Env& env, EvalResult& out) const {
    if (rest_ == nullptr) return Truth::True;
    const Truth t = rest_(*this, env, out);
    if (t == Truth::Other && !out) [[unlikely]]
        stamp_origin(out);
    return t;
}

[[nodiscard, gnu::always_inline]] inline Truth CompiledExprFn::truth(Env& env, EvalResult& out) const {
    const Truth t = truth_(*this, env, out);
    if (t == Truth::Other && !out) [[unlikely]]
        stamp_origin(out);
    return t;
}

} // namespace tavix::engine::runtime
