/*
 * Checks the page bridge from both ends: what a page's message must hold to become a request, and
 * what script text goes back to the page. Parsing, reply and event scripts, event names and
 * origins are tested as plain functions of their input. ScriptQueue is the one piece with state,
 * so its test is a single sequence in which each step depends on those before it. No window or web
 * view is needed.
 */
#include "studio/app/shell/bridge.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::shell {
namespace {
using json::Json;

TEST(Bridge, RequestsAreCheckedBeforeUse) {
    auto ok = parse_request(R"({"id": 7, "cmd": "set_zoom", "args": {"level": 1.5}})");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->id, 7u);
    EXPECT_EQ(ok->command, "set_zoom");
    EXPECT_EQ(ok->args, (Json{{"level", 1.5}}));
    // Missing args become an empty object, so a handler does not meet null.
    EXPECT_EQ(parse_request(R"({"id": 1, "cmd": "features"})")->args, Json::object());

    struct Case {
        const char* message;
        std::optional<std::uint64_t> id; // answered with an error when the id could be read
    };
    // A negative id counts as unreadable, just like a missing one. Once the id is read, a bad cmd
    // or args still reports it, so the page's call can be rejected by number.
    const Case cases[] = {
        {"not json", std::nullopt},
        {"[1, 2]", std::nullopt},
        {R"({"cmd": "x"})", std::nullopt},
        {R"({"id": -1, "cmd": "x"})", std::nullopt},
        {R"({"id": 3})", 3},
        {R"({"id": 3, "cmd": ""})", 3},
        {R"({"id": 4, "cmd": 5})", 4},
        {R"({"id": 5, "cmd": "x", "args": [1]})", 5},
    };
    for (const auto& c : cases) {
        auto bad = parse_request(c.message);
        ASSERT_FALSE(bad.has_value()) << c.message;
        EXPECT_EQ(bad.error().id, c.id) << c.message;
        EXPECT_FALSE(bad.error().text.empty());
    }
    // One character over the limit in an otherwise well-formed request, so the length alone causes
    // the refusal.
    const std::string long_name(kMaxCommandName + 1, 'a');
    EXPECT_EQ(parse_request(R"({"id": 9, "cmd": ")" + long_name + R"("})").error().id, 9u);
    EXPECT_FALSE(parse_request(std::string(kMaxRequestBytes + 1, ' ')).has_value());
}

TEST(Bridge, RepliesAreJsonTextNeverCode) {
    const Json hostile = Json{{"x", "\");alert(1);(\""}, {"line", "a\u2028b"}};
    const std::string script = settle_script(3, true, hostile);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(script.rfind("window.__TAVIX_BRIDGE__&&window.__TAVIX_BRIDGE__.settle(3,true,\"", 0), 0u) << script;
    // The value's text is one JS string literal: the only unescaped quotes are its own two.
    const auto literal = script.substr(script.find(",\"") + 1);
    std::size_t quotes = 0;
    // A backslash and the character after it are skipped as a pair. In `"a\\\"b"` the loop passes
    // over `\\`, then `\"`, and counts just the outer two quotes.
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\') {
            ++i;
            continue;
        }
        if (literal[i] == '"') ++quotes;
    }
    EXPECT_EQ(quotes, 2u) << script;
    // The payload travels as JSON text inside a string, so null arrives as "null" in quotes.
    EXPECT_EQ(event_script("lock-changed", nullptr),
              "window.__TAVIX_BRIDGE__&&window.__TAVIX_BRIDGE__.event(\"lock-changed\",\"null\");");
}

TEST(Bridge, EventNames) {
    for (const char* ok : {"workspace-changed", "auth:login", "a/b", "x_1"}) EXPECT_TRUE(valid_event_name(ok)) << ok;
    for (const char* bad : {"", "has space", "semi;colon", "quote\"", "dot.name"})
        EXPECT_FALSE(valid_event_name(bad)) << bad;
}

TEST(Bridge, Origins) {
    EXPECT_EQ(origin_of_uri("tavix://localhost/index.html"), "tavix://localhost");
    // The scheme is lowercased and the port kept, while path and query are dropped.
    EXPECT_EQ(origin_of_uri("HTTP://127.0.0.1:4321/?token=x"), "http://127.0.0.1:4321");
    EXPECT_EQ(origin_of_uri("about:blank"), "");
}

TEST(Bridge, ScriptsSentBeforeThePageLoadedAreQueuedInOrder) {
    ScriptQueue q;
    // False means the script was kept for loaded() to hand out; true, as for "c" below, means it
    // can run now and is not queued.
    EXPECT_FALSE(q.offer("a"));
    q.loading();
    EXPECT_FALSE(q.offer("b"));
    auto flushed = q.loaded();
    EXPECT_EQ(flushed, (std::deque<std::string>{"a", "b"}));
    EXPECT_TRUE(q.offer("c"));
    q.loading();
    EXPECT_FALSE(q.offer("d"));
    EXPECT_FALSE(q.offer("reply to the page that asked", ScriptQueue::Kind::Reply));
    EXPECT_EQ(q.loaded(), (std::deque<std::string>{"d", "reply to the page that asked"}));
    // A reply survives until loaded() only if no further loading() comes between; an event is
    // carried over to the next document.
    q.loading();
    EXPECT_FALSE(q.offer("stale reply", ScriptQueue::Kind::Reply));
    EXPECT_FALSE(q.offer("event"));
    q.loading(); // another document: its replies would settle the wrong requests
    EXPECT_EQ(q.loaded(), std::deque<std::string>{"event"});
}

} // namespace
} // namespace tavix::studio::shell
