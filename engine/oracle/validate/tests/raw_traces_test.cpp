// traces-raw.json: its form, the merge with an earlier file, and writers that share a folder.
#include "engine/oracle/validate/raw_traces.hpp"

#include "engine/oracle/diag/diag.hpp"
#include "testing/child.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace tavix::engine::oracle::validate::raw_traces_test {
namespace {

namespace fs = std::filesystem;
using tavix::testing::read_text;
using tavix::testing::write_text;

// Leaving out the scopes gives a step in scope "s"; passing {} gives an unscoped one, which the
// store counts by action instead of keeping as a step.
store::LoggedStep step(std::string action, std::vector<std::string> scopes = {"s"}) {
    store::LoggedStep s;
    s.action = std::move(action);
    s.scopes = std::move(scopes);
    return s;
}

// Has the same form as a persisted run without steps, so whole entries can be compared with it.
json::Json entry(std::string name, std::uint32_t run) {
    return {{"name", std::move(name)}, {"run", run}, {"steps", json::Json::array()}};
}

TEST(RawTraces, AnEmptyStoreWritesNothing) {
    tavix::testing::TempDir tmp;
    store::TestTraceStore s;
    diag::ScopedTap tap;
    // With no run to write, the call succeeds without creating either folder level or logging a
    // line.
    ASSERT_TRUE(persist_raw_traces(s, tmp / "new" / "dir"));
    EXPECT_FALSE(fs::exists(tmp / "new"));
    EXPECT_TRUE(tap.lines().empty());
}

TEST(RawTraces, TheFirstWriteMakesTheFoldersAndASortedCompactDocument) {
    tavix::testing::TempDir tmp;
    store::TestTraceStore s;
    store::LoggedStep logged = step("pay", {});
    logged.scopes = {"payments"};
    // The object's keys are given as z, a to show that nested keys are sorted too, while the array
    // keeps its order. An absent domain is written as null, not left out.
    logged.arguments = {{"amount", json::Json::parse(R"({"z":1,"a":[true,null]})"), std::nullopt},
                        {"to", "acct", std::string("Account")}};
    logged.assertions = {{{"balance"}, 3}};
    ASSERT_TRUE(s.append_step("t", logged));
    ASSERT_TRUE(s.append_step("t", step("plain", {}))); // unscoped: counted only
    ASSERT_TRUE(s.append_step("t", step("untagged")));  // its scope list: ["s"]
    // Closes the run: the three steps of "t" become one entry with two steps and an unscoped count
    // of 1.
    ASSERT_TRUE(s.complete_open_run("t"));
    // The only step of "u" is unscoped, so its entry has an empty step list but still names
    // "ping".
    ASSERT_TRUE(s.append_step("u", step("ping", {})));
    ASSERT_TRUE(s.complete_open_run("u"));

    const fs::path dir = tmp / "a" / "b";
    diag::ScopedTap tap;
    // Both missing folder levels, a and b, are created by this call.
    ASSERT_TRUE(persist_raw_traces(s, dir));
    EXPECT_EQ(read_text(dir / "traces-raw.json"),
              R"({"format":"tavix-oracle-traces","tests":[)"
              R"({"name":"t","run":1,"steps":[)"
              R"({"action":"pay","arguments":[{"domain":null,"name":"amount","value":{"a":[true,null],"z":1}},)"
              R"({"domain":"Account","name":"to","value":"acct"}],"assertions":[{"path":["balance"],"value":3}],)"
              R"("scopes":["payments"]},)"
              R"({"action":"untagged","arguments":[],"assertions":[],"scopes":["s"]}],)"
              R"("unscoped":{"actions":["plain"],"count":1}},)"
              R"({"name":"u","run":1,"steps":[],"unscoped":{"actions":["ping"],"count":1}}],"version":2})");
    EXPECT_EQ(tap.lines(), std::vector<std::string>{"[oracle] persisted 2 raw trace(s) to " +
                                                    (dir / "traces-raw.json").string() + "\n"});
}

TEST(RawTraces, AnEarlierDocumentIsMergedRunByRun) {
    tavix::testing::TempDir tmp;
    // "keep" is a key the writer does not know; it must survive the merge at the top level of the
    // document.
    json::Json old = {{"format", "tavix-oracle-traces"}, {"version", 2}, {"keep", "me"}};
    // An entry without "run" counts as run 1, so no_run and dup both match the seeded run ("t",
    // 1).
    json::Json no_run = entry("t", 1);
    no_run.erase("run");
    no_run["steps"] = json::Json::array(
        {{{"action", "old"}, {"arguments", json::Json::array()}, {"assertions", json::Json::array()}}});
    json::Json dup = entry("t", 1);
    dup["marker"] = "second";
    // Five old entries, the last not even an object. Run 1 replaces index 1, and run 3 finds no
    // match and goes to the end, which makes six.
    old["tests"] = json::Json::array({entry("other", 1), no_run, dup, entry("t", 2), "not an entry"});
    write_text(tmp / "traces-raw.json", json::to_compact(old));

    store::TestTraceStore s;
    ASSERT_TRUE(s.seed_run("t", 1, {step("new")}, std::nullopt));
    ASSERT_TRUE(s.seed_run("t", 3, {step("third")}, std::nullopt));
    ASSERT_TRUE(persist_raw_traces(s, tmp.path()));

    auto doc = json::parse(read_text(tmp / "traces-raw.json"));
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["keep"], "me");
    const json::Json& tests = (*doc)["tests"];
    ASSERT_EQ(tests.size(), 6u);
    EXPECT_EQ(tests[0], entry("other", 1));
    EXPECT_EQ(tests[1]["steps"][0]["action"], "new"); // the entry without "run" was run 1, replaced in place
    EXPECT_EQ(tests[1]["run"], 1);
    EXPECT_EQ(tests[2]["marker"], "second"); // only the first match is replaced
    EXPECT_EQ(tests[3], entry("t", 2));
    EXPECT_EQ(tests[4], "not an entry");
    EXPECT_EQ(tests[5]["steps"][0]["action"], "third");
}

