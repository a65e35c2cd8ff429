// Window tests: they need a display and run under a virtual X server (see CMakeLists.txt).
#include "studio/app/app_context.hpp"
#include "studio/app/desktop_app.hpp"
#include "studio/app/desktop_host.hpp"
#include "studio/app/served.hpp"
#include "studio/app/shell/shell.hpp"
#include "studio/app/tests/minisign_signer.hpp"
#include "studio/app/upgrade/install.hpp"
#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/telemetry/crash.hpp"
#include "studio/core/workspaces/trust.hpp"
#include "testing/fake_http.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

// POSIX leaves this declaration to the program; Child::start copies the environment from it.
extern char** environ;

namespace tavix::studio::app {
namespace {
namespace fs = std::filesystem;
using json::Json;
using tavix::testing::FakeHttpServer;
using tavix::testing::HttpReply;
using tavix::testing::HttpRequest;
using tavix::testing::read_text;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// An upper limit only: the waits that use it return as soon as their condition holds, so a passing
// test does not spend it.
constexpr auto kPatience = std::chrono::seconds(60);

// Runs the function body in the page until it answers the expected JSON text.
bool eventually(shell::App& app, std::string_view label, const std::string& body, const std::string& expected) {
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = app.evaluate(label, body);
        // An error counts as not yet, since the page may still be loading. The answer is JSON
        // text, so a string has to be expected with its quotes, as in "\"1\"".
        if (got && *got == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Leaves the failure to the caller, which can then say what it was waiting for.
    return false;
}

// Evaluates once, without retrying, and turns the answer into a Json value. A failed evaluation is
// recorded as a test failure here, so the null returned for it cannot pass unnoticed where null is
// the expected answer.
Json evaluate(shell::App& app, std::string_view label, const std::string& body) {
    auto got = app.evaluate(label, body);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error()) << " for " << body;
    if (!got) return nullptr;
    auto parsed = json::parse(*got);
    // Text that does not parse is returned as a string, so a comparison still shows what the page
    // said.
    return parsed ? *parsed : Json(*got);
}

const AppConfig& config() {
    // Built on first use and shared by the window tests; the reference stays valid until the
    // process ends.
    static const AppConfig built = context();
    return built;
}

TEST(MainWindow, ThePageTheBridgeAndTheEvents) {
    TempDir data("tavix-window-data");
    ::setenv("TAVIX_STUDIO_DATA_DIR", data.path().c_str(), 1);
    ::unsetenv("TAVIX_STUDIO_OPERATOR_ADDR");
    ::unsetenv("TAVIX_STUDIO_ZOOM");
    // Keeps a signed-in user for the commands that ask for one; what happens without it is checked
    // further down.
    auth::keep_identity(auth::Identity{"tester@example.com", "u-1", std::nullopt, std::nullopt});

    Options options;
    // Adds a command beside the program's own, so the path from the page to a command and back can
    // be checked with a known answer.
    options.extend_table = [](commands::CommandTable& table) {
        table.add({"test_echo", [](const commands::ArgReader& args, const Ctx&) -> commands::RowOutcome {
                       return commands::CommandAnswer(Json{{"echo", args.required<Json>("value").value_or(nullptr)}});
                   }});
    };
    // Answers in place of a person: a confirmation is accepted, and every other dialog is closed
    // without a choice.
    options.dialog_responder = [](const shell::DialogShown& shown) {
        return shell::DialogReply{shown.kind == shell::DialogShown::Kind::Confirm, std::nullopt};
    };
    // Set at the probe's end. An exit code of 0 alone would not show that the checks ran.
    bool probed = false;
    // Runs with the window open while run_normal is still busy; app.exit is what lets run_normal
    // return.
    options.probe = [&](shell::App& app, const Ctx& ctx) {
        auto finish = [&] { app.exit(0); };
        // The built page loads, asks the sign-in state through the bridge and shows its shell.
        if (!eventually(app, "main", "return document.readyState === 'complete' && !!window.__TAVIX__;", "true")) {
            ADD_FAILURE() << "the page never loaded";
            return finish();
        }
        // Events reach listeners registered through the bridge.
        (void)app.evaluate("main",
                           "window.__probe = []; window.__TAVIX__.listen('stand-in-ping', e => window.__probe.push(e));"
                           "return true;");
        // The window and the page's start globals.
        EXPECT_EQ(app.window_size("main"), std::optional(std::pair{1400, 900}));
        // The data directory is new and the zoom variable is cleared, so these are the defaults
        // for a display of scale 1.
        EXPECT_EQ(evaluate(app, "main", "return [window.__tavixZoom, window.__tavixZoomPct];"),
                  Json::array({1.35, 100}));
        EXPECT_EQ(evaluate(app, "main", "return typeof window.__TAVIX_TELEMETRY__;"), "object");
        // Options.demo is left unset in this test, so the page must not see the flag at all, not
        // even as false.
        EXPECT_EQ(evaluate(app, "main", "return typeof window.__TAVIX_DEMO__;"), "undefined");
        // The navigation is drawn by the page's own script, which can be later than the end of
        // loading, so this polls.
        EXPECT_TRUE(eventually(app, "main",
                               "return !!document.querySelector('nav[aria-label=\"Workspace navigation\"]');", "true"))
            << evaluate(app, "main", "return document.body.innerText;");

        // A page call reaches a command and gets its answer; failures settle too.
        EXPECT_EQ(evaluate(app, "main", "return await window.__TAVIX__.invoke('test_echo', {value: {x: [1, 'two']}});"),
                  (Json{{"echo", {{"x", Json::array({1, "two"})}}}}));
        // A rejected call becomes an ordinary value with the key failed, so an expected error can
        // be compared like an answer.
        const std::string catching =
            "try { return await window.__TAVIX__.invoke(%s); } catch (e) { return {failed: e}; }";
        auto failed = [&](const std::string& call) {
            std::string body = catching;
            // Puts the call into the two characters of the marker: "'a', {}" makes invoke('a',
            // {}). A plain replace leaves the script's braces alone.
            body.replace(body.find("%s"), 2, call);
            return evaluate(app, "main", body);
        };
        // Errors of the bridge itself, such as an unknown command or a wrong argument, reach the
        // page as plain strings.
        EXPECT_EQ(failed("'no_such_command', {}"), (Json{{"failed", "command no_such_command not found"}}));
        // Without a crash-report endpoint the page's crash reporter has no bridge.
        EXPECT_EQ(failed("'plugin:sentry|breadcrumb', {breadcrumb: {}}"),
                  (Json{{"failed", "plugin sentry not found"}}));
        // The text names the argument, the command and both types, so a mistake in the page's code
        // can be found from the message.
        EXPECT_EQ(failed("'set_zoom', {level: 'big'}"),
                  (Json{{"failed", "invalid args `level` for command `set_zoom`: invalid type: string \"big\", "
                                   "expected f64"}}));
        // A failure inside a command arrives as an object with an error field, unlike the plain
        // strings above.
        EXPECT_EQ(failed("'loops_checked', {repoDir: '/no/such/folder'}"),
                  (Json{{"failed", {{"error", "/no/such/folder is not a directory"}}}}));
        EXPECT_EQ(evaluate(app, "main", "return await window.__TAVIX__.invoke('confirm_dialog', {message: 'Sure?'});"),
                  true);
        // The responder chose nothing, and a cancelled picker reaches the page as null and not as
        // an error.
        EXPECT_EQ(evaluate(app, "main", "return await window.__TAVIX__.invoke('pick_folder');"), nullptr);
        EXPECT_EQ(evaluate(app, "main", "return await window.__TAVIX__.invoke('set_zoom', {level: 1.25});"), nullptr);

        (void)auth::forget_identity();
        // Without an identity the command is refused, and failureClass lets the page tell a
        // missing sign-in from other failures.
        EXPECT_EQ(failed("'workspaces_list', {}"),
                  (Json{{"failed",
                         {{"error", "sign in required \u2014 sign in with Google to continue"},
                          {"failureClass", "missing"}}}}));
        // Signs in again, so the rest of the probe does not run signed out.
        auth::keep_identity(auth::Identity{"tester@example.com", "u-1", std::nullopt, std::nullopt});

        // emit reaches the page and an in-process subscriber.
        auto subscriber = ctx->subscribe();
        ctx->emit("stand-in-ping", Json{{"n", 1}});
        auto got = subscriber.recv_for(std::chrono::seconds(10));
        ASSERT_TRUE(std::holds_alternative<Event>(got));
        EXPECT_EQ(std::get<Event>(got).name, "stand-in-ping");
        // The listener set up at the probe's start keeps whole events, so the payload is read out
        // of them. Delivery to the page may lag behind emit, hence the polling; join makes a
        // string, hence the quotes.
        EXPECT_TRUE(eventually(app, "main", "return window.__probe.map(e => e.payload.n).join();", "\"1\""))
            << evaluate(app, "main", "return window.__probe;");
        // A subscriber created after an event misses it; one 1030 events behind learns it lagged by 6.
        auto late = ctx->subscribe();
        EXPECT_TRUE(std::holds_alternative<rt::Empty>(late.try_recv()));
        // Nothing reads from late during the burst. With 1030 events sent and 6 reported missed,
        // 1024 are kept for a slow subscriber.
        for (int i = 0; i < 1030; ++i) ctx->emit("burst", i);
        auto lag = late.try_recv();
        ASSERT_TRUE(std::holds_alternative<rt::Lagged>(lag));
        EXPECT_EQ(std::get<rt::Lagged>(lag).missed, 6u);

        // Makes the folder if needed and accepts one left by an earlier run.
        fs::create_directories(TAVIX_TEST_ARTIFACTS);
        const fs::path shot = fs::path(TAVIX_TEST_ARTIFACTS) / "main-window.png";
        auto written = app.snapshot_png("main", shot);
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error());
        // A file of this size rules out an empty image; what the picture shows is not compared.
        EXPECT_GT(fs::file_size(shot), 1000u);
        probed = true;
        finish();
    };
    // A launch with its defaults, so no folder is opened.
    cli::Launch launch;
    EXPECT_EQ(run_normal(config(), launch, options), 0);
    EXPECT_TRUE(probed);
    // The exit path ran: the registry entry is gone.
    EXPECT_FALSE(fs::exists(data / "instances" / (std::to_string(::getpid()) + ".json")));
}

// Page calls whose bodies wait (here on the test, as on a model server that never answers)
// hold no other call: more of them than the window ever had threads for its commands.
TEST(MainWindow, PageCallsThatWaitHoldNoOtherCall) {
    TempDir data("tavix-window-data");
    ::setenv("TAVIX_STUDIO_DATA_DIR", data.path().c_str(), 1);
    ::unsetenv("TAVIX_STUDIO_OPERATOR_ADDR");
    ::unsetenv("TAVIX_STUDIO_ZOOM");
    auth::keep_identity(auth::Identity{"tester@example.com", "u-1", std::nullopt, std::nullopt});
    // The command below has to be entered this many times at once before the test goes on.
    constexpr int kWaitingCalls = 5;
    // Shared between the test and the waiting commands; both fields are read and written under the
    // mutex.
    struct Waiting {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool release = false;
    };
    // Held jointly by the test, the table's function and the command, so the state lives as long
    // as the last of them needs it.
    auto waiting = std::make_shared<Waiting>();
    Options options;
    options.extend_table = [waiting](commands::CommandTable& table) {
        table.add({"test_wait", [waiting](const commands::ArgReader&, const Ctx&) -> commands::RowOutcome {
                       std::unique_lock lock(waiting->mutex);
                       ++waiting->started;
                       waiting->changed.notify_all();
                       // Waiting gives up the mutex, so the other calls can enter and count
                       // themselves. The condition is looked at before sleeping too, so a release
                       // that came first is not missed.
                       waiting->changed.wait(lock, [&] { return waiting->release; });
                       return commands::CommandAnswer(Json("released"));
                   }});
    };
    bool probed = false;
    options.probe = [&](shell::App& app, const Ctx&) {
        // Releases the waiting calls before asking for the exit, so none of them still hangs on
        // the test when the application stops. The early return uses it as well.
        auto finish = [&] {
            {
                std::lock_guard lock(waiting->mutex);
                waiting->release = true;
            }
            waiting->changed.notify_all();
            app.exit(0);
        };
        if (!eventually(app, "main", "return document.readyState === 'complete' && !!window.__TAVIX__;", "true")) {
            ADD_FAILURE() << "the page never loaded";
            return finish();
        }
        (void)app.evaluate("main", fmt::format("window.__waited = [];"
                                               "for (let i = 0; i < {}; i++)"
                                               "  window.__TAVIX__.invoke('test_wait', {{}}).then(v => "
                                               "window.__waited.push(v));"
                                               "return true;",
                                               kWaitingCalls));
        {
            // The script above returns without awaiting its calls; otherwise the evaluation would
            // last until the release and this check could not be reached.
            std::unique_lock lock(waiting->mutex);
            EXPECT_TRUE(waiting->changed.wait_for(lock, std::chrono::seconds(20),
                                                  [&] { return waiting->started == kWaitingCalls; }))
                << waiting->started << " of " << kWaitingCalls << " calls started";
        }
        // Two of the program's own commands have to answer while all five test calls are still
        // blocked.
        for (const char* name : {"features", "workspaces_current"}) {
            const auto asked = std::chrono::steady_clock::now();
            // The script reports only whether an answer came, so the test does not depend on what
            // these commands return.
            auto got = app.evaluate("main", fmt::format("const a = await window.__TAVIX__.invoke('{}', {{}});"
                                                        "return a === undefined ? 'nothing' : 'answered';",
                                                        name));
            const auto took = std::chrono::steady_clock::now() - asked;
            EXPECT_EQ(got ? *got : got.error(), "\"answered\"") << name;
            // The blocked calls end only on the release below, so a call queued behind them could
            // not meet this limit.
            EXPECT_LT(took, std::chrono::seconds(1)) << name;
        }
        {
            std::lock_guard lock(waiting->mutex);
            waiting->release = true;
        }
        waiting->changed.notify_all();
        // Each released call adds one entry, so the length reaches 5 only when all of them have
        // been answered on the page.
        EXPECT_TRUE(eventually(app, "main", "return window.__waited.length;", std::to_string(kWaitingCalls)));
        probed = true;
        finish();
    };
    EXPECT_EQ(run_normal(config(), cli::Launch{}, options), 0);
    EXPECT_TRUE(probed);
}

// A page call still running when the exit's wait is over goes on after the application has
// gone: what it then asks of the host touches nothing freed, and the host answers as it says.
TEST(MainWindow, APageCallThatOutlivesTheExitWaitTouchesNothingFreed) {
    TempDir data("tavix-window-data");
    ::setenv("TAVIX_STUDIO_DATA_DIR", data.path().c_str(), 1);
    ::unsetenv("TAVIX_STUDIO_OPERATOR_ADDR");
    ::unsetenv("TAVIX_STUDIO_ZOOM");
    auth::keep_identity(auth::Identity{"tester@example.com", "u-1", std::nullopt, std::nullopt});
    // The state that links the test to the held call. started tells the test that the call is
    // inside its body, released lets it go on, and answers carries back what it found.
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        bool released = false;
        std::optional<Json> answers; // what the host answered once released
    };
    // Shared ownership matters more here than in the test above, because the command goes on after
    // run_normal has returned.
    auto held = std::make_shared<Held>();
    Options options;
    // Short, so run_normal soon gives up on the held call and returns while that call is still
    // inside its body.
    options.exit_wait = std::chrono::milliseconds(100);
    options.extend_table = [held, folder = data.path()](commands::CommandTable& table) {
        table.add({"test_outlive", [held, folder](const commands::ArgReader&, const Ctx& ctx) -> commands::RowOutcome {
                       {
                           // This block ends the lock before the host is asked, so the calls below
                           // run without the mutex.
                           std::unique_lock lock(held->mutex);
                           held->started = true;
                           held->changed.notify_all();
                           held->changed.wait(lock, [&] { return held->released; });
                       }
                       // Reached only after the release, which the test gives once run_normal has
                       // returned, so the host is used without its application.
                       Host& host = ctx->host();
                       // The dialogs may answer with different variants; a generic lambda asks all
                       // of them the same question.
                       auto cancelled = [](const auto& answer) { return std::holds_alternative<Cancelled>(answer); };
                       // Questions to the user must count as cancelled and the focus as false.
                       // set_zoom still reports success, whereas the host of a running application
                       // without a window, tested below, returns an error.
                       Json answers{{"pick_folder", cancelled(host.pick_folder())},
                                    {"pick_file", cancelled(host.pick_file("Import", {"json"}))},
                                    {"pick_file_in", cancelled(host.pick_file_in("Tests", folder))},
                                    {"save_file", cancelled(host.save_file("Export", "a.json", {"json"}))},
                                    {"confirm", cancelled(host.confirm("Go on?"))},
                                    {"is_focused", host.is_focused()},
                                    {"set_zoom", host.set_zoom(1.25).has_value()}};
                       // These four give nothing back to compare; the test needs them to return
                       // without touching the application that has gone.
                       host.emit("task-update", Json{{"id", 1}});
                       host.notify("Tavix Studio", "a run ended");
                       host.focus_window();
                       host.set_badge_count(2);
                       // Locked again, because the test thread checks answers under the same
                       // mutex.
                       std::lock_guard lock(held->mutex);
                       held->answers = std::move(answers);
                       held->changed.notify_all();
                       return commands::CommandAnswer(Json("released"));
                   }});
    };
    bool probed = false;
    options.probe = [&](shell::App& app, const Ctx&) {
        if (!eventually(app, "main", "return document.readyState === 'complete' && !!window.__TAVIX__;", "true")) {
            ADD_FAILURE() << "the page never loaded";
            return app.exit(0);
        }
        (void)app.evaluate("main", "window.__TAVIX__.invoke('test_outlive', {}); return true;");
        {
            // Exiting before the call has started would not test a call that outlives the
            // application.
            std::unique_lock lock(held->mutex);
            EXPECT_TRUE(held->changed.wait_for(lock, kPatience, [&] { return held->started; }));
        }
        probed = true;
        app.exit(0);
    };
    // The held call does not change the exit code.
    EXPECT_EQ(run_normal(config(), cli::Launch{}, options), 0);
    ASSERT_TRUE(probed);
    // The application has gone; the call goes on.
    {
        // Set only now, after run_normal has returned; an earlier release would let the call
        // finish while the application was still there.
        std::lock_guard lock(held->mutex);
        held->released = true;
    }
    held->changed.notify_all();
    std::unique_lock lock(held->mutex);
    // Waits for the call's own report, so the comparison below does not read answers while they
    // are being written.
    ASSERT_TRUE(held->changed.wait_for(lock, kPatience, [&] { return held->answers.has_value(); }));
    EXPECT_EQ(*held->answers, (Json{{"pick_folder", true},
                                    {"pick_file", true},
                                    {"pick_file_in", true},
                                    {"save_file", true},
                                    {"confirm", true},
                                    {"is_focused", false},
                                    {"set_zoom", true}}));
}

