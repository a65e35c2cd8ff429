/*
 * Covers the mutation list that is read as input and the event lines that report on mutants.
 * Reading is checked through tables of input and result, where the result is a compact summary or
 * the exact error message. Writing is checked by exact text and by reading it back into an equal
 * record.
 */
#include "engine/io/mutation_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::io {
namespace {

// Gives `site:change` pairs joined by semicolons, with the change as its enumerator number: 0 is
// drop-write, 1 force-true and 2 force-false. Two mutations may give "3:0;4:1", and an empty list
// gives an empty string.
std::string read_mutations(const std::string& text) {
    auto got = json::from_text<std::vector<Mutation>>(text);
    if (!got) return got.error().message;
    std::string out;
    for (const auto& m : *got)
        out += (out.empty() ? "" : ";") + std::to_string(m.site) + ":" + std::to_string(static_cast<int>(m.change));
    return out;
}

// A change may be a bare word or an object with that word as its key and null as its value; words
// are case-sensitive. Unknown members such as "note" are skipped. Both members are required, and
// `{}` is reported for "site" because it comes first.
TEST(Mutation, ReadingCases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([{"site": 12, "change": "force-false"}])", "12:2"},
        {R"([[12, "force-false"]])", "12:2"},
        {R"([{"change":"drop-write","site":3,"note":[1]},{"site":4,"change":"force-true"}])", "3:0;4:1"},
        {R"([{"site":1,"change":{"force-true":null}}])", "1:1"},
        {"[]", ""},
        {R"([{"site":1,"change":"Force-true"}])",
         "unknown variant `Force-true`, expected one of `drop-write`, `force-true`, `force-false`"},
        {R"([{"site":1,"change":{"force-true":1}}])", "invalid type: integer `1`, expected unit"},
        // From text a word that is not a string or an object is not a value the word reader
        // can start on; from a parsed value it is a type error (below).
        {R"([{"site":1,"change":3}])", "expected value"},
        {R"([{"site":1}])", "missing field `change`"},
        {R"([{}])", "missing field `site`"},
        {R"([{"site":1,"site":2,"change":"force-true"}])", "duplicate field `site`"},
        {R"([{"site":-1,"change":"force-true"}])", "invalid value: integer `-1`, expected u64"},
        {R"([[12]])", "invalid length 1, expected struct Mutation with 2 elements"},
        {R"([[]])", "invalid length 0, expected struct Mutation with 2 elements"},
        {R"([[12,"force-true",1]])", "trailing characters"},
        {R"([5])", "invalid type: integer `5`, expected struct Mutation"},
        {R"({"site":1})", "invalid type: map, expected a sequence"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(read_mutations(input), expected) << input;
}

// Reads from an already parsed value, a separate path through the codec with its own message for
// the same bad input.
TEST(Mutation, ChangeOfTheWrongTypeFromAValue) {
    auto got = json::from_json<Mutation>(json::parse(R"({"site":1,"change":3})").value());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "invalid type: integer `3`, expected string or map");
}

TEST(Mutation, ReadsBackWhatItWrites) {
    // UINT64_MAX is in the list because a detour through a signed or floating-point number would
    // change it.
    const std::vector<Mutation> list = {
        {12, SiteChange::ForceFalse}, {0, SiteChange::DropWrite}, {UINT64_MAX, SiteChange::ForceTrue}};
    auto written = json::to_json(list).value();
    // The JSON value sorts its members, so "change" comes before "site" here although the array
    // form puts the site first.
    EXPECT_EQ(json::to_compact(written), R"([{"change":"force-false","site":12},{"change":"drop-write","site":0},)"
                                         R"({"change":"force-true","site":18446744073709551615}])");
    EXPECT_EQ(json::from_json<std::vector<Mutation>>(written).value(), list);
}

TEST(MutantEvent, Lines) {
    // The broken indexes {3, 0, 0} come out as [0,3], sorted and without repeats, while the
    // observing traces are counts by position and stay [5,0]. The event lines keep their own
    // member order with "type" first, not a sorted one.
    const std::vector<std::pair<MutantEvent, std::string>> cases = {
        {{MutantStarted{4}}, R"({"type":"mutant-started","index":4})"},
        {{MutantFinished::of(2, {3, 0, 0}, {5, 0}, 10, MutantEnd::Sampled)},
         R"({"type":"mutant","index":2,"broke":[0,3],"observingTraces":[5,0],"samples":10,"end":"sampled"})"},
        {{MutantFinished::of(0, {}, {}, 0, MutantEnd::Emptied)},
         R"({"type":"mutant","index":0,"broke":[],"observingTraces":[],"samples":0,"end":"emptied"})"},
        {{MutantFinished::of(1, {1}, {1}, 3, MutantEnd::OutOfTime)},
         R"({"type":"mutant","index":1,"broke":[1],"observingTraces":[1],"samples":3,"end":"out-of-time"})"},
        {{MutantFinished::of(7, {}, {2}, 2, MutantEnd::Failed)},
         R"({"type":"mutant","index":7,"broke":[],"observingTraces":[2],"samples":2,"end":"failed"})"},
    };
    for (const auto& [event, line] : cases) {
        EXPECT_EQ(mutant_event_text(event), line);
        auto back = json::from_text<MutantEvent>(line);
        ASSERT_TRUE(back) << back.error().to_string();
        // The event made from {3, 0, 0} equals the one read from [0,3], so the order and repeats
        // of the broken indexes are not part of its state.
        EXPECT_EQ(*back, event) << line;
    }
}

} // namespace
} // namespace tavix::engine::io
