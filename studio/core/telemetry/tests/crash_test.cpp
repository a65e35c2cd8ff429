#include "studio/core/telemetry/app/commands.hpp"
#include "studio/core/telemetry/crash.hpp"

#include "common/log.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/tests/fake_host.hpp"
#include "testing/fake_http.hpp"
#include "testing/scoped_env.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::telemetry::crash {
namespace {

using tavix::testing::FakeHttpServer;
using tavix::testing::HttpReply;
using tavix::testing::HttpRequest;
using tavix::testing::ScopedEnv;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// The crash-report service on loopback over TLS, and a build configured to reach it.
struct Service {
    HttpReply reply{200, "OK", {}, "{}", false};
    FakeHttpServer server{[this](const HttpRequest&) { return reply; }, FakeHttpServer::Scheme::https};
    ScopedEnv ca{"TAVIX_STUDIO_CA_FILE", server.ca_file()};
    ScopedEnv key{"TAVIX_STUDIO_ANALYTICS_KEY", "phc_test0000000000000000000000000000000000000000"};
    ScopedEnv dsn{"TAVIX_STUDIO_CRASH_REPORT_DSN",
                  std::string("https://") + kKey + "@127.0.0.1:" + std::to_string(server.port()) + "/42"};
    ScopedEnv home{"HOME", "/home/dev"};
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

TEST(CrashReports, EventsArriveScrubbed) {
    Service service;
    consent::learn_default(true);
    arm(ClientOptions{*sentry_dsn_for_launch(false), "tavix-studio@0.0.0"});
    ASSERT_TRUE(armed());
    const json::Json thread_frames{{"values", {{{"stacktrace", {{"frames", {{{"abs_path", "/home/dev/t.cpp"}}}}}}}}}};
    auto id = capture_event(json::Json{
        {"message", "/home/dev/a and /home/dev/b"},
        {"server_name", "box.local"},
        {"breadcrumbs", {{{"message", "clicked"}}}},
        {"exception",
         {{"values",
           {{{"value", "at /home/devops/x"},
             {"stacktrace",
              {{"frames", {{{"abs_path", "/home/dev/src/a.cpp"}, {"filename", "/home/dev/a.cpp"}}}}}}}}}}},
        {"threads", thread_frames},
        {"debug_meta",
         {{"images",
           {{{"type", "symbolic"}, {"name", "/home/dev/lib.so"}}, {{"type", "wasm"}, {"name", "/home/dev/w.wasm"}}}}}},
    });
    ASSERT_TRUE(id);
    ASSERT_TRUE(flush(std::chrono::seconds(30)));
    ASSERT_EQ(service.server.requests().size(), 1u);
    const auto request = service.server.requests()[0];
    EXPECT_EQ(request.target, "/api/42/envelope/");
    EXPECT_EQ(request.headers.at("x-sentry-auth"),
              std::string("Sentry sentry_version=7, sentry_client=tavix-studio/0.0.0, sentry_key=") + kKey);
    auto lines = lines_of(request.body);
    ASSERT_EQ(lines.size(), 3u);
    auto event = json::parse(lines[2]).value();
    EXPECT_EQ(event["event_id"], *id);
    EXPECT_EQ(event["message"], "~/a and ~/b");
    EXPECT_FALSE(event.contains("server_name"));
    EXPECT_EQ(event["breadcrumbs"], json::Json::array());
    EXPECT_EQ(event["exception"]["values"][0]["value"], "at ~ops/x");
    EXPECT_EQ(event["exception"]["values"][0]["stacktrace"]["frames"][0]["abs_path"], "~/src/a.cpp");
    EXPECT_EQ(event["exception"]["values"][0]["stacktrace"]["frames"][0]["filename"], "~/a.cpp");
    EXPECT_EQ(event["threads"], thread_frames) << "thread stacks are sent as captured";
    EXPECT_EQ(event["debug_meta"]["images"][0]["name"], "~/lib.so");
    EXPECT_EQ(event["debug_meta"]["images"][1]["name"], "/home/dev/w.wasm");
    EXPECT_EQ(event["release"], "tavix-studio@0.0.0");
}

TEST(CrashReports, NothingIsSentWithoutConsent) {
    Service service;
    arm(ClientOptions{*sentry_dsn_for_launch(false), "tavix-studio@0.0.0"});
    EXPECT_FALSE(capture_event(json::Json{{"message", "undecided"}}));
    consent::learn_default(false);
    EXPECT_FALSE(capture_event(json::Json{{"message", "off"}}));
    ASSERT_TRUE(flush(std::chrono::seconds(30)));
    EXPECT_TRUE(service.server.requests().empty());
}

struct Recording final : Transport {
    std::vector<Envelope> sent;
    void send_envelope(Envelope envelope) override { sent.push_back(std::move(envelope)); }
    bool flush(std::chrono::milliseconds) override { return true; }
    bool shutdown(std::chrono::milliseconds) override { return true; }
};

Item item(std::string type, json::Json payload) {
    return Item{json::Json{{"type", std::move(type)}}, json::to_compact(payload)};
}

TEST(ScrubbingTransport, ForwardsOnlyScrubbedEvents) {
    consent::learn_default(true);
    ScopedEnv home("HOME", "/");
    auto inner = std::make_shared<Recording>();
    ScrubbingTransport transport(inner);

    Envelope only_report;
    only_report.body = std::vector<Item>{item("client_report", json::Json::object())};
    transport.send_envelope(only_report);
    EXPECT_TRUE(inner->sent.empty());

    Envelope mixed;
    mixed.header = json::Json{{"event_id", "old"}, {"sent_at", "x"}, {"dsn", "https://k@h/1"}};
    mixed.body =
        std::vector<Item>{item("attachment", json::Json{{"a", 1}}),
                          item("event", json::Json{{"event_id", "e1"}, {"server_name", "h"}, {"message", "/x"}})};
    transport.send_envelope(mixed);
    ASSERT_EQ(inner->sent.size(), 1u);
    EXPECT_EQ(inner->sent[0].header, (json::Json{{"event_id", "e1"}}));
    const auto& items = std::get<std::vector<Item>>(inner->sent[0].body);
    ASSERT_EQ(items.size(), 1u);
    auto event = json::parse(items[0].payload).value();
    EXPECT_FALSE(event.contains("server_name"));
    EXPECT_EQ(event["message"], "/x") << "a home of one character rewrites nothing";

    consent::learn_default(false);
    Envelope two;
    two.body = std::vector<Item>{item("event", json::Json::object()), item("event", json::Json::object())};
    transport.send_envelope(two);
    EXPECT_EQ(inner->sent.size(), 1u);
}

TEST(BugReport, SentAsOneFeedbackEnvelope) {
    Service service;
    consent::learn_default(true);
    auto host = std::make_shared<studio::testing::FakeHost>();
    host->reporting = true;
    Ctx ctx = Ctx::create(host);
    auto answer = app::bug_report(ctx, " it broke \u00e9 ", "   ", "  me@x.io ");
    EXPECT_EQ(answer, (json::Json{{"sent", true}}));
    ASSERT_EQ(service.server.requests().size(), 1u);
    const auto request = service.server.requests()[0];
    EXPECT_EQ(request.target, "/api/42/envelope/");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-sentry-envelope");
    auto lines = lines_of(request.body);
    ASSERT_EQ(lines.size(), 3u);
    auto header = json::parse(lines[0]).value();
    auto item_header = json::parse(lines[1]).value();
    auto event = json::parse(lines[2]).value();
    EXPECT_EQ(item_header,
              (json::Json{{"content_type", "application/json"}, {"length", lines[2].size()}, {"type", "feedback"}}));
    EXPECT_EQ(header["event_id"], event["event_id"]);
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(event["contexts"]["feedback"],
              (json::Json{{"contact_email", "me@x.io"}, {"message", " it broke \u00e9 "}}));
    EXPECT_EQ(event["tags"]["report_kind"], "bug_report");
    EXPECT_EQ(lines[2], json::to_compact(event)) << "the event is compact with sorted members";
}

TEST(BugReport, RefusedOrUnreachableServiceAnswersNotSentWithOneLine) {
    Service service;
    consent::learn_default(true);
    auto host = std::make_shared<studio::testing::FakeHost>();
    host->reporting = true;
    Ctx ctx = Ctx::create(host);
    std::vector<std::string> lines;
    auto previous = set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    service.reply = HttpReply{429, "Too Many Requests", {}, "", false};
    EXPECT_EQ(app::bug_report(ctx, "d", "", ""), (json::Json{{"sent", false}}));
    service.reply.hang = true;
    EXPECT_EQ(app::bug_report(ctx, "d", "", "", std::chrono::milliseconds(300)), (json::Json{{"sent", false}}));
    set_log_sink(previous);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[bug-report] not sent: feedback rejected: 429 Too Many Requests");
    EXPECT_TRUE(lines[1].starts_with("[bug-report] not sent: feedback send: ")) << lines[1];
}

TEST(BugReport, NothingIsSentWithoutConsentOrAnArmedClient) {
    Service service;
    auto host = std::make_shared<studio::testing::FakeHost>();
    host->reporting = true;
    Ctx ctx = Ctx::create(host);
    std::vector<std::string> lines;
    auto previous = set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(app::bug_report(ctx, "d", "", ""), (json::Json{{"sent", false}})) << "undecided";
    consent::learn_default(true);
    host->reporting = false;
    EXPECT_EQ(app::bug_report(ctx, "d", "", ""), (json::Json{{"sent", false}})) << "served mode";
    set_log_sink(previous);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(service.server.requests().empty());
}

} // namespace
} // namespace tavix::studio::telemetry::crash
