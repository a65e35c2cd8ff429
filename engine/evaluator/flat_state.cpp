/*
 * Moves container values between their general form and a row of element words. A shape is derived
 * once from a value, later values are checked against it while their elements are copied into
 * slots, and a row is turned back into a list or map on demand. The variable's overload keeps the
 * last value it built together with its row, so an unchanged row costs only a comparison.
 */
#include "engine/evaluator/flat_state.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/vector.hpp"

#include <algorithm>

namespace tavix::engine::evaluator {

std::shared_ptr<const FlatShape> flat_shape_of(const Value& v) {
    if (v.is(runtime::Kind::List)) {
        const runtime::ValueVector& items = v.items();
        // An empty list gets no shape; 32 elements still fit, 33 do not.
        if (items.empty() || items.size() > kFlatSlots) return nullptr;
        for (const Value& e : items)
            if (!flat_element(e)) return nullptr;
        auto shape = std::make_shared<FlatShape>();
        shape->size = static_cast<std::uint32_t>(items.size());
        return shape;
    }
    if (!v.is(runtime::Kind::Map)) return nullptr;
    const runtime::ValueMap& entries = v.entries();
    if (entries.empty() || entries.size() > kFlatSlots) return nullptr;
    std::int64_t low = 0;
    std::int64_t high = 0;
    bool first = true;
    for (const auto& e : entries) {
        if (!e.key.is(runtime::Kind::Int) || !e.key.is_inline() || !flat_element(e.value)) return nullptr;
        const std::int64_t k = e.key.int_value();
        low = first ? k : std::min(low, k);
        high = first ? k : std::max(high, k);
        first = false;
    }
    // Keys 0 and 63 differ by 63 and pass, needing 64 table entries; 0 and 64 are refused.
    if (high - low >= kFlatKeySpan) return nullptr;
    auto shape = std::make_shared<FlatShape>();
    shape->is_map = true;
    shape->size = static_cast<std::uint32_t>(entries.size());
    shape->low = low;
    shape->slot_of.assign(static_cast<std::size_t>(high - low + 1), -1);
    for (const auto& e : entries) {
        // The slot is the count of keys so far, so it is taken before the push. Keys met as 3, 5,
        // 9 give low 3 and the table 0, -1, 1, -1, -1, -1, 2.
        shape->slot_of[static_cast<std::size_t>(e.key.int_value() - low)] =
            static_cast<std::int8_t>(shape->keys.size());
        shape->keys.push_back(e.key);
    }
    return shape;
}

// A false return can leave `words` partly overwritten, as elements are stored while they are
// checked. Slots past the shape's size are not touched.
bool flatten_into(const FlatShape& shape, const Value& v, FlatWords& words) {
    if (!shape.is_map) {
        if (!v.is(runtime::Kind::List)) return false;
        const runtime::ValueVector& items = v.items();
        if (items.size() != shape.size) return false;
        std::size_t i = 0;
        for (const Value& e : items) {
            if (!flat_element(e)) return false;
            words[i++] = e;
        }
        return true;
    }
    if (!v.is(runtime::Kind::Map)) return false;
    const runtime::ValueMap& entries = v.entries();
    if (entries.size() != shape.size) return false;
    // As many keys as the shape, each one of its keys: the same key set.
    for (const auto& e : entries) {
        const int slot = e.key.is_inline() ? shape.slot(e.key) : -1;
        if (slot < 0 || !flat_element(e.value)) return false;
        words[static_cast<std::size_t>(slot)] = e.value;
    }
    return true;
}

Value materialize(const FlatShape& shape, const FlatWords& words) {
    if (!shape.is_map) {
        runtime::ValueVector items;
        for (std::size_t i = 0; i < shape.size; ++i) items.push_back(words[i]);
        return Value::list(std::move(items));
    }
    runtime::ValueMap m;
    for (std::size_t i = 0; i < shape.size; ++i) m.insert(shape.keys[i], words[i]);
    return Value::map(std::move(m));
}

// Needs `variable.shape` set.
Value materialize(FlatVariable& variable, const FlatWords& words) {
    const FlatShape& shape = *variable.shape;
    if (variable.built) {
        bool same = true;
        for (std::size_t i = 0; i < shape.size && same; ++i) same = words[i].identical(variable.built_from[i]);
        if (same) return *variable.built;
    }
    variable.built = materialize(shape, words);
    // Kept in step with `built`: the next call trusts that value when these words match.
    for (std::size_t i = 0; i < shape.size; ++i) variable.built_from[i] = words[i];
    return *variable.built;
}

} // namespace tavix::engine::evaluator
