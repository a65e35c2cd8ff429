// Equality, hashing and the total order of values.
#include "test_values.hpp"

#include <algorithm>
#include <span>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tavix::engine::runtime {
namespace {
using namespace test;

// Fills `bytes` from a xorshift sequence started at `seed`, each byte taken `shift` bits down.
void fill_xorshift(std::span<char> bytes, std::uint64_t seed, unsigned shift) {
    // The seed must not be zero: a zero state stays zero through all three steps, and the buffer
    // would then hold nothing but zero bytes.
    std::uint64_t x = seed;
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The cast keeps the low eight bits of the shifted state. The same seed and shift give the
        // same bytes again, which the start-up test relies on when it rebuilds its input.
        b = static_cast<char>(x >> shift);
    }
}

// One pair with its expected answer; `name` is what a failure prints.
struct EqCase {
    const char* name;
    Value a;
    Value b;
    bool equal;
};

// Different forms of a set meet by their elements, but two intervals compare by bounds. So iv(5,
// 4) and iv(1, 0) both equal the empty set and still differ from each other: equality is not
// transitive across forms. The rows with Int and Nat must also answer without a panic, although
// neither set can be enumerated.
TEST(ValueEquality, Matrix) {
    // In the row "element forms hash apart" the inner values iv(1, 3) and set({1, 2, 3}) are equal
    // when compared directly, yet the outer sets differ, because the two inner forms have
    // different hashes.
    const EqCase cases[] = {
        {"interval equals set", iv(1, 3), set({I(1), I(2), I(3)}), true},
        {"set equals interval", set({I(3), I(1), I(2)}), iv(1, 3), true},
        {"empty interval equals empty set", iv(5, 4), set({}), true},
        {"empty set equals empty interval", set({}), iv(0, -1), true},
        {"intervals compare bounds only", iv(5, 4), iv(1, 0), false},
        {"power set of empty set", Value::power_set(set({})), set({set({})}), true},
        {"power set against interval", Value::power_set(set({})), iv(1, 1), false},
        {"power set forms", Value::power_set(set({I(1)})), set({set({}), set({I(1)})}), true},
        {"element forms hash apart", set({iv(1, 3)}), set({set({I(1), I(2), I(3)})}), false},
        {"Int is Int", Value::infinite_int(), Value::infinite_int(), true},
        {"Int is not Nat", Value::infinite_int(), Value::infinite_nat(), false},
        {"Int is not an interval", Value::infinite_int(), iv(INT64_MIN, INT64_MAX), false},
        {"interval is not Nat", iv(0, 3), Value::infinite_nat(), false},
        {"tuple is not list", tup({I(1), I(2)}), lst({I(1), I(2)}), false},
        {"lambda is not an integer", identity_lambda(), I(1), false},
        {"integer is not a lambda", I(1), identity_lambda(), false},
        {"variant tags differ", var("A", I(1)), var("B", I(1)), false},
        {"variant payloads differ", var("A", I(1)), var("A", I(2)), false},
        {"unit variants", Value::unit_variant(Name("None")), var("None", tup({})), true},
        {"records by field", rec({{Name("a"), I(1)}, {Name("b"), I(2)}}), rec({{Name("b"), I(2)}, {Name("a"), I(1)}}),
         true},
        {"records with other names", rec({{Name("a"), I(1)}}), rec({{Name("b"), I(1)}}), false},
        {"maps by entry", map({{I(1), S("x")}, {I(2), S("y")}}), map({{I(2), S("y")}, {I(1), S("x")}}), true},
        {"maps with other values", map({{I(1), S("x")}}), map({{I(1), S("y")}}), false},
        {"strings", S("abc"), S("abc"), true},
        {"long strings", S("a string that is longer than fifteen"), S("a string that is longer than fifteen"), true},
        {"prefix strings", S("ab"), S("abc"), false},
        {"no components", Value::cross_product({}), Value::cross_product({}), true},
        {"component counts", Value::cross_product({iv(1, 2)}), Value::cross_product({iv(1, 2), iv(1, 2)}), false},
        {"cross product of its elements", Value::cross_product({iv(1, 2)}), set({tup({I(1)}), tup({I(2)})}), true},
        {"map sets domain then codomain", Value::map_set(iv(1, 2), iv(3, 4)), Value::map_set(iv(1, 2), iv(3, 5)),
         false},
        {"permutations of equal bases", Value::permutations(iv(1, 3)), Value::permutations(iv(1, 3)), true},
        {"permutations against their maps", Value::permutations(iv(1, 2)),
         set({map({{I(1), I(1)}, {I(2), I(2)}}), map({{I(1), I(2)}, {I(2), I(1)}})}), true},
        {"bool and int", B(true), I(1), false},
        {"heap and inline integers", Value::integer(INT64_MAX), Value::integer(INT64_MAX), true},
    };
    // Both orders are checked because the two sides may be of different kinds, and an answer that
    // holds with the interval on the left must also hold with it on the right.
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.b == c.a, c.equal) << c.name << " (swapped)";
    }
}

