// Fused closures: the commonest shapes of guards compiled into one closure each instead of
// one per expression.
#include "engine/evaluator/analyses.hpp"
#include "engine/evaluator/compile_internal.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "engine/runtime/hashing.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace tavix::engine::evaluator {
namespace {

using ir::TavixApp;

bool both_int_words(const Value& a, const Value& b) {
    return a.kind() == runtime::Kind::Int && b.kind() == runtime::Kind::Int;
}

// The commonest shapes of guards are compiled into one closure each instead of one per
// expression: a comparison whose operands are element reads (`get`, `nth`), literals,
// variables, parameters or let-bound names, and a quantifier or filter over a small range of
// integers.
// A fused closure gives what the closures it replaces give: the operands evaluated left to
// right with the first error, an error of an element read blamed on the read's expression
// (the comparison's own errors get the comparison's id from `compile`), the quantifier's
// elements in the set's order. An expression under a site switch keeps its own closure, so
// its switch works as before.
//
// Each operand can be peeked: its value where it is held (a register, a cell, an element of
// a held container), read without a call, a copy or an error; where that is not possible
// (unset, not held, anything unusual) the fused closure evaluates the operands in order
// through their own closures, which give whatever they always give. A peek has no effects,
// so peeking both operands and comparing gives what evaluating them would.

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
        case From::Element:
            return list->peek();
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
        return items.size() == 0 ? nullptr : &items.front();
    }
    // A let's empty cell (`Binding` with `list`, switch `computed_let_peeks`): its definition
    // peeked, and the cell filled with the value, as its first read would fill it.
    [[gnu::noinline]] const Value* filled_let() const noexcept {
        const Value* v = list->peek();
        if (v == nullptr) return nullptr;
        return &*binding->slot.emplace(*v);
    }
    [[nodiscard]] EvalResult eval(Env& env) const { return call(expr, env); }
};

// Integer addition, subtraction and remainder as the inline path of the general call gives
// them: two inline integers (a zero divisor aside) give the result, anything else goes to the
// operator, which answers and errs as it always does.
enum class IntegerOp : std::uint8_t { Add, Sub, Mod };

std::optional<IntegerOp> integer_op(std::string_view op) {
    if (op == "iadd") return IntegerOp::Add;
    if (op == "isub") return IntegerOp::Sub;
    if (op == "imod") return IntegerOp::Mod;
    return std::nullopt;
}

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
        result = Value::integer(*r);
        return &result;
    }

    EvalResult operator()(Env& env) const {
        if (const Value* r = peek()) return *r;
        return evaluated(env);
    }

    [[gnu::noinline]] EvalResult evaluated(Env& env) const {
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
        if (c.kind() != runtime::Kind::Map ||
            (kind != runtime::Kind::Int && kind != runtime::Kind::Bool && kind != runtime::Kind::Str))
            return nullptr;
        return c.entries().find(k);
    }
};

// `get`, `nth` or `item` as a value, its operands held: the element where the read finds it
// (a copy of that word), the application's own closure where it finds nothing (an absent key,
// an index out of range, another kind, an operand not held now), which answers or errs as it
// always does. A peek reads only what is held, so it has nothing to evaluate first.
struct HeldElementValue {
    ElementRead read;
    CompiledExpr general;

    EvalResult operator()(Env& env) const {
        if (const Value* v = read.peek()) return *v;
        return call(general, env);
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
        if (slots) return r.fields().find(name, name_hash, slot);
        return r.fields().find(name, name_hash);
    }
};

// The records one site built last, by the words they were built from: the same words give
// an equal record, so the site gives the one it built before (switch `record_memo`). Equal
// messages and participants' records are then one cell, compared by their word and hashed
// once. Two ways per set of slots (the words are addresses: a few records that met in one slot
// would otherwise put each other out at every build, as the heap's layout falls); the keys are
// held, so no word is reused by another value while kept.
class RecordMemo {
public:
    static constexpr std::size_t kSlots = 32;
    static constexpr std::size_t kMostWords = 8;

    explicit RecordMemo(std::size_t words)
        : words_(words), keys_(kSlots * words), records_(kSlots), newer_(kSlots / 2) {}

    // The first slot of the two for these words (`words()` of them).
    [[gnu::always_inline]] std::size_t slot(const Value* const* key) const noexcept {
        std::uint64_t h = 0;
        for (std::size_t i = 0; i < words_; ++i) h = (h ^ key[i]->word()) * 0x9e3779b97f4a7c15ULL;
        return static_cast<std::size_t>(h >> 60) * 2;
    }
    // False once the site's words have been seen to rarely repeat (a record of a counter): it
    // builds each record anew from then on, as without the memo.
    bool on() const noexcept { return !off_; }
    [[gnu::always_inline]] const Value* find(std::size_t at, const Value* const* key) noexcept {
        const Value* found = kept(at, key);
        if (found == nullptr) found = kept(at + 1, key);
        ++asked_;
        if (found != nullptr) ++hits_;
        return found;
    }
    // After a miss: whether to keep the new record, false once the last window of lookups
    // found too few (nothing found is held then).
    bool keeps() {
        if (asked_ >= kWindow) {
            if (hits_ * 4 < asked_) off();
            asked_ = 0;
            hits_ = 0;
        }
        return !off_;
    }
    // Kept with its value hash taken (with `cached_hashes`) where that is cheap (every value an
    // inline word or a text), so that comparing it with another record that keeps one, as the
    // model checker does with a changed participant, is one test.
    void keep(std::size_t at, const Value* const* key, const Value& record) {
        const runtime::RecordMap& fields = record.fields();
        bool small = fields.size() <= 16;
        if (small)
            fields.for_each([&small](const runtime::RecordMap::Entry& e) {
                small = small && (e.value.is_inline() || e.value.kind() == runtime::Kind::Str);
            });
        if (small) (void)runtime::value_hash(record);
        // An empty way of the two, else the one kept before the other.
        const std::size_t pair = at / 2;
        if (records_[at].is_inline())
            newer_[pair] = 0;
        else if (records_[at + 1].is_inline())
            newer_[pair] = 1;
        else
            newer_[pair] ^= 1;
        at += newer_[pair];
        for (std::size_t i = 0; i < words_; ++i) keys_[at * words_ + i] = *key[i];
        records_[at] = record;
    }

private:
    static constexpr std::uint32_t kWindow = 256;

    [[gnu::always_inline]] const Value* kept(std::size_t at, const Value* const* key) const noexcept {
        const Value& record = records_[at];
        if (record.is_inline()) return nullptr;
        const Value* words = &keys_[at * words_];
        for (std::size_t i = 0; i < words_; ++i)
            if (!words[i].identical(*key[i])) return nullptr;
        return &record;
    }
    void off() {
        off_ = true;
        keys_.assign(keys_.size(), Value());
        records_.assign(records_.size(), Value());
    }

    std::size_t words_;
    std::vector<Value> keys_;
    std::vector<Value> records_;      // an inline word where none is kept
    std::vector<std::uint8_t> newer_; // per two slots: the one kept last (0 or 1)
    std::uint32_t asked_ = 0;
    std::uint32_t hits_ = 0;
    bool off_ = false;
};

// Up to `RecordMemo::kMostWords` values evaluated for a memo's key, freed at the end.
class HeldValues {
public:
    HeldValues() = default;
    HeldValues(const HeldValues&) = delete;
    HeldValues& operator=(const HeldValues&) = delete;
    ~HeldValues() {
        for (std::size_t i = 0; i < n_; ++i) at(i).~Value();
    }
    const Value* add(Value v) {
        new (&bytes_[n_ * sizeof(Value)]) Value(std::move(v));
        return &at(n_++);
    }

private:
    Value& at(std::size_t i) { return *std::launder(reinterpret_cast<Value*>(&bytes_[i * sizeof(Value)])); }
    alignas(Value) unsigned char bytes_[RecordMemo::kMostWords * sizeof(Value)];
    std::size_t n_ = 0;
};

// `Rec(n1, v1, n2, v2, ...)` with literal, distinct names: the values evaluated in order, then
// put into a copy of a record of those names built when compiled (one node copied, no name
// hashed); the record's shape depends on its names only, so it is the record the operator builds.
struct RecordBuild {
    runtime::RecordMap shape;         // the names, each with the value 0
    std::vector<CompiledExpr> values; // in the written order
    std::vector<Name> names;
    std::vector<std::uint64_t> hashes; // of the names
    std::shared_ptr<RecordMemo> memo;  // with the switch `record_memo`, for up to 8 values
    std::vector<Operand> operands;     // the values, read where held (with the memo)

    EvalResult operator()(Env& env) const {
        if (memo && memo->on()) return remembered(env);
        runtime::RecordMap fields = shape;
        for (std::size_t i = 0; i < values.size(); ++i) {
            EvalResult v = call(values[i], env);
            if (!v) return v;
            fields.insert(names[i], hashes[i], std::move(*v));
        }
        return Value::record(std::move(fields));
    }

private:
    Value build(const Value* const* got) const {
        runtime::RecordMap fields = shape;
        for (std::size_t i = 0; i < operands.size(); ++i) fields.insert(names[i], hashes[i], *got[i]);
        return Value::record(std::move(fields));
    }

    EvalResult remembered(Env& env) const {
        HeldValues got;
        std::array<const Value*, RecordMemo::kMostWords> key;
        for (std::size_t i = 0; i < operands.size(); ++i) {
            key[i] = operands[i].peek();
            if (key[i] != nullptr) continue;
            EvalResult v = operands[i].eval(env);
            if (!v) return v;
            key[i] = got.add(std::move(*v));
        }
        const std::size_t at = memo->slot(key.data());
        if (const Value* kept = memo->find(at, key.data())) return *kept;
        if (!memo->keeps()) return build(key.data());
        Value record = build(key.data());
        memo->keep(at, key.data(), record);
        return record;
    }
};

// `Tup(a, b, ...)` of at most `kMostItems` items: the last tuples the place built (64, by
// their items' words), so that a tuple of the same items built again (a message sent again, the
// reply to the same request) is the value built before, the one a state may hold, and not a
// new cell to build, hash, feed and free. The same words are the same items (the kept tuple
// holds them alive), so the tuple is the one the operator would build.
struct KeptTuples {
    static constexpr std::size_t kMostItems = 4;
    static constexpr int kSlotBits = 6;
    struct Slot {
        std::array<std::uint64_t, kMostItems> words{};
        Value tuple;
        bool filled = false;
    };
    std::array<Slot, std::size_t{1} << kSlotBits> slots;
};

struct TupleBuild {
    std::vector<CompiledExpr> items; // in the written order
    EagerOpFn fn;
    std::shared_ptr<KeptTuples> kept;
    // An item held where it is: an element read of held operands, or an operand.
    struct HeldItem {
        std::optional<ElementRead> read;
        Operand operand; // where not an element read
        [[gnu::always_inline]] const Value* peek() const noexcept { return read ? read->peek() : operand.peek(); }
    };
    // Where every item is held where it is (`held_tuple_items`), each item's peek; else empty.
    std::vector<HeldItem> peeks;

    EvalResult operator()(Env& env) const {
        std::array<std::uint64_t, KeptTuples::kMostItems> words{};
        std::uint64_t key = 0;
        if (!peeks.empty()) {
            // The items read where they are: what their closures would give, with nothing to
            // evaluate and no copies where the tuple is one built before.
            std::array<const Value*, KeptTuples::kMostItems> at{};
            bool all = true;
            for (std::size_t i = 0; i < peeks.size() && all; ++i) {
                at[i] = peeks[i].peek();
                all = at[i] != nullptr;
                if (all) {
                    words[i] = at[i]->word();
                    key = (key ^ words[i]) * 0x9e3779b97f4a7c15u;
                }
            }
            if (all) {
                KeptTuples::Slot& slot = kept->slots[key >> (64 - KeptTuples::kSlotBits)];
                if (slot.filled && slot.words == words) return slot.tuple;
                detail::ArgumentVector buffer(peeks.size());
                std::vector<Value>& values = buffer.values();
                for (std::size_t i = 0; i < peeks.size(); ++i) values.push_back(*at[i]);
                EvalResult t = fn(env, std::move(values));
                if (t) {
                    slot.words = words;
                    slot.tuple = *t;
                    slot.filled = true;
                }
                return t;
            }
            words = {};
            key = 0;
        }
        std::array<Value, KeptTuples::kMostItems> held;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EvalResult v = call(items[i], env);
            if (!v) return v;
            words[i] = v->word();
            key = (key ^ words[i]) * 0x9e3779b97f4a7c15u;
            held[i] = std::move(*v);
        }
        KeptTuples::Slot& slot = kept->slots[key >> (64 - KeptTuples::kSlotBits)];
        if (slot.filled && slot.words == words) return slot.tuple;
        detail::ArgumentVector buffer(items.size());
        std::vector<Value>& values = buffer.values();
        for (std::size_t i = 0; i < items.size(); ++i) values.push_back(std::move(held[i]));
        EvalResult t = fn(env, std::move(values));
        if (t) {
            slot.words = words;
            slot.tuple = *t;
            slot.filled = true;
        }
        return t;
    }
};

// `with(r, "name", v)` with a literal name: the name's hash computed when compiled, the record
// taken over when nobody else holds it (so it changes in place); anything else through the
// operator.
struct RecordWith {
    CompiledExpr record;
    CompiledExpr value;
    Name name;
    std::uint64_t name_hash;
    EagerOpFn fn;

    EvalResult operator()(Env& env) const {
        EvalResult r = call(record, env);
        if (!r) return r;
        EvalResult v = call(value, env);
        if (!v) return v;
        if (r->is_inline() || r->kind() != runtime::Kind::Record) {
            detail::ArgumentVector buffer(3);
            std::vector<Value>& values = buffer.values();
            values.push_back(std::move(*r));
            values.push_back(Value::str(name));
            values.push_back(std::move(*v));
            return fn(env, std::move(values));
        }
        runtime::RecordMap fields = r->fields();
        *r = Value(); // the record's only other holder, if any, is the result
        fields.insert(name, name_hash, std::move(*v));
        return Value::record(std::move(fields));
    }
};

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

// `with(with(r, "a", x), "b", y)` (any number of levels, one included) with literal names:
// the record read where it is held (a record in a flat row is not copied), each value
// evaluated in the written order and put into one copy of the record, one record built for
// the whole chain. A value of another kind goes through the operator level by level, each
// level's error under its own id.
struct RecordWiths {
    struct Level {
        CompiledExpr value;
        Name name;
        std::uint64_t name_hash;
        IrId id;
        Operand held; // the value read where it is held (with the memo)
    };
    std::optional<ElementRead> element; // the record, when it is an element read
    CompiledExpr record;                // otherwise
    std::vector<Level> levels;          // the innermost first
    EagerOpFn fn;
    std::shared_ptr<RecordMemo> memo; // with the switch `record_memo`: the record, then the values
    // With `record_memo` and the switch `with_answers`, where every value is a literal: the
    // records given for the last records met (both held, by the given one's word), so a
    // participant's record updated again is one test of its word.
    bool answers = false;
    // With `answers` and the switch `unchanged_withs`: a record that holds every level's
    // literal under its name already is given back itself.
    bool unchanged = false;
    mutable KeptAnswers<Value> kept{};

