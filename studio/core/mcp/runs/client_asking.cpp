/*
 * Answers a run's question over its Loops client: one call takes the question out of the client's
 * routes, the other writes the answer. Off the runtime threads the caller gets the outcome of the
 * write. On a runtime thread it gets success at once, and a later write failure shows only in the
 * log.
 */
#include "studio/core/mcp/runs/client_asking.hpp"

#include "common/log.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/rt/rt.hpp"

namespace tavix::studio::mcp::runs {

namespace {
rt::Task<void> write_later(rt::Task<Status> write) {
    if (auto done = co_await std::move(write); !done) log_plain("[mcp] answering a run's question: {}", done.error());
}
} // namespace

std::expected<void, std::string> ClientAsking::take(const std::string& server_request_id) {
    // The result of the erase is not looked at, so an id already gone also counts as taken.
    auto taken = client_->route([&](loops::Routes& r) { r.asked.erase(server_request_id); });
    if (!taken) return std::unexpected(std::move(taken.error()));
    return {};
}

std::expected<void, std::string> ClientAsking::reply(const std::string& server_request_id, std::string_view answer) {
    auto written = client_->answer_prompt(server_request_id, std::string(answer));
    if (rt::on_runtime_thread()) {
        // Blocking here could hold the thread the write needs; the connection keeps the order.
        (void)rt::spawn(write_later(std::move(written)));
        return {};
    }
    auto done = rt::block_on(std::move(written));
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

} // namespace tavix::studio::mcp::runs
