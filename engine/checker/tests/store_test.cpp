#include "engine/checker/store/store.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tavix::engine::checker::store {
namespace {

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

TEST(EvidenceStore, AWalkOfManyMegabytesReadsEveryRecordAndEarlyOnesStayReadable) {
    // Past two of the steps at which the walk gives its pages back, with records of varied
    // lengths so that they straddle page boundaries.
    tavix::testing::TempDir dir;
    auto w = StoreMut::create(dir / "violations.bin");
    ASSERT_TRUE(w.has_value());
    std::size_t written = 0;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; w->offset() < (std::uint64_t{10} << 20); ++i) {
        std::vector<std::uint8_t> payload(1 + i % 4999, static_cast<std::uint8_t>(i * 7 + 1));
        ASSERT_TRUE(w->write_payload(payload).has_value());
        ++written;
        sum += payload.size() * payload[0];
    }
    auto s = std::move(*w).close();
    ASSERT_TRUE(s.has_value());
    std::span<const std::uint8_t> first;
    std::size_t seen = 0;
    std::uint64_t seen_sum = 0;
    auto walked = s->for_each_payload([&](std::span<const std::uint8_t> p) {
        if (seen++ == 0) first = p;
        for (std::uint8_t b : p) seen_sum += b;
    });
    ASSERT_TRUE(walked.has_value()) << walked.error();
    EXPECT_EQ(seen, written);
    EXPECT_EQ(seen_sum, sum);
    // The walk kept no page of the first record resident; reading it maps it again.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(payloads(*s).size(), written) << "a second walk reads the same records";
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

// A sequence of findings as the search writes them: each record keeps the choices after the
// ones it shares with the record before.
struct Finding {
    Kind kind;
    std::uint32_t trace_len = 0;
    std::vector<Indexes> choices;
};

std::size_t common_prefix(const std::vector<Indexes>& a, const std::vector<Indexes>& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

std::vector<std::vector<std::uint8_t>> archive_all(const std::vector<Finding>& findings) {
    std::vector<std::vector<std::uint8_t>> out;
    const std::vector<Indexes>* before = nullptr;
    for (const Finding& f : findings) {
        const std::size_t shared = before == nullptr ? 0 : common_prefix(*before, f.choices);
        out.emplace_back();
        archive_evidence(f.kind, f.trace_len, static_cast<std::uint32_t>(shared), std::span(f.choices).subspan(shared),
                         out.back());
        before = &f.choices;
    }
    return out;
}

Indexes big(std::vector<std::uint64_t> position, std::vector<std::uint64_t> bound) {
    return nondet::scalar_index(runtime::BigUnsigned(std::move(position)), runtime::BigUnsigned(std::move(bound)));
}

TEST(EvidenceArchive, RecordsKeepWhatChangedAndTheReaderRebuildsWholeChoices) {
    const Indexes composite = Indexes::composite({Indexes::normal(0, 2), Indexes::normal(4, 5)});
    const std::vector<Finding> findings = {
        {ErrorKind{"TVX503", "Division by zero"}, 7, {Indexes::normal(1, 3), composite, big({5, 1}, {0, 2})}},
        // Two choices shared, one of its own.
        {Violation{3}, 4, {Indexes::normal(1, 3), composite, Indexes::normal(2, 4)}},
        // A prefix of the one before: all shared, nothing of its own.
        {Violation{0}, 2, {Indexes::normal(1, 3)}},
        // Shares nothing.
        {Violation{0}, 2, {Indexes::normal(0, 3), Indexes::normal(0, 3)}},
        {Violation{1}, 1, {}},
    };
    tavix::testing::TempDir dir;
    auto w = StoreMut::create(dir / "violations.bin");
    ASSERT_TRUE(w.has_value());
    const std::vector<std::size_t> shared = {0, 2, 1, 0, 0};
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i];
        auto r = w->write(f.kind, f.trace_len, static_cast<std::uint32_t>(shared[i]),
                          std::span(f.choices).subspan(shared[i]));
        ASSERT_TRUE(r.has_value()) << i << ": " << r.error().text();
    }
    // More than the previous record has (it had none) is refused, and nothing is written.
    const std::uint64_t offset = w->offset();
    auto refused = w->write(Violation{0}, 1, 1, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, StoreError::Kind::Serialization);
    EXPECT_EQ(w->offset(), offset);
    auto s = std::move(*w).close();
    ASSERT_TRUE(s.has_value());

