// Reads of more than one step: a specification with its witness files, a Tavix file kept as
// a git blob, the whole scan scope across pages, and settling a dispute.
#include "studio/core/loops/tests/client_fixture.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/wire/records/disputes.hpp"
#include "testing/git_repo.hpp"

namespace tavix::studio::loops::testing {
namespace {

using json::Json;
using namespace std::chrono_literals;
using tavix::testing::write_text;

// Builds a read.spec reply for the component "auth". Each trace carries only the path of its
// witness file, so whatever content a test later finds under a trace name was read from disk by
// the client.
Json spec_row(const std::map<std::string, std::string>& traces) {
    Json obs = Json::object();
    for (const auto& [name, file] : traces) obs[name] = Json{{"file", file}};
    return Json{{"component", "auth"}, {"main", "auth/main.tvx"}, {"observationTraces", obs}};
}

// Writes a server script with one step to a line. The compact form matters, since an indented
// value would spread a step over several lines.
std::string lines(const std::vector<Json>& steps) {
    std::string out;
    for (const auto& s : steps) out += json::to_compact(s) + "\n";
    return out;
}

TEST_F(ClientTest, ASpecRowComesWithItsWitnessesRead) {
    // The blanks around the object are deliberate: they must not stop the witness from being
    // parsed.
    write_text(tmp_ / "w1.json", R"( {"#meta": {"status": "violation"}} )");
    start_server(lines({Json{{"expect", "read.spec"}, {"params", Json{{"component", "auth"}}}},
                        Json{{"reply", spec_row({{"login", (tmp_ / "w1.json").string()}})}}}));
    auto client = connect();
    open_project(client);
    auto row = rt::block_on(client->spec("auth"));
    ASSERT_TRUE(row) << row.error();
    // The first check is for an error, this one for a row. A component without a specification
    // passes the first and fails the second.
    ASSERT_TRUE(*row);
    EXPECT_EQ((*row)->main, "auth/main.tvx");
    EXPECT_EQ((*row)->observation_traces.at("login"), (Json{{"#meta", {{"status", "violation"}}}}));
}

TEST_F(ClientTest, ANullSpecIsNoneAndAnEmptyRowHasNoWitnesses) {
    // Two requests are answered in turn: null, which means there is no specification, and a row
    // that leaves out observationTraces, which is read as an empty map and not refused.
    start_server(lines({Json{{"expect", "read.spec"}}, Json{{"reply", nullptr}}, Json{{"expect", "read.spec"}},
                        Json{{"reply", Json{{"component", "c"}, {"main", "m"}}}}}));
    auto client = connect();
    open_project(client);
    auto none = rt::block_on(client->spec("auth"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto empty = rt::block_on(client->spec("c"));
    ASSERT_TRUE(empty && *empty);
    EXPECT_TRUE((*empty)->observation_traces.empty());
}

TEST_F(ClientTest, AMissingWitnessIsReadAgainAtMostThreeTimes) {
    const std::string gone = (tmp_ / "gone.json").string();
    std::vector<Json> steps;
    // Three rounds are scripted, all naming the same missing file. A missing witness makes the
    // client ask for the whole row again, because a newer row may name another file.
    for (int i = 0; i < 3; ++i) {
        steps.push_back(Json{{"expect", "read.spec"}});
        steps.push_back(Json{{"reply", spec_row({{"o", gone}})}});
    }
    start_server(lines(steps));
    auto client = connect();
    open_project(client);
    auto row = rt::block_on(client->spec("auth"));
    ASSERT_FALSE(row);
    // After the third attempt the error of the read itself is reported, with the path and the
    // system's text for error 2.
    EXPECT_EQ(row.error(), "read the witness " + gone + ": No such file or directory (os error 2)");
    EXPECT_EQ(received_with("read.spec").size(), 3u);
}

TEST_F(ClientTest, AWitnessThatReturnsIsFoundOnTheNextRead) {
    const std::string gone = (tmp_ / "gone.json").string();
    const std::string back = (tmp_ / "back.json").string();
    write_text(back, "[1, 2]");
    // The first row names a file that doesn't exist and the second one that does. The retry
    // succeeds only because the client uses the path from the new reply and doesn't try the old
    // path again.
    start_server(lines({Json{{"expect", "read.spec"}}, Json{{"reply", spec_row({{"o", gone}})}},
                        Json{{"expect", "read.spec"}}, Json{{"reply", spec_row({{"o", back}})}}}));
    auto client = connect();
    open_project(client);
    auto row = rt::block_on(client->spec("auth"));
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ((*row)->observation_traces.at("o"), Json::array({1, 2}));
    auto sent = received_with("read.spec");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0]["id"], sent[1]["id"]) << "every attempt is a new request";
}

TEST_F(ClientTest, AnUnreadableOrBrokenWitnessFailsAtOnce) {
    write_text(tmp_ / "bad.json", "{nope");
    std::filesystem::create_directories(tmp_ / "folder.json");
    // One reply per case is enough: only a missing file is worth another read, while broken JSON
    // or a folder in place of the file would fail again.
    start_server(
        lines({Json{{"expect", "read.spec"}}, Json{{"reply", spec_row({{"o", (tmp_ / "bad.json").string()}})}},
               Json{{"expect", "read.spec"}}, Json{{"reply", spec_row({{"o", (tmp_ / "folder.json").string()}})}}}));
    auto client = connect();
    open_project(client);
    auto broken = rt::block_on(client->spec("auth"));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("the witness " + (tmp_ / "bad.json").string() + " is not JSON: "))
        << broken.error();
    auto folder = rt::block_on(client->spec("auth"));
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("read the witness " + (tmp_ / "folder.json").string() + ": "))
        << folder.error();
    // Two calls, two requests, so neither failure was retried.
    EXPECT_EQ(received_with("read.spec").size(), 2u);
}

// A repository holding one committed file; the blob id of its text.
std::string make_repo(const std::filesystem::path& repo, const std::string& text) {
    std::filesystem::create_directories(repo);
    tavix::testing::git(repo, {"init", "-q"});
    write_text(repo / "main.tvx", text);
    // With -w the blob is stored in the repository as well as hashed, so it can be read by its id
    // without a commit. A second call in the same folder overwrites main.tvx, but the earlier blob
    // remains readable.
    std::string blob = tavix::testing::git(repo, {"hash-object", "-w", "main.tvx"});
    return blob;
}

TEST_F(ClientTest, ATavixFileIsReadFromItsBlob) {
    std::string blob = make_repo(tmp_ / "repo", "module auth\n");
    std::string empty = make_repo(tmp_ / "repo", "");
    // Has the form of a SHA-1 id, forty hex digits, but no object in the repository carries it. It
    // passes as an id and fails when git looks for it.
    std::string missing(40, 'a');
    // Five replies, used up in order by the five calls below: a text, an empty text, null, an
    // unknown id, and a revision expression.
    start_server(lines(
        {Json{{"expect", "read.tavixFile"}, {"params", Json{{"path", "auth/main.tvx"}}}},
         Json{{"reply", Json{{"repo", (tmp_ / "repo").string()}, {"blob", blob}}}}, Json{{"expect", "read.tavixFile"}},
         Json{{"reply", Json{{"repo", (tmp_ / "repo").string()}, {"blob", empty}}}}, Json{{"expect", "read.tavixFile"}},
         Json{{"reply", nullptr}}, Json{{"expect", "read.tavixFile"}},
         Json{{"reply", Json{{"repo", (tmp_ / "repo").string()}, {"blob", missing}}}},
         Json{{"expect", "read.tavixFile"}},
         Json{{"reply", Json{{"repo", (tmp_ / "repo").string()}, {"blob", "HEAD:main.tvx"}}}}}));
    auto client = connect();
    open_project(client);
    auto text = rt::block_on(client->tavix_file("auth/main.tvx"));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, std::optional<std::string>("module auth\n"));
    auto none_text = rt::block_on(client->tavix_file("auth/empty.tvx"));
    ASSERT_TRUE(none_text) << none_text.error();
    EXPECT_EQ(*none_text, std::optional<std::string>("")) << "an empty blob is the empty text";
    auto none = rt::block_on(client->tavix_file("nothing"));
    ASSERT_TRUE(none);
    // Null means there is no such file and is kept apart from the empty text above, which is a
    // file with nothing in it.
    EXPECT_FALSE(*none);
    auto bad = rt::block_on(client->tavix_file("x"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("read blob " + missing + " of " + (tmp_ / "repo").string() + ": "))
        << bad.error();
    // git itself could take "HEAD:main.tvx" as the name of an object, but the protocol wants a
    // blob id. The reply is therefore refused as an invalid result, with a different message from
    // that of a failed blob read.
    auto expression = rt::block_on(client->tavix_file("y"));
    ASSERT_FALSE(expression);
    EXPECT_TRUE(
        expression.error().starts_with("Studio's background process returned an invalid read.tavixFile result: "))
        << expression.error();
}

lw::ScanScopeSnapshot page(std::vector<std::string> folders, std::optional<std::string> cursor,
                           std::uint64_t revision) {
    // Only the path, cursor and revision vary between pages. The distinct revisions show which
    // page the members of the joined snapshot came from.
    lw::ScanScopeSnapshot s;
    s.revision = revision;
    for (auto& f : folders) s.folders.push_back(lw::ScanScopeFolder{f, 1, false});
    s.next_cursor = std::move(cursor);
    return s;
}

TEST_F(ClientTest, TheScanScopeIsFollowedAcrossItsPages) {
    auto p2 = json::to_json(page({"b"}, "c2", 8));
    // A page without folders that still has a cursor. Following must stop at a missing cursor, not
    // at an empty page, or "c" would be lost.
    auto p3 = json::to_json(page({}, "c3", 9));
    auto p4 = json::to_json(page({"c"}, std::nullopt, 10));
    start_server(lines({Json{{"expect", "scan.scope.get"}, {"params", Json{{"cursor", "c1"}}}}, Json{{"reply", *p2}},
                        Json{{"expect", "scan.scope.get"}, {"params", Json{{"cursor", "c2"}}}}, Json{{"reply", *p3}},
                        Json{{"expect", "scan.scope.get"}, {"params", Json{{"cursor", "c3"}}}}, Json{{"reply", *p4}}}));
    auto client = connect();
    open_project(client);
    // The caller already holds the first page, so four pages take three requests. The cursors run
    // c1, c2, c3, and each request must carry the one from the page before.
    auto whole = rt::block_on(client->rest_of_scope(page({"a"}, "c1", 7)));
    ASSERT_TRUE(whole) << whole.error().message;
    std::vector<std::string> folders;
    for (auto& f : whole->folders) folders.push_back(f.path);
    EXPECT_EQ(folders, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(whole->revision, 10u) << "the other members are the last page's";
    // The joined snapshot is complete, so it must not offer a cursor that would make a caller
    // fetch pages again.
    EXPECT_FALSE(whole->next_cursor);

    // Without a cursor there is nothing left to fetch, and the request count below stays at the
    // three from the first call.
    auto single = rt::block_on(client->rest_of_scope(page({"x"}, std::nullopt, 1)));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->folders.size(), 1u);
    EXPECT_EQ(received_with("scan.scope.get").size(), 3u) << "no request for a snapshot without a cursor";
}

TEST_F(ClientTest, AFailedPageFailsTheWholeScope) {
    start_server(
        R"({"on": "scan.scope.get", "error": {"code": -32000, "message": "gone", "data": {"failureClass": "missing"}}})");
    auto client = connect();
    open_project(client);
    auto whole = rt::block_on(client->rest_of_scope(page({"a"}, "c1", 7)));
    // The folder "a" was already in hand, yet no partial scope is returned: a caller can't mistake
    // an incomplete list for the whole one.
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), (rpc::LoopsFailure{"gone", false, FailureClass::Missing}));
}

