/*
 * Pins down how component rows, their nested records and the scan drift view are read from JSON
 * and written back. The tables pair an input with its outcome, which is either "ok " and the JSON
 * written back or an error message. Two strings in a row mean that a parsed value and raw text
 * give the same outcome, and a third string holds the outcome for text where the two differ.
 * Records are read from an object or from an array in declared order, but are written as an object
 * with sorted keys. The writing test starts from a filled struct instead and ends in a round trip.
 */
#include "studio/wire/records/component_model.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::records {
namespace {

using namespace tavix::testing::records;

// A row with only its required members, as written back: every default present, the
// optional `definition` and `discardedAt` left out, `coverageOutdated` null.
constexpr std::string_view kMinimalRow =
    R"(ok {"adversarySurface":[],"coverageOutdated":null,"dependencies":[],"description":"d","fixingDue":0,)"
    R"("headlineProperties":[],"intentExtracted":false,"key":"k","modelIncomplete":false,"modelOutdated":false,)"
    R"("name":"n","operations":[],"origin":"scan","paths":[],"proofsDue":0,"role":"user","score":0,)"
    R"("specHints":"","state":"","testPaths":[],"triageDue":0})";

// Four of the 23 members are required: `key`, `name`, `description` and `role`. They come first in
// the array form, so ["k","n","d","user"] is a whole row, while ["k","n","d"] stops at length 3.
// Names must match exactly: `Key` does not replace `key`, and unknown members such as `rank` are
// skipped whatever they hold.
TEST(ComponentRows, ReadFromValueAndText) {
    // A default stands in for an absent member, not for null: `state` and `paths` refuse null,
    // while the optional `definition`, `discardedAt` and `coverageOutdated` take it as none. A
    // score must fit 32 unsigned bits, so 4294967296, which is 2^32 and one past the largest,
    // fails just as -1 and 1.5 do. In the full array the distinct counts 1, 2, 3 show the declared
    // order `proofsDue`, `triageDue`, `fixingDue`, which the sorted output hides. A repeated `key`
    // ends as "k2" from a value, since the last one stays, but is an error in text.
    check_table<ComponentRow>({
        {R"({"key":"k","name":"n","description":"d","role":"user"})", kMinimalRow},
        {R"(["k","n","d","user"])", kMinimalRow},
        {R"({"key":"k","name":"n","description":"d","role":"user","rank":[1,{"x":null}],"tests":"t","Key":"K"})",
         kMinimalRow},
        {R"({"key":"k","name":"n","description":"d","role":"user","definition":null,"discardedAt":null,)"
         R"("coverageOutdated":null})",
         kMinimalRow},
        {R"({"key":"k","name":"n","description":"d","role":{"user":null}})", kMinimalRow},
        // Every member present, in the array form.
        {R"(["k","n","d","cross-cutting","s",7,[{"id":"o","signature":"f[]","kind":"query"}],["p"],)"
         R"([["t","a threat"]],"h",["dep"],["src"],["test"],true,true,true,[["a.ts"],false,true],1,2,3,"user","def","at"])",
         R"(ok {"adversarySurface":[{"id":"t","phrase":"a threat"}],"coverageOutdated":{"changedTests":["a.ts"],)"
         R"("specMoved":false,"unkeyedTransitions":true},"definition":"def","dependencies":["dep"],"description":"d",)"
         R"("discardedAt":"at","fixingDue":3,"headlineProperties":["p"],"intentExtracted":true,"key":"k",)"
         R"("modelIncomplete":true,"modelOutdated":true,"name":"n","operations":[{"id":"o","kind":"query",)"
         R"("signature":"f[]"}],"origin":"user","paths":["src"],"proofsDue":1,"role":"cross-cutting","score":7,)"
         R"("specHints":"h","state":"s","testPaths":["test"],"triageDue":2})"},
        {R"(["k","n","d"])", "invalid length 3, expected struct ComponentRow with 23 elements"},
        {R"(["k","n"])", "invalid length 2, expected struct ComponentRow with 23 elements"},
        {R"([])", "invalid length 0, expected struct ComponentRow with 23 elements"},
        {R"(["k","n","d","user","",0,[],[],[],"",[],[],[],false,false,false,null,0,0,0,"scan",null,null,1])",
         "invalid length 24, expected fewer elements in array", "trailing characters"},
        {R"("row")", R"(invalid type: string "row", expected struct ComponentRow)"},
        {R"(null)", "invalid type: null, expected struct ComponentRow"},
        {R"({"name":"n","description":"d","role":"user"})", "missing field `key`"},
        {R"({"key":"k","name":"n","description":"d"})", "missing field `role`"},
        {R"({})", "missing field `key`"},
        {R"({"key":"k","name":"n","description":"d","role":"boss"})",
         "unknown variant `boss`, expected one of `central`, `peripheral`, `cross-cutting`, `user`"},
        {R"({"key":"k","name":"n","description":"d","role":"Central"})",
         "unknown variant `Central`, expected one of `central`, `peripheral`, `cross-cutting`, `user`"},
        {R"({"key":"k","name":"n","description":"d","role":3})", "invalid type: integer `3`, expected string or map",
         "expected value"},
        {R"({"key":"k","name":"n","description":"d","role":"user","state":null})",
         "invalid type: null, expected a string"},
        {R"({"key":"k","name":"n","description":"d","role":"user","score":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"key":"k","name":"n","description":"d","role":"user","score":1.5})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"key":"k","name":"n","description":"d","role":"user","score":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"key":"k","name":"n","description":"d","role":"user","modelOutdated":"yes"})",
         R"(invalid type: string "yes", expected a boolean)"},
        {R"({"key":"k","name":"n","description":"d","role":"user","operations":{}})",
         "invalid type: map, expected a sequence"},
        {R"({"key":"k","name":"n","description":"d","role":"user","operations":[1]})",
         "invalid type: integer `1`, expected struct Operation"},
        {R"({"key":"k","name":"n","description":"d","role":"user","adversarySurface":["a threat"]})",
         R"(invalid type: string "a threat", expected struct Threat)"},
        {R"({"key":"k","name":"n","description":"d","role":"user","operations":[["o","f[]","write"]]})",
         "unknown variant `write`, expected `mutates` or `query`"},
        {R"({"key":"k","name":"n","description":"d","role":"user","origin":"found"})",
         "unknown variant `found`, expected `scan` or `user`"},
        {R"({"key":"k","name":"n","description":"d","role":"user","coverageOutdated":{}})",
         "missing field `changedTests`"},
        {R"({"key":"k","name":"n","description":"d","role":"user","paths":null})",
         "invalid type: null, expected a sequence"},
        // Two wrong members: from a value the key that sorts first decides, from text the one met first.
        {R"({"score":"x","name":5,"key":"k","description":"d","role":"user"})",
         "invalid type: integer `5`, expected a string", R"(invalid type: string "x", expected u32)"},
        // A present member's type error wins over a missing required member.
        {R"({"name":"n","description":"d","role":"user","score":"x"})", R"(invalid type: string "x", expected u32)"},
        {R"({"key":"k","name":"n","description":"d","role":"user","key":"k2"})",
         R"(ok {"adversarySurface":[],"coverageOutdated":null,"dependencies":[],"description":"d","fixingDue":0,)"
         R"("headlineProperties":[],"intentExtracted":false,"key":"k2","modelIncomplete":false,"modelOutdated":false,)"
         R"("name":"n","operations":[],"origin":"scan","paths":[],"proofsDue":0,"role":"user","score":0,)"
         R"("specHints":"","state":"","testPaths":[],"triageDue":0})",
         "duplicate field `key`"},
    });
}

// The nested records follow the same rules as the row, but their tables reach cases that the row's
// table leaves out, above all the map form of an enum and short arrays of small records.
TEST(ComponentRows, NestedRecordsAndEnums) {
    // An enum is read from its word or from a map with that word as the single key and null as its
    // value. So {"query":null} is Query, {"query":1} fails on the payload, and a map of no keys or
    // two keys is refused. When several members are missing, the first in declared order is named:
    // {"id":"o"} lacks both `signature` and `kind` and reports `signature`.
    check_table<Operation>({
        {R"({"id":"o","signature":"s","kind":"mutates"})", R"(ok {"id":"o","kind":"mutates","signature":"s"})"},
        {R"(["o","s",{"query":null}])", R"(ok {"id":"o","kind":"query","signature":"s"})"},
        {R"(["o","s",{"query":1}])", "invalid type: integer `1`, expected unit"},
        {R"(["o","s",{"query":null,"mutates":null}])", "invalid value: map, expected map with a single key",
         "expected value"},
        {R"(["o","s",{}])", "invalid value: map, expected map with a single key", "expected value"},
        {R"(["o","s","Query"])", "unknown variant `Query`, expected `mutates` or `query`"},
        {R"(["o","s"])", "invalid length 2, expected struct Operation with 3 elements"},
        {R"(["o","s","query",1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"({"signature":"s"})", "missing field `id`"},
        {R"({"id":"o"})", "missing field `signature`"},
        {R"({"id":"o","signature":"s"})", "missing field `kind`"},
    });
    // Neither member has a default, so an array must hold exactly two elements. One is too few and
    // three too many, and the two errors are worded differently.
    check_table<Threat>({
        {R"(["t","p"])", R"(ok {"id":"t","phrase":"p"})"},
        {R"(["t"])", "invalid length 1, expected struct Threat with 2 elements"},
        {R"(["t","p","x"])", "invalid length 3, expected fewer elements in array", "trailing characters"},
        {R"({"phrase":"p"})", "missing field `id`"},
        {R"({"id":"t"})", "missing field `phrase`"},
    });
    // `unkeyedTransitions` has a default and stands last, so an array of two elements is enough
    // and reads it as false. The message for a short array still counts it, hence "with 3
    // elements" although two would do. An explicit null is refused, as the default covers absence
    // alone.
    check_table<CoverageOutdated>({
        {R"([["t.ts"],true])", R"(ok {"changedTests":["t.ts"],"specMoved":true,"unkeyedTransitions":false})"},
        {R"([["t"]])", "invalid length 1, expected struct CoverageOutdated with 3 elements"},
        {R"([[],true,false,1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"({"specMoved":true})", "missing field `changedTests`"},
        {R"({"changedTests":[]})", "missing field `specMoved`"},
        {R"({"changedTests":[],"specMoved":true,"unkeyedTransitions":null})", "invalid type: null, expected a boolean"},
    });
}

// A list is read whole or not at all: two good rows do not save it from the third, which has no
// `description`. The error names the missing field without the index of the failing row.
TEST(ComponentRows, AnswerList) {
    // Kept as a std::string so that the table can join it with literals by +; two literals alone
    // can't be joined that way.
    const std::string row = R"({"key":"k","name":"n","description":"d","role":"user"})";
    check_table<std::vector<ComponentRow>>({
        {"[]", "ok []"},
        {"{}", "invalid type: map, expected a sequence"},
        {"null", "invalid type: null, expected a sequence"},
        {"[" + row + "," + row + R"(,{"key":"k","name":"n","role":"user"}])", "missing field `description`"},
    });
}

// Covers the direction from struct to JSON, first with little set and then with the optional
// members filled, so that the change in the member count can be checked.
TEST(ComponentRows, Writing) {
    ComponentRow row{.key = "k", .name = "n", .description = "d", .role = Role::Peripheral};
    auto plain = json::to_json(row).value();
    // 23 declared members less `definition` and `discardedAt`, which are left out while unset.
    // Adding a member to the row that is written by default changes this number and the one for
    // the full row.
    EXPECT_EQ(plain.size(), 21u);
    // `coverageOutdated` is optional too, but is written as null instead of being left out, so it
    // already counts among the 21.
    EXPECT_TRUE(plain.at("coverageOutdated").is_null());
    EXPECT_FALSE(plain.contains("definition"));

    // Setting this and `discarded_at` brings the two left-out members back, which takes the count
    // from 21 to 23. Setting `coverage_outdated` adds nothing to it, since that turns a null into
    // an object.
    row.definition = "";
    row.discarded_at = "2025-01-01T00:00:00Z";
    row.coverage_outdated = CoverageOutdated{};
    row.origin = ComponentOrigin::User;
    // The operation is built by position, so the order here is the declared one: id, signature,
    // kind.
    row.operations = {{"o", "", OperationKind::Query}};
    auto full = json::to_json(row).value();
    EXPECT_EQ(full.size(), 23u);
    EXPECT_EQ(full.at("definition"), "");
    // A default-built CoverageOutdated still writes its three members: having a default on reading
    // does not make a member vanish on writing.
    EXPECT_EQ(full.at("coverageOutdated").size(), 3u);
    EXPECT_EQ(full.at("origin"), "user");
    EXPECT_EQ(full.at("role"), "peripheral");
    // The keys come out sorted, with `kind` before `signature`, although the struct declares them
    // the other way round. The result has no "ok " in front; that belongs to the tables' outcomes.
    EXPECT_EQ(written(row.operations[0]), R"({"id":"o","kind":"query","signature":""})");
    EXPECT_EQ(written(ComponentOrigin::Scan), R"("scan")");
    EXPECT_EQ(written(OperationKind::Mutates), R"("mutates")");
    // Done last, when the optionals hold values and `operations` has an element, so the trip takes
    // in members that the plain row would leave out, write as null or write as an empty list.
    expect_round_trip(row, "full row");
}

// Unlike a component row, the view has no defaults: its three members are required even when the
// lists are empty, so {} fails on `files`, the first declared.
TEST(ScanDrift, ReadAndWrite) {
    // The array form is files, components, note, while the output puts `components` first. Lists
    // are checked element by element, so ["c",2] fails on the 2 instead of dropping it.
    check_table<ScanDriftView>({
        {R"({"files":["a.ts"],"components":["c"],"note":"n","extra":1})",
         R"(ok {"components":["c"],"files":["a.ts"],"note":"n"})"},
        {R"([["a.ts"],["c"],"n"])", R"(ok {"components":["c"],"files":["a.ts"],"note":"n"})"},
        {R"({"files":[],"components":[],"note":""})", R"(ok {"components":[],"files":[],"note":""})"},
        {R"({})", "missing field `files`"},
        {R"({"files":[],"components":[]})", "missing field `note`"},
        {R"({"files":null,"components":[],"note":""})", "invalid type: null, expected a sequence"},
        {R"({"files":[],"components":["c",2],"note":""})", "invalid type: integer `2`, expected a string"},
        {R"([[],[]])", "invalid length 2, expected struct ScanDriftView with 3 elements"},
        {R"([[],[],"",1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"("drift")", R"(invalid type: string "drift", expected struct ScanDriftView)"},
    });
    // "read.scanDrift" answers null when there is no view, and null stays null.
    check_table<std::optional<ScanDriftView>>({{"null", "ok null"}});
}

} // namespace
} // namespace tavix::studio::records
