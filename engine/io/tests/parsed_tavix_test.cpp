/*
 * Checks how a parsed specification, its transition rules and its guard conjuncts are read from
 * JSON, including the exact error messages and their positions. Tables cover small accepted and
 * rejected inputs; a fuller specification made with the IR builder serves the tests on equal
 * forms, stream reading, branch ids and copying. That specification is produced once as object
 * text, and the array form is derived from it, so both describe the same content. The last tests
 * cover rules and conjuncts on their own, with their defaults and the way back from written text.
 */
#include "engine/io/parsed_tavix.hpp"

#include "testing/ir_builder/ir_builder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace tavix::engine::io {
namespace {

// A stand-in for the engine's standard-input records, which carry the record under "parsed".
struct Input {
    ParsedTavix parsed;
};

} // namespace
} // namespace tavix::engine::io

// A specialization has to stand in a namespace that encloses `tavix::json`, so the test's own
// namespaces are closed before it and opened again after it.
template <> struct tavix::json::Record<tavix::engine::io::Input> {
    using T = tavix::engine::io::Input;
    static constexpr std::string_view name = "Input";
    static constexpr auto fields = entries(field<&T::parsed>("parsed"));
};

namespace tavix::engine::io {
namespace {

// Must not contain a capital E, or the replacement loop in `with` would never end.
constexpr std::string_view kE = R"({"kind":"bool","id":1,"value":true})";

// Replaces each capital E in the pattern, searching from the start again after each replacement. A
// key or string with a capital E would be changed too, so patterns have to avoid the letter
// elsewhere.
std::string with(std::string_view pattern) {
    std::string out(pattern);
    for (std::size_t at; (at = out.find('E')) != std::string::npos;) out.replace(at, 1, kE);
    return out;
}

// Reduces a successful read to "ok", so the tables using it check acceptance and error text but
// not the content of the record.
template <typename T> std::string read_message(const std::string& text) {
    auto got = json::from_text<T>(text);
    return got ? std::string("ok") : got.error().message;
}

// The tables for rules and conjuncts use this struct as well, but pass their input on without
// expanding E.
struct Case {
    std::string_view input; // every E stands for one small expression
    std::string_view expected;
};

// In the object form init, step, invariants, observations and table are required in any order.
// When several are missing, the first in the record's own order is named: without invariants and
// table, the message is about invariants. The other lists may be absent but not null. Unknown
// members are skipped, yet they must still be valid JSON, as the broken "source" shows.
TEST(ParsedTavix, ReadingCases) {
    // The array form has nine positions with the table last. `[E,E,[],[E]]` supplies four;
    // positions five to eight are optional lists and take their defaults, so the read fails only
    // at the table, with eight elements counted. `[E,E,[]]` already fails at the required
    // observations and reports 3.
    const std::vector<Case> cases = {
        {R"({"init":E,"step":E,"invariants":[],"observations":[],"table":{}})", "ok"},
        {R"({"table":{},"observations":[E],"invariants":[E],"step":E,"init":E})", "ok"},
        {R"({})", "missing field `init`"},
        {R"({"init":E,"step":E,"observations":[],"table":{}})", "missing field `invariants`"},
        {R"({"init":E,"step":E,"observations":[]})", "missing field `invariants`"},
        {R"({"init":E,"step":E,"invariants":[],"observations":[]})", "missing field `table`"},
        {R"({"init":E,"step":E,"step":E,"invariants":[],"observations":[],"table":{}})", "duplicate field `step`"},
        {R"({"init":E,"step":E,"invariants":[],"observations":[],"table":{},"state_constraints":null})",
         "invalid type: null, expected a sequence"},
        {R"({"init":E,"step":E,"invariants":5,"observations":[],"table":{}})",
         "invalid type: integer `5`, expected a sequence"},
        {R"({"init":E,"step":E,"invariants":[],"observations":[],"table":{},"source":{"a":[1,null]}})", "ok"},
        {R"({"init":E,"step":E,"invariants":[],"observations":[],"table":{},"source":[1,}})", "expected value"},
        {R"({"init":E,"step":E,"invariants":[],"observations":[],"table":{},"action_observations":["a",1]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"init":E,"step":E,"invariants":[],"observations":[],"table":{},"symmetry":["a"]})",
         "invalid type: string \"a\", expected internally tagged enum TavixEx"},
        {R"({"init":5,"step":E,"invariants":[],"observations":[],"table":{}})",
         "invalid type: integer `5`, expected internally tagged enum TavixEx"},
        {R"({"init":E,"step":E,"invariants":[],"observations":[],"table":{},"transition_rules":null})",
         "invalid type: null, expected a sequence"},
        {R"({"init":E,"step":E,"invariants":[],"observations":[],"table":{},"transition_rules":[5]})",
         "invalid type: integer `5`, expected struct TransitionRule"},
        {R"([E,E,[],[],[],[],[],[],{}])", "ok"},
        {R"([E,E,[],[E]])", "invalid length 8, expected struct ParsedTavix with 9 elements"},
        {R"([E,E,[]])", "invalid length 3, expected struct ParsedTavix with 9 elements"},
        {R"([])", "invalid length 0, expected struct ParsedTavix with 9 elements"},
        {R"([E,E,[],[],[],[],[],[],{},1])", "trailing characters"},
        {R"("spec")", "invalid type: string \"spec\", expected struct ParsedTavix"},
        {R"(null)", "invalid type: null, expected struct ParsedTavix"},
        {R"(5)", "invalid type: integer `5`, expected struct ParsedTavix"},
        {R"(true)", "invalid type: boolean `true`, expected struct ParsedTavix"},
        {"", "EOF while parsing a value"},
        {"  \n\t", "EOF while parsing a value"},
        {R"({"init":E,"step":E,"invariants":[],"observations":[],"table":{})", "EOF while parsing an object"},
    };
    // The failure note prints the short pattern with its E, not the expanded text.
    for (const auto& c : cases) EXPECT_EQ(read_message<ParsedTavix>(with(c.input)), c.expected) << c.input;
}

TEST(ParsedTavix, ErrorsCarryTheirPlace) {
    auto got = json::from_text<ParsedTavix>("{\n  \"init\": 5}");
    ASSERT_FALSE(got);
    // Lines and columns count from 1. On the second line two spaces, the quoted key, the colon and
    // a space fill columns 1 to 10, so the 5 stands in column 11.
    EXPECT_EQ(got.error().to_string(),
              "invalid type: integer `5`, expected internally tagged enum TavixEx at line 2 column 11");
    // The same record inside a larger document: the place is counted in that document.
    auto inner = json::from_text<Input>("{\"parsed\":{\n  \"init\": 5}}");
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().message, got.error().message);
    EXPECT_EQ(inner.error().line, 2u);
    // A missing element has no text of its own to point at, but the error must still carry a
    // position.
    auto short_array = json::from_text<ParsedTavix>(with("[E,E,[],[]]"));
    ASSERT_FALSE(short_array);
    EXPECT_TRUE(short_array.error().has_position());
}

// A record with every part filled, built as the compiler would.
struct Built {
    // One specification in two spellings: `text` is the object form and `array_text` the form by
    // position.
    std::string text;
    std::string array_text;
};

// Describes a counter that starts at 0, grows by one in each step and has the invariant x < 5.
// Each optional list gets at least one entry, so that a list lost by a reader shows up in the
// comparisons.
Built build_spec() {
    testing::ir::IrBuilder b;
    b.module("m");
    b.var("x");
    // The lambda captures nothing and must use the builder handed to it, which hides the outer
    // `b`.
    b.def("init", engine::ir::OpQualifier::Action, [](auto& b) {
        return b.app("assign", {b.name("x"), b.integer(0)});
    });
    b.def("step", engine::ir::OpQualifier::Action, [](auto& b) {
        return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})});
    });
    testing::ir::ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants = {b.app("ilt", {b.name("x"), b.integer(5)})};
    spec.observations = {b.name("x")};
    spec.state_constraints = {b.boolean(true)};
    spec.symmetry = {b.str("S")};
    spec.action_observations = {"step"};
    // Both rules carry the same id on purpose, to show that rules are not merged by id. Their
    // branch ids 7, 9, 7 and -1, 9 hold a repeat, an overlap and a negative number for the test of
    // the union.
    spec.transition_rules = {json::parse(R"({"id":"4|","action":"step","guard":"true","label":"step",
                                             "branchIds":[7,9,7],"guardTree":{"op":"and","args":[1,[2]]}})")
                                 .value(),
                             json::parse(R"({"id":"4|","action":"step","guard":"g","label":"again",
                                             "branchIds":[-1, 9]})")
                                 .value()};
    Built out;
    out.text = b.parsed_json(spec);
    auto object = json::parse(out.text).value();
    json::Json array = json::Json::array();
    // This order is the array form's order, so it must match the record's positions; the table
    // follows as the ninth element.
    for (const char* key : {"init", "step", "invariants", "observations", "state_constraints", "symmetry",
                            "action_observations", "transition_rules"})
        array.push_back(object.at(key));
    // The table keeps its text: its order is meaningful and JSON values sort their members.
    const auto at = out.text.find("\"table\":");
    // The search text has 8 characters, so the table starts at `at + 8`. Taking 9 off the
    // remaining length also drops the record's closing brace. This works only while the table is
    // the last member and no space follows its colon.
    const std::string table = out.text.substr(at + 8, out.text.size() - at - 9);
    std::string prefix = json::to_compact(array);
    // Removes the closing bracket, so that the table can be appended before a new one.
    prefix.pop_back();
    out.array_text = prefix + "," + table + "]";
    return out;
}

