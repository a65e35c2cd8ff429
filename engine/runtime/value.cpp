/*
 * Builds the heap cells behind runtime values, frees them when their last reference goes, and
 * checks kinds for the evaluator. Constructors that need a cell go through one factory, which
 * writes a header with count 1 and the payload for the kind; freeing switches on that kind to
 * destroy the same payload type. The two sides must agree, because the payload type also fixes the
 * block size handed back to the pool. Frees on one thread share a work queue, so nested values are
 * freed in a loop.
 */
#include "engine/runtime/value.hpp"

#include "common/check.hpp"
#include "engine/runtime/cells.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/pool.hpp"
#include "engine/runtime/text.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace tavix::engine::runtime {

namespace detail {

void count_overflow() noexcept {
    TAVIX_CHECK_MSG(false, "value reference count overflow");
    // Keeps the noreturn promise of the declaration whatever the check macro does.
    std::abort();
}

namespace {

// Cells whose last reference went while another cell was being freed. Freeing one cell
// releases the values it holds; any of those reaching zero waits here instead of being freed
// one level deeper on the stack, so a value nested a million levels deep frees in a loop.
// Trivially destructible, so values released during static destruction still find it.
struct ReleaseQueue {
    static constexpr std::size_t kInline = 64;
    CellHeader* inline_slots[kInline];
    CellHeader** heap = nullptr; // replaces the inline slots once they are full
    std::size_t size = 0;
    std::size_t capacity = kInline;
    bool draining = false;

    CellHeader** slots() noexcept { return heap ? heap : inline_slots; }
    void push(CellHeader* c) noexcept {
        // The 65th waiting cell moves the list from the 64 inline slots to a malloc block of 128,
        // and later growth doubles again. The old slots are copied before the old block is freed;
        // on the first growth heap is still null and that free does nothing.
        if (size == capacity) {
            const std::size_t bigger = capacity * 2;
            auto** grown = static_cast<CellHeader**>(std::malloc(bigger * sizeof(CellHeader*)));
            TAVIX_CHECK_MSG(grown != nullptr, "out of memory releasing values");
            std::memcpy(grown, slots(), size * sizeof(CellHeader*));
            std::free(heap);
            heap = grown;
            capacity = bigger;
        }
        slots()[size++] = c;
    }
    // Takes the newest entry; size must not be zero.
    CellHeader* pop() noexcept { return slots()[--size]; }
    // Forgets whatever the heap block holds, so it may run only on an empty queue.
    void shrink() noexcept {
        std::free(heap);
        heap = nullptr;
        capacity = kInline;
    }
};
static_assert(std::is_trivially_destructible_v<ReleaseQueue>);
thread_local constinit ReleaseQueue t_release{};

// P must be the type the cell was made with: it selects the destructor and the size given back to
// the pool.
template <typename P> void free_cell(CellHeader* c) noexcept {
    auto* cell = reinterpret_cast<Cell<P>*>(c);
    cell->~Cell<P>();
    pool::deallocate(cell, sizeof(Cell<P>));
}

void free_cell_of_kind(CellHeader* c) noexcept {
    switch (c->kind) {
    case Kind::Int:
        free_cell<std::int64_t>(c);
        return;
    case Kind::Str:
        free_cell<TextPayload>(c);
        return;
    case Kind::Set:
        free_cell<ValueSet>(c);
        return;
    case Kind::Tuple:
    case Kind::List:
        free_cell<ValueVector>(c);
        return;
    case Kind::Record:
        free_cell<RecordPayload>(c);
        return;
    case Kind::Map:
        free_cell<ValueMap>(c);
        return;
    case Kind::Lambda:
        free_cell<LambdaPayload>(c);
        return;
    case Kind::Variant:
        free_cell<VariantPayload>(c);
        return;
    case Kind::Interval:
        free_cell<IntervalBounds>(c);
        return;
    case Kind::CrossProduct:
        free_cell<std::vector<Value>>(c);
        return;
    case Kind::PowerSet:
    case Kind::Permutations:
        free_cell<Value>(c);
        return;
    case Kind::MapSet:
        free_cell<MapSetPayload>(c);
        return;
    // These kinds live in the value word itself, so no cell header carries them.
    case Kind::Bool:
    case Kind::InfiniteInt:
    case Kind::InfiniteNat:
        break;
    }
    TAVIX_CHECK_MSG(false, "cell of an inline kind");
}

} // namespace

void cell_released(CellHeader* cell) noexcept {
    ReleaseQueue& q = t_release;
    // A free is already running further up this thread's stack, so the cell is left to its loop.
    // For three nested tuples, freeing the outer one queues the middle one, and freeing that
    // queues the inner one, at the same stack depth each time.
    if (q.draining) {
        q.push(cell);
        return;
    }
    q.draining = true;
    free_cell_of_kind(cell);
    while (q.size != 0) free_cell_of_kind(q.pop());
    // The queue is empty here, so a block grown for one large release is not kept.
    if (q.heap != nullptr) q.shrink();
    q.draining = false;
}

} // namespace detail

