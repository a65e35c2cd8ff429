/*
 * Checks reading and writing of the coverage view, from a transition with its conditions and
 * updates up to the view that gathers covered transitions and test requests. The inner records are
 * tested first, and shared JSON snippets of a rule and a name are then put together into larger
 * inputs. Most cases run through check_table, which compares a parsed value and raw text. Syntax
 * errors, positions and deep nesting exist in text alone and so call the text reader directly.
 * Writing is checked last and ends in a round trip of a filled view.
 */
#include "studio/wire/records/coverage.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::records {
namespace {

using namespace tavix::testing::records;

// A transition given just its required `fingerprint`, `action`, `guard` and `label`, as written
// back: nine of its ten members, with `id` left out because it is unset. Tests that need the bare
// JSON drop the three characters of "ok " with substr(3), so the prefix must keep that length.
constexpr std::string_view kMinimalTransition =
    R"(ok {"action":"a","actions":[],"fingerprint":"f","guard":"g","guardConjuncts":[],"label":"l",)"
    R"("pathConds":[],"updates":[],"writes":[]})";

// The array order is fingerprint, id, action, actions, guard, guardConjuncts, pathConds, updates,
// writes, label. As the required `label` comes last, an array can't be cut short here, and members
// with defaults still need their place filled, with null for `id` and [] for the lists.
TEST(Transitions, Read) {
    // For a short array the number in the error is the position of the first required member not
    // reached, not the array's size. ["f"] has one element, but `id` at 1 may be absent, so
    // `action` at 2 is reported. In the same way, five elements ending in "g" pass over positions
    // 5 to 8 and report 9, for `label`. Nested records may mix both forms within one list, as the
    // `updates` case with two arrays and an object shows.
    check_table<Transition>({
        {R"({"fingerprint":"f","action":"a","guard":"g","label":"l"})", kMinimalTransition},
        {R"({"fingerprint":"f","id":null,"action":"a","guard":"g","label":"l","guardTree":{"and":[1]}})",
         kMinimalTransition},
        {R"(["f",null,"a",[],"g",[],[],[],[],"l"])", kMinimalTransition},
        {R"(["f","1027.1033|1047","a",["a","b"],"g",[["x>0",false]],[{"text":"y","negated":true}],)"
         R"j([["s","s"],["m","m+1","m(k)"]],["s","m"],"l"])j",
         R"(ok {"action":"a","actions":["a","b"],"fingerprint":"f","guard":"g","guardConjuncts":[{"negated":false,)"
         R"("text":"x>0"}],"id":"1027.1033|1047","label":"l","pathConds":[{"negated":true,"text":"y"}],)"
         R"j("updates":[{"target":"s","value":"s"},{"shownTarget":"m(k)","target":"m","value":"m+1"}],)j"
         R"("writes":["s","m"]})"},
        // The missing position is that of the first required member, not of `id`.
        {R"(["f"])", "invalid length 2, expected struct Transition with 10 elements"},
        {R"(["f",null,"a"])", "invalid length 4, expected struct Transition with 10 elements"},
        {R"(["f",null,"a",[],"g"])", "invalid length 9, expected struct Transition with 10 elements"},
        {R"(["f",null,"a",[],"g",[],[],[],[]])", "invalid length 9, expected struct Transition with 10 elements"},
        {R"([])", "invalid length 0, expected struct Transition with 10 elements"},
        {R"(["f",null,"a",[],"g",[],[],[],[],"l",1])", "invalid length 11, expected fewer elements in array",
         "trailing characters"},
        {R"({"fingerprint":"f","action":"a","guard":"g","label":"l","actions":null})",
         "invalid type: null, expected a sequence"},
        {R"({"fingerprint":"f","action":1,"guard":"g"})", "invalid type: integer `1`, expected a string"},
        {R"({"fingerprint":"f","action":"a","guard":"g"})", "missing field `label`"},
        {R"({"fingerprint":"f","action":"a","guard":"g","label":{}})", "invalid type: map, expected a string"},
        {R"({"action":"a"})", "missing field `fingerprint`"},
        {R"({"fingerprint":"f","label":"l"})", "missing field `action`"},
        {R"({"fingerprint":"f","action":"a","label":"l"})", "missing field `guard`"},
        {R"({"fingerprint":"f","action":"a","guard":"g","label":"l","updates":[["a","1"],["b","2"],{"target":"c"}]})",
         "missing field `value`"},
        {R"(7)", "invalid type: integer `7`, expected struct Transition"},
    });
}

// These small records differ in what may be absent: a condition and a name need all their members,
// while an update may do without its last.
TEST(Transitions, ConditionsUpdatesAndNames) {
    check_table<Condition>({
        {R"(["x",true])", R"(ok {"negated":true,"text":"x"})"},
        {R"({"text":"x"})", "missing field `negated`"},
        {R"({"text":"x","negated":null})", "invalid type: null, expected a boolean"},
        {R"(["x"])", "invalid length 1, expected struct Condition with 2 elements"},
        {R"(["x",true,1])", "invalid length 3, expected fewer elements in array", "trailing characters"},
        {R"("x")", R"(invalid type: string "x", expected struct Condition)"},
    });
    // `shownTarget` is optional, so two elements suffice, and both null and absence leave it out
    // of the output. The raw strings holding m(k) use the delimiter j because the text contains a
    // parenthesis followed by a quote, which would end a plain raw string early.
    check_table<Update>({
        {R"(["x","x"])", R"(ok {"target":"x","value":"x"})"},
        {R"({"target":"x","value":"x","shownTarget":null})", R"(ok {"target":"x","value":"x"})"},
        {R"j(["m","1","m(k)"])j", R"j(ok {"shownTarget":"m(k)","target":"m","value":"1"})j"},
        {R"(["x"])", "invalid length 1, expected struct Update with 3 elements"},
        {R"(["x","1","x",4])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"({"value":"1"})", "missing field `target`"},
    });
    // By position the members are title, when, then, but they are written sorted, with `then`
    // first. With two members missing, {"when":"w"} reports `title`, the earlier one in declared
    // order.
    check_table<TransitionName>({
        {R"({"title":"Begin a return","when":"w","then":"t"})",
         R"(ok {"then":"t","title":"Begin a return","when":"w"})"},
        {R"(["t","w","h"])", R"(ok {"then":"h","title":"t","when":"w"})"},
        {R"(["t","w"])", "invalid length 2, expected struct TransitionName with 3 elements"},
        {R"({"title":"t","then":"h"})", "missing field `when`"},
        {R"({"when":"w"})", "missing field `title`"},
    });
}

const std::string kRule = R"({"fingerprint":"f","action":"a","guard":"g","label":"l"})";
const std::string kName = R"({"title":"t","when":"w","then":"h"})";
// Must stay below kRule and kName: variables in one source file are initialised in the order they
// are defined, and this one is built from the text of both.
const std::string kCovered = R"({"rule":)" + kRule + R"(,"name":)" + kName + R"(,"tests":[]})";

TEST(Coverage, ReadView) {
    // The expected form of a covered transition, with the sorted keys name, rule, tests. The rule
    // part reuses the minimal transition without its "ok ", copied into a std::string so that +
    // can join it.
    const std::string covered_out = R"({"name":{"then":"h","title":"t","when":"w"},"rule":)" +
                                    std::string(kMinimalTransition.substr(3)) +
                                    R"(,"tests":[{"file":"a.test.ts","reason":"r","test":"t"}]})";
    // `mapped` comes first but has a default, and `transitions` at position 1 is the one required
    // member. That is why [] reports length 1 just as [true] does, and why [true,[]] is complete,
    // with `requests` empty. A default does not admit null, so both `mapped` and `requests` refuse
    // it.
    check_table<CoverageView>({
        {R"({"transitions":[]})", R"(ok {"mapped":false,"requests":[],"transitions":[]})"},
        {R"([true,[]])", R"(ok {"mapped":true,"requests":[],"transitions":[]})"},
        {R"({"mapped":true,"transitions":[{"rule":)" + kRule + R"(,"name":)" + kName +
             R"(,"tests":[["a.test.ts","t","r"]]}],"requests":[]})",
         "ok {\"mapped\":true,\"requests\":[],\"transitions\":[" + covered_out + "]}"},
        {R"({"mapped":true})", "missing field `transitions`"},
        {R"({})", "missing field `transitions`"},
        {R"([])", "invalid length 1, expected struct CoverageView with 3 elements"},
        {R"([true])", "invalid length 1, expected struct CoverageView with 3 elements"},
        {R"([true,[],[],1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"({"mapped":"yes","transitions":[]})", R"(invalid type: string "yes", expected a boolean)"},
        {R"({"mapped":null,"transitions":[]})", "invalid type: null, expected a boolean"},
        {R"({"transitions":[],"requests":null})", "invalid type: null, expected a sequence"},
        {R"({"transitions":[],"extra":{"a":[[[{"b":null}]]]}})",
         R"(ok {"mapped":false,"requests":[],"transitions":[]})"},
        // A JSON value keeps the last of a repeated member; text refuses the repetition.
        {R"({"mapped":true,"transitions":[],"mapped":false})", R"(ok {"mapped":false,"requests":[],"transitions":[]})",
         "duplicate field `mapped`"},
        {R"({"transitions":[)" + kCovered + R"(,{"rule":{"fingerprint":"f","action":"a","guard":"g"},"name":)" + kName +
             R"(,"tests":[]}]})",
         "missing field `label`"},
        {R"({"transitions":[5]})", "invalid type: integer `5`, expected struct CoveredTransition"},
    });
}

// `tests` has no default: a transition without claims has to say so with an empty list. An error
// inside a nested record names that record, so a name of two elements is reported against
// TransitionName, not CoveredTransition.
TEST(Coverage, ReadCoveredTransition) {
    check_table<CoveredTransition>({
        {R"({"rule":)" + kRule + R"(,"name":)" + kName + "}", "missing field `tests`"},
        {R"({"name":)" + kName + "}", "missing field `rule`"},
        {R"({"rule":)" + kRule + "}", "missing field `name`"},
        {"[" + kRule + "," + kName + "]", "invalid length 2, expected struct CoveredTransition with 3 elements"},
        {"[" + kRule + "," + kName + ",[],1]", "invalid length 4, expected fewer elements in array",
         "trailing characters"},
        {R"({"rule":)" + kRule + R"(,"name":)" + kName + R"(,"tests":null})",
         "invalid type: null, expected a sequence"},
        {R"({"rule":)" + kRule + R"(,"name":["t","w"],"tests":[]})",
         "invalid length 2, expected struct TransitionName with 3 elements"},
    });
}

// Reading from text differs from reading a parsed value only in the text itself: syntax,
// positions, repetitions and the nesting budget.
TEST(Coverage, FromTextOnly) {
    // to_string adds the position to the message. Column 30 is the closing quote of "x", so a type
    // error points at the end of the value that was read.
    EXPECT_EQ(json::from_text<CoverageView>(R"({"transitions":[],"mapped":"x"})").error().to_string(),
              R"(invalid type: string "x", expected a boolean at line 1 column 30)");
    EXPECT_EQ(json::from_text<CoverageView>("{\"transitions\":[],\n\"extra\":[1,}]}").error().to_string(),
              "expected value at line 2 column 12");
    EXPECT_EQ(json::from_text<CoverageView>(R"({"transitions":[],})").error().message, "trailing comma");
    EXPECT_EQ(json::from_text<CoverageView>(R"({"transitions":[]} [])").error().message, "trailing characters");
    // Blank text is an error of its own kind; it does not read as null or as a default view.
    EXPECT_EQ(json::from_text<CoverageView>("  ").error().message, "EOF while parsing a value");
    // A skipped member's value counts against no nesting budget, however deep.
    std::string deep = std::string(300, '[') + std::string(300, ']');
    auto skipped = json::from_text<CoverageView>(R"({"transitions":[],"extra":)" + deep + "}");
    // An assertion rather than an expectation, since the next check dereferences the result and
    // must not run when the read failed.
    ASSERT_TRUE(skipped) << skipped.error().to_string();
    EXPECT_FALSE(skipped->mapped);
}

TEST(Coverage, Writing) {
    Transition rule{.fingerprint = "f", .action = "a", .guard = "g", .label = "l"};
    // The same text serves as the outcome of reading and of writing, so the two directions can't
    // drift apart unnoticed.
    EXPECT_EQ(written(rule), kMinimalTransition.substr(3));
    rule.id = "1|2";
    rule.updates = {{"s", "s", std::nullopt}};
    EXPECT_EQ(json::to_json(rule).value().at("id"), "1|2");
    // The unset third member is left out, not written as null, which matches how a read update is
    // written back.
    EXPECT_EQ(written(rule.updates[0]), R"({"target":"s","value":"s"})");
    EXPECT_EQ(written(Condition{"x", false}), R"({"negated":false,"text":"x"})");
    EXPECT_EQ(written(CoverageView{}), R"({"mapped":false,"requests":[],"transitions":[]})");
    // The name is given by position as title, when, then. The two claims are equal on purpose of
    // the data: the list is a plain sequence, so a repeated claim is a second element. The request
    // sets its two text members and leaves its optionals empty, so the round trip also passes
    // through unset values.
    CoverageView view{.mapped = true,
                      .transitions = {{rule, {"t", "w", "h"}, {{"f.ts", "t", "r"}, {"f.ts", "t", "r"}}}},
                      .requests = {{.fingerprint = "f", .requested_at = "now"}}};
    expect_round_trip(view, "coverage view");
}

} // namespace
} // namespace tavix::studio::records