TEST(ParsedTavix, ObjectAndArrayFormsAgree) {
    const Built built = build_spec();
    auto object = json::from_text<ParsedTavix>(built.text);
    ASSERT_TRUE(object) << object.error().to_string();
    auto array = json::from_text<ParsedTavix>(built.array_text);
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(*object, *array);

    // The sizes show that the two equal records are really filled; two readers that both dropped a
    // list would still agree with each other.
    EXPECT_EQ(object->invariants.size(), 1u);
    EXPECT_EQ(object->state_constraints.size(), 1u);
    EXPECT_EQ(object->symmetry.size(), 1u);
    EXPECT_EQ(object->action_observations, std::vector<std::string>{"step"});
    ASSERT_EQ(object->transition_rules.size(), 2u); // same id twice: both kept, in order
    EXPECT_EQ(object->transition_rules[1].label, "again");
    EXPECT_FALSE(object->table.empty());

    // Other sources give the same record.
    auto value = json::parse(built.text).value();
    // This read and the next start from a parsed value, which sorts its members, so the table's
    // order in the text does not reach them. They are checked for success, while the wrapped read
    // from text is compared in full.
    auto from_value = json::from_json<ParsedTavix>(value);
    ASSERT_TRUE(from_value) << from_value.error().to_string();
    auto from_content = json::from_content<ParsedTavix>(json::Content::from_json(value));
    ASSERT_TRUE(from_content) << from_content.error().to_string();
    // An unknown member before the record must be skipped without disturbing what follows.
    auto wrapped = json::from_text<Input>("{\"other\":1,\"parsed\":" + built.text + "}");
    ASSERT_TRUE(wrapped) << wrapped.error().to_string();
    EXPECT_EQ(wrapped->parsed, *object);
}

