/*
 * Runs crash and bug reporting end to end against a loopback TLS server, and checks the requests
 * it recorded or the files left on disk. A test that uses the network builds its Service first,
 * because the environment it sets supplies the DSN, then sets consent, then arms the client.
 * Sending goes on in the background, so tests flush before they look at requests or report
 * folders. Real crashes happen in a child program that writes its report into a temporary folder,
 * which a later arm or send_pending picks up. Two in-memory transports stand in for the network
 * where only the forwarding or the delivery answer matters. Consent, the armed client and the log
 * sink belong to the whole process, so they carry over between steps.
 */
#include "studio/core/telemetry/crash.hpp"
#include "studio/core/telemetry/page_commands/commands.hpp"

#include "common/log.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/crash_handler.hpp"
#include "testing/child.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/fake_http.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::telemetry::crash {
namespace {

using tavix::testing::FakeHttpServer;
using tavix::testing::HttpReply;
using tavix::testing::HttpRequest;
using tavix::testing::ScopedEnv;

// Serves both as the user part of the DSN and as the sentry_key expected in the request's auth
// header, so the two cannot drift apart.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// The crash-report service on loopback over TLS, and a build configured to reach it.
struct Service {
    // The handler reads this at each request, so a test can change the answer between two sends
    // without restarting the server.
    HttpReply reply{200, "OK", {}, "{}", false};
    std::chrono::milliseconds delay{0}; // before each answer
    // Member order matters here. The handler reads reply and delay through `this`, so they are
    // built before the server and outlive it, while the environment members below need its CA file
    // and port. The captured `this` also means that a Service has to stay where it was built.
    FakeHttpServer server{[this](const HttpRequest&) {
                              std::this_thread::sleep_for(delay);
                              return reply;
                          },
                          FakeHttpServer::Scheme::Https};
    // The client has to accept the loopback server's certificate; this variable names the CA file
    // for it.
    ScopedEnv ca{"TAVIX_STUDIO_CA_FILE", server.ca_file()};
    ScopedEnv key{"TAVIX_STUDIO_ANALYTICS_KEY", "phc_test0000000000000000000000000000000000000000"};
    ScopedEnv dsn{"TAVIX_STUDIO_CRASH_REPORT_DSN",
                  std::string("https://") + kKey + "@127.0.0.1:" + std::to_string(server.port()) + "/42"};
    // A fixed home makes the scrubbed texts predictable: "/home/dev/a" has to become "~/a" on
    // whichever machine runs the test.
    ScopedEnv home{"HOME", "/home/dev"};
};

// Splits at newlines and adds whatever follows the last one, even when it is empty. "a\nb" gives
// two lines, "a\n" gives "a" and "", and an empty text gives one empty line. A count of three
// therefore also proves that an envelope has no newline after its payload.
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

// Sends one event with the home path in several places and checks each place by itself, since the
// scrubber rewrites some of them and leaves others.
TEST(CrashReports, EventsArriveScrubbed) {
    Service service;
    consent::learn_default(true);
    // The DSN is read from the environment that Service has just set, so this line cannot move
    // above it.
    arm(ClientOptions{*sentry_dsn_for_launch(false), "tavix-studio@0.0.0"});
    ASSERT_TRUE(armed());
    // Kept in a variable so that the received threads can be compared whole with what was handed
    // in, including the home path that stays in them.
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
    // The capture only queues the event. Without this wait the request list below could still be
    // empty.
    ASSERT_TRUE(flush(std::chrono::seconds(30)));
    ASSERT_EQ(service.server.requests().size(), 1u);
    const auto request = service.server.requests()[0];
    EXPECT_EQ(request.target, "/api/42/envelope/");
    EXPECT_EQ(request.headers.at("x-sentry-auth"),
              std::string("Sentry sentry_version=7, sentry_client=tavix-studio/0.0.0, sentry_key=") + kKey);
    auto lines = lines_of(request.body);
    // The three lines are the envelope header, the header of its single item, and the event
    // itself.
    ASSERT_EQ(lines.size(), 3u);
    auto event = json::parse(lines[2]).value();
    EXPECT_EQ(event["event_id"], *id);
    EXPECT_EQ(event["message"], "~/a and ~/b");
    EXPECT_FALSE(event.contains("server_name"));
    // The member stays but is emptied, so the check is for an empty array and not for a missing
    // key.
    EXPECT_EQ(event["breadcrumbs"], json::Json::array());
    // The home is replaced as text, not as a whole path component: "/home/devops/x" begins with
    // "/home/dev", so what is left after the tilde is "ops/x".
    EXPECT_EQ(event["exception"]["values"][0]["value"], "at ~ops/x");
    EXPECT_EQ(event["exception"]["values"][0]["stacktrace"]["frames"][0]["abs_path"], "~/src/a.cpp");
    EXPECT_EQ(event["exception"]["values"][0]["stacktrace"]["frames"][0]["filename"], "~/a.cpp");
    EXPECT_EQ(event["threads"], thread_frames) << "thread stacks are sent as captured";
    EXPECT_EQ(event["debug_meta"]["images"][0]["name"], "~/lib.so");
    // Only the image of type "symbolic" above has its name rewritten; the name of this "wasm"
    // image arrives as it was captured.
    EXPECT_EQ(event["debug_meta"]["images"][1]["name"], "/home/dev/w.wasm");
    EXPECT_EQ(event["release"], "tavix-studio@0.0.0");
}

// Takes consent through two states, not yet decided and then refused. The client is armed in both,
// so the missing id comes from consent and not from a missing client.
TEST(CrashReports, NothingIsSentWithoutConsent) {
    Service service;
    arm(ClientOptions{*sentry_dsn_for_launch(false), "tavix-studio@0.0.0"});
    EXPECT_FALSE(capture_event(json::Json{{"message", "undecided"}}));
    consent::learn_default(false);
    EXPECT_FALSE(capture_event(json::Json{{"message", "off"}}));
    // Gives an event that had been queued by mistake time to arrive; without it the empty request
    // list would prove nothing.
    ASSERT_TRUE(flush(std::chrono::seconds(30)));
    EXPECT_TRUE(service.server.requests().empty());
}

// Keeps the envelopes in memory so that a test can look at exactly what the scrubbing layer passes
// on. It drops the delivery callback, so it suits only tests that don't wait for an answer.
struct Recording final : Transport {
    std::vector<Envelope> sent;
    void send_envelope(Envelope envelope, Delivered) override { sent.push_back(std::move(envelope)); }
    bool flush(std::chrono::milliseconds) override { return true; }
    bool shutdown(std::chrono::milliseconds) override { return true; }
};

// The header holds the type alone, without a length, and the payload is compact JSON text that a
// test has to parse again before reading it.
Item item(std::string type, json::Json payload) {
    return Item{json::Json{{"type", std::move(type)}}, json::to_compact(payload)};
}

// Works on the transport directly, with no client and no network, so the envelopes can have shapes
// that capture_event would not produce.
TEST(ScrubbingTransport, ForwardsOnlyScrubbedEvents) {
    consent::learn_default(true);
    // With "/" as the home, a plain text replacement would turn "/x" into "~x". The message check
    // further down shows that so short a home is ignored.
    ScopedEnv home("HOME", "/");
    auto inner = std::make_shared<Recording>();
    ScrubbingTransport transport(inner);

    // An envelope without an event is swallowed whole; the inner transport is not even called with
    // an empty one.
    Envelope only_report;
    only_report.body = std::vector<Item>{item("client_report", json::Json::object())};
    transport.send_envelope(only_report);
    EXPECT_TRUE(inner->sent.empty());

    Envelope mixed;
    // The header's id differs from the event's on purpose. The forwarded header has to carry "e1"
    // from the event, and sent_at and dsn have to be gone.
    mixed.header = json::Json{{"event_id", "old"}, {"sent_at", "x"}, {"dsn", "https://k@h/1"}};
    mixed.body =
        std::vector<Item>{item("attachment", json::Json{{"a", 1}}),
                          item("event", json::Json{{"event_id", "e1"}, {"server_name", "h"}, {"message", "/x"}})};
    transport.send_envelope(mixed);
    ASSERT_EQ(inner->sent.size(), 1u);
    EXPECT_EQ(inner->sent[0].header, (json::Json{{"event_id", "e1"}}));
    // The body can hold other forms than a list of items; std::get throws if the transport passed
    // one of those on.
    const auto& items = std::get<std::vector<Item>>(inner->sent[0].body);
    ASSERT_EQ(items.size(), 1u);
    auto event = json::parse(items[0].payload).value();
    EXPECT_FALSE(event.contains("server_name"));
    EXPECT_EQ(event["message"], "/x") << "a home of one character rewrites nothing";

    // The same transport object is used again, which shows that consent is looked up at each send
    // and not once at construction.
    consent::learn_default(false);
    Envelope two;
    two.body = std::vector<Item>{item("event", json::Json::object()), item("event", json::Json::object())};
    transport.send_envelope(two);
    // The count stays at the one envelope sent before, so neither of the two events got through.
    EXPECT_EQ(inner->sent.size(), 1u);
}

// Covers the treatment of the text fields: the description keeps its outer spaces, the address is
// trimmed, and the blank argument between them leaves no member in the feedback context.
TEST(BugReport, SentAsOneFeedbackEnvelope) {
    Service service;
    consent::learn_default(true);
    auto host = std::make_shared<studio::testing::FakeHost>();
    // The host has to report too; with this off the command answers "sent": false even when
    // consent is given.
    host->reporting = true;
    Ctx ctx = Ctx::create(host);
    // No flush is needed after this call. The command waits for the service's answer, so the
    // request is already recorded when it returns.
    auto answer = page_commands::bug_report(ctx, " it broke \u00e9 ", "   ", "  me@x.io ");
    EXPECT_EQ(json::to_json(answer).value(), (json::Json{{"sent", true}}));
    ASSERT_EQ(service.server.requests().size(), 1u);
    const auto request = service.server.requests()[0];
    EXPECT_EQ(request.target, "/api/42/envelope/");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-sentry-envelope");
    auto lines = lines_of(request.body);
    ASSERT_EQ(lines.size(), 3u);
    auto header = json::parse(lines[0]).value();
    auto item_header = json::parse(lines[1]).value();
    auto event = json::parse(lines[2]).value();
    // The length counts bytes. The accented letter in the message takes two bytes in UTF-8, so a
    // count of characters would come out too small.
    EXPECT_EQ(item_header,
              (json::Json{{"content_type", "application/json"}, {"length", lines[2].size()}, {"type", "feedback"}}));
    EXPECT_EQ(header["event_id"], event["event_id"]);
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(event["contexts"]["feedback"],
              (json::Json{{"contact_email", "me@x.io"}, {"message", " it broke \u00e9 "}}));
    EXPECT_EQ(event["tags"]["report_kind"], "bug_report");
    // Parsing and writing the event again gives the same bytes only if it was compact and in the
    // writer's member order from the start.
    EXPECT_EQ(lines[2], json::to_compact(event)) << "the event is compact with sorted members";
}

// Tries two failures, a refusal by status and a server that does not answer. Each has to give
// "sent": false and exactly one log line.
TEST(BugReport, RefusedOrUnreachableServiceAnswersNotSentWithOneLine) {
    Service service;
    consent::learn_default(true);
    auto host = std::make_shared<studio::testing::FakeHost>();
    host->reporting = true;
    Ctx ctx = Ctx::create(host);
    std::vector<std::string> lines;
    // The sink holds a reference to the local `lines`, so the previous sink is put back before the
    // test ends.
    auto previous = set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    service.reply = HttpReply{429, "Too Many Requests", {}, "", false};
    EXPECT_EQ(json::to_json(page_commands::bug_report(ctx, "d", "", "")).value(), (json::Json{{"sent", false}}));
    service.reply.hang = true;
    // The short timeout is what ends this call, since the server holds its answer back.
    EXPECT_EQ(json::to_json(page_commands::bug_report(ctx, "d", "", "", std::chrono::milliseconds(300))).value(),
              (json::Json{{"sent", false}}));
    set_log_sink(previous);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[bug-report] not sent: feedback rejected: 429 Too Many Requests");
    // Only the start of the line is fixed; the rest is the transport's own wording for the
    // failure.
    EXPECT_TRUE(lines[1].starts_with("[bug-report] not sent: feedback send: ")) << lines[1];
}

// Checks the two conditions one at a time: first the host reports but consent is undecided, then
// consent is given but the host does not report. Neither logs a line, unlike a send that was tried
// and failed.
TEST(BugReport, NothingIsSentWithoutConsentOrAnArmedClient) {
    Service service;
    auto host = std::make_shared<studio::testing::FakeHost>();
    host->reporting = true;
    Ctx ctx = Ctx::create(host);
    std::vector<std::string> lines;
    auto previous = set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(json::to_json(page_commands::bug_report(ctx, "d", "", "")).value(), (json::Json{{"sent", false}}))
        << "undecided";
    consent::learn_default(true);
    host->reporting = false;
    EXPECT_EQ(json::to_json(page_commands::bug_report(ctx, "d", "", "")).value(), (json::Json{{"sent", false}}))
        << "served mode";
    set_log_sink(previous);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(service.server.requests().empty());
}

// ---- Crashes of the program itself ----

namespace fs = std::filesystem;

fs::path child_program() {
    // Links are resolved because this path is compared as text with the paths in stack frames and
    // image names. canonical throws if the program does not exist.
    return fs::canonical(TAVIX_CRASH_CHILD);
}

// The home folder of the crashed process and of the next start: the child's own folder, so
// that its path stands in the frames and the image names.
std::string child_home() {
    return child_program().parent_path().string();
}

// A desktop process that crashes as told. The sanitizers' own handlers stay out of its way.
tavix::testing::ChildResult crash_child(const fs::path& reports, const std::string& how) {
    tavix::testing::ChildOptions options;
    // If a sanitizer caught the signal first, the child would end in the sanitizer's way, without
    // a report from the handler under test and perhaps with another exit status.
    options.env = {{"HOME", child_home()},
                   {"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:"
                                    "detect_leaks=0"},
                   {"UBSAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0"}};
    // The child takes the report folder and then a word that says what to do: "segv", "abort" and
    // "throw" crash it, while "send" is used further down for a normal start.
    return tavix::testing::run_child({child_program().string(), reports.string(), how}, options);
}

// A directory is listed in no fixed order, so the result is sorted. That lets two listings be
// compared with ==.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

bool any_frame(const json::Json& event, const std::string& key, const std::string& value) {
    // Looks at the first exception only, and needs the path down to its frames to be present. A
    // frame without the key counts as "", so search for a value that isn't empty.
    const auto& frames = event["exception"]["values"][0]["stacktrace"]["frames"];
    return std::any_of(frames.begin(), frames.end(), [&](const json::Json& f) { return f.value(key, "") == value; });
}

bool any_image(const json::Json& event, const std::string& name) {
    const auto& images = event["debug_meta"]["images"];
    return std::any_of(images.begin(), images.end(), [&](const json::Json& image) {
        // The type is part of the match because only symbolic images get their names scrubbed on
        // the way out.
        return image.value("type", "") == "symbolic" && image.value("name", "") == name;
    });
}

// Crashes the child in three ways and reads the file it left. Nothing has been sent yet, so this
// pins the form on disk, before any scrubbing.
TEST(CrashCapture, ACrashLeavesOneReport) {
    struct Case {
        std::string how;
        int signal;
        std::string type;
        std::string value;
    };
    // The type of the third case is the mangled name of std::runtime_error, written as the runtime
    // gives it. Its value holds the home path, which shows that a report on disk still has full
    // paths.
    const std::vector<Case> cases = {
        {"segv", SIGSEGV, "SIGSEGV", "Segmentation fault"},
        {"abort", SIGABRT, "SIGABRT", "Aborted"},
        // The terminate handler writes; the abort that follows it writes nothing more.
        {"throw", SIGABRT, "St13runtime_error", "gave up in " + child_home()},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that one file means one report from this crash.
        tavix::testing::TempDir reports;
        auto got = crash_child(reports.path(), c.how);
        // The child still dies of the signal itself after writing the report, so whoever started
        // it sees the true cause.
        EXPECT_EQ(got.signal, c.signal) << c.how << ": " << got.err;
        const auto files = files_in(reports.path());
        ASSERT_EQ(files.size(), 1u) << c.how;
        // The file name is the event id plus ".json". The later start relies on that to match a
        // file with what it sends.
        const std::string id = files[0].stem().string();
        EXPECT_EQ(files[0].extension(), ".json");
        EXPECT_EQ(id.size(), 32u);
        auto event = json::parse(tavix::testing::read_text(files[0]));
        ASSERT_TRUE(event) << c.how;
        EXPECT_EQ((*event)["event_id"], id);
        EXPECT_EQ((*event)["release"], "tavix-studio@0.0.0");
        EXPECT_EQ((*event)["environment"], "production");
        EXPECT_EQ((*event)["level"], "fatal");
        // Compared as a whole object, so a further tag would fail here as well as a missing one.
        EXPECT_EQ((*event)["tags"],
                  (json::Json{{"app_session_id", "crashed-session-id"}, {"distinct_id", "crashed-distinct-id"}}));
        EXPECT_FALSE((*event)["contexts"]["device"].value("arch", "").empty());
        EXPECT_EQ((*event)["contexts"]["os"]["name"], "Linux");
        const auto& exception = (*event)["exception"]["values"][0];
        EXPECT_EQ(exception["type"], c.type);
        EXPECT_EQ(exception["value"], c.value);
        EXPECT_EQ(exception["mechanism"]["handled"], false);
        const auto& frames = exception["stacktrace"]["frames"];
        ASSERT_FALSE(frames.empty()) << c.how;
        for (const auto& frame : frames) EXPECT_TRUE(frame["instruction_addr"].get<std::string>().starts_with("0x"));
        EXPECT_TRUE(any_frame(*event, "abs_path", child_program().string())) << c.how;
        EXPECT_TRUE(any_image(*event, child_program().string())) << c.how;
        // Frames run from the outermost call to the innermost. Only the segv case faults in the
        // program's own code; an abort or a throw reaches the handler through library functions,
        // which then stand last.
        if (c.how == "segv") {
            EXPECT_EQ(frames.back().value("abs_path", ""), child_program().string()) << "the crashing frame is last";
        }
    }
}

// Follows one report across two processes: the child writes it, then this process arms with the
// same folder and sends it.
TEST(CrashCapture, TheNextEnabledStartSendsTheReportScrubbed) {
    tavix::testing::TempDir reports;
    crash_child(reports.path(), "segv");
    ASSERT_EQ(files_in(reports.path()).size(), 1u);
    // The id has to be read now, because the file is gone once the report has been delivered.
    const std::string id = files_in(reports.path())[0].stem().string();

    Service service;
    // Declared after Service so that it overrides the home set there. The crashed process had this
    // same home, so its paths can be found and shortened.
    ScopedEnv home("HOME", child_home());
    consent::learn_default(true);
    // Passing the report folder is what makes arm pick up the reports left in it.
    arm(ClientOptions{*sentry_dsn_for_launch(false), "tavix-studio@0.0.0", "production", reports.path()});
    ASSERT_TRUE(armed());
    ASSERT_TRUE(flush(std::chrono::seconds(30)));
    EXPECT_TRUE(files_in(reports.path()).empty());
    ASSERT_EQ(service.server.requests().size(), 1u);
    auto lines = lines_of(service.server.requests()[0].body);
    ASSERT_EQ(lines.size(), 3u);
    // The header has the event id and nothing else, the same reduced form that the scrubbing
    // transport gives to live events.
    EXPECT_EQ(json::parse(lines[0]).value(), (json::Json{{"event_id", id}}));
    auto event = json::parse(lines[2]).value();
    EXPECT_EQ(event["event_id"], id);
    EXPECT_EQ(event["tags"]["distinct_id"], "crashed-distinct-id") << "the crashed process's tags stay";
    const std::string scrubbed = "~/" + child_program().filename().string();
    EXPECT_TRUE(any_frame(event, "abs_path", scrubbed));
    EXPECT_TRUE(any_image(event, scrubbed));
    // Searches the raw text of the payload, so it also catches a path in a member that the checks
    // above do not name.
    EXPECT_EQ(lines[2].find(child_home()), std::string::npos) << "no path under the home goes out";
    close(std::chrono::seconds(2));
}

// A refusal counts for reports written earlier too: the file is deleted without being sent, and is
// not kept for a later yes.
TEST(CrashCapture, WithConsentOffTheReportIsDropped) {
    tavix::testing::TempDir reports;
    crash_child(reports.path(), "abort");
    ASSERT_EQ(files_in(reports.path()).size(), 1u);
    Service service;
    consent::learn_default(false);
    arm(ClientOptions{*sentry_dsn_for_launch(false), "tavix-studio@0.0.0", "production", reports.path()});
    ASSERT_TRUE(flush(std::chrono::seconds(30)));
    EXPECT_TRUE(service.server.requests().empty());
    EXPECT_TRUE(files_in(reports.path()).empty());
    close(std::chrono::seconds(2));
}

// An empty DSN switches reporting off for this start. The report is left untouched even though
// consent is given, so a later enabled start can still send it.
TEST(CrashCapture, ADisabledStartLeavesTheReport) {
    tavix::testing::TempDir reports;
    crash_child(reports.path(), "segv");
    const auto before = files_in(reports.path());
    ASSERT_EQ(before.size(), 1u);
    consent::learn_default(true);
    arm(ClientOptions{"", "tavix-studio@0.0.0", "production", reports.path()});
    EXPECT_FALSE(armed());
    EXPECT_EQ(files_in(reports.path()), before);
}

// ---- Pending reports stay until the service took them ----

// One report a crashed process left, and its bytes.
struct Pending {
    tavix::testing::TempDir folder;
    fs::path file;
    std::string id;
    std::string bytes;
    // Googletest's ASSERT macros return from the function and so cannot stand in a constructor.
    // The count is checked with EXPECT and followed by a plain return, which leaves file, id and
    // bytes empty if the crash left no single report.
    Pending() {
        crash_child(folder.path(), "abort");
        const auto files = files_in(folder.path());
        EXPECT_EQ(files.size(), 1u);
        if (files.size() != 1) return;
        file = files[0];
        id = file.stem().string();
        bytes = tavix::testing::read_text(file);
    }
    // Only the report, under its own name and as it was written.
    bool kept() const {
        return files_in(folder.path()) == std::vector<fs::path>{file} && tavix::testing::read_text(file) == bytes;
    }
    // Not the opposite of kept(): a report left under a claim name is neither kept nor gone, which
    // is why tests check the two separately.
    bool gone() const { return files_in(folder.path()).empty(); }
};

// Takes the scheme so that a test can build an endpoint of the wrong kind. The environment's DSN
// is https.
std::string endpoint_at(std::string_view scheme, std::uint16_t port) {
    return std::string(scheme) + "://" + kKey + "@127.0.0.1:" + std::to_string(port) + "/42";
}

// The log lines written while `work` runs.
std::vector<std::string> logged(const std::function<void()>& work) {
    // Lines can come from the transport's thread while `work` is still running, so each push takes
    // the lock.
    std::mutex mutex;
    std::vector<std::string> lines;
    auto previous = set_log_sink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    work();
    // Putting the old sink back before returning matters, because the sink refers to the mutex and
    // the lines of this call.
    set_log_sink(previous);
    return lines;
}

TEST(CrashCapture, AReportStaysWhileTheServiceCannotBeReachedAndGoesOnceItIsSent) {
    Pending pending;
    consent::learn_default(true);
    // Nothing listens on the discard port.
    arm(ClientOptions{endpoint_at("https", 9), "tavix-studio@0.0.0", "production", pending.folder.path()});
    // flush returns true although the send failed: it says that no work is waiting, not that
    // anything was delivered.
    ASSERT_TRUE(flush(std::chrono::seconds(30)));
    EXPECT_TRUE(pending.kept()) << "given back under its own name, byte for byte";
    // The first client is ended before the second arm, so that the new one starts with the
    // reachable endpoint and looks through the folder again.
    close(std::chrono::seconds(2));
    Service service;
    arm(ClientOptions{*sentry_dsn_for_launch(false), "tavix-studio@0.0.0", "production", pending.folder.path()});
    ASSERT_TRUE(flush(std::chrono::seconds(30)));
    ASSERT_EQ(service.server.requests().size(), 1u);
    EXPECT_EQ(json::parse(lines_of(service.server.requests()[0].body)[0]).value(),
              (json::Json{{"event_id", pending.id}}));
    EXPECT_TRUE(pending.gone());
    close(std::chrono::seconds(2));
}

// Success and final refusals remove the file, while 429 and server errors keep it for another
// start. Only a final refusal is logged, since it loses a report: 503 keeps the file silently, 400
// removes it with one line.
TEST(CrashCapture, TheServicesAnswerDecidesWhetherAReportStays) {
    struct Case {
        int status;
        std::string reason;
        bool kept;
        bool told; // one line says the service refused it
    };
    const std::vector<Case> cases = {
        {200, "OK", false, false},
        {202, "Accepted", false, false},
        {503, "Service Unavailable", true, false},
        {500, "Internal Server Error", true, false},
        {429, "Too Many Requests", true, false},
        {400, "Bad Request", false, true},
        {413, "Payload Too Large", false, true},
    };
    consent::learn_default(true);
    for (const auto& c : cases) {
        Pending pending;
        Service service;
        service.reply = HttpReply{c.status, c.reason, {}, "{}", false};
        auto lines = logged([&] {
            arm(ClientOptions{*sentry_dsn_for_launch(false), "tavix-studio@0.0.0", "production",
                              pending.folder.path()});
            // Inside the lambda a failed ASSERT leaves only the lambda, so the checks below still
            // run for this case.
            ASSERT_TRUE(flush(std::chrono::seconds(30)));
            close(std::chrono::seconds(2));
        });
        // One request even for 500 or 503: a kept report is not tried again within the same start.
        EXPECT_EQ(service.server.requests().size(), 1u) << c.status;
        // Both states are checked, because a file left under its claim name would make each of
        // them false.
        EXPECT_EQ(pending.kept(), c.kept) << c.status;
        EXPECT_EQ(pending.gone(), !c.kept) << c.status;
        const std::vector<std::string> told = {"[crash] the crash-report service refused report " + pending.id + " (" +
                                               std::to_string(c.status) + " " + c.reason + "): removed it"};
        EXPECT_EQ(lines, c.told ? told : std::vector<std::string>{}) << c.status;
    }
}

// Holds what it was handed and answers when the test says.
struct Holding final : Transport {
    // The two lists grow together, so told[i] is the callback for sent[i]. Until a test calls it,
    // the report counts as still being sent.
    std::vector<Envelope> sent;
    std::vector<Delivered> told;
    void send_envelope(Envelope envelope, Delivered delivered) override {
        sent.push_back(std::move(envelope));
        told.push_back(std::move(delivered));
    }
    bool flush(std::chrono::milliseconds) override { return true; }
    bool shutdown(std::chrono::milliseconds) override { return true; }
};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& file : files_in(folder)) out.push_back(file.filename().string());
    return out;
}

