#include "engine/checker/fpset/table.hpp"

#include "common/sys.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <immintrin.h>
#include <new>
#include <sys/mman.h>
#include <thread>

namespace tavix::engine::checker::fpset {

namespace {

constexpr std::uint64_t kMaxCapacity = std::uint64_t{1} << 60;

// Slots of a huge page of the kernel's (2 MiB).
constexpr std::uint64_t kHugeSlots = (std::uint64_t{1} << 21) / 8;

// The address space of `capacity` slots, its first `open` slots readable and writable and the
// rest closed (opened by each doubling, so that a system that counts committed memory counts
// only the table as it is). Aligned to a huge page, so that each one the kernel backs holds
// table slots alone.
std::uint64_t* reserve_slots(std::uint64_t capacity, std::uint64_t open, int& err) {
    constexpr std::size_t kHuge = kHugeSlots * 8;
    const std::size_t bytes = static_cast<std::size_t>(capacity) * 8;
    const std::size_t padded = bytes + kHuge;
    void* p = ::mmap(nullptr, padded, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        err = errno;
        return nullptr;
    }
    const auto raw = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = (raw + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1);
    if (start > raw) ::munmap(p, start - raw);
    if (const std::size_t tail = raw + padded - (start + bytes); tail > 0)
        ::munmap(reinterpret_cast<void*>(start + bytes), tail);
    auto* t = reinterpret_cast<std::uint64_t*>(start);
    if (::mprotect(t, static_cast<std::size_t>(open) * 8, PROT_READ | PROT_WRITE) != 0) {
        err = errno;
        ::munmap(t, bytes);
        return nullptr;
    }
    // Advice only: a kernel without transparent huge pages keeps small pages.
    (void)::madvise(t, bytes, MADV_HUGEPAGE);
    return t;
}

void unmap_slots(std::uint64_t* p, std::uint64_t slots) {
    if (p != nullptr) ::munmap(p, static_cast<std::size_t>(slots) * 8);
}

// A fingerprint's probe sequence over a table of `slots` slots; it visits every slot once in
// `slots` probes, the first at f & (slots - 1).
// - `Lines` (the shared table): the eight slots of its first slot's cache line, from the first
//   slot round the line, then the eight of each line at a triangular step from it (the line
//   j (j + 1) / 2 lines on after j steps), from the same place round the line; a table of fewer
//   than eight slots is one line. With several workers missing in memory at once, each further
//   line a probe reads costs a miss of its own, and slots at triangular steps leave the first
//   line by the fourth probe at the latest (at three quarters full about two inserts of a new
//   fingerprint in five probe four slots or more): the 8-worker snapshot took 2-4 % less time.
// - Else (the table of one inserter): the k-th slot f + k (k - 1) / 2. One worker's misses are
//   not crowded as several workers' are, and the probes within a line cost it more than the
//   lines they save (a table of one inserter probed by lines took 3 % more time on the
//   snapshot's 10^6 states).
template <bool Lines> class Probes {
public:
    Probes(std::uint64_t f, std::uint64_t slots) noexcept
        : f_(f), at_(f), mask_(slots - 1), in_line_(slots < kLine ? slots - 1 : kLine - 1) {}
    std::uint64_t slot() const noexcept {
        if constexpr (Lines)
            return (at_ & mask_ & ~in_line_) | ((f_ + i_) & in_line_);
        else
            return at_ & mask_;
    }
    void next() noexcept {
        if constexpr (Lines) {
            if ((++i_ & in_line_) == 0) at_ += ++j_ * (in_line_ + 1);
        } else {
            at_ += ++i_;
        }
    }

private:
    static constexpr std::uint64_t kLine = 64 / sizeof(std::uint64_t);
    std::uint64_t f_, at_, mask_, in_line_;
    std::uint64_t i_ = 0, j_ = 0;
};
using SharedProbes = Probes<true>;
using AloneProbes = Probes<false>;

// Into a table that only movers write, each fingerprint once: the first free slot of its
// probe sequence that no other mover takes first.
void place(std::uint64_t* t, std::uint64_t slots, std::uint64_t f) {
    const auto take = [f](std::uint64_t& at) {
        std::atomic_ref<std::uint64_t> slot(at);
        std::uint64_t seen = slot.load(std::memory_order_relaxed);
        return seen == 0 && slot.compare_exchange_strong(seen, f, std::memory_order_relaxed);
    };
    if (take(t[f & (slots - 1)])) return;
    for (SharedProbes p(f, slots);;) {
        p.next();
        if (take(t[p.slot()])) return;
    }
}

std::atomic<std::size_t> g_next_stripe{0};

// The first step of a doubling in place over slots [i, end) of a table of `slots` slots: each
// fingerprint in its first slot kept or moved to the same slot of the new half, every other
// one written to aside[kept, ...) and its slot emptied; returns the new count in `aside`.
// Written with masks of all ones or none: the compiler turns bools of this pattern into
// branches, which a table's random contents mispredict.
std::uint64_t split_window(std::uint64_t* t, std::uint64_t slots, std::uint64_t i, std::uint64_t end,
                           std::uint64_t* aside, std::uint64_t kept) noexcept {
    std::uint64_t* const upper = t + slots;
    const int shift = std::countr_zero(slots);
    for (; i < end; ++i) {
        const std::uint64_t f = t[i];
        const std::uint64_t stored = 0 - static_cast<std::uint64_t>(f != 0);
        const std::uint64_t first = stored & (0 - static_cast<std::uint64_t>((f & (slots - 1)) == i));
        const std::uint64_t up = first & (0 - ((f >> shift) & 1));
        upper[i] = f & up;
        t[i] = f & first & ~up;
        aside[kept] = f;
        kept += stored & ~first & 1;
    }
    return kept;
}

// `split_window` four slots a step in AVX2 (a quarter of its instructions), the last few slots
// by `split_window`.
[[gnu::target("avx2")]] std::uint64_t split_window_avx2(std::uint64_t* t, std::uint64_t slots, std::uint64_t i,
                                                        std::uint64_t end, std::uint64_t* aside,
                                                        std::uint64_t kept) noexcept {
    std::uint64_t* const upper = t + slots;
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(slots - 1));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(slots));
    const __m256i four = _mm256_set1_epi64x(4);
    const __m256i zero = _mm256_setzero_si256();
    __m256i at = _mm256_setr_epi64x(static_cast<long long>(i), static_cast<long long>(i + 1),
                                    static_cast<long long>(i + 2), static_cast<long long>(i + 3));
    for (; i + 4 <= end; i += 4, at = _mm256_add_epi64(at, four)) {
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
        const __m256i empty = _mm256_cmpeq_epi64(f, zero);
        const __m256i first = _mm256_andnot_si256(empty, _mm256_cmpeq_epi64(_mm256_and_si256(f, mask), at));
        const __m256i up = _mm256_and_si256(first, _mm256_cmpeq_epi64(_mm256_and_si256(f, bit), bit));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(upper + i), _mm256_and_si256(f, up));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i), _mm256_andnot_si256(up, _mm256_and_si256(f, first)));
        // The slots whose fingerprint leaves, as four bits, and their fingerprints written on
        // without a branch (each written where the next would go, kept where it leaves).
        const auto gone =
            static_cast<unsigned>(~_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(first, empty))));
        alignas(32) std::uint64_t fs[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(fs), f);
        for (unsigned k = 0; k < 4; ++k) {
            aside[kept] = fs[k];
            kept += (gone >> k) & 1;
        }
    }
    return split_window(t, slots, i, end, aside, kept);
}

} // namespace

