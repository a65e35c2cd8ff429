#pragma once
// Pieces the codec and the feed share. A byte collector that `runtime::hash_feed` can feed: the bytes the fingerprint
// hasher collects (machine words as 8 bytes in the machine's order), appended to a string. Private to the slots
// library.
#include <cstdint>
#include <string>

namespace tavix::engine::slots::detail {

struct ByteSink {
    std::string& out;

    void write_usize(std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void write_i64(std::int64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void write_u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
    void write_bytes(const char* p, std::size_t n) { out.append(p, n); }
};

// The bits set in a word, counted inline: without an instruction for it in the target, `std::popcount` is a
// library call, and masks are counted in the step's inner loops.
[[gnu::always_inline]] inline std::uint64_t bit_count(std::uint64_t w) {
#if defined(__POPCNT__)
    return static_cast<std::uint64_t>(__builtin_popcountll(w));
#else
    w = w - ((w >> 1) & 0x5555555555555555ULL);
    w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
    w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return (w * 0x0101010101010101ULL) >> 56;
#endif
}

// Bit i of a mask of words.
inline bool bit(const std::uint64_t* words, std::uint32_t i) {
    return ((words[i / 64] >> (i % 64)) & 1) != 0;
}

} // namespace tavix::engine::slots::detail