// With a crash-report endpoint, what the page's crash reporter hands over reaches the
// native client: an event is captured with this process's tags.
TEST(MainWindow, ThePagesCrashReportsReachTheClientWhenReportingIsArmed) {
    TempDir data("tavix-window-data");
    ::setenv("TAVIX_STUDIO_DATA_DIR", data.path().c_str(), 1);
    ::unsetenv("TAVIX_STUDIO_OPERATOR_ADDR");
    // States the choice not to opt out of telemetry, so the reports in this test are not held back
    // by it.
    write_text(data / "settings.json", R"({"telemetryOptOut": false})");
    auth::keep_identity(auth::Identity{"tester@example.com", "u-1", std::nullopt, std::nullopt});
    // Stands in for the report service over HTTPS. The variable set after it names the authority
    // file that lets the client accept its certificate.
    FakeHttpServer service(
        [](const HttpRequest&) {
            return HttpReply{200, "OK", {}, "{}", false};
        },
        FakeHttpServer::Scheme::Https);
    ::setenv("TAVIX_STUDIO_CA_FILE", service.ca_file().c_str(), 1);
    // In this form of address the key comes before the @ and the project after the slash. The host
    // and port lead to the fake service, so nothing leaves the machine.
    telemetry::crash::arm(telemetry::crash::ClientOptions{
        "https://0123456789abcdef@127.0.0.1:" + std::to_string(service.port()) + "/7", "tavix-studio@0.0.0"});
    // Without an armed client the page's calls would fail as in the first window test, and the
    // checks below would say nothing about reporting.
    ASSERT_TRUE(telemetry::crash::armed());

    Options options;
    bool probed = false;
    options.probe = [&](shell::App& app, const Ctx&) {
        auto finish = [&] { app.exit(0); };
        if (!eventually(app, "main", "return document.readyState === 'complete' && !!window.__TAVIX__;", "true")) {
            ADD_FAILURE() << "the page never loaded";
            return finish();
        }
        // The same call is answered with "plugin sentry not found" when no endpoint is armed; here
        // it is accepted and answers null.
        EXPECT_EQ(evaluate(app, "main",
                           "return await window.__TAVIX__.invoke('plugin:sentry|breadcrumb', "
                           "{breadcrumb: {message: 'clicked'}});"),
                  nullptr);
        // An envelope is lines of text: its header, the item's header with type and length, and
        // the event. length counts UTF-16 units, which equals the byte count here because the
        // event is plain ASCII.
        EXPECT_EQ(evaluate(app, "main", R"(
            const event = JSON.stringify({event_id: 'aaaabbbbccccddddeeeeffff00001111', message: 'from the page'});
            const text = JSON.stringify({event_id: 'aaaabbbbccccddddeeeeffff00001111'}) + '\n' +
                JSON.stringify({type: 'event', length: event.length}) + '\n' + event + '\n';
            return await window.__TAVIX__.invoke('plugin:sentry|envelope', {envelope: text});)"),
                  nullptr);
        // The refusal differs from that of an unknown command: the plugin is there, but this call
        // of it is closed to the main window.
        EXPECT_EQ(evaluate(app, "main",
                           "try { return await window.__TAVIX__.invoke('plugin:sentry|event', {}); } "
                           "catch (e) { return {failed: e}; }"),
                  (Json{{"failed", "plugin:sentry|event not allowed on window main"}}));
        probed = true;
        finish();
    };
    EXPECT_EQ(run_normal(config(), cli::Launch{}, options), 0);
    EXPECT_TRUE(probed);
    // Sending may still be under way when the window has gone, so the test waits for it before it
    // looks at the service's requests.
    EXPECT_TRUE(telemetry::crash::flush(std::chrono::seconds(30)));
    telemetry::crash::close(std::chrono::seconds(2));
    ::unsetenv("TAVIX_STUDIO_CA_FILE");
    const auto requests = service.requests();
    // The envelope makes one request; the breadcrumb must not make one by itself.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("\"message\":\"from the page\""), std::string::npos) << requests[0].body;
    // The page's event carried no such tag, so its presence shows that the native side added it.
    EXPECT_NE(requests[0].body.find("\"distinct_id\":"), std::string::npos) << "tagged at the window's set-up";
    // The breadcrumb sent before the event was accepted, but the list in the report is empty.
    EXPECT_NE(requests[0].body.find("\"breadcrumbs\":{\"values\":[]}"), std::string::npos) << requests[0].body;
}

