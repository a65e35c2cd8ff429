#include "engine/checker/store/store.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace tavix::engine::checker::store {
namespace {

Evidence violation(std::uint32_t inv, std::uint32_t len, std::vector<Indexes> choices = {}) {
    return Evidence{Violation{inv}, len, std::move(choices)};
}
Evidence error(std::string code, std::string message, std::uint32_t len) {
    return Evidence{ErrorKind{std::move(code), std::move(message)}, len, {}};
}

std::vector<std::vector<std::uint8_t>> payloads(const Store& s) {
    std::vector<std::vector<std::uint8_t>> out;
    auto done = s.for_each_payload([&](std::span<const std::uint8_t> p) { out.emplace_back(p.begin(), p.end()); });
    EXPECT_TRUE(done.has_value());
    return out;
}

TEST(EvidenceStore, PaddingIsTheMathematicalModulo) {
    // (4 - o) mod 8, never negative.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> rows = {{0, 4}, {1, 3},  {4, 0},  {5, 7},      {7, 5},
                                                                       {8, 4}, {48, 4}, {53, 7}, {1000004, 0}};
    for (auto [o, pad] : rows) {
        EXPECT_EQ(padding_for(o), pad) << o;
        EXPECT_EQ((o + 4 + padding_for(o)) % 8, 0u);
    }
}

TEST(EvidenceStore, RecordsAreLaidOutAlignedAndReadBackInOrder) {
    tavix::testing::TempDir dir;
    auto w = StoreMut::create(dir / "violations.bin");
    ASSERT_TRUE(w.has_value());
    const std::vector<std::uint8_t> first(40, 0xab);
    ASSERT_TRUE(w->write_payload(first).has_value());
    EXPECT_EQ(w->offset(), 48u); // 4 length bytes, 4 zero bytes, 40 payload bytes
    const std::vector<std::uint8_t> second(13, 0xcd);
    ASSERT_TRUE(w->write_payload(second).has_value());
    EXPECT_EQ(w->offset(), 48u + 4 + 4 + 13);
    ASSERT_TRUE(w->write_payload(first).has_value());
    EXPECT_EQ(w->offset(), 69u + 4 + 7 + 40); // length at 69: (4 - 69) mod 8 = 7

    auto s = std::move(*w).close();
    ASSERT_TRUE(s.has_value());
    const auto bytes = s->bytes();
    ASSERT_EQ(bytes.size(), 120u);
    EXPECT_EQ(bytes[0], 40);
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(bytes[8], 0xab);
    EXPECT_EQ(bytes[48], 13);
    EXPECT_EQ(bytes[56], 0xcd);
    EXPECT_EQ(payloads(*s), (std::vector<std::vector<std::uint8_t>>{first, second, first}));
}

TEST(EvidenceStore, EmptyFileZeroLengthAndTrailingBytes) {
    tavix::testing::TempDir dir;
    auto w = StoreMut::create(dir / "errors.bin");
    auto s = std::move(*w).close();
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(payloads(*s).empty());

    // A record, then 3 trailing bytes.
    std::vector<std::uint8_t> bytes = {2, 0, 0, 0, 0, 0, 0, 0, 7, 7, 1, 2, 3};
    EXPECT_EQ(payloads(Store::over(bytes)).size(), 1u);
    // A zero length ends the reading.
    bytes = {2, 0, 0, 0, 0, 0, 0, 0, 7, 7, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
    EXPECT_EQ(payloads(Store::over(bytes)).size(), 1u);
}

TEST(EvidenceStore, ARecordRunningPastTheEndIsAnErrorNotACrash) {
    const std::vector<std::vector<std::uint8_t>> damaged = {
        {200, 0, 0, 0, 0, 0, 0, 0, 1, 2},
        {0xff, 0xff, 0xff, 0xff, 0, 0, 0},
        {1, 0, 0, 0, 0, 0},
    };
    for (const auto& bytes : damaged) {
        auto done = Store::over(bytes).for_each_payload([](std::span<const std::uint8_t>) {});
        EXPECT_FALSE(done.has_value());
    }
}

TEST(EvidenceArchive, RoundTripsAndReadsTheRootInPlace) {
    std::vector<Indexes> choices = {Indexes::normal(1, 3),
                                    Indexes::composite({Indexes::normal(0, 2), Indexes::normal(4, 5)}),
                                    nondet::scalar_index(runtime::BigUnsigned(std::vector<std::uint64_t>{5, 1}),
                                                         runtime::BigUnsigned(std::vector<std::uint64_t>{0, 2}))};
    std::vector<std::uint8_t> bytes;
    archive_evidence(Evidence{ErrorKind{"TVX503", "Division by zero"}, 7, choices}, bytes);
    auto root = read_root(bytes);
    ASSERT_TRUE(root.has_value()) << root.error();
    EXPECT_TRUE(root->is_error);
    EXPECT_EQ(root->code, "TVX503");
    EXPECT_EQ(root->message, "Division by zero");
    EXPECT_EQ(root->trace_len, 7u);
    auto back = read_choices(*root);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, choices);

    archive_evidence(violation(3, 2), bytes);
    root = read_root(bytes);
    ASSERT_TRUE(root.has_value());
    EXPECT_FALSE(root->is_error);
    EXPECT_EQ(root->invariant, 3u);
}

