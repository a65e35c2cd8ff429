// Reading tool arguments: the exact failure texts of the readers and of parse_args, as rows.
#include "studio/core/mcp/catalog/args.hpp"

#include <gtest/gtest.h>

using namespace tavix::studio::mcp;
using namespace tavix::studio::mcp::catalog;
using tavix::json::Json;

namespace {

// Reads raw JSON tool arguments into typed records and pins the exact refusal text for each kind
// of mistake. Row tables go through one template helper that parses a row's text, hands it to
// parse_args and compares the whole message, so a change of wording in a reader shows up here. The
// remaining tests cover the way back, from a record to params with to_params, and the search for
// leaked call markup, which runs before any field is read and answers with its own message and no
// hint.
struct Row {
    const char* arguments;
    const char* error; // the reader's text after "{tool}: invalid arguments — "; nullptr: reads
};

// T alone picks the reader; the tool name only ends up in the message prefix, so a row still
// passes if the two are mismatched as long as both sides use the same name. The failing ASSERT
// returns from this helper, not from the test: the rest of that table is skipped and the next
// check_rows call still runs.
template <typename T> void check_rows(std::string_view tool, std::initializer_list<Row> rows) {
    for (const auto& row : rows) {
        auto got = parse_args<T>(tool, Json::parse(row.arguments));
        if (!row.error) {
            EXPECT_TRUE(got) << tool << " " << row.arguments << ": " << (got ? "" : got.error().message);
            continue;
        }
        // Has to stop here, because the lines below read the error, which exists only when the
        // parse failed.
        ASSERT_FALSE(got) << tool << " " << row.arguments;
        EXPECT_EQ(got.error().message, std::string(tool) + ": invalid arguments — " + row.error) << row.arguments;
        // Each reader failure carries the same word and hint, whatever the text. Only the
        // leaked-markup refusal further down differs, by having no hint.
        EXPECT_EQ(got.error().word(), "malformed");
        EXPECT_EQ(got.error().next, hint::kMalformed);
    }
}

} // namespace

TEST(ToolArgs, PlainRecords) {
    // A record reads from an object or from an array in field order. The two differ on optional
    // fields: an object may leave cursor out, but an array must spell it as null, so one element
    // is too short and three are too long.
    check_rows<ReadRunArgs>("read_run",
                            {
                                {R"({"runId":"run-1"})", nullptr},
                                {R"({"runId":"run-1","cursor":null})", nullptr},
                                {R"(["run-1",null])", nullptr},
                                {R"(["run-1"])", "invalid length 1, expected struct ReadRunArgs with 2 elements"},
                                {R"(["run-1",null,3])", "invalid length 3, expected fewer elements in array"},
                                {R"({})", "missing field `runId`"},
                            });
    // In the second row both members have the wrong type, yet the error is about folders: members
    // are read in sorted key order, where folders comes before runId, not in the order they were
    // written.
    check_rows<RetryWithFoldersArgs>(
        "retry_with_folders", {
                                  {R"({})", "missing field `runId`"},
                                  {R"({"runId":5,"folders":"x"})", "invalid type: string \"x\", expected a sequence"},
                              });
    // An empty string is a valid folder to the reader. A bad element is reported by its own value,
    // without its index.
    check_rows<SetupProjectArgs>("setup_project",
                                 {
                                     {R"({"folders":[""]})", nullptr},
                                     {R"({"folders":["a",3]})", "invalid type: integer `3`, expected a string"},
                                 });
    // definition has a default but is not optional: leaving it out works in both forms, while an
    // explicit null is refused in both.
    check_rows<DefineComponentArgs>("define_component",
                                    {
                                        {R"({})", nullptr},
                                        {R"([])", nullptr},
                                        {R"(["x"])", nullptr},
                                        {R"({"definition":null})", "invalid type: null, expected a string"},
                                        {R"([null])", "invalid type: null, expected a string"},
                                    });
    // Positional arguments may stop early only before defaulted fields. In [null] the null fills
    // the optional components and skipModeling takes its default; in [] even components has no
    // element, so the length is refused.
    check_rows<RunWorkflowArgs>("run_workflow",
                                {
                                    {R"({})", nullptr},
                                    {R"([null])", nullptr},
                                    {R"([])", "invalid length 0, expected struct RunWorkflowArgs with 2 elements"},
                                    {R"({"skipModeling":null})", "invalid type: null, expected a boolean"},
                                    {R"({"skipModeling":"true"})", "invalid type: string \"true\", expected a boolean"},
                                });
    check_rows<RunStateAtArgs>("run_state_at", {{R"(["main",["cart"]])", nullptr}});
    check_rows<ProjectSnapshotArgs>("export_project",
                                    {{R"({"path":7})", "invalid type: integer `7`, expected path string"}});
    // Names match by exact case and unknown members are ignored. Had "Component" matched, its 1
    // would have failed as a non-string.
    check_rows<DeleteComponentModelArgs>("delete_component_model",
                                         {{R"({"component":"cart","Component":1,"other":[1]})", nullptr}});
    // A record without fields accepts any object but only an empty array, and null does not count
    // as an empty record.
    check_rows<ReadQuestionsArgs>("read_questions",
                                  {
                                      {R"({})", nullptr},
                                      {R"({"any":1})", nullptr},
                                      {R"([])", nullptr},
                                      {R"([1])", "invalid length 1, expected fewer elements in array"},
                                      {R"(null)", "invalid type: null, expected struct ReadQuestionsArgs"},
                                  });
    // A choice may be a bare string or an object with one key whose value is null. An empty object
    // fails on its key count, before any variant name is looked at, and an array is refused
    // outright.
    check_rows<AnswerQuestionArgs>(
        "answer_question",
        {
            {R"({"requestId":"q","answer":{"once":null}})", nullptr},
            {R"({"requestId":"q","answer":{}})", "invalid value: map, expected map with a single key"},
            {R"({"requestId":"q","answer":["once"]})", "invalid type: sequence, expected string or map"},
            {R"({"requestId":"q","answer":"always"})",
             "unknown variant `always`, expected one of `once`, `run`, `reject`"},
        });
    // The empty components list passes here; the handler is what refuses it, as the handlers'
    // tests show. Variant names are case-sensitive, so one "Scan" fails the list although "scan"
    // before it was fine.
    check_rows<PipelineStatusArgs>(
        "read_pipeline_status",
        {
            {R"({"components":[]})", nullptr},
            {R"({"loops":["scan","Scan"]})",
             "unknown variant `Scan`, expected one of `scan`, `describe`, `modeling`, `remodel`, `intent`, `checker`, "
             "`triage`, `coverage`, `testing`, `proof`, `fixing`"},
        });
    // With just two variants the text reads "expected `a` or `b`"; longer lists say "expected one
    // of".
    check_rows<SettleDisputeArgs>("settle_dispute", {{R"({"issue":"i","keep":"later"})",
                                                      "unknown variant `later`, expected `earlier` or `proposed`"}});
}

