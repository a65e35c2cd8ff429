/*
 * Carries one tool call from sign-in to its MCP result and turns failures on the way into error
 * results. The reserved arguments are taken out first, then the tool body is chosen by the route's
 * kind. A read tool races its deadline and the client's cancellation, while any other tool is
 * awaited to its end with a watchdog timer that reports an overrun once. All time is measured from
 * a single start point, including the question about the calling model. Unless the call was
 * cancelled or timed out on that question, its outcome is then checked for misses, logged and
 * reported.
 */
#include "studio/core/mcp/operator/route.hpp"

#include "common/log.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/mcp/catalog/handlers.hpp"
#include "studio/core/mcp/operator/reporting.hpp"
#include "studio/core/mcp/operator/run_tools.hpp"
#include "studio/core/mcp/operator/start_run.hpp"
#include "studio/core/mcp/runs/store.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>

#include <fmt/format.h>

namespace tavix::studio::mcp {
using json::Json;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The member is erased even when it is not a string; such a value is dropped and counts as not
// given.
std::optional<std::string> take_string(Json& arguments, const char* key) {
    if (!arguments.is_object()) return std::nullopt;
    auto it = arguments.find(key);
    if (it == arguments.end()) return std::nullopt;
    std::optional<std::string> out;
    if (it->is_string()) out = it->get<std::string>();
    arguments.erase(it);
    return out;
}

// Dispatches on the route's kind. A handler gets the call's context and services directly, the run
// tools also get the run store, and a kind that matches none of the tests ends in
// read_project_runs. The arguments come by value, so a body may move from them while call keeps
// its own for the later checks.
rt::Task<ToolAnswer> body(const Route& route, const CallContext& context, Json arguments,
                          std::optional<std::string> project, McpCaller caller) {
    if (const auto* handler = std::get_if<HandlerFn>(&route.kind))
        co_return co_await (*handler)(context.ctx, std::move(arguments), std::move(project), std::move(caller),
                                      context.services);
    const std::shared_ptr<runs::RunStore>& store = context.ctx->run_store();
    if (std::holds_alternative<catalog::StartRun>(route.kind)) {
        // Named: g++ 12 destroys a braced temporary of an awaited call twice.
        RunContext run{context.ctx, store, context.services};
        co_return co_await start_run(std::move(run), route.name, std::move(arguments), std::move(project));
    }
    if (std::holds_alternative<catalog::CancelRun>(route.kind))
        co_return co_await run_tools::cancel_run(context.ctx, store, std::move(arguments), std::move(project));
    const std::uint64_t budget = catalog::handlers::page_bytes(caller.mcp_client);
    if (std::holds_alternative<catalog::ReadRun>(route.kind))
        co_return run_tools::read_run(context.ctx, *store, arguments, project, budget);
    co_return run_tools::read_project_runs(context.ctx, *store, arguments, project, budget);
}

// The flag is shared by the timer's handler and the call. Whichever exchanges it to true first
// deals with the time limit, and the other then leaves it alone.
struct Watchdog {
    std::shared_ptr<asio::steady_timer> timer;
    std::shared_ptr<std::atomic<bool>> settled;
};

// The limit is the tool's full limit and appears in the log and the report; left is what remains
// of it and sets the timer.
Watchdog start_watchdog(const asio::any_io_executor& executor, reporting::Reporter reporter, std::chrono::seconds limit,
                        std::chrono::nanoseconds left) {
    Watchdog dog{std::make_shared<asio::steady_timer>(executor), std::make_shared<std::atomic<bool>>(false)};
    dog.timer->expires_after(left);
    dog.timer->async_wait([settled = dog.settled, reporter = std::move(reporter), limit](boost::system::error_code ec) {
        // An error code means the timer was cancelled or destroyed because the call ended, so
        // there is nothing to report.
        if (ec) return;
        if (settled->exchange(true)) return;
        log_plain("[mcp] {}: timed_out: still running after {}", reporter.tool, short_duration(limit));
        reporter.time_hit(limit, std::nullopt, false);
    });
    return dog;
}

} // namespace

Json answer_result(const std::string& text) {
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", false}};
}

Route route_for(const catalog::Tool& tool) {
    Route r;
    r.listed = tool.listed();
    r.name = std::string(tool.name);
    r.kind = tool.route;
    r.time_limit = tool.limit;
    r.answer_limit = tool.max_answer_bytes;
    r.answer_check = tool.expect;
    // The set is built once and shared, so copies of the route do not copy it.
    r.reads = std::make_shared<const std::set<std::string>>(tool.reads());
    return r;
}