// A claim left in the folder is this launch's only if this launch made it: every other claim
// whose launch is gone is given back and sent, and a claim of a launch that still runs is left.
TEST(CrashCapture, AClaimWhoseLaunchIsGoneIsSentAndALiveLaunchsIsLeft) {
    // A pid alone does not name a process, because the system uses pids again. The launch value
    // read for this pid tells two processes apart that had the same one.
    const auto self = static_cast<unsigned long>(::getpid());
    const auto launch = handler::launch_of(self);
    ASSERT_TRUE(launch) << "cannot read this process's start: " << launch.error();
    // The parent lives as long as this test does.
    const auto parent = static_cast<unsigned long>(::getppid());
    const auto parents = handler::launch_of(parent);
    ASSERT_TRUE(parents) << "cannot read the parent's start: " << parents.error();
    // Makes a pid that belonged to a real process and is now free. The child leaves through _exit
    // so that it runs none of the test program's exit work, and waitpid collects it so that it
    // does not linger as a zombie.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::string ours = handler::claim_name(id, self, *launch);
    struct Case {
        std::string what;
        std::string claim; // the name the report is left under
        bool sent;
    };
    // A claim is left alone if its pid and launch match a running process. The old form has no
    // launch value, so a live foreign pid is enough to leave it, but one with this process's pid
    // is taken over, since this launch writes the new form. For the parent, *parents is left and
    // *parents + 1 is sent.
    const std::vector<Case> cases = {
        {"this pid, another launch", handler::claim_name(id, self, *launch + 1), true},
        {"the old form with this pid", fmt::format(".{}.{}.sending", id, self), true},
        {"a process that is gone", handler::claim_name(id, static_cast<unsigned long>(gone), 7), true},
        {"the old form of a process that is gone", fmt::format(".{}.{}.sending", id, gone), true},
        {"a live pid that a later launch took", handler::claim_name(id, parent, *parents + 1), true},
        {"a live other launch", handler::claim_name(id, parent, *parents), false},
        {"the old form of a live process", fmt::format(".{}.{}.sending", id, parent), false},
        {"this launch's own, still sending", ours, false},
    };
    for (const auto& c : cases) {
        tavix::testing::TempDir folder;
        tavix::testing::write_text(folder / c.claim, json::to_compact(json::Json{{"event_id", id}, {"message", "x"}}));
        Holding transport;
        send_pending(folder.path(), transport);
        if (!c.sent) {
            // Nothing was handed over and the claim kept its name, so the launch that owns it can
            // still finish its send.
            EXPECT_TRUE(transport.sent.empty()) << c.what;
            EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{c.claim}) << c.what;
            continue;
        }
        ASSERT_EQ(transport.sent.size(), 1u) << c.what;
        EXPECT_EQ(transport.sent[0].header, (json::Json{{"event_id", id}})) << c.what;
        // While the answer is open the file stays in the folder under this launch's claim name. If
        // this process ended now, a later launch could find it and send it again.
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{ours}) << c.what << ": claimed by this launch";
        // Plays the service's acceptance. The file may be removed only at this point, not when the
        // envelope is handed over.
        transport.told[0](Delivery{Delivery::Kind::Taken, ""});
        EXPECT_TRUE(names_in(folder.path()).empty()) << c.what << ": removed once taken";
    }
}

