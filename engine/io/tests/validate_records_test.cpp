// The validate request: defaults, the object and array forms, and the reader's messages.
#include "engine/io/validate_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::io {
namespace {

// The init and step literals carry different ids, and the last character is the closing brace of
// the whole object, which nested_guard_tree relies on when it inserts another member. The text
// must hold no @, because with_spec would then expand it without end.
const std::string kSpec = R"({"init":{"kind":"bool","id":1,"value":true},"step":{"kind":"bool","id":2,"value":true},)"
                          R"("invariants":[],"observations":[],"table":{}})";

// Every @ stands for the small specification above.
std::string with_spec(std::string_view pattern) {
    std::string out(pattern);
    // Each search starts again from the front of the string, so the loop ends because the inserted
    // specification brings in no new @. A pattern therefore cannot carry a literal @ of its own.
    for (std::size_t at; (at = out.find('@')) != std::string::npos;) out.replace(at, 1, kSpec);
    return out;
}

// Folds success and failure into one string so that a table can compare both. It takes the bare
// message, not to_string(), so the expected texts need no line or column.
std::string outcome(std::string_view pattern) {
    auto got = read_validate_input(with_spec(pattern));
    return got ? std::string("ok") : got.error().message;
}

TEST(ValidateInput, OnlyTheRequiredMembersGiveTheDefaults) {
    // These four members are the required ones. The other seventeen are registered with
    // Absent::Default and keep what the struct's member initializers give them.
    auto got = read_validate_input(with_spec(R"({"spec":@,"source":"a.tvx","maxSamples":3,"maxSteps":4})"));
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->source, "a.tvx");
    EXPECT_EQ(got->max_samples, 3u);
    EXPECT_EQ(got->max_steps, 4u);
    EXPECT_TRUE(got->observation_names.empty());
    EXPECT_TRUE(got->invariant_names.empty());
    EXPECT_TRUE(got->action_name_map.empty());
    // These numbers repeat the initializers in ValidateInput, so a changed default has to be
    // changed here too.
    EXPECT_EQ(got->unguided_step_budget, 10u);
    EXPECT_EQ(got->step_replay_budget, 50u);
    EXPECT_EQ(got->replay_branch_budget, 2'000'000u);
    EXPECT_EQ(got->n_traces, 0u);
    EXPECT_FALSE(got->random_steps || got->skip_simulation || got->guard_scenarios);
    // An optional converts to true as soon as it holds a value, even 0, so this tells an absent
    // member from one set to zero.
    EXPECT_FALSE(got->action_taken_path || got->event_scope || got->max_duration_secs || got->workers ||
                 got->report_dir || got->guard_scenario_samples || got->guard_scenario_confirm_cap);
}

TEST(ValidateInput, ReadingCases) {
    const std::string deep_unknown = std::string(1000, '[') + std::string(1000, ']');
    // A null is accepted where the member is optional (workers, reportDir) and refused where it
    // merely has a default (nTraces, invariantNames). The number 1e3 is refused although it is
    // whole, because its spelling makes it floating point. In the array form the length reported
    // is the index of the first missing required element: [@,"a"] lets indices 2 and 3 default and
    // stops at maxSamples, index 4. Text after a complete object passes, but a 22nd array element
    // does not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"spec":@,"source":"a","maxSamples":1})", "missing field `maxSteps`"},
        {R"({"maxSamples":1,"maxSteps":1})", "missing field `spec`"},
        {R"({"spec":@,"source":"a","maxSamples":1,"maxSamples":1,"maxSteps":1})", "duplicate field `maxSamples`"},
        {R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1,"other":)" + deep_unknown + "}", "ok"},
        {R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1,"workers":0})", "ok"},
        {R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1,"workers":null})", "ok"},
        {R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1,"workers":70000})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1,"reportDir":null})", "ok"},
        {R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1,"nTraces":null})", "invalid type: null, expected u64"},
        {R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1,"invariantNames":null})",
         "invalid type: null, expected a sequence"},
        {R"({"spec":@,"source":"a","maxSamples":-1,"maxSteps":1})", "invalid value: integer `-1`, expected u64"},
        {R"({"spec":@,"source":"a","maxSamples":1.5,"maxSteps":1})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1,"replayBranchBudget":1e3})",
         "invalid type: floating point `1000.0`, expected u64"},
        {R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1,"reportDir":5})",
         "invalid type: integer `5`, expected path string"},
        {R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1,"actionNameMap":[]})",
         "invalid type: sequence, expected a map"},
        {R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1,"skipSimulation":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"spec":{},"source":"a","maxSamples":1,"maxSteps":1})", "missing field `init`"},
        {R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1} {"second":true})", "ok"},
        {R"("validate")", "invalid type: string \"validate\", expected struct ValidateInput"},
        {R"(12)", "invalid type: integer `12`, expected struct ValidateInput"},
        {R"([@,"a",[],[],1,1])", "ok"},
        {R"([@,"a",[],[],1])", "invalid length 5, expected struct ValidateInput with 21 elements"},
        {R"([@,"a"])", "invalid length 4, expected struct ValidateInput with 21 elements"},
        {R"([@,"a",[],[],1,1,false,null,{},null,10,50,2000000,null,null,null,0,false,false,null,null])", "ok"},
        {R"([@,"a",[],[],1,1,false,null,{},null,10,50,2000000,null,null,null,0,false,false,null,null,1])",
         "trailing characters"},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the printed input is the short
    // pattern with its @ still in place.
    for (const auto& [input, expected] : cases) EXPECT_EQ(outcome(input), expected) << input;
}

