#pragma once
// The general feed's bytes from words: exactly what `runtime::hash_feed` writes for the decoded
// values, and what `registers_fingerprint` joins for a state (each present variable's name, the
// byte 0xff, then its value), written from the words and the tables' precomputed images without
// building a value (doc/slot-tier.md, "The codec and the feed"). The search keeps each
// variable's part and feeds again only the variables a step changed.
#include "engine/slots/layout.hpp"
#include "engine/slots/slot_state.hpp"

#include <cstdint>
#include <string>

namespace tavix::engine::slots {

// Appends the bytes `hash_feed` writes for the value of node `node` whose first word is at
// `offset` in `state`.
void feed_node(const SlotState& state, NodeId node, std::uint32_t offset, std::string& out);

// Appends variable `var`'s part of the state's feed: nothing when it is absent, else its name,
// 0xff and its value's bytes.
void feed_variable(const SlotState& state, std::uint32_t var, std::string& out);

// Every variable's part, in layout order.
void feed_state(const SlotState& state, std::string& out);

// XXH3 with the fingerprint hasher's seed over the state's feed: `FingerprintHasher::finish`
// of the same bytes, before the fingerprint set's fold (`fpset::fold_fingerprint`, the search's).
std::uint64_t slot_hash(const SlotState& state);

} // namespace tavix::engine::slots
