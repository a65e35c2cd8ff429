#pragma once
// Values to words and back. `encode` writes a variable's value into its words or names the
// first thing that does not fit (`Misfit`), which `widen` (inference.hpp) turns into the next
// layout version; `decode` gives the value back in the form it had: the same kind, the same
// iteration order, equal under `==`, fed the same bytes (doc/slot-tier.md, "The codec and the
// feed"). Texts and elements decode to their table's one value.
#include "engine/slots/layout.hpp"
#include "engine/slots/slot_state.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavix::engine::slots {

// Why a value does not fit a node.
enum class MisfitWhy : std::uint8_t {
    Kind,        // another kind than the node's (an `Interval` at a `Set` node, a text at an `Int` node)
    Shape,       // a record of other fields, a tuple of another arity, a variant payload of another shape
    Capacity,    // a list longer than the node's capacity; an element id or map key past it
    NewElement,  // an element or key that the node's list does not hold yet (within its capacity)
    Collides,    // an element or key sharing the low 32 bits of its placed hash with one of the list's
    Absent,      // no value, at a variable without a presence word
    TableFull,   // no id left for a text or an element
    NotStorable, // a lambda (no state holds one)
};

struct Misfit {
    std::uint32_t variable = 0; // its index in `Layout::variables`
    NodeId node = kNoNode;      // the node that refused
    MisfitWhy why = MisfitWhy::Kind;
    std::uint32_t needed = 0; // `Capacity`: the capacity that would have held it
};

// Writes variable `var`'s value (absent: nullopt) into `state`'s words; on a misfit the
// variable's words are left empty and the misfit is the answer. A new text within the table's
// cap is given its id here (texts never misfit but for `TableFull`); a new element is not added
// to a node's list (`NewElement`: `widen` adds it, without a new version while it is within the
// capacity).
[[nodiscard]] std::optional<Misfit> encode(SlotState& state, std::uint32_t var, const std::optional<Value>& value);

// Writes `value` into node `node` of variable `var` whose first word is at `offset` (a part of
// the variable: a list's item, a map's value), or answers the misfit; on a misfit the node's
// words are left as they are.
[[nodiscard]] std::optional<Misfit> encode_node(SlotState& state, std::uint32_t var, NodeId node, std::uint32_t offset,
                                                const Value& value);

// The same for a whole state, per variable in layout order; the first misfit.
[[nodiscard]] std::optional<Misfit> encode_all(SlotState& state, std::span<const std::optional<Value>> values);

// Variable `var`'s value in `state`; nullopt when absent.
std::optional<Value> decode(const SlotState& state, std::uint32_t var);

// Every variable's value, in layout order.
std::vector<std::optional<Value>> decode_all(const SlotState& state);

// The value of node `node` whose first word is at `offset` in `state`.
Value decode_node(const SlotState& state, NodeId node, std::uint32_t offset);

// A whole state carried into the version a widening made (through its values, which fit it).
SlotState relay_state(const Relayout& relayout, const SlotState& state);

} // namespace tavix::engine::slots