// The pipe carries a second JSON value after the record. Reading one record must succeed although
// more text follows it.
TEST(ParsedTavix, ReadsFromAStream) {
    const Built built = build_spec();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string text = built.text + " {\"next\":1}";
    // The whole text is written before anyone reads, on the same thread, so it has to fit into the
    // pipe's buffer; with a larger specification the write would block forever.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    // The write end is closed by now, so a reader that asks for more input meets the end of the
    // stream instead of waiting.
    auto reader = json::TextReader::from_fd(fds[0]);
    auto got = json::from_reader<ParsedTavix>(reader);
    ::close(fds[0]);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, json::from_text<ParsedTavix>(built.text).value());
}

// The rules list 7, 9, 7 and -1, 9. Repeats within a rule and across rules count once, which
// leaves three ids.
TEST(ParsedTavix, GuardBranchIdsAreTheUnionOfAllRules) {
    const Built built = build_spec();
    auto spec = json::from_text<ParsedTavix>(built.text).value();
    const auto ids = spec.guard_branch_ids();
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_TRUE(ids.contains(7));
    EXPECT_TRUE(ids.contains(9));
    EXPECT_TRUE(ids.contains(UINT64_MAX)); // -1 read as a signed id, used as an unsigned one
    spec.transition_rules.clear();
    EXPECT_TRUE(spec.guard_branch_ids().empty());
}

