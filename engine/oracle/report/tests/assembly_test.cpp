// Report assembly: reached rules, the attribution of rule tracks to family prefixes, their
// ranking and cap, and the rule sequence counts of the sections.
#include "engine/oracle/report/assembly.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::oracle::report {
namespace {

using Segments = std::vector<std::vector<std::string>>;
using Sequences = std::vector<std::vector<std::string>>;

// The sequence is a dummy on purpose: when a test then finds real ids in `sequence`, they can only
// have been built from the segments.
RuleTrack track(Family family, Segments segments, std::uint64_t count) {
    return RuleTrack{{"ignored"}, count, std::move(family), std::move(segments)};
}

// Leaves `rule_sequence_count` unset, so a value found there later was put there by
// `attribute_rule_tracks`.
TrackReport section(Family family) {
    TrackReport t;
    t.family = std::move(family);
    return t;
}

TransitionRule rule(std::string id) {
    TransitionRule r;
    r.id = std::move(id);
    return r;
}

Sequences sequences(const std::vector<RuleTrack>& tracks) {
    Sequences out;
    for (const auto& t : tracks) out.push_back(t.sequence);
    return out;
}

// Prefix {3} takes the first segment and {3, 1} the first two, flattened to a, b, c. The third
// segment, d, lies past the end of the family and counts for neither. Both prefixes carry the
// track's full count of 5.
TEST(ReportAssembly, ATrackCountsForEveryFamilyPrefixItsSegmentsCover) {
    std::vector<TrackReport> sections = {section({3}), section({3, 1})};
    auto out = attribute_rule_tracks({track({3, 1}, {{"a", "b"}, {"c"}, {"d"}}, 5)}, sections);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(sequences(out), (Sequences{{"a", "b"}, {"a", "b", "c"}}));
    EXPECT_EQ(out[0].family, (Family{3}));
    EXPECT_EQ(out[0].segments, (Segments{{"a", "b"}}));
    EXPECT_EQ(out[1].family, (Family{3, 1}));
    EXPECT_EQ(out[1].segments, (Segments{{"a", "b"}, {"c"}}));
    EXPECT_EQ(out[0].sample_count, 5u);
    EXPECT_EQ(sections[0].rule_sequence_count, std::optional<std::uint64_t>(1));
    EXPECT_EQ(sections[1].rule_sequence_count, std::optional<std::uint64_t>(1));
}

// The key is the family prefix with its flattened sequence. The x segment lies beyond the
// one-element family, so both tracks reduce to {3} with a, and 2 + 5 gives 7.
TEST(ReportAssembly, TracksSharingAKeyAreSummed) {
    std::vector<TrackReport> sections;
    auto out = attribute_rule_tracks({track({3}, {{"a"}}, 2), track({3}, {{"a"}, {"x"}}, 5)}, sections);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sample_count, 7u);
}

// For {1, 2} the ids run a, empty, a, b; the empty one and the second a go, leaving a, b.
TEST(ReportAssembly, FlatteningDropsEmptyIdsAndRepeats) {
    std::vector<TrackReport> sections;
    auto out = attribute_rule_tracks({track({1, 2}, {{"a", ""}, {"a", "b"}}, 1)}, sections);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].sequence, (std::vector<std::string>{"a", "b"}));
}

TEST(ReportAssembly, GroupsRankByCountThenSequenceAndKeepEight) {
    std::vector<RuleTrack> tracks;
    // Counts run from 10 for s0 down to 1 for s9, so keeping eight leaves 3 as the lowest.
    for (int i = 0; i < 10; ++i) tracks.push_back(track({4}, {{"s" + std::to_string(i)}}, 10 - i));
    std::vector<TrackReport> sections = {section({4})};
    auto out = attribute_rule_tracks(tracks, sections);
    // Taken before the cap: ten distinct sequences are counted although fewer are returned.
    EXPECT_EQ(sections[0].rule_sequence_count, std::optional<std::uint64_t>(10));
    ASSERT_EQ(out.size(), kRuleTracksPerFamily);
    EXPECT_EQ(out.front().sample_count, 10u);
    EXPECT_EQ(out.back().sample_count, 3u);

    std::vector<TrackReport> none;
    // With equal counts the sequences are compared element by element, a shorter one standing
    // before its own extension.
    auto ties =
        attribute_rule_tracks({track({1}, {{"b"}}, 1), track({1}, {{"a", "b"}}, 1), track({1}, {{"a"}}, 1)}, none);
    EXPECT_EQ(sequences(ties), (Sequences{{"a"}, {"a", "b"}, {"b"}}));
}

// `bare` has no segments and passes through unchanged, ahead of the rest. The empty family still
// takes one segment, p, and the track with an empty segment list adds nothing, not even its count
// of 8.
TEST(ReportAssembly, UnattributedTracksStandFirstAndTheEmptyFamilyIsAGroup) {
    std::vector<TrackReport> sections = {section({})};
    RuleTrack bare{{"r9"}, 4, Family{2}, std::nullopt};
    auto out = attribute_rule_tracks({track({}, {{"p"}, {"q"}}, 3), bare, track({5}, {}, 8)}, sections);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], bare);
    EXPECT_EQ(out[1].sequence, (std::vector<std::string>{"p"}));
    EXPECT_EQ(out[1].family, Family{});
    EXPECT_EQ(sections[0].rule_sequence_count, std::optional<std::uint64_t>(1));
}

// With no rule tracks there is no evidence either way, so rules count as reached. One track with
// an empty sequence is evidence, and the rule it does not name becomes unreached.
TEST(ReportAssembly, ReachedFollowsTheRuleTracksSequences) {
    auto none = new_report({section({0})}, {}, {}, {}, {rule("a"), rule("b")}, {}, {}, std::nullopt);
    EXPECT_TRUE(none.rule_families.empty());
    EXPECT_TRUE(none.transition_rules[0].reached && none.transition_rules[1].reached);
    EXPECT_FALSE(none.families[0].rule_sequence_count);
    // Pins the document's identity: a new format version has to be entered here too.
    EXPECT_EQ(none.format, "tavix-oracle-report");
    EXPECT_EQ(none.version, 11u);

    auto empty =
        new_report({}, {}, {}, {}, {rule("a")}, {RuleTrack{{}, 1, std::nullopt, std::nullopt}}, {}, std::nullopt);
    EXPECT_FALSE(empty.transition_rules[0].reached);

    auto some = new_report({}, {}, {}, {}, {rule("a"), rule("b")}, {RuleTrack{{"b"}, 1, std::nullopt, std::nullopt}},
                           {}, std::nullopt);
    EXPECT_FALSE(some.transition_rules[0].reached);
    EXPECT_TRUE(some.transition_rules[1].reached);
}

} // namespace
} // namespace tavix::engine::oracle::report