// Uses two real processes, because a claim has to hold between launches and not just between
// threads of one client.
TEST(CrashCapture, TwoStartsAtOnceSendAReportOnce) {
    Pending pending;
    Service service;
    service.delay = std::chrono::milliseconds(300); // both starts are under way before either send ends
    // Sized before the threads start, as each of them writes into its own element by reference.
    // Growing the vector later would move the elements away.
    std::vector<tavix::testing::ChildResult> results(2);
    tavix::testing::ChildOptions options;
    options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    const std::vector<std::string> argv = {child_program().string(), pending.folder.path().string(), "send",
                                           *sentry_dsn_for_launch(false)};
    std::vector<std::thread> starts;
    for (auto& result : results) starts.emplace_back([&] { result = tavix::testing::run_child(argv, options); });
    for (auto& start : starts) start.join();
    // The start that finds the report already claimed has to end normally as well; losing the race
    // is no error.
    for (const auto& result : results) EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(service.server.requests().size(), 1u);
    EXPECT_TRUE(pending.gone());
}

// The address is well formed but uses http, which the transport refuses. Arming still succeeds,
// and the pending report has to survive on disk.
TEST(CrashCapture, AnEndpointTheTransportCannotUseArmsButSendsNothingAndKeepsTheReport) {
    Pending pending;
    Service service;
    consent::learn_default(true);
    auto lines = logged([&] {
        arm(ClientOptions{endpoint_at("http", service.server.port()), "tavix-studio@0.0.0", "production",
                          pending.folder.path()});
        EXPECT_TRUE(armed());
        (void)capture_event(json::Json{{"message", "now"}});
        ASSERT_TRUE(flush(std::chrono::seconds(30)));
    });
    EXPECT_TRUE(service.server.requests().empty());
    EXPECT_TRUE(pending.kept());
    // One line for the whole start, although both a pending report and a new event had nowhere to
    // go.
    EXPECT_EQ(lines, std::vector<std::string>{"[crash] the crash-report endpoint is not used, so reports stay on disk: "
                                              "dsn: expected https"});
    close(std::chrono::seconds(2));
}

