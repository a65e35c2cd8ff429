// Input schemas and the listing: the whole listing against its golden file, the flattened
// tagged records spelled out, and the clean-up rules as rows.
#include "studio/core/mcp/catalog/args.hpp"
#include "studio/core/mcp/catalog/schema.hpp"
#include "studio/core/mcp/catalog/tools.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace tavix::studio::mcp;
using namespace tavix::studio::mcp::catalog;
using tavix::json::Json;

namespace {
// Checks the tool listing agents see: the whole of it against a golden file, then descriptions,
// per-client visibility, time limits and chosen schemas written out by hand. The hand-written
// parts matter because the golden is produced by the code and would record a mistake as readily as
// a correct change. schema_of picks one tool's input schema from the fullest listing, the one for
// claude-code. The last two tests skip the listing and call scrub and flatten_tagged directly on
// small schemas; both change their argument in place.
Json schema_of(const std::string& tool) {
    for (const auto& t : listed_for("claude-code"))
        if (t["name"] == tool) return t["inputSchema"];
    // A tool that is not listed gives a null schema, so a comparison fails with a readable
    // difference.
    return nullptr;
}
} // namespace

TEST(Schema, ListingEqualsItsGolden) {
    const std::string path = std::string(TAVIX_MCP_TESTDATA) + "/tools_claude_code.json";
    Json listing = Json{{"tools", listed_for("claude-code")}};
    // With the variable set, the golden is rewritten from the current listing before it is read,
    // so that run passes whatever the listing says; the change has to be judged from the file's
    // diff. The stream is a temporary and closes at the end of this statement, which is why the
    // read below sees the complete text.
    if (std::getenv("TAVIX_UPDATE_GOLDENS")) std::ofstream(path) << listing.dump(2) << "\n";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Compared as parsed values: indentation and key order in the file do not matter, the order of
    // the tools does.
    EXPECT_EQ(Json::parse(text.str()), listing);
}

// The two tools only an interface sends, in the words agents read; the golden above is made
// from the code, so these are written out here.
TEST(Schema, TheInterfaceOnlyToolsSayWhoSendsThem) {
    std::map<std::string, std::string> described;
    // A tool missing from the listing later reads as an empty description from the map, which
    // fails the comparison below.
    for (const auto& t : listed_for("claude-code")) described[t["name"]] = t["description"];
    EXPECT_EQ(described["retry_with_folders"],
              "Run a finished run again for the steps that went without folders because no one answered, with the "
              "folders the person picked allowed and every other listed folder declined. Only an interface sends "
              "it, on the person's own action there, such as the folder checklist in the Claude Code, Pi or "
              "OpenCode Tavix pane. An agent never calls it on its own or on the person's behalf, even when asked "
              "to pick folders; Studio refuses every other client.");
    EXPECT_EQ(described["answer_question"],
              "Send the person's own answer to a question read_questions listed, with one of its choices. Only an "
              "interface sends it, on the person's own action there, such as the Claude Code extension's buttons. "
              "An agent never calls it on its own or on the person's behalf, even when asked to pick; Studio's "
              "Claude Code extension refuses such a call, and Studio refuses every other client. Returns answered: "
              "false when the question was already answered or is gone.");
}