std::expected<std::uint64_t, std::string> capacity_for(std::uint64_t expected_len) {
    if (expected_len == 0) return std::unexpected(std::string("expected_len MUST be > 0"));
    std::uint64_t n = 0;
    if (__builtin_mul_overflow(expected_len, std::uint64_t{5}, &n))
        return std::unexpected(std::string("capacity overflow"));
    const std::uint64_t b = n / 4 + (n % 4 != 0 ? 1 : 0);
    if (b > kMaxCapacity) return std::unexpected(std::string("capacity overflow"));
    return std::bit_ceil(b);
}

std::expected<std::unique_ptr<HashTable>, std::string> HashTable::create(std::uint64_t expected_len,
                                                                         Inserters inserters) {
    const std::uint64_t capacity = TAVIX_TRY(capacity_for(expected_len));
    // The whole capacity must be obtainable as address space, as one fixed table would be;
    // reserving it costs no memory.
    int err = 0;
    if (capacity > (std::uint64_t{1} << 61) / 8)
        return std::unexpected(std::string("failed to allocate hash table: ") + sys::error_text(ENOMEM));
    void* probe = ::mmap(nullptr, static_cast<std::size_t>(capacity) * 8, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED)
        return std::unexpected(std::string("failed to allocate hash table: ") + sys::error_text(errno));
    ::munmap(probe, static_cast<std::size_t>(capacity) * 8);

    const std::uint64_t initial = capacity < kInitialSlots ? capacity : kInitialSlots;
    // The first huge page opened whole, so that the kernel backs it as one: opened a doubling
    // at a time, its small pages would be faulted singly and stay small.
    std::uint64_t* t = reserve_slots(capacity, std::min(capacity, std::max(initial, kHugeSlots)), err);
    if (t == nullptr) return std::unexpected(std::string("failed to allocate hash table: ") + sys::error_text(err));
    std::unique_ptr<HashTable> out(new HashTable(capacity, inserters == Inserters::One));
    out->table_.store(t);
    out->slots_.store(initial);
    return out;
}