// What the page's crash reporter hands over through the window's bridge.
TEST(CrashCapture, TheBridgeCapturesEventsAndPassesEnvelopesAndBreadcrumbs) {
    Service service;
    consent::learn_default(true);
    arm(ClientOptions{*sentry_dsn_for_launch(false), "tavix-studio@0.0.0"});
    set_tag("distinct_id", "this-process");
    ASSERT_TRUE(bridge_call("breadcrumb", json::Json{{"breadcrumb", {{"message", "clicked /home/dev/x"}}}}));
    const std::string event = R"({"event_id":"0123456789abcdef0123456789abcdef","message":"at /home/dev/a.js"})";
    // Writes the envelope by hand. Each item's length has to match its payload in bytes, so the
    // event's is computed and the attachment "abc" says 3.
    const std::string with_event = R"({"event_id":"0123456789abcdef0123456789abcdef"})"
                                   "\n{\"type\":\"event\",\"length\":" +
                                   std::to_string(event.size()) + "}\n" + event +
                                   "\n{\"type\":\"attachment\",\"length\":3}\nabc\n";
    ASSERT_TRUE(bridge_call("envelope", json::Json{{"envelope", with_event}}));
    // An envelope without an event, as bytes: the transport forwards nothing of it.
    json::Json bytes = json::Json::array();
    // The page may hand an envelope over as an array of numbers. The cast keeps them between 0 and
    // 255 even where char is signed.
    for (char c : std::string("{}\n{\"type\":\"client_report\"}\n{}\n")) bytes.push_back(static_cast<unsigned char>(c));
    ASSERT_TRUE(bridge_call("envelope", json::Json{{"envelope", bytes}}));

    // These three fail in the call itself, with an error for the page: a value of the wrong type,
    // a missing member, and text whose first line is not JSON.
    EXPECT_EQ(bridge_call("envelope", json::Json{{"envelope", 5}}).error(),
              "invalid args `envelope` for command `envelope`");
    EXPECT_EQ(bridge_call("breadcrumb", json::Json::object()).error(),
              "invalid args `breadcrumb` for command `breadcrumb`");
    EXPECT_EQ(bridge_call("envelope", json::Json{{"envelope", "not json\n"}}).error(),
              "envelope: the header is not a JSON object");

    ASSERT_TRUE(flush(std::chrono::seconds(30)));
    ASSERT_EQ(service.server.requests().size(), 1u);
    auto lines = lines_of(service.server.requests()[0].body);
    ASSERT_EQ(lines.size(), 3u) << "the event alone";
    auto sent = json::parse(lines[2]).value();
    EXPECT_EQ(sent["event_id"], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(sent["message"], "at ~/a.js");
    // The page's event had no tags. It is captured again through this process's client, which adds
    // the tag set above and the system context.
    EXPECT_EQ(sent["tags"]["distinct_id"], "this-process") << "captured by this process";
    EXPECT_EQ(sent["breadcrumbs"], (json::Json{{"values", json::Json::array()}})) << "the hook removes breadcrumbs";
    EXPECT_EQ(sent["contexts"]["os"]["name"], "Linux");
}

} // namespace
} // namespace tavix::studio::telemetry::crash
