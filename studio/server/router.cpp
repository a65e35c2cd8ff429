#include "studio/server/router.hpp"

#include "common/http/router.hpp"
#include "studio/server/auth.hpp"
#include "studio/server/dispatch.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tavix::studio::server {
namespace {

constexpr std::string_view kInvoke = "/api/invoke/";
// Command bodies block (git, files, the model server): they run on threads of their own, so
// that files, event streams and the attached flag never wait behind them.
constexpr std::size_t kCommandThreads = 16;

http::Response wrong_method(std::string_view allowed) {
    return http::method_not_allowed({std::string(allowed)});
}

} // namespace

http::Handler routes(std::shared_ptr<AppSlot> slot, std::optional<std::string> token, std::uint16_t port) {
    auto workers = std::make_shared<boost::asio::thread_pool>(kCommandThreads);
    auto route = [slot, workers](http::Request request, auth::Answer answer) {
        auto app = slot->get();
        if (!app) {
            std::move(answer).send(http::Response::text(503, "starting\n"));
            return;
        }
        const std::string_view path = request.path();
        if (path.starts_with(kInvoke) && path.size() > kInvoke.size() &&
            path.find('/', kInvoke.size()) == std::string_view::npos) {
            if (request.method != "POST") {
                std::move(answer).send(wrong_method("POST"));
                return;
            }
            boost::asio::post(*workers, [app, request = std::move(request), answer = std::move(answer)]() mutable {
                const std::string_view name = request.path().substr(kInvoke.size());
                std::move(answer).send(dispatch::answer(*app->table, app->ctx, name, request));
            });
            return;
        }
        if (path == "/api/events" || path == "/api/attached") {
            if (request.method != "GET") {
                std::move(answer).send(wrong_method("GET"));
                return;
            }
            if (path == "/api/attached") {
                std::move(answer).send(http::Response::json(200, events::attachment(*app->outbox)));
                return;
            }
            auto stream = std::move(answer).stream(200, events::stream_headers());
            stream->heartbeat(events::kKeepAlive, events::keep_alive_comment());
            app->outbox->attach(std::move(stream), events::last_event_id(request));
            return;
        }
        std::move(answer).send(statics::serve(app->files, request.target));
    };
    return auth::guard(std::move(token), port, std::move(route));
}

} // namespace tavix::studio::server
