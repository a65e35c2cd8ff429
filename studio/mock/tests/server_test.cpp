// The mock model server over its real Unix socket, served inside the test process.
#include "studio/mock/loops/server.hpp"
#include "studio/mock/tests/mock_client.hpp"

#include "common/sys.hpp"
#include "studio/wire/loops_wire/server_location.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tavix::studio::tavix_studio_mock {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testkit::Client;
using testkit::DemoServer;

// The order of the members matters: the folders and the client are initialised from the server, so
// it has to come first. Destruction runs the other way round, and the client disconnects before
// the server stops.
struct Project {
    DemoServer server;
    fs::path repo = server.dir.path() / "repo";
    fs::path out = server.dir.path() / "store";
    Client client{server.socket()};
    Project() {
        fs::create_directories(repo);
        auto opened = client.open(repo, out);
        EXPECT_TRUE(opened.contains("result")) << opened.dump();
    }
    // Runs one loop and checks only that it was answered with a result. A run that failed also
    // answers with a result, whose failed field is true, so a test that cares about success must
    // look at the returned answer.
    Json done(const std::string& loop, const std::optional<std::string>& scope = std::nullopt) {
        Json command{{"name", loop}};
        // Without a scope the key is left out altogether; the server then reports the scope as
        // repo.
        if (scope) command["scope"] = *scope;
        auto [answer, steps] = client.run(command);
        EXPECT_TRUE(answer.contains("result")) << answer.dump();
        return answer;
    }
};

TEST(MockServer, HelloAnswersBeforeAnyProjectAndOtherRequestsNeedOne) {
    DemoServer server;
    Client client(server.socket());
    auto hello = client.call("hello");
    EXPECT_EQ(hello["result"]["protocolVersion"], 6);
    // The server runs inside the test process, so its pid is the test's own.
    EXPECT_EQ(hello["result"]["pid"], ::getpid());
    EXPECT_TRUE(
        hello["result"]["instanceId"].get<std::string>().starts_with("mock-" + std::to_string(::getpid()) + "-"));
    auto published = studio::loops_wire::read_descriptor(server.host / "loops-server.json");
    // The outer check is for a read that failed, the inner one for a descriptor that is not there.
    ASSERT_TRUE(published && *published);
    EXPECT_EQ((*published)->instance_id, hello["result"]["instanceId"]);

    auto status = client.call("status");
    // In JSON-RPC -32600 is an invalid request; an unknown method would be -32601.
    EXPECT_EQ(status["error"]["code"], -32600);
    EXPECT_EQ(status["error"]["message"], "no project is open on this connection");
    // The project requirement comes before the method's name.
    EXPECT_EQ(client.call("no.such.method")["error"]["code"], -32600);
}

TEST(MockServer, LinesThatAreNotOneJsonValueGetTheParseErrorAndTheConnectionStays) {
    DemoServer server;
    Client client(server.socket());
    // In turn an empty line, two values on one line, a value cut short and a word that is not
    // JSON.
    for (std::string line : {"", "{} {}", "{\"jsonrpc\":", "nope"}) {
        SCOPED_TRACE(line);
        ::tavix::testing::loops::LineClient raw = *::tavix::testing::loops::LineClient::connect(server.socket());
        ASSERT_TRUE(raw.send_raw(line + "\n"));
        auto reply = raw.next();
        ASSERT_TRUE(reply) << reply.error();
        // The id is null because none can be taken from a line that does not parse.
        EXPECT_EQ(
            *reply,
            (Json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "invalid JSON"}}}}));
        // The hello goes over the same connection, which shows that the bad line did not close it.
        ASSERT_TRUE(raw.send_raw("{\"jsonrpc\":\"2.0\",\"id\":\"h\",\"method\":\"hello\"}\n"));
        auto hello = raw.next();
        ASSERT_TRUE(hello);
        EXPECT_EQ((*hello)["id"], "h");
    }
    // A numeric id is never answered: the next answer is the hello's.
    client.send(Json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "hello"}});
    EXPECT_EQ(client.call("hello")["id"], "t:1");
}

