#pragma once
// The byte buffers of the fingerprint feed kept per variable (kept_feed.hpp): one that collects
// what the hasher would be fed, and every variable's fed bytes joined in storage order.
// Compiled into worker.cpp alone (search.hpp says why).
#include "engine/ir/ir_name.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tavix::engine::checker::search {
namespace {

// Grows a byte buffer to at least `need` bytes (doubling, from `least`), keeping its first
// `size` bytes.
void grow_bytes(std::unique_ptr<char[]>& bytes, std::size_t& cap, std::size_t size, std::size_t need,
                std::size_t least) {
    const std::size_t bigger_cap = std::max<std::size_t>({least, cap * 2, need});
    std::unique_ptr<char[]> bigger(new char[bigger_cap]);
    if (size > 0) std::memcpy(bigger.get(), bytes.get(), size);
    bytes = std::move(bigger);
    cap = bigger_cap;
}

// Collects what the fingerprint hasher would be fed, so that a variable's part can be kept.
class FeedBytes {
public:
    void clear() noexcept { size_ = 0; }
    void truncate(std::size_t n) noexcept { size_ = n; }
    std::size_t size() const noexcept { return size_; }
    const char* data() const noexcept { return bytes_.get(); }

    // Fixed sizes are copied as one store, not through a library call, inlined where called.
    [[gnu::always_inline]] void write_usize(std::uint64_t v) { put<8>(&v); }
    [[gnu::always_inline]] void write_i64(std::int64_t v) { put<8>(&v); }
    [[gnu::always_inline]] void write_u8(std::uint8_t v) { put<1>(&v); }
    void write_bytes(const char* p, std::size_t n) { append(p, n); }
    // The same for an element's fed bytes, most often 8 to 64 of them.
    [[gnu::always_inline]] void write_element(const char* p, std::size_t n) {
        if (cap_ - size_ < n) [[unlikely]]
            grow(n);
        copy_short(bytes_.get() + size_, p, n);
        size_ += n;
    }
    // A writer's own cursor, for a loop that keeps it in a register (stores through a char
    // pointer may alias the buffer's members, which are then read again after each): the
    // bytes go at `end()`, up to `limit()`, and `commit` takes the cursor back.
    char* end() noexcept { return bytes_.get() + size_; }
    const char* limit() const noexcept { return bytes_.get() + cap_; }
    void commit(const char* at) noexcept { size_ = static_cast<std::size_t>(at - bytes_.get()); }
    // Room for n more bytes after the first `size()`.
    [[gnu::noinline]] void reserve_more(std::size_t n) { grow(n); }
    // A text's bytes and 0xff; a short text in two word stores.
    [[gnu::always_inline]] void write_text(const ir::Name& text) {
        if (text.is_inline()) {
            if (cap_ - size_ < 16) [[unlikely]]
                grow(16);
            const std::size_t n = text.size();
            text.copy_inline(bytes_.get() + size_);
            bytes_[size_ + n] = static_cast<char>(0xff);
            size_ += n + 1;
            return;
        }
        append(text.data(), text.size());
        put<1>("\xff");
    }

private:
    // Inlined into every writer (the flat rows' feed adds writers that would stop that).
    template <std::size_t N> [[gnu::always_inline]] void put(const void* p) {
        if (cap_ - size_ < N) [[unlikely]]
            grow(N);
        std::memcpy(bytes_.get() + size_, p, N);
        size_ += N;
    }
    void append(const void* p, std::size_t n) {
        if (cap_ - size_ < n) [[unlikely]]
            grow(n);
        std::memcpy(bytes_.get() + size_, p, n);
        size_ += n;
    }

public:
    // A run of 8 to 64 bytes in overlapping word stores from both ends, not through a library
    // call; a longer or shorter one by memcpy.
    [[gnu::always_inline]] static void copy_short(char* __restrict to, const char* __restrict from, std::size_t n) {
        if (n - 8 > 56) {
            std::memcpy(to, from, n);
        } else if (n < 16) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n <= 32) {
            std::memcpy(to, from, 16);
            std::memcpy(to + n - 16, from + n - 16, 16);
        } else {
            std::memcpy(to, from, 32);
            std::memcpy(to + n - 32, from + n - 32, 32);
        }
    }

private:
    void grow(std::size_t n) { grow_bytes(bytes_, cap_, size_, size_ + n, 64); }

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
};

// Every variable's fed bytes, joined in storage order, as the fingerprint hashes them:
// variable i's part (its name, 0xff, its value's feed; nothing while it has no value) is
// bytes [at, at + length) of one buffer. A part whose length changes moves the parts after it
// along, so no part is copied when another changes.
class JoinedFeed {
public:
    void reset(std::size_t vars) {
        at_.assign(vars, 0);
        length_.assign(vars, 0);
        size_ = 0;
    }
    const char* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }
    std::size_t length(std::size_t i) const noexcept { return length_[i]; }
    char* part(std::size_t i) noexcept { return bytes_.get() + at_[i]; }

    // Makes variable i's part `n` bytes long (the part's first min(n, old length) bytes stay
    // as they were) and gives where it starts.
    [[gnu::always_inline]] char* resize(std::size_t i, std::size_t n) {
        const std::size_t old = length_[i];
        if (n != old) move_after(i, old, n);
        return bytes_.get() + at_[i];
    }

    // Replaces bytes [at, at + old) of variable i's part with the `n` bytes at `p`; the part's
    // later bytes move along.
    void splice(std::size_t i, std::size_t at, std::size_t old, const char* p, std::size_t n) {
        if (n != old) move_from(i, at_[i] + at + old, old, n);
        std::memcpy(bytes_.get() + at_[i] + at, p, n);
    }

    // The bytes from byte `at` of variable i's part on, the part's own and the later parts',
    // move by `by` (modulo 2^64: either way), which the part grows by.
    void shift_from(std::size_t i, std::size_t at, std::size_t by) { move_from(i, at_[i] + at, 0, by); }

private:
    // Variable i's part grows by n - old bytes (modulo 2^64) at byte `from` of the buffer: the
    // bytes from there on, the part's own and the later parts', move along in one go.
    [[gnu::noinline]] void move_from(std::size_t i, std::size_t from, std::size_t old, std::size_t n) {
        const std::size_t size = size_ - old + n;
        if (size > cap_) grow(size);
        char* bytes = bytes_.get();
        std::memmove(bytes + from - old + n, bytes + from, size_ - from);
        std::size_t* starts = at_.data();
        const std::size_t count = at_.size();
        for (std::size_t j = i + 1; j < count; ++j) starts[j] += n - old;
        length_[i] += n - old;
        size_ = size;
    }
    [[gnu::noinline]] void move_after(std::size_t i, std::size_t old, std::size_t n) {
        const std::size_t at = at_[i];
        const std::size_t size = size_ - old + n;
        if (size > cap_) grow(size);
        char* bytes = bytes_.get();
        std::memmove(bytes + at + n, bytes + at + old, size_ - at - old);
        // Unsigned arithmetic: the parts after move by n - old either way.
        std::size_t* starts = at_.data();
        const std::size_t count = at_.size();
        for (std::size_t j = i + 1; j < count; ++j) starts[j] += n - old;
        length_[i] = n;
        size_ = size;
    }
    void grow(std::size_t n) { grow_bytes(bytes_, cap_, size_, n, 256); }

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
    std::vector<std::size_t> at_;
    std::vector<std::size_t> length_;
};

} // namespace
} // namespace tavix::engine::checker::search
