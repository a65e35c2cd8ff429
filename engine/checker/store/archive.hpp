#pragma once
// Our archive layout of an evidence record, read in place from a mapped store file.
//
// Payload (little-endian, offsets relative to the payload's first byte):
//   [code bytes][message bytes][choices stream][root: 40 bytes]
// root, the last 40 bytes:
//   u32 tag (0 violation, 1 error) | u32 invariant | u32 trace_len | u32 choice count
//   u32 code offset | u32 code length | u32 message offset | u32 message length
//   u32 choices offset | u32 choices length
// choices stream, one entry per Indexes, recursively:
//   u8 0 small: u64 position, u64 bound
//   u8 1 big:   u32 n, n bytes position (little-endian), u32 m, m bytes bound
//   u8 2 composite: u32 count, then each child
// Every offset and length read from a payload is checked against the payload's bounds; a
// damaged payload gives an error text, never a read outside it.
#include "engine/checker/store/evidence.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::checker::store {

inline constexpr std::size_t kRootBytes = 40;
// Nesting of composite choices deeper than this is taken as damage.
inline constexpr std::size_t kMaxChoiceDepth = 256;

// Appends the archived record to `out` (cleared first).
void archive_evidence(const Evidence& evidence, std::vector<std::uint8_t>& out);

// The root of an archived record, its texts pointing into the payload.
struct ArchivedEvidence {
    bool is_error = false;
    std::uint32_t invariant = 0;
    std::string_view code;
    std::string_view message;
    std::uint32_t trace_len = 0;
    std::uint32_t choice_count = 0;
    std::span<const std::uint8_t> choices; // the encoded stream

    // Kind order: a violation before an error; violations by invariant, errors by code then
    // message, bytewise.
    int compare_kind(const ArchivedEvidence& other) const;
    // Kind, then trace_len, then choices; a damaged stream compares as larger.
    int compare(const ArchivedEvidence& other) const;
};

[[nodiscard]] std::expected<ArchivedEvidence, std::string> read_root(std::span<const std::uint8_t> payload);
[[nodiscard]] std::expected<std::vector<Indexes>, std::string> read_choices(const ArchivedEvidence& root);

} // namespace tavix::engine::checker::store