    const auto stored = payloads(*s);
    ASSERT_EQ(stored.size(), findings.size());
    // Followed with no room reserved, with room for one small choice (less than the paths take)
    // and with the file's bytes.
    for (const std::size_t reserved : {std::size_t{0}, std::size_t{17}, s->bytes().size()}) {
        SCOPED_TRACE(reserved);
        ChoicePath path;
        path.reserve(reserved);
        for (std::size_t i = 0; i < findings.size(); ++i) {
            SCOPED_TRACE(i);
            auto root = read_root(stored[i]);
            ASSERT_TRUE(root.has_value()) << root.error();
            EXPECT_EQ(root->trace_len, findings[i].trace_len);
            EXPECT_EQ(root->shared, shared[i]);
            EXPECT_EQ(root->choice_count, findings[i].choices.size());
            ASSERT_TRUE(path.follow(*root).has_value());
            auto whole = path.decode();
            ASSERT_TRUE(whole.has_value()) << whole.error();
            EXPECT_EQ(*whole, findings[i].choices);
        }
    }
    // In place: the error's texts, and a record that holds one small choice of its own.
    auto first = read_root(stored[0]);
    EXPECT_TRUE(first->is_error);
    EXPECT_EQ(first->code, "TVX503");
    EXPECT_EQ(first->message, "Division by zero");
    auto second = read_root(stored[1]);
    EXPECT_FALSE(second->is_error);
    EXPECT_EQ(second->invariant, 3u);
    EXPECT_EQ(stored[1].size(), kRootBytes + 17);
    EXPECT_EQ(stored[2].size(), kRootBytes);
}

TEST(EvidenceArchive, DamagedPayloadsAreRefused) {
    const auto good = archive_all({{Violation{0}, 1, {Indexes::normal(0, 2), Indexes::normal(1, 2)}},
                                   {ErrorKind{"C", "message"}, 1, {Indexes::normal(0, 2), Indexes::normal(0, 2)}}});
    const auto followed = [&](const std::vector<std::uint8_t>& second) -> std::expected<void, std::string> {
        ChoicePath path;
        EXPECT_TRUE(path.follow(*read_root(good[0])).has_value());
        auto root = read_root(second);
        if (!root) return std::unexpected(root.error());
        auto f = path.follow(*root);
        if (f) (void)path.decode();
        return f;
    };
    ASSERT_TRUE(followed(good[1]).has_value());
    // Every truncation and every single corrupted byte is refused or read within bounds.
    for (std::size_t cut = 0; cut < good[1].size(); ++cut)
        (void)followed(std::vector<std::uint8_t>(good[1].begin(), good[1].begin() + static_cast<std::ptrdiff_t>(cut)));
    for (std::size_t at = 0; at < good[1].size(); ++at) {
        std::vector<std::uint8_t> bytes = good[1];
        bytes[at] = 0xff;
        (void)followed(bytes);
    }
    const std::size_t root = good[1].size() - kRootBytes;
    const auto with = [&](std::size_t at, std::uint8_t v) {
        std::vector<std::uint8_t> bytes = good[1];
        bytes[at] = v;
        return bytes;
    };
    EXPECT_FALSE(read_root(with(root + 28, 0xff)).has_value()); // stream longer than the payload
    EXPECT_FALSE(read_root(with(root + 16, 9)).has_value());    // shares more than it has
    // Shares three choices with a record of two.
    std::vector<std::uint8_t> bytes = with(root + 12, 3);
    bytes[root + 16] = 3;
    EXPECT_FALSE(followed(bytes).has_value());
    EXPECT_FALSE(followed(with(root + 12, 9)).has_value()); // nine choices where it holds one
}

