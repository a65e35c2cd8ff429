// Project snapshots, scan drift and the project sync commands against the fake model server.
#include "studio/core/commands/project_sync.hpp"
#include "studio/core/commands/tests/command_fixture.hpp"

#include <gmock/gmock.h>

#include <unistd.h>

namespace tavix::studio::testing {
namespace {

using Snapshots = CommandTest;

TEST_F(Snapshots, ExportAnswersTheServersPathAndSendsTheFolderAsGiven) {
    serve(R"({"on": "snapshot.export", "reply": {"path": "/written/elsewhere"}})");
    // The folder exists but is not trusted, and the export works all the same: this command asks
    // only for a directory.
    const fs::path untrusted = tmp_ / "untrusted";
    fs::create_directories(untrusted);
    // A relative, an empty and a nonexistent destination all go out unchanged. The path that comes
    // back is the server's, whatever was asked for.
    for (const char* dest : {"relative/snap", "", "/not/yet/there"}) {
        EXPECT_EQ(ok("loops_project_export", Json{{"repoDir", untrusted.string()}, {"dest", dest}}),
                  "/written/elsewhere");
    }
    auto sent = received("snapshot.export");
    ASSERT_EQ(sent.size(), 3u);
    // The commands run inside the test process, so the owner's process id is the test's own.
    EXPECT_EQ(sent[0]["params"], (Json{{"path", "relative/snap"}, {"ownerPid", ::getpid()}}));
    EXPECT_EQ(sent[1]["params"]["path"], "");
    // An export changes nothing in the project, so no event goes out.
    EXPECT_TRUE(emitted("lock-changed").empty());
}

TEST_F(Snapshots, AnExportWhoseReplyIsNoResultNamesTheMethod) {
    serve(R"({"on": "snapshot.export", "reply": null})");
    // A null reply is not taken as success: the path is needed for the answer.
    EXPECT_THAT(failure("loops_project_export", Json{{"repoDir", project()}, {"dest", "/x"}}),
                ::testing::StartsWith("Studio's background process returned an invalid snapshot.export result: "));
    EXPECT_EQ(failure("loops_project_export", Json{{"repoDir", (tmp_ / "none").string()}, {"dest", "/x"}}),
              (tmp_ / "none").string() + " is not a directory");
    // Still one request: the missing folder was refused before anything was sent.
    EXPECT_EQ(received("snapshot.export").size(), 1u);
}

// The view's re-read fails here (the script answers none of the reads): the import still
// succeeds, with exactly one event.
TEST_F(Snapshots, AnImportSendsExactlyOneLockChanged) {
    serve(R"({"on": "snapshot.import", "reply": {"path": "/snap"}})");
    // Has to be in place before the import, because the failed re-read shows up only as a log line
    // and not in the command's answer.
    tavix::testing::LogCapture log;
    EXPECT_EQ(ok("loops_project_import", Json{{"repoDir", project()}, {"source", "/snap"}}), nullptr);
    // Comparing the whole list also catches a second event. The synced list is empty because the
    // event still goes out when the re-read has nothing to give.
    EXPECT_EQ(emitted("lock-changed"), std::vector<Json>{(Json{{"repoDir", project()}, {"synced", Json::array()}})});
    EXPECT_THAT(log.lines(), ::testing::Contains(::testing::HasSubstr("[loops] could not read what the loops landed")));
    EXPECT_EQ(received("snapshot.import")[0]["params"], (Json{{"path", "/snap"}, {"ownerPid", ::getpid()}}));
}

TEST_F(Snapshots, AFailedImportSendsNoEvent) {
    serve(R"({"on": "snapshot.import", "error": {"code": -32000, "message": "a run is in progress"}})");
    // The server's message is passed on unchanged, and the event is held back until an import has
    // succeeded.
    EXPECT_EQ(failure("loops_project_import", Json{{"repoDir", project()}, {"source", "/snap"}}),
              "a run is in progress");
    EXPECT_TRUE(emitted("lock-changed").empty());
}

using Drift = CommandTest;

TEST_F(Drift, TheRecordsThreeMembersNullOrTheInvalidResultText) {
    // The five replies are used in order, one for each call below: a full record with an extra
    // member, null, a record with an empty note, a number, and a record without its note.
    serve(R"(
{"expect": "read.scanDrift", "params": {}}
{"reply": {"files": ["a.c"], "components": [], "note": "one file is new", "extra": 1}}
{"expect": "read.scanDrift"}
{"reply": null}
{"expect": "read.scanDrift"}
{"reply": {"files": [], "components": [], "note": ""}}
{"expect": "read.scanDrift"}
{"reply": 7}
{"expect": "read.scanDrift"}
{"reply": {"files": [], "components": []}}
)");
    const Json args{{"repoDir", project()}};
    // Only the three known members are passed on; "extra" is dropped.
    EXPECT_EQ(ok("loops_scan_drift", args),
              (Json{{"components", Json::array()}, {"files", Json::array({"a.c"})}, {"note", "one file is new"}}));
    // Null is a valid reply here, unlike for the export, and comes back as null.
    EXPECT_EQ(ok("loops_scan_drift", args), nullptr);
    EXPECT_EQ(ok("loops_scan_drift", args),
              (Json{{"components", Json::array()}, {"files", Json::array()}, {"note", ""}}));
    // Covers the last two replies. A missing note is refused although an empty one was accepted
    // just before.
    for (int i = 0; i < 2; ++i)
        EXPECT_THAT(failure("loops_scan_drift", args),
                    ::testing::StartsWith("Studio's background process returned an invalid read.scanDrift result: "));
}

TEST_F(Drift, SyncRefusesWithItsFixedTextOnlyAfterTheFolderCheck) {
    serve("");
    const std::string missing = (tmp_ / "gone").string();
    // Both values of replaceLocal lead to the same refusal. With a missing folder the directory
    // error comes instead, so the folder is checked first.
    for (bool replace : {true, false}) {
        EXPECT_EQ(failure("project_sync", Json{{"repoDir", project()}, {"replaceLocal", replace}}),
                  commands::kNoSyncServerText);
        EXPECT_EQ(failure("project_sync", Json{{"repoDir", missing}, {"replaceLocal", replace}}),
                  missing + " is not a directory");
    }
    EXPECT_EQ(failure("project_share_again", Json{{"repoDir", project()}}), commands::kNoSyncServerText);
    // The status command answers null where the sync commands fail, so a page can ask for it
    // without handling an error.
    EXPECT_EQ(ok("project_server_status", Json{{"repoDir", project()}}), nullptr);
    EXPECT_EQ(failure("project_server_status", Json{{"repoDir", missing}}), missing + " is not a directory");
    EXPECT_EQ(failure("loops_scan_drift", Json{{"repoDir", missing}}), missing + " is not a directory");
    // None of these calls connects to the server, including the drift read, which stops at the
    // missing folder.
    EXPECT_EQ(server().connections(), 0u);
}

} // namespace
} // namespace tavix::studio::testing
