#pragma once
// The fingerprint set shared by every worker of a model check: 64-bit fingerprints (never 0)
// in an open-addressing table probed a cache line at a time (the lines at triangular steps),
// inserted by compare-and-swap without a lock, one fingerprint per state.
//
// The budget fixes `capacity`, the most slots the table may ever have (the smallest power of
// two at least expected_len * 5 / 4, rounded up). The table starts small and doubles while it
// is below that capacity, so resident memory follows the states stored rather than the
// budget: inserts land at random slots, and one big mapping would have every page touched
// after a few hundred thousand states. A doubling pauses inserters briefly (a striped
// reader count, so inserters never share a cache line), and the paused inserters split the
// table's chunks into its doubled size together with the one that grows it; once at full
// capacity the table behaves as one fixed table and reports full only when every slot is
// taken. A table that one thread alone inserts into (a search of one worker) skips all of that
// protocol: its slots are read and written plainly, since the locked instructions of the shared
// form each cost the time of many plain ones (they wait for every earlier load and store).
// Both forms double in place: the whole capacity is reserved as address space once, and a
// doubling opens the next half of it, so only the new half's pages are fresh and the old half
// is walked once in order rather than copied into a new table (which had the kernel clear
// twice the pages, and missed or mispredicted on most slots).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

namespace tavix::engine::checker::fpset {

enum class Insert { New, Present, Full };

// Folds the state's 64-bit hash into a fingerprint: the 128-bit product with a fixed odd
// constant, high half XOR low half; 0 becomes 1 (0 marks an empty slot).
constexpr std::uint64_t fold_fingerprint(std::uint64_t h) noexcept {
    const unsigned __int128 p = static_cast<unsigned __int128>(h) * 0x8bb84b93962eacc9ULL;
    const std::uint64_t f = static_cast<std::uint64_t>(p >> 64) ^ static_cast<std::uint64_t>(p);
    return f == 0 ? 1 : f;
}

// The slot count for a number of expected states: "expected_len MUST be > 0" and "capacity
// overflow" as errors.
[[nodiscard]] std::expected<std::uint64_t, std::string> capacity_for(std::uint64_t expected_len);

class HashTable {
public:
    // How many threads insert: any number, or one thread alone for the table's whole life (the
    // same answers, without the shared form's atomic instructions).
    enum class Inserters { Many, One };
    // Fails with "expected_len MUST be > 0", "capacity overflow" or "failed to allocate hash
    // table: <system error>".
    [[nodiscard]] static std::expected<std::unique_ptr<HashTable>, std::string>
    create(std::uint64_t expected_len, Inserters inserters = Inserters::Many);
    ~HashTable();
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    // `f` must not be 0. Exactly one of any number of concurrent inserters of one fingerprint
    // is told New.
    Insert insert(std::uint64_t f) {
        if (alone_) return insert_alone(f);
        return insert_shared(f);
    }
    // Starts loading the first slot `insert(f)` will probe (a hint: a doubling may move it).
    // For writing (`prefetchw`, which the build's target flags do not let the builtin emit): the
    // line comes owned, so the insert's compare-and-swap of a new fingerprint does not ask for
    // it again.
    [[gnu::always_inline]] void prefetch(std::uint64_t f) const noexcept {
        const std::uint64_t* t = table_.load(std::memory_order_relaxed);
        const std::uint64_t mask = slots_.load(std::memory_order_relaxed) - 1;
        asm volatile("prefetchw %0" : : "m"(t[f & mask]));
    }

    std::uint64_t capacity() const noexcept { return capacity_; }
    // Slots of the table as it is now (grows up to capacity()).
    std::uint64_t current_slots() const noexcept { return slots_.load(std::memory_order_acquire); }
    // Fingerprints stored (exact once inserters are quiet).
    std::uint64_t len() const noexcept;

    // Tables below this many slots start at full size.
    static constexpr std::uint64_t kInitialSlots = std::uint64_t{1} << 16;

private:
    // Slots moved per claim during a doubling.
    static constexpr std::uint64_t kMoveChunk = std::uint64_t{1} << 15;
    // The table doubles once its load passes three quarters, which keeps it at 10.7 to 21.3
    // bytes per stored fingerprint with short probe sequences.
    static constexpr std::uint64_t kLoadNumerator = 3;
    static constexpr std::uint64_t kLoadDenominator = 4;