HashTable::~HashTable() {
    unmap_slots(table_.load(), capacity_);
}

HashTable::Stripe& HashTable::my_stripe() noexcept {
    thread_local const std::size_t index = g_next_stripe.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return stripes_[index];
}

std::uint64_t HashTable::len() const noexcept {
    std::uint64_t n = stored_.load();
    for (const Stripe& s : stripes_) n += s.pending.load();
    return n;
}

Insert HashTable::insert_alone(std::uint64_t f) {
    // The first slot apart, with nothing to save on the way: nearly every insert ends there.
    std::uint64_t* t = table_.load(std::memory_order_relaxed);
    const std::uint64_t n = slots_.load(std::memory_order_relaxed);
    std::uint64_t& first = t[f & (n - 1)];
    if (first == f) return Insert::Present;
    if (first != 0) return insert_alone_probing(f);
    first = f;
    const std::uint64_t total = stored_.load(std::memory_order_relaxed) + 1;
    stored_.store(total, std::memory_order_relaxed);
    if (total * kLoadDenominator > n * kLoadNumerator && n < capacity_) [[unlikely]]
        grow_alone(n);
    return Insert::New;
}

Insert HashTable::insert_alone_probing(std::uint64_t f) {
    // From the second slot: `insert_alone` found another fingerprint in the first. After a
    // doubling, from the first again.
    std::uint64_t from = 2;
    for (;;) {
        std::uint64_t* t = table_.load(std::memory_order_relaxed);
        const std::uint64_t n = slots_.load(std::memory_order_relaxed);
        AloneProbes p(f, n);
        if (from == 2) p.next();
        for (std::uint64_t k = from; k <= n; ++k, p.next()) {
            std::uint64_t& slot = t[p.slot()];
            if (slot == f) return Insert::Present;
            if (slot == 0) {
                slot = f;
                const std::uint64_t total = stored_.load(std::memory_order_relaxed) + 1;
                stored_.store(total, std::memory_order_relaxed);
                if (n < capacity_ && total * kLoadDenominator > n * kLoadNumerator) grow_alone(n);
                return Insert::New;
            }
        }
        if (n == capacity_ || grow_failed_.load(std::memory_order_relaxed)) return Insert::Full;
        grow_alone(n);
        from = 1;
    }
}