// Comparing `f` with itself panics too, so sharing one value must not short-cut to true before the
// lambda check. A lambda against another kind is simply unequal, as the matrix shows.
TEST(ValueEquality, LambdasPanic) {
    const Value f = identity_lambda();
    const Value g = identity_lambda();
    EXPECT_EQ(panic_text([&] { (void)(f == g); }), "Cannot compare lambdas");
    EXPECT_EQ(panic_text([&] { (void)(f == f); }), "Cannot compare lambdas");
}

// Building a power set over Int is fine; the panic comes when equality against a plain set needs
// its elements. The message names the side that failed, so the bad value stands once on the left
// and once on the right.
TEST(ValueEquality, UnenumerableSetsPanicWithTheError) {
    const Value bad = Value::power_set(Value::infinite_int());
    EXPECT_EQ(panic_text([&] { (void)(bad == set({})); }),
              "can't enumerate left set for equality check: TavixError { code: \"TVX501\", message: \"Infinite set "
              "Int is non-enumerable\", trace: [] }");
    EXPECT_EQ(panic_text([&] { (void)(set({}) == Value::power_set(Value::infinite_nat())); }),
              "can't enumerate right set for equality check: TavixError { code: \"TVX501\", message: \"Infinite set "
              "Nat is non-enumerable\", trace: [] }");
}

// Recursion with a frame per level could exhaust the stack at this depth, in comparing, in hashing
// and also in destroying the four chains when the test ends. Each pair is built separately, so the
// two sides are not one shared value.
TEST(ValueEquality, LongChainsOfNestedPairsNeedNoStack) {
    constexpr int kDepth = 200'000;
    Value a = I(0);
    Value b = I(0);
    Value p = set({});
    Value q = set({});
    for (int i = 0; i < kDepth; ++i) {
        a = var("S", std::move(a));
        b = var("S", std::move(b));
        // Two power sets have to compare by their bases. The sizes run 0, 1, 2, 4, 16, 65536, and
        // the next is 2 to the power 65536, so listing the elements is out of the question after a
        // few levels.
        p = Value::power_set(std::move(p));
        q = Value::power_set(std::move(q));
    }
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(p == q);
    EXPECT_EQ(value_hash(a), value_hash(b));
    EXPECT_EQ(fingerprint(p), fingerprint(q));
}

// Equal values may have different hashes when their forms differ: iv(1, 3) equals set({1, 2, 3}),
// yet the hashes must be unequal. Code that looks values up by hash therefore treats the two forms
// as different keys.
TEST(ValueHash, FollowsTheFormNotTheSet) {
    EXPECT_NE(value_hash(iv(1, 3)), value_hash(set({I(1), I(2), I(3)})));
    EXPECT_NE(value_hash(tup({I(1)})), value_hash(lst({I(1)})));
    EXPECT_NE(value_hash(Value::infinite_int()), value_hash(Value::infinite_nat()));
    EXPECT_NE(value_hash(B(false)), value_hash(I(0)));
    // Within one form, the order in which elements were given must not reach the hash.
    EXPECT_EQ(value_hash(set({I(1), I(2)})), value_hash(set({I(2), I(1)})));
    EXPECT_EQ(transient_hash(set({I(1), I(2)})), transient_hash(set({I(2), I(1)})));
}