TEST(Schema, ListingPerClient) {
    // The 23 tools in name order. The comparison is by position, so a new tool has to be added at
    // its sorted place, and the counts of 21 and 23 below move with it.
    const std::vector<std::string> all = {"answer_question",
                                          "cancel_run",
                                          "close_fixed_bug",
                                          "define_component",
                                          "delete_component_model",
                                          "edit_component",
                                          "export_project",
                                          "import_project",
                                          "read_component_entry",
                                          "read_component_summary",
                                          "read_pipeline_status",
                                          "read_project_dashboard",
                                          "read_project_runs",
                                          "read_project_summary",
                                          "read_questions",
                                          "read_run",
                                          "resume_paused",
                                          "retry_with_folders",
                                          "run_stage",
                                          "run_state_at",
                                          "run_workflow",
                                          "settle_dispute",
                                          "setup_project"};
    for (const char* client : {"claude-code", "tavix-studio-pi", "tavix-studio-opencode-tui"}) {
        std::vector<std::string> names;
        for (const auto& t : listed_for(std::string(client))) names.push_back(t["name"]);
        EXPECT_EQ(names, all) << client;
    }
    // Client names match exactly: no name, a shortened name and another letter case each get the
    // list without the two interface-only tools, 23 - 2 = 21.
    for (std::optional<std::string> client : {std::optional<std::string>(), std::optional<std::string>("claude"),
                                              std::optional<std::string>("Claude-Code")}) {
        auto listed = listed_for(client);
        EXPECT_EQ(listed.size(), 21u);
        for (const auto& t : listed) EXPECT_TRUE(t["name"] != "answer_question" && t["name"] != "retry_with_folders");
    }
    // A request that does not parse is treated like one from an unnamed client and still gets a
    // listing, not an error.
    EXPECT_EQ(tool_listing_for("not json")["tools"].size(), 21u);
    // The client's name is taken from params.clientInfo.name of the request.
    EXPECT_EQ(tool_listing_for(R"({"params":{"clientInfo":{"name":"claude-code"}}})")["tools"].size(), 23u);
    for (const auto& t : listed_for("claude-code")) {
        const std::string name = t["name"];
        std::int64_t ms = t["_meta"]["tavix.studio/timeLimitMs"];
        // Two minutes is the expected limit unless one of the lines below overrides it: 30
        // seconds, five minutes or half an hour. No tool is named in two of them, so their order
        // does not matter. A tool given another limit must be added here.
        std::int64_t want = 120'000;
        if (name == "read_run" || name == "read_project_runs" || name == "read_questions" || name == "answer_question")
            want = 30'000;
        if (name == "run_state_at" || name == "resume_paused") want = 300'000;
        if (name == "export_project" || name == "import_project") want = 1'800'000;
        EXPECT_EQ(ms, want) << name;
        for (const char* absent : {"title", "annotations", "outputSchema", "icons"}) EXPECT_FALSE(t.contains(absent));
        const Json& s = t["inputSchema"];
        // These are refused at the root only; properties inside keep their descriptions. No root
        // oneOf also means that each tagged record has really been flattened.
        for (const char* absent : {"$schema", "title", "description", "oneOf"})
            EXPECT_FALSE(s.contains(absent)) << name;
        EXPECT_EQ(s["type"], "object");
    }
    // The tool table itself holds all 23, so the two interface-only tools are hidden when listing,
    // not by being absent from the table.
    EXPECT_EQ(tools({}).size(), 23u);
}

