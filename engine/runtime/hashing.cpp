#include "engine/runtime/hashing.hpp"

#include "engine/runtime/cells.hpp"
#include "engine/runtime/fast_path_counts.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "engine/runtime/hash_feed.hpp"

// Inlined: the fingerprint of each state is one short input, where the library's call and its
// dispatch on the length are a good part of the cost. The vector loop of long inputs is also
// built for AVX2 and AVX-512 (`XXH_DISPATCH_AVX2`, `XXH_DISPATCH_AVX512`, the functions marked
// for those targets) and taken where the processor has them; every vector unit gives the same
// hash.
#include <immintrin.h>
#define XXH_INLINE_ALL
#define XXH_X86DISPATCH
#define XXH_DISPATCH_AVX2 1
#define XXH_DISPATCH_AVX512 1
#define XXH_TARGET_AVX2 __attribute__((__target__("avx2")))
#define XXH_TARGET_AVX512 __attribute__((__target__("avx512f")))
#include <xxhash.h>

#include <algorithm>
#include <optional>
#include <random>
#include <span>

namespace tavix::engine::runtime {

namespace detail {
CollectionHashHook g_collection_hash_hook = nullptr;
}

void set_collection_hash_hook(CollectionHashHook hook) noexcept {
    detail::g_collection_hash_hook = hook;
}

std::uint64_t TransientHasher::process_seed() noexcept {
    static const std::uint64_t seed = [] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }();
    return seed;
}

namespace {

// Fixed, so a state has the same fingerprint in every worker and every run.
constexpr XXH64_hash_t kFingerprintSeed = 0x7461766978667031ULL;

// The secret XXH3 derives from a seed for a long input, derived once for the fingerprints'
// seed instead of at every hash: the hash is the one `XXH3_64bits_withSeed` gives.
struct SeededSecret {
    alignas(64) unsigned char bytes[XXH_SECRET_DEFAULT_SIZE];
    SeededSecret() noexcept { XXH3_initCustomSecret_scalar(bytes, kFingerprintSeed); }
};

// Made when the program starts (before `g_long_input` below is set to the vector loops, its only
// readers), so that no hash tests a guard for it.
const SeededSecret g_seeded_secret;

// XXH3's long loop (`XXH3_hashLong_64b_internal`: the blocks' stripes, each block's scramble, the
// last block's stripes, the last stripe, the accumulators merged) with one vector unit's steps
// (`accumulate`, `scramble`, marked for `target`), written out without its prefetch, which a
// fingerprint's few stripes do not need, and two stripes a turn (one a turn, the compiler moves
// the accumulators between registers each stripe). The accumulators are aligned `align` bytes:
// AVX-512's steps read them as one 64-byte vector; the AVX2 loop keeps them in registers and
// takes the library's alignment (more realigns its frame at every hash).
#define TAVIX_LONG_INPUT_LOOP(name, target, align, accumulate, scramble)                                               \
    __attribute__((__target__(target))) XXH64_hash_t name(const char* p, std::size_t n) noexcept {                     \
        constexpr std::size_t kStripe = XXH_STRIPE_LEN;                                                                \
        constexpr std::size_t kPerBlock = (XXH_SECRET_DEFAULT_SIZE - kStripe) / XXH_SECRET_CONSUME_RATE;               \
        constexpr std::size_t kBlock = kStripe * kPerBlock;                                                            \
        const unsigned char* const secret = g_seeded_secret.bytes;                                                     \
        alignas(align) xxh_u64 acc[XXH_ACC_NB] = XXH3_INIT_ACC;                                                        \
        const std::size_t blocks = (n - 1) / kBlock;                                                                   \
        for (std::size_t b = 0; b < blocks; ++b) {                                                                     \
            const char* const block = p + b * kBlock;                                                                  \
            _Pragma("GCC unroll 2") for (std::size_t k = 0; k < kPerBlock; ++k)                                        \
                accumulate(acc, block + k * kStripe, secret + k * XXH_SECRET_CONSUME_RATE);                            \
            scramble(acc, secret + XXH_SECRET_DEFAULT_SIZE - kStripe);                                                 \
        }                                                                                                              \
        const char* const last = p + blocks * kBlock;                                                                  \
        const std::size_t stripes = ((n - 1) - blocks * kBlock) / kStripe;                                             \
        _Pragma("GCC unroll 2") for (std::size_t k = 0; k < stripes; ++k)                                              \
            accumulate(acc, last + k * kStripe, secret + k * XXH_SECRET_CONSUME_RATE);                                 \
        accumulate(acc, p + n - kStripe, secret + XXH_SECRET_DEFAULT_SIZE - kStripe - XXH_SECRET_LASTACC_START);       \
        return XXH3_mergeAccs(acc, secret + XXH_SECRET_MERGEACCS_START, static_cast<xxh_u64>(n) * XXH_PRIME64_1);      \
    }

TAVIX_LONG_INPUT_LOOP(long_input_avx2, "avx2", XXH_ACC_ALIGN, XXH3_accumulate_512_avx2, XXH3_scrambleAcc_avx2)
// GCC 12 takes the intrinsics' deliberately undefined vector (`_mm512_undefined_epi32`, set from
// itself) for a read of an uninitialised one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TAVIX_LONG_INPUT_LOOP(long_input_avx512, "avx512f", 64, XXH3_accumulate_512_avx512, XXH3_scrambleAcc_avx512)
#pragma GCC diagnostic pop
#undef TAVIX_LONG_INPUT_LOOP

// Inputs of at most 240 bytes, and long ones without AVX2: the library's hash, out of line so
// that the long inputs' way through `of_bytes` saves no registers.
[[gnu::noinline]] XXH64_hash_t library_hash(const char* p, std::size_t n) noexcept {
    return XXH3_64bits_withSeed(p, n, kFingerprintSeed);
}

// Whether the processor has AVX2 and AVX-512 (with the system keeping their registers), found
// when the program starts.
const bool g_has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
const bool g_has_avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
}();

