// explain-from-stdin as its caller meets it: one request on standard input, the explanation
// as one compact JSON object on standard output. The explanations themselves are case files in
// cases/explain/; here, the requests it refuses.
#include "testing/child.hpp"
#include "testing/ir_builder/fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace tavix::explain_command_test {
namespace {

using ::tavix::testing::run_child;

const std::string kEngine = TAVIX_ENGINE_PATH;

// The counter fixture: x from 0 by one, invariant inv (id 15) = x (12) < 5 (13) as the
// comparison 14, named by the invariant list's expression 18.
nlohmann::ordered_json counter_parsed() {
    std::ifstream in(::tavix::testing::ir::fixtures_dir() / "counter.parsed.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::ordered_json::parse(text.str());
}

// The trace that violates the invariant: x = 0 to 5.
nlohmann::ordered_json counter_states() {
    nlohmann::ordered_json states = nlohmann::ordered_json::array();
    for (int x = 0; x <= 5; ++x) states.push_back({{"x", x}});
    return states;
}

::tavix::testing::ChildResult explain(const std::string& stdin_text) {
    ::tavix::testing::ChildOptions options;
    options.stdin_text = stdin_text;
    return run_child({kEngine, "explain-from-stdin"}, options);
}

TEST(ExplainCommand, RefusesARequestItCannotServeBeforeWritingAnything) {
    const auto parsed = counter_parsed();
    const struct {
        std::string request;
        std::string message;
    } cases[] = {
        {nlohmann::ordered_json{{"table", parsed["table"]}, {"states", counter_states()}}.dump(),
         "Error: missing field `expr`"},
        // A state with no runtime counterpart: an integer beyond 64 bits.
        {nlohmann::ordered_json{
             {"table", parsed["table"]},
             {"expr", parsed["invariants"][0]},
             {"states", nlohmann::ordered_json::array({{{"x", {{"#bigint", "100000000000000000000"}}}}})}}
             .dump(),
         "Error: cannot convert KTF value to Value\n"},
        // Malformed IR stops the evaluation: an internal error.
        {nlohmann::ordered_json{
             {"table", parsed["table"]},
             {"expr", nlohmann::ordered_json::parse(R"({"kind":"app","id":900,"opcode":"ite","args":[]})")},
             {"states", counter_states()}}
             .dump(),
         "Error: [TVX500] "},
    };
    for (const auto& c : cases) {
        auto r = explain(c.request);
        EXPECT_EQ(r.exit_code, 1) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
    }
}

} // namespace
} // namespace tavix::explain_command_test