// A few records' schemas written out from their field tables (type, presence, description)
// and the reshaping rules, not from the code: required fields in field order, optional and
// defaulted ones left out of "required", defaults and null types scrubbed away.
TEST(Schema, PlainRecordsReadAsTheirFieldTables) {
    // The \n sequences sit in raw strings, so it is the JSON parser that turns them into line
    // breaks. Key order is free, but required is an array and must follow field order. A record
    // with nothing required, such as define_component, has no required member at all, not an empty
    // one.
    const std::pair<const char*, const char*> rows[] = {
        {"setup_project", R"({"type": "object", "required": ["folders"], "properties": {
            "folders": {"type": "array", "items": {"type": "string"},
                        "description": "The repository-relative folders to scan, at least one; \"\" is the whole repository. They\nreplace the folders chosen before."}}})"},
        {"define_component", R"({"type": "object", "properties": {
            "definition": {"type": "string",
                           "description": "What the component is, in the person's own words. It may point at files, folders or\nsymbols, and may describe a behaviour that crosses several modules. Leave it out, or\nblank, for Studio to choose a component worth modeling that the project does not have."}}})"},
        {"read_run", R"({"type": "object", "required": ["runId"], "properties": {
            "runId": {"type": "string"},
            "cursor": {"type": "string", "description": "The previous page's nextCursor, read for the same run."}}})"},
        {"cancel_run", R"({"type": "object", "required": ["runId"], "properties": {
            "runId": {"type": "string"}, "component": {"type": "string"}}})"},
        {"run_workflow", R"({"type": "object", "properties": {
            "components": {"type": "array", "items": {"type": "string"},
                           "description": "Components to update. Omit for the project. An empty list is invalid."},
            "skipModeling": {"type": "boolean",
                             "description": "Run against the models as they are: no component is modeled or remodeled."}}})"},
        {"run_state_at", R"({"type": "object", "required": ["ref", "components"], "properties": {
            "ref": {"type": "string", "description": "A git revision: a branch, tag, or commit."},
            "components": {"type": "array", "items": {"type": "string"},
                           "description": "Components to read at that revision. Must not be empty."},
            "model": {"type": "boolean",
                      "description": "Model the components the model server's snapshot cannot answer for, which spends agent calls.\nPass it only once the person agreed."}}})"},
        {"close_fixed_bug", R"({"type": "object", "required": ["issue"], "properties": {
            "issue": {"type": "string",
                      "description": "The product-bug issue to close after Studio confirms that it is absent from the current code."}}})"},
        {"export_project", R"({"type": "object", "required": ["path"], "properties": {
            "path": {"type": "string", "description": "Absolute directory to write or read the project-state snapshot."}}})"},
    };
    for (const auto& [tool, want] : rows) EXPECT_EQ(schema_of(tool), Json::parse(want)) << tool;
}

// What the reshaping leaves nowhere in any listed schema.
TEST(Schema, NoSchemaKeepsWhatAgentsTripOver) {
    // A std::function held by name, because the lambda has to call itself. The second argument is
    // the dotted path shown on failure, such as read_run.cursor.
    std::function<void(const Json&, const std::string&)> walk = [&](const Json& v, const std::string& where) {
        if (v.is_array()) {
            for (const auto& e : v) walk(e, where);
            return;
        }
        if (!v.is_object()) return;
        EXPECT_FALSE(v.contains("format")) << where;
        EXPECT_FALSE(v.contains("default")) << where;
        // Only the value true is refused. False, or a schema for the extra members, says something
        // and may stay.
        EXPECT_FALSE(v.contains("additionalProperties") && v["additionalProperties"] == true) << where;
        if (v.contains("type") && v["type"].is_array()) {
            for (const auto& t : v["type"]) EXPECT_NE(t, "null") << where;
        }
        // The fallback is a JSON null, which is not equal to the string "null", so a schema
        // without a type passes.
        EXPECT_NE(v.value("type", Json()), "null") << where;
        if (v.contains("enum")) {
            for (const auto& e : v["enum"]) EXPECT_FALSE(e.is_null()) << where;
        }
        for (const auto& [key, member] : v.items()) {
            // Keys under properties are argument names, not schema keywords. Going straight to
            // their values lets an argument be called format or default without tripping the
            // checks above, and adds its name to the path.
            if (key == "properties" && member.is_object()) {
                for (const auto& [name, property] : member.items()) walk(property, where + "." + name);
            } else {
                // Scalars end up here too and return at once, being neither array nor object.
                walk(member, where);
            }
        }
    };
    for (const auto& t : listed_for("claude-code")) walk(t["inputSchema"], t["name"].get<std::string>());
}