// The long inputs' hash on the widest vector unit the processor has, chosen when the program
// starts: one load and a jump for each hash, with no guard to test. (A hash taken before then
// takes the library's path, which gives the same hash.) Each is noexcept, as `of_bytes` is, so
// that it jumps to the hash rather than calls it.
using LongInputHash = XXH64_hash_t (*)(const char*, std::size_t) noexcept;
constinit LongInputHash g_long_input = library_hash;
[[maybe_unused]] const bool g_long_input_chosen = [] {
    if (g_has_avx512)
        g_long_input = long_input_avx512;
    else if (g_has_avx2)
        g_long_input = long_input_avx2;
    return true;
}();

} // namespace

std::uint64_t FingerprintHasher::of_bytes(const char* p, std::size_t n) noexcept {
    // XXH3 hashes inputs of more than 240 bytes in its vector loop.
    constexpr std::size_t kLongInput = 240;
    if (n > kLongInput) return g_long_input(p, n);
    return library_hash(p, n);
}

bool FingerprintHasher::has_long_input_path(LongInputPath path) noexcept {
    switch (path) {
    case LongInputPath::Library:
        return true;
    case LongInputPath::Avx2:
        return g_has_avx2;
    case LongInputPath::Avx512:
        return g_has_avx512;
    }
    return false;
}

std::uint64_t FingerprintHasher::of_long_input_on(LongInputPath path, const char* p, std::size_t n) noexcept {
    switch (path) {
    case LongInputPath::Avx2:
        if (g_has_avx2) return long_input_avx2(p, n);
        break;
    case LongInputPath::Avx512:
        if (g_has_avx512) return long_input_avx512(p, n);
        break;
    case LongInputPath::Library:
        break;
    }
    return library_hash(p, n);
}

void FingerprintHasher::grow(std::size_t more) {
    std::string bigger(std::max(cap_ * 2, size_ + more), '\0');
    std::memcpy(bigger.data(), data_, size_);
    heap_ = std::move(bigger);
    data_ = heap_.data();
    cap_ = heap_.size();
}