// The feed writes the kind number, then the payload as documented.
TEST(ValueHash, FeedsKindNumberThenPayload) {
    // Stands in for a hasher and notes each write as text with the writer's name, so a value sent
    // through a different width shows up even when the number is the same.
    struct Recorder {
        std::vector<std::string> items;
        void write_usize(std::uint64_t v) { items.push_back("usize " + std::to_string(v)); }
        void write_i64(std::int64_t v) { items.push_back("i64 " + std::to_string(v)); }
        void write_u8(std::uint8_t v) { items.push_back("u8 " + std::to_string(v)); }
        void write_bytes(const char* p, std::size_t n) { items.push_back("bytes " + std::string(p, n)); }
    };
    auto fed = [](const Value& v) {
        Recorder r;
        hash_feed(v, r);
        return r.items;
    };
    using L = std::vector<std::string>;
    EXPECT_EQ(fed(I(-5)), (L{"usize 0", "i64 -5"}));
    EXPECT_EQ(fed(B(true)), (L{"usize 1", "u8 1"}));
    // The byte 255 closes a text. Without it, neighbouring texts such as "ab", "c" and "a", "bc"
    // would feed the same bytes.
    EXPECT_EQ(fed(S("ab")), (L{"usize 2", "bytes ab", "u8 255"}));
    // No element count is fed: after the tuple's kind number 4 comes the element itself, as kind 0
    // and its value. An empty list is accordingly just its kind number.
    EXPECT_EQ(fed(tup({I(1)})), (L{"usize 4", "usize 0", "i64 1"}));
    // A field name goes in as bare bytes and the closing 255, without the kind number 2 that a
    // text value has; the field's value is fed in full.
    EXPECT_EQ(fed(rec({{Name("f"), B(false)}})), (L{"usize 5", "bytes f", "u8 255", "usize 1", "u8 0"}));
    EXPECT_EQ(fed(map({{I(1), I(2)}})), (L{"usize 6", "usize 0", "i64 1", "usize 0", "i64 2"}));
    EXPECT_EQ(fed(lst({})), (L{"usize 7"}));
    // The tag is fed like a field name, and the unit payload appears as kind 4, a tuple with no
    // elements.
    EXPECT_EQ(fed(var("A", Value::unit())), (L{"usize 9", "bytes A", "u8 255", "usize 4"}));
    EXPECT_EQ(fed(iv(1, 2)), (L{"usize 10", "i64 1", "i64 2"}));
    EXPECT_EQ(fed(Value::cross_product({Value::infinite_nat()})), (L{"usize 11", "usize 16"}));
    EXPECT_EQ(fed(Value::power_set(Value::infinite_int())), (L{"usize 12", "usize 15"}));
    // The domain is fed before the codomain, so swapping the two changes the feed.
    EXPECT_EQ(fed(Value::map_set(Value::infinite_int(), Value::infinite_nat())),
              (L{"usize 13", "usize 15", "usize 16"}));
    EXPECT_EQ(fed(Value::permutations(set({}))), (L{"usize 14", "usize 3"}));
}