    EvalResult operator()(Env& env) const {
        Value held;
        const Value* r = element ? element->peek() : nullptr;
        if (r == nullptr) {
            EvalResult b = element ? element->eval(env) : call(record, env);
            if (!b) return b;
            held = std::move(*b);
            r = &held;
        }
        if (r->is_inline() || r->kind() != runtime::Kind::Record)
            return through_operator(env, r == &held ? std::move(held) : *r);
        if (answers) {
            if (const Value* given = kept.find(*r)) return *given;
            return answered(env, *r);
        }
        if (memo && memo->on()) return remembered(env, *r);
        runtime::RecordMap fields = r->fields();
        held = Value(); // the record's only other holder, if any: its copy changes in place
        for (const Level& level : levels) {
            EvalResult v = call(level.value, env);
            if (!v) return v;
            fields.insert(level.name, level.name_hash, std::move(*v));
        }
        return Value::record(std::move(fields));
    }

    // With `answers` and an element read: the record the chain gives for the record read where
    // it is held, from the kept answers (kept first where it is not met lately; with every
    // value a literal that cannot fail); null where the read is not a record held.
    [[gnu::always_inline]] const Value* kept_answer(Env& env) const {
        const Value* r = element->peek();
        if (r == nullptr || r->is_inline() || r->kind() != runtime::Kind::Record) return nullptr;
        if (const Value* given = kept.find(*r)) return given;
        return kept_anew(env, *r);
    }

private:
    [[gnu::noinline]] const Value* kept_anew(Env& env, const Value& r) const {
        if (!answered(env, r)) return nullptr;
        return kept.find(r);
    }

    // A record not met lately (every value a literal): built, or given by the memo, and kept
    // in place of the oldest.
    [[gnu::noinline]] EvalResult answered(Env& env, const Value& r) const {
        EvalResult out = unchanged && holds_already(r) ? EvalResult(r)
                         : memo->on()                  ? remembered(env, r)
                                                       : built(env, r);
        if (out) kept.keep(r, *out);
        return out;
    }
    // Whether record r holds each level's literal under the level's name (the chain's result
    // is then equal to r).
    bool holds_already(const Value& r) const {
        const runtime::RecordMap& fields = r.fields();
        for (const Level& level : levels) {
            const Value* now = fields.find(level.name, level.name_hash);
            const Value* literal = level.held.peek();
            if (now == nullptr || literal == nullptr || !(now->identical(*literal) || *now == *literal)) return false;
        }
        return true;
    }
    EvalResult built(Env& env, const Value& r) const {
        runtime::RecordMap fields = r.fields();
        for (const Level& level : levels) {
            EvalResult v = call(level.value, env);
            if (!v) return v;
            fields.insert(level.name, level.name_hash, std::move(*v));
        }
        return Value::record(std::move(fields));
    }

    // The values evaluated in order (no level can fail once the record is one), then the
    // record this site built from the same words, or a new one.
    EvalResult remembered(Env& env, const Value& r) const {
        HeldValues got;
        std::array<const Value*, RecordMemo::kMostWords> key;
        key[0] = &r;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const Value*& k = key[i + 1];
            k = levels[i].held.peek();
            if (k != nullptr) continue;
            EvalResult v = call(levels[i].value, env);
            if (!v) return v;
            k = got.add(std::move(*v));
        }
        const std::size_t at = memo->slot(key.data());
        if (const Value* kept = memo->find(at, key.data())) return *kept;
        if (!memo->keeps()) {
            runtime::RecordMap fields = r.fields();
            for (std::size_t i = 0; i < levels.size(); ++i)
                fields.insert(levels[i].name, levels[i].name_hash, *key[i + 1]);
            return Value::record(std::move(fields));
        }
        runtime::RecordMap fields = r.fields();
        for (std::size_t i = 0; i < levels.size(); ++i) fields.insert(levels[i].name, levels[i].name_hash, *key[i + 1]);
        Value built = Value::record(std::move(fields));
        memo->keep(at, key.data(), built);
        return built;
    }

    [[gnu::noinline]] EvalResult through_operator(Env& env, Value current) const {
        for (const Level& level : levels) {
            EvalResult v = call(level.value, env);
            if (!v) return v;
            detail::ArgumentVector buffer(3);
            std::vector<Value>& values = buffer.values();
            values.push_back(std::move(current));
            values.push_back(Value::str(level.name));
            values.push_back(std::move(*v));
            EvalResult out = fn(env, std::move(values));
            if (!out) {
                if (out.error().trace().empty()) out.error().with_reference(level.id);
                return out;
            }
            current = std::move(*out);
        }
        return current;
    }
};

// `union(s, Set(e))` and `exclude(s, Set(e))`: the element added to or taken from the set
// directly, without the set of one element (the same set results: the larger operand of a
// union is its base, so e goes into s unless s is empty, where both give {e}); a lazy set
// form goes to the operator.
// A value whose equal copies are the same for every reader (integers, Booleans, texts, and
// tuples, lists, records and variants of them, of at most 16 words in all): no set form, whose
// equal values may be of other forms, and no lambda.
bool plain(const Value& v, int& budget) {
    if (--budget < 0) return false;
    if (v.is_inline()) return v.is(runtime::Kind::Int) || v.is(runtime::Kind::Bool);
    switch (v.kind()) {
    case runtime::Kind::Int:
    case runtime::Kind::Str:
        return true;
    case runtime::Kind::Tuple:
    case runtime::Kind::List:
        for (const Value& e : v.items())
            if (!plain(e, budget)) return false;
        return true;
    case runtime::Kind::Record: {
        bool all = true;
        v.fields().for_each([&](const runtime::RecordMap::Entry& f) { all = all && plain(f.value, budget); });
        return all;
    }
    case runtime::Kind::Variant:
        return plain(v.variant_payload().payload, budget);
    default:
        return false;
    }
}
bool plain(const Value& v) {
    int budget = 16;
    return plain(v, budget);
}

// The collection hashes of the elements a place added to or took from a set lately, by their
// words (each slot holds its element alive, so that its word names it alone): the same message
// is sent and received at many states, and a tuple keeps no hash of its own.
struct KeptHashes {
    static constexpr int kBits = 6;
    struct Slot {
        Value elem;             // an inline word (the integer 0) until filled: never looked up
        std::uint64_t hash = 0; // the value hash
    };
    std::array<Slot, std::size_t{1} << kBits> slots;

    // v's collection hash.
    std::uint64_t of(const Value& v) {
        Slot& slot = slots[(v.word() * 0x9e3779b97f4a7c15u) >> (64 - kBits)];
        if (!slot.elem.identical(v)) {
            slot.hash = runtime::value_hash(v);
            slot.elem = v;
        }
        return runtime::collection_hash(slot.hash);
    }
};

// The entry of `set` whose element is v's very word, as `ValueSet::find_same` finds it: a set
// without sub-tries (the usual small one) scanned here, in the caller's loop, where the call
// and the trie's walk cost more than the few words compared.
[[gnu::always_inline]] inline const runtime::ValueSet::Entry* same_word_entry(const runtime::ValueSet& set,
                                                                              const Value& v) {
    const runtime::ValueSet::Entry* first = nullptr;
    const runtime::ValueSet::Entry* last = nullptr;
    if (!set.single_run(first, last)) return set.find_same(v);
    const std::uint64_t w = v.word();
    for (; first != last; ++first)
        if (first->elem.word() == w) return first;
    return nullptr;
}

// The last one-element updates of held sets (64, by the set's and the element's words and the
// operator), shared by every such update of a compiled specification: a state's steps take the
// same message from the same set at several places (served or received, ignored, lost). Each
// slot holds its set, element and result alive, so that the same words are the same operands
// (a set a slot holds is never changed in place) and the result is the one the update would
// give again. Only `exclude` keeps its results: a held set's `union` is mostly made once a state
// (one send), where keeping costs more than it saves.
struct KeptSetUpdates {
    static constexpr int kBits = 6;
    struct Slot {
        Value set; // an inline word (the integer 0) until filled: a held set is never one
        Value elem;
        Value result;
        bool adds = false;
    };
    std::array<Slot, std::size_t{1} << kBits> slots;

    Slot& of(std::uint64_t set, std::uint64_t elem, bool adds) noexcept {
        const std::uint64_t key =
            ((set * 0x9e3779b97f4a7c15u) ^ elem ^ static_cast<std::uint64_t>(adds)) * 0xbf58476d1ce4e5b9u;
        return slots[key >> (64 - kBits)];
    }
};

struct OneElementUpdate {
    CompiledExpr set;
    CompiledExpr element;
    CompiledExpr singleton; // Set(e), for the operator
    EagerOpFn fn;
    bool adds;                          // union, else exclude
    bool same_word;                     // an element the set holds in the same word is found without hashing
    std::shared_ptr<KeptHashes> hashes; // with `same_word`
    bool erase_found;                   // with `same_word`: the entry found by its word is taken where it is
    // With `held_set_updates`, the set and the element where they are held (a variable, a
    // parameter, a bound name): read in place, without their closures and a copy of each.
    Operand set_at;
    Operand element_at;
    // With `kept_set_updates` (and `held_set_updates`), the specification's kept updates of
    // held sets.
    std::shared_ptr<KeptSetUpdates> kept;

    EvalResult operator()(Env& env) const {
        if (set_at.from != Operand::From::Closure)
            if (const Value* s = set_at.peek(); s != nullptr && !s->is_inline() && s->kind() == runtime::Kind::Set) {
                // Nothing is evaluated for the set: the element's evaluation comes first, as it
                // does after a set that is one.
                if (element_at.from != Operand::From::Closure)
                    if (const Value* e = element_at.peek()) return kept ? kept_update(*s, *e) : update(*s, *e);
                EvalResult e = call(element, env);
                if (!e) return e;
                return kept ? kept_update(*s, std::move(*e)) : update(*s, std::move(*e));
            }
        EvalResult s = call(set, env);
        if (!s) return s;
        if (s->is_inline() || s->kind() != runtime::Kind::Set) {
            EvalResult one = call(singleton, env);
            if (!one) return one;
            detail::ArgumentVector buffer(2);
            std::vector<Value>& values = buffer.values();
            values.push_back(std::move(*s));
            values.push_back(std::move(*one));
            return fn(env, std::move(values));
        }
        EvalResult e = call(element, env);
        if (!e) return e;
        return update(std::move(*s), std::move(*e));
    }

    // The set `s` with `e` added or taken. `S` and `E` are `Value` (a value of the update's
    // own, moved from) or `const Value&` (one held elsewhere, copied where it is kept).
    template <typename S, typename E> EvalResult update(S&& s, E&& e) const {
        // The message received is the one picked from the set: the set's own entry gives its
        // hash.
        if (same_word && !adds)
            if (const runtime::ValueSet::Entry* same = same_word_entry(s.elements(), e)) {
                const std::uint64_t hash = same->hash;
                runtime::ValueSet elements = s.elements();
                release_own(std::forward<S>(s)); // (`elements` keeps the node that holds `same`)
                if (!erase_found || !elements.erase_found(same)) elements.erase(hash, e);
                return Value::set(std::move(elements));
            }
        if (same_word) {
            const std::uint64_t hash = e.is_inline() || e.is(runtime::Kind::Record)
                                           ? runtime::collection_hash(runtime::value_hash(e))
                                           : hashes->of(e);
            // A message sent again: the element itself, or an equal copy where no reader can
            // tell equal copies apart, and the set stays the set it was (the operator would put
            // the new copy in the old one's place).
            if (adds)
                if (const Value* present = s.elements().find(hash, e);
                    present != nullptr && (present->identical(e) || plain(e)))
                    return Value(std::forward<S>(s));
            runtime::ValueSet elements = s.elements();
            release_own(std::forward<S>(s));
            if (adds)
                elements.insert(runtime::ValueSet::Entry{hash, Value(std::forward<E>(e))});
            else
                elements.erase(hash, e);
            return Value::set(std::move(elements));
        }
        runtime::ValueSet elements = s.elements();
        release_own(std::forward<S>(s)); // a set nobody else holds changes in place
        if (adds)
            elements.insert(Value(std::forward<E>(e)));
        else
            elements.erase(e);
        return Value::set(std::move(elements));
    }
    // The held set `s` with `e` added or taken, as `update` gives it: the result kept for the
    // same set, element and operator, or a new one kept.
    template <typename E> EvalResult kept_update(const Value& s, E&& e) const {
        KeptSetUpdates::Slot& slot = kept->of(s.word(), e.word(), adds);
        if (slot.set.identical(s) && slot.elem.identical(e) && slot.adds == adds) return slot.result;
        // (The element is kept before `update` may move it into the set.)
        slot.elem = e;
        EvalResult r = update(s, std::forward<E>(e));
        if (!r) {
            slot.set = Value();
            return r;
        }
        slot.set = s;
        slot.result = *r;
        slot.adds = adds;
        return r;
    }

    // The update's own copy of the set let go, so that a set nobody else holds changes in
    // place; a set held elsewhere stays as it is.
    static void release_own(Value&& s) { s = Value(); }
    static void release_own(const Value&) {}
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
            if (std::optional<bool> e = text_equality(a, b)) return C == Comparison::Eq ? *e : !*e;
    }
    return std::nullopt;
}

