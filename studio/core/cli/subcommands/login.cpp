// The sign-in subcommands: `login` (terms, a Google or e-mail code sign-in, the analytics
// question) and `logout`, on the same data directory and auth.json as the window.
#include "common/unicode_text.hpp"
#include "studio/core/auth/email.hpp"
#include "studio/core/auth/google.hpp"
#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/redirect.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/boot/boot.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/cli/args.hpp"
#include "studio/core/cli/lines.hpp"
#include "studio/core/cli/output.hpp"
#include "studio/core/cli/prompt.hpp"
#include "studio/core/cli/subcommands/bodies.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/envelope.hpp"
#include "studio/core/telemetry/upload.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::cli::subcommands::login {
namespace {

// Upper bound handed to the telemetry flush, which `login` and `logout` both run after the account
// work and before they report a result.
constexpr std::chrono::milliseconds kFlushWait{2000};
// How often the Google wait looks whether the sign-in ended while no line comes.
constexpr std::chrono::milliseconds kLinePoll{100};
// Shared by the prompt and both failure texts, so that a message quotes the question in the words
// the user saw.
constexpr std::string_view kAnalyticsQuestion = "Share usage analytics?";

// Standard error shared by the prompt, the sink and the sign-in's lines: one write at a time.
class Shared {
public:
    // The lock covers the whole output call, so text from the sign-in thread and text from the
    // main thread cannot mix within one write.
    [[nodiscard]] Status write(std::string_view text) {
        std::lock_guard hold(mutex_);
        return output::write(stderr, text);
    }
    // The line break is joined to the text first and both go out in one `write`; two writes would
    // let another thread's text land between them. The lock is taken in `write`, not here, because
    // the mutex is not recursive.
    [[nodiscard]] Status say(std::string_view text) {
        std::string line(text);
        line += '\n';
        return write(line);
    }

private:
    std::mutex mutex_;
};

// The command line's front end of a sign-in. It emits nothing: a running window or served
// process sees the change through its reload of auth.json.
class TerminalSink final : public auth::AuthSink {
public:
    // Keeps a reference to `out`, which must therefore outlive the sink. An empty `opener` is
    // allowed and means that no browser is opened; `logout` passes one.
    TerminalSink(Shared& out, OpenFn opener) : out_(out), opener_(std::move(opener)) {}