TEST(MockServer, ProjectOpenTwiceOnOneConnectionIsRefusedAndTwoConnectionsShareTheProject) {
    Project p;
    // The parameters are invalid too, yet the answer is about the open project: that check comes
    // before the parameters are looked at.
    EXPECT_EQ(p.client.call("project.open", Json{{"bad", 1}})["error"]["message"],
              "a project is already open on this connection");
    Client other(p.server.socket());
    EXPECT_EQ(other.call("project.open", Json::array())["error"]["message"], "invalid project.open parameters");
    // The refused attempt before this did not count as an open, so the same connection can still
    // open the project.
    auto again = other.open(p.repo, p.out);
    EXPECT_EQ(again["result"]["projectId"], studio::loops_wire::server_paths(p.out)->id);
    // The change names revision 0, the state it starts from, and moves the project to revision 1.
    // The first connection then reads 1 as well, so the scope belongs to the project and not to
    // the connection.
    auto set = other.call("scan.scope.set", Json{{"revision", 0}, {"changes", {{{"path", ""}, {"selected", true}}}}});
    EXPECT_EQ(set["result"]["revision"], 1);
    EXPECT_EQ(p.client.call("scan.scope.get")["result"]["revision"], 1);
    // The project's state folder names the host's server.
    auto there = studio::loops_wire::read_descriptor(p.out / "loops-server.json");
    ASSERT_TRUE(there && *there);
    EXPECT_EQ((*there)->endpoint, p.server.socket());
    EXPECT_EQ((*there)->instance_id, p.server.running->shared()->hello.instance_id);
    // With a project open, an unknown method gets as far as the check of its name.
    EXPECT_EQ(p.client.call("read.component", Json{{"component", "return"}})["error"]["message"],
              "unsupported client method read.component");
}

// Follows a scan through its notifications: one run.started with the request's id, then the steps,
// flattened into a single list of kinds so that their order can be compared at once.
TEST(MockServer, AScanRunPlaysItsStepsAndRevealsTheSixComponents) {
    Project p;
    // Before the first scan the list is empty, not an error.
    EXPECT_EQ(p.client.call("read.components")["result"], Json::array());
    auto [answer, steps] = p.client.run(Json{{"name", "scan"}});
    ASSERT_EQ(answer["result"]["lines"], (Json{"scan on repo", "done"})) << answer.dump();
    EXPECT_EQ(answer["result"]["failed"], false);
    std::vector<std::string> kinds;
    for (const auto& n : steps) {
        if (n["method"] == "run.started") {
            EXPECT_EQ(n["params"], (Json{{"id", answer["id"]}}));
            kinds.push_back("run.started");
        } else {
            EXPECT_EQ(n["method"], "run.step");
            EXPECT_EQ(n["params"]["step"]["loop"], "scan");
            EXPECT_EQ(n["params"]["step"]["scope"], "repo");
            kinds.push_back(n["params"]["step"]["kind"]);
        }
    }
    // One run.started and eight steps: started, attempt, four times progress, call and ended.
    EXPECT_EQ(kinds, (std::vector<std::string>{"run.started", "started", "attempt", "progress", "progress", "progress",
                                               "progress", "call", "ended"}));
    EXPECT_EQ(steps.back()["params"]["step"]["outcome"], "done");
    auto rows = p.client.call("read.components")["result"];
    std::vector<std::string> keys;
    std::vector<int> scores;
    for (const auto& r : rows) {
        keys.push_back(r["key"]);
        scores.push_back(r["score"]);
    }
    // The rows come in falling order of score, from return with 6 down to pricing with 1.
    EXPECT_EQ(keys, (std::vector<std::string>{"return", "order", "saga", "fulfillment", "payment", "pricing"}));
    EXPECT_EQ(scores, (std::vector<int>{6, 5, 4, 3, 2, 1}));
    // The scan also leaves a marker file in the state folder.
    EXPECT_TRUE(fs::exists(p.out / "demo-scan-landed"));
}

