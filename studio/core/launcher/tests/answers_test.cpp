/*
 * Checks the launcher's message handling inside the test process, with no connection and no child
 * program. It covers the answers given without an instance, the changes made to an instance's
 * initialize answer, the binding of tool calls to a project, one-line framing and event splitting.
 * Some results are compared as exact text, which also pins key order and spacing, and others as
 * parsed JSON, where only the values count.
 */
#include "studio/core/launcher/answers.hpp"
#include "studio/core/launcher/bridge.hpp"
#include "studio/core/launcher/sse.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::launcher {
namespace {

using json::Json;

// value() throws on text that does not parse, so a broken fixture fails its test instead of being
// compared.
Json parsed(const std::string& text) {
    return json::parse(text).value();
}

TEST(LauncherAnswers, WelcomeEchoesOnlyKnownProtocolVersions) {
    // The first two versions come back as sent. An unlisted one, a number in place of a string and
    // missing params all give 2025-11-25.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json{{"id", 1}, {"params", {{"protocolVersion", "2025-06-18"}}}}, "2025-06-18"},
        {Json{{"id", 1}, {"params", {{"protocolVersion", "2026-07-28"}}}}, "2026-07-28"},
        {Json{{"id", 1}, {"params", {{"protocolVersion", "2024-01-01"}}}}, "2025-11-25"},
        {Json{{"id", 1}, {"params", {{"protocolVersion", 20250618}}}}, "2025-11-25"},
        {Json{{"id", 1}}, "2025-11-25"},
    };
    for (const auto& [request, version] : cases) {
        auto answer = answers::welcome(request);
        EXPECT_EQ(answer["result"]["protocolVersion"], version) << request.dump();
        EXPECT_EQ(answer["result"]["capabilities"], parsed(R"({"tools":{"listChanged":true}})"));
        // Pins the length of the instructions in bytes, so any edit of their wording must update
        // this number.
        EXPECT_EQ(answer["result"]["instructions"].get<std::string>().size(), 2571u);
        EXPECT_EQ(answer["id"], 1);
    }
    // A message without an id is still answered, with a null id.
    EXPECT_TRUE(answers::welcome(Json{{"method", "initialize"}})["id"].is_null());
}

TEST(LauncherAnswers, AloneEveryRequestGetsAnAnswerNamingServe) {
    // The client name inside this raw line affects the tool list: codex gets 21 tools. A line that
    // is not JSON also gives 21.
    const std::string init = R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"codex"}}})";
    EXPECT_EQ(answers::answer_alone(7, parsed(R"({"id":7,"method":"ping"})"), init),
              R"({"id":7,"jsonrpc":"2.0","result":{}})");
    auto listed = parsed(answers::answer_alone("a", parsed(R"({"id":"a","method":"tools/list"})"), init));
    EXPECT_EQ(listed["result"]["tools"].size(), 21u);
    EXPECT_FALSE(listed["result"].contains("nextCursor"));
    EXPECT_EQ(answers::listed_alone(init), listed["result"]["tools"]);
    EXPECT_EQ(answers::listed_alone("not json").size(), 21u);
    // A failed tools/call is a normal result marked isError, while resources/list below gets a
    // JSON-RPC error with the same text. The tool name "nope" is not what is complained about.
    EXPECT_EQ(
        answers::answer_alone(2, parsed(R"({"id":2,"method":"tools/call","params":{"name":"nope"}})"), init),
        R"({"id":2,"jsonrpc":"2.0","result":{"_meta":{"tavix.studio/failureClass":"unavailable"},"content":[{"text":"[unavailable] No Tavix Studio instance for this project was found. Start it with tavix-studio serve","type":"text"}],"isError":true}})");
    EXPECT_EQ(
        answers::answer_alone(3, parsed(R"({"id":3,"method":"resources/list"})"), init),
        R"({"error":{"code":-32603,"data":{"failureClass":"unavailable"},"message":"[unavailable] No Tavix Studio instance for this project was found. Start it with tavix-studio serve"},"id":3,"jsonrpc":"2.0"})");
}