TEST(EvidenceArchive, ARefusedRecordLeavesThePathAsItWas) {
    // A path of small, big and composite choices, then a record that shares some of them and
    // is damaged after one or more good choices of its own: refused, the path unchanged, and
    // a good record after it read as though the refused one had never come.
    const Indexes composite = Indexes::composite({Indexes::normal(0, 2), big({3}, {0, 1})});
    const std::vector<Indexes> first = {Indexes::normal(1, 3), composite, big({7, 1}, {0, 2}), Indexes::normal(0, 4)};
    const auto own_stream = [](const std::vector<Indexes>& own) {
        std::vector<std::uint8_t> bytes;
        archive_evidence(Violation{0}, 1, 0, own, bytes);
        bytes.resize(bytes.size() - kRootBytes);
        return bytes;
    };
    struct Row {
        const char* name;
        std::uint32_t shared;
        std::vector<Indexes> good; // the record's own choices before the damage
        std::vector<std::uint8_t> tail;
        std::uint32_t extra; // choices the record claims past `good`
    };
    const std::vector<Row> rows = {
        {"an unknown tag after two small choices",
         1,
         {Indexes::normal(0, 2), Indexes::normal(1, 2)},
         {7, 0, 0, 0, 0},
         1},
        {"a small choice cut short", 2, {Indexes::normal(2, 3)}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"a composite whose child runs past the end", 0, {composite}, {2, 1, 0, 0, 0, 0, 5, 0, 0}, 1},
        {"a big number longer than the stream", 3, {big({1}, {0, 1})}, {1, 0xff, 0, 0, 0, 1}, 1},
        {"trailing bytes after every choice", 4, {Indexes::normal(3, 5), Indexes::normal(4, 5)}, {0, 0, 0, 0, 0}, 0},
        {"nothing of its own and trailing bytes", 2, {}, {0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChoicePath path;
        std::vector<std::uint8_t> head = own_stream(first);
        ArchivedEvidence good;
        good.choice_count = static_cast<std::uint32_t>(first.size());
        good.own = head;
        ASSERT_TRUE(path.follow(good).has_value());

        std::vector<std::uint8_t> stream = own_stream(row.good);
        stream.insert(stream.end(), row.tail.begin(), row.tail.end());
        ArchivedEvidence damaged;
        damaged.shared = row.shared;
        damaged.choice_count = row.shared + static_cast<std::uint32_t>(row.good.size()) + row.extra;
        damaged.own = stream;
        EXPECT_FALSE(path.follow(damaged).has_value());
        EXPECT_EQ(path.size(), first.size());
        auto kept = path.decode();
        ASSERT_TRUE(kept.has_value()) << kept.error();
        EXPECT_EQ(*kept, first);

        // Shares three choices with the path as it stood.
        const std::vector<Indexes> own = {Indexes::normal(2, 4), big({0, 0, 1}, {0, 0, 2})};
        std::vector<std::uint8_t> next_stream = own_stream(own);
        ArchivedEvidence next;
        next.shared = 3;
        next.choice_count = 5;
        next.own = next_stream;
        ASSERT_TRUE(path.follow(next).has_value());
        auto whole = path.decode();
        ASSERT_TRUE(whole.has_value()) << whole.error();
        EXPECT_EQ(*whole, (std::vector<Indexes>{first[0], first[1], first[2], own[0], own[1]}));
    }
}

TEST(EvidenceStore, FindingsWrittenInPlaceAreTheArchivedRecordsAcrossFlushes) {
    // Findings of varied sizes (errors with texts up to past the write buffer) written one after
    // another: each record read back is its archived payload, in order, with the length and
    // padding before it wherever the buffer was flushed.
    std::vector<Finding> findings;
    for (std::uint32_t i = 0; i < 900; ++i) {
        std::vector<Indexes> choices;
        for (std::uint32_t k = 0; k < i % 7; ++k) choices.push_back(Indexes::normal(k + i, k + i + 1));
        if (i % 5 == 0) choices.push_back(Indexes::composite({Indexes::normal(i, i + 1)}));
        if (i % 11 == 0) choices.push_back(big({i, 1}, {0, 2}));
        if (i % 3 == 0) {
            findings.push_back({Violation{i % 4}, i, std::move(choices)});
        } else {
            const std::size_t text = i == 301 ? kWriteBuffer + 3 : (i == 302 ? kWriteBuffer - 40 : i % 97);
            findings.push_back({ErrorKind{"TVX" + std::to_string(i), std::string(text, 'm')}, i, std::move(choices)});
        }
    }
    const auto archived = archive_all(findings);
    tavix::testing::TempDir dir;
    auto w = StoreMut::create(dir / "errors.bin");
    ASSERT_TRUE(w.has_value());
    const std::vector<Indexes>* before = nullptr;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i];
        const std::size_t shared = before == nullptr ? 0 : common_prefix(*before, f.choices);
        auto r =
            w->write(f.kind, f.trace_len, static_cast<std::uint32_t>(shared), std::span(f.choices).subspan(shared));
        ASSERT_TRUE(r.has_value()) << i << ": " << r.error().text();
        offset += 4 + padding_for(offset) + archived[i].size();
        ASSERT_EQ(w->offset(), offset) << i;
        before = &f.choices;
    }
    auto s = std::move(*w).close();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->bytes().size(), offset);
    const auto stored = payloads(*s);
    ASSERT_EQ(stored.size(), archived.size());
    for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], archived[i]) << i;
}