TEST(EvidenceArchive, DamagedPayloadsAreRefused) {
    std::vector<std::uint8_t> good;
    archive_evidence(Evidence{ErrorKind{"C", "message"}, 1, {Indexes::normal(0, 2)}}, good);
    // Every truncation and every single corrupted root field is refused or read within bounds.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        auto root = read_root(bytes);
        if (root) (void)read_choices(*root);
    }
    for (std::size_t at = good.size() - kRootBytes; at < good.size(); ++at) {
        std::vector<std::uint8_t> bytes = good;
        bytes[at] = 0xff;
        auto root = read_root(bytes);
        if (root) (void)read_choices(*root);
    }
    std::vector<std::uint8_t> bytes = good;
    bytes[bytes.size() - 4] = 0xff; // choices length beyond the payload
    EXPECT_FALSE(read_root(bytes).has_value());
    bytes = good;
    bytes[bytes.size() - kRootBytes + 12] = 9; // nine choices where there is one
    auto root = read_root(bytes);
    ASSERT_TRUE(root.has_value());
    EXPECT_FALSE(read_choices(*root).has_value());
}

TEST(EvidenceArchive, RecordsOrderByKindThenLengthThenChoices) {
    const std::vector<Evidence> ascending = {violation(0, 5),
                                             violation(0, 6, {Indexes::normal(0, 2)}),
                                             violation(0, 6, {Indexes::normal(1, 2)}),
                                             violation(0, 6, {Indexes::normal(1, 2), Indexes::normal(0, 2)}),
                                             violation(2, 1),
                                             error("A", "b", 9),
                                             error("B", "a", 1),
                                             error("B", "ab", 1)};
    std::vector<std::vector<std::uint8_t>> archived(ascending.size());
    std::vector<ArchivedEvidence> roots;
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        archive_evidence(ascending[i], archived[i]);
        roots.push_back(*read_root(archived[i]));
    }
    for (std::size_t i = 0; i < roots.size(); ++i)
        for (std::size_t j = 0; j < roots.size(); ++j) {
            const int c = roots[i].compare(roots[j]);
            EXPECT_EQ(c < 0, i < j) << i << " " << j;
            EXPECT_EQ(c == 0, i == j) << i << " " << j;
        }
}

TEST(EvidenceStore, AnEntryOfFourGigabytesIsRefusedAndNothingWritten) {
    tavix::testing::TempDir dir;
    auto w = StoreMut::create(dir / "big.bin");
    // The span is never read: the size alone is refused.
    const std::span<const std::uint8_t> huge(reinterpret_cast<const std::uint8_t*>(dir.path().c_str()),
                                             std::size_t{1} << 32);
    auto r = w->write_payload(huge);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Entry is too large (> u32::MAX)");
    EXPECT_EQ(w->offset(), 0u);
}

} // namespace
} // namespace tavix::engine::checker::store