// Runs the loops in the order in which they build on each other, and reads the state before and
// after each one to show that a loop reveals its own part and nothing of the later ones.
TEST(MockServer, SettingUpAComponentFillsItsModelFindingsAndVerdictsStepByStep) {
    Project p;
    // The component rows appear only after a scan, so the later reads of row 0 depend on this.
    p.done("scan");
    EXPECT_EQ(p.client.call("read.components")["result"][0]["operations"], Json::array());
    p.done("intent", "return");
    auto row = p.client.call("read.components")["result"][0];
    EXPECT_EQ(row["operations"].size(), 8u);
    EXPECT_EQ(row["operations"][0]["id"], "op-1");
    EXPECT_EQ(row["intentExtracted"], true);

    // A component without a model answers null, which is a result and not an error.
    EXPECT_EQ(p.client.call("read.spec", Json{{"component", "return"}})["result"], nullptr);
    p.done("modeling", "return");
    auto spec = p.client.call("read.spec", Json{{"component", "return"}})["result"];
    EXPECT_EQ(spec["main"], "return/return.tvx");
    // Modeling writes the model but does not check it: the snapshot stays null and the traces stay
    // empty until the checker has run.
    EXPECT_EQ(spec["checkedSnapshot"], nullptr);
    EXPECT_EQ(spec["observationTraces"], Json::object());
    EXPECT_TRUE(fs::exists(p.out / "tavix" / "return" / "return.tvx"));
    EXPECT_EQ(p.client.call("read.issues", Json{{"component", "return"}})["result"], Json::array());

    p.done("checker", "return");
    spec = p.client.call("read.spec", Json{{"component", "return"}})["result"];
    EXPECT_EQ(spec["checkedSnapshot"], "mock");
    ASSERT_EQ(spec["observationTraces"].size(), 10u);
    for (const auto& [name, ref] : spec["observationTraces"].items()) {
        const fs::path file = ref["file"].get<std::string>();
        // The file name joins the component and the observation's name, so a trace named x would
        // be in return-x.json.
        EXPECT_EQ(file, p.out / "tavix.traces" / ("return-" + name + ".json"));
        EXPECT_TRUE(json::parse(*sys::read_file(file.string())));
    }
    auto issues = p.client.call("read.issues", Json{{"component", "return"}})["result"];
    ASSERT_EQ(issues.size(), 1u);
    // The checker reports the finding alone; its verdict is added by triage.
    EXPECT_FALSE(issues[0].contains("verdict"));

    p.done("triage", "return");
    issues = p.client.call("read.issues", Json{{"component", "return"}})["result"];
    // Triage gives the finding its verdict and adds a second issue derived from it, linked through
    // parent.
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0]["verdict"]["verdict"], "product-bug");
    EXPECT_EQ(issues[1]["parent"], issues[0]["id"]);

    EXPECT_EQ(p.client.call("read.fixes", Json{{"component", "return"}})["result"]["fixes"], Json::array());
    p.done("fixing", "return");
    auto fixes = p.client.call("read.fixes", Json{{"component", "return"}})["result"];
    ASSERT_EQ(fixes["fixes"].size(), 1u);
    // The fix names the derived issue by id, which is why the summary of the finding itself shows
    // no fix.
    EXPECT_EQ(fixes["fixes"][0]["covers"], (Json{"return-1-product-bug"}));

    auto summary = p.client.call("read.componentSummary", Json{{"component", "return"}})["result"];
    EXPECT_EQ(summary["model"]["checked"], true);
    // The fix covers the derived product bug, not the finding itself.
    EXPECT_EQ(summary["issues"][0]["fix"], nullptr);
    EXPECT_EQ(p.client.call("read.componentSummary", Json{{"component", "nope"}})["error"]["message"],
              "Studio has no component named nope");

    auto ledger = json::parse(*sys::read_file((p.out / "demo-loops-landed.json").string()));
    // The ledger is keyed by scope and lists the loops alphabetically, not in the order they ran:
    // checker comes first here although intent ran first.
    EXPECT_EQ((*ledger)["return"], (Json{"checker", "fixing", "intent", "modeling", "triage"}));
    // A run without a scope is entered under repo.
    EXPECT_EQ((*ledger)["repo"], (Json{"scan"}));
}