// A text's hashes are taken when its cell is made, and hashers that collect bytes copy a short
// text in words: every hasher still sees its bytes and 0xff.
TEST(ValueHash, TextsHashByTheirBytesHoweverTheyAreFed) {
    struct Bytes { // collects the feed without a text writer of its own
        std::string s;
        void write_usize(std::uint64_t v) { s.append(reinterpret_cast<const char*>(&v), 8); }
        void write_i64(std::int64_t v) { s.append(reinterpret_cast<const char*>(&v), 8); }
        void write_u8(std::uint8_t v) { s.push_back(static_cast<char>(v)); }
        void write_bytes(const char* p, std::size_t n) { s.append(p, n); }
    };
    // The lengths include 0, 15, 16 and a longer text. One text holds a zero byte, which needs the
    // explicit length 3 because a plain literal would stop at it, and one consists of the same
    // byte that closes a text.
    const std::string texts[] = {"",
                                 "a",
                                 "idle",
                                 "123456789012345",
                                 "1234567890123456",
                                 std::string("a\0b", 3),
                                 "\xff",
                                 "a text long enough to live in a buffer of its own"};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        const Value v = S(t);
        Bytes fed;
        hash_feed(v, fed);
        // Repeats by hand what the feed does for a text: kind number, bytes, then 0xff. This ties
        // the hash taken when the cell was made to one computed afresh.
        ValueHasher h;
        h.write_usize(kind_number(Kind::Str));
        h.write_bytes(t.data(), t.size());
        h.write_u8(0xff);
        EXPECT_EQ(value_hash(v), h.finish());
        // The stored name hash has to match the free function, since record lookup below is given
        // a name together with that hash.
        EXPECT_EQ(v.text_payload().name_hash, name_hash(t));
        EXPECT_EQ(fingerprint(v), FingerprintHasher::of_bytes(fed.s.data(), fed.s.size()));
        // As a field name and a tag, beside a text value.
        const Value r = rec({{Name(t), v}, {Name("x"), var(t, S("b"))}});
        Bytes fed_r;
        hash_feed(r, fed_r);
        EXPECT_EQ(fingerprint(r), FingerprintHasher::of_bytes(fed_r.s.data(), fed_r.s.size()));
        // The assertion stops the test before the next line would dereference a null result. None
        // of the texts is "x", so the record has two distinct fields.
        ASSERT_NE(r.fields().find(Name(t), name_hash(t)), nullptr);
        EXPECT_EQ(*r.fields().find(Name(t), name_hash(t)), v);
    }
}

// Long inputs go through the library's vector dispatch, short ones through the inlined code:
// both must give XXH3's one hash with the fingerprints' seed, at every length.
TEST(ValueHash, FingerprintsOfEveryLengthAreXxh3) {
    std::string bytes(4100, '\0');
    fill_xorshift(bytes, 0x9e3779b97f4a7c15ULL, 0);
    // Steps by one up to length 300, then by 97: 397, 494 and so on up to 4083, the last length
    // that fits in 4100 bytes.
    for (std::size_t n = 0; n <= bytes.size(); n += n < 300 ? 1 : 97) {
        SCOPED_TRACE(n);
        EXPECT_EQ(FingerprintHasher::of_bytes(bytes.data(), n),
                  XXH3_64bits_withSeed(bytes.data(), n, 0x7461766978667031ULL));
    }
}

// Every length up to 2000 (each path's edges: 16, 128, 240, a stripe, a block of the vector
// loop) from starts that leave the bytes at each alignment a vector load can meet, and the
// bytes written through the hasher in pieces rather than handed over joined.
TEST(ValueHash, FingerprintsAtEveryLengthAndAlignmentAreXxh3) {
    constexpr std::uint64_t kSeed = 0x7461766978667031ULL;
    struct Case {
        const char* name;
        std::size_t start;
    };
    // Each start is an offset into a buffer aligned to 64 bytes, so it is also the real
    // misalignment of the first byte.
    const Case cases[] = {
        {"cache-line aligned", 0}, {"odd", 1},     {"word", 8}, {"half vector", 16},
        {"vector less one", 31},   {"vector", 32},
    };
    // The extra 64 bytes leave room for the shifted starts: the furthest read ends at 32 + 2000 =
    // 2032.
    alignas(64) char bytes[2048 + 64];
    fill_xorshift(bytes, 0x2545f4914f6cdd1dULL, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* p = bytes + c.start;
        for (std::size_t n = 0; n <= 2000; ++n) {
            const std::uint64_t want = XXH3_64bits_withSeed(p, n, kSeed);
            ASSERT_EQ(FingerprintHasher::of_bytes(p, n), want) << "length " << n;
            // The piecewise check runs on multiples of 61, from 0 to 1952, to keep the test short.
            // At length 0 nothing is written, and `finish` must still give the hash of empty
            // input.
            if (n % 61 != 0) continue;
            // In pieces, so that the hasher grows past its inline bytes with some already held.
            FingerprintHasher h;
            // The last piece is cut to what remains: length 61 is written as 37 bytes and then 24.
            for (std::size_t at = 0; at < n; at += 37) h.write_bytes(p + at, std::min<std::size_t>(37, n - at));
            ASSERT_EQ(h.finish(), want) << "written, length " << n;
        }
    }
}