Insert HashTable::insert_shared(std::uint64_t f) {
    Stripe& stripe = my_stripe();
    // Nearly every insert ends within its first few slots, with no doubling under way: the
    // probe sequence walked here inside one announcement, and the whole protocol below only
    // where a doubling is under way or every slot is taken.
    stripe.active.fetch_add(1, std::memory_order_seq_cst);
    if (!pausing_.load(std::memory_order_seq_cst)) [[likely]] {
        std::uint64_t* t = table_.load(std::memory_order_acquire);
        const std::uint64_t n = slots_.load(std::memory_order_acquire);
        // 1 where the slot holds f, 2 where f is written into it, 0 where it holds another.
        const auto probe = [&](std::uint64_t& at) {
            std::atomic_ref<std::uint64_t> slot(at);
            std::uint64_t seen = slot.load(std::memory_order_acquire);
            if (seen == 0 &&
                slot.compare_exchange_strong(seen, f, std::memory_order_acq_rel, std::memory_order_acquire))
                return 2;
            return seen == f ? 1 : 0;
        };
        // The first slot apart: nearly every insert ends there.
        int found = probe(t[f & (n - 1)]);
        if (found == 0) {
            SharedProbes p(f, n);
            for (std::uint64_t k = 2; k <= n && found == 0; ++k) {
                p.next();
                found = probe(t[p.slot()]);
            }
        }
        if (found != 0) {
            stripe.active.fetch_sub(1, std::memory_order_seq_cst);
            if (found == 1) return Insert::Present;
            note_new(stripe);
            return Insert::New;
        }
    }
    stripe.active.fetch_sub(1, std::memory_order_seq_cst);
    return insert_probing(f, stripe);
}

Insert HashTable::insert_probing(std::uint64_t f, Stripe& stripe) {
    for (;;) {
        stripe.active.fetch_add(1, std::memory_order_seq_cst);
        if (pausing_.load(std::memory_order_seq_cst)) {
            stripe.active.fetch_sub(1, std::memory_order_seq_cst);
            wait_for_growth();
            continue;
        }
        std::uint64_t* t = table_.load(std::memory_order_acquire);
        const std::uint64_t n = slots_.load(std::memory_order_acquire);
        Insert result = Insert::Full;
        SharedProbes p(f, n);
        for (std::uint64_t k = 1; k <= n; ++k, p.next()) {
            std::atomic_ref<std::uint64_t> slot(t[p.slot()]);
            std::uint64_t seen = slot.load(std::memory_order_acquire);
            if (seen == f) {
                result = Insert::Present;
                break;
            }
            if (seen == 0) {
                if (slot.compare_exchange_strong(seen, f, std::memory_order_acq_rel, std::memory_order_acquire)) {
                    result = Insert::New;
                    break;
                }
                if (seen == f) {
                    result = Insert::Present;
                    break;
                }
            }
        }
        stripe.active.fetch_sub(1, std::memory_order_seq_cst);
        if (result == Insert::New) {
            note_new(stripe);
            return result;
        }
        if (result == Insert::Present) return result;
        if (n == capacity_ || grow_failed_.load()) return Insert::Full;
        grow(n, true);
    }
}

void HashTable::note_new(Stripe& s) {
    const std::uint64_t p = s.pending.fetch_add(1, std::memory_order_relaxed) + 1;
    if (p < kCountBatch) return;
    s.pending.fetch_sub(p, std::memory_order_relaxed);
    const std::uint64_t total = stored_.fetch_add(p, std::memory_order_relaxed) + p;
    const std::uint64_t n = slots_.load(std::memory_order_acquire);
    if (n < capacity_ && total * kLoadDenominator > n * kLoadNumerator) grow(n, false);
}

void HashTable::help_move(Move& move) {
    for (;;) {
        const std::uint64_t chunk = move.next_chunk.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= move.chunks) break;
        const std::uint64_t begin = chunk * kMoveChunk;
        const std::uint64_t end = std::min(move.old_slots, (chunk + 1) * kMoveChunk);
        move.aside_counts[chunk] = split_in_place<true>(move.table, move.old_slots, begin, end, move.aside + begin);
        move.chunks_split.fetch_add(1, std::memory_order_acq_rel);
    }
    // No fingerprint is placed again before every chunk is split, so none finds a slot of its
    // probe sequence emptied after it was placed. The splits are short and nobody who holds one
    // waits on anything.
    while (move.chunks_split.load(std::memory_order_acquire) != move.chunks) std::this_thread::yield();
    const std::uint64_t doubled = move.old_slots * 2;
    for (;;) {
        const std::uint64_t chunk = move.next_placing.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= move.chunks) return;
        const std::uint64_t* from = move.aside + chunk * kMoveChunk;
        for (std::uint64_t k = 0; k < move.aside_counts[chunk]; ++k) place(move.table, doubled, from[k]);
        move.chunks_done.fetch_add(1, std::memory_order_acq_rel);
    }
}