TEST(MockServer, ACancelDuringABeatAnswersRequestCancelledWithTheCanceller) {
    ::setenv("TAVIX_STUDIO_DEMO_BEAT_MS", "return = 600000", 1);
    // The constructor sets the beat back to 0, so the long beat has to be set again after it. At
    // 600000 ms, ten minutes, the run cannot finish before the cancel arrives.
    DemoServer server;
    ::setenv("TAVIX_STUDIO_DEMO_BEAT_MS", "return = 600000", 1);
    Client client(server.socket());
    client.open(server.dir.path(), server.dir.path() / "store");
    // The request is sent without waiting, since call() would block until the run had ended.
    client.send(Json{
        {"jsonrpc", "2.0"}, {"id", "slow"}, {"method", "run"}, {"params", {{"name", "intent"}, {"scope", "return"}}}});
    // The first progress step shows that the run is under way, so the cancel meets it in the
    // middle and not before its start.
    for (;;) {
        Json n = client.next();
        if (n["method"] == "run.step" && n["params"]["step"]["kind"] == "progress") break;
    }
    // The same connection answers status while its run is still pending.
    auto status = client.call("status")["result"]["runs"];
    EXPECT_EQ(status, (Json{{{"name", "intent"}, {"scope", "return"}, {"state", "running"}}}));
    client.notify("$/cancelRequest", Json{{"id", "slow"}, {"reason", "person"}});
    auto answer = client.answer_to("slow");
    // -32800 is the code the Language Server Protocol uses for a cancelled request.
    EXPECT_EQ(answer["error"]["code"], -32800);
    EXPECT_EQ(answer["error"]["message"], "request cancelled");
    // The reason given in the cancel notification comes back as by.
    EXPECT_EQ(answer["error"]["data"], (Json{{"by", "person"}, {"code", "cancelled"}}));
    // The cancelled run must also be gone from the list of runs.
    EXPECT_EQ(client.call("status")["result"]["runs"], Json::array());
    ::setenv("TAVIX_STUDIO_DEMO_BEAT_MS", "0", 1);
}

TEST(MockServer, StoppingWithdrawsItsOwnDescriptorsAndKeepsAForeignOne) {
    DemoServer server;
    Client client(server.socket());
    const fs::path store = server.dir.path() / "store";
    client.open(server.dir.path(), store);
    // The paths are copied first, because socket() reads them through running, which the reset
    // empties.
    const fs::path socket = server.socket();
    const fs::path host_descriptor = server.host / "loops-server.json";
    // Without this check the later absence of the file would prove nothing.
    ASSERT_TRUE(fs::exists(store / "loops-server.json"));
    server.running.reset();
    EXPECT_FALSE(fs::exists(host_descriptor));
    EXPECT_FALSE(fs::exists(store / "loops-server.json"));
    EXPECT_FALSE(fs::exists(socket));

    DemoServer second;
    auto foreign = second.running->shared()->descriptor;
    // Only the instance id differs; the endpoint is still the second server's own socket.
    // Ownership is thus decided by the id, and with a foreign id in the descriptor the stop leaves
    // both the file and the socket in place.
    foreign.instance_id = "someone-else";
    ASSERT_TRUE(studio::loops_wire::write_descriptor(second.host / "loops-server.json", foreign));
    const fs::path second_socket = second.socket();
    second.running.reset();
    EXPECT_TRUE(fs::exists(second.host / "loops-server.json"));
    EXPECT_TRUE(fs::exists(second_socket));
}