TEST(Schema, TaggedRecordsFlatten) {
    // A member that each stage has, such as component, appears once without a note, and is
    // required because each stage needs it. A member of some stages only gets "Only for stage ..."
    // after its own description, or as its whole description if it had none. The tag's enum keeps
    // the order of the variants, and its description lists what each one needs, leaving out the
    // tag itself.
    EXPECT_EQ(schema_of("run_stage"), Json::parse(R"({
      "type": "object", "required": ["stage", "component"],
      "properties": {
        "stage": {"type": "string", "enum": ["model", "checker", "triage", "coverage", "testing", "proof", "fixing"],
                  "description": "`model` (needs component). `checker` (needs component). `triage` (needs component). `coverage` (needs component). `testing` (needs component). `proof` (needs component). `fixing` (needs component)."},
        "component": {"type": "string"},
        "force": {"type": "boolean", "description": "True runs the model stage although it failed twice in a row on unchanged inputs, which\nthe run would otherwise skip. Only for stage model."},
        "retriage": {"type": "array", "items": {"type": "string"}, "description": "Only for stage triage."},
        "transitions": {"type": "array", "items": {"type": "string"}, "description": "Only for stage testing."},
        "refix": {"type": "array", "items": {"type": "string"}, "description": "Only for stage fixing."}}})"));
    // name is needed by two of the four actions, so it appears once, its note lists both, and it
    // stays out of required. An agent learns that add-property needs it only from the action's
    // description.
    EXPECT_EQ(schema_of("edit_component"), Json::parse(R"({
      "type": "object", "required": ["action", "component"],
      "properties": {
        "action": {"type": "string", "enum": ["add-property", "remove-property", "add-test-file", "forget-test-requests"],
                   "description": "`add-property` (needs component, name, code). `remove-property` (needs component, name). `add-test-file` (needs component, path). `forget-test-requests` (needs component)."},
        "component": {"type": "string"},
        "name": {"type": "string", "description": "Only for action add-property, remove-property."},
        "code": {"type": "string", "description": "Only for action add-property."},
        "path": {"type": "string", "description": "Only for action add-test-file."}}})"));
    Json entry = schema_of("read_component_entry");
    EXPECT_EQ(entry["required"], Json::parse(R"(["kind", "component"])"));
    // A variant's own description follows its "needs" clause, which is where the text of the
    // former branches survives. Optional members are not listed as needed: issue names component
    // and id, but not state.
    EXPECT_EQ(entry["properties"]["kind"]["description"],
              "`property` (needs component, name). A property's Tavix definition. `source` (needs component). The "
              "component's whole spec file. `issue` (needs component, id). An issue's trace as its steps, or one "
              "state of it, and triage's reasoning. `transition` (needs component, fingerprint). A transition's rule "
              "and the tests that reach it, with why. `fix` (needs component, id). A fix's patch and explanation, by "
              "fix id; by issue id, why the fixing loop left that issue unfixed. `proof` (needs component, id). A "
              "product bug's proof test source, by the id of the finding triage judged or the bug it handed on.");
    // No "Only for" note here, just as for component. Being optional, cursor is still missing from
    // required and from the "needs" clauses.
    EXPECT_EQ(entry["properties"]["cursor"], Json::parse(R"({"type": "string"})"));
    EXPECT_EQ(entry["properties"]["component"], Json::parse(R"({"type": "string"})"));
    EXPECT_EQ(entry["properties"]["name"]["description"], "Only for kind property.");
    // Kinds are named in the order of the enum.
    EXPECT_EQ(entry["properties"]["id"]["description"], "Only for kind issue, fix, proof.");
    EXPECT_EQ(entry["properties"]["fingerprint"]["description"], "Only for kind transition.");
    // The minimum survives the scrub, which drops only the format, and the note is added after the
    // member's own sentence.
    EXPECT_EQ(
        entry["properties"]["state"],
        Json::parse(
            R"({"type": "integer", "minimum": 0, "description": "One state of the trace, 0 being init, in place of its steps. Only for kind issue."})"));
    // The member's description replaces its type's, as for every other member.
    EXPECT_EQ(schema_of("settle_dispute")["properties"]["keep"]["description"], "The person's answer.");
    EXPECT_EQ(schema_of("answer_question")["properties"]["answer"]["description"],
              "The person's answer: run the call this time, run every call outside the copy until the\nrun ends, or "
              "refuse it. Only one of the question's choices is taken.");
    // A record without fields keeps neither an empty properties nor an empty required.
    EXPECT_EQ(schema_of("read_questions"), Json::parse(R"({"type": "object"})"));
    // The same eleven names in the same order as the reader's "unknown variant" text in the
    // argument tests, so a new loop changes both.
    EXPECT_EQ(
        schema_of("read_pipeline_status")["properties"]["loops"]["items"],
        Json::parse(
            R"({"type":"string","enum":["scan","describe","modeling","remodel","intent","checker","triage","coverage","testing","proof","fixing"]})"));
    // reads() gives the argument names over all variants together, tag included. If run_stage were
    // missing from the table the set would stay empty and fail the comparison.
    std::set<std::string> names;
    for (const auto& t : tools({}))
        if (t.name == "run_stage") names = t.reads();
    EXPECT_EQ(names, (std::set<std::string>{"component", "force", "refix", "retriage", "stage", "transitions"}));
}

