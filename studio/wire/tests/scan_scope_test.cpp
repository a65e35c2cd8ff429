// The scan scope: snapshots, their folder and area rows and run, the change and start
// requests, what a change does to the rules, and joining a paged answer.
#include "studio/wire/loops_wire/scan_scope.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::loops_wire {
namespace {

using namespace tavix::testing::records;

// An array is read by position as path, files, reading. None of the three may be left out, so two
// elements fail as well as four. Object keys may come in a different order, and an unknown key
// such as `depth` is dropped. The written form has its keys in alphabetical order whatever the
// input order was.
TEST(ScanScopeRows, Folder) {
    // A row starts with the input JSON, followed by either `ok ` and the value as written back, or
    // the text of the decoding error. The row with 18446744073709551615 is the largest u64: a
    // count that passed through a signed integer or a double on the way would not come back with
    // the same digits.
    check_table<ScanScopeFolder>({
        {R"({"path":"","files":2,"reading":false})", R"(ok {"files":2,"path":"","reading":false})"},
        {R"({"reading":true,"path":"src","files":3,"depth":1})", R"(ok {"files":3,"path":"src","reading":true})"},
        {R"(["src",3,true])", R"(ok {"files":3,"path":"src","reading":true})"},
        {R"(["src",3])", "invalid length 2, expected struct ScanScopeFolder with 3 elements"},
        {R"(["src",3,true,1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"({"path":"src","files":3,"reading":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"path":"src","files":3,"reading":"true"})", R"(invalid type: string "true", expected a boolean)"},
        {R"({"path":"src","files":-1,"reading":true})", "invalid value: integer `-1`, expected u64"},
        {R"({"path":"src","files":1.5,"reading":true})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"path":"src","files":"1","reading":true})", R"(invalid type: string "1", expected u64)"},
        {R"({"path":"src","files":18446744073709551615,"reading":true})",
         R"(ok {"files":18446744073709551615,"path":"src","reading":true})"},
        {R"({"path":"src","reading":true})", "missing field `files`"},
        {R"({"path":null,"files":1,"reading":true})", "invalid type: null, expected a string"},
        {R"(null)", "invalid type: null, expected struct ScanScopeFolder"},
        {R"({"path":"a","path":"b","files":1,"reading":true})", R"(ok {"files":1,"path":"b","reading":true})",
         "duplicate field `path`"},
    });
}

// Shared by the rows that must decode to one and the same area: error absent, error null, keys
// shuffled, and arrays of five or six elements. The text has no `error` key, because an unset
// error is left out of the output instead of being written as null.
#define AREA_OUT R"(ok {"activeFiles":2,"completeFiles":1,"path":"src","selectedFiles":3,"status":"reading"})"
// A macro and not a constant, since the rows join it to the text before it by literal
// concatenation, which works only on string literals. The order of the names is part of the
// expected message, so a new status has to be put in the matching place here.
#define STATUSES "one of `queued`, `reading`, `ready`, `stopping`, `stopped`, `failed`"

// Only the last element, the error, may be missing from the array form. Five elements therefore
// decode, while four fail with a message that still names the full size of 6. The counts are not
// checked against each other or against the status: a queued area with the largest u64 selected
// and nothing active is accepted.
TEST(ScanScopeRows, Area) {
    // A status can be a plain string or a map with one key whose value is null, so
    // `{"ready":null}` reads the same as `"ready"`. A value other than null under that key, an
    // empty map and a number are each refused with their own message. Names are case-sensitive:
    // `Ready` is unknown.
    check_table<ScanScopeArea>({
        {R"({"path":"src","status":"reading","selectedFiles":3,"completeFiles":1,"activeFiles":2})", AREA_OUT},
        {R"({"path":"src","status":"reading","selectedFiles":3,"completeFiles":1,"activeFiles":2,"error":null})",
         AREA_OUT},
        {R"({"activeFiles":2,"error":null,"completeFiles":1,"colour":"red","selectedFiles":3,"status":"reading",)"
         R"("path":"src"})",
         AREA_OUT},
        {R"({"path":"","status":"failed","selectedFiles":0,"completeFiles":0,"activeFiles":0,"error":"disk"})",
         R"(ok {"activeFiles":0,"completeFiles":0,"error":"disk","path":"","selectedFiles":0,"status":"failed"})"},
        {R"(["src","reading",3,1,2])", AREA_OUT},
        {R"(["src","reading",3,1,2,null])", AREA_OUT},
        {R"(["src","stopped",0,0,0,"why"])",
         R"(ok {"activeFiles":0,"completeFiles":0,"error":"why","path":"src","selectedFiles":0,"status":"stopped"})"},
        {R"(["src","reading",3,1])", "invalid length 4, expected struct ScanScopeArea with 6 elements"},
        {R"(["src","reading",3,1,2,null,7])", "invalid length 7, expected fewer elements in array",
         "trailing characters"},
        {R"(["src","Ready",3,1,2])", "unknown variant `Ready`, expected " STATUSES},
        {R"(["src",{"ready":null},3,3,0])",
         R"(ok {"activeFiles":0,"completeFiles":3,"path":"src","selectedFiles":3,"status":"ready"})"},
        {R"(["src",{"ready":1},3,3,0])", "invalid type: integer `1`, expected unit"},
        {R"(["src",{},3,3,0])", "invalid value: map, expected map with a single key", "expected value"},
        {R"(["src",2,3,3,0])", "invalid type: integer `2`, expected string or map", "expected value"},
        {R"(["src","queued",-1,0,0])", "invalid value: integer `-1`, expected u64"},
        {R"(["src","queued",0,1.5,0])", "invalid type: floating point `1.5`, expected u64"},
        {R"(["src","queued",0,0,"1"])", R"(invalid type: string "1", expected u64)"},
        {R"(["src","queued",18446744073709551615,0,0])",
         R"(ok {"activeFiles":0,"completeFiles":0,"path":"src","selectedFiles":18446744073709551615,"status":"queued"})"},
        {R"(["src","queued",0,0,0,5])", "invalid type: integer `5`, expected a string"},
        {R"({"path":"src","selectedFiles":3,"completeFiles":1,"activeFiles":2})", "missing field `status`"},
        {R"(true)", "invalid type: boolean `true`, expected struct ScanScopeArea"},
    });
}

// One bad element fails the whole list, and the error is that element's own text without its
// index. In the three-folder row the -2 in the second folder is the result, although the folders
// on both sides of it are valid.
TEST(ScanScopeRows, Lists) {
    check_table<std::vector<ScanScopeFolder>>({
        {R"([])", R"(ok [])"},
        {R"([["a",1,false],["b",2,true]])",
         R"(ok [{"files":1,"path":"a","reading":false},{"files":2,"path":"b","reading":true}])"},
        {R"([["a",1,false],["b",-2,true],["c",3,true]])", "invalid value: integer `-2`, expected u64"},
        {R"({"a":1})", "invalid type: map, expected a sequence"},
    });
    // The areas here are arrays of five, using the optional error at the end. The first one is
    // valid, so the failure comes from `done` in the second.
    check_table<std::vector<ScanScopeArea>>({
        {R"([])", R"(ok [])"},
        {R"([["a","ready",1,1,0],["b","done",1,1,0]])", "unknown variant `done`, expected " STATUSES},
    });
}

// Also used by the snapshot table, where a bad state inside the nested run gives the same message
// as a run decoded by itself. These names are a separate set from the area statuses: `idle` and
// `running` exist only here.
#define RUN_STATES "one of `idle`, `running`, `stopping`, `failed`"

// The two optional fields are written differently: an unset revision appears as `"revision":null`,
// while an unset error has no key at all. Readers of the output can rely on the revision key being
// present, so the two must not be made alike.
TEST(ScanScopeRuns, Run) {
    // In an array the optional revision still needs its place, because the required withdrawable
    // list comes after it: `["idle",null]` fails and `["idle",null,[]]` decodes. With several
    // fields absent the error names the first in field order, so `{"revision":3}` reports `state`
    // although `withdrawable` is missing too.
    check_table<ScanScopeRun>({
        {R"({"state":"idle","withdrawable":[]})", R"(ok {"revision":null,"state":"idle","withdrawable":[]})"},
        {R"({"state":"running","revision":12,"withdrawable":["cart"]})",
         R"(ok {"revision":12,"state":"running","withdrawable":["cart"]})"},
        {R"({"state":"running","revision":12,"withdrawable":[],"error":"slow disk","phase":2})",
         R"(ok {"error":"slow disk","revision":12,"state":"running","withdrawable":[]})"},
        {R"({"state":"idle","revision":null,"withdrawable":[],"error":null})",
         R"(ok {"revision":null,"state":"idle","withdrawable":[]})"},
        {R"({"state":"idle","revision":-1,"withdrawable":[]})", "invalid value: integer `-1`, expected u64"},
        {R"({"state":"idle","revision":1.5,"withdrawable":[]})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"state":"idle","revision":"12","withdrawable":[]})", R"(invalid type: string "12", expected u64)"},
        {R"({"state":"idle","revision":18446744073709551615,"withdrawable":[]})",
         R"(ok {"revision":18446744073709551615,"state":"idle","withdrawable":[]})"},
        {R"({"state":"Running","withdrawable":[]})", "unknown variant `Running`, expected " RUN_STATES},
        {R"({"state":{"failed":null},"withdrawable":[]})",
         R"(ok {"revision":null,"state":"failed","withdrawable":[]})"},
        {R"({"state":{"stopping":null},"withdrawable":[]})",
         R"(ok {"revision":null,"state":"stopping","withdrawable":[]})"},
        {R"({"state":2,"withdrawable":[]})", "invalid type: integer `2`, expected string or map", "expected value"},
        {R"({"state":{},"withdrawable":[]})", "invalid value: map, expected map with a single key", "expected value"},
        {R"({"state":{"idle":false},"withdrawable":[]})", "invalid type: boolean `false`, expected unit"},
        {R"({"revision":3})", "missing field `state`"},
        {R"({"withdrawable":[]})", "missing field `state`"},
        {R"({"state":"idle"})", "missing field `withdrawable`"},
        {R"({"state":"idle","withdrawable":null})", "invalid type: null, expected a sequence"},
        {R"({"state":"idle","withdrawable":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"state":"idle","withdrawable":[],"error":3})", "invalid type: integer `3`, expected a string"},
        {R"(["idle",null,[]])", R"(ok {"revision":null,"state":"idle","withdrawable":[]})"},
        {R"(["idle",null,[],"e"])", R"(ok {"error":"e","revision":null,"state":"idle","withdrawable":[]})"},
        {R"(["idle",null])", "invalid length 2, expected struct ScanScopeRun with 4 elements"},
        {R"(["idle"])", "invalid length 1, expected struct ScanScopeRun with 4 elements"},
        {R"(["idle",null,[],null,1])", "invalid length 5, expected fewer elements in array", "trailing characters"},
        {R"("idle")", R"(invalid type: string "idle", expected struct ScanScopeRun)"},
        {R"({"state":"idle","state":"running","withdrawable":[]})",
         R"(ok {"revision":null,"state":"running","withdrawable":[]})", "duplicate field `state`"},
    });
}

// A run that is stopping still counts as in progress, so code that waits for false waits until the
// stop has finished. A failed run counts as over, just like an idle one.
TEST(ScanScopeRuns, InProgress) {
    EXPECT_FALSE(ScanScopeRun{.state = ScanScopeRunState::Idle}.in_progress());
    EXPECT_TRUE(ScanScopeRun{.state = ScanScopeRunState::Running}.in_progress());
    EXPECT_TRUE(ScanScopeRun{.state = ScanScopeRunState::Stopping}.in_progress());
    EXPECT_FALSE(ScanScopeRun{.state = ScanScopeRunState::Failed}.in_progress());
}

// Leaves out the optional revision on purpose, which is why input and output need separate macros:
// the run comes back with `"revision":null` added.
#define IDLE_RUN R"({"state":"idle","withdrawable":[]})"
#define IDLE_RUN_OUT R"({"revision":null,"state":"idle","withdrawable":[]})"
// The nine required fields without the enclosing braces, so that a row can add a tenth key before
// it closes the object. The folder is given in array form and comes back as an object, which shows
// that both forms may be mixed in one input.
#define SNAPSHOT_NINE                                                                                                  \
    R"("revision":7,"rules":{"":true,"vendor":false},"folders":[["",1,false]],"areas":[],"run":)" IDLE_RUN             \
    R"(,"selectedFiles":1,"completeFiles":0,"pendingFiles":1,"canStart":true)"
// Holds the `ok ` prefix and both braces, so it can stand only as a complete expected result. A
// cursor would sort between `folders` and `pendingFiles`, in the middle of this text, and for that
// reason the row with `p2` spells out its whole output.
#define SNAPSHOT_NINE_OUT                                                                                              \
    R"(ok {"areas":[],"canStart":true,"completeFiles":0,"folders":[{"files":1,"path":"","reading":false}],)"           \
    R"("pendingFiles":1,"revision":7,"rules":{"":true,"vendor":false},"run":)" IDLE_RUN_OUT R"(,"selectedFiles":1})"

// The cursor is the one optional field and the last in the array form, so nine elements decode
// with or without a trailing null, and eight fail. An absent cursor and a null one give the same
// output, with no `nextCursor` key.
TEST(ScanScopeSnapshots, Snapshot) {
    // A bad value is reported before any missing field: `{"revision":-1}` fails on the -1 although
    // the other required fields are absent as well. The short inputs below depend on this, as they
    // need to reach only the field under test. Missing fields are named in field order, so the row
    // lacking both `rules` and `run` reports `rules`.
    check_table<ScanScopeSnapshot>({
        {"{" SNAPSHOT_NINE "}", SNAPSHOT_NINE_OUT},
        {"{" SNAPSHOT_NINE R"(,"nextCursor":null})", SNAPSHOT_NINE_OUT},
        {"{" SNAPSHOT_NINE R"(,"unknown":{"deep":[1,2]}})", SNAPSHOT_NINE_OUT},
        {"{" SNAPSHOT_NINE R"(,"nextCursor":"p2"})",
         R"(ok {"areas":[],"canStart":true,"completeFiles":0,"folders":[{"files":1,"path":"","reading":false}],)"
         R"("nextCursor":"p2","pendingFiles":1,"revision":7,"rules":{"":true,"vendor":false},"run":)" IDLE_RUN_OUT
         R"(,"selectedFiles":1})"},
        {R"({"revision":7,"folders":[],"areas":[],"selectedFiles":1,"completeFiles":0,"pendingFiles":1,"canStart":true})",
         "missing field `rules`"},
        {R"({})", "missing field `revision`"},
        {R"({"revision":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"revision":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"revision":18446744073709551615,"rules":{},"folders":[],"areas":[],"run":)" IDLE_RUN
         R"(,"selectedFiles":0,"completeFiles":0,"pendingFiles":0,"canStart":false})",
         R"(ok {"areas":[],"canStart":false,"completeFiles":0,"folders":[],"pendingFiles":0,)"
         R"("revision":18446744073709551615,"rules":{},"run":)" IDLE_RUN_OUT R"(,"selectedFiles":0})"},
        {R"({"revision":1,"rules":{"":1}})", "invalid type: integer `1`, expected a boolean"},
        {R"({"revision":1,"rules":[]})", "invalid type: sequence, expected a map"},
        {R"({"revision":1,"rules":{},"run":{"state":"busy","withdrawable":[]}})",
         "unknown variant `busy`, expected " RUN_STATES},
        {R"({"revision":1,"rules":{},"canStart":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
        {R"({"revision":1,"rules":{},"nextCursor":5})", "invalid type: integer `5`, expected a string"},
        {R"([7,{"":true,"vendor":false},[["",1,false]],[],)" IDLE_RUN R"(,1,0,1,true])", SNAPSHOT_NINE_OUT},
        {R"([7,{"":true,"vendor":false},[["",1,false]],[],)" IDLE_RUN R"(,1,0,1,true,null])", SNAPSHOT_NINE_OUT},
        {R"([7,{"":true,"vendor":false},[["",1,false]],[],)" IDLE_RUN R"(,1,0,1])",
         "invalid length 8, expected struct ScanScopeSnapshot with 10 elements"},
        {R"([7,{"":true,"vendor":false},[["",1,false]],[],)" IDLE_RUN R"(,1,0,1,true,null,1])",
         "invalid length 11, expected fewer elements in array", "trailing characters"},
        {R"("snapshot")", R"(invalid type: string "snapshot", expected struct ScanScopeSnapshot)"},
        {R"({"revision":1,"revision":7,)"
         "\"rules\":{\"\":true,\"vendor\":false},\"folders\":[[\"\",1,false]],"
         R"("areas":[],"run":)" IDLE_RUN R"(,"selectedFiles":1,"completeFiles":0,"pendingFiles":1,"canStart":true})",
         SNAPSHOT_NINE_OUT, "duplicate field `revision`"},
    });
}

TEST(ScanScopeSnapshots, RoundTrips) {
    // Optional fields appear here both set and unset: one area has an error and the other has
    // none, and the run has a revision but no error. The rules nest an inclusion inside an
    // exclusion, so losing or merging one of the three entries would change the value.
    ScanScopeSnapshot snapshot{
        .revision = 3,
        .rules = {{"", true}, {"vendor", false}, {"vendor/keep", true}},
        .folders = {{"", 2, false}, {"src", 5, true}},
        .areas = {{"", ScanScopeAreaStatus::Reading, 3, 1, 2, std::nullopt},
                  {"vendor", ScanScopeAreaStatus::Stopped, 0, 0, 0, "excluded"}},
        .run = {.state = ScanScopeRunState::Running, .revision = 3, .withdrawable = {"cart"}},
        .selected_files = 3,
        .complete_files = 1,
        .pending_files = 2,
        .can_start = false,
        .next_cursor = "page-2",
    };
    expect_round_trip(snapshot, "snapshot");
    // The list of statuses is kept by hand. A new enumerator is not covered until it is added here
    // and to the expected text in `STATUSES`. The written status serves as the label of its round
    // trip.
    for (auto status : {ScanScopeAreaStatus::Queued, ScanScopeAreaStatus::Reading, ScanScopeAreaStatus::Ready,
                        ScanScopeAreaStatus::Stopping, ScanScopeAreaStatus::Stopped, ScanScopeAreaStatus::Failed})
        expect_round_trip(ScanScopeArea{.path = "a", .status = status}, written(status));
    // Only the state is set, so these runs also cover the unset revision, which is written as null
    // and has to read back as unset.
    for (auto state :
         {ScanScopeRunState::Idle, ScanScopeRunState::Running, ScanScopeRunState::Stopping, ScanScopeRunState::Failed})
        expect_round_trip(ScanScopeRun{.state = state}, written(state));
    // The written text has no `ok ` prefix; that belongs to the table rows. The revision is a bare
    // number here, and the unset error leaves no key.
    EXPECT_EQ(written(ScanScopeRun{.state = ScanScopeRunState::Running, .revision = 12, .withdrawable = {"cart"}}),
              R"({"revision":12,"state":"running","withdrawable":["cart"]})");
}

// The two pages differ in revision, counts and start flag on purpose, so the joined value shows
// which page each field came from. Folders are collected across pages, while the single values are
// taken from the later page.
TEST(ScanScopeSnapshots, JoiningPages) {
    auto first = json::from_json<ScanScopeSnapshot>(*json::parse(
        R"({"revision":7,"rules":{"":true},"folders":[["a",1,false],["b",1,false]],"areas":[],"run":)" IDLE_RUN
        R"(,"selectedFiles":2,"completeFiles":0,"pendingFiles":2,"canStart":true,)"
        R"("nextCursor":"p2"})"));
    // An assertion that ends the test, because the lines below dereference the result.
    ASSERT_TRUE(first);
    auto second = json::from_json<ScanScopeSnapshot>(*json::parse(
        R"({"revision":8,"rules":{"":true},"folders":[["c",1,false]],"areas":[["","ready",3,3,0]],)"
        R"("run":)" IDLE_RUN R"(,"selectedFiles":3,"completeFiles":3,"pendingFiles":0,"canStart":false})"));
    ASSERT_TRUE(second);
    // Makes sure the first page really has a cursor, so that its absence after the join shows it
    // was dropped and not merely never there.
    ASSERT_EQ(first->next_cursor, "p2");
    auto joined = join_page(*first, *second);
    // Two folders from the first page and one from the second. The assertion ends the test on
    // another size, which keeps the indexing below in range.
    ASSERT_EQ(joined.folders.size(), 3u);
    // The order matters as well as the content: the first page's folders stay in front, giving a,
    // b, c.
    EXPECT_EQ(joined.folders[0].path, "a");
    EXPECT_EQ(joined.folders[1].path, "b");
    EXPECT_EQ(joined.folders[2].path, "c");
    // The later page wins: 8 replaces 7, and in the same way 3 selected files replace 2. The
    // counts are totals and are not added up, which would give 5.
    EXPECT_EQ(joined.revision, 8u);
    EXPECT_EQ(joined.selected_files, 3u);
    EXPECT_FALSE(joined.can_start);
    // This area comes from the second page; the first page has none.
    EXPECT_EQ(joined.areas.size(), 1u);
    // The second page has no cursor, so the joined value has none either. If the first page's `p2`
    // were kept, a caller that goes on while a cursor is present would ask for the same page
    // again.
    EXPECT_FALSE(joined.next_cursor);

    // The page's own cursor is kept for the next round.
    second->next_cursor = "p3";
    EXPECT_EQ(join_page(*first, *second).next_cursor, "p3");
}

// The rule with the longest matching path decides. A rule matches its own path and whatever lies
// below it, with the match ending at a slash, and the empty path matches everything.
TEST(ScanScopeRules, WhatRulesSelect) {
    const ScanScopeRules nested{{"", true}, {"vendor", false}, {"vendor/keep", true}};
    EXPECT_TRUE(selects(nested, "src/x"));
    // Both the empty rule and `vendor` match here, and the longer one excludes it. For
    // `vendor/keep/y` below, `vendor/keep` is longer still and selects it again.
    EXPECT_FALSE(selects(nested, "vendor/lib"));
    EXPECT_FALSE(selects(nested, "vendor"));
    EXPECT_TRUE(selects(nested, "vendor/keep/y"));
    EXPECT_TRUE(selects(nested, "vendor/keep"));
    // `vendorx` begins with the letters of `vendor` but has no slash after them, so that rule does
    // not apply and the empty rule selects the path. A plain string prefix test would give false.
    EXPECT_TRUE(selects(nested, "vendorx/a"));
    EXPECT_TRUE(selects(nested, ""));

    // Without a rule for the empty path there is nothing to fall back on, so a path that no rule
    // matches is not selected.
    const ScanScopeRules docs{{"docs", true}};
    EXPECT_TRUE(selects(docs, "docs/a"));
    EXPECT_TRUE(selects(docs, "docs"));
    EXPECT_FALSE(selects(docs, "docsite/a"));
    // Rules are matched from the start of the path, so a `docs` folder deeper down is not covered.
    EXPECT_FALSE(selects(docs, "src/docs"));
    // A rule for a folder does not reach up to its parents: the root stays unselected although
    // something below it is selected.
    EXPECT_FALSE(selects(docs, ""));

    // No rules select nothing, not even the root. Selecting everything takes an explicit `{"",
    // true}`.
    EXPECT_FALSE(selects({}, "src/x"));
    EXPECT_FALSE(selects({}, ""));
}

// A change sets the rule for its own path and removes the rules below it, so the whole subtree
// follows the new choice. This makes the order of changes significant.
TEST(ScanScopeRules, WhatChangesDo) {
    ScanScopeRules rules{{"", true}, {"src", true}, {"src/core", false}, {"srcx", true}};
    // All paths lie below the empty one, so this change leaves a single rule out of four. Had
    // `{"src", true}` survived, `src/a` would still be selected by the longer match.
    apply_change(rules, {"", false});
    EXPECT_EQ(rules, (ScanScopeRules{{"", false}}));
    EXPECT_FALSE(selects(rules, "src/a"));

    rules = {{"", true}};
    apply_change(rules, {"src", false});
    // The rule for `src` stays, because it lies above the changed path and not below it. The two
    // then work together: `src/x` is excluded and `src/core/y` is selected.
    apply_change(rules, {"src/core", true});
    EXPECT_EQ(rules, (ScanScopeRules{{"", true}, {"src", false}, {"src/core", true}}));
    EXPECT_FALSE(selects(rules, "src/x"));
    EXPECT_TRUE(selects(rules, "src/core/y"));

    // The other way round the exclusion of src removes the rule for src/core.
    rules = {{"", true}};
    apply_change(rules, {"src/core", true});
    // With the inner rule gone, `src` is the longest match for `src/core/y`, which is therefore
    // excluded. The same two changes in the other order left it selected.
    apply_change(rules, {"src", false});
    EXPECT_EQ(rules, (ScanScopeRules{{"", true}, {"src", false}}));
    EXPECT_FALSE(selects(rules, "src/core/y"));

    // A change leaves rules that only share a prefix of the name.
    rules = {{"src", true}, {"srcx", true}, {"src/a", false}};
    // The existing `src` rule flips from true to false, `src/a` goes because it lies below `src/`,
    // and `srcx` stays.
    apply_change(rules, {"src", false});
    EXPECT_EQ(rules, (ScanScopeRules{{"src", false}, {"srcx", true}}));
}

// Both fields are required, and the path may be empty, which addresses the root. An unknown key
// such as `why` is dropped.
TEST(ScanScopeRequests, Change) {
    check_table<ScanScopeChange>({
        {R"({"path":"","selected":false})", R"(ok {"path":"","selected":false})"},
        {R"({"selected":true,"path":"src","why":"x"})", R"(ok {"path":"src","selected":true})"},
        {R"(["src",true])", R"(ok {"path":"src","selected":true})"},
        {R"(["src"])", "invalid length 1, expected struct ScanScopeChange with 2 elements"},
        {R"(["src",true,1])", "invalid length 3, expected fewer elements in array", "trailing characters"},
        {R"({"path":"src"})", "missing field `selected`"},
        {R"({"selected":true})", "missing field `path`"},
        {R"({"path":"src","selected":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
        {R"({"path":null,"selected":true})", "invalid type: null, expected a string"},
        {R"(1)", "invalid type: integer `1`, expected struct ScanScopeChange"},
    });
    // Array and object forms may be mixed in one list. Two changes for the same path are both
    // kept, in the order given. Merging or sorting them here would lose information, since a later
    // change overrides an earlier one when they are applied in turn.
    check_table<std::vector<ScanScopeChange>>({
        {R"([])", R"(ok [])"},
        {R"([["",false],{"path":"a","selected":true},["a",false]])",
         R"(ok [{"path":"","selected":false},{"path":"a","selected":true},{"path":"a","selected":false}])"},
        {R"([["",false],{"path":"a"}])", "missing field `selected`"},
        {R"({"path":"a","selected":true})", "invalid type: map, expected a sequence"},
    });
}

// An empty list of changes is valid, but a missing or null one is not. A faulty change inside the
// list surfaces with the message of the change itself, naming `ScanScopeChange` with 2 elements
// and not the enclosing params.
TEST(ScanScopeRequests, SetAndStartParams) {
    check_table<ScanScopeSetParams>({
        {R"({"revision":3,"changes":[]})", R"(ok {"changes":[],"revision":3})"},
        {R"([3,[["a",true]]])", R"(ok {"changes":[{"path":"a","selected":true}],"revision":3})"},
        {R"([3])", "invalid length 1, expected struct ScanScopeSetParams with 2 elements"},
        {R"([3,[],1])", "invalid length 3, expected fewer elements in array", "trailing characters"},
        {R"({"revision":3})", "missing field `changes`"},
        {R"({"changes":[]})", "missing field `revision`"},
        {R"({"revision":3,"changes":null})", "invalid type: null, expected a sequence"},
        {R"({"revision":3,"changes":[["a",true],["b"]]})",
         "invalid length 1, expected struct ScanScopeChange with 2 elements"},
        {R"({"revision":-3,"changes":[]})", "invalid value: integer `-3`, expected u64"},
        {R"("set")", R"(invalid type: string "set", expected struct ScanScopeSetParams)"},
    });
    // A struct with a single field still needs its wrapper: `[4]` and `{"revision":4}` decode, a
    // bare `4` does not. A number written as `4.0` counts as floating point and is refused even
    // though its value is whole.
    check_table<ScanScopeStartParams>({
        {R"({"revision":4,"x":1})", R"(ok {"revision":4})"},
        {R"({})", "missing field `revision`"},
        {R"([4])", R"(ok {"revision":4})"},
        {R"([])", "invalid length 0, expected struct ScanScopeStartParams with 1 element"},
        {R"([4,5])", "invalid length 2, expected fewer elements in array", "trailing characters"},
        {R"({"revision":4.0})", "invalid type: floating point `4.0`, expected u64"},
        {R"(4)", "invalid type: integer `4`, expected struct ScanScopeStartParams"},
        {R"({"revision":4,"revision":5})", R"(ok {"revision":5})", "duplicate field `revision`"},
    });
    EXPECT_EQ(written(ScanScopeSetParams{.revision = 9, .changes = {{"", false}, {"src", true}}}),
              R"({"changes":[{"path":"","selected":false},{"path":"src","selected":true}],"revision":9})");
    // Zero is an ordinary revision and is written out, not treated as unset.
    EXPECT_EQ(written(ScanScopeStartParams{.revision = 0}), R"({"revision":0})");
}

} // namespace
} // namespace tavix::studio::loops_wire
