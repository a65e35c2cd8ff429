#pragma once
// The general feed's bytes from words: exactly what `runtime::hash_feed` writes for the decoded
// values, and what `registers_fingerprint` joins for a state (each present variable's name, the
// byte 0xff, then its value), written from the words and the tables' precomputed images without
// building a value (doc/slot-tier.md, "The codec and the feed"). The search keeps each
// variable's part and feeds again only the variables a step changed.
#include "engine/slots/layout.hpp"
#include "engine/slots/slot_state.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace tavix::engine::slots {

// A buffer the feed appends to: kept across states (it only grows), each append a copy and one
// comparison with the end of what it holds.
class FeedBytes {
public:
    FeedBytes() { grow(256); }
    FeedBytes(const FeedBytes&) = delete;
    FeedBytes& operator=(const FeedBytes&) = delete;

    void clear() noexcept { end_ = data_.get(); }
    const char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - data_.get()); }
    std::string_view view() const noexcept { return {data(), size()}; }

    [[gnu::always_inline]] void word(std::uint64_t v) {
        if (end_ + sizeof v > cap_) [[unlikely]]
            grow(sizeof v);
        std::memcpy(end_, &v, sizeof v);
        end_ += sizeof v;
    }
    [[gnu::always_inline]] void byte(std::uint8_t b) {
        if (end_ == cap_) [[unlikely]]
            grow(1);
        *end_++ = static_cast<char>(b);
    }
    [[gnu::always_inline]] void append(const char* p, std::size_t n) {
        if (end_ + n > cap_) [[unlikely]]
            grow(n);
        std::memcpy(end_, p, n);
        end_ += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }

    // What `runtime::hash_feed` writes through, for a general value.
    void write_usize(std::uint64_t v) { word(v); }
    void write_i64(std::int64_t v) { word(static_cast<std::uint64_t>(v)); }
    void write_u8(std::uint8_t v) { byte(v); }
    void write_bytes(const char* p, std::size_t n) { append(p, n); }

private:
    void grow(std::size_t more);

    std::unique_ptr<char[]> data_;
    char* end_ = nullptr;
    const char* cap_ = nullptr;
};

// Appends the bytes `hash_feed` writes for the value of node `node` whose first word is at
// `offset` in `state`.
void feed_node(const SlotState& state, NodeId node, std::uint32_t offset, FeedBytes& out);

// Appends variable `var`'s part of the state's feed: nothing when it is absent, else its name,
// 0xff and its value's bytes.
void feed_variable(const SlotState& state, std::uint32_t var, FeedBytes& out);
void feed_variable(const SlotState& state, std::uint32_t var, std::string& out);

// Every variable's part, in layout order.
void feed_state(const SlotState& state, std::string& out);

// XXH3 with the fingerprint hasher's seed over the state's feed: `FingerprintHasher::finish`
// of the same bytes, before the fingerprint set's fold (`fpset::fold_fingerprint`, the search's).
std::uint64_t slot_hash(const SlotState& state);

} // namespace tavix::engine::slots