// The long loop's edges past one block: the last stripe of a block, a block and one stripe more,
// the last stripe overlapping the block before it, up to five blocks, at two alignments.
TEST(ValueHash, FingerprintsAtTheBlocksEdgesAreXxh3) {
    constexpr std::uint64_t kSeed = 0x7461766978667031ULL;
    constexpr std::size_t kBlock = 1024;
    // Added to whole blocks of 1024 bytes, these lengths sit on and beside the edges of 64-byte
    // stripes: 63, 64, 65 around the first, 127 to 129 around the second, and 959, 960 and 1023
    // near the block's end. The longest input is 4 * 1024 + 1023 = 5119 bytes.
    const std::size_t past_block[] = {0, 1, 2, 63, 64, 65, 127, 128, 129, kBlock - 65, kBlock - 64, kBlock - 1};
    std::vector<char> bytes(5 * kBlock + 2 * 64 + 1);
    fill_xorshift(bytes, 0x853c49e6748fea9bULL, 24);
    for (const std::size_t start : {std::size_t{0}, std::size_t{5}}) {
        for (std::size_t blocks = 1; blocks <= 4; ++blocks) {
            for (const std::size_t more : past_block) {
                const std::size_t n = blocks * kBlock + more;
                SCOPED_TRACE(::testing::Message() << "start " << start << ", length " << n);
                EXPECT_EQ(FingerprintHasher::of_bytes(bytes.data() + start, n),
                          XXH3_64bits_withSeed(bytes.data() + start, n, kSeed));
            }
        }
    }
}

// Each long input's path the processor has (the library's, AVX2, AVX-512), taken on its own
// rather than only the one `of_bytes` picks: every length from past the short inputs to five
// blocks, from odd starts, the same hash as the library's.
TEST(ValueHash, FingerprintsOnEachVectorPathAreXxh3) {
    using Path = FingerprintHasher::LongInputPath;
    constexpr std::uint64_t kSeed = 0x7461766978667031ULL;
    struct Case {
        const char* name;
        Path path;
    };
    const Case cases[] = {{"library", Path::Library}, {"avx2", Path::Avx2}, {"avx512", Path::Avx512}};
    // The furthest start is 63 and the longest input 5000, so reads end at 5063, inside the
    // buffer.
    std::vector<char> bytes(5000 + 64);
    fill_xorshift(bytes, 0xbb67ae8584caa73bULL, 16);
    int checked = 0;
    for (const Case& c : cases) {
        // A path must be asked for before it is used, because running vector instructions the
        // processor lacks would stop the program.
        if (!FingerprintHasher::has_long_input_path(c.path)) continue;
        SCOPED_TRACE(c.name);
        ++checked;
        for (const std::size_t start : {std::size_t{1}, std::size_t{3}, std::size_t{33}, std::size_t{63}}) {
            const char* const p = bytes.data() + start;
            // Length 241 is the first that counts as long; XXH3 handles up to 240 bytes by its
            // short-input code.
            for (std::size_t n = 241; n <= 5000; ++n)
                ASSERT_EQ(FingerprintHasher::of_long_input_on(c.path, p, n), XXH3_64bits_withSeed(p, n, kSeed))
                    << "start " << start << ", length " << n;
        }
    }
    // Without this the test would pass having compared nothing if all the paths were skipped.
    EXPECT_GE(checked, 1);
}