TEST(EvidenceArchive, RecordsOrderByKindThenLengthThenChoices) {
    const std::vector<Finding> ascending = {
        {Violation{0}, 5, {}},
        {Violation{0}, 6, {Indexes::normal(0, 2)}},
        {Violation{0}, 6, {Indexes::normal(1, 2)}},
        {Violation{0}, 6, {Indexes::normal(1, 2), Indexes::normal(0, 2)}},
        {Violation{0}, 6, {Indexes::normal(1, 2), Indexes::normal(1, 2)}},
        {Violation{0}, 6, {Indexes::normal(1, 2), big({0, 1}, {0, 2})}},
        {Violation{0}, 6, {Indexes::normal(1, 2), Indexes::composite({Indexes::normal(0, 2)})}},
        {Violation{0}, 6, {Indexes::normal(1, 2), Indexes::composite({Indexes::normal(0, 2), Indexes::normal(0, 2)})}},
        {Violation{2}, 1, {}},
        {ErrorKind{"A", "b"}, 9, {}},
        {ErrorKind{"B", "a"}, 1, {}},
        {ErrorKind{"B", "ab"}, 1, {}},
    };
    // Read in this order and in the reverse one, so that records share choices both ways.
    for (bool reversed : {false, true}) {
        std::vector<Finding> order = ascending;
        if (reversed) std::reverse(order.begin(), order.end());
        const auto archived = archive_all(order);
        std::vector<ArchivedEvidence> roots;
        std::vector<ChoicePath> paths;
        ChoicePath path;
        for (const auto& a : archived) {
            roots.push_back(*read_root(a));
            ASSERT_TRUE(path.follow(roots.back()).has_value());
            paths.push_back(path);
        }
        const auto rank = [&](std::size_t i) { return reversed ? order.size() - 1 - i : i; };
        for (std::size_t i = 0; i < roots.size(); ++i)
            for (std::size_t j = 0; j < roots.size(); ++j) {
                int c = roots[i].compare_kind(roots[j]);
                if (c == 0 && roots[i].trace_len != roots[j].trace_len)
                    c = roots[i].trace_len < roots[j].trace_len ? -1 : 1;
                if (c == 0) c = paths[i].compare(paths[j]);
                EXPECT_EQ(c < 0, rank(i) < rank(j)) << i << " " << j;
                EXPECT_EQ(c == 0, i == j) << i << " " << j;
            }
    }
    // A number written with a trailing zero byte is the same number: the next choice decides.
    const auto by_hand = [](std::vector<std::uint8_t> position, std::uint64_t last) {
        std::vector<std::uint8_t> stream = {1, static_cast<std::uint8_t>(position.size()), 0, 0, 0};
        stream.insert(stream.end(), position.begin(), position.end());
        stream.insert(stream.end(), {1, 0, 0, 0, 9});
        std::vector<std::uint8_t> rest;
        archive_evidence(Violation{0}, 1, 0, std::vector<Indexes>{Indexes::normal(last, 3)}, rest);
        stream.insert(stream.end(), rest.begin(), rest.end() - static_cast<std::ptrdiff_t>(kRootBytes));
        ArchivedEvidence record;
        record.choice_count = 2;
        record.own = std::span<const std::uint8_t>(stream);
        ChoicePath path;
        EXPECT_TRUE(path.follow(record).has_value());
        return path;
    };
    EXPECT_LT(by_hand({5, 0}, 0).compare(by_hand({5}, 1)), 0);
    EXPECT_GT(by_hand({5, 0}, 1).compare(by_hand({5}, 0)), 0);
    EXPECT_EQ(by_hand({5, 0}, 1).compare(by_hand({5}, 1)), 0);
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