TEST(MainWindow, AnOperatorAddressInUseTellsAndExitsOneWithoutAWindow) {
    TempDir data("tavix-window-data");
    ::setenv("TAVIX_STUDIO_DATA_DIR", data.path().c_str(), 1);
    // Holds a port for the length of the test, so the operator's bind to the same address must
    // fail.
    FakeHttpServer busy([](const HttpRequest&) { return HttpReply{}; });
    ::setenv("TAVIX_STUDIO_OPERATOR_ADDR", ("127.0.0.1:" + std::to_string(busy.port())).c_str(), 1);
    std::vector<std::string> told;
    bool probed = false;
    Options options;
    // Records the text and answers at once, so the error dialog does not wait for a person.
    options.dialog_responder = [&](const shell::DialogShown& shown) {
        told.push_back(shown.text);
        return shell::DialogReply{true, std::nullopt};
    };
    // Only marks that it ran; a start that fails this early must not get as far as the probe.
    options.probe = [&](shell::App&, const Ctx&) { probed = true; };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_normal(config(), cli::Launch{}, options), 1);
    (void)::testing::internal::GetCapturedStderr();
    ::unsetenv("TAVIX_STUDIO_OPERATOR_ADDR");
    // The failure is told once, not once per step that gives up.
    ASSERT_EQ(told.size(), 1u);
    // The prefix stops before the port, which is known only at run time.
    EXPECT_TRUE(told[0].starts_with("operator MCP failed to start: operator bind 127.0.0.1:")) << told[0];
    EXPECT_NE(told[0].find("Unset TAVIX_STUDIO_OPERATOR_ADDR if it pins an address in use."), std::string::npos);
    EXPECT_FALSE(probed) << "the window was opened";
}

