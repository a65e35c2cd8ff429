#pragma once
// A record of when a search's head last had each variable's words written, for a check that
// keeps the answer it gave before: where none of the variables it reads was written since, its
// words are those it was kept by, and no word need be compared.
#include "engine/slots/tables.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

namespace tavix::engine::slots {

struct HeadWrites {
    // The writer's own mark (never 0, never another's, copies and moves included), so that counts from
    // another head are never taken for this one's.
    std::uint64_t owner = fresh_owner();
    // Counts the writes to the head: bumped before each one. (Not of the words' type, so that
    // noting a write does not make the compiler read the head's words again.)
    std::uint32_t now = 1;
    // Per variable: `now` at its last write (a word set, possibly to the same value).
    std::vector<std::uint32_t> at;
    // The head's words the counts are of.
    const Word* words = nullptr;

    HeadWrites() = default;
    HeadWrites(const HeadWrites& o) : now(o.now), at(o.at), words(o.words) {}
    HeadWrites& operator=(const HeadWrites& o) {
        if (this != &o) {
            owner = fresh_owner();
            now = o.now;
            at = o.at;
            words = o.words;
        }
        return *this;
    }

    // Every variable written (a new layout, a head made anew).
    void all(std::size_t variables) {
        ++now;
        at.assign(variables, now);
    }
    // Before a write; where the count would come round, the counts start again under a new owner.
    std::uint32_t bump() {
        if (++now == 0) [[unlikely]] {
            owner = fresh_owner();
            all(at.size());
        }
        return now;
    }

private:
    static std::uint64_t fresh_owner() noexcept {
        static std::atomic<std::uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }
};

} // namespace tavix::engine::slots
