// `tavix-studio mcp` met as a coding agent meets it: the built program on a pipe, alone or in
// front of an operator endpoint on loopback that the instance registry names.
#include "common/http/server.hpp"
#include "common/json/json.hpp"
#include "studio/core/registry/entry.hpp"
#include "testing/child.hpp"
#include "testing/live_child.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace tavix::studio::launcher {
namespace {

// The common HTTP layer, also where the studio's own http folder is declared in the same unit.
namespace http = ::tavix::http;
using json::Json;
using ::tavix::testing::TempDir;
using ::testing::HasSubstr;

const std::string kStudio = TAVIX_STUDIO_PATH;

// The line break ends the message. The compact form contains none itself, so one call gives
// exactly one input line.
std::string init_line(const std::string& client, int id = 1) {
    return json::to_compact(Json{{"jsonrpc", "2.0"},
                                 {"id", id},
                                 {"method", "initialize"},
                                 {"params",
                                  {{"protocolVersion", "2025-06-18"},
                                   {"capabilities", Json::object()},
                                   {"clientInfo", {{"name", client}, {"version", "1.0"}}}}}}) +
           "\n";
}
// It has no id and therefore gets no answer, so it never adds to the output lines that the tests
// count.
const std::string kInitialized = "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";

// Every line must be JSON: value() throws on anything else, so stray text on standard output fails
// the test.
std::vector<Json> lines_of(const std::string& out) {
    std::vector<Json> lines;
    std::size_t start = 0;
    for (auto nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
        lines.push_back(json::parse(out.substr(start, nl - start)).value());
        start = nl + 1;
    }
    // For "{}\n{" start ends at 3 while the size is 4, so an unfinished last line is caught. Empty
    // output passes as 0 == 0.
    EXPECT_EQ(start, out.size()) << "output does not end with a line break";
    return lines;
}

// A temporary git repository beside a separate data directory. root must stay the first member,
// because data and repo are built from it.
struct Project {
    TempDir root{"tavix-mcp"};
    std::filesystem::path data = root / "data";
    std::filesystem::path repo = root / "repo";
    Project() {
        std::filesystem::create_directories(data);
        auto init = ::tavix::testing::run_child({"/usr/bin/git", "init", "-q", (root / "repo").string()});
        EXPECT_EQ(init.exit_code, 0) << init.err;
        // Must follow git init, which creates the folder: canonical fails on a path that does not
        // exist. The resolved path is what the relay test later compares with the _project that
        // was sent.
        repo = std::filesystem::canonical(repo);
    }
    std::map<std::string, std::string> env() const {
        return {{"TAVIX_STUDIO_DATA_DIR", data.string()}, {"TAVIX_STUDIO_PROJECT", ""}};
    }
    ::tavix::testing::ChildResult alone(const std::string& input) const {
        ::tavix::testing::ChildOptions options;
        // Gives the whole input at once and returns when the program has ended. An instance
        // registered beforehand is still found, which the test of a refused initialize uses.
        options.env = env();
        options.cwd = repo;
        options.stdin_text = input;
        return ::tavix::testing::run_child({kStudio, "mcp"}, options);
    }
    // Registers an instance holding the repository at the port, as a running instance does.
    void register_instance(std::uint16_t port) const {
        registry::InstanceEntry entry;
        // The test's own process id surely belongs to a live process for as long as the test runs.
        // The entry's file is named after the same id.
        entry.pid = static_cast<std::uint32_t>(::getpid());
        entry.port = port;
        entry.project_dirs = {repo.string()};
        entry.workspace = "w1";
        std::filesystem::create_directories(data / "instances");
        ::tavix::testing::write_text(data / "instances" / (std::to_string(::getpid()) + ".json"),
                                     registry::write_entry(entry).value());
    }
};

// No instance is registered here, so each answer comes from the launcher itself.
TEST(LauncherAlone, AnswersTheHandshakeTheToolListAndEveryCall) {
    Project project;
    // The client name in initialize decides the length of the tool list: 23 for claude-code and 21
    // for codex.
    for (const auto& [client, tools] :
         std::vector<std::pair<std::string, std::size_t>>{{"claude-code", 23}, {"codex", 21}}) {
        auto got = project.alone(
            init_line(client) + kInitialized + "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n" +
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"read_run\","
            "\"arguments\":{\"runId\":\"r1\"}}}\n");
        EXPECT_EQ(got.exit_code, 0) << got.err;
        EXPECT_EQ(got.err, "");
        auto lines = lines_of(got.out);
        // Four lines go in and three come out, as the initialized notification is not answered.
        ASSERT_EQ(lines.size(), 3u) << got.out;
        EXPECT_EQ(lines[0]["id"], 1);
        EXPECT_EQ(lines[0]["result"]["capabilities"]["tools"]["listChanged"], true);
        EXPECT_EQ(lines[0]["result"]["protocolVersion"], "2025-06-18");
        EXPECT_THAT(lines[0]["result"]["instructions"].get<std::string>(),
                    ::testing::StartsWith("Use Tavix Studio as a formal-verification backend"));
        EXPECT_EQ(lines[1]["result"]["tools"].size(), tools) << client;
        // The failure is reported inside a result, not as a JSON-RPC error, so the line has no
        // "error" member.
        EXPECT_EQ(lines[2]["result"]["isError"], true);
        EXPECT_EQ(
            lines[2]["result"]["content"][0]["text"],
            "[unavailable] No Tavix Studio instance for this project was found. Start it with tavix-studio serve");
    }
}

TEST(LauncherAlone, HandshakeRulesAndFraming) {
    Project project;
    struct Case {
        std::string name;
        std::string input;
        int code;
        std::vector<std::string> out; // each line's "id" or "method" or error code, in order
        std::string err;
    };
    const std::string handshake = init_line("claude-code") + kInitialized;
    // A line that is not JSON is answered with -32700 and a null id, and the handshake may still
    // follow. Another request before initialize, or in place of the initialized notification, ends
    // the program with code 1, and so does a byte that is not UTF-8. Blank lines are skipped at
    // any point, and input that ends early is a normal exit. After the handshake, ping is
    // answered, but a second initialize gets -32603 just as resources/list does.
    const std::vector<Case> cases = {
        {"nothing", "", 0, {}, ""},
        {"not json first", "{oops\n" + handshake, 0, {"error -32700 id null", "id 1"}, ""},
        {"ping first",
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n",
         1,
         {},
         "tavix-studio mcp: MCP session did not start with initialize\n"},
        {"no initialized",
         init_line("x") + "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n",
         1,
         {"id 1"},
         "tavix-studio mcp: MCP initialize was not followed by notifications/initialized\n"},
        {"blank lines", "  \t\n\n" + init_line("x") + " \n" + kInitialized + "\t\n", 0, {"id 1"}, ""},
        {"end right after initialize", init_line("x"), 0, {"id 1"}, ""},
        {"alone answers",
         handshake + "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\"}\n" +
             "{\"jsonrpc\":\"2.0\",\"id\":\"p\",\"method\":\"ping\"}\n" +
             "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"resources/list\"}\n" + init_line("x", 6),
         0,
         {"id 1", "id \"p\"", "error -32603 id 5", "error -32603 id 6"},
         ""},
        {"not utf-8",
         handshake + "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\",\"x\":\"\xff\"}\n",
         1,
         {"id 1"},
         "tavix-studio mcp: stream did not contain valid UTF-8\n"},
    };
    for (const auto& c : cases) {
        auto got = project.alone(c.input);
        EXPECT_EQ(got.exit_code, c.code) << c.name << "\n" << got.err;
        EXPECT_EQ(got.err, c.err) << c.name;
        std::vector<std::string> seen;
        // Reduces each line to its error code and id. The id is dumped as JSON, so the string id
        // keeps its quotes and cannot be mistaken for a number.
        for (const auto& line : lines_of(got.out)) {
            if (line.contains("error"))
                seen.push_back("error " + line["error"]["code"].dump() + " id " + line["id"].dump());
            else
                seen.push_back("id " + line["id"].dump());
        }
        EXPECT_EQ(seen, c.out) << c.name << "\n" << got.out;
    }
    // The table above keeps only codes and ids, so the wording of a parse error is checked apart.
    // Its beginning and its advice are fixed, while the parser's own words between them are not.
    auto parse = project.alone("{oops\n");
    auto error = lines_of(parse.out).at(0);
    EXPECT_EQ(error["error"]["data"]["failureClass"], "malformed");
    EXPECT_THAT(error["error"]["message"].get<std::string>(), ::testing::StartsWith("[malformed] parse error: "));
    EXPECT_THAT(error["error"]["message"].get<std::string>(), HasSubstr("\nNext: Fix what the message names"));
}

// An operator endpoint whose answers each test chooses; it keeps what it was sent.
class FakeOperator {
public:
    // Answer opens a session, NotFound replies 404, and Silent keeps the reply without ever
    // sending it.
    enum class Init { Answer, NotFound, Silent };
    // For a POST, method is the one named in the JSON message; for the notification stream it is
    // "GET" and the body is empty.
    struct Seen {
        std::string method;
        std::string body;
        http::Headers headers;
    };
    using Respond = std::function<http::Response(const Json& message)>;

