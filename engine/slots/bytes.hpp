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

// Bit i of a mask of words.
inline bool bit(const std::uint64_t* words, std::uint32_t i) {
    return ((words[i / 64] >> (i % 64)) & 1) != 0;
}

} // namespace tavix::engine::slots::detail
