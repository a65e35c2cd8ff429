#pragma once
// Flat registers for bounded containers. A state variable whose value is a list of a fixed
// length, or a map over a fixed small set of integer keys, is held in its registers as a row
// of element words (an integer, a Boolean, or a reference to any other value but a lambda: a
// text, a record, an inner list): reading an element is an index, updating one a store, and
// the model checker's undo log keeps the changed slot's old word. A container of containers
// (a list of channels, a map of records) is a row of references to its inner values, so a
// step that changes one of them stores one word and leaves the others' words as they were. The shape (the length, or
// the keys in the map's iteration order) is fixed by the first value the variable takes; a value of another shape puts
// the variable in the general form for the rest of the run. Whoever reads the whole value gets the general value
// (`materialize`), equal to the one the general form would hold, in the same iteration order.
//
// Fed bytes are those of the general value (hash_feed.hpp): the kind, then the elements, or a
// map's entries in its iteration order (the shape's key order).
//
// Only a storage whose `flat_state` is on (the model checker's, unless tests turn it off)
// ever holds flat registers.
#include "engine/runtime/hash_feed.hpp"
#include "engine/runtime/value.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavix::engine::evaluator {

using runtime::Value;

inline constexpr std::size_t kFlatSlots = 32;
// The widest range of integer keys a flat map covers (its direct slot table).
inline constexpr std::int64_t kFlatKeySpan = 64;

struct FlatShape {
    bool is_map = false;
    std::uint32_t size = 0;
    // Maps: the keys in the map's iteration order (slot i holds keys[i]'s value), and the
    // slot of key k at slot_of[k - low], -1 for none.
    std::vector<Value> keys;
    std::int64_t low = 0;
    std::vector<std::int8_t> slot_of;

    // The slot of an element index or map key; -1 when the shape has none.
    [[gnu::always_inline]] int slot(const Value& key) const noexcept {
        if (!key.is(runtime::Kind::Int)) return -1;
        return slot_of_integer(key.int_value());
    }
    // The same for an integer key.
    [[gnu::always_inline]] int slot_of_integer(std::int64_t k) const noexcept {
        if (!is_map) return k >= 0 && k < static_cast<std::int64_t>(size) ? static_cast<int>(k) : -1;
        if (k < low) return -1;
        // Unsigned: k - low overflows int64 for a key near the top when low is negative.
        const std::uint64_t at = static_cast<std::uint64_t>(k) - static_cast<std::uint64_t>(low);
        if (at >= slot_of.size()) return -1;
        return slot_of[at];
    }
};

using FlatWords = std::array<Value, kFlatSlots>;

// What both registers of one variable share: its shape once seen, and whether it has left it.
struct FlatVariable {
    std::shared_ptr<const FlatShape> shape;
    bool general_only = false;
    bool* shapes_seen = nullptr; // the storage's `flat_shapes`, set when a shape is found
    // The general value last built from a row of this variable, and that row: a whole read of
    // a row that has not changed since (an invariant folding over it at every state) gets the
    // same value instead of a new one.
    std::optional<Value> built;
    FlatWords built_from{};
};

// An element that a flat row can hold: any value but a lambda (which a state cannot hold:
// it is neither compared nor hashed).
inline bool flat_element(const Value& v) noexcept {
    return v.is_inline() || v.kind() != runtime::Kind::Lambda;
}

// Copies the first `n` words of a row; words that are the same already (most of them, from
// one step's row to the next) are left as they are.
inline void copy_row(FlatWords& to, const FlatWords& from, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i)
        if (!to[i].identical(from[i])) to[i] = from[i];
}

// The shape of a value, when it has one a flat row can hold.
std::shared_ptr<const FlatShape> flat_shape_of(const Value& v);
// The value's elements in the shape's slots; false when it does not have the shape.
bool flatten_into(const FlatShape& shape, const Value& v, FlatWords& words);
// The general value of a row.
Value materialize(const FlatShape& shape, const FlatWords& words);
// The same for a row of `variable`, built again only when the row differs from the last one.
Value materialize(FlatVariable& variable, const FlatWords& words);

// Feeds a row's element as `hash_feed` feeds it: an integer, a text, or a list of integers
// without its dispatch. Besides hash_feed's writers the sink has `write_text` (a text's bytes
// and 0xff), `size` and `truncate`: a list that turns out to hold something else than inline
// integers is fed again by hash_feed from where it started.
template <typename H> [[gnu::always_inline]] inline void flat_feed_element(const Value& w, H& h) {
    constexpr std::uint64_t kInt = runtime::kind_number(runtime::Kind::Int);
    constexpr std::uint64_t kIntTag = 1; // the tag of an inline integer's word
    if ((w.word() & 7) == kIntTag) {
        h.write_usize(kInt);
        h.write_i64(w.int_value());
        return;
    }
    if (!w.is_inline() && w.is(runtime::Kind::Str)) {
        h.write_usize(runtime::kind_number(runtime::Kind::Str));
        h.write_text(w.text());
        return;
    }
    if (!w.is_inline() && w.is(runtime::Kind::List)) {
        const std::size_t from = h.size();
        h.write_usize(runtime::kind_number(runtime::Kind::List));
        bool all = true;
        for (const Value& e : w.items()) {
            if ((e.word() & 7) != kIntTag) {
                all = false;
                break;
            }
            h.write_usize(kInt);
            h.write_i64(e.int_value());
        }
        if (all) return;
        h.truncate(from);
    }
    runtime::hash_feed(w, h);
}

// Feeds a row as `hash_feed` feeds its general value (the sink as for flat_feed_element).
template <typename H> void flat_feed(const FlatShape& shape, const FlatWords& words, H& h) {
    constexpr std::uint64_t kInt = runtime::kind_number(runtime::Kind::Int);
    h.write_usize(runtime::kind_number(shape.is_map ? runtime::Kind::Map : runtime::Kind::List));
    for (std::size_t k = 0; k < shape.size; ++k) {
        if (shape.is_map) {
            h.write_usize(kInt);
            h.write_i64(shape.keys[k].int_value());
        }
        flat_feed_element(words[k], h);
    }
}

} // namespace tavix::engine::evaluator