TEST(ToolArgs, TaggedRecords) {
    // The tag is settled before the other members, wherever it stands: stage "nope" wins over a
    // component of 5. Members that belong to another stage are ignored in an object, so checker
    // accepts retriage. In an array the tag comes first and is not counted:
    // ["checker","cart",true] has length 2 where 1 fits. ["model","cart"] fails at length 1
    // because force must be given by position, though the object form defaults it.
    check_rows<RunStageArgs>(
        "run_stage",
        {
            {R"({"component":"cart","stage":"model"})", nullptr},
            {R"({"stage":"checker","component":"cart","force":true,"retriage":["x"]})", nullptr},
            {R"({"component":"cart"})", "missing field `stage`"},
            {R"({"stage":"Model","component":"cart"})",
             "unknown variant `Model`, expected one of `model`, `checker`, `triage`, `coverage`, `testing`, `proof`, "
             "`fixing`"},
            {R"({"stage":0,"component":"cart"})", "invalid type: integer `0`, expected variant identifier"},
            {R"({"stage":null})", "invalid type: null, expected variant identifier"},
            {R"({"stage":"triage"})", "missing field `component`"},
            {R"({"stage":"triage","component":5,"retriage":"x"})", "invalid type: integer `5`, expected a string"},
            {R"({"stage":"nope","component":5})",
             "unknown variant `nope`, expected one of `model`, `checker`, `triage`, `coverage`, `testing`, `proof`, "
             "`fixing`"},
            {R"({"stage":"testing","component":"cart","transitions":null})", nullptr},
            {R"(["checker","cart"])", nullptr},
            {R"(["checker","cart",true])", "invalid length 2, expected 1 element in sequence"},
            {R"(["model","cart"])", "invalid length 1, expected struct variant RunStageArgs::Model with 2 elements"},
            {R"([])", "missing field `stage`"},
            {R"(5)", "invalid type: integer `5`, expected internally tagged enum RunStageArgs"},
        });
    // Both name and code are missing; only the first in field order is reported.
    check_rows<EditComponentArgs>("edit_component",
                                  {{R"({"action":"add-property","component":"cart"})", "missing field `name`"}});
    // state must be a JSON integer from 0 to 4294967295, so 4294967296 is one too many, and 1.0 is
    // refused for being a floating point value although it is whole. Null counts as left out in an
    // object, but an array needs a slot for each field: tag, component, id, state and cursor make
    // five elements, and three elements are reported as length 2 since the tag is not counted.
    check_rows<ReadComponentEntryArgs>(
        "read_component_entry",
        {
            {R"({"kind":"issue","component":"cart","id":"i-1","state":0})", nullptr},
            {R"({"kind":"issue","component":"cart","id":"i","state":-1})", "invalid value: integer `-1`, expected u32"},
            {R"({"kind":"issue","component":"cart","id":"i","state":4294967296})",
             "invalid value: integer `4294967296`, expected u32"},
            {R"({"kind":"issue","component":"cart","id":"i","state":1.5})",
             "invalid type: floating point `1.5`, expected u32"},
            {R"({"kind":"issue","component":"cart","id":"i","state":1.0})",
             "invalid type: floating point `1.0`, expected u32"},
            {R"({"kind":"issue","component":"cart","id":"i","state":null})", nullptr},
            {R"({"kind":"source","component":"cart","name":"p"})", nullptr},
            {R"(["issue","cart","i"])",
             "invalid length 2, expected struct variant ReadComponentEntryArgs::Issue with 4 elements"},
            {R"(["issue","cart","i",null])",
             "invalid length 3, expected struct variant ReadComponentEntryArgs::Issue with 4 elements"},
            {R"(["issue","cart","i",null,null])", nullptr},
        });
}