    void sign_in_address(std::string_view address) override {
        // The heading promises a browser only when there is an opener to start one.
        const std::string_view header =
            opener_ ? "Sign in with Google in the browser that opens, or at:" : "Sign in with Google at:";
        (void)out_.say(fmt::format(
            "{}\n\n  {}\n\nIf the page your browser lands on after signing in does not load, paste its address here:",
            header, address));
    }
    // A browser that does not open is reported but does not end the sign-in. The message points at
    // "the address above", so it relies on `sign_in_address` having printed it earlier.
    void open_browser(std::string_view address) override {
        if (!opener_) return;
        if (auto opened = opener_(address); !opened)
            (void)out_.say(fmt::format("Could not open a browser ({}): open the address above.", opened.error()));
    }
    void changed() override {}
    // The command line is never a demonstration.
    auth::DemoBypass& demo_bypass() override { return never_; }
    void signed_in() override {}

private:
    Shared& out_;
    OpenFn opener_;
    auth::DemoBypass never_;
};

// Lets the input loops skip stray Enter presses and lines of spaces, instead of taking them for an
// address or a code.
bool blank(std::string_view line) {
    return trim_unicode_space(line).empty();
}

// The browser flow on its own thread; meanwhile every typed line that is not blank is taken
// as the address the browser landed on.
[[nodiscard]] Status with_google(TerminalSink& sink, Shared& out, Lines& lines) {
    struct Attempt {
        std::mutex mutex;
        std::optional<Result<auth::AuthStatus>> outcome;
        std::atomic<bool> done{false};
    };
    // The thread holds its own share of the attempt but only a reference to `sink`, so this
    // function must not return before the thread is joined.
    auto attempt = std::make_shared<Attempt>();
    std::thread runner;
    try {
        runner = std::thread([attempt, &sink] {
            auto outcome = auth::login(sink, true);
            // The outcome is stored before `done` is raised. The loop below ends normally only on
            // `done`, so the outcome is filled by the time it is read.
            std::lock_guard hold(attempt->mutex);
            attempt->outcome = std::move(outcome);
            attempt->done.store(true);
        });
    } catch (const std::system_error& e) {
        return fail(fmt::format("could not start the sign-in: {}", e.what()));
    }
    bool input_open = true;
    Status failed_write;
    while (!attempt->done.load()) {
        // Once input has ended there is nothing left to read, so the loop only sleeps between
        // looks at `done`.
        if (!input_open) {
            std::this_thread::sleep_for(kLinePoll);
            continue;
        }
        bool timed_out = false;
        // The wait is cut into 100 ms slices, so a sign-in completed in the browser is noticed
        // soon even if nobody types.
        auto line = lines.next_until(std::chrono::steady_clock::now() + kLinePoll, timed_out);
        // Tested before the missing line below; otherwise a quiet 100 ms would count as the end of
        // input and stop the reading for good.
        if (timed_out) continue;
        if (!line) {
            input_open = false; // the browser may still come back
            continue;
        }
        if (blank(*line)) continue;
        // An address that is refused is only reported. The loop goes on, so the user can paste
        // another or still finish in the browser.
        if (auto completed = auth::redirect::complete_pending(trim_unicode_space(*line)); !completed) {
            if (auto said = out.say(completed.error()); !said) {
                failed_write = said;
                // The join below waits for the sign-in thread, so the pending sign-in is cancelled
                // before leaving the loop.
                auth::redirect::cancel_pending();
                break;
            }
        }
    }
    // Every path out of the loop passes here, the failed write included.
    runner.join();
    // A failed write takes precedence over whatever the cancelled sign-in returned.
    if (!failed_write) return failed_write;
    std::lock_guard hold(attempt->mutex);
    // Two layers are opened here: the optional, which is filled after the join, and the result
    // inside it, which may hold the sign-in's error.
    if (!*attempt->outcome) return fail(attempt->outcome->error());
    return {};
}

// A build made without real account-service settings carries placeholders in their place.
[[nodiscard]] Status email_sign_in_configured() {
    if (build_info::account_service().find("REPLACE") != std::string::npos)
        return fail("email sign-in is not configured in this build");
    return {};
}

// Sends a code, then blocks until the first line that is not blank and submits it trimmed. There
// is one try: if the code is refused, the error ends the command instead of asking again.
[[nodiscard]] Status with_email_code(TerminalSink& sink, Shared& out, Lines& lines, const std::string& email) {
    TAVIX_TRY_VOID(email_sign_in_configured());
    auto address = TAVIX_TRY(auth::normalize_email(email));
    TAVIX_TRY_VOID(auth::send_email_code(address));
    TAVIX_TRY_VOID(out.say(fmt::format("A sign-in code was emailed to {}. Type it here:", email)));
    std::optional<std::string> code;
    while (auto line = lines.next()) {
        if (blank(*line)) continue;
        code = trim_unicode_space(*line);
        break;
    }
    // Reached without a code only when input ended before a line with text came.
    if (!code) return fail("no sign-in code was typed");
    // The settings may have changed while the user read the mail: check them again.
    TAVIX_TRY_VOID(email_sign_in_configured());
    address = TAVIX_TRY(auth::normalize_email(email));
    TAVIX_TRY_VOID(auth::email_login(sink, address, *code, true));
    return {};
}

// Wording for a sign-in that succeeded while the analytics question stayed open. The callers
// return it as a failure, so the command exits with `kExitFailed` although the user is signed in.
std::string unanswered(std::string_view email, std::string_view reason) {
    return fmt::format("Signed in as {}, but \"{}\" is unanswered: {}.\nNothing is sent until it is answered, and "
                       "Studio's window or browser tab asks it.",
                       email, kAnalyticsQuestion, reason);
}

struct Options {
    // Unset selects the Google flow.
    std::optional<std::string> email;
    bool accept_terms = false;
    // Unset means the flag was not given, which is different from "off": only then may the
    // question be asked.
    std::optional<bool> telemetry; // on or off
};

// A repeated option overwrites the earlier value, so `--telemetry on --telemetry off` ends as
// false.
[[nodiscard]] Result<Options> read_options(std::vector<std::string> words) {
    Options options;
    Args cursor(std::move(words));
    for (;;) {
        auto arg = TAVIX_TRY(cursor.next_arg());
        if (!arg) break;
        // Null for a positional word, which then falls through to the "unexpected" error along
        // with unknown options.
        const auto* option = std::get_if<Long>(&*arg);
        if (option && option->name == "--email") {
            options.email = TAVIX_TRY(cursor.value());
        } else if (option && option->name == "--accept-terms") {
            options.accept_terms = true;
        } else if (option && option->name == "--telemetry") {
            auto value = TAVIX_TRY(cursor.value());
            if (value != "on" && value != "off")
                return fail(fmt::format("--telemetry takes on or off (got '{}')", value));
            options.telemetry = value == "on";
        } else {
            return fail(args::unexpected("login", *arg));
        }
    }
    return options;
}

// After the terms: the sign-in, then the analytics question. The text is the signed-in
// address.
[[nodiscard]] Result<std::string> sign_in(const std::filesystem::path& data_dir, const Options& options,
                                          TerminalSink& sink, Shared& out, Lines& lines, const Terminal& terminal) {
    boot::init_sign_in_and_analytics(data_dir, std::nullopt);
    // Passes on the flag's answer before the sign-in begins; the setting itself is saved only
    // after the sign-in has succeeded.
    if (options.telemetry) telemetry::envelope::answer_pending(*options.telemetry);
    if (options.email) {
        TAVIX_TRY_VOID(with_email_code(sink, out, lines, *options.email));
    } else {
        TAVIX_TRY_VOID(with_google(sink, out, lines));
    }
    const auto held = auth::identity();
    const std::string email = held ? held->email : std::string();

    std::optional<bool> share = options.telemetry;
    if (!share) {
        // When no question is due, the command ends successfully and leaves the setting as it is.
        if (!telemetry::consent::ask()) return email;
        if (!terminal.interactive()) return fail(unanswered(email, "there is no terminal to ask it on"));
        auto answer = terminal.confirm(Question{std::string(kAnalyticsQuestion), "--telemetry on|off"}, std::nullopt);
        if (!answer) return fail(unanswered(email, answer.error()));
        share = *answer;
    }
    // The stored setting is an opt-out, hence the negation: sharing "on" saves false.
    if (auto saved = telemetry::settings::set_opt_out_in(data_dir, !*share); !saved)
        return fail(fmt::format("Signed in as {}, but the answer to \"{}\" was not saved: {}.\nAnswer it in Studio's "
                                "Settings \u203a Telemetry.",
                                email, kAnalyticsQuestion, saved.error()));
    return email;
}

} // namespace

