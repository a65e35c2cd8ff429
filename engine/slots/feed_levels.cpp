// The spliced feed's heads kept above the deepest levels of a depth-first path: a level kept
// apart (`adopt` with a level) whose place a deeper level takes is copied on into blocks with
// those above it, in the order of the levels, and taken back from there when the search steps
// back to it (`restore`). A few copies a level and no allocation, however deep the path.
#include "engine/slots/feed.hpp"

#include <algorithm>
#include <utility>

namespace tavix::engine::slots {
namespace {

template <class T> char* spill_copy(char* out, const std::vector<T>& from) {
    std::memcpy(out, from.data(), from.size() * sizeof(T));
    return out + from.size() * sizeof(T);
}

// The `n` bytes at `p` asked into the cache ahead of their use: a level copied on is a
// kilobyte or so written long before, out of the caches. Every other line asked (a line's
// neighbour comes with it into the second level).
void prefetch_bytes(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 256) {
        __builtin_prefetch(p + i, 0, 3);
        __builtin_prefetch(p + i + 128, 0, 3);
    }
}

template <class T> const char* take_copy(const char* at, std::vector<T>& to) {
    std::memcpy(to.data(), at, to.size() * sizeof(T));
    return at + to.size() * sizeof(T);
}

// Spilled levels taken back at least this often (of those taken back or dropped, past the
// first few) for spilling to go on.
constexpr std::uint32_t kSpillTrial = 512;
constexpr std::uint32_t kSpillTakenPart = 4; // a quarter

} // namespace

void SplicedFeed::spill(Kept& kept) noexcept {
    // Its place is the next level's.
    const std::size_t level = std::exchange(kept.level, kNoLevel);
    // The levels spilled ascend; one out of turn is dropped, and stepping back to it splices
    // instead. None is of an earlier generation, or of a layout with general words.
    if (kept.generation != generation_ || !layout_->general_words().empty()) return;
    if (!spilled_.empty() && spilled_.back().level >= level) return;
    const std::uint32_t told = spills_taken_ + spills_dropped_;
    if (told >= kSpillTrial && spills_taken_ * kSpillTakenPart < told) return;
    const std::size_t need = kept.size + kept.places.size();
    if (spill_blocks_.empty() || spill_used_ + need > spill_block_size_[spill_block_]) {
        // The next block in turn (made, or made larger, where it does not hold the level); once
        // there are as many as are kept, the one after the last is that of the shallowest levels.
        const std::uint32_t next =
            spill_blocks_.empty() ? 0 : static_cast<std::uint32_t>((spill_block_ + 1) % kSpillBlocks);
        if (next < spill_blocks_.size()) drop_spilled_in(next);
        if (next == spill_blocks_.size()) {
            spill_blocks_.emplace_back();
            spill_block_size_.push_back(0);
        }
        if (spill_block_size_[next] < need) {
            spill_block_size_[next] = std::max(kSpillBlock, need);
            // (Not zeroed: only the bytes written are read.)
            spill_blocks_[next].reset(new char[spill_block_size_[next]]);
        }
        spill_block_ = next;
        spill_used_ = 0;
    }
    spilled_.push_back(Spilled{level, spill_block_, static_cast<std::uint32_t>(spill_used_), kept.size});
    char* out = spill_blocks_[spill_block_].get() + spill_used_;
    std::memcpy(out, kept.bytes.data(), kept.size);
    spill_copy(out + kept.size, kept.places);
    spill_used_ += need;
}

bool SplicedFeed::take_spilled(std::size_t level) {
    // Those spilled for deeper levels are of the path left.
    drop_spilled_from(level + 1);
    if (spilled_.empty() || spilled_.back().level != level) return false;
    const Spilled kept = spilled_.back();
    if (kept.size > bytes_.size()) bytes_.resize(std::max(kept.size, bytes_.size() * 2));
    const char* at = spill_blocks_[kept.block].get() + kept.at;
    std::memcpy(bytes_.data(), at, kept.size);
    size_ = kept.size;
    take_copy(at + kept.size, places_);
    spill_block_ = kept.block;
    spill_used_ = kept.at;
    spilled_.pop_back();
    if (spilled_.size() == spilled_front_) {
        spilled_none();
    } else {
        // The level above it, likely taken back next (stepping back goes on where its head's
        // successors are all seen).
        const Spilled& next = spilled_.back();
        if (next.level + 1 == level)
            prefetch_bytes(spill_blocks_[next.block].get() + next.at, next.size + places_.size());
    }
    ++spills_taken_;
    return true;
}

void SplicedFeed::drop_spilled_in(std::uint32_t block) noexcept {
    // The blocks are filled in turn, so a block's levels are the shallowest ones left.
    while (spilled_front_ < spilled_.size() && spilled_[spilled_front_].block == block) {
        ++spilled_front_;
        ++spills_dropped_;
    }
    if (spilled_front_ == spilled_.size()) {
        spilled_none();
    } else if (spilled_front_ * 2 > spilled_.size()) {
        // (The dropped ones erased now and then: each moved once for every one dropped.)
        spilled_.erase(spilled_.begin(), spilled_.begin() + static_cast<std::ptrdiff_t>(spilled_front_));
        spilled_front_ = 0;
    }
}

} // namespace tavix::engine::slots
