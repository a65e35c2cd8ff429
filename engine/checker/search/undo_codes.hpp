#pragma once
// Old values the undo log names by a small code in its 4-byte entry instead of a word of its
// own. On a path millions of levels deep most entries put back a small integer, a Boolean, or
// one of the few texts and messages a model uses over and over (a program counter's text, a
// request tuple): a word per entry, and a cell per equal copy of a message that some step
// built again, are most of such a path's memory.
//
// A code of `bits` bits (kSlotBits or kWideBits): bit 0 set for an inline value, then bit 1
// set for a Boolean (bit 2 its value) or clear for an integer in the bits above (two's
// complement); bit 0 clear for the index of a value the table keeps, in the bits above.
//
// The table keeps one copy of each of the first kCapacity distinct plain values it is asked
// about (fewer where a test lowers its capacity), for the search's life: texts, integers in
// cells, and small tuples, lists, records and variants of plain values; with `collections`
// also concrete sets and maps of them (a directory's sharers, a record holding them), which
// iterate in the one order of their tries' hashes and keys. Equal plain values are the same
// value for every reader (their text forms, fingerprint feeds and order agree; no lazy set
// form hides in them), so which copy an undone step gets back does not matter.
// Values belong to their thread: one table per worker.
#include "engine/runtime/value.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavix::engine::checker::search {

class UndoCodes {
public:
    // Distinct values kept (their cells stay alive with the table): a few thousand texts and
    // messages cover the models that repeat their values, and bound what one that does not
    // keeps.
    static constexpr std::size_t kCapacity = 4096;
    // The code widths of the undo entries: beside a slot's position, or alone.
    static constexpr unsigned kSlotBits = 10;
    static constexpr unsigned kWideBits = 16;

    // A table of at most `capacity` values: kCapacity but where a test fills one sooner.
    // `collections`: sets and maps of plain values are plain too (`coded_collections`).
    explicit UndoCodes(std::size_t capacity = kCapacity, bool collections = false)
        : capacity_(capacity), collections_(collections) {}

    // The code of `v` in `bits` bits, or none (a value that is not plain, an integer out of
    // range, an index past what the bits hold, a full table; a cell unless `cells`).
    std::optional<std::uint32_t> code(const runtime::Value& v, unsigned bits, bool cells = true) {
        const std::uint64_t w = v.word();
        if ((w & 7) == 2) return 3u | (w >= 8 ? 4u : 0u);
        if ((w & 7) == 1) {
            const std::int64_t i = static_cast<std::int64_t>(w) >> 3;
            const std::int64_t limit = std::int64_t{1} << (bits - 3);
            if (i < -limit || i >= limit) return std::nullopt;
            return 1u | ((static_cast<std::uint32_t>(i) << 2) & ((1u << bits) - 1));
        }
        if ((w & 7) != 0 || !cells) return std::nullopt;
        const std::optional<std::uint32_t> index = index_of(v);
        if (!index || *index >= (1u << (bits - 1))) return std::nullopt;
        return *index << 1;
    }

    // The value of a code of `bits` bits.
    runtime::Value value(std::uint32_t code, unsigned bits) const {
        if ((code & 1) == 0) return values_[code >> 1];
        if ((code & 2) != 0) return runtime::Value::boolean((code & 4) != 0);
        // Sign-extended from bits - 2 bits.
        const auto shifted = static_cast<std::int32_t>(code << (32 - bits));
        return runtime::Value::integer(shifted >> (32 - bits + 2));
    }

    // `v` replaced by the table's copy of an equal value, where it has or can take one, so
    // that an undo word shares its cell instead of keeping a copy alive.
    void share(runtime::Value& v) {
        if (v.is_inline()) return;
        if (const std::optional<std::uint32_t> index = index_of(v)) v = values_[*index];
    }

    std::size_t size() const noexcept { return values_.size(); }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    // The index of the kept value equal to `v` (a cell), kept now if there is room.
    std::optional<std::uint32_t> index_of(const runtime::Value& v);

    std::size_t capacity_;
    bool collections_;
    std::vector<runtime::Value> values_;
    std::vector<std::uint64_t> hashes_;
    // Open addressing over values_: index + 1, 0 for an empty slot.
    std::vector<std::uint32_t> slots_;
    // The cells looked up last, by their word: the same cell again (a literal's text) is found
    // without hashing it. The entry keeps its cell, so its word cannot name another one.
    struct Recent {
        runtime::Value cell;
        std::uint32_t index = 0;
        bool valid = false;
    };
    static constexpr std::size_t kRecent = 64;
    std::array<Recent, kRecent> recent_{};
};

} // namespace tavix::engine::checker::search