// The cases are an older version, a foreign format, a version written as 2.0 instead of the
// integer 2, text that is not JSON, and JSON that is not an object. Each gives the same document
// as a first write, without the old entry "x".
TEST(RawTraces, AnIncompatibleEarlierFileIsReplaced) {
    for (std::string old : {R"({"format":"tavix-oracle-traces","version":1,"tests":[{"name":"x","steps":[]}]})",
                            R"({"format":"other","version":2,"tests":[{"name":"x","steps":[]}]})",
                            R"({"format":"tavix-oracle-traces","version":2.0,"tests":[]})", "not json", "[1]"}) {
        tavix::testing::TempDir tmp;
        write_text(tmp / "traces-raw.json", old);
        store::TestTraceStore s;
        ASSERT_TRUE(s.seed_run("t", 1, {}, std::nullopt));
        ASSERT_TRUE(persist_raw_traces(s, tmp.path()));
        EXPECT_EQ(read_text(tmp / "traces-raw.json"),
                  R"({"format":"tavix-oracle-traces","tests":[{"name":"t","run":1,"steps":[]}],"version":2})")
            << old;
    }
}

TEST(RawTraces, AFolderThatCannotBeMadeIsAnError) {
    tavix::testing::TempDir tmp;
    // A regular file stands where a parent folder is needed, so creating "sub" under it must fail.
    write_text(tmp / "file", "x");
    store::TestTraceStore s;
    // A run is needed here, since an empty store would return success before touching the folder.
    ASSERT_TRUE(s.seed_run("t", 1, {}, std::nullopt));
    auto w = persist_raw_traces(s, tmp / "file" / "sub");
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().starts_with("create " + (tmp / "file" / "sub").string() + ": ")) << w.error();
}

TEST(RawTraces, TheMergeIsLinearAndKeepsTheFirstMatchRule) {
    json::Json entries = json::Json::array();
    // Run i sits at index i - 1, which the index checks below rely on.
    for (std::uint32_t i = 1; i <= 20000; ++i) entries.push_back(entry("t", i));
    std::vector<store::TestRunSnapshot> runs;
    // Runs 20000 down to 10001 match old entries and replace them in place; the reverse order
    // shows that a position follows the old entry, not the order of the runs.
    for (std::uint32_t i = 20000; i >= 10001; --i) runs.push_back({"t", i, {step("x")}, std::nullopt, true});
    // Runs 30000 down to 20001 are new and add 10000 entries to the 20000 old ones.
    for (std::uint32_t i = 30000; i > 20000; --i) runs.push_back({"t", i, {}, std::nullopt, true});
    merge_raw_entries(entries, runs);
    ASSERT_EQ(entries.size(), 30000u);
    // Index 9999 is run 10000, the last one not replaced; index 10000 is run 10001, the lowest one
    // replaced with a step.
    EXPECT_TRUE(entries[9999]["steps"].empty());
    EXPECT_EQ(entries[10000]["steps"].size(), 1u);
    EXPECT_EQ(entries[20000]["run"], 30000); // appended in run order
}

TEST(RawTraces, TwoProcessesFlushingIntoOneFolderLoseNoRun) {
    tavix::testing::TempDir tmp;
    constexpr int kRuns = 25;
    const std::string writer = TAVIX_RAW_TRACES_WRITER;
    // Each thread writes its own result, and both are read only after the joins, so no lock is
    // needed around them.
    tavix::testing::ChildResult a, b;
    std::thread ta([&] {
        a = tavix::testing::run_child({writer, tmp.path().string(), "alpha", std::to_string(kRuns)});
    });
    std::thread tb([&] {
        b = tavix::testing::run_child({writer, tmp.path().string(), "beta", std::to_string(kRuns)});
    });
    ta.join();
    tb.join();
    // The exit codes are checked before the file, so a writer that failed shows its own message
    // rather than a missing run.
    ASSERT_EQ(a.exit_code, 0) << a.err;
    ASSERT_EQ(b.exit_code, 0) << b.err;
    auto doc = json::parse(read_text(tmp / "traces-raw.json"));
    ASSERT_TRUE(doc) << doc.error().to_string();
    // Keyed by name and run, so a duplicate entry could not make up for a lost one: alpha and beta
    // must give 2 * 25 = 50 distinct pairs.
    std::set<std::pair<std::string, std::uint32_t>> seen;
    for (const auto& e : (*doc)["tests"]) seen.insert({e["name"].get<std::string>(), e["run"].get<std::uint32_t>()});
    EXPECT_EQ(seen.size(), 2u * kRuns);
    // Only the document and its lock are left: every temporary file was renamed or removed.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"traces-raw.json", "traces-raw.json.lock"}));
}

} // namespace
} // namespace tavix::engine::oracle::validate::raw_traces_test