TEST_F(ClientTest, SettlingADisputeSendsTheChoiceWord) {
    // The enum value must go out as the lower-case word "proposed".
    start_server(R"(
        {"expect": "issue.settleDispute", "params": {"issue": "i-1", "keep": "proposed"}}
        {"reply": null}
    )");
    auto client = connect();
    open_project(client);
    auto settled = rt::block_on(client->settle_dispute("i-1", records::DisputeChoice::Proposed));
    ASSERT_TRUE(settled) << settled.error().message;
    // A null reply is a success that carries no value, so the outer result holds and the inner one
    // is empty.
    EXPECT_FALSE(*settled);
}

TEST(DisputeChoice, ReadsTheWordOrTheOneMemberObject) {
    EXPECT_EQ(read_dispute_choice(Json("earlier")), records::DisputeChoice::Earlier);
    // The choice may also come as an object whose single member is named by the word and holds
    // null.
    EXPECT_EQ(read_dispute_choice(Json{{"proposed", nullptr}}), records::DisputeChoice::Proposed);
    // Words are matched with their case, so a capital letter makes an unknown word.
    auto capital = read_dispute_choice(Json("Earlier"));
    ASSERT_FALSE(capital);
    EXPECT_NE(capital.error().find("Earlier"), std::string::npos) << "the unknown word is named";
    // Near misses of the object form: a number, no member, two members, a member whose value isn't
    // null, and a list. Each must be refused, not read as its closest match.
    for (const Json& bad : {Json(1), Json::object(), Json{{"earlier", nullptr}, {"proposed", nullptr}},
                            Json{{"earlier", 1}}, Json::array({"earlier"})})
        EXPECT_FALSE(read_dispute_choice(bad)) << json::to_compact(bad);
    EXPECT_EQ(dispute_choice_schema_name(), "DisputeChoice");
    // The schema's wording and order are part of what is checked: "earlier" comes first, and the
    // description keeps its line break between "product" and "bug".
    Json schema = dispute_choice_schema();
    EXPECT_EQ(schema["oneOf"].size(), 2u);
    EXPECT_EQ(schema["oneOf"][0]["const"], "earlier");
    EXPECT_EQ(schema["oneOf"][1]["description"], "Accept the verdict triage proposed: the finding is cleared.");
    EXPECT_EQ(schema["description"], "How a person settles a verdict triage holds for overturning an earlier report's "
                                     "product\nbug, as `issue.settleDispute` names it.");
}

} // namespace
} // namespace tavix::studio::loops::testing