template <Comparison C>
[[gnu::always_inline]] inline std::optional<bool> compare_words(const Value& a, const Value& b) noexcept {
    if constexpr (C == Comparison::Eq) return a.identical(b);
    if constexpr (C == Comparison::Neq) return !a.identical(b);
    if (!both_int_words(a, b)) return std::nullopt;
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
    [[gnu::noinline]] Truth evaluated(Env& env, EvalResult& out) const {
        EvalResult a = lhs.eval(env);
        if (!a) {
            out = std::move(a);
            return Truth::Other;
        }
        EvalResult b = rhs.eval(env);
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

    EvalResult operator()(Env& env) const {
        EvalResult r; // the one result object, returned in place
        Truth t;
        if (std::optional<bool> p = peeked())
            t = *p ? Truth::True : Truth::False;
        else
            t = evaluated(env, r);
        if (t != Truth::Other) *r = Value::boolean(t == Truth::True);
        return r;
    }

    Truth truth(Env& env, EvalResult& out) const {
        if (std::optional<bool> r = peeked()) return *r ? Truth::True : Truth::False;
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

// The word a flat row holds at the key a parameter or a bound name holds, or null where the
// row is not live, the key is not held, the row is of the other kind or has no such slot.
template <bool KeyInCell>
[[gnu::always_inline]] inline const Value* held_slot_word(const VariableRegister* reg, const Register* param,
                                                          const BindingCell* cell, bool by_index) noexcept {
    if (!reg->flat_live) return nullptr;
    const Value* k;
    if constexpr (KeyInCell) {
        if (!cell->slot || !*cell->slot) return nullptr;
        k = &**cell->slot;
    } else {
        if (!param->slot) return nullptr;
        k = &*param->slot;
    }
    const FlatShape& shape = *reg->flat->shape;
    if (shape.is_map == by_index) return nullptr;
    const int slot = shape.slot(*k);
    if (slot < 0) return nullptr;
    return &reg->words[static_cast<std::size_t>(slot)];
}

// The commonest guard, `cmp(x[k], literal)` with `x` a variable that may be flat and `k` a
// parameter or a bound name: the slot read where the row is live and the key is held, with
// no dispatch on the operands' kinds; anything else as the general fused comparison. The
// literal is an inline word, or a text for `eq` and `neq`.
template <Comparison C, bool KeyInCell> struct FlatSlotGuard {
    FusedComparison<C, ElementRead, Operand> general;
    // Held by `general` (its read's register and key, its literal).
    const VariableRegister* reg;
    const Register* param;   // the key's register, unless KeyInCell
    const BindingCell* cell; // the key's cell, if KeyInCell
    Value literal;           // an inline word or a text
    bool by_index;
    bool text_literal = false; // a text compared by `eq` or `neq`, with the switch `texts`
    // What it reads, for a choice that reads the slots itself (keyed by a bound name, with the
    // switch `slot_led_choices`), or null.
    std::shared_ptr<const detail::SlotGuardReads> reads = nullptr;
    bool scans = runtime::fast_paths().slot_scans;
    bool text_scans = runtime::fast_paths().text_scans;

    [[gnu::always_inline]] std::optional<bool> peeked() const noexcept {
        const Value* held = held_slot_word<KeyInCell>(reg, param, cell, by_index);
        if (held == nullptr) return std::nullopt;
        return answer(*held);
    }
    // The answer for the slot's word `w`.
    [[gnu::always_inline]] std::optional<bool> answer(const Value& w) const noexcept {
        return answer(w, literal, text_literal, general.texts);
    }
    // The same for a guard's literal given apart (a choice that reads the slots itself).
    [[gnu::always_inline]] static std::optional<bool> answer(const Value& w, const Value& literal, bool text_literal,
                                                             bool texts) noexcept {
        if (text_literal) {
            // `eq` or `neq` with a text literal (with the switch `texts`): the literal's own
            // word, another text, or anything else.
            bool equal = w.identical(literal);
            if (!equal && !w.is_inline() && w.kind() == runtime::Kind::Str)
                equal = w.text_payload().value_hash == literal.text_payload().value_hash && w.text() == literal.text();
            return C == Comparison::Eq ? equal : !equal;
        }
        if (w.is_inline() && literal.is_inline()) return compare_words<C>(w, literal);
        return compare_held<C>(w, literal, texts);
    }
    static std::optional<bool> answer_of(const detail::SlotGuardReads& reads, const Value& w) noexcept {
        return answer(w, reads.literal, reads.text_literal, reads.texts);
    }
    // Where the key is put (switch `slot_scans`, for an inline literal, and for a text with
    // `text_scans`), and the keys from `key` on answered as `peeked` would answer with each of
    // them put there.
    const void* key_place() const noexcept {
        if (!scans || (text_literal ? !text_scans : !literal.is_inline())) return nullptr;
        if constexpr (KeyInCell)
            return cell;
        else
            return param;
    }
    Truth scan_keys(std::int64_t& key, std::int64_t to) const noexcept {
        if (!reg->flat_live) return Truth::Other;
        const FlatShape& shape = *reg->flat->shape;
        if (shape.is_map == by_index) return Truth::Other;
        const Value* words = reg->words.data();
        if (text_literal) return scan_texts(shape, words, key, to);
        // An inline literal against inline words; a slot that holds anything else is asked.
        for (; key < to; ++key) {
            const int slot = shape.slot_of_integer(key);
            if (slot < 0 || !words[slot].is_inline()) return Truth::Other;
            const std::optional<bool> r = compare_words<C>(words[slot], literal);
            if (!r) return Truth::Other;
            if (*r) return Truth::True;
        }
        return Truth::False;
    }
    // The same for a text literal: the literal's own word is the text, an inline word or a
    // cell of another kind is not, and a text of another kept hash is another text; a text of
    // the same hash in another cell is asked.
    [[gnu::noinline]] Truth scan_texts(const FlatShape& shape, const Value* words, std::int64_t& key,
                                       std::int64_t to) const noexcept {
        const std::uint64_t hash = literal.text_payload().value_hash;
        Truth t = Truth::False;
        std::int64_t k = key;
        for (; k < to; ++k) {
            const int slot = shape.slot_of_integer(k);
            if (slot < 0) {
                t = Truth::Other;
                break;
            }
            const Value& w = words[slot];
            const bool equal = w.identical(literal);
            if (!equal && !w.is_inline() && w.kind() == runtime::Kind::Str && w.text_payload().value_hash == hash) {
                t = Truth::Other;
                break;
            }
            if (equal == (C == Comparison::Eq)) {
                t = Truth::True;
                break;
            }
        }
        key = k;
        return t;
    }

    EvalResult operator()(Env& env) const {
        if (std::optional<bool> p = peeked()) return Value::boolean(*p);
        return general(env);
    }
    Truth truth(Env& env, EvalResult& out) const {
        if (std::optional<bool> p = peeked()) return *p ? Truth::True : Truth::False;
        return general.truth(env, out);
    }
    Truth peek(Env&) const noexcept {
        if (std::optional<bool> p = peeked()) return *p ? Truth::True : Truth::False;
        return Truth::Other;
    }
};

// `cmp(field(x[k], "name"), literal)` with `x` a variable that may be flat and `k` a parameter
// or a bound name (a participant's state): the record read in its slot where the row is live
// and the key held, the field where the site found it last; anything else as the general
// fused comparison (switch `field_slots`).
template <Comparison C, bool KeyInCell> struct FlatFieldGuard {
    FusedComparison<C, FieldRead, Operand> general;
    // Held by `general` (its read's register and key, its literal).
    const VariableRegister* reg;
    const Register* param;
    const BindingCell* cell;
    Value literal;
    bool by_index;
    // The answers for the last records met (switch `field_answers`).
    bool answers = runtime::fast_paths().field_answers;
    mutable KeptAnswers<bool> kept_answers{};
    bool scans = runtime::fast_paths().field_scans && runtime::fast_paths().slot_scans;

    [[gnu::always_inline]] std::optional<bool> peeked() const noexcept {
        const Value* held = held_slot_word<KeyInCell>(reg, param, cell, by_index);
        if (held == nullptr) return std::nullopt;
        if (std::optional<bool> r = kept(*held)) return r;
        return answers && !held->is_inline() ? answered(*held) : compared(*held);
    }
    // The answer kept for this record's word, if any.
    [[gnu::always_inline]] std::optional<bool> kept(const Value& record) const noexcept {
        if (!answers || record.is_inline()) return std::nullopt;
        if (const bool* given = kept_answers.find(record)) return *given;
        return std::nullopt;
    }
    [[gnu::always_inline]] std::optional<bool> compared(const Value& record) const noexcept {
        const Value* f = general.lhs.in(record);
        if (f == nullptr) return std::nullopt;
        if (f->is_inline() && literal.is_inline()) return compare_words<C>(*f, literal);
        return compare_held<C>(*f, literal, general.texts);
    }
    // A record not met lately: compared, and its answer kept in place of the oldest.
    [[gnu::noinline]] std::optional<bool> answered(const Value& record) const noexcept {
        const std::optional<bool> r = compared(record);
        if (r) kept_answers.keep(record, *r);
        return r;
    }

    EvalResult operator()(Env& env) const {
        if (std::optional<bool> p = peeked()) return Value::boolean(*p);
        return general(env);
    }
    // A record met lately answers without leaving this frame; anything else goes on in a
    // frame of its own.
    Truth truth(Env& env, EvalResult& out) const {
        if (const Value* held = held_slot_word<KeyInCell>(reg, param, cell, by_index))
            if (std::optional<bool> r = kept(*held)) return *r ? Truth::True : Truth::False;
        return unkept_truth(env, out);
    }
    [[gnu::noinline]] Truth unkept_truth(Env& env, EvalResult& out) const {
        if (std::optional<bool> p = peeked()) return *p ? Truth::True : Truth::False;
        return general.truth(env, out);
    }
    // Where the key is put (switch `field_scans`), and the keys from `key` on answered as
    // `peeked` would answer with each of them put there: the row's records by their kept
    // answers.
    const void* key_place() const noexcept {
        if (!scans) return nullptr;
        if constexpr (KeyInCell)
            return cell;
        else
            return param;
    }
    Truth scan_keys(std::int64_t& key, std::int64_t to) const noexcept {
        if (!reg->flat_live) return Truth::Other;
        const FlatShape& shape = *reg->flat->shape;
        if (shape.is_map == by_index) return Truth::Other;
        const Value* words = reg->words.data();
        for (; key < to; ++key) {
            const int slot = shape.slot_of_integer(key);
            if (slot < 0) return Truth::Other;
            const Value& w = words[slot];
            std::optional<bool> r = kept(w);
            if (!r) r = answers && !w.is_inline() ? answered(w) : compared(w);
            if (!r) return Truth::Other;
            if (*r) return Truth::True;
        }
        return Truth::False;
    }
};

template <Comparison C> CompiledExpr flat_field_guard(FieldRead read, Operand literal, EagerOpFn fn) {
    const ElementRead& element = *read.element;
    const VariableRegister* reg = element.flat_reg.get();
    const Register* param = element.key.parameter.get();
    const BindingCell* cell = element.key.binding.get();
    const Value word = literal.literal;
    const bool by_index = element.by_index;
    FusedComparison<C, FieldRead, Operand> general{std::move(read), std::move(literal), fn};
    if (cell != nullptr)
        return make_compiled(FlatFieldGuard<C, true>{std::move(general), reg, nullptr, cell, word, by_index});
    return make_compiled(FlatFieldGuard<C, false>{std::move(general), reg, param, nullptr, word, by_index});
}

template <Comparison C> CompiledExpr flat_slot_guard(ElementRead read, Operand literal, EagerOpFn fn) {
    const VariableRegister* reg = read.flat_reg.get();
    const Register* param = read.key.parameter.get();
    const BindingCell* cell = read.key.binding.get();
    const Value word = literal.literal;
    const bool by_index = read.by_index;
    FusedComparison<C, ElementRead, Operand> general{std::move(read), std::move(literal), fn};
    const bool text = kEquality<C> && general.texts && !word.is_inline() && word.kind() == runtime::Kind::Str;
    std::shared_ptr<const detail::SlotGuardReads> reads;
    if (runtime::fast_paths().slot_led_choices && (cell != nullptr || param != nullptr))
        reads = std::make_shared<const detail::SlotGuardReads>(detail::SlotGuardReads{
            reg, cell, cell != nullptr ? nullptr : param, by_index,
            cell != nullptr ? &FlatSlotGuard<C, true>::answer_of : &FlatSlotGuard<C, false>::answer_of, word, text,
            general.texts, kEquality<C> && word.is_inline(), C == Comparison::Eq});
    CompiledExpr guard =
        cell != nullptr
            ? make_compiled(FlatSlotGuard<C, true>{std::move(general), reg, nullptr, cell, word, by_index, text, reads})
            : make_compiled(
                  FlatSlotGuard<C, false>{std::move(general), reg, param, nullptr, word, by_index, text, reads});
    if (reads != nullptr) detail::ClosureNotes<detail::SlotGuardReads>::here().add(guard, reads);
    return guard;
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

CompiledExpr flat_field_guard(Comparison c, FieldRead read, Operand literal, EagerOpFn fn) {
    return with_comparison(
        c, [&]<Comparison C>() { return flat_field_guard<C>(std::move(read), std::move(literal), fn); });
}

CompiledExpr flat_slot_guard(Comparison c, ElementRead read, Operand literal, EagerOpFn fn) {
    return with_comparison(c,
                           [&]<Comparison C>() { return flat_slot_guard<C>(std::move(read), std::move(literal), fn); });
}

template <typename L, typename R> CompiledExpr fused_comparison(Comparison c, L lhs, R rhs, EagerOpFn fn) {
    return with_comparison(c, [&]<Comparison C>() { return fused_comparison<C>(std::move(lhs), std::move(rhs), fn); });
}

std::optional<Comparison> comparison_of(std::string_view op) {
    if (op == "eq") return Comparison::Eq;
    if (op == "neq") return Comparison::Neq;
    if (op == "ilt") return Comparison::Lt;
    if (op == "ilte") return Comparison::Lte;
    if (op == "igt") return Comparison::Gt;
    if (op == "igte") return Comparison::Gte;
    return std::nullopt;
}

// The largest range a fused quantifier walks itself (its order is kept per closure).
constexpr std::uint64_t kFusedRangeMax = 1024;

bool small_range(std::int64_t low, std::int64_t high) {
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

enum class Walk : std::uint8_t { Every, Some, Select };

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
    // A quantifier's body `and(first, rest...)` or `not(and(first, rest...))` whose first
    // conjunct does not read the element: `first` answers once per walk (the switch
    // `invariant_conjuncts`).
    struct Hoisted {
        CompiledExpr first;
        std::vector<CompiledExpr> rest;
        bool negated;
    };
    std::shared_ptr<const Hoisted> hoisted;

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
            // Held for the walk, which visits the set's own elements in its order.
            const Value held = std::move(*s);
            return walked_result(env, held.elements(), std::move(s));
        }
        // Held for the walk: the body may come back to this closure with another range.
        const std::shared_ptr<const std::vector<Value>> walked = elements(*s);
        if (!walked) return general(env, std::move(*s));
        return walked_result(env, *walked, std::move(s));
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
            const Value held = std::move(*s);
            return quantify(env, held.elements(), out);
        }
        const std::shared_ptr<const std::vector<Value>> walked = elements(*s);
        if (!walked) {
            out = general(env, std::move(*s));
            return Truth::Other;
        }
        return quantify(env, *walked, out);
    }
};

// A fold's body `ite(cmp(a, b), a, b)` (or with the branches the other way round), `cmp` an
// integer order and `a`, `b` held where they are (the accumulator, an element read at the
// element): a maximum or a minimum as it is written (switch `fold_extremes`).
struct FoldExtreme {
    detail::ElementPeek a;
    detail::ElementPeek b;
    Comparison c;
    bool then_a; // the then branch is `a`
    IrId then_id;
    IrId else_id;
    // One operand the accumulator, the other a flat row's slot at the element, `x[e]` (switch
    // `fold_slots`): the row, its kind, and whether `a` is the accumulator; else null.
    VariableRegisterRef row = nullptr;
    bool by_index = false;
    bool acc_is_a = false;

    [[gnu::always_inline]] bool holds(std::int64_t l, std::int64_t r) const noexcept {
        return c == Comparison::Lt ? l < r : c == Comparison::Lte ? l <= r : c == Comparison::Gt ? l > r : l >= r;
    }
    // The branch's value for the held operands, the branch recorded; null where either is not
    // an inline integer or not held (the body then answers).
    [[gnu::always_inline]] const Value* taken(Env& env) const {
        const Value* x = a.peek();
        const Value* y = x != nullptr ? b.peek() : nullptr;
        if (y == nullptr || !both_int_words(*x, *y)) return nullptr;
        const bool h = holds(x->int_value(), y->int_value());
        Storage& s = *env.storage;
        if (s.collects_metadata()) s.branch_ids.push_back(h ? then_id : else_id);
        return h == then_a ? x : y;
    }
    // With `row`: the elements from `it` on, while each is an inline integer key whose slot
    // holds an inline integer, folded into `acc` (an inline integer) as the body would fold
    // them, each branch recorded; `it` is left at the first element not folded, `last` at the
    // last one folded and `before` holding the accumulator it was folded into.
    template <typename It>
    [[gnu::always_inline]] void fold_slots(Env& env, It& it, const It& end, std::int64_t& acc, std::int64_t& before,
                                           const Value*& last) const {
        if (!row->flat_live) return;
        const FlatShape& shape = *row->flat->shape;
        if (shape.is_map == by_index) return;
        const Value* words = row->words.data();
        Storage& s = *env.storage;
        for (; it != end; ++it) {
            const Value& e = *it;
            if (!e.is_inline() || e.kind() != runtime::Kind::Int) return;
            const int slot = shape.slot_of_integer(e.int_value());
            if (slot < 0) return;
            const Value& w = words[slot];
            if (!w.is_inline() || w.kind() != runtime::Kind::Int) return;
            const std::int64_t v = w.int_value();
            const std::int64_t l = acc_is_a ? acc : v;
            const std::int64_t r = acc_is_a ? v : acc;
            const bool h = holds(l, r);
            if (s.collects_metadata()) s.branch_ids.push_back(h ? then_id : else_id);
            before = acc;
            acc = h == then_a ? l : r;
            last = &e;
        }
    }
};

// `fold(set, init, (acc, x) => body)` over a small range, or over a concrete set with the
// switch `small_domains`: each element goes with the accumulator into the lambda's two
// registers and the body is called directly, in the set's order, as the operator calls the
// lambda; any other set goes to the operator. `foldl(list, init, (acc, x) => body)` the same
// over a list's elements in order (the same switch); anything but a list goes to the
// operator.
struct FoldWalk {
    CompiledExpr set;
    CompiledExpr init;
    CompiledExpr lambda;
    RegisterRef acc_param;
    RegisterRef element_param;
    CompiledExpr body;
    EagerOpFn fn;
    std::shared_ptr<RangeOrder> order;
    bool sets;
    std::shared_ptr<const FoldExtreme> extreme = nullptr; // or null
    bool list = false;                                    // foldl

    // The operator on the set, the initial value and the lambda.
    [[gnu::noinline]] EvalResult general(Env& env, Value s, Value start) const {
        EvalResult f = call(lambda, env);
        if (!f) return f;
        detail::ArgumentVector buffer(3);
        std::vector<Value>& values = buffer.values();
        values.push_back(std::move(s));
        values.push_back(std::move(start));
        values.push_back(std::move(*f));
        return fn(env, std::move(values));
    }

    template <typename Elements> EvalResult walked(Env& env, const Elements& elements, Value acc) const {
        auto it = elements.begin();
        const auto end = elements.end();
        if (extreme != nullptr && extreme->row != nullptr && it != end && acc.is_inline() &&
            acc.kind() == runtime::Kind::Int) {
            std::int64_t folded = acc.int_value();
            std::int64_t before = folded;
            const Value* last = nullptr;
            extreme->fold_slots(env, it, end, folded, before, last);
            if (last != nullptr) {
                // The registers as the calls leave them: the last folded element and the
                // accumulator it was folded into.
                put(*acc_param, Value::integer(before));
                put(*element_param, *last);
                acc = Value::integer(folded);
            }
        }
        for (; it != end; ++it) {
            const Value& e = *it;
            put(*acc_param, std::move(acc));
            put(*element_param, e);
            if (extreme != nullptr)
                if (const Value* v = extreme->taken(env)) {
                    acc = *v;
                    continue;
                }
            EvalResult next = call(body, env);
            if (!next) return next;
            acc = std::move(*next);
        }
        return acc;
    }

    EvalResult operator()(Env& env) const {
        EvalResult s = call(set, env);
        if (!s) return s;
        EvalResult start = call(init, env);
        if (!start) return start;
        if (list) {
            if (!s->is(runtime::Kind::List)) return general(env, std::move(*s), std::move(*start));
            // Held for the walk: the body may change the register the list came from.
            const Value held = std::move(*s);
            return walked(env, held.items(), std::move(*start));
        }
        if (sets && s->is(runtime::Kind::Set)) {
            // Held for the walk, which visits the set's own elements in its order.
            const Value held = std::move(*s);
            return walked(env, held.elements(), std::move(*start));
        }
        if (s->kind() != runtime::Kind::Interval || !small_range(s->low(), s->high()))
            return general(env, std::move(*s), std::move(*start));
        if (order->low != s->low() || order->high != s->high()) {
            // Expanding a range cannot fail.
            runtime::Outcome<runtime::ValueSet> all = s->as_set();
            order->elements = std::make_shared<const std::vector<Value>>(all->begin(), all->end());
            order->low = s->low();
            order->high = s->high();
        }
        // Held for the walk: the body may come back to this closure with another range.
        const std::shared_ptr<const std::vector<Value>> elements = order->elements;
        return walked(env, *elements, std::move(*start));
    }
};

// `assign(x, update(x, k, v))` on a flat variable (`detail::compile_flat_update`).
// A key or element of a flat update: held, read from a held container, or a held integer
// plus a literal (`l + 1`), computed into the caller's scratch value. Nothing where it must be
// evaluated.
struct UpdateOperand {
    enum class From : std::uint8_t { Held, Read, Sum };
    From from = From::Held;
    Operand held; // Held, or Sum's left operand
    std::optional<ElementRead> read;
    std::int64_t addend = 0; // Sum's literal, within the inline range

    [[gnu::always_inline]] const Value* peek(Value& scratch) const {
        switch (from) {
        case From::Held:
            return held.peek();
        case From::Read:
            return read->peek();
        case From::Sum:
            break;
        }
        const Value* a = held.peek();
        if (a == nullptr || !a->is_inline() || a->kind() != runtime::Kind::Int) return nullptr;
        // Both are inline integers, so the sum fits in 62 bits.
        scratch = Value::integer(a->int_value() + addend);
        return &scratch;
    }
};

struct FlatUpdate {
    UpdateOperand key;
    UpdateOperand element;
    CompiledExpr general; // the update under its own id
    VariableRegisterRef current;
    VariableRegisterRef next;
    bool is_map;
    IrId site;
    // With the switch `computed_updates`: an element that must be evaluated (a record built
    // from the old one) is evaluated here, the key held, as the update's general closure
    // would; then stored in its slot, or handed to the operator on the general value.
    bool computed = false;
    IrId update_id = 0;
    EagerOpFn fn = nullptr;
    // With `computed` and the switch `answered_updates`: the element is a chain of `with`s of
    // literals over an element read, answered from its kept answers (its own copy of the
    // chain's closure, so its answers are those of this update).
    std::shared_ptr<const RecordWiths> withs = nullptr;

    EvalResult operator()(Env& env) const {
        Storage& s = *env.storage;
        if (current->flat_live) {
            Value key_scratch;
            Value element_scratch;
            const Value* k = key.peek(key_scratch);
            const Value* v = k ? element.peek(element_scratch) : nullptr;
            const FlatShape& shape = *current->flat->shape;
            if (v != nullptr && shape.is_map == is_map && flat_element(*v))
                if (const int slot = shape.slot(*k); slot >= 0) return stored(s, shape, slot, *v);
            if (computed && k != nullptr && v == nullptr) {
                if (withs != nullptr)
                    if (const Value* given = withs->kept_answer(env); given != nullptr && shape.is_map == is_map)
                        if (const int slot = shape.slot(*k); slot >= 0) return stored(s, shape, slot, *given);
                return evaluated_element(env, *k);
            }
        }
        EvalResult r = call(general, env);
        if (!r) return r;
        if (s.flat_written)
            s.flat_written = false;
        else
            next->assign(std::move(*r));
        if (s.collects_metadata()) s.assigned_sites.push_back(site);
        return Value::boolean(true);
    }

private:
    // The next row: the current one with `word` at `slot`.
    template <typename Word>
    [[gnu::always_inline]] EvalResult stored(Storage& s, const FlatShape& shape, int slot, Word&& word) const {
        copy_row(next->words, current->words, shape.size);
        next->words[static_cast<std::size_t>(slot)] = std::forward<Word>(word);
        next->value.reset();
        next->flat_live = true;
        if (s.collects_metadata()) s.assigned_sites.push_back(site);
        return Value::boolean(true);
    }

    [[gnu::noinline]] EvalResult evaluated_element(Env& env, Value k) const {
        Storage& s = *env.storage;
        const FlatShape& shape = *current->flat->shape;
        EvalResult v = call(element.held.expr, env);
        if (!v) {
            if (v.error().trace().empty()) v.error().with_reference(update_id);
            return v;
        }
        if (shape.is_map == is_map && flat_element(*v))
            if (const int slot = shape.slot(k); slot >= 0) return stored(s, shape, slot, std::move(*v));
        detail::ArgumentVector buffer(3);
        std::vector<Value>& values = buffer.values();
        values.push_back(materialize(shape, current->words));
        values.push_back(std::move(k));
        values.push_back(std::move(*v));
        EvalResult r = fn(env, std::move(values));
        if (!r) {
            if (r.error().trace().empty()) r.error().with_reference(update_id);
            return r;
        }
        next->assign(std::move(*r));
        if (s.collects_metadata()) s.assigned_sites.push_back(site);
        return Value::boolean(true);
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
    // The body is a slot guard keyed by the element (switch `counted_scans`): over a range, the
    // row answers for every key at once where it can.
    bool scans = false;

    // The count over the range low..high (not empty) where the row answers the guard for every
    // key, the keys walked in ascending order (the count does not depend on the order, and the
    // guard's answers from the row have no effects); nothing where one key needs the guard
    // itself, before anything was done.
    std::optional<std::int64_t> scanned(std::int64_t low, std::int64_t high) const noexcept {
        if (high == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
        const std::int64_t to = high + 1;
        std::int64_t n = 0;
        for (std::int64_t key = low; key < to; ++key) {
            const Truth t = walk.body->scan_keys(key, to);
            if (t == Truth::False) break;
            if (t != Truth::True) return std::nullopt;
            ++n;
        }
        return n;
    }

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
            return count(env, held.elements(), std::move(s));
        }
        const std::shared_ptr<const std::vector<Value>> walked = walk.elements(*s);
        if (walked) {
            if (scans && !walked->empty())
                if (const std::optional<std::int64_t> n = scanned(s->low(), s->high())) {
                    // The register as the walk leaves it: the set's last element.
                    put(*walk.param, walked->back());
                    return Value::integer(*n);
                }
            return count(env, *walked, std::move(s));
        }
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

// An action's wrapper's part of a direct call: the replay guide disarmed, the step named
// while metadata is collected.
void enter_action(Env& env, const Name& name) {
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

template <typename Call> Truth truth_entered(const Call& c, Env& env, EvalResult& out) {
    if (!c.enter(env, out)) return Truth::Other;
    const Truth t = evaluate_truth(c.body, env, out);
    if (t == Truth::Other && !out) out.error().push_reference(c.id);
    return t;
}

// A call of a user-defined operator of one parameter, its definition resolved when compiled
// (`FusedCompiler::direct_call`).
struct DirectCall {
    Operand arg;
    RegisterRef param;
    CompiledExpr body;
    Name name;
    bool action; // the definition's wrapper names the step
    IrId id;

    // The argument in the parameter's register, the wrapper's part done: false when the
    // argument failed, with its error in `out`.
    [[gnu::always_inline]] bool enter(Env& env, EvalResult& out) const {
        if (const Value* held = arg.peek()) {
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

    EvalResult operator()(Env& env) const { return call_entered(*this, env); }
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
struct DirectCalls {
    std::vector<Operand> args;
    std::vector<RegisterRef> params; // as many
    CompiledExpr body;
    Name name;
    bool action;
    IrId id;

    [[gnu::always_inline]] bool enter(Env& env, EvalResult& out) const {
        StackArguments stack;
        if (!stack.evaluate(args, env, out)) return false;
        for (std::size_t i = 0; i < params.size(); ++i) put(*params[i], std::move(stack.values[i]));
        if (action) enter_action(env, name);
        return true;
    }

    EvalResult operator()(Env& env) const { return call_entered(*this, env); }
    Truth truth(Env& env, EvalResult& out) const { return truth_entered(*this, env, out); }
};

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

// `not(x)`: x's Boolean turned round without an argument list; a value of another kind goes
// to the operator, which rejects it as it always does.
struct Negation {
    CompiledExpr operand;
    EagerOpFn fn;
    // x where it is an element read or an operand held where it is (switch `held_negations`):
    // a Boolean found there is turned round without evaluating x, which would give that word.
    std::optional<detail::ElementPeek> held = std::nullopt;

    Truth truth(Env& env, EvalResult& out) const {
        if (held)
            if (const Value* v = held->peek()) {
                if (v->word() == Value::kTrueWord) return Truth::False;
                if (v->word() == Value::kFalseWord) return Truth::True;
            }
        const Truth t = evaluate_truth(operand, env, out);
        if (t == Truth::True) return Truth::False;
        if (t == Truth::False) return Truth::True;
        if (!out) return t;
        if (out->word() == Value::kTrueWord) return Truth::False;
        if (out->word() == Value::kFalseWord) return Truth::True;
        detail::ArgumentVector buffer(1);
        std::vector<Value>& values = buffer.values();
        values.push_back(std::move(*out));
        out = fn(env, std::move(values));
        return Truth::Other;
    }
};

// The same where x is held, answering as a guard from the peeked Boolean (switch
// `held_guards`), so that a conjunction it starts is led by it.
struct HeldNegation : Negation {
    Truth peek(Env&) const noexcept {
        if (const Value* v = held->peek()) {
            if (v->word() == Value::kTrueWord) return Truth::False;
            if (v->word() == Value::kFalseWord) return Truth::True;
        }
        return Truth::Other;
    }
};

// The same where x answers from what is held: its peek turned round.
struct PeekedNegation : Negation {
    Truth peek(Env& env) const noexcept {
        const Truth t = operand->peek(env);
        return t == Truth::True ? Truth::False : t == Truth::False ? Truth::True : Truth::Other;
    }
};

// The same where x is an element read of a flat row at the key a parameter or a bound name
// holds (`not(participant[i])`; switch `guard_scans`): the keys from `key` on answered from
// the row's Booleans, as the peek would answer with each of them put there.
struct ScannedNegation : HeldNegation {
    detail::KeyedSlotRead keyed;

    const void* key_place() const noexcept { return keyed.place; }
    Truth scan_keys(std::int64_t& key, std::int64_t to) const noexcept {
        for (; key < to; ++key) {
            const Value* w = keyed.word_at(key);
            if (w == nullptr) return Truth::Other;
            if (w->word() == Value::kFalseWord) return Truth::True;
            if (w->word() != Value::kTrueWord) return Truth::Other;
        }
        return Truth::False;
    }
};

// `contains(s, e)` answering a Boolean: `s` read where it is held (the messages of the current
// state), `e` read where it is held, taken from the constant it always is, or evaluated (a
// record a site gives from its memo), and a concrete set asked by e's hash, without the
// operator's argument list or a result object. Any other value of `s` goes to the operator,
// which answers or panics as it always does; errors are the operands' own, in their order.
struct SetMembership {
    Operand set;
    Operand element;
    bool constant = false;          // `element` never changes: its first value is kept
    mutable Value kept;             // that value, once evaluated (an inline word before)
    mutable bool kept_full = false; // whether `kept` holds it
    EagerOpFn fn;
    // With a constant element: the last set asked and its answer. The set is held, so its word
    // is no other value's and its elements do not change while kept (the same state's set,
    // asked again for another participant, is answered at one test).
    mutable Value last_set;
    mutable bool last_answer = false;

    Truth truth(Env& env, EvalResult& out) const {
        Value own_set;
        const Value* s = set.peek();
        if (s == nullptr) {
            EvalResult v = set.eval(env);
            if (!v) {
                out = std::move(v);
                return Truth::Other;
            }
            own_set = std::move(*v);
            s = &own_set;
        }
        Value own_element;
        const Value* e = kept_full ? &kept : element.peek();
        if (e == nullptr) {
            EvalResult v = element.eval(env);
            if (!v) {
                out = std::move(v);
                return Truth::Other;
            }
            if (constant) {
                kept = std::move(*v);
                kept_full = true;
                e = &kept;
            } else {
                own_element = std::move(*v);
                e = &own_element;
            }
        }
        if (!s->is_inline() && s->kind() == runtime::Kind::Set) {
            if (!kept_full) return s->elements().contains(*e) ? Truth::True : Truth::False;
            if (!s->identical(last_set)) {
                last_answer = s->elements().contains(*e);
                last_set = *s;
            }
            return last_answer ? Truth::True : Truth::False;
        }
        detail::ArgumentVector buffer(2);
        std::vector<Value>& values = buffer.values();
        values.push_back(s == &own_set ? std::move(own_set) : *s);
        values.push_back(e == &own_element ? std::move(own_element) : *e);
        out = fn(env, std::move(values));
        return Truth::Other;
    }
};

// One side of a comparison in `and`/`or` of comparisons: an element read with its container
// and key held (a flat row's slot at a literal key, say) or an operand held where it is.
// The commonest sides are read without the general peek's dispatch: a literal, a bound name's
// cell, a parameter's register, and a flat row's slot at a literal key or at the key a cell or
// a register holds; a row that is not live, or any other side, is peeked the general way.
struct JunctionSide {
    enum class Form : std::uint8_t { Literal, Cell, Parameter, Slot, SlotAtCell, SlotAtParameter, General };
    Form form = Form::General;
    bool by_index = false;
    std::int64_t key = 0; // Slot's literal key
    const BindingCell* cell = nullptr;
    const Register* param = nullptr;
    const VariableRegister* reg = nullptr;
    std::optional<ElementRead> read;
    Operand held;

    [[gnu::always_inline]] const Value* peek() const noexcept {
        switch (form) {
        case Form::Literal:
            return &held.literal;
        case Form::Cell:
            return cell->slot && *cell->slot ? &**cell->slot : nullptr;
        case Form::Parameter:
            return param->slot ? &*param->slot : nullptr;
        case Form::Slot:
            return reg->flat_live ? slot_word(key) : general();
        case Form::SlotAtCell:
            if (!reg->flat_live) return general();
            if (!cell->slot || !*cell->slot || !(**cell->slot).is(runtime::Kind::Int)) return nullptr;
            return slot_word((**cell->slot).int_value());
        case Form::SlotAtParameter:
            if (!reg->flat_live) return general();
            if (!param->slot || !param->slot->is(runtime::Kind::Int)) return nullptr;
            return slot_word(param->slot->int_value());
        case Form::General:
            break;
        }
        return general();
    }

private:
    [[gnu::always_inline]] const Value* slot_word(std::int64_t k) const noexcept {
        const FlatShape& shape = *reg->flat->shape;
        if (shape.is_map == by_index) return nullptr;
        const int slot = shape.slot_of_integer(k);
        return slot >= 0 ? &reg->words[static_cast<std::size_t>(slot)] : nullptr;
    }
    [[gnu::noinline]] const Value* general() const noexcept { return read ? read->peek() : held.peek(); }
};

struct JunctionTerm {
    Comparison c;
    JunctionSide lhs;
    JunctionSide rhs;
};

// A conjunct: one comparison, or an `or` of them; `general` its own closure.
struct JunctionGroup {
    std::vector<JunctionTerm> terms;
    CompiledExpr general;
};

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

// One comparison of a junction answered from its peeked words, as `SlotJunctions` answers
// each of its comparisons; nothing where they do not decide it.
[[gnu::always_inline]] inline std::optional<bool> junction_compare(const JunctionTerm& t, bool texts) noexcept {
    const Value* a = t.lhs.peek();
    if (a == nullptr) return std::nullopt;
    const Value* b = t.rhs.peek();
    if (b == nullptr) return std::nullopt;
    std::optional<bool> r = compare_inline(t.c, *a, *b);
    if (!r) {
        // `eq` and `neq` where a text is involved, as a fused comparison answers them.
        if (!texts || (t.c != Comparison::Eq && t.c != Comparison::Neq)) return std::nullopt;
        r = text_equality(*a, *b);
        if (!r) return std::nullopt;
        if (t.c == Comparison::Neq) *r = !*r;
    }
    return r;
}

// An `or` of comparisons answered from the words its operands peek: True at the first that
// holds, False when none does, Other where a word cannot decide one (`eq` and `neq` where a
// text is involved answer as a fused comparison answers them, with `texts`). Inlined into each
// caller: a call here was measured dearer on the filter lock.
[[gnu::always_inline]] inline Truth group_answer(const JunctionGroup& g, bool texts) noexcept {
    for (const JunctionTerm& t : g.terms) {
        const Value* a = t.lhs.peek();
        if (a == nullptr) return Truth::Other;
        const Value* b = t.rhs.peek();
        if (b == nullptr) return Truth::Other;
        std::optional<bool> r = compare_inline(t.c, *a, *b);
        if (!r) {
            if (!texts || (t.c != Comparison::Eq && t.c != Comparison::Neq)) return Truth::Other;
            r = text_equality(*a, *b);
            if (!r) return Truth::Other;
            if (t.c == Comparison::Neq) *r = !*r;
        }
        if (*r) return Truth::True;
    }
    return Truth::False;
}

// `and` of comparisons and `or`s of comparisons (or one `or` of them) whose operands are held:
// each conjunct answered from the words its comparisons peek, in order, the first true one
// ending its `or` and the first false conjunct the whole. A conjunct with a word the peeks
// cannot decide (a slot the row lacks, an operand not held, a word of another kind) is
// evaluated by its own closure, which gives what it always gives: its comparisons peeked
// before had no effects. While step metadata is collected (an `or` records its branch) the
// general closure answers.
struct SlotJunctions {
    std::vector<JunctionGroup> groups;
    CompiledExpr general;

    bool texts = runtime::fast_paths().texts;

    [[gnu::always_inline]] Truth answer(const JunctionGroup& g) const noexcept { return group_answer(g, texts); }

    Truth truth(Env& env, EvalResult& out) const {
        if (env.storage->collects_metadata()) [[unlikely]]
            return evaluate_truth(general, env, out);
        for (const JunctionGroup& g : groups) {
            Truth v = answer(g);
            if (v == Truth::Other) [[unlikely]] {
                v = evaluate_truth(g.general, env, out);
                if (v == Truth::Other) {
                    if (!out) return v;
                    v = truth_of_value(*out);
                }
            }
            if (v == Truth::False) return v;
        }
        return Truth::True;
    }
};

// `or` of alternatives, each a comparison or an `and` of comparisons and `or`s of comparisons,
// all their operands held (`and(...) or victim[l] != p`): each alternative answered from the
// words its comparisons peek, in order, the first true one ending the whole, as the lazy `or`
// and `and` end. Where a comparison cannot be decided from the words, the whole `or` is
// evaluated by its own closure: the comparisons peeked before had no effects, and every
// alternative before was false. While step metadata is collected (an `or` records its branch)
// the general closure answers.
struct SlotAlternatives {
    // An alternative: its conjuncts, each an `or` of comparisons (a comparison alone is a
    // conjunct of one term, a comparison alternative one such conjunct).
    std::vector<std::vector<JunctionGroup>> alternatives;
    CompiledExpr general;
    bool texts = runtime::fast_paths().texts;

    // A conjunct's `or`, as `SlotJunctions` answers it.
    [[gnu::always_inline]] Truth answer(const JunctionGroup& g) const noexcept { return group_answer(g, texts); }

    // True or False where the words decide every comparison asked; Other where one is not.
    [[gnu::always_inline]] Truth answer() const noexcept {
        for (const std::vector<JunctionGroup>& conjuncts : alternatives) {
            Truth all = Truth::True;
            for (const JunctionGroup& g : conjuncts) {
                all = answer(g);
                if (all != Truth::True) break;
            }
            if (all != Truth::False) return all;
        }
        return Truth::False;
    }

    Truth truth(Env& env, EvalResult& out) const {
        if (!env.storage->collects_metadata()) [[likely]]
            if (const Truth v = answer(); v != Truth::Other) return v;
        return evaluate_truth(general, env, out);
    }
};

// A term of a sum answered from the words: an operand held where it is, or `ite(c, a, b)` of
// two such operands whose condition is a comparison of held operands (`compared`) or a guard
// that answers from what is held (`peeked`).
struct SumTerm {
    std::optional<JunctionTerm> compared;
    CompiledExpr peeked; // null unless the condition is such a guard
    JunctionSide value;  // the plain term, or the then-branch
    JunctionSide other;  // the else-branch
    // The commonest count, `ite(x[k] == c, a, b)` (or `!=`): a flat row's slot at a literal
    // key against an inline literal, two inline integer literals: answered from the slot's word
    // where it is inline, without the sides' dispatch; `compared` where it is not.
    const VariableRegister* reg = nullptr; // null: not such a term
    bool by_index = false;
    bool equal = false; // `eq`, else `neq`
    std::int64_t key = 0;
    Value literal;
    std::int64_t then_int = 0;
    std::int64_t else_int = 0;

    // The integer the term adds where its slot's word decides it, else null.
    [[gnu::always_inline]] std::optional<std::int64_t> quick() const noexcept {
        if (!reg->flat_live) return std::nullopt;
        const FlatShape& shape = *reg->flat->shape;
        if (shape.is_map == by_index) return std::nullopt;
        const int slot = shape.slot_of_integer(key);
        if (slot < 0) return std::nullopt;
        const Value& w = reg->words[static_cast<std::size_t>(slot)];
        if (!w.is_inline()) return std::nullopt;
        return w.identical(literal) == equal ? then_int : else_int;
    }
};

// `cmp(t0 + t1 + ... + tn, x)` (or `cmp(x, sum)`), the sum a left-nested chain of `iadd`s
// whose terms are `SumTerm`s and `x` held: each term peeked in order (an `ite`'s condition,
// then the branch it takes), the inline integers added while every partial sum is inline, as
// each level's addition gives it, and the sum compared with `x`'s word. Anything the words do
// not decide (a term not held now, a word that is not an inline integer, a condition that is
// not a Boolean) and step metadata being collected (an `ite` records its branch) evaluate the
// comparison whole through `general`, which gives what it always gives: the peeks had no
// effects.
struct SummedComparison {
    Comparison c;
    bool sum_left; // cmp(sum, x), else cmp(x, sum)
    std::vector<SumTerm> terms;
    JunctionSide side;
    CompiledExpr general;
    bool texts = runtime::fast_paths().texts;

    [[gnu::always_inline]] std::optional<bool> peeked(Env& env) const noexcept {
        std::int64_t sum = 0;
        for (const SumTerm& t : terms) {
            if (t.reg != nullptr)
                if (const std::optional<std::int64_t> q = t.quick()) {
                    // Both inline (61 bits): the sum fits, and is kept only while it is inline.
                    sum += *q;
                    if (sum < Value::kInlineMin || sum > Value::kInlineMax) return std::nullopt;
                    continue;
                }
            const JunctionSide* from = &t.value;
            if (t.compared) {
                const std::optional<bool> taken = junction_compare(*t.compared, texts);
                if (!taken) return std::nullopt;
                if (!*taken) from = &t.other;
            } else if (t.peeked) {
                const Truth taken = t.peeked->peek(env);
                if (taken == Truth::Other) return std::nullopt;
                if (taken == Truth::False) from = &t.other;
            }
            const Value* w = from->peek();
            if (w == nullptr || !inline_int(*w)) return std::nullopt;
            // Both inline (61 bits): the sum fits, and is kept only while it is inline itself.
            sum += w->int_value();
            if (sum < Value::kInlineMin || sum > Value::kInlineMax) return std::nullopt;
        }
        const Value* x = side.peek();
        if (x == nullptr) return std::nullopt;
        const Value total = Value::integer(sum);
        return sum_left ? compare_inline(c, total, *x) : compare_inline(c, *x, total);
    }

    EvalResult operator()(Env& env) const {
        if (!env.storage->collects_metadata())
            if (const std::optional<bool> r = peeked(env)) return Value::boolean(*r);
        return call(general, env);
    }
    Truth truth(Env& env, EvalResult& out) const {
        if (!env.storage->collects_metadata())
            if (const std::optional<bool> r = peeked(env)) return *r ? Truth::True : Truth::False;
        return evaluate_truth(general, env, out);
    }
    Truth peek(Env& env) const noexcept {
        if (env.storage->collects_metadata()) return Truth::Other;
        if (const std::optional<bool> r = peeked(env)) return *r ? Truth::True : Truth::False;
        return Truth::Other;
    }
};

class FusedCompiler {
public:
    FusedCompiler(Interpreter& in, const TavixApp& app, const std::vector<CompiledExpr>& args, EagerOpFn fn)
        : in_(in), app_(app), args_(args), fn_(fn) {}

    // A comparison of a computed value (`field(r, "state")`) with a literal: evaluated, then
    // answered from the two values where their words or texts decide, without the operator's
    // call. Nothing for other shapes.
    std::optional<CompiledExpr> literal_comparison() {
        const std::optional<Comparison> c = comparison_of(app_.opcode.view());
        if (!c || args_.size() != 2) return std::nullopt;
        Operand a = operand(app_.args[0]);
        Operand b = operand(app_.args[1]);
        using From = Operand::From;
        if ((a.from == From::Closure) == (b.from == From::Closure) ||
            (a.from != From::Literal && b.from != From::Literal))
            return std::nullopt;
        return fused_comparison(*c, std::move(a), std::move(b), fn_);
    }

    std::optional<CompiledExpr> compile() {
        const std::string_view op = app_.opcode.view();
        if (op == "not" && args_.size() == 1 && runtime::fast_paths().boolean_answers) {
            Negation negation{args_[0], fn_};
            if (runtime::fast_paths().held_negations) negation.held = list_peek(app_.args[0]);
            if (negation.held && runtime::fast_paths().held_guards) {
                if (runtime::fast_paths().guard_scans && runtime::fast_paths().slot_scans)
                    if (std::optional<detail::KeyedSlotRead> keyed = keyed_slot_read(app_.args[0]))
                        return make_compiled(ScannedNegation{{std::move(negation)}, *keyed});
                return make_compiled(HeldNegation{std::move(negation)});
            }
            if (runtime::fast_paths().held_guards && args_[0]->has_peek() && args_[0]->writes() == Writes::Nothing)
                return make_compiled(PeekedNegation{std::move(negation)});
            return make_compiled(std::move(negation));
        }
        if (runtime::fast_paths().held_definitions)
            if (std::optional<IntegerOperation> computed = integer_operation(app_);
                computed && held_operands(*computed))
                return make_compiled(std::move(*computed));
        if (op == "Rec") return record_build();
        if (op == "Tup" && runtime::fast_paths().kept_tuples) return tuple_build();
        if (op == "with" && args_.size() == 3) return record_with();
        if (op == "size" && args_.size() == 1) return counted();
        if (op == "fold" && args_.size() == 3 && runtime::fast_paths().folds) return folded(false);
        if (op == "foldl" && args_.size() == 3 && runtime::fast_paths().folds) return folded(true);
        if (args_.size() != 2) return std::nullopt;
        if (op == "union" || op == "exclude")
            if (std::optional<CompiledExpr> one = one_element_update(op == "union")) return one;
        if (op == "field")
            if (std::optional<FieldRead> read = field_of(app_))
                return make_compiled([read = std::move(*read)](Env& env) -> EvalResult {
                    if (const Value* f = read.peek()) return *f;
                    return read.eval(env);
                });
        if (op == "contains" && runtime::fast_paths().set_membership) return membership();
        if (std::optional<Comparison> c = comparison_of(op)) {
            if (runtime::fast_paths().summed_comparisons)
                if (std::optional<CompiledExpr> summed = summed_comparison(*c)) return summed;
            return comparison(*c);
        }
        if (op == "forall") return over_range(Walk::Every);
        if (op == "exists") return over_range(Walk::Some);
        if (op == "filter") return over_range(Walk::Select);
        return std::nullopt;
    }

    // `and`/`or` of comparisons of held operands (`junctions`); nothing for other shapes.
    // `general` is the application's own closure.
    std::optional<CompiledExpr> junctions(const CompiledExpr& general) {
        const std::string_view op = app_.opcode.view();
        SlotJunctions j;
        j.general = general;
        if (op == "or") {
            JunctionGroup g;
            g.general = general;
            if (!junction_terms(app_, g.terms)) {
                if (!runtime::fast_paths().junction_alternatives) return std::nullopt;
                return alternatives(general);
            }
            j.groups.push_back(std::move(g));
        } else {
            if (op != "and" || args_.size() != app_.args.size()) return std::nullopt;
            for (std::size_t i = 0; i < app_.args.size(); ++i) {
                JunctionGroup g;
                g.general = args_[i];
                const TavixApp* a = app_.args[i].as<TavixApp>();
                if (a == nullptr || !unswitched(app_.args[i]) || in_.table.find(a->id) != nullptr) return std::nullopt;
                if (a->opcode.view() == "or") {
                    if (!junction_terms(*a, g.terms)) return std::nullopt;
                } else {
                    std::optional<JunctionTerm> t = junction_term(app_.args[i]);
                    if (!t) return std::nullopt;
                    g.terms.push_back(std::move(*t));
                }
                j.groups.push_back(std::move(g));
            }
        }
        return writes_like(make_compiled(std::move(j)), general);
    }

private:
    // This `or` as `SlotAlternatives`; nothing where a disjunct is not a comparison of held
    // operands or an `and` of such comparisons and `or`s of them, or none is an `and`.
    std::optional<CompiledExpr> alternatives(const CompiledExpr& general) {
        SlotAlternatives j;
        j.general = general;
        bool conjunction = false;
        for (const TavixEx& d : app_.args) {
            std::vector<JunctionGroup>& conjuncts = j.alternatives.emplace_back();
            const TavixApp* a = d.as<TavixApp>();
            if (a != nullptr) a = plain_app(d, "and", a->args.size());
            if (a == nullptr) {
                std::optional<JunctionTerm> t = junction_term(d);
                if (!t) return std::nullopt;
                conjuncts.emplace_back().terms.push_back(std::move(*t));
                continue;
            }
            conjunction = true;
            for (const TavixEx& c : a->args) {
                JunctionGroup& g = conjuncts.emplace_back();
                const TavixApp* o = c.as<TavixApp>();
                if (o == nullptr || !unswitched(c) || in_.table.find(o->id) != nullptr) return std::nullopt;
                if (o->opcode.view() == "or") {
                    if (!junction_terms(*o, g.terms)) return std::nullopt;
                } else {
                    std::optional<JunctionTerm> t = junction_term(c);
                    if (!t) return std::nullopt;
                    g.terms.push_back(std::move(*t));
                }
            }
        }
        if (!conjunction || app_.args.empty()) return std::nullopt;
        return writes_like(make_compiled(std::move(j)), general);
    }

    // The disjuncts of `or`, each a comparison of held operands.
    bool junction_terms(const TavixApp& disjunction, std::vector<JunctionTerm>& terms) {
        if (disjunction.args.empty()) return false;
        for (const TavixEx& d : disjunction.args) {
            std::optional<JunctionTerm> t = junction_term(d);
            if (!t) return false;
            terms.push_back(std::move(*t));
        }
        return true;
    }

    std::optional<JunctionTerm> junction_term(const TavixEx& e) {
        const TavixApp* a = e.as<TavixApp>();
        if (a == nullptr || a->args.size() != 2 || !unswitched(e) || in_.table.find(a->id) != nullptr)
            return std::nullopt;
        const std::optional<Comparison> c = comparison_of(a->opcode.view());
        if (!c) return std::nullopt;
        std::optional<JunctionSide> lhs = junction_side(a->args[0]);
        if (!lhs) return std::nullopt;
        std::optional<JunctionSide> rhs = junction_side(a->args[1]);
        if (!rhs) return std::nullopt;
        return JunctionTerm{*c, std::move(*lhs), std::move(*rhs)};
    }

    std::optional<JunctionSide> junction_side(const TavixEx& e) {
        using Form = JunctionSide::Form;
        JunctionSide s;
        if (std::optional<ElementRead> read = element_read(e)) {
            const Operand& key = read->key;
            if (key.from == Operand::From::Closure ||
                (!read->flat_reg && read->container.from == Operand::From::Closure))
                return std::nullopt;
            s.by_index = read->by_index;
            s.reg = read->flat_reg.get();
            if (s.reg != nullptr) {
                if (key.from == Operand::From::Literal && key.literal.is(runtime::Kind::Int)) {
                    s.form = Form::Slot;
                    s.key = key.literal.int_value();
                } else if (key.from == Operand::From::Binding) {
                    s.form = Form::SlotAtCell;
                    s.cell = key.binding.get();
                } else if (key.from == Operand::From::Parameter) {
                    s.form = Form::SlotAtParameter;
                    s.param = key.parameter.get();
                }
            }
            s.read = std::move(read);
            return s;
        }
        s.held = operand(e);
        switch (s.held.from) {
        case Operand::From::Closure:
            return std::nullopt;
        case Operand::From::Literal:
            // A text literal is left to the slot guards, which answer it from its kept hash.
            if (!s.held.literal.is_inline()) return std::nullopt;
            s.form = Form::Literal;
            break;
        case Operand::From::Binding:
            s.form = Form::Cell;
            s.cell = s.held.binding.get();
            break;
        case Operand::From::Parameter:
            s.form = Form::Parameter;
            s.param = s.held.parameter.get();
            break;
        default:
            break;
        }
        return s;
    }

    // An expression whose closure a fused one may bypass.
    bool unswitched(const TavixEx& e) const { return !in_.var_storage->is_site(e.id()); }

    // The built-in `op` applied to `arity` arguments, not a site, not a user's operator.
    const TavixApp* plain_app(const TavixEx& e, std::string_view op, std::size_t arity) const {
        const TavixApp* a = e.as<TavixApp>();
        if (a == nullptr || a->opcode.view() != op || a->args.size() != arity || !unswitched(e) ||
            in_.table.find(a->id) != nullptr)
            return nullptr;
        return a;
    }

    // A comparison one of whose operands is a sum of held terms and the other held
    // (`SummedComparison`); nothing for other shapes.
    std::optional<CompiledExpr> summed_comparison(Comparison c) {
        std::vector<SumTerm> terms;
        bool sum_left = true;
        if (!sum_terms(app_.args[0], terms)) {
            terms.clear();
            if (!sum_terms(app_.args[1], terms)) return std::nullopt;
            sum_left = false;
        }
        std::optional<JunctionSide> side = junction_side(app_.args[sum_left ? 1 : 0]);
        if (!side) return std::nullopt;
        // What the comparison is compiled to otherwise, for whatever the words do not decide.
        std::optional<CompiledExpr> general = comparison(c);
        if (!general) general = fused_comparison(c, operand(app_.args[0]), operand(app_.args[1]), fn_);
        return make_compiled(SummedComparison{c, sum_left, std::move(terms), std::move(*side), std::move(*general)});
    }

    // The terms of `e` where it is a left-nested chain of at most 32 `iadd`s, each term an
    // operand held where it is or an `ite` of two over a condition that answers from the words.
    bool sum_terms(const TavixEx& e, std::vector<SumTerm>& terms) {
        constexpr std::size_t kMostLevels = 32;
        std::vector<const TavixApp*> chain;
        for (const TavixApp* a = plain_app(e, "iadd", 2); a != nullptr; a = plain_app(a->args[0], "iadd", 2)) {
            if (chain.size() == kMostLevels) return false;
            chain.push_back(a);
        }
        if (chain.empty()) return false;
        if (!sum_term(chain.back()->args[0], terms)) return false;
        for (std::size_t i = chain.size(); i-- > 0;)
            if (!sum_term(chain[i]->args[1], terms)) return false;
        return true;
    }

    // Marks `t` as the commonest count where its condition and branches are of that shape.
    static void quick_term(SumTerm& t, const JunctionSide& then_value, const JunctionSide& else_value) {
        using Form = JunctionSide::Form;
        if (!t.compared || (t.compared->c != Comparison::Eq && t.compared->c != Comparison::Neq)) return;
        const JunctionSide& slot = t.compared->lhs;
        const JunctionSide& literal = t.compared->rhs;
        if (slot.form != Form::Slot || literal.form != Form::Literal || then_value.form != Form::Literal ||
            else_value.form != Form::Literal || !inline_int(then_value.held.literal) ||
            !inline_int(else_value.held.literal))
            return;
        t.reg = slot.reg;
        t.by_index = slot.by_index;
        t.equal = t.compared->c == Comparison::Eq;
        t.key = slot.key;
        t.literal = literal.held.literal;
        t.then_int = then_value.held.literal.int_value();
        t.else_int = else_value.held.literal.int_value();
    }

    bool sum_term(const TavixEx& e, std::vector<SumTerm>& terms) {
        SumTerm t;
        if (const TavixApp* ite = plain_app(e, "ite", 3)) {
            std::optional<JunctionSide> then_value = junction_side(ite->args[1]);
            std::optional<JunctionSide> else_value = then_value ? junction_side(ite->args[2]) : std::nullopt;
            if (!else_value) return false;
            t.compared = junction_term(ite->args[0]);
            if (!t.compared) {
                CompiledExpr cond = in_.compile(ite->args[0]);
                if (!cond->has_peek() || cond->writes() != Writes::Nothing) return false;
                t.peeked = std::move(cond);
            }
            quick_term(t, *then_value, *else_value);
            t.value = std::move(*then_value);
            t.other = std::move(*else_value);
        } else {
            std::optional<JunctionSide> value = junction_side(e);
            if (!value) return false;
            t.value = std::move(*value);
        }
        terms.push_back(std::move(t));
        return true;
    }

    // The operand for an expression already compiled (its closure is in the cache).
    Operand operand(const TavixEx& e) {
        Operand o;
        o.expr = in_.compile(e);
        if (!unswitched(e)) return o;
        if (const auto* i = e.as<ir::TavixInt>()) {
            o.from = Operand::From::Literal;
            o.literal = Value::integer(i->value);
        } else if (const auto* b = e.as<ir::TavixBool>()) {
            o.from = Operand::From::Literal;
            o.literal = Value::boolean(b->value);
        } else if (const auto* t = e.as<ir::TavixStr>()) {
            o.from = Operand::From::Literal;
            o.literal = in_.text_literal(t->value);
        } else if (const auto* n = e.as<ir::TavixName>()) {
            held(*n, o);
        } else if (const auto* a = e.as<TavixApp>();
                   a != nullptr && runtime::fast_paths().held_definitions && nesting_ < kMostNested) {
            // Bounded, so that a deep expression is not walked again for each of its levels.
            const Nested nested(nesting_);
            if (a->opcode.view() == "head" && a->args.size() == 1 && in_.table.find(a->id) == nullptr)
                if (std::optional<detail::ElementPeek> list = list_peek(a->args[0])) {
                    o.from = Operand::From::Head;
                    o.list = std::move(list);
                }
            if (std::optional<IntegerOperation> computed = integer_operation(*a);
                computed && held_operands(*computed)) {
                detail::ElementPeek p;
                p.read = std::make_shared<const IntegerOperation>(std::move(*computed));
                p.peek_fn = [](const void* r) { return static_cast<const IntegerOperation*>(r)->peek(); };
                o.from = Operand::From::Computed;
                o.list = std::move(p);
            }
        }
        // An element read as an operand (the key of another read): peeked where its container
        // and key are held, else its closure as before.
        if (const auto* a = e.as<TavixApp>(); a != nullptr && o.from == Operand::From::Closure &&
                                              runtime::fast_paths().nested_reads && nesting_ < kMostNested) {
            const Nested nested(nesting_);
            if (std::optional<ElementRead> read = element_read_of(a); read && held_read(*read)) {
                detail::ElementPeek p;
                p.read = std::make_shared<const ElementRead>(std::move(*read));
                p.peek_fn = [](const void* r) { return static_cast<const ElementRead*>(r)->peek(); };
                o.from = Operand::From::Element;
                o.list = std::move(p);
            }
        }
        return o;
    }

    // A name's operand where it is held (a variable, a parameter, a bound name), else one that
    // goes through its closure (From::Closure), without compiling the closure again.
    Operand held_only(const TavixEx& e) {
        Operand o;
        if (const auto* n = e.as<ir::TavixName>(); n != nullptr && unswitched(e)) held(*n, o);
        if (o.from == Operand::From::Held) o = Operand();
        return o;
    }

    // `iadd`, `isub` or `imod` of two operands; nothing for another application.
    std::optional<IntegerOperation> integer_operation(const TavixApp& a) {
        const std::optional<IntegerOp> op = integer_op(a.opcode.view());
        if (!op || a.args.size() != 2 || in_.table.find(a.id) != nullptr) return std::nullopt;
        return IntegerOperation{operand(a.args[0]), operand(a.args[1]), *op, compile_eager_op(a.opcode.view()), {}};
    }

    static bool held_operands(const IntegerOperation& o) {
        return o.lhs.from != Operand::From::Closure && o.rhs.from != Operand::From::Closure;
    }

    // A list argument's peek: an element read (a list inside a list or a row), or an operand
    // held where it is; nothing for one only its closure gives.
    std::optional<detail::ElementPeek> list_peek(const TavixEx& e) {
        if (std::optional<detail::ElementPeek> element = element_peek(e)) return element;
        Operand o = operand(e);
        if (o.from == Operand::From::Closure) return std::nullopt;
        detail::ElementPeek p;
        p.read = std::make_shared<const Operand>(std::move(o));
        p.peek_fn = [](const void* r) { return static_cast<const Operand*>(r)->peek(); };
        return p;
    }

    // A name whose closure only reads a register or a let's cell: read in place.
    void held(const ir::TavixName& name, Operand& o) {
        const LookupDefinition* entry = in_.table.find(name.id);
        if (entry == nullptr || detail::imported_through_instance(*entry)) return;
        if (const ir::TavixLambdaParameter* param = entry->param()) {
            if (auto reg = in_.param_registers.find(param->id); reg != in_.param_registers.end()) {
                o.from = Operand::From::Parameter;
                o.parameter = reg->second;
            }
            return;
        }
        const ir::TavixDeclaration* d = entry->definition();
        if (d == nullptr) return;
        if (d->kind() == ir::DeclKind::Var) {
            auto reg = in_.var_storage->vars.find(var_with_namespaces(detail::entry_id(*entry), in_.namespaces));
            if (reg == in_.var_storage->vars.end()) return;
            o.from = Operand::From::Variable;
            o.variable = reg->second;
            return;
        }
        // A let-bound value (not an action, whose wrapper names the step).
        const OpDef* def = d->as<OpDef>();
        if (def == nullptr || def->qualifier == ir::OpQualifier::Action || def->expr.kind() == ir::ExprKind::Lambda)
            return;
        if (auto cell = in_.binding_cells.find(def->id); cell != in_.binding_cells.end()) {
            o.from = Operand::From::Binding;
            o.binding = cell->second;
            // A let of an integer operation of held operands (`i + 1` modulo a literal): read
            // first by a peek, it fills its cell from the operands' peeks.
            if (runtime::fast_paths().computed_let_peeks && runtime::fast_paths().held_definitions &&
                in_.plain_lets.contains(def->id) && nesting_ < kMostNested)
                if (const auto* a = def->expr.as<TavixApp>(); a != nullptr && unswitched(def->expr)) {
                    const Nested nested(nesting_);
                    if (std::optional<IntegerOperation> computed = integer_operation(*a);
                        computed && held_operands(*computed)) {
                        detail::ElementPeek p;
                        p.read = std::make_shared<const IntegerOperation>(std::move(*computed));
                        p.peek_fn = [](const void* r) { return static_cast<const IntegerOperation*>(r)->peek(); };
                        o.list = std::move(p);
                    }
                }
            return;
        }
        // A definition that answers from its memo or from the constants it built, once it has.
        if (!runtime::fast_paths().held_definitions) return;
        if (std::shared_ptr<const std::optional<Value>> cell = in_.held_value(in_.compile_def(*entry).get())) {
            o.from = Operand::From::Held;
            o.held = std::move(cell);
        }
    }

    std::optional<ElementRead> element_read(const TavixEx& e) {
        const TavixApp* read = e.as<TavixApp>();
        if (read == nullptr || !unswitched(e)) return std::nullopt;
        return element_read_of(read);
    }
    // A read whose peek can find its element: its key held, and its container held or a
    // variable that may be flat.
    static bool held_read(const ElementRead& read) {
        return read.key.from != Operand::From::Closure &&
               (read.container.from != Operand::From::Closure || read.flat_reg != nullptr);
    }
    std::optional<ElementRead> element_read_of(const TavixApp* read) {
        if (read->args.size() != 2 || in_.table.find(read->id)) return std::nullopt;
        const std::string_view op = read->opcode.view();
        if (op != "get" && op != "nth" && op != "item") return std::nullopt;
        // (A flat row is a list or a map, read by `nth` and `get`.)
        return ElementRead{operand(read->args[0]),
                           operand(read->args[1]),
                           compile_eager_op(op),
                           read->id,
                           op != "get",
                           op == "item" ? nullptr : in_.flat_var_register(read->args[0]),
                           op == "item"};
    }

    // A literal text argument, not a site.
    const ir::TavixStr* literal_text(const TavixEx& e) const { return unswitched(e) ? e.as<ir::TavixStr>() : nullptr; }

    // `field(r, "name")`, with `r` read where it is held.
public:
    // An element read or an operand held where it is.
    std::optional<detail::ElementPeek> held_peek(const TavixEx& e) { return list_peek(e); }
    // The row and the key's place of an element read of a flat-capable variable keyed by a
    // parameter or a bound name.
    std::optional<detail::KeyedSlotRead> keyed_slot_read(const TavixEx& e) {
        std::optional<ElementRead> read = element_read(e);
        if (!read || read->flat_reg == nullptr || read->one_based) return std::nullopt;
        const void* place = nullptr;
        if (read->key.from == Operand::From::Parameter) place = read->key.parameter.get();
        if (read->key.from == Operand::From::Binding) place = read->key.binding.get();
        if (place == nullptr) return std::nullopt;
        return detail::KeyedSlotRead{read->flat_reg.get(), place, read->by_index};
    }
    // A definition's memo or the constants it built, where `e` names such a definition.
    std::optional<detail::ElementPeek> definition_peek(const TavixEx& e) {
        Operand o = operand(e);
        if (o.from != Operand::From::Held) return std::nullopt;
        detail::ElementPeek p;
        p.read = std::make_shared<const Operand>(std::move(o));
        p.peek_fn = [](const void* r) { return static_cast<const Operand*>(r)->peek(); };
        return p;
    }

    // This application (`get`, `nth` or `item`) read in place where its operands are held.
    std::optional<CompiledExpr> held_element_value(const CompiledExpr& general) {
        std::optional<ElementRead> read = element_read_of(&app_);
        if (!read || !held_read(*read)) return std::nullopt;
        return writes_like(make_compiled(HeldElementValue{std::move(*read), general}), general);
    }

    std::optional<detail::ElementPeek> element_peek(const TavixEx& e) {
        std::optional<ElementRead> read = element_read(e);
        if (!read) return std::nullopt;
        detail::ElementPeek p;
        p.read = std::make_shared<const ElementRead>(std::move(*read));
        p.peek_fn = [](const void* r) { return static_cast<const ElementRead*>(r)->peek(); };
        return p;
    }

private:
    std::optional<FieldRead> field_of(const TavixApp& app) {
        if (app.args.size() != 2) return std::nullopt;
        const ir::TavixStr* name = literal_text(app.args[1]);
        if (name == nullptr) return std::nullopt;
        FieldRead read;
        read.element = element_read(app.args[0]);
        if (!read.element) read.whole = operand(app.args[0]);
        read.name = name->value;
        read.name_hash = runtime::name_hash(name->value.view());
        read.fn = compile_eager_op("field");
        read.id = app.id;
        return read;
    }

    // A comparison's operand that is a field read.
    std::optional<FieldRead> field_read(const TavixEx& e) {
        const TavixApp* app = e.as<TavixApp>();
        if (app == nullptr || app->opcode.view() != "field" || !unswitched(e) || in_.table.find(app->id))
            return std::nullopt;
        return field_of(*app);
    }

    std::optional<CompiledExpr> record_build() {
        // (A record of constants is built once and shared, as any collection of constants.)
        if (args_.size() % 2 != 0 || std::all_of(app_.args.begin(), app_.args.end(),
                                                 [this](const TavixEx& a) { return in_.is_constant(a.id()); }))
            return std::nullopt;
        RecordBuild build;
        for (std::size_t i = 0; i < args_.size(); i += 2) {
            const ir::TavixStr* name = literal_text(app_.args[i]);
            if (name == nullptr) return std::nullopt;
            for (const Name& n : build.names)
                if (n == name->value) return std::nullopt;
            build.names.push_back(name->value);
            build.hashes.push_back(runtime::name_hash(name->value.view()));
            build.values.push_back(args_[i + 1]);
            build.shape.insert(name->value, build.hashes.back(), Value());
        }
        if (runtime::fast_paths().record_memo && build.values.size() <= RecordMemo::kMostWords) {
            build.memo = record_memo_of(build.names);
            for (std::size_t i = 1; i < args_.size(); i += 2) build.operands.push_back(operand(app_.args[i]));
        }
        return make_compiled(std::move(build));
    }

    std::optional<CompiledExpr> membership() {
        SetMembership m{operand(app_.args[0]),
                        operand(app_.args[1]),
                        in_.is_constant(app_.args[1].id()),
                        {},
                        false,
                        fn_,
                        {},
                        false};
        return make_compiled(std::move(m));
    }

    // The memo of a `Rec` site: with `shared_records`, one per interpreter for the sites of the
    // same names in the same order, which build the same record from the same words (the
    // message sent and the one a guard looks for are then one cell).
    std::shared_ptr<RecordMemo> record_memo_of(const std::vector<Name>& names) {
        if (!runtime::fast_paths().shared_records) return std::make_shared<RecordMemo>(names.size());
        std::string key = "Rec";
        for (const Name& n : names) {
            key += '\0';
            key += n.view();
        }
        std::shared_ptr<void>& shared = in_.fused_shared[key];
        if (!shared) shared = std::make_shared<RecordMemo>(names.size());
        return std::static_pointer_cast<RecordMemo>(shared);
    }

    std::optional<CompiledExpr> tuple_build() {
        // (A tuple of constants is built once and shared, as any collection of constants.)
        if (args_.empty() || args_.size() > KeptTuples::kMostItems ||
            std::all_of(app_.args.begin(), app_.args.end(),
                        [this](const TavixEx& a) { return in_.is_constant(a.id()); }))
            return std::nullopt;
        TupleBuild build{args_, fn_, std::make_shared<KeptTuples>(), {}};
        if (runtime::fast_paths().held_tuple_items)
            for (const TavixEx& a : app_.args) {
                TupleBuild::HeldItem item;
                item.read = element_read(a);
                if (item.read && !held_read(*item.read)) item.read.reset();
                if (!item.read) item.operand = operand(a);
                if (!item.read && item.operand.from == Operand::From::Closure) {
                    build.peeks.clear();
                    break;
                }
                build.peeks.push_back(std::move(item));
            }
        return make_compiled(std::move(build));
    }

    std::optional<CompiledExpr> one_element_update(bool adds) {
        const TavixApp* one = app_.args[1].as<TavixApp>();
        if (one == nullptr || one->opcode.view() != "Set" || one->args.size() != 1 || !unswitched(app_.args[1]) ||
            in_.table.find(one->id))
            return std::nullopt;
        OneElementUpdate update{args_[0],
                                in_.compile(one->args[0]),
                                args_[1],
                                fn_,
                                adds,
                                runtime::fast_paths().same_word_elements,
                                std::make_shared<KeptHashes>(),
                                runtime::fast_paths().erase_found,
                                {},
                                {},
                                nullptr};
        if (runtime::fast_paths().held_set_updates) {
            update.set_at = held_only(app_.args[0]);
            update.element_at = held_only(one->args[0]);
            // (See KeptSetUpdates for why only `exclude`.)
            if (runtime::fast_paths().kept_set_updates && !adds && update.set_at.from != Operand::From::Closure) {
                std::shared_ptr<void>& shared = in_.fused_shared["SetUpdates"];
                if (!shared) shared = std::make_shared<KeptSetUpdates>();
                update.kept = std::static_pointer_cast<KeptSetUpdates>(shared);
            }
        }
        return make_compiled(std::move(update));
    }

    std::optional<CompiledExpr> record_with() {
        const ir::TavixStr* name = literal_text(app_.args[1]);
        if (name == nullptr) return std::nullopt;
        if (runtime::fast_paths().record_updates) return record_withs();
        return make_compiled(RecordWith{args_[0], args_[2], name->value, runtime::name_hash(name->value.view()),
                                        compile_eager_op("with")});
    }

    // The chain of `with`s of literal names that ends in this one, innermost first.
    CompiledExpr record_withs() { return make_compiled(record_withs_of()); }

    RecordWiths record_withs_of() {
        std::vector<const TavixApp*> chain{&app_};
        for (;;) {
            const TavixApp* inner = chain.back()->args[0].as<TavixApp>();
            if (inner == nullptr || inner->opcode.view() != "with" || inner->args.size() != 3 ||
                in_.table.find(inner->id) != nullptr || !unswitched(chain.back()->args[0]) ||
                literal_text(inner->args[1]) == nullptr)
                break;
            chain.push_back(inner);
        }
        RecordWiths w;
        const TavixEx& base = chain.back()->args[0];
        w.element = element_read(base);
        // The closures this application was compiled with, where they are its own arguments.
        w.record = chain.size() == 1 ? args_[0] : in_.compile(base);
        for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
            const Name& name = (*at)->args[1].as<ir::TavixStr>()->value;
            CompiledExpr value = *at == &app_ ? args_[2] : in_.compile((*at)->args[2]);
            w.levels.push_back(
                {std::move(value), name, runtime::name_hash(name.view()), (*at)->id, operand((*at)->args[2])});
        }
        w.fn = compile_eager_op("with");
        if (runtime::fast_paths().record_memo && w.levels.size() < RecordMemo::kMostWords)
            w.memo = std::make_shared<RecordMemo>(w.levels.size() + 1);
        w.answers = w.memo && runtime::fast_paths().with_answers &&
                    std::ranges::all_of(
                        w.levels, [](const RecordWiths::Level& l) { return l.held.from == Operand::From::Literal; });
        w.unchanged = w.answers && runtime::fast_paths().unchanged_withs;
        return w;
    }

    // A literal the flat slot guard compares with: an inline word, or a text it answers
    // `eq` and `neq` for.
    static bool guard_literal(Comparison c, const Value& literal) {
        if (literal.is_inline()) return true;
        return runtime::fast_paths().texts && (c == Comparison::Eq || c == Comparison::Neq) &&
               literal.is(runtime::Kind::Str);
    }

    std::optional<CompiledExpr> comparison(Comparison c) {
        std::optional<FieldRead> left_field = field_read(app_.args[0]);
        std::optional<FieldRead> right_field = field_read(app_.args[1]);
        if (left_field && right_field) return fused_comparison(c, std::move(*left_field), std::move(*right_field), fn_);
        if (left_field) {
            Operand right_operand = operand(app_.args[1]);
            if (left_field->element && left_field->slots && left_field->element->flat_reg) {
                const Operand::From key = left_field->element->key.from;
                if ((key == Operand::From::Parameter || key == Operand::From::Binding) &&
                    right_operand.from == Operand::From::Literal && guard_literal(c, right_operand.literal))
                    return flat_field_guard(c, std::move(*left_field), std::move(right_operand), fn_);
            }
            return fused_comparison(c, std::move(*left_field), std::move(right_operand), fn_);
        }
        if (right_field) return fused_comparison(c, operand(app_.args[0]), std::move(*right_field), fn_);
        std::optional<ElementRead> left = element_read(app_.args[0]);
        std::optional<ElementRead> right = element_read(app_.args[1]);
        if (left && right) return fused_comparison(c, std::move(*left), std::move(*right), fn_);
        if (left) {
            Operand right_operand = operand(app_.args[1]);
            const Operand::From key = left->key.from;
            if (left->flat_reg && (key == Operand::From::Parameter || key == Operand::From::Binding) &&
                right_operand.from == Operand::From::Literal && guard_literal(c, right_operand.literal))
                return flat_slot_guard(c, std::move(*left), std::move(right_operand), fn_);
            return fused_comparison(c, std::move(*left), std::move(right_operand), fn_);
        }
        if (right) return fused_comparison(c, operand(app_.args[0]), std::move(*right), fn_);
        Operand a = operand(app_.args[0]);
        Operand b = operand(app_.args[1]);
        // Two names or a name and a literal: nothing to gain from anything else.
        const bool simple = a.from != Operand::From::Closure && b.from != Operand::From::Closure &&
                            (a.from != Operand::From::Literal || b.from != Operand::From::Literal);
        if (!simple) return std::nullopt;
        return fused_comparison(c, std::move(a), std::move(b), fn_);
    }

    // `forall(set, x => body)`, `exists` and `filter`: over a small range the body is called
    // with each element in the parameter's register directly; any other set goes to the
    // operator.
    std::optional<CompiledExpr> counted() {
        const TavixApp* filter = app_.args[0].as<TavixApp>();
        if (filter == nullptr || filter->opcode.view() != "filter" || filter->args.size() != 2 ||
            in_.table.find(filter->id) != nullptr || !unswitched(app_.args[0]))
            return std::nullopt;
        const auto* lambda = filter->args[1].as<ir::TavixLambda>();
        if (lambda == nullptr || lambda->params.size() != 1 || !unswitched(filter->args[1])) return std::nullopt;
        RegisterRef param = in_.get_or_create_param(lambda->params[0]);
        CompiledExpr body = in_.compile(*lambda->expr);
        RangeWalk walk{in_.compile(filter->args[0]),
                       in_.compile(filter->args[1]),
                       std::move(param),
                       std::move(body),
                       compile_eager_op("filter"),
                       Walk::Select,
                       std::make_shared<RangeOrder>(),
                       runtime::fast_paths().small_domains,
                       nullptr};
        const bool scans = runtime::fast_paths().counted_scans && walk.body->key_place() != nullptr &&
                           walk.body->key_place() == static_cast<const void*>(walk.param.get());
        return make_compiled(RangeCount{std::move(walk), fn_, filter->id, scans});
    }

    std::optional<CompiledExpr> folded(bool list) {
        const auto* lambda = app_.args[2].as<ir::TavixLambda>();
        if (lambda == nullptr || lambda->params.size() != 2 || !unswitched(app_.args[2])) return std::nullopt;
        RegisterRef acc = in_.get_or_create_param(lambda->params[0]);
        RegisterRef element = in_.get_or_create_param(lambda->params[1]);
        CompiledExpr body = in_.compile(*lambda->expr);
        std::shared_ptr<const FoldExtreme> extreme = fold_extreme(*lambda->expr, acc.get(), element.get());
        return make_compiled(FoldWalk{args_[0], args_[1], args_[2], std::move(acc), std::move(element), std::move(body),
                                      fn_, std::make_shared<RangeOrder>(), runtime::fast_paths().small_domains,
                                      std::move(extreme), list});
    }

    // `body` as a maximum or a minimum of two held operands, or null. `acc`, `element`: the
    // lambda's registers.
    std::shared_ptr<const FoldExtreme> fold_extreme(const TavixEx& body, const Register* acc, const Register* element) {
        if (!runtime::fast_paths().fold_extremes) return nullptr;
        const TavixApp* ite = body.as<TavixApp>();
        if (ite == nullptr || ite->opcode.view() != "ite" || ite->args.size() != 3 ||
            in_.table.find(ite->id) != nullptr || !unswitched(body))
            return nullptr;
        const TavixApp* cond = ite->args[0].as<TavixApp>();
        if (cond == nullptr || cond->args.size() != 2 || in_.table.find(cond->id) != nullptr ||
            !unswitched(ite->args[0]))
            return nullptr;
        const std::optional<Comparison> c = comparison_of(cond->opcode.view());
        if (!c || *c == Comparison::Eq || *c == Comparison::Neq) return nullptr;
        const TavixEx& x = cond->args[0];
        const TavixEx& y = cond->args[1];
        bool then_a;
        if (same_read(ite->args[1], x) && same_read(ite->args[2], y))
            then_a = true;
        else if (same_read(ite->args[1], y) && same_read(ite->args[2], x))
            then_a = false;
        else
            return nullptr;
        std::optional<detail::ElementPeek> a = detail::held_peek(in_, *cond, x);
        if (!a) return nullptr;
        std::optional<detail::ElementPeek> b = detail::held_peek(in_, *cond, y);
        if (!b) return nullptr;
        FoldExtreme extreme{std::move(*a), std::move(*b), *c, then_a, ite->args[1].id(), ite->args[2].id()};
        // The accumulator against a flat row's slot at the element, either way round.
        const auto is_acc = [&](const TavixEx& e) {
            const Operand o = operand(e);
            return o.from == Operand::From::Parameter && o.parameter.get() == acc;
        };
        const auto slot_at_element = [&](const TavixEx& e) -> std::optional<ElementRead> {
            std::optional<ElementRead> read = element_read(e);
            if (!read || read->flat_reg == nullptr || read->one_based || read->key.from != Operand::From::Parameter ||
                read->key.parameter.get() != element)
                return std::nullopt;
            return read;
        };
        if (runtime::fast_paths().fold_slots) {
            std::optional<ElementRead> read;
            if (is_acc(x) && (read = slot_at_element(y))) {
                extreme.acc_is_a = true;
            } else if (is_acc(y)) {
                read = slot_at_element(x);
            }
            if (read) {
                extreme.row = read->flat_reg;
                extreme.by_index = read->by_index;
            }
        }
        return std::make_shared<const FoldExtreme>(std::move(extreme));
    }
    // Whether `e` and `f` read the same: one name, or an element read `get` or `nth` of the same
    // names and integer literals (their ids apart), none of them a site.
    bool same_read(const TavixEx& e, const TavixEx& f) const {
        if (!unswitched(e) || !unswitched(f)) return false;
        if (const auto* n = e.as<ir::TavixName>()) {
            const auto* m = f.as<ir::TavixName>();
            return m != nullptr && m->name == n->name;
        }
        if (const auto* i = e.as<ir::TavixInt>()) {
            const auto* j = f.as<ir::TavixInt>();
            return j != nullptr && j->value == i->value;
        }
        const TavixApp* r = e.as<TavixApp>();
        const TavixApp* t = f.as<TavixApp>();
        if (r == nullptr || t == nullptr || r->opcode != t->opcode || r->args.size() != 2 || t->args.size() != 2 ||
            (r->opcode.view() != "get" && r->opcode.view() != "nth") || in_.table.find(r->id) != nullptr ||
            in_.table.find(t->id) != nullptr)
            return false;
        for (std::size_t k = 0; k < 2; ++k)
            if (r->args[k].as<TavixApp>() != nullptr || !same_read(r->args[k], t->args[k])) return false;
        return true;
    }

    std::optional<CompiledExpr> over_range(Walk walk) {
        const auto* lambda = app_.args[1].as<ir::TavixLambda>();
        if (lambda == nullptr || lambda->params.size() != 1 || !unswitched(app_.args[1])) return std::nullopt;
        RegisterRef param = in_.get_or_create_param(lambda->params[0]);
        CompiledExpr body = in_.compile(*lambda->expr);
        std::shared_ptr<const RangeWalk::Hoisted> hoisted;
        if (walk != Walk::Select && runtime::fast_paths().invariant_conjuncts)
            hoisted = hoisted_conjunct(*lambda->expr, lambda->params[0].id);
        return make_compiled(RangeWalk{args_[0], args_[1], std::move(param), std::move(body), fn_, walk,
                                       std::make_shared<RangeOrder>(), runtime::fast_paths().small_domains,
                                       std::move(hoisted)});
    }

    // The body's first conjunct to ask once per walk, where the body is `and(a, b, ...)` or
    // `not(and(a, b, ...))` of plain reads and built-ins only (so evaluating it writes nothing,
    // picks nothing and calls nothing that could move a register the conjuncts read) and `a`
    // does not read the element.
    std::shared_ptr<const RangeWalk::Hoisted> hoisted_conjunct(const TavixEx& body, IrId element) {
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
        auto hoisted = std::make_shared<RangeWalk::Hoisted>();
        hoisted->first = in_.compile(a->args[0]);
        for (std::size_t i = 1; i < a->args.size(); ++i) hoisted->rest.push_back(in_.compile(a->args[i]));
        hoisted->negated = negated;
        return hoisted;
    }

    // Literals, reads of variables and of parameters (not `unread`'s), and the built-ins below
    // applied to such: what answers the same in one state whenever it is asked.
    bool plain_reads(const TavixEx& e, IrId unread, int depth) const {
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
            static constexpr std::array<std::string_view, 18> kPlain{
                "eq",  "neq", "ilt",   "ilte",     "igt",    "igte", "not",  "and",  "or",
                "get", "nth", "field", "contains", "length", "size", "iadd", "isub", "head"};
            if (std::find(kPlain.begin(), kPlain.end(), app.opcode.view()) == kPlain.end()) return false;
            for (const TavixEx& arg : app.args)
                if (!plain_reads(arg, unread, depth + 1)) return false;
            return true;
        }
        default:
            return false;
        }
    }

public:
    // `op(a, ...)` of an operator defined as a lambda of as many parameters (at most
    // `kMaxDirectArity`), an action's or a plain definition's: the arguments go into the
    // parameters' registers and the body is called, without evaluating the definition to its
    // lambda value first. An action's wrapper does what it does for a lambda (disarms the
    // guide, names the step). Anything else (a memo, an instance's context, a site switch on
    // the lambda, another arity) evaluates the definition: a call of several arguments still
    // from the stack (`RegisterCall`), one of one argument through the general call.
    std::optional<CompiledExpr> direct_call(const LookupDefinition& entry) {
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
        if (n == 1)
            return make_compiled(DirectCall{std::move(operands[0]), std::move(params[0]), std::move(body),
                                            direct->def->name, action, app_.id});
        return make_compiled(
            DirectCalls{std::move(operands), std::move(params), std::move(body), direct->def->name, action, app_.id});
    }

private:
    struct Direct {
        const OpDef* def;
        const ir::TavixLambda* lambda;
    };
    // The definition and its lambda when the call can go to the lambda's body directly.
    std::optional<Direct> direct_of(const LookupDefinition& entry) const {
        const OpDef* def = detail::entry_opdef(entry);
        if (def == nullptr || detail::imported_through_instance(entry)) return std::nullopt;
        const auto* lambda = def->expr.as<ir::TavixLambda>();
        if (lambda == nullptr || lambda->params.size() != args_.size() || !unswitched(def->expr)) return std::nullopt;
        const ir::OpQualifier q = def->qualifier;
        if (q != ir::OpQualifier::Action && q != ir::OpQualifier::Def && q != ir::OpQualifier::PureDef)
            return std::nullopt;
        return Direct{def, lambda};
    }

public:
    FlatUpdate flat_update(const TavixApp& update, CompiledExpr general, VariableRegisterRef current,
                           VariableRegisterRef next, bool is_map, IrId site) {
        FlatUpdate u{update_operand(update.args[1]),
                     update_operand(update.args[2]),
                     std::move(general),
                     std::move(current),
                     std::move(next),
                     is_map,
                     site};
        if (runtime::fast_paths().computed_updates && u.element.from == UpdateOperand::From::Held &&
            u.element.held.from == Operand::From::Closure && u.element.held.expr) {
            u.computed = true;
            u.update_id = update.id;
            u.fn = compile_eager_op(update.opcode.view());
            if (runtime::fast_paths().answered_updates) u.withs = kept_withs(update.args[2]);
        }
        return u;
    }

private:
    // The chain of `with`s of literals over an element read that `e` is, compiled again as the
    // update's own, where it answers from kept answers; null otherwise.
    std::shared_ptr<const RecordWiths> kept_withs(const TavixEx& e) {
        const TavixApp* w = e.as<TavixApp>();
        if (w == nullptr || w->opcode.view() != "with" || w->args.size() != 3 || !unswitched(e) ||
            in_.table.find(w->id) != nullptr || literal_text(w->args[1]) == nullptr ||
            !runtime::fast_paths().record_updates)
            return nullptr;
        const std::vector<CompiledExpr> args{in_.compile(w->args[0]), in_.compile(w->args[1]), in_.compile(w->args[2])};
        RecordWiths chain = FusedCompiler(in_, *w, args, nullptr).record_withs_of();
        if (!chain.answers || !chain.element) return nullptr;
        return std::make_shared<const RecordWiths>(std::move(chain));
    }

private:
    UpdateOperand update_operand(const TavixEx& e) {
        UpdateOperand u;
        if (std::optional<ElementRead> read = element_read(e)) {
            u.from = UpdateOperand::From::Read;
            u.read = std::move(read);
            return u;
        }
        const TavixApp* sum = e.as<TavixApp>();
        if (sum != nullptr && sum->opcode.view() == "iadd" && sum->args.size() == 2 && unswitched(e) &&
            in_.table.find(sum->id) == nullptr) {
            const auto* literal = sum->args[1].as<ir::TavixInt>();
            Operand left = operand(sum->args[0]);
            if (literal != nullptr && unswitched(sum->args[1]) && left.from != Operand::From::Closure &&
                left.from != Operand::From::Literal && literal->value >= Value::kInlineMin &&
                literal->value <= Value::kInlineMax) {
                u.from = UpdateOperand::From::Sum;
                u.held = std::move(left);
                u.addend = literal->value;
                return u;
            }
        }
        u.held = operand(e);
        return u;
    }

    // How deep the operands being made are nested in computed ones and heads.
    struct Nested {
        explicit Nested(int& depth) : depth_(depth) { ++depth_; }
        ~Nested() { --depth_; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;
        int& depth_;
    };
    static constexpr int kMostNested = 2;

    Interpreter& in_;
    const TavixApp& app_;
    const std::vector<CompiledExpr>& args_;
    EagerOpFn fn_;
    int nesting_ = 0;
};

} // namespace

std::shared_ptr<const detail::SlotGuardReads> detail::slot_guard_reads(const CompiledExprFn* guard) {
    return ClosureNotes<SlotGuardReads>::here().find(guard);
}

std::optional<CompiledExpr> detail::compile_fused(Interpreter& in, const TavixApp& app,
                                                  const std::vector<CompiledExpr>& args, EagerOpFn fn) {
    return FusedCompiler(in, app, args, fn).compile();
}

std::optional<CompiledExpr> detail::compile_junctions(Interpreter& in, const TavixApp& app,
                                                      const std::vector<CompiledExpr>& args,
                                                      const CompiledExpr& general) {
    return FusedCompiler(in, app, args, nullptr).junctions(general);
}

std::optional<CompiledExpr> detail::compile_literal_comparison(Interpreter& in, const TavixApp& app,
                                                               const std::vector<CompiledExpr>& args, EagerOpFn fn) {
    return FusedCompiler(in, app, args, fn).literal_comparison();
}

CompiledExpr detail::compile_flat_update(Interpreter& in, const TavixApp& update, CompiledExpr general,
                                         VariableRegisterRef current, VariableRegisterRef next, bool is_map,
                                         IrId site) {
    const std::vector<CompiledExpr> none;
    return make_compiled(
        FusedCompiler(in, update, none, nullptr)
            .flat_update(update, std::move(general), std::move(current), std::move(next), is_map, site));
}

std::optional<CompiledExpr> detail::compile_held_element_value(Interpreter& in, const TavixApp& app,
                                                               const CompiledExpr& general) {
    const std::vector<CompiledExpr> none;
    return FusedCompiler(in, app, none, nullptr).held_element_value(general);
}

std::optional<detail::ElementPeek> detail::element_peek(Interpreter& in, const TavixEx& e) {
    const TavixApp* app = e.as<TavixApp>();
    if (app == nullptr) return std::nullopt;
    const std::vector<CompiledExpr> none;
    return FusedCompiler(in, *app, none, nullptr).element_peek(e);
}

std::optional<detail::KeyedSlotRead> detail::keyed_slot_read(Interpreter& in, const TavixEx& e) {
    const TavixApp* app = e.as<TavixApp>();
    if (app == nullptr) return std::nullopt;
    const std::vector<CompiledExpr> none;
    return FusedCompiler(in, *app, none, nullptr).keyed_slot_read(e);
}

std::optional<detail::ElementPeek> detail::definition_peek(Interpreter& in, const TavixApp& owner, const TavixEx& e) {
    const std::vector<CompiledExpr> none;
    return FusedCompiler(in, owner, none, nullptr).definition_peek(e);
}

std::optional<detail::ElementPeek> detail::held_peek(Interpreter& in, const TavixApp& owner, const TavixEx& e) {
    const std::vector<CompiledExpr> none;
    return FusedCompiler(in, owner, none, nullptr).held_peek(e);
}

std::optional<CompiledExpr> detail::compile_direct_call(Interpreter& in, const TavixApp& app,
                                                        const LookupDefinition& entry,
                                                        const std::vector<CompiledExpr>& args) {
    return FusedCompiler(in, app, args, nullptr).direct_call(entry);
}

} // namespace tavix::engine::evaluator