template <bool Lines>
std::uint64_t HashTable::split_in_place(std::uint64_t* t, std::uint64_t slots, std::uint64_t begin, std::uint64_t end,
                                        std::uint64_t* aside) noexcept {
    // In windows of a few cache lines, in order. First `split_window`: a fingerprint in its
    // first slot i has its first slot of the doubled table at i or at i + slots (its bit
    // `slots`), the one slot of the new half that only it can take; every other one leaves its
    // slot. Then each one that left is placed again at once where its probe
    // sequence stays within the part already split (slots [begin, window's end) of either
    // half), whose slots are only ever filled from now on, so none finds a slot emptied after
    // it was placed; the few whose sequence leaves that part (their first slots at the
    // window's end or wrapped around the table's) are set aside for the caller. The lines
    // written are still in the cache when the window's fingerprints are placed again, so the
    // doubling is one pass over the table. (It writes `aside` up to one word past the last set
    // aside, and never past its first end - begin words.)
    constexpr std::uint64_t kWindow = 512;
    const std::uint64_t doubled = slots * 2;
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    std::uint64_t kept_aside = 0;
    for (std::uint64_t w = begin; w < end; w += kWindow) {
        const std::uint64_t w_end = std::min(end, w + kWindow);
        const std::uint64_t from = kept_aside;
        kept_aside = avx2 ? split_window_avx2(t, slots, w, w_end, aside, kept_aside)
                          : split_window(t, slots, w, w_end, aside, kept_aside);
        std::uint64_t still_aside = from;
        for (std::uint64_t k = from; k < kept_aside; ++k) {
            const std::uint64_t f = aside[k];
            bool placed = false;
            for (Probes<Lines> p(f, doubled);; p.next()) {
                const std::uint64_t at = p.slot();
                const std::uint64_t in_half = at < slots ? at : at - slots;
                if (in_half < begin || in_half >= w_end) break;
                if (t[at] == 0) {
                    t[at] = f;
                    placed = true;
                    break;
                }
            }
            if (!placed) aside[still_aside++] = f;
        }
        kept_aside = still_aside;
    }
    return kept_aside;
}

void HashTable::wait_for_growth() {
    for (int round = 0;; ++round) {
        // Read before the pause, so that a doubling ending after it changes it and the sleep
        // below returns at once.
        const std::uint32_t ended = doublings_ended_.load(std::memory_order_seq_cst);
        if (!pausing_.load(std::memory_order_seq_cst)) return;
        // Announced first, so the grower does not release the move while it is read here.
        helpers_.fetch_add(1, std::memory_order_seq_cst);
        if (Move* move = move_.load(std::memory_order_seq_cst)) help_move(*move);
        helpers_.fetch_sub(1, std::memory_order_seq_cst);
        if (round < kYieldsBeforeSleep) {
            std::this_thread::yield();
            continue;
        }
        // A doubling that outlasts a few turns of the scheduler: sleep till it ends rather than
        // take the processor from the grower and the inserters it waits for (with more
        // threads than processors, spinning waiters starve them).
        doublings_ended_.wait(ended, std::memory_order_seq_cst);
    }
}

namespace {

// Has the kernel back `bytes` at `p` now (every page written once), on the calling thread.
void back_now(std::uint64_t* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (::madvise(p, bytes, MADV_POPULATE_WRITE) == 0) return;
#endif
    // (A kernel before 5.14: one zero stored a page, which faults it in as the madvise would.)
    for (std::size_t at = 0; at < bytes / 8; at += 4096 / 8) reinterpret_cast<volatile std::uint64_t*>(p)[at] = 0;
}

} // namespace

