#pragma once
// The three hashers that the one value-hash feed (hash_feed.hpp) drives:
// - ValueHasher: fast, constant initial state; every persistent set, map and record, and
//   tables keyed by values, so iteration orders are the same in every run;
// - TransientHasher: seeded at random once per process; tables that live inside one operation;
// - FingerprintHasher: XXH3 with a fixed seed; model-checker state fingerprints.
#include "engine/ir/ir_name.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::engine::runtime {

class Value;

// Rotate, combine, multiply per word, then a final avalanche so that the low bits that
// the tries index by depend on every input bit.
class ValueHasher {
public:
    void write_usize(std::uint64_t v) noexcept { add(v); }
    void write_i64(std::int64_t v) noexcept { add(static_cast<std::uint64_t>(v)); }
    void write_u8(std::uint8_t v) noexcept { add(v); }
    void write_bytes(const char* p, std::size_t n) noexcept {
        while (n >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            add(w);
            p += 8;
            n -= 8;
        }
        if (n >= 4) {
            std::uint32_t w;
            std::memcpy(&w, p, 4);
            add(w);
            p += 4;
            n -= 4;
        }
        if (n >= 2) {
            std::uint16_t w;
            std::memcpy(&w, p, 2);
            add(w);
            p += 2;
            n -= 2;
        }
        if (n >= 1) add(static_cast<std::uint8_t>(*p));
    }
    std::uint64_t finish() const noexcept { return mix(state_); }

protected:
    explicit ValueHasher(std::uint64_t state) noexcept : state_(state) {}

public:
    ValueHasher() noexcept = default;

    static std::uint64_t mix(std::uint64_t x) noexcept {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    }

private:
    void add(std::uint64_t w) noexcept { state_ = (std::rotl(state_, 5) ^ w) * 0x517cc1b727220a95ULL; }
    std::uint64_t state_ = 0;
};

// The same rounds from a random per-process state.
class TransientHasher : public ValueHasher {
public:
    TransientHasher() noexcept : ValueHasher(process_seed()) {}
    static std::uint64_t process_seed() noexcept;
};

// Collects the fed bytes and hashes them with XXH3 and a fixed seed at the end. The bytes of
// a typical state fit the inline buffer, so a fingerprint allocates nothing; the writes are
// inline, since the model checker feeds every state through them.
class FingerprintHasher {
public:
    FingerprintHasher() noexcept = default;
    FingerprintHasher(const FingerprintHasher&) = delete;
    FingerprintHasher& operator=(const FingerprintHasher&) = delete;

    void write_usize(std::uint64_t v) { append(&v, 8); }
    void write_i64(std::int64_t v) { append(&v, 8); }
    void write_u8(std::uint8_t v) {
        if (size_ == cap_) [[unlikely]]
            grow(1);
        data_[size_++] = static_cast<char>(v);
    }
    void write_bytes(const char* p, std::size_t n) { append(p, n); }
    // A text's bytes and 0xff; a short text in two word stores.
    void write_text(const ir::Name& text) {
        if (text.is_inline()) {
            if (cap_ - size_ < 16) [[unlikely]]
                grow(16);
            const std::size_t n = text.size();
            text.copy_inline(data_ + size_);
            data_[size_ + n] = static_cast<char>(0xff);
            size_ += n + 1;
            return;
        }
        append(text.data(), text.size());
        write_u8(0xff);
    }
    std::uint64_t finish() const noexcept { return of_bytes(data_, size_); }
    // The hash of bytes already joined elsewhere: what `finish` gives after they were written.
    static std::uint64_t of_bytes(const char* p, std::size_t n) noexcept;

    // The ways `of_bytes` hashes an input of more than 240 bytes (the library's, or the vector
    // loop for one unit), each taken on its own for the tests, which check each the processor
    // has against the library's.
    enum class LongInputPath { Library, Avx2, Avx512 };
    static bool has_long_input_path(LongInputPath path) noexcept;
    // `of_bytes` of `n` > 240 bytes on `path` (the library's where the processor lacks it).
    static std::uint64_t of_long_input_on(LongInputPath path, const char* p, std::size_t n) noexcept;

private:
    void append(const void* p, std::size_t n) {
        if (cap_ - size_ < n) [[unlikely]]
            grow(n);
        std::memcpy(data_ + size_, p, n);
        size_ += n;
    }
    void grow(std::size_t more);

    char inline_[1024];
    std::string heap_;
    char* data_ = inline_;
    std::size_t size_ = 0;
    std::size_t cap_ = sizeof(inline_);
};

// The finished hashes of one value under each hasher. All panic "Cannot hash lambda" for a
// value that holds a lambda.
std::uint64_t value_hash(const Value& v);
std::uint64_t transient_hash(const Value& v);
std::uint64_t fingerprint(const Value& v);
// `value_hash` of a tuple or list (looked at already) that is one leaf of inline integers and
// Booleans, taken from its words; absent for any other.
std::optional<std::uint64_t> word_run_hash(const Value& v);

// A record field name as record tries hash it: its bytes and the byte 0xff.
std::uint64_t name_hash(std::string_view name) noexcept;
// `value_hash` of the text with these bytes.
std::uint64_t text_value_hash(std::string_view text) noexcept;

// For std::unordered_map and friends inside one operation.
struct TransientValueHash {
    std::size_t operator()(const Value& v) const { return transient_hash(v); }
};

// Test hook: when set, every set, map and record places its keys by hook(hash) instead of
// the hash, so tests can force collisions in the low 32 bits or in all 64.
using CollectionHashHook = std::uint64_t (*)(std::uint64_t);
void set_collection_hash_hook(CollectionHashHook hook) noexcept;

namespace detail {
extern CollectionHashHook g_collection_hash_hook;
}

// The hash a set, map or record places a key by.
inline std::uint64_t collection_hash(std::uint64_t h) noexcept {
    if (detail::g_collection_hash_hook != nullptr) [[unlikely]]
        return detail::g_collection_hash_hook(h);
    return h;
}

} // namespace tavix::engine::runtime