    FakeOperator(Init init, Json tools, Respond respond)
        : init_(init), tools_(std::move(tools)), respond_(std::move(respond)) {
        http::Options options;
        options.name = "fake-operator";
        // Started in the constructor's body, when every member already exists, because a request
        // may reach handle at once. The handler captures this, so the object must stay where it
        // was built.
        server_ = http::Server::start(options, [this](http::Request request, http::Reply reply) {
                      handle(std::move(request), std::move(reply));
                  }).value();
    }
    ~FakeOperator() {
        {
            // Lets go of the replies that Silent kept. The lock ends with this block, so a handler
            // that wants the mutex is not shut out while the server stops.
            std::lock_guard hold(mutex_);
            held_.clear();
        }
        // Stopped here, in the destructor's body, because the mutex and the lists that handle uses
        // are destroyed before server_.
        server_->stop();
    }
    std::uint16_t port() const { return server_->port(); }
    std::vector<Seen> seen() const {
        std::lock_guard hold(mutex_);
        return seen_;
    }
    // Waits until a message with this method arrived.
    Seen wait_for(const std::string& method) {
        std::unique_lock hold(mutex_);
        Seen found;
        // The list is searched before any waiting, so a message that came earlier is found at
        // once, and the first match is returned rather than the latest. There is no time limit: a
        // message that never comes blocks the test.
        changed_.wait(hold, [&] {
            for (const auto& s : seen_)
                if (s.method == method) {
                    // Copied while the lock is held, because seen_ may grow and move its elements
                    // afterwards.
                    found = s;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Sends a notification on every open GET stream.
    void notify(const std::string& data) {
        // Reaches only streams that are already registered, so a test must first wait for "GET".
        std::lock_guard hold(mutex_);
        for (auto& stream : streams_) stream->write("data: " + data + "\n\n");
    }

private:
    void handle(http::Request request, http::Reply reply) {
        if (request.method == "GET") {
            auto stream = std::move(reply).stream(200, {{"Content-Type", "text/event-stream"}});
            // The record and the stream are added under one lock. Once wait_for("GET") has
            // returned, notify is therefore sure to find the stream.
            std::lock_guard hold(mutex_);
            seen_.push_back({"GET", "", request.headers});
            streams_.push_back(stream);
            changed_.notify_all();
            return;
        }
        Json message = json::parse(request.body).value_or(Json());
        const std::string method = message.value("method", std::string());
        {
            // Recorded before any reply is sent, so a test that has read the answer also finds the
            // request. The block frees the mutex before respond_ runs.
            std::lock_guard hold(mutex_);
            seen_.push_back({method, request.body, request.headers});
            changed_.notify_all();
        }
        if (method == "initialize") {
            if (init_ == Init::NotFound) return std::move(reply).send(http::Response::text(404, "no such endpoint\n"));
            if (init_ == Init::Silent) {
                std::lock_guard hold(mutex_);
                // Holding the reply keeps the exchange open with no answer, so only the caller's
                // deadline can end it.
                held_.push_back(std::move(reply));
                return;
            }
            // tools is an empty object here, so a listChanged that the agent sees must have been
            // added by the launcher.
            Json answer{{"jsonrpc", "2.0"},
                        {"id", message["id"]},
                        {"result",
                         {{"protocolVersion", "2025-06-18"},
                          {"capabilities", {{"tools", Json::object()}}},
                          {"serverInfo", {{"name", "fake"}, {"version", "0"}}}}}};
            // Issues the session id s-1, which the relay test expects to find on a later tool
            // call.
            return std::move(reply).send(
                http::Response::json(200, json::to_compact(answer)).with_header("Mcp-Session-Id", "s-1"));
        }
        // An empty body is enough here: post expects no answer to a message without an id.
        if (method == "notifications/initialized") return std::move(reply).send(http::Response{202, {}, ""});
        // Only a listing with this id is answered from tools_. One with another id, such as the
        // agent's 2, goes on to respond_, so a test can give the two different lists.
        if (method == "tools/list" && message["id"] == "tavix-studio-mcp")
            return std::move(reply).send(http::Response::json(
                200,
                json::to_compact(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", {{"tools", tools_}}}})));
        std::move(reply).send(respond_(message));
    }

    Init init_;
    Json tools_;
    Respond respond_;
    std::unique_ptr<http::Server> server_;
    // Mutable so that seen(), which is const, can lock it. It guards seen_, streams_ and held_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    std::vector<std::shared_ptr<http::Stream>> streams_;
    std::vector<http::Reply> held_;
};

// Repeats the request's id, by which the agent matches an answer to its call.
Json answer_to(const Json& message, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", std::move(result)}};
}

// The body is complete from the start, not written bit by bit. The content type alone makes post
// split it into events.
http::Response event_stream(std::string body) {
    http::Response r{200, {{"Content-Type", "text/event-stream"}}, std::move(body)};
    return r;
}

// One session covers the replies a relay can meet: events, a body over several lines, an error
// status and no text at all. Each answer is read before the next request is written, so the order
// of the lines is certain.
TEST(LauncherRelay, BindsToolCallsToTheProjectAndPassesRepliesOnAsSingleLines) {
    Project project;
    FakeOperator fake(
        FakeOperator::Init::Answer, Json::array({Json{{"name", "read_project_summary"}}}),
        [](const Json& m) -> http::Response {
            // Messages without params, or without a name in them, give an empty name and reach the
            // default answer at the end.
            const std::string name = m.value("params", Json::object()).value("name", std::string());
            if (name == "read_project_summary") {
                // A progress notification, then the answer, the answer's data over two lines.
                return event_stream(
                    "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"
                    "id: 4\ndata: {\"jsonrpc\":\"2.0\",\"id\":" +
                    m["id"].dump() + ",\ndata: \"result\":{\"content\":[]}}\n\n");
            }
            if (name == "pretty")
                return http::Response::json(200, "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": " + m["id"].dump() +
                                                     ",\r\n  \"result\": {\"b\": 1, \"a\": \"x\"}\n}\n");
            if (name == "empty") return http::Response{200, {}, ""};
            // Both the 400 status and the text content type are deliberately unhelpful; the JSON
            // in the body is still expected to reach the agent.
            if (name == "refused") return http::Response::text(400, "{\"jsonrpc\":\"2.0\",\"id\":9,\"error\":{}}");
            return http::Response::json(200, json::to_compact(answer_to(m, Json::object())));
        });
    // Registered before the agent starts, so that the first initialize already goes to the
    // instance.
    project.register_instance(fake.port());
    ::tavix::testing::LiveChild agent({kStudio, "mcp"}, {project.env(), project.repo, false});
    agent.write(init_line("claude-code"));
    auto welcome = json::parse(agent.read_line().value()).value();
    // This name comes from FakeOperator, which shows that the answer was relayed and not made by
    // the launcher.
    EXPECT_EQ(welcome["result"]["serverInfo"]["name"], "fake");
    EXPECT_EQ(welcome["result"]["capabilities"]["tools"]["listChanged"], true);
    agent.write(kInitialized);
    // The notification stream opens separately from the handshake. Without this wait, the notify
    // call below could write to no stream at all.
    fake.wait_for("GET");

    agent.write(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_project_summary","arguments":{"_project":"/elsewhere"}}})"
        "\n");
    // The progress event must come out first, as its own line, and not be held until the answer is
    // there.
    EXPECT_EQ(agent.read_line(), R"({"jsonrpc":"2.0","method":"notifications/progress"})");
    // The event's two data lines were joined by a line break, which has to vanish again, because
    // one message is one line to the agent.
    EXPECT_EQ(agent.read_line(), R"({"jsonrpc":"2.0","id":2,"result":{"content":[]}})");
    auto call = fake.wait_for("tools/call");
    // The agent asked for /elsewhere, yet the instance must receive the repository the launcher
    // was started in.
    EXPECT_EQ(json::parse(call.body).value()["params"]["arguments"]["_project"], project.repo.string());
    EXPECT_EQ(http::find_header(call.headers, "mcp-session-id"), "s-1");
    EXPECT_EQ(http::find_header(call.headers, "mcp-protocol-version"), "2025-06-18");
    EXPECT_EQ(http::find_header(call.headers, "Host"), "127.0.0.1");
    EXPECT_EQ(http::find_header(call.headers, "Accept"), "application/json, text/event-stream");

    // Notifications of the session's stream reach the agent; so does a pretty body, as one line.
    fake.notify(R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})");
    EXPECT_EQ(agent.read_line(), R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})");
    agent.write(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"pretty"}})"
                "\n");
    // The line breaks and indentation are gone, but b still stands before a: the body is tightened
    // without its keys being sorted.
    EXPECT_EQ(agent.read_line(), R"({"jsonrpc":"2.0","id":3,"result":{"b":1,"a":"x"}})");
    // An error status with a body is passed on.
    agent.write(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"refused"}})"
                "\n");
    EXPECT_EQ(agent.read_line(), R"({"jsonrpc":"2.0","id":9,"error":{}})");
    // Other requests go out as the agent wrote them.
    const std::string listing = R"({"method":"resources/list", "jsonrpc":"2.0","id":4})";
    // The space after the comma and method standing before jsonrpc would not survive a new
    // serialization, so the comparison below shows that the exact text was sent.
    agent.write(listing + "\n");
    // Takes this answer off the pipe, so that the next read_line sees the reply to the following
    // request.
    json::parse(agent.read_line().value()).value();
    EXPECT_EQ(fake.wait_for("resources/list").body, listing);

