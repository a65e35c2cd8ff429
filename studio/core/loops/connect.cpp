/*
 * Connects Studio to the server process that serves one project and has it open that project. The
 * connecting loop first looks for a server published under the project's own paths, and failing
 * that finds or starts the shared one published under the host folder. Starting happens while a
 * start marker is held, after a second look for a server that came up meanwhile. A publication
 * counted as older is retired before the search goes on. The connected client then sends
 * "project.open", and its answer decides between success, another round and a ConnectError.
 */
#include "studio/core/loops/connect.hpp"

#include "common/log.hpp"
#include "studio/core/loops/host_folders.hpp"
#include "studio/core/loops/server_start.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/registry/instances.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/worktree_stores.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>

namespace tavix::studio::loops {
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Drops the fraction: 1,999,999ns gives 1. Used only for the figures in error texts.
std::int64_t whole_ms(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Passed by value from coroutine to coroutine, so each frame holds its own copy across
// suspensions.
struct StartInputs {
    fs::path program;
    fs::path host_folder;
    fs::path data_dir;
    fs::path log;
    // Whether the loop runner has been told to quit: then no server is started.
    std::function<bool()> quitting;
};

using ClientOr = std::expected<LoopsClient::Ptr, ConnectError>;

// Runs with the start marker held by the caller. `pre` is what the caller saw before it had the
// marker. `deadline` points into the caller's frame, which outlives this coroutine because the
// caller awaits it.
rt::Task<ClientOr> start_under_marker(std::optional<Publication> pre, lw::ServerPaths host_paths, Deadline* deadline,
                                      StartInputs inputs, ConnectLimits limits) {
    std::optional<Publication> publication = std::move(pre);
    // The first look is out of date by now: another process may have published a server between it
    // and the marker. So look again, unless the first look found an older server, which is kept to
    // be retired below.
    if (!publication || !std::holds_alternative<publication::Older>(*publication)) {
        auto again = co_await connect_own(limits.start, host_paths, deadline, std::nullopt, nullptr, limits);
        if (!again) co_return std::unexpected(std::move(again.error()));
        publication = std::move(*again);
        if (publication) {
            if (auto* current = std::get_if<publication::Current>(&*publication)) co_return std::move(current->client);
        }
    }
    if (publication) {
        // Only Older can be left here, since a Current publication has already returned, so the
        // get cannot throw.
        auto& older = std::get<publication::Older>(*publication);
        auto done = co_await retired(std::move(older.client), host_paths, older.descriptor, limits);
        if (!done) co_return std::unexpected(std::move(done.error()));
        // Retiring suspends, so a descriptor may be there again afterwards. It then belongs to a
        // server this call did not spawn: wait for that one, with no process id to give, instead
        // of starting a second.
        auto read = lw::read_descriptor(host_paths.descriptor);
        if (!read) co_return std::unexpected(ConnectError::from_text(std::move(read.error())));
        if (*read) co_return co_await wait_for_server(std::nullopt, *deadline, host_paths, limits);
    }
    // Nothing usable is published at this point. What is left of an earlier publication goes
    // before the spawn, so that the wait below does not start out with the old files in place.
    if (auto removed = remove_stale_publication(host_paths); !removed)
        co_return std::unexpected(ConnectError::from_text(std::move(removed.error())));
    auto pid = spawn_server(inputs.program, inputs.host_folder, inputs.data_dir, inputs.log, inputs.quitting);
    if (!pid) co_return std::unexpected(ConnectError::make(ConnectCause::NotStarted, std::move(pid.error())));
    co_return co_await wait_for_server(*pid, *deadline, host_paths, limits);
}

// Returns a client of the host folder's server, starting one if needed. Only the caller that gets
// the marker goes on to start; the others poll, and normally pick up the new server in their next
// look.
rt::Task<ClientOr> connect_with_start(lw::ServerPaths host_paths, StartInputs inputs, ConnectLimits limits) {
    // One deadline covers both the polling for the marker and the start itself, so time spent
    // waiting for another starter is not given back.
    Deadline deadline = Clock::now() + limits.start;
    for (;;) {
        if (Clock::now() >= deadline)
            co_return std::unexpected(ConnectError::make(
                ConnectCause::NotStarted, fmt::format("Studio's background process did not start within {}ms. {}",
                                                      whole_ms(limits.start), kQuitOtherHint)));
        auto pre = co_await connect_own(limits.start, host_paths, &deadline, std::nullopt, nullptr, limits);
        if (!pre) co_return std::unexpected(std::move(pre.error()));
        // An older server found here is not retired yet; it is handed on, to be retired under the
        // marker.
        if (*pre) {
            if (auto* current = std::get_if<publication::Current>(&**pre)) co_return std::move(current->client);
        }
        auto guard = acquire_start(host_paths.starting);
        if (!guard) co_return std::unexpected(ConnectError::from_text(std::move(guard.error())));
        // No error but no guard either: the marker was not obtained, so pause and start over from
        // the look.
        if (!*guard) {
            co_await rt::sleep_for(limits.poll);
            continue; // the pre-check's client, if any, goes here
        }
        // Lives in this frame until the start has finished, successfully or not, so the marker
        // covers the wait for the new server as well as the spawn.
        StartGuard held = std::move(**guard);
        auto started = co_await start_under_marker(std::move(*pre), host_paths, &deadline, inputs, limits);
        co_return started;
    }
}

// The class a refusal's data names; "other" and unknown words count as none here too.
std::optional<FailureClass> refusal_class(const Json& data) {
    return named_failure(data);
}

// Each round obtains a client and asks it to open the project. A round is repeated after an older
// server was retired, or while the server answers that the project is held elsewhere.
rt::Task<Connected> connect_through(lw::ProjectOpenParams params, lw::ServerPaths project_paths,
                                    lw::ServerPaths host_paths, fs::path instances, StartInputs inputs,
                                    std::shared_ptr<std::function<void()>> waiting, ConnectLimits limits) {
    using namespace asio::experimental::awaitable_operators;
    Deadline deadline = Clock::now() + limits.connect;
    for (;;) {
        auto own = co_await connect_own(limits.connect, project_paths, &deadline, instances, waiting, limits);
        if (!own) co_return std::unexpected(std::move(own.error()));
        LoopsClient::Ptr client;
        if (*own) {
            if (auto* older = std::get_if<publication::Older>(&**own)) {
                auto done = co_await retired(std::move(older->client), project_paths, older->descriptor, limits);
                if (!done) co_return std::unexpected(std::move(done.error()));
                continue;
            }
            client = std::move(std::get<publication::Current>(**own).client);
        } else {
            // The start counts its own deadline from limits.start and does not see this
            // function's, so a start begun late can end after it.
            auto started = co_await connect_with_start(host_paths, inputs, limits);
            if (!started) co_return std::unexpected(std::move(started.error()));
            client = std::move(*started);
        }

        // Encoded anew in each round, because the value is moved into the call while `params` must
        // survive for a retry.
        auto value = json::to_json(params);
        if (!value) co_return std::unexpected(ConnectError::make(ConnectCause::OpenFailed, std::move(value.error())));
        // The server may answer hello and never open: bound the wait by the method's deadline.
        std::optional<std::pair<std::string, Reply>> answered;
        {
            asio::steady_timer timer(co_await asio::this_coro::executor, limits.open_reply);
            // Whichever finishes first cancels the other. Index 0 is the reply; if the timer wins,
            // `answered` stays empty.
            auto raced = co_await (client->answer("project.open", std::move(*value)) ||
                                   timer.async_wait(asio::as_tuple(asio::use_awaitable)));
            if (raced.index() == 0) answered = std::move(std::get<0>(raced));
        }
        if (!answered) {
            ConnectError e =
                ConnectError::make(ConnectCause::OpenFailed,
                                   fmt::format("Studio's background process did not answer project.open within {}ms",
                                               whole_ms(limits.open_reply)));
            e.klass = FailureClass::TimedOut;
            co_return std::unexpected(std::move(e));
        }
        auto& [id, reply] = *answered;
        if (auto* error = std::get_if<ErrorTriple>(&reply)) {
            // A held project may be let go soon, so this refusal alone is retried. The client is
            // kept through the pause and dropped before the next round, which looks for a server
            // from the beginning.
            if (error->code == lw::error_code::kProjectHeld) {
                if (Clock::now() < deadline) {
                    co_await rt::sleep_for(limits.poll);
                    client.reset();
                    continue;
                }
                co_return std::unexpected(
                    ConnectError::make(ConnectCause::OpenFailed,
                                       fmt::format("Another Studio's background process kept this project for {}ms",
                                                   whole_ms(limits.connect))));
            }
            auto klass = refusal_class(error->data);
            // Error data that reads as OpenFailureData yields a tool error with its details;
            // otherwise only the message is passed on.
            if (auto data = json::from_json<lw::OpenFailureData>(error->data))
                co_return std::unexpected(ConnectError::of_tool(std::move(*data), std::move(error->message), klass));
            co_return std::unexpected(ConnectError::make(ConnectCause::OpenFailed, std::move(error->message)));
        }
        auto result = json::from_json<lw::ProjectOpenResult>(std::get<Json>(reply));
        if (!result) {
            // A call answered with a result is reported by whoever decodes it, as in call_classed,
            // so both the unreadable and the readable result must reach finish.
            client->finish(id, rpc::outcome_of(FailureClass::Malformed));
            co_return std::unexpected(
                ConnectError::make(ConnectCause::OpenFailed, "Studio's background process returned an invalid "
                                                             "project.open result: " +
                                                                 result.error().to_string()));
        }
        client->finish(id, rpc::kSucceeded);
        // The call itself already counts as succeeded, but a client that opened another project
        // must not be handed out under this one.
        if (result->project_id != project_paths.id)
            co_return std::unexpected(ConnectError::make(
                ConnectCause::OpenFailed, fmt::format("Studio's background process opened project {} rather than {}",
                                                      result->project_id, project_paths.id)));
        co_return std::pair{std::move(client), std::move(*result)};
    }
}

} // namespace

Result<std::pair<lw::ProjectOpenParams, store::ProjectStore>> open_params(const Ctx& ctx, const fs::path& project) {
    fs::path data_dir = TAVIX_TRY(ctx->host().app_data_dir());
    auto layout = TAVIX_TRY(store::layout(data_dir, project));
    fs::path data_again = TAVIX_TRY(ctx->host().app_data_dir());
    const fs::path scratch = store::scratch_root(data_again);
    lw::ProjectOpenParams params;
    params.repo = project;
    params.out = layout.dir;
    auto parent = paths::parent_of(layout.dir);
    auto grandparent = parent ? paths::parent_of(*parent) : std::nullopt;
    // The cache sits two levels above the project's store, shared by the stores beneath: for a
    // store at /d/stores/p1 it is /d/cache.db. Without two parents it goes into the store itself.
    params.cache = (grandparent ? *grandparent : layout.dir) / "cache.db";
    for (auto& s : store::siblings(layout.dir)) params.siblings.push_back(lw::Sibling{std::move(s.out)});
    // A project inside the scratch root asks for the ModelOnly seed; for others the field keeps
    // its default.
    if (paths::starts_with(store::canonical(project), scratch)) params.seed = lw::SeedMode::ModelOnly;
    return std::pair{std::move(params), std::move(layout)};
}

rt::Task<Connected> connect(Ctx ctx, fs::path project, ConnectLimits limits) {
    auto prepared = open_params(ctx, project);
    if (!prepared) co_return std::unexpected(ConnectError::make(ConnectCause::Setup, std::move(prepared.error())));
    auto [params, layout] = std::move(*prepared);
    auto data_dir = ctx->host().app_data_dir();
    if (!data_dir) co_return std::unexpected(ConnectError::make(ConnectCause::Setup, std::move(data_dir.error())));
    auto instances = registry::instances_dir(ctx);
    if (!instances) co_return std::unexpected(ConnectError::make(ConnectCause::Setup, std::move(instances.error())));
    const fs::path host_folder = host_dir(*instances);
    // A weak share: the server's start must not keep the context alive.
    StartInputs inputs{studio_loops_program(ctx->host().resource_dir()), host_folder, *data_dir,
                       host_folder / "loops-server.log", [weak = WeakCtx(ctx)] {
                           auto held = weak.lock();
                           return held && (*held)->runner_calls().quitting();
                       }};
    // params.out is the project's store folder, so a project's own server is looked up there, and
    // the shared one in the host folder.
    auto project_paths = lw::server_paths(params.out);
    if (!project_paths)
        co_return std::unexpected(ConnectError::make(ConnectCause::Setup, std::move(project_paths.error())));
    auto host_paths = lw::server_paths(host_folder);
    if (!host_paths) co_return std::unexpected(ConnectError::make(ConnectCause::Setup, std::move(host_paths.error())));

    // Shared between the callback, which may run several times, and the code after the wait. The
    // exchange lets only the first run show the notice.
    auto given = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::function<void()>> waiting;
    // The notice is offered only when this very process is the recorded holder of the store;
    // otherwise `waiting` stays null.
    if (store::holder(layout.dir) == proc::self_pid()) {
        waiting = std::make_shared<std::function<void()>>([given, ctx, project] {
            if (!given->exchange(true)) ctx->runner_calls().connect_waiting(ctx, project, std::string(kWaitingNotice));
        });
    }
    auto connected = co_await connect_through(params, *project_paths, *host_paths, *instances, inputs, waiting, limits);
    // Comes before the error return, so a notice that was shown is withdrawn after a failed
    // connection too.
    if (given->load()) ctx->runner_calls().connect_waiting(ctx, project, std::nullopt);
    if (!connected) co_return connected;
    if (auto& seeded = connected->second.seeded_from) {
        // Failing to record the seed is only logged: the project is open by now, and the
        // connection is still returned.
        if (auto recorded = store::record_seed(layout.dir, seeded->out, seeded->score); !recorded)
            log("loops", "{} was seeded but not recorded: {}", paths::text(project), recorded.error());
    }
    co_return connected;
}

} // namespace tavix::studio::loops