TEST(LauncherAnswers, AmendsAnInstancesInitializeAnswer) {
    // listChanged becomes true whether it was false or tools was absent. An error answer, or a
    // tools value that is not an object, comes back as it was.
    EXPECT_EQ(
        answers::advertising_list_changed(parsed(R"({"result":{"capabilities":{"tools":{"listChanged":false}}}})")),
        parsed(R"({"result":{"capabilities":{"tools":{"listChanged":true}}}})"));
    EXPECT_EQ(answers::advertising_list_changed(parsed(R"({"result":{"capabilities":{}}})")),
              parsed(R"({"result":{"capabilities":{"tools":{"listChanged":true}}}})"));
    EXPECT_EQ(answers::advertising_list_changed(parsed(R"({"error":{}})")), parsed(R"({"error":{}})"));
    EXPECT_EQ(answers::advertising_list_changed(parsed(R"({"result":{"capabilities":{"tools":1}}})")),
              parsed(R"({"result":{"capabilities":{"tools":1}}})"));

    const std::string tell = "Tell the user this once, in your next reply: N.";
    // The notice follows existing instructions after a blank line and stands alone when there are
    // none. An error answer, or no notice, changes nothing.
    EXPECT_EQ(answers::with_notice(parsed(R"({"result":{"instructions":"I"}})"), "N")["result"]["instructions"],
              "I\n\n" + tell);
    EXPECT_EQ(answers::with_notice(parsed(R"({"result":{}})"), "N")["result"]["instructions"], tell);
    EXPECT_EQ(answers::with_notice(parsed(R"({"error":{"code":1}})"), "N"), parsed(R"({"error":{"code":1}})"));
    EXPECT_EQ(answers::with_notice(parsed(R"({"result":{}})"), std::nullopt), parsed(R"({"result":{}})"));
}

TEST(LauncherBinding, OnlyToolCallsGetTheProjectFolder) {
    struct Case {
        std::string line;
        std::string sent;
    };
    // An agent's own _project is overwritten, and missing arguments are created. Arguments or
    // params of another type leave the line alone. The doubled space in the tools/list case shows
    // that such lines are passed on as written, not serialized again.
    const std::vector<Case> cases = {
        {R"({"id":1,"method":"tools/call","params":{"name":"x"}})",
         R"({"id":1,"method":"tools/call","params":{"arguments":{"_project":"/p"},"name":"x"}})"},
        {R"({"id":1,"method":"tools/call","params":{"arguments":{"_project":"/elsewhere","a":1},"name":"x"}})",
         R"({"id":1,"method":"tools/call","params":{"arguments":{"_project":"/p","a":1},"name":"x"}})"},
        {R"({"id":1,"method":"tools/call","params":{"arguments":[1]}})",
         R"({"id":1,"method":"tools/call","params":{"arguments":[1]}})"},
        {R"({"id":1,"method":"tools/call","params":3})", R"({"id":1,"method":"tools/call","params":3})"},
        {R"({"method":"tools/list",  "id":1})", R"({"method":"tools/list",  "id":1})"},
        {R"({"method":"notifications/cancelled"})", R"({"method":"notifications/cancelled"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(bind_project(c.line, parsed(c.line), "/p"), c.sent) << c.line;
}

TEST(LauncherFraming, InstanceMessagesAreAlwaysOneLine) {
    EXPECT_EQ(one_line(R"({"b":1,"a":2})"), R"({"b":1,"a":2})"); // as received
    // Layout between tokens disappears, but the space inside "x y" stays and b still precedes a.
    // Text that is not JSON merely has its line break turned into a space, as the next check
    // shows.
    EXPECT_EQ(one_line("{\n  \"b\": 1,\r\n  \"a\": \"x y\"\n}"), R"({"b":1,"a":"x y"})");
    EXPECT_EQ(one_line("not\njson"), "not json");
}

TEST(LauncherSse, EventsAcrossChunksLinesAndIds) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::pair<std::string, std::string>> events;
    };
    // Values lose their outer spaces and are joined by a line break, so "a" and "b " give "a\nb".
    // The id 7 carries over to the second event. A carriage return within a line is data, "data :
    // no" is not a data line, the é arrives split between its two bytes, and "held" waits for a
    // line break that never comes.
    const std::vector<Case> cases = {
        {{"data: a\ndata:b \n\n"}, {{"", "a\nb"}}},
        {{"id: 7\ndata: x\n\ndata: y\n\n"}, {{"7", "x"}, {"7", "y"}}},
        {{"data: x\r\n\r\n"}, {{"", "x"}}},
        {{"data: x\rmore\n\n"}, {{"", "x\rmore"}}},
        {{"\n\nevent: e\n: comment\nretry: 5\ndata : no\n\n"}, {}},
        {{"da", "ta: \xc3", "\xa9t\xc3\xa9\n", "\n"}, {{"", "\xc3\xa9t\xc3\xa9"}}},
        {{"data: held"}, {}},
    };
    for (const auto& c : cases) {
        // A new reader for each case, since unfinished input would leak into the next.
        Sse sse;
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& chunk : c.chunks)
            sse.feed(chunk, [&](const std::string& id, const std::string& data) { got.emplace_back(id, data); });
        EXPECT_EQ(got, c.events) << ::testing::PrintToString(c.chunks);
    }
}

} // namespace
} // namespace tavix::studio::launcher