TEST(MockServer, ALegacyServerOpensTheHostFolderForAClientThatOpenedNothing) {
    // With protocol 5 the status is answered although the client opened no project, where a
    // protocol 6 server refuses with -32600. The run comes from the list handed to the
    // constructor.
    DemoServer server(5, {{"modeling", "return", studio::loops_wire::RunState::Running}});
    Client client(server.socket());
    auto status = client.call("status");
    EXPECT_EQ(status["result"]["runs"], (Json{{{"name", "modeling"}, {"scope", "return"}, {"state", "running"}}}));
}

TEST(MockServer, FailureMarkersFailTheNamedRunOnly) {
    Project p;
    p.done("scan");
    // The temporary stream closes at the end of the statement, so the marker is on disk before the
    // next run. It holds the name of the loop that is to fail.
    std::ofstream(p.repo / ".tavix-studio-demo-fail-next-loops-run") << "triage\n";
    p.done("modeling", "return");
    // Modeling is not the named loop, so it leaves the marker for triage.
    EXPECT_TRUE(fs::exists(p.repo / ".tavix-studio-demo-fail-next-loops-run"));
    auto [answer, steps] = p.client.run(Json{{"name", "triage"}, {"scope", "return"}});
    // A failed run is answered with a result and not with a JSON-RPC error.
    EXPECT_EQ(answer["result"]["failed"], true);
    EXPECT_EQ(answer["result"]["lines"], (Json{"Demo fixture: Loops could not complete this run"}));
    EXPECT_EQ(steps.back()["params"]["step"]["reason"], "internal");
    // The failure used up the marker, so a further triage run would not fail because of it.
    EXPECT_FALSE(fs::exists(p.repo / ".tavix-studio-demo-fail-next-loops-run"));

    auto [modeled, _] = p.client.run(Json{{"name", "modeling"}, {"scope", "payment"}});
    EXPECT_EQ(modeled["result"]["lines"], (Json{"the demo has no model fixture for payment"}));
    auto usage = p.client.call("usage.report", Json::object())["result"];
    EXPECT_EQ(usage["period"], "month");
    // Four runs were requested above but the total is three, so calls cannot be read as a count of
    // runs.
    EXPECT_EQ(usage["total"]["calls"], 3);
}

TEST(MockServer, SignInSendsItsEventAndConfiguresTheProvider) {
    Project p;
    EXPECT_EQ(p.client.call("models")["result"], Json::array());
    auto answer = p.client.call("auth.login", Json{{"providerId", "google"}});
    EXPECT_EQ(answer["result"], nullptr);
    // The event arrives before the answer to the login, so call() has kept it in the notes.
    ASSERT_EQ(p.client.notes.size(), 1u);
    const Json event = p.client.notes[0];
    EXPECT_EQ(event["method"], "auth.event");
    // The login is identified by the id of the request that started it.
    EXPECT_EQ(event["params"]["loginId"], answer["id"]);
    EXPECT_EQ(event["params"]["event"]["type"], "auth_url");
    EXPECT_TRUE(event["params"]["event"]["url"].get<std::string>().ends_with("/google/sign-in"));
    auto providers = p.client.call("auth.providers")["result"];
    EXPECT_EQ(providers[3]["id"], "google");
    EXPECT_EQ(providers[3]["configured"], true);
    EXPECT_EQ(providers[3]["credentialType"], "api_key");
    // The list was empty before the sign-in; the configured provider brings its two models.
    EXPECT_EQ(p.client.call("models")["result"].size(), 2u);
    EXPECT_EQ(p.client.call("models.catalogued", Json{{"model", "gemini-3.5-flash"}})["result"], true);
    // This test never signed in to openai, and logging out of it still answers null.
    EXPECT_EQ(p.client.call("auth.logout", Json{{"providerId", "openai"}})["result"], nullptr);
}

