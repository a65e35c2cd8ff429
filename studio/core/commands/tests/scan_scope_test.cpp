// The scan-scope commands against the fake model server: the trust gate before any
// connection, the scope read across its pages (and a cursor handed out twice refused), one
// change as a list of one, and the start that refuses a second survey.
#include "studio/core/commands/tests/command_fixture.hpp"

#include <gmock/gmock.h>

namespace tavix::studio::testing {
namespace {

// A page of the scope whose folder rows are `folders`; the members besides folders and the
// cursor tell the pages apart.
Json page(std::uint64_t revision, std::vector<std::string> folders, std::optional<std::string> cursor) {
    // The numbers follow from the revision so that a test can see which page a member came from:
    // page 1 has selectedFiles 10 and canStart false, page 3 has 30 and true.
    Json rows = Json::array();
    for (auto& f : folders) rows.push_back(Json{{"path", f}, {"files", 1}, {"reading", false}});
    Json p{{"revision", revision},
           {"rules", Json{{"", true}}},
           {"folders", rows},
           {"areas", Json::array()},
           {"run", Json{{"state", "idle"}, {"revision", nullptr}, {"withdrawable", Json::array()}}},
           {"selectedFiles", revision * 10},
           {"completeFiles", 0},
           {"pendingFiles", 0},
           {"canStart", revision == 3}};
    // The last page has no nextCursor member at all, rather than a null one; that is how the
    // reader knows to stop.
    if (cursor) p["nextCursor"] = *cursor;
    return p;
}

// The script holds one JSON step per line, so a step is written compactly and ends with a newline.
std::string line(const Json& step) {
    return json::to_compact(step) + "\n";
}

class ScanScope : public CommandTest {
protected:
    std::vector<std::string> folders_of(const Json& snapshot) {
        std::vector<std::string> out;
        for (auto& f : snapshot["folders"]) out.push_back(f["path"]);
        return out;
    }
};

TEST_F(ScanScope, AFolderThatIsMissingOrNotTrustedFailsBeforeAnyConnection) {
    serve("");
    const fs::path untrusted = tmp_ / "elsewhere";
    fs::create_directories(untrusted);
    // The entries pair by index with the command names below. Each has every argument its command
    // needs, so the folder is the only thing that can fail.
    const Json args[] = {Json{{"repoDir", untrusted.string()}},
                         Json{{"repoDir", untrusted.string()}, {"revision", 1}, {"path", "src"}, {"selected", true}},
                         Json{{"repoDir", untrusted.string()}, {"revision", 1}, {"changes", Json::array()}},
                         Json{{"repoDir", untrusted.string()}, {"revision", 1}}};
    const char* names[] = {"scan_scope_get", "scan_scope_set", "scan_scope_set_many", "scan_scope_start"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(failure(names[i], args[i]),
                  "trust this project before Studio can open or run anything in '" + untrusted.string() + "'")
            << names[i];
        // Works on a copy, with only the folder exchanged. The missing folder is not trusted
        // either, yet the error says it is not a directory, so that failure takes precedence over
        // the trust one.
        Json missing = args[i];
        missing["repoDir"] = (tmp_ / "nowhere").string();
        EXPECT_EQ(failure(names[i], missing), (tmp_ / "nowhere").string() + " is not a directory") << names[i];
    }
    // Checked after all eight calls: neither failure may have reached the server.
    EXPECT_EQ(server().connections(), 0u);
}

TEST_F(ScanScope, ThreePagesJoinTheirFoldersAndTakeTheRestFromTheLast) {
    // Each later request must carry the cursor of the page before it: c1 from the first reply,
    // then c2 from the second.
    serve(line(Json{{"expect", "scan.scope.get"}, {"as", "g1"}}) + line(Json{{"reply", page(1, {"A"}, "c1")}}) +
          line(Json{{"expect", "scan.scope.get"}, {"params", Json{{"cursor", "c1"}}}}) +
          line(Json{{"reply", page(2, {"B"}, "c2")}}) +
          line(Json{{"expect", "scan.scope.get"}, {"params", Json{{"cursor", "c2"}}}}) +
          line(Json{{"reply", page(3, {"C"}, std::nullopt)}}));
    Json whole = ok("scan_scope_get", Json{{"repoDir", project()}});
    EXPECT_THAT(folders_of(whole), ::testing::ElementsAre("A", "B", "C"));
    // Revision, counts and canStart are the last page's values, not sums: 30 is page 3 alone,
    // where adding the pages up would give 60.
    EXPECT_EQ(whole["revision"], 3);
    EXPECT_EQ(whole["selectedFiles"], 30);
    EXPECT_EQ(whole["canStart"], true);
    EXPECT_FALSE(whole.contains("nextCursor"));
    auto gets = received("scan.scope.get");
    ASSERT_EQ(gets.size(), 3u);
    // The first request leaves the cursor out instead of sending null.
    EXPECT_EQ(gets[0]["params"], Json::object());
    // The streamed part is evaluated only when the check fails, so index 0 is not read from an
    // empty list.
    EXPECT_TRUE(server().failures().empty()) << server().failures()[0];
}

TEST_F(ScanScope, ACursorHandedOutTwiceFailsTheRead) {
    // The second page hands out c1 again after it was followed. Without a check the reader would
    // ask for the same page for ever.
    serve(line(Json{{"expect", "scan.scope.get"}}) + line(Json{{"reply", page(1, {"A"}, "c1")}}) +
          line(Json{{"expect", "scan.scope.get"}, {"params", Json{{"cursor", "c1"}}}}) +
          line(Json{{"reply", page(2, {"B"}, "c1")}}));
    EXPECT_EQ(failure("scan_scope_get", Json{{"repoDir", project()}}),
              "Studio's background process returned an invalid scan.scope.get result: the cursor \"c1\" came back "
              "after it was followed");
    // The read stops at the repeated cursor and sends no third request.
    EXPECT_EQ(received("scan.scope.get").size(), 2u);
}

TEST_F(ScanScope, OneChangeIsSentAsAListOfOneAndAFaultyPageNamesItsMethod) {
    // The replies are used in order: two whole pages, a set reply that lacks most members, a page
    // with a cursor, and a faulty reply to the get which that cursor causes. Adding or moving a
    // call below shifts all the later ones.
    serve(line(Json{{"expect", "scan.scope.set"}}) + line(Json{{"reply", page(4, {"A"}, std::nullopt)}}) +
          line(Json{{"expect", "scan.scope.set"}}) + line(Json{{"reply", page(5, {"A"}, std::nullopt)}}) +
          line(Json{{"expect", "scan.scope.set"}}) + line(Json{{"reply", Json{{"revision", 6}}}}) +
          line(Json{{"expect", "scan.scope.set"}}) + line(Json{{"reply", page(7, {"A"}, "more")}}) +
          line(Json{{"expect", "scan.scope.get"}}) + line(Json{{"reply", Json{{"revision", 8}}}}));
    ok("scan_scope_set", Json{{"repoDir", project()}, {"revision", 3}, {"path", "src"}, {"selected", false}});
    ok("scan_scope_set_many", Json{{"repoDir", project()},
                                   {"revision", 3},
                                   {"changes", Json::array({Json{{"path", "src"}, {"selected", false}}})}});
    auto sets = received("scan.scope.set");
    ASSERT_EQ(sets.size(), 2u);
    // The single form and the list form must look the same to the server, so there is one request
    // shape to keep right.
    EXPECT_EQ(sets[0]["params"], sets[1]["params"]);
    EXPECT_EQ(sets[0]["params"],
              (Json{{"revision", 3}, {"changes", Json::array({Json{{"path", "src"}, {"selected", false}}})}}));
    EXPECT_THAT(
        failure("scan_scope_set_many", Json{{"repoDir", project()}, {"revision", 4}, {"changes", Json::array()}}),
        ::testing::StartsWith("Studio's background process returned an invalid scan.scope.set result: "));
    // An empty list of changes is still sent; the command does not skip the request.
    EXPECT_EQ(received("scan.scope.set")[2]["params"]["changes"], Json::array());
    // The set itself succeeds here, but its page has a cursor, so the rest is read with
    // scan.scope.get. The error names that method, since its reply is the faulty one.
    EXPECT_THAT(
        failure("scan_scope_set_many", Json{{"repoDir", project()}, {"revision", 5}, {"changes", Json::array()}}),
        ::testing::StartsWith("Studio's background process returned an invalid scan.scope.get result: "));
    // The number is refused while the arguments are parsed, so the script needs no step for this
    // call.
    EXPECT_THAT(failure("scan_scope_set_many", Json{{"repoDir", project()}, {"revision", 5}, {"changes", 7}}),
                ::testing::StartsWith("invalid args `changes` for command `scan_scope_set_many`: invalid type"));
}

TEST_F(ScanScope, StartAnswersTheSurveyAndASecondOneIsRefusedAfterTheServerAccepted) {
    // The run is expected but gets no reply in the script, so the first survey is still going when
    // the second start arrives.
    serve(R"(
{"on": "models", "reply": []}
{"on": "read.components", "reply": []}
{"on": "session.close", "reply": null}
{"on": "scan.scope.start", "reply": null}
{"expect": "run", "params": {"name": "scan", "scanScopeRevision": 9}, "as": "r"}
)");
    Json task = ok("scan_scope_start", Json{{"repoDir", project()}, {"revision", 9}});
    // The answer is the bare task id, which the next line uses to look the task up.
    ASSERT_TRUE(task.is_number_unsigned());
    // The local variable hides the fixture's method of the same name, hence the explicit this.
    EXPECT_EQ(this->task(task.get<std::uint64_t>())["title"], "Scan project components");
    EXPECT_EQ(failure("scan_scope_start", Json{{"repoDir", project()}, {"revision", 9}}),
              "A project survey is already running");
    auto starts = received("scan.scope.start");
    // Both starts reached the server, so the second refusal is made on this side, after the server
    // had accepted the revision.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1]["params"], (Json{{"revision", 9}}));
}

TEST_F(ScanScope, AStartTheServerRefusesStartsNoSurvey) {
    serve(
        R"({"on": "scan.scope.start", "error": {"code": -32000, "message": "revision 2 is stale", "data": {"failureClass": "lost_race"}}})");
    // Uses the plain call so that the whole error object can be compared; an extra member next to
    // "error" would fail the test.
    auto settled = call("scan_scope_start", Json{{"repoDir", project()}, {"revision", 2}});
    EXPECT_FALSE(settled.ok);
    EXPECT_EQ(settled.value, (Json{{"error", "revision 2 is stale"}})) << "no failure class is passed on";
    // The run request and the task come only after the server accepts the start, so a refused one
    // leaves neither behind.
    EXPECT_TRUE(received("run").empty());
    EXPECT_TRUE(controller().tasks_snapshot().empty());
}

} // namespace
} // namespace tavix::studio::testing
