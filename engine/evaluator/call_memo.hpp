#pragma once
// The results of a user operator's calls in one state, by their arguments' words (switch
// `call_memos`): an operator that reads only the state, the constants and its parameters gives
// the same result for the same arguments until the state changes, so an invariant that asks
// `votedFor(a, b, v)` for each quorum containing `a` evaluates the body once per argument
// tuple and state. The table is emptied (by an epoch) whenever the storage's memo cells are:
// its `alive` cell is one of them.
#include "engine/evaluator/storage.hpp"
#include "engine/runtime/value.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavix::engine::evaluator {

bool memo_plain_cell(const Value& v);

// Whether the value's meaning is its word's alone: no lambda anywhere inside it (false, too,
// for a container too large to look through cheaply).
[[gnu::always_inline]] inline bool memo_plain(const Value& v) {
    return v.is_inline() || v.kind() == runtime::Kind::Str || memo_plain_cell(v);
}

class CallMemo {
public:
    static constexpr std::size_t kMaxArity = 8;
    static constexpr std::size_t kSlots = 64; // a power of two
    // Lookups after which a memo that answered fewer than one in `kMinHitShare` stops.
    static constexpr std::uint32_t kTrial = 1024;
    static constexpr std::uint32_t kMinHitShare = 8;

    CallMemo(std::size_t arity, MemoCellRef alive)
        : arity_(arity), alive_(std::move(alive)), keys_(arity * kSlots), results_(kSlots), epochs_(kSlots, 0) {}

    std::size_t arity() const noexcept { return arity_; }
    // False once the trial showed the arguments rarely repeat: the call evaluates its body.
    bool on() const noexcept { return on_; }

    // The result kept for the arguments `args[0..arity)` in the current state, or null; on a
    // miss `slot` is where `keep` puts the result.
    [[gnu::always_inline]] const Value* find(const Value* const* args, std::size_t& slot) {
        if (!*alive_) [[unlikely]]
            next_epoch();
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (std::size_t i = 0; i < arity_; ++i) h = (h ^ args[i]->word()) * 0xff51afd7ed558ccdULL;
        slot = static_cast<std::size_t>(h >> 58) & (kSlots - 1);
        if (trial_ < kTrial) [[unlikely]]
            count_lookup();
        if (epochs_[slot] != epoch_) return nullptr;
        const Value* kept = &keys_[slot * arity_];
        for (std::size_t i = 0; i < arity_; ++i)
            if (!kept[i].identical(*args[i])) return nullptr;
        if (trial_ < kTrial) [[unlikely]]
            ++hits_;
        return &results_[slot];
    }

    // Keeps `result` for the arguments `args` at `slot` (found empty by `find` at `epoch`),
    // where neither they nor the result hold a lambda (whose body may read registers a call
    // changes) and the state has not changed since.
    void keep(std::size_t slot, const Value* const* args, const Value& result, std::uint64_t epoch) {
        if (epoch != epoch_ || !*alive_ || !memo_plain(result)) return;
        for (std::size_t i = 0; i < arity_; ++i)
            if (!memo_plain(*args[i])) return;
        Value* kept = &keys_[slot * arity_];
        for (std::size_t i = 0; i < arity_; ++i) kept[i] = *args[i];
        results_[slot] = result;
        epochs_[slot] = epoch_;
    }

    std::uint64_t epoch() const noexcept { return epoch_; }

private:
    void next_epoch();
    void count_lookup();

    std::size_t arity_;
    MemoCellRef alive_;
    std::vector<Value> keys_;    // `arity_` per slot
    std::vector<Value> results_; // one per slot
    std::vector<std::uint64_t> epochs_;
    std::uint64_t epoch_ = 1; // slots of an older epoch are empty
    std::uint32_t trial_ = 0;
    std::uint32_t hits_ = 0;
    bool on_ = true;
};

using CallMemoRef = std::shared_ptr<CallMemo>;

} // namespace tavix::engine::evaluator