TEST(MockServer, SyncMethodsAnswerTheDemosRefusals) {
    Project p;
    struct Case {
        const char* method;
        Json params;
        int code;
        const char* message;
    };
    // Parameters are checked before the demo refuses: server.pull with "x" gives -32602, while the
    // well-formed call gives -32000. An unknown name under server. gives -32601.
    for (const auto& c : std::vector<Case>{
             {"server.status", nullptr, -32000, "this Loops server has no model server"},
             {"server.pull", "x", -32602, "invalid server.pull parameters"},
             {"server.pull",
              {{"replaceLocal", false}, {"explicit", true}, {"ownerPid", 1}},
              -32000,
              "this Loops server pulls nothing"},
             {"server.snapshotFor", Json::object(), -32602, "invalid server.snapshotFor parameters"},
             {"server.pushDecisions", nullptr, -32000, "this Loops server pushes nothing"},
             {"server.shareAgain", nullptr, -32000, "this Loops server shares nothing"},
             {"server.other", nullptr, -32601, "unsupported client method server.other"},
             {"snapshot.export", {{"path", "/tmp/x"}, {"ownerPid", 1}}, -32000, "this Loops server exports nothing"},
         }) {
        SCOPED_TRACE(c.method);
        auto answer = p.client.call(c.method, c.params);
        EXPECT_EQ(answer["error"]["code"], c.code);
        EXPECT_EQ(answer["error"]["message"], c.message);
    }
}

TEST(DemoBeat, ReadsOneNumberOrAListOfNamedBeats) {
    struct Case {
        const char* value;
        const char* name;
        long ms;
    };
    // A plain number applies to any name and may carry a plus sign. In a list, spaces around names
    // and values are ignored, and a name that is not listed, or no name at all, gets the default
    // of 700. An entry with a bad number is passed over, so "return=x,return=9" gives 9.
    for (const auto& c : std::vector<Case>{{"250", "return", 250},
                                           {"+5", nullptr, 5},
                                           {" return = 50 , order=10", "return", 50},
                                           {" return = 50 , order=10", "order", 10},
                                           {" return = 50 , order=10", "saga", 700},
                                           {" return = 50 , order=10", nullptr, 700},
                                           {"fast", "return", 700},
                                           {"return=x,return=9", "return", 9}}) {
        SCOPED_TRACE(c.value);
        ::setenv("TAVIX_STUDIO_DEMO_BEAT_MS", c.value, 1);
        // A null name in the table stands for a beat asked for without a name.
        auto name = c.name ? std::optional<std::string>(c.name) : std::nullopt;
        EXPECT_EQ(loops::demo_beat(name).count(), c.ms);
    }
    ::unsetenv("TAVIX_STUDIO_DEMO_BEAT_MS");
    EXPECT_EQ(loops::demo_beat("return").count(), 700);
}

TEST(DemoBeat, ARunsBeatIsNamedByItsScopeElseByItsLoop) {
    struct Case {
        const char* value;
        const char* scope;
        const char* loop;
        long ms;
    };
    // The scope is looked up first: with "return=50,discovery=4000" a discovery run on return gets
    // 50. The scope refund-7f3a is not listed, so its loop decides and gives 4000. If neither is
    // listed, the default of 700 applies.
    for (const auto& c : std::vector<Case>{{"discovery=4000", "refund-7f3a", "discovery", 4000},
                                           {"discovery=4000", "return", "intent", 700},
                                           {"return=50,discovery=4000", "return", "discovery", 50},
                                           {"250", "refund-7f3a", "discovery", 250},
                                           {"fast", "return", "intent", 700}}) {
        SCOPED_TRACE(c.value);
        ::setenv("TAVIX_STUDIO_DEMO_BEAT_MS", c.value, 1);
        EXPECT_EQ(loops::run_beat(c.scope, c.loop).count(), c.ms);
    }
    ::unsetenv("TAVIX_STUDIO_DEMO_BEAT_MS");
}

} // namespace
} // namespace tavix::studio::tavix_studio_mock