TEST(ParsedTavix, DeepCopyIsEqualAndIndependent) {
    const auto spec = json::from_text<ParsedTavix>(build_spec().text).value();
    ParsedTavix copy = spec.deep_copy();
    EXPECT_EQ(copy, spec);
    // Changes both an expression list and a value deep inside a JSON tree, because a shallow copy
    // could share either of them with the original.
    copy.invariants.push_back(copy.init);
    copy.transition_rules[0].guard_tree["op"] = "or";
    EXPECT_NE(copy, spec);
    EXPECT_EQ(spec.invariants.size(), 1u);
    EXPECT_EQ(spec.transition_rules[0].guard_tree["op"], "and");

    // A copy taken to another thread and released there leaves the record as it was.
    const ParsedTavix reference = spec.deep_copy();
    // The copy is made on this thread during the capture and then belongs to the closure;
    // `mutable` lets the body change it.
    std::thread other([copy = spec.deep_copy()]() mutable {
        copy.invariants.clear();
        copy.table = {};
    });
    other.join();
    // The reference was taken before the thread started, so a change that leaked back into the
    // record would show here.
    EXPECT_EQ(spec, reference);
}

TEST(ParsedTavix, DeepNestingIsAcceptedWithoutTheUsualLimit) {
    std::string deep = "{\"kind\":\"bool\",\"id\":1,\"value\":true}";
    // Each round adds an object and its "args" array, so 300 rounds nest about 600 JSON levels,
    // far beyond the default limit.
    for (int i = 0; i < 300; ++i) deep = "{\"kind\":\"app\",\"id\":2,\"opcode\":\"not\",\"args\":[" + deep + "]}";
    const std::string text = "{\"init\":" + deep + R"(,"step":{"kind":"bool","id":3,"value":true},)" +
                             R"("invariants":[],"observations":[],"table":{}})";
    EXPECT_FALSE(json::from_text<ParsedTavix>(text)); // the reader's default limit of 128 levels
    // The higher limit applies only when the caller passes it, so code that reads deep
    // specifications has to ask for it.
    auto got = json::from_text<ParsedTavix>(text, json::kDeepNestingLimit);
    EXPECT_TRUE(got) << got.error().to_string();
}

// ---- rules and conjuncts ----------------------------------------------------------------

TEST(TransitionRule, ReadingCases) {
    // The array form has twelve positions. `["a","s","g"]` fails with length 10 because positions
    // four to ten may be absent while the label, the eleventh, is required. Eleven elements are
    // enough, as the last one is optional. The id 9223372036854775808 is one above the largest
    // signed 64-bit number and is refused as an invalid value.
    const std::vector<Case> cases = {
        {R"({"id":"a","action":"s","guard":"g","label":"l"})", "ok"},
        {R"({"id":"a","action":"s","guard":"g","label":"l","reached":true})", "ok"},
        {R"({"label":"l"})", "missing field `id`"},
        {R"({"id":"a","guard":"g","label":"l"})", "missing field `action`"},
        {R"({"id":"a","action":"s","label":"l"})", "missing field `guard`"},
        {R"({"id":"a","action":"s","guard":"g"})", "missing field `label`"},
        {R"({"id":"a","id":"b","action":"s","guard":"g","label":"l"})", "duplicate field `id`"},
        {R"({"id":1,"action":"s","guard":"g","label":"l"})", "invalid type: integer `1`, expected a string"},
        {R"({"id":"a","action":"s","guard":"g","label":"l","guardIds":null})",
         "invalid type: null, expected a sequence"},
        {R"({"id":"a","action":"s","guard":"g","label":"l","writes":"x"})",
         "invalid type: string \"x\", expected a sequence"},
        {R"({"id":"a","action":"s","guard":"g","label":"l","guardIds":[1,"x"]})",
         "invalid type: string \"x\", expected i64"},
        {R"({"id":"a","action":"s","guard":"g","label":"l","branchIds":[1.5]})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"id":"a","action":"s","guard":"g","label":"l","branchIds":[9223372036854775808]})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":"a","action":"s","guard":"g","label":"l","guardConjuncts":null})",
         "invalid type: null, expected a sequence"},
        {R"({"id":"a","action":"s","guard":"g","label":"l","guardConjuncts":[{"id":1}]})", "missing field `text`"},
        {R"(["a","s","g",null,[],[],null,[],[],[],"l"])", "ok"},
        {R"(["a","s","g",null,[],[],null,[],[],[],"l",{"x":1}])", "ok"},
        {R"(["a","s","g"])", "invalid length 10, expected struct TransitionRule with 12 elements"},
        {R"([])", "invalid length 0, expected struct TransitionRule with 12 elements"},
        {R"(["a","s","g",null,[],[],null,[],[],[],"l",null,1])", "trailing characters"},
        {R"(5)", "invalid type: integer `5`, expected struct TransitionRule"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_message<TransitionRule>(std::string(c.input)), c.expected) << c.input;
}