TEST(ValidateInput, TheArrayFormEqualsTheObjectForm) {
    // Neighbouring numbers differ, so two adjacent numeric fields swapped in the record's field
    // list would show up as a mismatch. Index 14 holds 5 for workers, and index 20 holds 8 for the
    // confirm cap.
    auto array = read_validate_input(
        with_spec(R"([@,"a",["o"],["i"],2,3,true,["p"],{"x":["y"]},"sc",1,2,3,4,5,"/r",6,true,true,7,8])"));
    // The members stand in exactly the reverse of declaration order, which shows that the object
    // form goes by name and not by place.
    auto object = read_validate_input(with_spec(
        R"({"guardScenarioConfirmCap":8,"guardScenarioSamples":7,"guardScenarios":true,"skipSimulation":true,)"
        R"("nTraces":6,"reportDir":"/r","workers":5,"maxDurationSecs":4,"replayBranchBudget":3,)"
        R"("stepReplayBudget":2,"unguidedStepBudget":1,"eventScope":"sc","actionNameMap":{"x":["y"]},)"
        R"("actionTakenPath":["p"],"randomSteps":true,"maxSteps":3,"maxSamples":2,"invariantNames":["i"],)"
        R"("observationNames":["o"],"source":"a","spec":@})"));
    ASSERT_TRUE(array) << array.error().to_string();
    ASSERT_TRUE(object) << object.error().to_string();
    EXPECT_EQ(array->spec, object->spec);
    EXPECT_EQ(array->observation_names, object->observation_names);
    EXPECT_EQ(array->action_taken_path, object->action_taken_path);
    EXPECT_EQ(array->action_name_map, object->action_name_map);
    EXPECT_EQ(array->event_scope, object->event_scope);
    // Comparing with a literal as well catches the case in which both forms agree on the same
    // wrong value.
    EXPECT_EQ(array->workers, std::optional<std::uint16_t>(5));
    EXPECT_EQ(array->report_dir, object->report_dir);
    EXPECT_EQ(array->guard_scenario_confirm_cap, std::optional<std::uint64_t>(8));
    EXPECT_EQ(array->replay_branch_budget, 3u);
}

// Repeated keys are treated differently by level: a repeated member of the request is a "duplicate
// field" error, while a repeated key inside the map replaces the earlier list and does not extend
// it.
TEST(ValidateInput, ANameGivenTwiceInTheActionMapKeepsTheLastList) {
    auto got = read_validate_input(
        with_spec(R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1,"actionNameMap":{"k":["a"],"k":["b"]}})"));
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->action_name_map.at("k"), std::vector<std::string>{"b"});
}

// A request whose rule's guard tree nests `depth` lists deep.
std::string nested_guard_tree(std::size_t depth) {
    std::string spec = kSpec;
    // Inserting before the last character puts the new member inside the specification's closing
    // brace. A depth of 2 gives the guard tree [[]], and the brackets must balance for the
    // accepted case to parse.
    spec.insert(spec.size() - 1, R"(,"transition_rules":[{"id":"r","action":"a","guard":"g","label":"l","guardTree":)" +
                                     std::string(depth, '[') + std::string(depth, ']') + "}]");
    return R"({"source":"a","maxSamples":1,"maxSteps":1,"spec":)" + spec + "}";
}

TEST(ValidateInput, ADeepSpecificationIsReadAndADeeperBodyFailsInWords) {
    // The guard tree sits four levels down (request, specification, rule list, rule); the
    // budget's last level is refused.
    auto deep = read_validate_input(nested_guard_tree(kValidateNestingLimit - 5));
    // Here 4091 lists and the four levels around them make 4095, one less than the limit of 4096.
    ASSERT_TRUE(deep) << deep.error().to_string();

    // With 4106 lists the total is 4110 levels, well past the limit, so the exact boundary does
    // not matter here.
    auto too_deep = read_validate_input(nested_guard_tree(kValidateNestingLimit + 10));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded (the request nests deeper than 4096 levels)");
    // The longer message must not cost the error its place in the text.
    EXPECT_TRUE(too_deep.error().has_position());

    // Skipped members are walked without the call stack, so their depth is not limited.
    const std::string skipped = with_spec(R"({"spec":@,"source":"a","maxSamples":1,"maxSteps":1,"deep":)") +
                                std::string(100'000, '[') + std::string(100'000, ']') + "}";
    // The member "deep" is not in the record, so its 100,000 levels are skipped and do not count
    // against the 4096.
    EXPECT_TRUE(read_validate_input(skipped));
}

} // namespace
} // namespace tavix::engine::io