rt::Task<Json> call(const Route& route, CallContext context, Json arguments) {
    // This refusal returns before the reporter exists, so it is answered but not reported.
    if (!auth::authed(context.ctx->demo_bypass())) {
        ToolError refused{std::string("sign in required — run: tavix-studio login"), std::nullopt,
                          FailureClass::Missing};
        co_return refused.answer();
    }

    // Both the deadlines and the reported time count from here, so time spent asking about the
    // model shortens what the tool has left.
    const auto started = std::chrono::steady_clock::now();
    if (arguments.is_null()) arguments = Json::object();
    // Taken out before anything reads the arguments: never a body's member, never unread.
    auto project = take_string(arguments, "_project");
    auto model = take_string(arguments, "_model");

    McpCaller caller;
    if (context.peer) {
        caller.mcp_client = context.peer->client_name();
        caller.mcp_client_version = context.peer->client_version();
    }
    const auto deadline_after = route.cut_off_after ? *route.cut_off_after : std::chrono::nanoseconds(route.time_limit);
    auto executor = co_await asio::this_coro::executor;
    reporting::Reporter reporter{route.name, caller, reporting::scope_of(context.ctx, project, arguments)};

    // Asking the model server about the calling model counts against the tool's time.
    if (model) {
        asio::steady_timer deadline(executor);
        deadline.expires_at(started + deadline_after);
        // Whichever side finishes first cancels the other; index 1 means the deadline won. The
        // tool body has not started yet, so the text that nothing was changed holds for tools that
        // write as well.
        auto asked = co_await (reporting::caller_model(model, context.ctx, project, context.services) ||
                               deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (asked.index() == 1) {
            const auto elapsed = std::chrono::steady_clock::now() - started;
            log_plain("[mcp] {}: timed_out: cut off after {}", route.name, short_duration(elapsed));
            reporter.time_hit(route.time_limit, elapsed, true);
            auto error = ToolError::of(FailureClass::TimedOut,
                                       fmt::format("{} did not answer within {}s; it was stopped and changed nothing",
                                                   route.name, route.time_limit.count()));
            reporter.failed(error, elapsed);
            co_return error.answer();
        }
        reporter.caller.model = std::move(std::get<0>(asked));
    }

    const bool read_tool = route.read_tool();
    std::optional<Watchdog> dog;
    if (!read_tool) {
        // The watchdog gets the rest of the limit: with a limit of 30 s and 4 s spent on the model
        // question, it fires after 26 s. If the limit is already used up, the wait is zero instead
        // of negative.
        auto spent = std::chrono::steady_clock::now() - started;
        auto left = spent >= route.time_limit
                        ? std::chrono::nanoseconds(0)
                        : std::chrono::duration_cast<std::chrono::nanoseconds>(route.time_limit - spent);
        dog = start_watchdog(executor, reporter, route.time_limit, left);
    }

    enum class End { Answered, Cancelled, CutOff };
    End end = End::Answered;
    // A placeholder. Each way on from here replaces it, except a cancelled call, which returns
    // before it is read.
    ToolAnswer outcome = std::unexpected(ToolError{});
    if (read_tool) {
        asio::steady_timer deadline(executor);
        deadline.expires_at(started + deadline_after);
        // Serves as a signal, not a clock: set to the latest possible time, it ends when the
        // cancel callback moves its expiry. The callback shares ownership, so the timer outlives
        // this call if the callback does. The change is posted to the timer's executor because an
        // asio timer must not be used from two threads at once.
        auto cancel_timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
        if (context.cancellation)
            context.cancellation->on_cancel([cancel_timer] {
                // An expiry in the past also ends a wait that starts after the cancellation.
                asio::post(cancel_timer->get_executor(),
                           [cancel_timer] { cancel_timer->expires_at(asio::steady_timer::time_point::min()); });
            });
        // The index follows the order of the operands: 0 cancelled, 1 answered, 2 cut off. The
        // arguments are copied into the body because the checks below still read them.
        auto raced = co_await (cancel_timer->async_wait(asio::as_tuple(asio::use_awaitable)) ||
                               body(route, context, arguments, project, reporter.caller) ||
                               deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (raced.index() == 0)
            end = End::Cancelled;
        else if (raced.index() == 1)
            outcome = std::move(std::get<1>(raced));
        else
            end = End::CutOff;
    } else {
        // No deadline or cancellation is raced here, so a tool that may change something is not
        // stopped halfway.
        outcome = co_await body(route, context, arguments, project, reporter.caller);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;

    if (end == End::Cancelled) {
        if (dog) dog->timer->cancel();
        log_plain("[mcp] {}: cancelled by the client after {}", route.name, short_duration(elapsed));
        co_return Json{
            {"content", Json::array({Json{{"type", "text"}, {"text", "the call was cancelled by the client"}}})},
            {"isError", true}};
    }
    // Unlike a cancelled call, a cut-off one goes on through the common path with an error as its
    // outcome, so its failure is logged and reported below too.
    if (end == End::CutOff) {
        log_plain("[mcp] {}: timed_out: cut off after {}", route.name, short_duration(elapsed));
        reporter.time_hit(route.time_limit, elapsed, true);
        outcome = std::unexpected(ToolError::of(
            FailureClass::TimedOut, fmt::format("{} did not answer within {}s; it was stopped and changed nothing",
                                                route.name, route.time_limit.count())));
    }

    std::vector<Miss> misses;
    if (outcome) {
        for (auto& m : expectations::classify(arguments, *route.reads)) misses.push_back(std::move(m));
        for (auto& m : expectations::check_answer(route.answer_check, *outcome, arguments))
            misses.push_back(std::move(m));
    }
    // The exchange both tells whether the watchdog has already reported and keeps it quiet from
    // now on. A read tool has no watchdog and reports its cut-off above, so it counts as reported.
    const bool reported = read_tool ? true : dog->settled->exchange(true);
    for (auto& m : measure(route.time_limit, route.answer_limit, elapsed, outcome ? outcome->size() : 0, reported))
        misses.push_back(std::move(m));
    for (const auto& m : misses) log_plain("[mcp] {}: {}: {}", route.name, class_word(m.failure), m.text);
    reporter.misses(misses, route.answer_limit, route.time_limit, elapsed);
    if (!outcome) {
        log_plain("[mcp] {}: failed as {}{} after {}", route.name, outcome.error().word(),
                  outcome.error().failure ? "" : " (unsorted)", short_duration(elapsed));
        reporter.failed(outcome.error(), elapsed);
    }
    // Ends the pending wait now; otherwise the timer would last until the call's frame is
    // destroyed.
    if (dog) dog->timer->cancel();
    reporter.finished(outcome.has_value());

    if (outcome) co_return answer_result(*outcome);
    co_return outcome.error().answer();
}

} // namespace tavix::studio::mcp