// Fingerprints taken while the program starts, before or after the hasher's own start-up has
// found the processor's vector unit (the objects' order decides which; a test program's own
// objects usually start first): the hash is XXH3's either way, short or long.
struct StartupFingerprint {
    std::size_t n;
    std::uint64_t got;
};
// Called once during start-up and again in the test, so it has to return identical bytes both
// times. Its size is the longest length hashed.
std::vector<char> startup_bytes() {
    std::vector<char> bytes(2100);
    fill_xorshift(bytes, 0x6a09e667f3bcc909ULL, 40);
    return bytes;
}
// The initialiser runs as part of the program's start-up, and the language leaves its order
// against objects in other source files open. The lengths cover empty input, a short one, both
// sides of the short limit (240 and 241), both sides of one block (1024 and 1025) and the whole
// buffer.
const std::vector<StartupFingerprint> g_startup_fingerprints = [] {
    const std::vector<char> bytes = startup_bytes();
    std::vector<StartupFingerprint> out;
    for (const std::size_t n : {std::size_t{0}, std::size_t{17}, std::size_t{240}, std::size_t{241}, std::size_t{1024},
                                std::size_t{1025}, std::size_t{2100}})
        out.push_back({n, FingerprintHasher::of_bytes(bytes.data(), n)});
    return out;
}();

TEST(ValueHash, FingerprintsTakenWhileTheProgramStartsAreXxh3) {
    const std::vector<char> bytes = startup_bytes();
    // Guards the loop below, which would pass silently over an empty list. Change the 7 together
    // with the lengths above.
    ASSERT_EQ(g_startup_fingerprints.size(), 7U);
    for (const StartupFingerprint& f : g_startup_fingerprints) {
        SCOPED_TRACE(f.n);
        // The start-up hash is first checked against the library, then against the same bytes
        // hashed now, so a change of path after start-up must not change the result.
        EXPECT_EQ(f.got, XXH3_64bits_withSeed(bytes.data(), f.n, 0x7461766978667031ULL));
        EXPECT_EQ(FingerprintHasher::of_bytes(bytes.data(), f.n), f.got);
    }
}

// Building a set hashes its elements and building a map hashes its keys, so these panic at
// construction. A tuple holding a lambda is caught when the tuple itself is hashed.
TEST(ValueHash, LambdasPanic) {
    EXPECT_EQ(panic_text([] { (void)value_hash(identity_lambda()); }), "Cannot hash lambda");
    EXPECT_EQ(panic_text([] { (void)fingerprint(tup({identity_lambda()})); }), "Cannot hash lambda");
    EXPECT_EQ(panic_text([] { (void)set({I(1), identity_lambda()}); }), "Cannot hash lambda");
    EXPECT_EQ(panic_text([] { (void)map({{identity_lambda(), I(1)}}); }), "Cannot hash lambda");
    // As a map value or a record field a lambda is not hashed until the container is.
    const Value m = map({{I(1), identity_lambda()}});
    EXPECT_EQ(panic_text([&] { (void)value_hash(m); }), "Cannot hash lambda");
}

// Three-way result, of which the tests read just the sign: negative when `a` comes first, zero
// when neither does.
int cmp(const Value& a, const Value& b) {
    return OrderedValue::compare(a, b);
}

// Kind decides before content. The power set over Int would panic if its elements were asked for,
// so its place in the list shows that ranking does not enumerate.
TEST(ValueOrder, KindsOrderByRankWithoutEnumerating) {
    std::vector<Value> one_of_each = {
        identity_lambda(),
        Value::infinite_nat(),
        Value::infinite_int(),
        Value::permutations(set({})),
        Value::map_set(set({}), set({})),
        Value::power_set(Value::infinite_int()),
        Value::cross_product({}),
        iv(1, 3),
        map({}),
        set({I(1), I(2), I(3)}),
        rec({}),
        lst({}),
        tup({}),
        var("A", I(0)),
        S(""),
        I(INT64_MIN),
        B(true),
    };
    // The list is written from the highest rank down, so it is turned round to ascend from the
    // boolean to the lambda.
    std::reverse(one_of_each.begin(), one_of_each.end());
    // Checks neighbours, 16 pairs for 17 values. Writing `i + 1 < size` avoids subtracting from an
    // unsigned size.
    for (std::size_t i = 0; i + 1 < one_of_each.size(); ++i) {
        EXPECT_LT(cmp(one_of_each[i], one_of_each[i + 1]), 0) << debug_text(one_of_each[i]);
        EXPECT_GT(cmp(one_of_each[i + 1], one_of_each[i]), 0);
    }
    // These two are equal under `==` yet ordered apart, so a zero from the order is a stricter
    // test than equality.
    EXPECT_LT(cmp(set({I(1), I(2), I(3)}), iv(1, 3)), 0);
}