namespace {

// The value hasher, noting whether the value fed holds a range, product, power set, map set or
// permutation set anywhere: such a value equals values of other forms, which hash differently.
// (The feed writes a machine word only for each value's kind number.)
class FormNotingHasher : public ValueHasher {
public:
    void write_usize(std::uint64_t v) noexcept {
        other_forms_ = other_forms_ || (v >= kind_number(Kind::Interval) && v <= kind_number(Kind::Permutations));
        ValueHasher::write_usize(v);
    }
    bool other_forms() const noexcept { return other_forms_; }

private:
    bool other_forms_ = false;
};

// A record's hash, kept in its cell once taken (0: not taken yet, or a hash of 0, which is then
// taken again each time). Kept only where equal records have equal hashes, as two records that
// keep different ones are taken to differ: a record that holds a range or another lazy set form
// keeps none and is hashed again each time.
std::uint64_t kept_record_hash(const Value& v) {
    auto* cell = reinterpret_cast<detail::RecordPayload*>(v.word() + detail::kPayloadOffset);
    if (cell->hash != 0) return cell->hash;
    FormNotingHasher h;
    hash_feed(v, h);
    if (h.other_forms()) return h.finish();
    cell->hash = h.finish();
    return cell->hash;
}

} // namespace

// The words fed in one run, the bytes `hash_feed` feeds; absent for an empty one, a cell among
// the elements, more than one leaf.
std::optional<std::uint64_t> word_run_hash(const Value& v) {
    const std::span<const Value> run = v.items().leaf();
    if (run.empty()) return std::nullopt;
    static constexpr std::uint64_t kInt = kind_number(Kind::Int);
    static constexpr std::uint64_t kBool = kind_number(Kind::Bool);
    ValueHasher h;
    h.write_usize(kind_number(v.kind()));
    for (const Value& e : run) {
        const std::uint64_t w = e.word();
        switch (w & 7) {
        case 1:
            h.write_usize(kInt);
            h.write_i64(static_cast<std::int64_t>(w) >> 3);
            break;
        case 2:
            h.write_usize(kBool);
            h.write_u8(w >= 8 ? 1 : 0);
            break;
        default:
            return std::nullopt;
        }
    }
    return h.finish();
}

std::uint64_t value_hash(const Value& v) {
    ValueHasher h;
    // An inline integer (most map keys and set elements) gets the feed's two rounds without
    // the walk; a text's hash was taken when its cell was made.
    if (v.is_inline()) {
        if (v.kind() == Kind::Int) {
            h.write_usize(kind_number(Kind::Int));
            h.write_i64(v.int_value());
            return h.finish();
        }
    } else {
        switch (v.kind()) {
        case Kind::Str:
            return v.text_payload().value_hash;
        case Kind::Record:
            if (fast_paths().cached_hashes) {
                TAVIX_PATH_SERVED(cached_hashes);
                return kept_record_hash(v);
            }
            break;
        case Kind::Tuple:
        case Kind::List:
            if (fast_paths().word_run_keys) {
                if (const std::optional<std::uint64_t> run = word_run_hash(v)) {
                    TAVIX_PATH_SERVED(word_run_keys);
                    return *run;
                }
                TAVIX_PATH_FELL_BACK(word_run_keys);
            }
            break;
        default:
            break;
        }
    }
    hash_feed(v, h);
    return h.finish();
}

std::uint64_t transient_hash(const Value& v) {
    TransientHasher h;
    hash_feed(v, h);
    return h.finish();
}

std::uint64_t fingerprint(const Value& v) {
    FingerprintHasher h;
    hash_feed(v, h);
    return h.finish();
}

std::uint64_t name_hash(std::string_view name) noexcept {
    ValueHasher h;
    h.write_bytes(name.data(), name.size());
    h.write_u8(0xff);
    return h.finish();
}

std::uint64_t text_value_hash(std::string_view text) noexcept {
    ValueHasher h;
    h.write_usize(kind_number(Kind::Str));
    h.write_bytes(text.data(), text.size());
    h.write_u8(0xff);
    return h.finish();
}

} // namespace tavix::engine::runtime