void HashTable::grow(std::uint64_t seen_slots, bool must) {
    // An inserter that only saw the load pass the mark goes on inserting while another grows;
    // one that found no free slot waits for the doubling.
    std::unique_lock lock(grow_lock_, std::defer_lock);
    if (must)
        lock.lock();
    else if (!lock.try_lock())
        return;
    if (slots_.load() != seen_slots || seen_slots == capacity_ || grow_failed_.load()) return;
    std::uint64_t* const t = table_.load();
    // The next half opened and backed before the pause, while the others insert into the table
    // as it is (nobody reads past its size): the kernel clears its pages on this thread alone,
    // rather than under the pause with every paused inserter faulting the same huge pages as
    // it moves its chunk into them.
    const bool opened =
        ::mprotect(t + seen_slots, static_cast<std::size_t>(seen_slots) * 8, PROT_READ | PROT_WRITE) == 0;
    if (opened) back_now(t + seen_slots, static_cast<std::size_t>(seen_slots) * 8);
    pausing_.store(true, std::memory_order_seq_cst);
    for (Stripe& s : stripes_)
        while (s.active.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();

    const std::uint64_t chunks = (seen_slots + kMoveChunk - 1) / kMoveChunk;
    // Room to set aside every slot of the old half, each chunk at its own offset; only the
    // pages written are ever resident.
    const std::size_t aside_bytes = static_cast<std::size_t>(seen_slots) * 8;
    void* aside =
        ::mmap(nullptr, aside_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    std::unique_ptr<std::uint64_t[]> counts(new (std::nothrow) std::uint64_t[chunks]);
    if (aside == MAP_FAILED || counts == nullptr || !opened) {
        // No room to grow: the set is as full as it can get.
        grow_failed_.store(true);
    } else {
        Move move;
        move.table = t;
        move.old_slots = seen_slots;
        move.aside = static_cast<std::uint64_t*>(aside);
        move.aside_counts = counts.get();
        move.chunks = chunks;
        move_.store(&move, std::memory_order_seq_cst);
        help_move(move);
        while (move.chunks_done.load(std::memory_order_acquire) != move.chunks) std::this_thread::yield();
        move_.store(nullptr, std::memory_order_seq_cst);
        while (helpers_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
        slots_.store(seen_slots * 2, std::memory_order_release);
    }
    if (aside != MAP_FAILED) ::munmap(aside, aside_bytes);
    pausing_.store(false, std::memory_order_seq_cst);
    doublings_ended_.fetch_add(1, std::memory_order_seq_cst);
    doublings_ended_.notify_all();
}

void HashTable::grow_alone(std::uint64_t seen_slots) {
    if (seen_slots == capacity_ || grow_failed_.load(std::memory_order_relaxed)) return;
    std::uint64_t* const t = table_.load(std::memory_order_relaxed);
    const std::uint64_t n = seen_slots;
    // The fingerprints the split sets aside, placed again after it: at most every stored one
    // (and the split writes one word past the last), and only the pages written are ever
    // resident (few: nearly every one is placed again in the split).
    const std::size_t aside_bytes = (static_cast<std::size_t>(stored_.load(std::memory_order_relaxed)) + 1) * 8;
    void* aside_map =
        ::mmap(nullptr, aside_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (aside_map == MAP_FAILED || ::mprotect(t + n, static_cast<std::size_t>(n) * 8, PROT_READ | PROT_WRITE) != 0) {
        // No room to grow: the set is as full as it can get.
        if (aside_map != MAP_FAILED) ::munmap(aside_map, aside_bytes);
        grow_failed_.store(true, std::memory_order_relaxed);
        return;
    }
    auto* const aside = static_cast<std::uint64_t*>(aside_map);
    const std::uint64_t kept_aside = split_in_place<false>(t, n, 0, n, aside);
    const std::uint64_t doubled = n * 2;
    for (std::uint64_t k = 0; k < kept_aside; ++k) {
        const std::uint64_t f = aside[k];
        for (AloneProbes p(f, doubled);; p.next()) {
            std::uint64_t& slot = t[p.slot()];
            if (slot == 0) {
                slot = f;
                break;
            }
        }
    }
    ::munmap(aside_map, aside_bytes);
    slots_.store(doubled, std::memory_order_relaxed);
}

} // namespace tavix::engine::checker::fpset
