// The cached view's refresh: refreshes of one project asked for while a read runs share one
// further read; the read marks the project's check as running and ends it.
#include "common/log.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/shared_reads.hpp"
#include "studio/core/loops/attach.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/rt/caller.hpp"
#include "studio/core/rt/rt.hpp"

namespace tavix::studio::loop_runner {

namespace fs = std::filesystem;

namespace {

std::optional<lw::FailureClass> connect_class(const loops::ConnectError& error) {
    if (error.klass) return error.klass;
    switch (static_cast<std::uint8_t>(error.cause)) {
    case 10:
        return lw::FailureClass::TimedOut;
    case 11:
    case 12:
        return lw::FailureClass::Malformed;
    default:
        return std::nullopt;
    }
}

// A refresh dropped while its read runs still ends the check, so the page is not left
// showing "checking" until some later read of the project ends.
class CheckInFlight {
public:
    CheckInFlight(Ctx ctx, fs::path dir) : ctx_(std::move(ctx)), dir_(std::move(dir)) {}
    CheckInFlight(const CheckInFlight&) = delete;
    CheckInFlight& operator=(const CheckInFlight&) = delete;
    ~CheckInFlight() {
        if (!open_) return;
        auto record = ctx_->loop_runner().checks().update(dir_, [](checked::Checked& r) { r.checking = false; });
        checked::emit(ctx_, dir_, record);
    }
    void ended() { open_ = false; }

private:
    Ctx ctx_;
    fs::path dir_;
    bool open_ = true;
};

} // namespace

rt::Task<std::expected<LoopsView, checked::Failure>> LoopRunner::read_view(Ctx ctx, fs::path dir) {
    auto client = co_await connected(ctx, dir);
    if (!client) {
        const loops::ConnectError& error = client.error();
        co_return std::unexpected(
            checked::Failure{error.message, checked::stage::Connect{error.data, connect_class(error),
                                                                    static_cast<std::uint8_t>(error.cause)}});
    }
    auto view = co_await read_over(ctx, dir, *client);
    if (!view)
        co_return std::unexpected(checked::Failure{std::move(view.error()), checked::stage::Read{(*client)->closed()}});
    co_return std::move(*view);
}

rt::Task<Result<LoopsView>> LoopRunner::refresh_view(Ctx ctx, fs::path dir) {
    const auto caller = co_await rt::current_caller();
    if (auto admitted = admit(caller, dir); !admitted) co_return std::unexpected(std::move(admitted.error()));
    std::shared_ptr<checked::Reads> reads = checks_.reads(dir);
    const std::uint64_t ticket = reads->asked.fetch_add(1) + 1;
    auto held = co_await reads->latest_lock.lock();
    checked::Latest& latest = reads->latest;
    if (latest.outcome && latest.covers >= ticket) {
        if (const auto* view = std::get_if<LoopsView>(&*latest.outcome)) co_return *view;
        co_return fail(std::get<std::string>(*latest.outcome));
    }
    const std::uint64_t covers = reads->asked.load();
    check_started(ctx, dir);
    CheckInFlight in_flight(ctx, dir);
    // The read stands for every refresh asked before it began: it does not stop for a caller
    // that leaves.
    rt::Caller::Shared for_all(caller);
    auto outcome = co_await read_view(ctx, dir);
    in_flight.ended();
    check_ended(ctx, dir, outcome);
    if (outcome)
        latest.outcome = *outcome;
    else
        latest.outcome = outcome.error().message;
    latest.covers = covers;
    if (!outcome) co_return fail(std::move(outcome.error().message));
    co_return std::move(*outcome);
}

rt::Task<Result<LoopsView>> LoopRunner::refreshed_view(Ctx ctx, fs::path dir) {
    auto outcome = co_await refresh_view(std::move(ctx), std::move(dir));
    if (!outcome) log("loops", "could not read what the loops landed: {}", outcome.error());
    co_return outcome;
}

rt::Task<void> LoopRunner::show_landed(Ctx ctx, fs::path dir, std::vector<std::string> names) {
    auto outcome = co_await refresh_view(ctx, dir);
    if (outcome) lock_watch::emit_lock_event(ctx, dir, names);
}

} // namespace tavix::studio::loop_runner
