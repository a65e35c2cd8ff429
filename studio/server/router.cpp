#include "studio/server/router.hpp"

#include "common/http/router.hpp"
#include "common/thread/own_threads.hpp"
#include "studio/core/rt/caller.hpp"
#include "studio/server/auth.hpp"
#include "studio/server/dispatch.hpp"

namespace tavix::studio::server {
namespace {

constexpr std::string_view kInvoke = "/api/invoke/";
// Command bodies block (git, files, the model server) for as long as what they wait on takes:
// each runs on a thread of its own, so that no body waits behind another and files, event
// streams and the attached flag never wait behind them.

http::Response wrong_method(std::string_view allowed) {
    return http::method_not_allowed({std::string(allowed)});
}

} // namespace

http::Handler routes(std::shared_ptr<AppSlot> slot, std::optional<std::string> token, std::uint16_t port) {
    auto bodies = std::make_shared<thread::OwnThreads>();
    auto route = [slot, bodies](http::Request request, auth::Answer answer) {
        auto app = slot->get();
        if (!app) {
            std::move(answer).send(dispatch::starting());
            return;
        }
        const std::string_view path = request.path();
        if (path.starts_with(kInvoke) && path.size() > kInvoke.size() &&
            path.find('/', kInvoke.size()) == std::string_view::npos) {
            if (request.method != "POST") {
                std::move(answer).send(wrong_method("POST"));
                return;
            }
            // The call, told when its client goes: a read stops waiting then, and what the call
            // holds at a model server goes back when it ends.
            const std::string encoded(request.path().substr(kInvoke.size()));
            auto caller = std::make_shared<rt::Caller>(dispatch::may_stop_waiting(encoded));
            caller->set_request_bytes(request.body.size());
            answer.on_departure([caller] { caller->leave(); });
            // A client that shut its side still reads its answer, unless the call holds a model
            // server's waiting place meanwhile: such a call goes on as one whose client left.
            answer.on_half_close([caller] { return caller->half_close(); });
            caller->on_depart(answer.departer());
            // The answer stays here until the body's thread has surely started.
            auto held = std::make_shared<std::optional<auth::Answer>>(std::move(answer));
            auto started = bodies->start([app, request = std::move(request), held, caller, encoded]() mutable {
                http::Response response = [&] {
                    rt::Caller::Scope scope(caller);
                    return dispatch::answer(*app->table, app->ctx, encoded, std::move(request));
                }();
                caller->end();
                std::move(**held).send(std::move(response));
            });
            if (!started)
                std::move(**held).send(http::Response::json(
                    500, json::to_compact(commands::CommandFailure{started.error(), std::nullopt}.wire())));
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