struct ValueFactory {
    // The cell starts at count 1 and from_cell takes that reference over without counting again.
    // The block address must have its low three bits clear, since tag 0 is what marks a word as a
    // cell.
    template <typename P, typename... Args> static Value make(Kind kind, Args&&... args) {
        void* raw = pool::allocate(sizeof(detail::Cell<P>));
        auto* c = new (raw) detail::Cell<P>{{1, kind, {}}, P{std::forward<Args>(args)...}};
        return Value::from_cell(&c->header);
    }
};

// integer() comes here only for values outside -2^60 to 2^60 - 1, which do not fit beside the tag.
Value Value::heap_integer(std::int64_t v) {
    return ValueFactory::make<std::int64_t>(Kind::Int, v);
}

Value Value::str(Name text) {
    // Both hashes read the text, so they are computed before it is moved into the cell.
    const std::uint64_t as_value = text_value_hash(text.view());
    const std::uint64_t as_name = name_hash(text.view());
    return ValueFactory::make<TextPayload>(Kind::Str, std::move(text), as_value, as_name);
}
Value Value::set(ValueSet elements) {
    return ValueFactory::make<ValueSet>(Kind::Set, std::move(elements));
}
Value Value::tuple(ValueVector elements) {
    return ValueFactory::make<ValueVector>(Kind::Tuple, std::move(elements));
}
Value Value::list(ValueVector elements) {
    return ValueFactory::make<ValueVector>(Kind::List, std::move(elements));
}
Value Value::unit() {
    return tuple(ValueVector());
}
Value Value::record(RecordMap fields) {
    return ValueFactory::make<detail::RecordPayload>(Kind::Record, std::move(fields));
}
Value Value::map(ValueMap entries) {
    return ValueFactory::make<ValueMap>(Kind::Map, std::move(entries));
}

Value Value::variant(Name tag, Value payload) {
    return ValueFactory::make<VariantPayload>(Kind::Variant, std::move(tag), std::move(payload));
}

Value Value::unit_variant(Name tag) {
    return variant(std::move(tag), unit());
}

// The bounds are stored as given; low may be greater than high.
Value Value::interval(std::int64_t low, std::int64_t high) {
    return ValueFactory::make<detail::IntervalBounds>(Kind::Interval, detail::IntervalBounds{{low, high}});
}

Value Value::cross_product(std::vector<Value> components) {
    return ValueFactory::make<std::vector<Value>>(Kind::CrossProduct, std::move(components));
}

Value Value::power_set(Value base) {
    return ValueFactory::make<Value>(Kind::PowerSet, std::move(base));
}

Value Value::map_set(Value domain, Value codomain) {
    return ValueFactory::make<MapSetPayload>(Kind::MapSet, std::move(domain), std::move(codomain));
}

Value Value::permutations(Value base) {
    return ValueFactory::make<Value>(Kind::Permutations, std::move(base));
}

Value Value::lambda(CompiledExpr body, std::vector<ParamRegisterRef> params) {
    return ValueFactory::make<LambdaPayload>(Kind::Lambda, std::move(body), std::move(params));
}

Value Value::set_of(std::vector<Value> elements) {
    return set(ValueSet::of(std::move(elements)));
}
Value Value::tuple_of(std::vector<Value> elements) {
    return tuple(ValueVector::of(std::move(elements)));
}
Value Value::list_of(std::vector<Value> elements) {
    return list(ValueVector::of(std::move(elements)));
}
Value Value::record_of(std::vector<std::pair<Name, Value>> fields) {
    return record(RecordMap::of(std::move(fields)));
}
Value Value::map_of(std::vector<std::pair<Value, Value>> entries) {
    return map(ValueMap::of(std::move(entries)));
}

// Accessors of the evaluator.

std::int64_t Value::as_int() const {
    // The check comes first because int_value() takes a word without the integer tag for a cell
    // address, and would read through a Boolean word as if it were a pointer.
    if (kind() != Kind::Int) panic("Expected integer");
    return int_value();
}

// as_bool() answers for Boolean words itself, so a call from there ends in the panic.
bool Value::as_bool_slow() const {
    if (kind() != Kind::Bool) panic("Expected boolean");
    return bool_value();
}

const Name& Value::as_str() const {
    if (kind() != Kind::Str) panic("Expected string");
    return text();
}

const LambdaPayload& Value::as_lambda() const {
    if (kind() != Kind::Lambda) panic("Expected lambda");
    return lambda_payload();
}

const ValueMap& Value::as_map() const {
    if (kind() != Kind::Map) panic("Expected map");
    return entries();
}

const RecordMap& Value::as_record() const {
    if (kind() != Kind::Record) panic("Expected record");
    return fields();
}

const ValueVector& Value::as_list() const {
    const Kind k = kind();
    // Uses the debug text because it does not enumerate lazy sets, while the display text can
    // itself panic on them.
    if (k != Kind::List && k != Kind::Tuple) panic(fmt::format("Expected list, got {}", debug_text(*this)));
    return items();
}

const VariantPayload& Value::as_variant() const {
    if (kind() != Kind::Variant) panic("Expected variant");
    return variant_payload();
}

void CompiledExprFn::stamp_origin(EvalResult& r) const {
    // An error that already carries a trace keeps it, so an outer expression does not replace the
    // origin set further in. r must hold an error.
    if (has_origin_ && r.error().trace().empty()) r.error().with_reference(origin_);
}

} // namespace tavix::engine::runtime
