#pragma once
// Our archive layout of an evidence record, read in place from a mapped store file.
//
// A search path is thousands of choices deep and a model with a bug violates its invariant in
// thousands of states, nearly all of them on paths that share most of their choices with the
// finding before. So a record keeps only what changed since the previous record of its file:
// the number of leading choices it shares with that record, then its own choices after them.
// The reader follows the file in order and rebuilds each record's whole choices
// (`ChoicePath`); the first record of a file shares nothing.
//
// Payload (little-endian, offsets relative to the payload's first byte):
//   [code bytes][message bytes][own choices stream][root: 32 bytes]
// root, the last 32 bytes:
//   u32 tag (0 violation, 1 error) | u32 invariant | u32 trace_len | u32 choice count (all)
//   u32 shared (choices taken from the previous record) | u32 code length
//   u32 message length | u32 choices stream length
// The code starts the payload, the message follows it and the stream follows the message; the
// three fill the payload up to the root. The stream holds the choices after the shared ones,
// one entry per Indexes, recursively:
//   u8 0 small: u64 position, u64 bound
//   u8 1 big:   u32 n, n bytes position (little-endian), u32 m, m bytes bound
//   u8 2 composite: u32 count, then each child
// Every length read from a payload is checked against the payload's bounds; a damaged payload
// gives an error text, never a read outside it.
#include "engine/checker/store/evidence.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::checker::store {

inline constexpr std::size_t kRootBytes = 32;
// Nesting of composite choices deeper than this is taken as damage.
inline constexpr std::size_t kMaxChoiceDepth = 256;

// Appends to `out` (cleared first) the archived record of a finding whose choices are the
// first `shared` choices of the previous record of the same file, then `own`.
void archive_evidence(const Kind& kind, std::uint32_t trace_len, std::uint32_t shared, std::span<const Indexes> own,
                      std::vector<std::uint8_t>& out);
// The bytes of that record, and the record written into `size` of them at `out` (the size
// `archived_size` gave), for a writer that lays it out in its own buffer.
std::size_t archived_size(const Kind& kind, std::span<const Indexes> own);
void archive_evidence_at(const Kind& kind, std::uint32_t trace_len, std::uint32_t shared, std::span<const Indexes> own,
                         std::size_t size, std::uint8_t* out);

// The root of an archived record, its texts and stream pointing into the payload.
struct ArchivedEvidence {
    bool is_error = false;
    std::uint32_t invariant = 0;
    std::string_view code;
    std::string_view message;
    std::uint32_t trace_len = 0;
    std::uint32_t choice_count = 0; // shared ones included
    std::uint32_t shared = 0;
    std::span<const std::uint8_t> own; // the encoded stream of the choices after the shared ones

    // Kind order: a violation before an error; violations by invariant, errors by code then
    // message, bytewise.
    int compare_kind(const ArchivedEvidence& other) const;
};

[[nodiscard]] std::expected<ArchivedEvidence, std::string> read_root(std::span<const std::uint8_t> payload);

// The whole choices of the record last followed, kept encoded: a file's records are followed
// in file order, each taking the shared choices of the one before.
class ChoicePath {
public:
    std::size_t size() const noexcept { return starts_.size(); }
    // Room for the paths of records whose streams take `stream_bytes` bytes in all (a file's
    // size bounds every path rebuilt from it), taken once: a path hundreds of thousands of
    // choices deep grown by doubling copied its bytes into fresh pages again at each step.
    void reserve(std::size_t stream_bytes);
    // Takes `record`'s choices: its shared ones from the path as it stands, then its own.
    // Refused when the record shares more choices than the path has or its stream is damaged;
    // the path is then unchanged.
    [[nodiscard]] std::expected<void, std::string> follow(const ArchivedEvidence& record);
    // Element by element in the order of `compare_indexes`; a prefix is the smaller.
    int compare(const ChoicePath& other) const;
    [[nodiscard]] std::expected<std::vector<Indexes>, std::string> decode() const;

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> starts_; // where each choice's entry begins in `bytes_`
};

} // namespace tavix::engine::checker::store