TEST(DesktopHostWithoutWindow, AnswersWhatAMissingWindowAllows) {
    // A bare application with dialogs and notifications but no window, which is the state the host
    // is tested in.
    shell::AppOptions options;
    options.dialogs = true;
    options.notifications = true;
    auto app = shell::App::create(std::move(options));
    ASSERT_TRUE(app.has_value()) << app.error();
    // The callback runs inside the application's loop and calls exit itself; no probe is given, so
    // nothing else would end the run.
    auto ran = (*app)->run(
        [](shell::App& a) -> Status {
            DesktopHost host(a.handle());
            EXPECT_FALSE(host.is_focused());
            // What needs the window and can report a failure returns this error.
            EXPECT_EQ(host.set_zoom(1.5).error(), "no main window");
            // These calls have no result to report through, so they must simply return, and so
            // must emit with an invalid event name.
            host.focus_window();
            host.set_badge_count(3);
            host.emit("not a valid name", nullptr);
            host.notify("Tavix Studio", "a run ended");
            a.exit(0);
            return {};
        },
        nullptr);
    // run can fail by itself, so its success is checked apart from the exit code.
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(*ran, 0);
}

TEST(AttachedWindow, OnlyZoomIsAllowedAndNewWindowsGoToTheBrowser) {
    // The link asks for a new window, which is the case that should leave this window on its page.
    const std::string page =
        "<!doctype html><html><body><a id='out' target='_blank' href='https://example.com/x'>x</a></body></html>";
    FakeHttpServer server([&](const HttpRequest&) {
        return HttpReply{200, "OK", {{"Content-Type", "text/html"}}, page};
    });
    // A page with a token puts it into the link's query, as the comparison below spells out.
    Page served{server.base_url() + "/", std::string("secret")};
    auto link = served.link();
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(*link, server.base_url() + "/?token=secret");
    bool probed = false;
    int status = attach(*link, *served.origin_pattern(), config(), [&](shell::App& app) {
        // Address and load state are checked together, so a blank page that is already complete
        // does not count. dump() adds the quotes that the evaluated string carries.
        if (!eventually(app, "attached", "return location.href + ' ' + document.readyState;",
                        Json(*link + " complete").dump())) {
            ADD_FAILURE() << "the attached page never loaded";
            app.exit(0);
            return;
        }
        // This flag lets a page find out that it is shown in an attached window.
        EXPECT_EQ(evaluate(app, "attached", "return window.__TAVIX_ATTACHED__;"), true);
        EXPECT_EQ(evaluate(app, "attached", "return typeof window.__tavixZoom;"), "number");
        // Zooming goes by a different command name than the main window's set_zoom and answers
        // null on success.
        EXPECT_EQ(evaluate(app, "attached",
                           "return await window.__TAVIX__.invoke('plugin:webview|set_webview_zoom', {value: 1.1});"),
                  nullptr);
        // The main window answers this command, so the refusal comes from the attached window's
        // smaller table.
        EXPECT_EQ(
            evaluate(app, "attached",
                     "try { return await window.__TAVIX__.invoke('features'); } catch (e) { return {failed: e}; }"),
            (Json{{"failed", "command features not found"}}));
        (void)app.evaluate("attached", "document.getElementById('out').click(); return true;");
        // Gives a wrong navigation time to begin. Without the pause, the next check could pass
        // before the click had any effect.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // The window must still show its own page, token included.
        EXPECT_TRUE(eventually(app, "attached", "return location.href;", Json(*link).dump()));
        probed = true;
        app.exit(0);
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(probed);
}

TEST(RefusedLaunch, TellsAndAnswersOne) {
    ::testing::internal::CaptureStderr();
    // Counts the dialogs, so a second one would be noticed.
    int shown = 0;
    // The responder answers the dialog, which would otherwise wait for a person.
    int status = refuse("already running at http://127.0.0.1:1/", config(), [&](const shell::DialogShown& d) {
        EXPECT_EQ(d.title, "Tavix Studio");
        EXPECT_EQ(d.text, "already running at http://127.0.0.1:1/");
        ++shown;
        return shell::DialogReply{true, std::nullopt};
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(shown, 1);
    // The text also goes to standard error with a line break, for a launch from a terminal.
    EXPECT_NE(err.find("already running at http://127.0.0.1:1/\n"), std::string::npos) << err;
}

TEST(SelfUpdate, InstallsASignedReleaseThroughTheWindowShell) {
    studio::testing::MinisignSigner signer;
    const std::string package = "#!/bin/sh\necho new\n";
    // The handler refers to signer and package, which are declared before the server and so
    // outlive it.
    FakeHttpServer server([&](const HttpRequest& r) {
        // The release is described in the flat form, with url and signature beside the version.
        // The updater's own tests use the form with a list of platforms.
        if (r.target.starts_with("/update/"))
            return HttpReply{200,
                             "OK",
                             {},
                             Json{{"version", "99.1.0"},
                                  {"url", server.base_url() + "/Tavix.AppImage"},
                                  {"signature", signer.sign(package)}}
                                 .dump()};
        return HttpReply{200, "OK", {}, package};
    });
    TempDir tmp;
    // Old content, so that the comparison at the end proves the file was replaced. The variables
    // below name this file, the endpoint and the key.
    write_text(tmp / "Tavix.AppImage", "old");
    ::setenv("APPIMAGE", (tmp / "Tavix.AppImage").c_str(), 1);
    ::setenv("TAVIX_STUDIO_UPDATE_ENDPOINT", (server.base_url() + "/update/stable/{{target}}-{{arch}}").c_str(), 1);
    ::setenv("TAVIX_STUDIO_UPDATER_PUBKEY", signer.public_key().c_str(), 1);
    ::testing::internal::CaptureStderr();
    // Called without arguments; file, endpoint and key come from the environment.
    auto installed = upgrade::install();
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(*installed, "99.1.0");
    EXPECT_EQ(read_text(tmp / "Tavix.AppImage"), package);
    ::unsetenv("APPIMAGE");
    ::unsetenv("TAVIX_STUDIO_UPDATE_ENDPOINT");
    ::unsetenv("TAVIX_STUDIO_UPDATER_PUBKEY");
}

// ---- the program itself ------------------------------------------------------------------

struct Child {
    // Stays -1 unless the spawn succeeds, so a test must check it before sending a signal.
    pid_t pid = -1;
    // The reading end of the pipe on the child's standard error; wait_exit closes it, so that is
    // the last call on a child.
    int err = -1;
    // Grows across calls of wait_for, so a marker read during an earlier wait is still found.
    std::string stderr_text;

    // Starts the program with this process's environment, in which extra_env replaces entries of
    // the same name and adds the rest.
    static Child start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
        Child c;
        int pipe_fds[2];
        // Close-on-exec keeps both pipe ends out of the child. The copy made on descriptor 2 does
        // not have the flag and stays open.
        EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            // The equals sign is part of the name, so replacing "HOME=" does not also drop
            // "HOMEPAGE=x".
            const auto name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& x : extra_env) replaced = replaced || x.starts_with(name);
            if (!replaced) env.emplace_back(entry);
        }
        for (const auto& e : extra_env) env.push_back(e);
        // These arrays point into the strings of env and owned, so they are filled once those
        // vectors are complete. Both end with a null pointer, which posix_spawn needs to find the
        // end.
        std::vector<char*> envp, args;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // A copy, because argv is const and the argument array needs pointers to writable
        // characters.
        std::vector<std::string> owned = argv;
        for (auto& a : owned) args.push_back(a.data());
        args.push_back(nullptr);
        // The first argument is also the path to run, and PATH is not searched for it.
        EXPECT_EQ(::posix_spawn(&c.pid, args[0], &actions, nullptr, args.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        // The parent's own writing end is closed above; while it was open, reading could not come
        // to an end of file.
        c.err = pipe_fds[0];
        return c;
    }

    // Reads standard error until `marker` shows or the deadline passes.
    bool wait_for(const std::string& marker, std::chrono::seconds patience = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (stderr_text.find(marker) == std::string::npos) {
            // Worked out anew in each round, so several short reads together cannot exceed the
            // deadline.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{err, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the loop's head, where the deadline
            // decides.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(err, buf, sizeof buf);
            // At the end of the file or on an error no more text can come, so the wait ends before
            // the deadline.
            if (n <= 0) return stderr_text.find(marker) != std::string::npos;
            stderr_text.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Collects the child and the rest of its output and folds both ways of ending into one number,
    // as a shell does: the exit code itself, or 128 plus the signal.
    int wait_exit() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The marker is a control byte the program is not expected to print, so the call reads on
        // to the end of the file or for one second.
        wait_for("\x01", std::chrono::seconds(1)); // collect what is left
        ::close(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

std::vector<fs::path> lock_files(const fs::path& data) {
    std::vector<fs::path> out;
    // Iterating over a missing folder would throw, and no folder simply means no locks.
    if (!fs::exists(data / "projects")) return out;
    for (const auto& e : fs::recursive_directory_iterator(data / "projects")) {
        if (e.path().filename() == "lock") out.push_back(e.path());
    }
    return out;
}

TEST(Program, ALaunchWithATrustedFolderAndAnOrderlyExit) {
    TempDir data("tavix-launch-data"), project("tavix-launch-project");
    // The resolved path is the one that is trusted, passed to the program and expected in
    // workspaces.json, so a symbolic link in the temporary path makes no difference.
    const fs::path folder = fs::canonical(project.path());
    // Written before the start; the child finds it through the data directory in its environment.
    ASSERT_TRUE(workspaces::trust::remember_trusted_workspace_in(data.path(), folder));
    // Port 0 lets the system choose a free one, so the test does not depend on a fixed port.
    auto child = Child::start({TAVIX_STUDIO_PATH, folder.string()}, {"TAVIX_STUDIO_DATA_DIR=" + data.path().string(),
                                                                     "TAVIX_STUDIO_OPERATOR_ADDR=127.0.0.1:0"});
    // The address line tells that the start has come this far; the checks of files below rely on
    // it.
    ASSERT_TRUE(child.wait_for("operator MCP (instance): http://127.0.0.1:")) << child.stderr_text;
    EXPECT_NE(child.stderr_text.find("[caps] "), std::string::npos) << child.stderr_text;
    EXPECT_TRUE(fs::exists(data / "workspaces.json")) << child.stderr_text;
    // One open project, one lock.
    EXPECT_EQ(lock_files(data.path()).size(), 1u);
    // The entry is named after the child's process id, so it cannot be taken for that of another
    // instance.
    const fs::path entry = data / "instances" / (std::to_string(child.pid) + ".json");
    EXPECT_TRUE(fs::exists(entry));
    auto doc = json::parse(read_text(data / "workspaces.json"));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["workspaces"][0]["projects"], Json::array({folder.string()}));

    // kill with -1 would signal every process this user may signal, so a failed spawn has to stop
    // the test here.
    ASSERT_GT(child.pid, 1) << "no child to stop";
    ::kill(child.pid, SIGTERM);
    // 0 means the program caught the signal and left in order; dying from it would give 128 + 15 =
    // 143.
    EXPECT_EQ(child.wait_exit(), 0) << child.stderr_text;
    // Locks and registry entry must be gone, or a later launch would find traces of an instance
    // that has ended.
    EXPECT_TRUE(lock_files(data.path()).empty());
    EXPECT_FALSE(fs::exists(entry));
}

// A desktop launch whose build has a crash-report endpoint catches its own fatal signals: the
// crash leaves one report in the data folder, tagged at the window's set-up.
TEST(Program, AFatalSignalOfTheDesktopProgramLeavesOneCrashReport) {
    TempDir data("tavix-launch-data"), project("tavix-launch-project");
    const fs::path folder = fs::canonical(project.path());
    ASSERT_TRUE(workspaces::trust::remember_trusted_workspace_in(data.path(), folder));
    auto child =
        Child::start({TAVIX_STUDIO_PATH, folder.string()},
                     {"TAVIX_STUDIO_DATA_DIR=" + data.path().string(), "TAVIX_STUDIO_OPERATOR_ADDR=127.0.0.1:0",
                      "TAVIX_STUDIO_ANALYTICS_KEY=phc_test0000000000000000000000000000000000000000",
                      "TAVIX_STUDIO_CRASH_REPORT_DSN=https://0123456789abcdef@127.0.0.1:9/1",
                      // The sanitizer's own handler would take the signal first.
                      "ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0"});
    // Waits for the set-up to get this far, since the report is expected to carry the tags made
    // there.
    ASSERT_TRUE(child.wait_for("operator MCP (instance): http://127.0.0.1:")) << child.stderr_text;
    ASSERT_GT(child.pid, 1) << "no child to stop";
    ::kill(child.pid, SIGSEGV);
    // The process still ends by the signal after writing its report: 128 + 11 = 139.
    EXPECT_EQ(child.wait_exit(), 128 + SIGSEGV) << child.stderr_text;
    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(data / "crash-reports")) reports.push_back(entry.path());
    // One crash must leave one file; a handler that ran twice could leave more.
    ASSERT_EQ(reports.size(), 1u);
    auto event = json::parse(read_text(reports[0]));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ((*event)["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_EQ((*event)["release"], "tavix-studio@0.0.0");
    // Only the presence of the tags is checked, because their values are made at run time.
    EXPECT_TRUE((*event)["tags"].contains("distinct_id")) << *event;
    EXPECT_TRUE((*event)["tags"].contains("app_session_id")) << *event;
}

TEST(Program, TheMockOfTavixIsLookedForFirst) {
    // --mock-loops comes first on the command line, yet the answer expected below is that of
    // --mock-tavix, so the order of the lookup decides and not the order of the arguments.
    auto child = Child::start({TAVIX_STUDIO_PATH, "--mock-loops", "--mock-tavix"}, {});
    EXPECT_EQ(child.wait_exit(), 1);
    // Nothing follows --mock-tavix, so the mock compiler has no subcommand to answer.
    EXPECT_NE(child.stderr_text.find("mock tavix: unhandled subcommand \"\""), std::string::npos) << child.stderr_text;
}

TEST(Program, BadArgumentsExitTwo) {
    TempDir data;
    // An unknown flag and a second folder are both errors of the arguments and share one exit
    // code.
    for (std::vector<std::string> argv : {std::vector<std::string>{TAVIX_STUDIO_PATH, "--bogus"},
                                          std::vector<std::string>{TAVIX_STUDIO_PATH, "/a", "/b"}}) {
        // Its own data directory keeps the child out of the user's real one.
        auto child = Child::start(argv, {"TAVIX_STUDIO_DATA_DIR=" + data.path().string()});
        EXPECT_EQ(child.wait_exit(), 2) << child.stderr_text;
        // The user has to be told something, but the wording is left open.
        EXPECT_FALSE(child.stderr_text.empty());
    }
}

} // namespace
} // namespace tavix::studio::app