TEST(ToolArgs, ReadVariantsAndWrittenParams) {
    auto model = parse_args<RunStageArgs>("run_stage", Json::parse(R"({"stage":"model","component":"cart"})"));
    ASSERT_TRUE(model);
    ASSERT_TRUE(std::holds_alternative<stage::Model>(*model));
    EXPECT_FALSE(std::get<stage::Model>(*model).force);

    auto issue = parse_args<ReadComponentEntryArgs>("read_component_entry",
                                                    Json::parse(R"({"kind":"issue","component":"c","id":"i"})"));
    ASSERT_TRUE(issue);
    // The tag is written back next to the variant's own members, and the unset state and cursor
    // are left out, not sent as null.
    EXPECT_EQ(to_params(*issue), Json::parse(R"({"component":"c","id":"i","kind":"issue"})"));
    EXPECT_EQ(to_params(PipelineStatusArgs{}), Json::object());
    PipelineStatusArgs only_components;
    // A set but empty list must survive the trip: it is written as [], while the unset one above
    // disappears.
    only_components.components = Strings{};
    EXPECT_EQ(to_params(only_components), Json::parse(R"({"components":[]})"));
    PipelineStatusArgs loops;
    loops.loops = std::vector<LoopName>{LoopName::Remodel, LoopName::Intent};
    // Enum values go out under the same lowercase names the reader accepts, in the order given.
    EXPECT_EQ(tavix::json::to_compact(to_params(loops)), R"({"loops":["remodel","intent"]})");
}

TEST(ToolArgs, LeakedMarkupIsRefusedBeforeReading) {
    // runId is valid and `a` is an unknown member the reader would ignore, so this refusal can
    // only come from the markup search. `b` occurs twice in the text and is listed once in the
    // message, in order of first appearance.
    auto got = parse_args<ReadRunArgs>(
        "read_run",
        Json::parse(R"({"runId":"x","a":"<parameter name=\"b\">1<parameter name=\"c\">2<parameter name=\"b\">"})"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().word(), "malformed");
    EXPECT_FALSE(got.error().next);
    EXPECT_EQ(got.error().message,
              "read_run: this call was MALFORMED and NOTHING was recorded — it switched out of JSON partway through, "
              "so the value of `a` has the rest of the call embedded in it as literal text and these arguments never "
              "arrived: `b`, `c`. Do not reword anything: the values you wrote were never read. Send the call ONE more "
              "time as a single JSON object with each of those as its own argument, and keep the long free-text "
              "fields SHORT — an over-long value is what tips a call into this state.");
    // The path joins object keys with dots and puts array indexes in brackets: y's element 1 is
    // the inner array, whose element 1 is the string. The second marker never closes its quote, so
    // "open" is not taken as a name.
    auto deep =
        malformed::find_break(Json::parse(R"({"x":{"y":[1,[0,"<parameter name=\"z\"> <parameter name=\"open"]]}})"));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->path, "x.y[1][1]");
    EXPECT_EQ(deep->names, std::vector<std::string>{"z"});
    // A string at the root has no key or index leading to it, which leaves the path empty.
    auto whole = malformed::find_break(Json("<parameter name=\"q\">"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->path, "");
}
