/*
 * Checks which paths are reported as changed between two states, each written as JSON text and
 * read into a value. Records and maps are followed down to the changed key, while lists, sets and
 * tuples count as one whole.
 */
#include "engine/oracle/replay/state_diff.hpp"

#include "engine/ktf/reader.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavix::engine::oracle::replay {
namespace {

ktf::value::Value trace(const char* text) {
    // A bad text fails the test without ending it: an empty value is returned and the remaining
    // cases still run.
    auto v = ktf::read_value(json::Json::parse(text));
    EXPECT_TRUE(v.has_value()) << text;
    return v ? std::move(*v) : ktf::value::Value();
}

struct DiffCase {
    const char* old_state;
    const char* new_state;
    std::vector<std::string> paths;
};

TEST(StateDiff, PathsTable) {
    // A record replaced by a map is reported at its own path. The keys "1" and 1 would both read
    // as m.1, and that case expects no path at all.
    const DiffCase cases[] = {
        {R"({"x":1,"y":2})", R"({"x":1,"y":2})", {}},
        {R"({"x":1,"y":2,"z":0})", R"({"x":2,"y":3,"z":0})", {"x", "y"}},
        {R"({"r":{"a":1,"c":0}})", R"({"r":{"a":2,"b":1,"c":0}})", {"r.a", "r.b"}},
        {R"({"m":{"#map":[[1,"a"],[3,"b"]]}})", R"({"m":{"#map":[[1,"a"],[3,"c"],[4,"d"]]}})", {"m.3", "m.4"}},
        {R"({"m":{"#map":[[{"#tup":[1,2]},0]]}})", R"({"m":{"#map":[[{"#tup":[1,2]},1]]}})", {R"(m.{"#tup":[1,2]})"}},
        {R"({"l":[1,2],"s":{"#set":[1]},"t":{"#tup":[1]}})",
         R"({"l":[1,3],"s":{"#set":[2]},"t":{"#tup":[2]}})",
         {"l", "s", "t"}},
        {R"({"v":{"a":1}})", R"({"v":{"#map":[["a",1]]}})", {"v"}},
        {R"(1)", R"(2)", {}},
        {R"({"m":{"#map":[["1",0],[1,5]]}})", R"({"m":{"#map":[["1",0],[1,6]]}})", {}},
        {R"({"k":{"#map":[[true,1],[{"#bigint":"-99999999999999999999"},2]]}})",
         R"({"k":{"#map":[[true,2],[{"#bigint":"-99999999999999999999"},3]]}})",
         {"k.-99999999999999999999", "k.true"}},
    };
    for (const auto& c : cases) {
        // The set sorts the paths, so the expected lists must be in string order.
        std::set<std::string> paths;
        collect_diff_paths("", trace(c.old_state), trace(c.new_state), paths);
        EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.end()), c.paths)
            << c.old_state << " -> " << c.new_state;
    }
}

} // namespace
} // namespace tavix::engine::oracle::replay