TEST(GuardConjunct, ReadingCases) {
    // Integers must be written as integers: 1.0 and 1e3 are refused although their values are
    // whole. The two flags may be absent, also at the end of an array, but null is not accepted
    // for them.
    const std::vector<Case> cases = {
        {R"({"id":1,"text":"x > 0"})", "ok"},
        {R"({"id":-3,"text":"t","negated":true,"droppable":false})", "ok"},
        {R"({"text":"t"})", "missing field `id`"},
        {R"({"id":1})", "missing field `text`"},
        {R"({"id":1,"text":"t","droppable":null})", "invalid type: null, expected a boolean"},
        {R"({"id":1,"text":"t","negated":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"id":1.0,"text":"t"})", "invalid type: floating point `1.0`, expected i64"},
        {R"({"id":1e3,"text":"t"})", "invalid type: floating point `1000.0`, expected i64"},
        {R"({"id":1,"text":"t","text":"u"})", "duplicate field `text`"},
        {R"([1,"t"])", "ok"},
        {R"([1,"t",true,true])", "ok"},
        {R"([1])", "invalid length 1, expected struct GuardConjunct with 4 elements"},
        {R"([1,"t",true,true,true])", "trailing characters"},
        {R"("c")", "invalid type: string \"c\", expected struct GuardConjunct"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_message<GuardConjunct>(std::string(c.input)), c.expected) << c.input;
}

// Absent lists become empty and absent flags false. The guard tree, the updates and the path
// conditions hold JSON of any shape and are null when absent, which is why an explicit null is
// allowed for them but not for the lists.
TEST(TransitionRule, DefaultsAndFreeFormMembers) {
    auto rule = json::from_text<TransitionRule>(R"({"id":"1.2|3","action":"s","guard":"g","label":"l"})").value();
    EXPECT_TRUE(rule.guard_tree.is_null());
    EXPECT_TRUE(rule.updates.is_null());
    EXPECT_TRUE(rule.path_conds.is_null());
    EXPECT_TRUE(rule.guard_ids.empty() && rule.writes.empty() && rule.transition_ids.empty() &&
                rule.branch_ids.empty() && rule.guard_conjuncts.empty());
    // An explicit null equals absence.
    EXPECT_EQ(json::from_text<TransitionRule>(R"({"id":"1.2|3","action":"s","guard":"g","label":"l","updates":null})")
                  .value(),
              rule);

    auto conjunct = json::from_text<GuardConjunct>(R"({"id":4,"text":"t"})").value();
    EXPECT_FALSE(conjunct.negated);
    EXPECT_FALSE(conjunct.droppable);

    // Plain numbers, strings and null have to pass as unchanged as nested objects do.
    for (const char* tree : {"7", "\"text\"", "null", R"({"a":[{"b":{"c":[1,2.5,"x",null,true]}}]})"}) {
        const std::string text =
            std::string(R"({"id":"a","action":"s","guard":"g","label":"l","guardTree":)") + tree + "}";
        auto got = json::from_text<TransitionRule>(text).value();
        EXPECT_EQ(got.guard_tree, json::parse(tree).value()) << tree;
    }
}

TEST(TransitionRule, ReadsBackWhatItWrites) {
    // The values follow the declaration order, which is also the order of the array form. No
    // member is left at its default, so one that is lost in writing or reading breaks the
    // equality.
    TransitionRule rule{"1|2.3",
                        "step",
                        "x > 0",
                        json::parse(R"({"op":"gt"})").value(),
                        {-5, 6},
                        {"x", "y"},
                        json::parse("[1,2]").value(),
                        {8},
                        {2, 3},
                        {{11, "x > 0", true, false}, {12, "y", false, true}},
                        "step when x > 0",
                        json::Json("p")};
    auto written = json::to_json(rule);
    ASSERT_TRUE(written);
    EXPECT_EQ(json::from_json<TransitionRule>(*written).value(), rule);
    EXPECT_EQ(json::from_text<TransitionRule>(json::to_compact(*written)).value(), rule);
    // Unlike `to_json`, whose values sort their members, this writer keeps the record's own order.
    auto ordered = json::to_text_ordered(rule).value();
    // The first 42 characters reach into the third member, enough to show id, action and guard in
    // that order; sorted output would start with "action".
    EXPECT_EQ(ordered.substr(0, 42), R"({"id":"1|2.3","action":"step","guard":"x >)");
    EXPECT_EQ(json::from_text<TransitionRule>(ordered).value(), rule);
}

} // namespace
} // namespace tavix::engine::io