    // A reply with no text for a request is an answer that never comes: said so at once.
    agent.write(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"empty"}})"
                "\n");
    // Here post fails with kClosedReply, and the launcher turns that into an error carrying the
    // request's own id.
    auto ended = json::parse(agent.read_line().value()).value();
    EXPECT_EQ(ended["id"], 5);
    EXPECT_EQ(ended["error"]["code"], -32603);
    EXPECT_EQ(ended["error"]["data"]["failureClass"], "unavailable");
    // The request had been delivered, so the advice warns that Studio may have acted on it. A
    // refused initialize, by contrast, is reported with "Nothing reached Studio".
    EXPECT_THAT(ended["error"]["message"].get<std::string>(),
                ::testing::StartsWith("[unavailable] Studio connection ended: Studio closed the reply before "
                                      "answering\nNext: Studio may have done this"));
    // The end of its input is how the launcher is told to finish; it must then exit with 0
    // although one call failed.
    agent.close_input();
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_EQ(agent.err(), "");
}

TEST(LauncherRelay, AnInstanceStartedLaterIsFoundAtTheNextRequest) {
    Project project;
    // The one tool listed here differs from the launcher's own list, which is what sets off the
    // list_changed notification.
    FakeOperator fake(FakeOperator::Init::Answer, Json::array({Json{{"name", "only_one"}}}), [](const Json& m) {
        return http::Response::json(200, json::to_compact(answer_to(m, Json{{"tools", Json::array()}})));
    });
    ::tavix::testing::LiveChild agent({kStudio, "mcp"}, {project.env(), project.repo, false});
    agent.write(init_line("claude-code") + kInitialized);
    // With nothing registered, the launcher answers under its own name. Reading this line before
    // registering makes sure that the handshake was over by then.
    EXPECT_EQ(json::parse(agent.read_line().value()).value()["result"]["serverInfo"]["name"], "tavix-studio");
    project.register_instance(fake.port());
    agent.write(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                "\n");
    // The instance lists other tools than the launcher did: the agent hears so first.
    EXPECT_EQ(agent.read_line(), R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
    // The empty list comes from respond_, not from tools_: the agent's own listing is relayed,
    // while the launcher's separate one served for the comparison.
    EXPECT_EQ(agent.read_line(), R"({"id":2,"jsonrpc":"2.0","result":{"tools":[]}})");
    // The replayed initialize is the agent's own line.
    EXPECT_EQ(fake.wait_for("initialize").body + "\n", init_line("claude-code"));
    agent.close_input();
    EXPECT_EQ(agent.wait(), 0);
}

TEST(LauncherRelay, AnInstanceThatRefusesInitializeIsNamedWithItsStatus) {
    Project project;
    // The last argument is needed by the constructor but is not expected to run, because the
    // session never gets past initialize.
    FakeOperator fake(FakeOperator::Init::NotFound, Json::array(), [](const Json& m) {
        return http::Response::json(200, json::to_compact(answer_to(m, Json::object())));
    });
    project.register_instance(fake.port());
    auto got = project.alone(init_line("claude-code") + kInitialized +
                             R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                             "\n");
    EXPECT_EQ(got.exit_code, 0);
    // Standard error names the refusal once, although two requests were made, and carries no
    // advice.
    EXPECT_EQ(got.err, "tavix-studio mcp: [unavailable] Studio refused MCP initialize with 404 Not Found\n");
    auto lines = lines_of(got.out);
    ASSERT_EQ(lines.size(), 2u);
    // The refusal does not cost the agent its handshake: the launcher answers initialize itself
    // and reports the failure on the next request.
    EXPECT_EQ(lines[0]["result"]["serverInfo"]["name"], "tavix-studio");
    // The message is the failure text, then "Next: " and the advice. The data below repeats the
    // advice by itself as nextStep.
    EXPECT_EQ(lines[1]["error"]["message"],
              "[unavailable] Studio refused MCP initialize with 404 Not Found\nNext: Nothing reached Studio: ask the "
              "person to start it, or wait and call again once.");
    EXPECT_EQ(lines[1]["error"]["data"],
              Json({{"failureClass", "unavailable"},
                    {"nextStep", "Nothing reached Studio: ask the person to start it, or wait and call again once."}}));
}

// Waits out the real limit, so this test takes at least ten seconds.
TEST(LauncherRelay, ASilentInstanceTimesOutAfterTenSeconds) {
    Project project;
    FakeOperator fake(FakeOperator::Init::Silent, Json::array(), [](const Json& m) {
        return http::Response::json(200, json::to_compact(answer_to(m, Json::object())));
    });
    ::tavix::testing::LiveChild agent({kStudio, "mcp"}, {project.env(), project.repo, false});
    agent.write(init_line("claude-code") + kInitialized);
    // The launcher's own welcome must be read before the instance is registered. Otherwise the
    // delay could strike initialize instead of the ping that is checked below.
    json::parse(agent.read_line().value()).value();
    project.register_instance(fake.port());
    agent.write(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                "\n");
    auto answer = json::parse(agent.read_line().value()).value();
    EXPECT_EQ(answer["id"], 2);
    EXPECT_EQ(answer["error"]["code"], -32603);
    // The code is the same -32603 as for other failures, so failureClass is what tells a timeout
    // from an absent instance.
    EXPECT_EQ(answer["error"]["data"]["failureClass"], "timed_out");
    EXPECT_THAT(answer["error"]["message"].get<std::string>(),
                ::testing::StartsWith("[timed_out] Studio did not answer MCP initialize within 10s\nNext: Studio did "
                                      "not answer in time"));
    // A timeout ends only the request, not the session: the launcher still exits with 0 when its
    // input closes.
    agent.close_input();
    EXPECT_EQ(agent.wait(), 0);
}

// The whole road: a served instance in demo mode registers itself, and the launcher started in
// its project relays a tool call there, bound to that project whatever the agent sent.
TEST(LauncherRelay, ReachesARealServedInstance) {
    TempDir root{"tavix-mcp-served"};
    // Both programs get the same environment, so the launcher looks in the data directory where
    // the served instance registers. HOME also points into the temporary directory.
    const std::map<std::string, std::string> env = {{"TAVIX_STUDIO_DATA_DIR", (root / "data").string()},
                                                    {"HOME", root.path().string()},
                                                    {"TAVIX_STUDIO_DEMO", "1"},
                                                    {"TAVIX_STUDIO_PROJECT", ""}};
    // Must exist before the child starts, as it is the child's working directory.
    std::filesystem::create_directories(root / "cwd");
    ::tavix::testing::LiveChild served({kStudio, "serve", "--port", "0", "--no-auth"}, {env, root / "cwd", false});
    // Blocks until the server has printed its first line. The registry is read only after that,
    // since its entry is expected to be there by then.
    ASSERT_TRUE(served.read_line()) << "served mode ended before it served";
    std::vector<std::filesystem::path> entries;
    for (const auto& e : std::filesystem::directory_iterator(root / "data/instances")) entries.push_back(e.path());
    // ASSERT rather than EXPECT, because entries.front() below needs an element; the same holds
    // for project_dirs.
    ASSERT_EQ(entries.size(), 1u);
    // The server chose its port itself (--port 0), so the entry is the only place to learn where
    // it listens. The launcher relies on the same entry.
    auto entry = registry::read_entry(::tavix::testing::read_text(entries.front())).value();
    ASSERT_EQ(entry.project_dirs.size(), 1u);
    // Taken from the entry rather than assumed, so the agent starts in a folder that the instance
    // really holds.
    const std::string project = entry.project_dirs.front();

    ::tavix::testing::LiveChild agent({kStudio, "mcp"}, {env, project, false});
    agent.write(init_line("claude-code") + kInitialized);
    auto welcome = json::parse(agent.read_line().value()).value();
    EXPECT_EQ(welcome["result"]["capabilities"]["tools"]["listChanged"], true);
    agent.write(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_project_summary","arguments":{"_project":"/elsewhere"}}})"
        "\n");
    auto answer = json::parse(agent.read_line().value()).value();
    EXPECT_EQ(answer["id"], 2);
    // Stops here on an error answer and prints it, as the check that follows would mean little
    // without a result.
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    // Bound to the instance's project: a call for "/elsewhere" would have been refused by name.
    EXPECT_EQ(answer.dump().find("no project"), std::string::npos) << answer.dump();
    agent.close_input();
    EXPECT_EQ(agent.wait(), 0);
    // The agent has finished by now. Waiting after the signal makes sure that the server is gone
    // before the temporary directory is removed.
    served.signal(SIGTERM);
    served.wait();
}

} // namespace
} // namespace tavix::studio::launcher
