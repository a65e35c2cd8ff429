// mutate-from-stdin as its caller meets it: one request on standard input, one event line per
// mutant start and end on standard error, the number of mutants on standard output. An empty
// list of mutations is a case file in cases/mutate/.
#include "testing/child.hpp"
#include "testing/ir_builder/fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace tavix::mutate_command_test {
namespace {

using ::tavix::testing::run_child;

const std::string kEngine = TAVIX_ENGINE_PATH;

// The counter fixture (x from 0 by one, invariant x < 5; site 10 is the step's assignment,
// 14 the invariant's comparison), observing x == 2.
nlohmann::ordered_json counter_parsed() {
    std::ifstream in(::tavix::testing::ir::fixtures_dir() / "counter.parsed.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::ordered_json::parse(text.str());
    parsed["observations"] = nlohmann::ordered_json::parse(
        R"([{"kind":"app","id":100,"opcode":"eq","args":[{"kind":"name","id":19,"name":"x"},)"
        R"({"kind":"int","id":101,"value":2}]}])");
    return parsed;
}

nlohmann::ordered_json request() {
    nlohmann::ordered_json simulation = {{"parsed", counter_parsed()},
                                         {"source", "counter.tvs"},
                                         {"nruns", 2},
                                         {"nsteps", 3},
                                         {"ntraces", 1},
                                         {"nthreads", 2},
                                         {"verbosity", 0}};
    return {{"simulation", simulation},
            {"mutations", nlohmann::ordered_json::parse(
                              R"([{"site":10,"change":"drop-write"},{"site":14,"change":"force-false"}])")}};
}

::tavix::testing::ChildResult mutate(const std::string& stdin_text) {
    ::tavix::testing::ChildOptions options;
    options.stdin_text = stdin_text;
    return run_child({kEngine, "mutate-from-stdin"}, options);
}

TEST(MutateCommandEndToEnd, ReportsEachMutantAndAnswersWithTheirNumber) {
    auto r = mutate(request().dump() + "\ntrailing text that is never read");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"mutants":2})");
    // Two workers: the mutants' lines may come in either order, but each mutant starts first.
    const std::string started0 = "{\"type\":\"mutant-started\",\"index\":0}\n";
    const std::string started1 = "{\"type\":\"mutant-started\",\"index\":1}\n";
    const std::string done0 =
        "{\"type\":\"mutant\",\"index\":0,\"broke\":[],\"observingTraces\":[0],\"samples\":2,\"end\":\"sampled\"}\n";
    const std::string done1 =
        "{\"type\":\"mutant\",\"index\":1,\"broke\":[0],\"observingTraces\":[2],\"samples\":2,\"end\":\"sampled\"}\n";
    EXPECT_EQ(r.err.size(), started0.size() + started1.size() + done0.size() + done1.size()) << r.err;
    for (const auto& [start, done] : {std::pair{started0, done0}, std::pair{started1, done1}}) {
        const auto s = r.err.find(start);
        const auto d = r.err.find(done);
        ASSERT_NE(s, std::string::npos) << r.err;
        ASSERT_NE(d, std::string::npos) << r.err;
        EXPECT_LT(s, d) << r.err;
    }
}

TEST(MutateCommandEndToEnd, MutantsThatCannotStartReportOnlyTheirEnd) {
    auto req = request();
    req["watching"] = nlohmann::ordered_json::array();
    auto r = mutate(req.dump());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"mutants":2})");
    EXPECT_EQ(r.err.find("mutant-started"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(R"({"type":"mutant","index":1,"broke":[],"observingTraces":[0],"samples":0,"end":"emptied"})"),
              std::string::npos)
        << r.err;
}

TEST(MutateCommandEndToEnd, ATooShortArrayIsACommandError) {
    auto req = request();
    auto r = mutate(nlohmann::ordered_json::array({req["simulation"], req["mutations"]}).dump());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: invalid length 2, expected struct MutateInput with 4 elements at line 1 "))
        << r.err;
}

} // namespace
} // namespace tavix::mutate_command_test