TEST(Schema, ScrubRows) {
    // Dropping null from a type list leaves a plain string if one type remains, a list if two do
    // and an empty list if none does; a type that is the bare string "null" is left as it is. An
    // enum that is not an array is not touched. additionalProperties goes only when true, and a
    // schema in its place is scrubbed in turn. In the row with arguments called default and
    // format, the arguments stay and just the keywords inside them go. The last row shows that
    // items, oneOf and anyOf are followed to any depth.
    const std::pair<const char*, const char*> rows[] = {
        {R"({"type":["boolean","null"]})", R"({"type":"boolean"})"},
        {R"({"type":["string","integer","null"]})", R"({"type":["string","integer"]})"},
        {R"({"type":["string","null","integer"]})", R"({"type":["string","integer"]})"},
        {R"({"type":["null"]})", R"({"type":[]})"},
        {R"({"type":"null"})", R"({"type":"null"})"},
        {R"({"enum":["a",null]})", R"({"enum":["a"]})"},
        {R"({"enum":"x"})", R"({"enum":"x"})"},
        {R"({"additionalProperties":true})", R"({})"},
        {R"({"additionalProperties":false})", R"({"additionalProperties":false})"},
        {R"({"additionalProperties":{"type":"string","format":"x"}})", R"({"additionalProperties":{"type":"string"}})"},
        {R"({"properties":{"default":{"type":"string","default":"a"},"format":{"format":"u"}}})",
         R"({"properties":{"default":{"type":"string"},"format":{}}})"},
        {R"({"items":{"oneOf":[{"anyOf":[{"format":"f","default":1}]}]}})", R"({"items":{"oneOf":[{"anyOf":[{}]}]}})"},
    };
    for (const auto& [in, out] : rows) {
        Json s = Json::parse(in);
        scrub(s);
        EXPECT_EQ(s, Json::parse(out)) << in;
    }
}

TEST(Schema, FlattenLeavesOtherShapesAlone) {
    // Flattening needs a non-empty oneOf array at the root whose branches each have a property
    // with a const to serve as the tag. The rows break this one at a time: no oneOf, an empty one,
    // an object in its place, a branch without a const, a second branch without one, and a fitting
    // oneOf that sits under a property instead of the root. Each must come back exactly as it went
    // in, not half changed.
    const char* unchanged[] = {
        R"({"type":"object"})",
        R"({"oneOf":[]})",
        R"({"oneOf":{"a":1}})",
        R"({"oneOf":[{"properties":{"k":{"type":"string"}}}]})",
        R"({"oneOf":[{"properties":{"k":{"const":"a"}}},{"properties":{"k":{"type":"string"}}}]})",
        R"({"properties":{"p":{"oneOf":[{"properties":{"k":{"const":"a"}}}]}}})",
    };
    for (const char* in : unchanged) {
        Json s = Json::parse(in);
        flatten_tagged(s);
        EXPECT_EQ(s, Json::parse(in)) << in;
    }
    // The single branch requires only its tag, and the tag is not counted among what a variant
    // needs, so the list in the description is empty.
    Json only_tag = Json::parse(
        R"({"oneOf":[{"type":"object","properties":{"k":{"type":"string","const":"a"}},"required":["k"]}]})");
    flatten_tagged(only_tag);
    EXPECT_EQ(only_tag["properties"]["k"]["description"], "`a` (needs ).");
}