TEST(ValueOrder, WithinKinds) {
    // Containers compare piece by piece, and the first difference decides. Sets go by sorted
    // elements: {2, 1} against {1, 3} becomes 1, 2 against 1, 3, so 2 < 3 settles it, and {1, 2}
    // precedes {2} despite being longer. Maps and records look at the key or name before the
    // value. Text bytes count as unsigned: "z" is 0x7a and precedes 0xc3, which a signed
    // comparison would reverse.
    const std::pair<Value, Value> less[] = {
        {I(-3), I(7)},
        {Value::integer(-(std::int64_t{1} << 62)), I(0)},
        {B(false), B(true)},
        {S("Z"), S("a")},
        {S("ab"), S("abc")},
        {S("abc"), S("b")},
        {S("z"), S("\xc3\xa9")},
        {var("A", I(9)), var("B", I(0))},
        {var("A", I(1)), var("A", I(2))},
        {tup({I(1), I(2)}), tup({I(2)})},
        {lst({I(1)}), lst({I(1), I(0)})},
        {rec({}), rec({{Name("a"), I(0)}})},
        {rec({{Name("a"), I(1)}, {Name("b"), I(5)}}), rec({{Name("a"), I(2)}, {Name("b"), I(0)}})},
        {rec({{Name("a"), I(5)}}), rec({{Name("b"), I(0)}})},
        {set({I(2), I(1)}), set({I(1), I(3)})},
        {set({I(1)}), set({I(1), I(2)})},
        {set({I(1), I(2)}), set({I(2)})},
        {map({{I(1), S("a")}}), map({{I(1), S("z")}})},
        {map({{I(1), S("z")}}), map({{I(2), S("a")}})},
        {iv(1, 5), iv(2, 3)},
        {iv(1, 3), iv(1, 4)},
        {Value::cross_product({iv(1, 2)}), Value::cross_product({iv(1, 3)})},
        {Value::power_set(iv(1, 2)), Value::power_set(iv(1, 3))},
        {Value::map_set(iv(1, 2), iv(9, 9)), Value::map_set(iv(1, 3), iv(0, 0))},
        {Value::map_set(iv(1, 2), iv(0, 0)), Value::map_set(iv(1, 2), iv(0, 1))},
    };
    for (const auto& [a, b] : less) {
        EXPECT_LT(cmp(a, b), 0) << debug_text(a) << " < " << debug_text(b);
        EXPECT_GT(cmp(b, a), 0) << debug_text(b) << " > " << debug_text(a);
        EXPECT_EQ(cmp(a, a), 0);
    }
    // Insertion order must not show in the order either, so the sets compare as equal.
    EXPECT_EQ(cmp(set({I(2), I(1)}), set({I(1), I(2)})), 0);
    EXPECT_EQ(cmp(Value::infinite_int(), Value::infinite_int()), 0);
    EXPECT_TRUE(OrderedValue(I(1)) < OrderedValue(I(2)));
    EXPECT_TRUE(OrderedValue(set({I(1)})) == OrderedValue(set({I(1)})));
}

// Against another kind the rank answers and the lambda is never looked into. Two tuples share a
// rank, so the comparison goes on to their elements and meets the lambdas there.
TEST(ValueOrder, LambdasPanicOnlyAgainstLambdas) {
    EXPECT_EQ(panic_text([] { (void)cmp(identity_lambda(), identity_lambda()); }), "Cannot order lambdas");
    EXPECT_EQ(panic_text([] { (void)cmp(tup({identity_lambda()}), tup({identity_lambda()})); }),
              "Cannot order lambdas");
    EXPECT_GT(cmp(identity_lambda(), Value::infinite_nat()), 0);
    EXPECT_LT(cmp(I(1), identity_lambda()), 0);
}

} // namespace
} // namespace tavix::engine::runtime
