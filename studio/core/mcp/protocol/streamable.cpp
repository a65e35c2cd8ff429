/*
 * Serves MCP over HTTP with sessions. Each request passes the Host, Origin and version checks
 * before its method is looked at. POST opens or finds a session, hands its requests to the
 * session's handler and gathers the answers in a batch, sent as one JSON body or as events; GET
 * opens the standing stream that send writes to, and DELETE ends the session and cancels what is
 * pending. mutex_ guards the session list and each session's mutex its changing state; the two are
 * taken one after the other, never nested.
 */
#include "studio/core/mcp/protocol/streamable.hpp"

#include "common/check.hpp"
#include "common/crypto/crypto.hpp"
#include "common/http/sse.hpp"

#include <algorithm>
#include <deque>
#include <utility>

#include <fmt/format.h>

namespace tavix::studio::mcp::protocol {
namespace {

constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr std::string_view kVersionHeader = "MCP-Protocol-Version";
constexpr std::int64_t kServerError = -32000;
constexpr std::int64_t kSessionNotFound = -32001;

// The id is null because the refusal concerns the HTTP exchange as a whole, not one request in it.
http::Response rpc_refusal(int status, std::int64_t code, std::string_view message) {
    return http::Response::json(status, json::to_compact(jsonrpc::error_message(nullptr, code, message)));
}

bool accepts(const http::Request& request, std::string_view type) {
    auto accept = request.header("Accept");
    if (!accept) return false;
    std::string lowered(*accept);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    return lowered.find(type) != std::string::npos || lowered.find("*/*") != std::string::npos;
}

// An exact comparison, which relies on host_part having lowered the name and kept the brackets of
// an IPv6 address.
bool loopback_host(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// "host", "host:port", "[v6]" or "[v6]:port" -> the host ("[::1]" keeps its brackets).
std::optional<std::string> host_part(std::string_view authority) {
    if (authority.empty()) return std::nullopt;
    std::string_view host;
    std::string_view rest;
    // An IPv6 address contains colons itself, so it is cut at the bracket: "[::1]:8080" gives the
    // host "[::1]" and the rest ":8080".
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        auto colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    }
    if (!rest.empty()) {
        // What follows the host must be a colon and digits. "localhost:" and "localhost:80a" are
        // both malformed, as is an origin with a path after its port.
        if (rest.front() != ':' || rest.size() == 1) return std::nullopt;
        if (!std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
    }
    if (host.empty()) return std::nullopt;
    std::string out(host);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The id is all that ties a later request to its session, so missing randomness is a failed check
// and not a reason to fall back to a weaker id.
std::string session_id() {
    auto hex = crypto::random_hex(16);
    TAVIX_CHECK_MSG(hex.has_value(), "no system randomness for a session id");
    return *hex;
}

} // namespace

bool supported_version(std::string_view version) {
    return std::find(std::begin(kVersions), std::end(kVersions), version) != std::end(kVersions);
}

// Initialize never fails over the version: an unknown or absent one gets the default, and the
// client learns it from the answer. The version header on later requests is treated more strictly
// in handle.
std::string negotiate(const std::optional<std::string>& asked) {
    if (asked && supported_version(*asked)) return *asked;
    return std::string(kDefaultVersion);
}

// The callback runs exactly once, either later from cancel or right here if the cancel has already
// happened. The flag is tested under the mutex, so a cancel running at the same time cannot miss a
// callback being added.
void Cancellation::on_cancel(std::function<void()> callback) {
    {
        std::lock_guard hold(mutex_);
        if (!cancelled_) {
            callbacks_.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

// Only the first call does anything. The callbacks are moved out and run without the lock, so one
// of them may call on_cancel again without blocking itself.
void Cancellation::cancel() {
    std::vector<std::function<void()>> run;
    {
        std::lock_guard hold(mutex_);
        if (cancelled_.exchange(true)) return;
        run.swap(callbacks_);
    }
    for (auto& callback : run) callback();
}

// The params are kept as the client sent them, so each level is checked for its type. A clientInfo
// that is no object, or a name that is no string, reads as no name.
std::optional<std::string> Peer::client_name() const {
    if (!initialize_params.is_object()) return std::nullopt;
    auto info = initialize_params.find("clientInfo");
    if (info == initialize_params.end() || !info->is_object()) return std::nullopt;
    auto name = info->find("name");
    if (name == info->end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

std::optional<std::string> Peer::client_version() const {
    if (!initialize_params.is_object()) return std::nullopt;
    auto info = initialize_params.find("clientInfo");
    if (info == initialize_params.end() || !info->is_object()) return std::nullopt;
    auto version = info->find("version");
    if (version == info->end() || !version->is_string()) return std::nullopt;
    return version->get<std::string>();
}

// Shared between the session list and the calls working on it, so a DELETE can drop it from the
// list while another thread still uses it.
struct Streamable::Session {
    std::string id;
    std::shared_ptr<SessionHandler> handler;

    std::mutex mutex;
    // The Peer is const and shared: a request keeps the one it started with and reads it without
    // the lock.
    std::shared_ptr<const Peer> peer = std::make_shared<Peer>();
    // Requests handed to the handler and not answered yet.
    std::vector<std::pair<std::string, std::shared_ptr<Cancellation>>> pending; // by request id text
    // Messages waiting for a standing stream, already serialized; the next GET drains them in
    // order.
    std::deque<std::string> outgoing;
    std::optional<http::sse::Writer> standing;

    std::shared_ptr<const Peer> current_peer() {
        std::lock_guard hold(mutex);
        return peer;
    }
    std::shared_ptr<Cancellation> begin(const std::string& id_text) {
        auto flag = std::make_shared<Cancellation>();
        std::lock_guard hold(mutex);
        pending.emplace_back(id_text, flag);
        return flag;
    }
    void finish(const std::string& id_text) {
        std::lock_guard hold(mutex);
        auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.first == id_text; });
        if (it != pending.end()) pending.erase(it);
    }
    // The flag is taken out first and cancelled after the lock is released. Its callbacks may
    // answer the request at once, and that answer calls finish, which locks the same mutex.
    void cancel(const std::string& id_text) {
        std::shared_ptr<Cancellation> flag;
        {
            std::lock_guard hold(mutex);
            auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.first == id_text; });
            if (it != pending.end()) flag = it->second;
        }
        if (flag) flag->cancel();
    }
};

Streamable::Streamable(HandlerFactory factory) : factory_(std::move(factory)) {}
Streamable::~Streamable() = default;

std::size_t Streamable::sessions() const {
    std::lock_guard hold(mutex_);
    return sessions_.size();
}

// A missing or unreadable Host is 400, a readable foreign one 403. The port is not compared, so
// "localhost:8080" and "localhost" both pass.
std::optional<http::Response> host_refusal(const http::Request& request) {
    auto host = request.header("Host");
    auto part = host ? host_part(*host) : std::nullopt;
    if (!part) return http::Response::text(400, "Bad Request: missing or malformed Host header");
    if (*part == "::1") return std::nullopt;
    if (!loopback_host(*part)) return http::Response::text(403, "Forbidden: Host header is not allowed");
    return std::nullopt;
}

std::optional<http::Response> origin_refusal(const http::Request& request) {
    auto origin = request.header("Origin");
    if (!origin) return std::nullopt;
    std::string_view text = *origin;
    std::string_view rest;
    if (text.starts_with("http://"))
        rest = text.substr(7);
    else if (text.starts_with("https://"))
        rest = text.substr(8);
    if (!rest.empty()) {
        auto host = host_part(rest);
        if (host && loopback_host(*host)) return std::nullopt;
    }
    return rpc_refusal(403, kServerError, fmt::format("Forbidden: Origin {} is not allowed", text));
}

// A reply can be used once, so each branch moves it away and returns. The checks come first, so a
// refused request touches no session.
void Streamable::handle(http::Request request, http::Reply reply) {
    if (auto refused = host_refusal(request)) return std::move(reply).send(std::move(*refused));
    if (auto refused = origin_refusal(request)) return std::move(reply).send(std::move(*refused));
    // The header may be absent, as it is on a client's first request; only a version that is
    // present and unknown is refused.
    if (auto version = request.header(kVersionHeader); version && !supported_version(*version)) {
        std::string list;
        for (auto v : kVersions) list += (list.empty() ? "" : ", ") + std::string(v);
        return std::move(reply).send(rpc_refusal(
            400, kServerError,
            fmt::format("Bad Request: Unsupported protocol version: {} (supported versions: {})", *version, list)));
    }
    if (request.method == "POST") return post(std::move(request), std::move(reply));
    if (request.method == "GET") return get(request, std::move(reply));
    if (request.method == "DELETE") return remove(request, std::move(reply));
    std::move(reply).send(
        rpc_refusal(405, kServerError, "Method not allowed.").with_header("Allow", "GET, POST, DELETE"));
}

// A null return means the reply has already been sent, so the caller must simply return. A missing
// header is 400 and an unknown id 404, which tells the client to initialize again.
std::shared_ptr<Streamable::Session> Streamable::find(const http::Request& request, http::Reply& reply) {
    auto id = request.header(kSessionHeader);
    if (!id) {
        std::move(reply).send(rpc_refusal(400, kServerError, "Bad Request: Mcp-Session-Id header is required"));
        return nullptr;
    }
    std::lock_guard hold(mutex_);
    for (const auto& [key, session] : sessions_)
        if (key == *id) return session;
    std::move(reply).send(rpc_refusal(404, kSessionNotFound, "Session not found"));
    return nullptr;
}

namespace {

// The answers of one POST, written when the last of its requests is answered.
struct Batch {
    // Handlers may answer from different threads, so the count, the answers and the writes to the
    // stream go through this lock.
    std::mutex mutex;
    std::size_t waiting = 0;
    bool as_array = false;
    // One place per request in the order received, so the array keeps that order whichever answer
    // comes first.
    std::vector<Json> answers;
    std::optional<http::Reply> reply;        // JSON mode
    std::optional<http::sse::Writer> stream; // event-stream mode
    bool announced = false;                  // the reconnect delay rode with an event already
    http::Headers headers;
};

// Runs once, from the callback that brings the count to zero. In stream mode the answers have
// already gone out, so only the closing is left.
void write_batch(const std::shared_ptr<Batch>& batch) {
    if (batch->stream) {
        batch->stream->close();
        return;
    }
    Json body;
    // An array with a single request is still answered with an array.
    if (batch->as_array)
        body = Json(batch->answers);
    else
        body = batch->answers.front();
    http::Response response = http::Response::json(200, json::to_compact(body));
    for (auto& h : batch->headers) response.headers.push_back(h);
    std::move(*batch->reply).send(std::move(response));
}

} // namespace

// The whole body is checked before any of it takes effect: one bad message in an array refuses
// them all, with no handler called and no session opened.
void Streamable::post(http::Request request, http::Reply reply) {
    auto type = request.header("Content-Type");
    // A substring search, so "application/json; charset=utf-8" passes too.
    if (!type || type->find("application/json") == std::string_view::npos)
        return std::move(reply).send(
            rpc_refusal(415, kServerError, "Unsupported Media Type: Content-Type must be application/json"));
    auto parsed = json::parse(request.body);
    if (!parsed) return std::move(reply).send(rpc_refusal(400, jsonrpc::error_code::kParseError, "Parse error"));
    std::vector<Json> messages;
    const bool as_array = parsed->is_array();
    if (as_array)
        messages.assign(parsed->begin(), parsed->end());
    else
        messages.push_back(std::move(*parsed));
    if (messages.empty())
        return std::move(reply).send(rpc_refusal(400, jsonrpc::error_code::kInvalidRequest, "Invalid Request"));

    const jsonrpc::Error fallback{jsonrpc::error_code::kInternalError, "", std::nullopt};
    std::vector<jsonrpc::Message> kinds;
    bool initialize = false;
    for (const auto& m : messages) {
        auto kind = jsonrpc::classify<jsonrpc::Id>(m, fallback);
        if (!kind)
            return std::move(reply).send(rpc_refusal(400, jsonrpc::error_code::kInvalidRequest, "Invalid Request"));
        // A request is answered, even one whose id cannot be: with the id null.
        if (std::holds_alternative<jsonrpc::InvalidRequest>(*kind))
            return std::move(reply).send(rpc_refusal(400, jsonrpc::error_code::kInvalidRequest,
                                                     "Invalid Request: the id of a request is a string or an integer"));
        if (auto* r = std::get_if<jsonrpc::Request>(&*kind); r && r->method == "initialize") initialize = true;
        kinds.push_back(std::move(*kind));
    }

    std::shared_ptr<Session> session;
    http::Headers headers;
    // An initialize creates the session the other messages would need, so it must come alone and
    // without a session id.
    if (initialize) {
        if (kinds.size() != 1)
            return std::move(reply).send(rpc_refusal(400, jsonrpc::error_code::kInvalidRequest,
                                                     "Invalid Request: initialize must be sent alone"));
        if (request.header(kSessionHeader))
            return std::move(reply).send(rpc_refusal(400, jsonrpc::error_code::kInvalidRequest,
                                                     "Invalid Request: initialize opens a session; send it "
                                                     "without Mcp-Session-Id"));
        session = std::make_shared<Session>();
        session->id = session_id();
        session->handler = factory_();
        const auto& init = std::get<jsonrpc::Request>(kinds.front());
        auto peer = std::make_shared<Peer>();
        peer->initialize_params = init.params;
        std::optional<std::string> asked;
        if (init.params.is_object() && init.params.contains("protocolVersion") &&
            init.params["protocolVersion"].is_string())
            asked = init.params["protocolVersion"].get<std::string>();
        peer->protocol_version = negotiate(asked);
        // Set without the lock, because no other thread can reach the session until it is in the
        // list.
        session->peer = std::move(peer);
        {
            std::lock_guard hold(mutex_);
            // The count and the insertion share one lock, so two clients cannot both take the last
            // free place.
            if (sessions_.size() >= kMaxSessions)
                return std::move(reply).send(rpc_refusal(503, kServerError, "Service Unavailable: too many sessions"));
            sessions_.emplace_back(session->id, session);
        }
        headers.push_back({std::string(kSessionHeader), session->id});
    } else {
        session = find(request, reply);
        if (!session) return;
    }

    auto batch = std::make_shared<Batch>();
    batch->as_array = as_array;
    batch->headers = headers;
    std::vector<std::pair<jsonrpc::Request, std::size_t>> requests;
    for (auto& kind : kinds) {
        if (auto* r = std::get_if<jsonrpc::Request>(&kind)) {
            // The slot counts requests only: for a request, a notification and another request the
            // slots are 0 and 1, and two answers are awaited.
            requests.emplace_back(std::move(*r), batch->answers.size());
            batch->answers.emplace_back();
        } else if (auto* n = std::get_if<jsonrpc::Notification>(&kind)) {
            // Cancelling is handled here and not passed to the handler. It reaches only requests
            // already begun, since those of the same body begin further down; an id that is not
            // pending is ignored.
            if (n->method == "notifications/cancelled") {
                if (n->params.is_object() && n->params.contains("requestId")) {
                    if (auto id = jsonrpc::read_id<jsonrpc::Id>(Json{{"id", n->params["requestId"]}}))
                        session->cancel(id->text());
                }
            } else {
                session->handler->notification(n->method, n->params);
            }
        }
        // Replies: the server sends no requests of its own, so there is nothing to match.
    }
    // Nothing in the body wants an answer, so an empty 202 ends the exchange.
    if (requests.empty()) {
        http::Response accepted{202, {}, {}};
        for (auto& h : headers) accepted.headers.push_back(h);
        return std::move(reply).send(std::move(accepted));
    }

    // The full count is set before the first handler call, because a handler may answer at once.
    // Counted up in the loop, two requests could reach zero after the first and send half the
    // answers.
    batch->waiting = requests.size();
    // An event stream when the client takes one: its keep-alive comments carry long tool calls.
    if (accepts(request, "text/event-stream")) {
        batch->stream = http::sse::Writer::start(std::move(reply), headers, kKeepAlive);
    } else {
        batch->reply = std::move(reply);
    }

    for (auto& [call, slot] : requests) {
        const std::string id_text = call.id.text();
        // The request is registered as pending before the handler sees it, so a cancel or a DELETE
        // can reach it from the start.
        RequestContext context{session->current_peer(), session->begin(id_text), Json()};
        if (call.params.is_object() && call.params.contains("_meta")) context.meta = call.params["_meta"];
        jsonrpc::Id id = call.id;
        std::size_t index = slot;
        // A weak reference, so a call that is still running does not keep a deleted session alive;
        // its answer then has no entry to remove.
        std::weak_ptr<Session> owner = session;
        // The handler must call this exactly once per request. Without a call the exchange stays
        // open, and a second one would count off another request's answer. The batch is shared, so
        // it outlives post when the answer comes later.
        session->handler->request(context, call.method, call.params, [batch, id, index, id_text, owner](Outcome out) {
            Json message =
                std::holds_alternative<Json>(out)
                    ? jsonrpc::success_message(id, std::move(std::get<Json>(out)))
                    : jsonrpc::error_message(id, std::get<jsonrpc::Error>(out).code,
                                             std::get<jsonrpc::Error>(out).message, std::get<jsonrpc::Error>(out).data);
            if (auto s = owner.lock()) s->finish(id_text);
            bool last = false;
            {
                std::lock_guard hold(batch->mutex);
                if (batch->stream) {
                    const std::string text = json::to_compact(message);
                    http::sse::Event event{.data = text, .event = "message"};
                    // Only the first event of the stream carries the reconnect delay.
                    if (!std::exchange(batch->announced, true)) event.retry = kRetry;
                    batch->stream->send(event);
                } else
                    batch->answers[index] = std::move(message);
                last = --batch->waiting == 0;
            }
            // The count is tested under the lock but the batch is written after it is released;
            // only one callback can have seen zero.
            if (last) write_batch(batch);
        });
    }
}

void Streamable::get(const http::Request& request, http::Reply reply) {
    if (!accepts(request, "text/event-stream"))
        return std::move(reply).send(
            rpc_refusal(406, kServerError, "Not Acceptable: Client must accept text/event-stream"));
    auto session = find(request, reply);
    if (!session) return;
    // Held from the conflict check to the last line, so send cannot slip a new message in while
    // the queue drains. Queued messages therefore come before new ones. A standing stream that has
    // closed is simply replaced.
    std::lock_guard hold(session->mutex);
    if (session->standing && session->standing->open())
        return std::move(reply).send(
            rpc_refusal(409, kServerError, "Conflict: Only one SSE stream is allowed per session"));
    auto writer = http::sse::Writer::start(std::move(reply), {{std::string(kSessionHeader), session->id}}, kKeepAlive);
    writer.send_comment("stream open");
    // The reconnect delay rides with the first queued message, or goes alone (no data line,
    // so the client dispatches nothing) when none waits.
    if (session->outgoing.empty()) writer.send(http::sse::Event{.retry = kRetry});
    for (bool first = true; !session->outgoing.empty(); first = false) {
        http::sse::Event event{.data = session->outgoing.front(), .event = "message"};
        if (first) event.retry = kRetry;
        writer.send(event);
        session->outgoing.pop_front();
    }
    session->standing = writer;
}

// False means the message was not taken: no such session, a full queue, or a refused write to the
// open stream. True may only mean that it is queued.
bool Streamable::send(const std::string& id, Json message) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard hold(mutex_);
        for (const auto& [key, s] : sessions_)
            if (key == id) session = s;
    }
    if (!session) return false;
    std::lock_guard hold(session->mutex);
    std::string text = json::to_compact(message);
    if (session->standing && session->standing->open())
        return session->standing->send(http::sse::Event{.data = text, .event = "message"});
    // Reached when no stream is open; the limit keeps a client that never opens one from growing
    // the queue without end.
    if (session->outgoing.size() >= kOutgoingQueue) return false;
    session->outgoing.push_back(std::move(text));
    return true;
}

void Streamable::remove(const http::Request& request, http::Reply reply) {
    auto session = find(request, reply);
    if (!session) return;
    {
        std::lock_guard hold(mutex_);
        // Dropped from the list first, so no new request finds the session while its pending ones
        // are being cancelled.
        std::erase_if(sessions_, [&](const auto& p) { return p.second == session; });
    }
    std::vector<std::shared_ptr<Cancellation>> flags;
    {
        std::lock_guard hold(session->mutex);
        if (session->standing) session->standing->close();
        for (auto& [key, flag] : session->pending) flags.push_back(flag);
    }
    // Cancelled outside the session's lock, because a callback may answer its request and so call
    // finish on this session.
    for (auto& flag : flags) flag->cancel();
    std::move(reply).send(http::Response{200, {}, {}});
}

} // namespace tavix::studio::mcp::protocol