// Bad arguments exit with the usage code before anything is asked. `lines` and `out` are declared
// ahead of `terminal` and `sink`, which refer to them, so they are destroyed last.
int login(std::vector<std::string> args, const OpenFn& open_in_browser) {
    auto options = read_options(std::move(args));
    if (!options) return output::fail_with(options.error(), kExitUsage);
    auto data_dir = host_paths::default_data_dir();
    if (!data_dir) return output::fail_with(data_dir.error(), kExitFailed);

    const bool interactive = ::isatty(STDIN_FILENO) == 1;
    Lines lines = Lines::stdin_lines();
    Shared out;
    // The prompt reads the same line queue as the sign-ins, never at the same time.
    Terminal terminal([&lines]() -> Result<std::optional<std::string>> { return lines.next(); },
                      [&out](std::string_view text) { return out.write(text); }, interactive);
    TerminalSink sink(out, open_in_browser);

    // Run as a lambda so that an early return from `TAVIX_TRY_VOID`, `TAVIX_TRY` or `fail` leaves
    // only the lambda, and the flush below happens on failure too.
    auto outcome = [&]() -> Result<std::string> {
        TAVIX_TRY_VOID(out.say(fmt::format("Terms and Conditions: {}", build_info::terms_url())));
        // With `--accept-terms` the answer is supplied in advance; without it, none is.
        const bool accepted = TAVIX_TRY(terminal.confirm(
            Question{"Accept?", "--accept-terms"}, options->accept_terms ? std::optional<bool>(true) : std::nullopt));
        if (!accepted) return fail("Accept the Terms and Conditions to continue.");
        return sign_in(*data_dir, *options, sink, out, lines, terminal);
    }();
    telemetry::flush_blocking(kFlushWait);
    if (!outcome) return output::fail_with(outcome.error(), kExitFailed);
    return output::finish(fmt::format("Signed in as {}\n", *outcome));
}

int logout(std::vector<std::string> args) {
    if (auto none = args::no_arguments("logout", args); !none) return output::fail_with(none.error(), kExitUsage);
    auto data_dir = host_paths::default_data_dir();
    if (!data_dir) return output::fail_with(data_dir.error(), kExitFailed);
    boot::init_sign_in_and_analytics(*data_dir, std::nullopt);
    // Read before signing out, because the final message names the account that was held.
    const auto held = auth::identity();

    Shared out;
    // Signing out needs no browser, so the sink gets no opener.
    TerminalSink sink(out, nullptr);
    auto signed_out = auth::logout(sink);
    telemetry::flush_blocking(kFlushWait);
    // A file that stays would sign the user in again: the sign-in logged why, and this fails.
    if (!signed_out) return kExitFailed;
    return output::finish(held ? fmt::format("Signed out of {}\n", held->email) : std::string("Not signed in\n"));
}

} // namespace tavix::studio::cli::subcommands::login
