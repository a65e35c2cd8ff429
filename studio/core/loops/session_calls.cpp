// The typed operations that frame a session and a run: closing a session, cancelling,
// starting runs and sign-ins, and the short list reads.
#include "studio/core/loops/client.hpp"
#include "studio/wire/loops_wire/methods.hpp"
#include "studio/wire/records/component_model.hpp"

namespace tavix::studio::loops {

// The reply's content is dropped; the caller learns just whether the call failed.
rt::Task<Status> LoopsClient::close_session(std::string session) {
    // g++ 12 cannot keep a braced Json temporary inside a co_await expression: build it first.
    Json params{{"session", std::move(session)}};
    auto closed = co_await call<std::optional<Json>>(std::string(lw::method::kSessionClose), std::move(params));
    if (!closed) co_return fail(std::move(closed.error()));
    co_return Status{};
}

// Sent as a notification, which gets no reply in JSON-RPC: success means the message was sent, not
// that the work has stopped.
rt::Task<Status> LoopsClient::cancel(std::string id, std::optional<lw::cancel::CancelReason> reason) {
    auto params = json::to_json(lw::cancel::CancelParams{std::move(id), reason});
    if (!params) co_return fail(params.error());
    co_return co_await send(lw::notification_message(lw::method::kCancelRequest, std::move(*params)));
}

rt::Task<Result<RunHandle>> LoopsClient::start_run(lw::RunCommand command) {
    auto params = json::to_json(command);
    if (!params) co_return fail(params.error());
    co_return co_await start(std::string(lw::method::kRun), std::move(*params));
}

// Registers a channel for the run's events under a new id, sends the request, and returns the id
// with the receiving end. The route is registered before the request is written, because the first
// events could otherwise arrive with nowhere to go.
rt::Task<Result<RunHandle>> LoopsClient::start(std::string method, Json params) {
    std::string id = new_id();
    auto [sender, receiver] = rpc::Unbounded<RunEvent>::create();
    auto registered = route([&](Routes& r) {
        auto it = r.runs.find(id);
        // emplace keeps an existing entry, so an old sender under this id has to go first for the
        // new one to take its place.
        if (it != r.runs.end()) r.runs.erase(it);
        r.runs.emplace(id, std::move(sender));
    });
    if (!registered) co_return fail(std::move(registered.error()));
    // The id is passed without a move because the clean-up and the handle below still need it.
    auto written = co_await send_request(id, std::move(method), std::move(params));
    if (!written) {
        // Declared outside the callback so that the sender is destroyed after route has returned,
        // not while the table is being changed.
        std::optional<rpc::Unbounded<RunEvent>::Sender> removed;
        auto closed = route([&](Routes& r) {
            if (auto it = r.runs.find(id); it != r.runs.end()) {
                removed.emplace(std::move(it->second));
                r.runs.erase(it);
            }
        });
        // If the table cannot be reached either, that error is returned in place of the write
        // error.
        if (!closed) co_return fail(std::move(closed.error()));
        co_return fail(std::move(written.error().message));
    }
    co_return RunHandle{std::move(id), std::move(receiver)};
}

// Follows the same steps as start, with the logins table and LoginEvent: register, send, and take
// the route back out if the write fails. A change to the order in one most likely belongs in the
// other.
rt::Task<Result<LoginHandle>> LoopsClient::login(Json params) {
    std::string id = new_id();
    auto [sender, receiver] = rpc::Unbounded<LoginEvent>::create();
    auto registered = route([&](Routes& r) {
        auto it = r.logins.find(id);
        if (it != r.logins.end()) r.logins.erase(it);
        r.logins.emplace(id, std::move(sender));
    });
    if (!registered) co_return fail(std::move(registered.error()));
    auto written = co_await send_request(id, "auth.login", std::move(params));
    if (!written) {
        std::optional<rpc::Unbounded<LoginEvent>::Sender> removed;
        auto closed = route([&](Routes& r) {
            if (auto it = r.logins.find(id); it != r.logins.end()) {
                removed.emplace(std::move(it->second));
                r.logins.erase(it);
            }
        });
        if (!closed) co_return fail(std::move(closed.error()));
        co_return fail(std::move(written.error().message));
    }
    co_return LoginHandle{std::move(id), std::move(receiver)};
}

// Uses call_classed, so the caller gets an rpc::LoopsFailure; models uses call and reports through
// the plain Result.
rt::Task<std::expected<std::vector<records::ComponentRow>, rpc::LoopsFailure>> LoopsClient::components() {
    co_return co_await call_classed<std::vector<records::ComponentRow>>("read.components", Json::object());
}

rt::Task<Result<std::vector<lw::ModelInfo>>> LoopsClient::models() {
    co_return co_await call<std::vector<lw::ModelInfo>>("models", Json::object());
}

rt::Task<std::expected<lw::StatusResult, rpc::LoopsFailure>> LoopsClient::status() {
    co_return co_await call_classed<lw::StatusResult>(std::string(lw::method::kStatus), Json::object());
}

// ---- the server's questions -------------------------------------------------------------------

rt::Task<Status> LoopsClient::answer_permission(std::string request_id, std::optional<lw::PermissionAnswer> answer) {
    // The question is taken off the open list before the reply is sent; if that fails, no reply
    // goes out.
    auto open = route([&](Routes& r) { r.asked.erase(request_id); });
    if (!open) co_return fail(std::move(open.error()));
    // The refusal is the default. It stays when no answer is given, and also when the answer does
    // not convert to a JSON string, so the server gets a reply in both cases.
    std::expected<std::string, std::string> reply =
        std::unexpected(std::string("no one can answer this run's questions"));
    if (answer) {
        auto word = json::to_json(*answer);
        if (word && word->is_string()) reply = word->get<std::string>();
    }
    co_return co_await answer_prompt(std::move(request_id), std::move(reply));
}

// Echoes the request's id, which is how JSON-RPC matches a response to its question. Unlike
// answer_permission, it leaves the asked table alone.
rt::Task<Status> LoopsClient::answer_prompt(std::string request_id, std::expected<std::string, std::string> answer) {
    Json message{{"jsonrpc", "2.0"}, {"id", std::move(request_id)}};
    // A JSON-RPC response carries either a result or an error, not both.
    if (answer)
        message["result"] = std::move(*answer);
    else
        message["error"] = Json{{"code", lw::error_code::kFailed}, {"message", std::move(answer.error())}};
    co_return co_await send(std::move(message));
}

} // namespace tavix::studio::loops