    static constexpr std::size_t kStripes = 64;
    struct alignas(64) Stripe {
        std::atomic<std::uint64_t> active{0};  // inserters inside the table now
        std::atomic<std::uint64_t> pending{0}; // inserts not yet added to stored_
    };
    // Turns a waiter of a doubling yields, helping with the move, before it sleeps.
    static constexpr int kYieldsBeforeSleep = 32;
    // Counts are added to the shared total in batches, so inserters rarely touch it.
    static constexpr std::uint64_t kCountBatch = 64;

    // One doubling's move, in place, in chunks of the old half that whoever waits on the
    // doubling claims: first each chunk's fingerprints in their first slots kept or moved to
    // the new half and the rest set aside (at the chunk's own offset of `aside`), then, once
    // every chunk has been through that, each chunk's set-aside ones placed again.
    struct Move {
        std::uint64_t* table = nullptr;
        std::uint64_t old_slots = 0;
        std::uint64_t* aside = nullptr;
        std::uint64_t* aside_counts = nullptr;
        std::uint64_t chunks = 0;
        std::atomic<std::uint64_t> next_chunk{0};
        std::atomic<std::uint64_t> chunks_split{0};
        std::atomic<std::uint64_t> next_placing{0};
        std::atomic<std::uint64_t> chunks_done{0};
    };

    HashTable(std::uint64_t capacity, bool alone) : capacity_(capacity), alone_(alone) {}
    Insert insert_shared(std::uint64_t f);
    // `insert` of a table with one inserter: plain reads and writes, the count kept in `stored_`
    // at once, a doubling done in place.
    Insert insert_alone(std::uint64_t f);
    // `insert_alone` past the first slot: the whole probe sequence, growing where it is full.
    [[gnu::noinline]] Insert insert_alone_probing(std::uint64_t f);
    Stripe& my_stripe() noexcept;
    // (`must`: the caller found no free slot and waits for a doubling another has begun.)
    void grow(std::uint64_t seen_slots, bool must);
    // `grow` of a table with one inserter, in place: the fingerprints in their first slot stay
    // or move to the same slot of the new half, the others are set aside and placed again.
    void grow_alone(std::uint64_t seen_slots);
    // Of slots [begin, end) of a table of `slots` slots doubling in place: each fingerprint in
    // its first slot kept or moved to the same slot of the new half, every other one written
    // to `aside` and its slot emptied. Returns how many were set aside. (`Lines`: the shared
    // table's probe sequence, else the one inserter's.)
    template <bool Lines>
    static std::uint64_t split_in_place(std::uint64_t* t, std::uint64_t slots, std::uint64_t begin, std::uint64_t end,
                                        std::uint64_t* aside) noexcept;
    void note_new(Stripe& s);
    // `insert` where a doubling is under way or its probes found no free slot: every slot of the
    // probe sequence, waiting out a doubling.
    [[gnu::noinline]] Insert insert_probing(std::uint64_t f, Stripe& stripe);
    // Waits for a doubling to end, moving chunks of it meanwhile.
    void wait_for_growth();
    static void help_move(Move& move);

    const std::uint64_t capacity_;
    const bool alone_;
    std::atomic<std::uint64_t*> table_{nullptr};
    std::atomic<std::uint64_t> slots_{0};
    std::atomic<bool> pausing_{false};
    std::atomic<bool> grow_failed_{false};
    std::atomic<Move*> move_{nullptr};
    std::atomic<std::uint64_t> helpers_{0}; // waiters that may hold `move_`
    // Doublings ended (or given up) so far: the word that waiters of a long doubling sleep on.
    std::atomic<std::uint32_t> doublings_ended_{0};
    alignas(64) std::atomic<std::uint64_t> stored_{0};
    std::mutex grow_lock_;
    Stripe stripes_[kStripes];
};

} // namespace tavix::engine::checker::fpset
