#pragma once
// MCP over streamable HTTP (the server side): sessions named by the Mcp-Session-Id header,
// JSON-RPC messages posted and answered as JSON or as a short event stream, a standing event
// stream per session for messages the server sends by itself, DELETE to end a session, and
// the checks every request passes first (Host, Origin, protocol version).
//
// The service knows nothing of tools: every request of a session goes to that session's
// handler, made by the factory at `initialize`.
#include "common/http/server.hpp"
#include "common/json/json.hpp"
#include "common/jsonrpc/message.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::studio::mcp::protocol {

using json::Json;

// Versions accepted, oldest first; an initialize asking for another gets kDefaultVersion.
inline constexpr std::string_view kVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
inline constexpr std::string_view kDefaultVersion = "2025-11-25";
bool supported_version(std::string_view version);
// The version an initialize that asks for `asked` is answered with.
std::string negotiate(const std::optional<std::string>& asked);

// Messages the server sends by itself wait here per session while no stream takes them.
inline constexpr std::size_t kOutgoingQueue = 16;
// Sessions beyond this are refused at initialize: every session holds a handler.
inline constexpr std::size_t kMaxSessions = 1024;
inline constexpr std::chrono::milliseconds kKeepAlive{15'000};
// How long a client waits before it reconnects, announced on each event stream's first event.
inline constexpr std::chrono::milliseconds kRetry{3'000};

// Set by the client's notifications/cancelled for the request it names.
class Cancellation {
public:
    bool cancelled() const { return cancelled_.load(); }
    // `callback` runs once, at the cancellation (or at once when cancelled already).
    void on_cancel(std::function<void()> callback);
    void cancel();

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::vector<std::function<void()>> callbacks_;
};

// What a session knows of its client: the initialize parameters and the version agreed.
struct Peer {
    Json initialize_params; // null until initialize
    std::string protocol_version{kDefaultVersion};

    std::optional<std::string> client_name() const;
    std::optional<std::string> client_version() const;
};

struct RequestContext {
    std::shared_ptr<const Peer> peer;
    std::shared_ptr<Cancellation> cancellation;
    Json meta; // the request's params._meta, null when absent
};

// The answer of one request: its result, or a JSON-RPC error.
using Outcome = std::variant<Json, jsonrpc::Error>;
using Respond = std::function<void(Outcome)>;

class SessionHandler {
public:
    virtual ~SessionHandler() = default;
    // Answers one request through `respond`, exactly once, from any thread. Must not block.
    virtual void request(const RequestContext& context, const std::string& method, const Json& params,
                         Respond respond) = 0;
    // A notification of the client other than notifications/cancelled.
    virtual void notification(const std::string&, const Json&) {}
};

using HandlerFactory = std::function<std::shared_ptr<SessionHandler>()>;

class Streamable {
public:
    explicit Streamable(HandlerFactory factory);
    ~Streamable();
    Streamable(const Streamable&) = delete;
    Streamable& operator=(const Streamable&) = delete;

    // Serves one HTTP request of the endpoint (any method).
    void handle(http::Request request, http::Reply reply);

    // Queues a message the server sends by itself to one session; false when the session is
    // gone or its queue is full.
    bool send(const std::string& session, Json message);
    std::size_t sessions() const;

    struct Session;

private:
    void post(http::Request request, http::Reply reply);
    void get(const http::Request& request, http::Reply reply);
    void remove(const http::Request& request, http::Reply reply);
    std::shared_ptr<Session> find(const http::Request& request, http::Reply& reply);

    HandlerFactory factory_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<Session>>> sessions_;
};

// Host is one of localhost, 127.0.0.1, [::1] (any port). None: passes; else the status
// (400 without a usable Host, 403 for another host) and the body.
std::optional<http::Response> host_refusal(const http::Request& request);
// An Origin header that is present and not a loopback origin (http or https on localhost,
// 127.0.0.1 or [::1]): a web page the user opened must not drive the endpoint.
std::optional<http::Response> origin_refusal(const http::Request& request);

} // namespace tavix::studio::mcp::protocol
