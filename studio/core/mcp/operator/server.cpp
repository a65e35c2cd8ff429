/*
 * Serves the operator's MCP requests over HTTP and runs its tool calls on a separate pool of
 * threads. An Endpoint passes requests from the HTTP server to the protocol layer, which gets an
 * OperatorSession for each session. The session answers simple methods at once and spawns tool
 * calls as coroutines on the Endpoint's io_context. All sessions share one OperatorServer, whose
 * route table turns a tool name into a call. Starting the operator parses the address, binds it,
 * records the port in the context and keeps the endpoint for the life of the process.
 */
#include "studio/core/mcp/operator/server.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/http/router.hpp"
#include "common/http/server.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "studio/core/mcp/operator/instructions.hpp"
#include "studio/core/proc/serving.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <arpa/inet.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::mcp {
using json::Json;
namespace asio = boost::asio;

namespace {

// Tool calls, and the model-server requests inside them, run on this many threads.
constexpr std::size_t kWorkers = 4;
// An MCP request is one JSON-RPC message; nothing a tool takes comes near this.
constexpr std::size_t kMaxRequestBytes = std::size_t{4} << 20;
// Anyone who reaches the port can send bodies: those being read hold this much at most.
constexpr std::size_t kBodyBudgetBytes = std::size_t{32} << 20;
// An agent's client sends its head at once; one that trickles it holds a slot for nothing.
constexpr std::chrono::milliseconds kHeadDeadline{5'000};

// The error's message is the bare method name.
jsonrpc::Error method_not_found(const std::string& method) {
    return jsonrpc::Error{jsonrpc::error_code::kMethodNotFound, method, std::nullopt};
}

// Holds a shared reference to the server, so the routes and services outlive any session that uses
// them.
class OperatorSession final : public protocol::SessionHandler {
public:
    OperatorSession(std::shared_ptr<const OperatorServer> server, asio::any_io_executor executor)
        : server_(std::move(server)), executor_(std::move(executor)) {}

    void request(const protocol::RequestContext& context, const std::string& method, const Json& params,
                 protocol::Respond respond) override {
        // Only tool calls can take long, so everything else is answered directly on the calling
        // thread.
        if (method != "tools/call") return respond(answer(context, method, params));
        // The coroutine gets its own copies of the server pointer, context and params, so it does
        // not depend on this session or on the caller's references.
        asio::co_spawn(
            executor_, tool_call(server_, context, params),
            [respond = std::move(respond)](std::exception_ptr error, protocol::Outcome outcome) {
                // The exception's text goes to the log only; the client sees a fixed "internal
                // error". Responding here matters because the request would otherwise go
                // unanswered.
                if (error) {
                    log_plain("[mcp] tools/call: {}", rt::escaped_text(error));
                    return respond(jsonrpc::Error{jsonrpc::error_code::kInternalError, "internal error", std::nullopt});
                }
                respond(std::move(outcome));
            });
    }

private:
    [[nodiscard]] protocol::Outcome answer(const protocol::RequestContext& context, const std::string& method,
                                           const Json& params) {
        const std::string& version = context.peer->protocol_version;
        if (method == "initialize") return server_->server_info(version);
        // Discovery reuses the initialize answer but swaps the single negotiated version for the
        // list of all supported ones.
        if (method == "server/discover") {
            Json info = server_->server_info(version);
            info.erase("protocolVersion");
            Json versions = Json::array();
            for (auto v : protocol::kVersions) versions.push_back(std::string(v));
            info["supportedVersions"] = std::move(versions);
            return info;
        }
        if (method == "ping") {
            // Ping does not exist in this protocol version, so it gets the same error as an
            // unknown method.
            if (version == "2026-07-28") return method_not_found("ping");
            return Json::object();
        }
        // The listing depends on the client's name, so two agents may be shown different tools.
        if (method == "tools/list") return Json{{"tools", catalog::listed_for(context.peer->client_name())}};
        // Prompts, resources and completions have nothing to offer, but answer with empty lists so
        // that a client that asks gets a valid result and not an error.
        if (method == "prompts/list") return Json{{"prompts", Json::array()}};
        if (method == "resources/list") return Json{{"resources", Json::array()}};
        if (method == "resources/templates/list") return Json{{"resourceTemplates", Json::array()}};
        if (method == "completion/complete") return Json{{"completion", Json{{"values", Json::array()}}}};
        (void)params;
        return method_not_found(method);
    }

    // Static, with everything passed by value, so the coroutine frame owns what it needs across
    // suspensions. A malformed call becomes a tool result, while an unknown tool becomes a
    // JSON-RPC error.
    static rt::Task<protocol::Outcome> tool_call(std::shared_ptr<const OperatorServer> server,
                                                 protocol::RequestContext context, Json params) {
        // The order matters: the object test comes before the key lookup, and the string test
        // before the name is read out as one.
        if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
            // A call the protocol layer could not read is shown to the agent as a failed tool result.
            ToolError unread{std::string("failed to deserialize parameters: missing field `name`"), std::nullopt,
                             std::nullopt};
            co_return unread.answer();
        }
        const std::string name = params["name"].get<std::string>();
        auto route = server->routes().find(name);
        if (route == server->routes().end()) {
            ToolError refused = ToolError::rejected("tool not found");
            co_return jsonrpc::Error{jsonrpc::error_code::kInvalidParams, refused.rpc_message(), refused.rpc_data()};
        }
        // Arguments are optional in the message; when absent, a default Json is passed on to the
        // route.
        Json arguments = params.contains("arguments") ? params["arguments"] : Json();
        // The cancellation handle of the request travels with the call, next to the peer that made
        // it.
        CallContext call_context{server->ctx(), server->services(), context.peer, context.cancellation};
        co_return co_await call(route->second, std::move(call_context), std::move(arguments));
    }

    std::shared_ptr<const OperatorServer> server_;
    asio::any_io_executor executor_;
};

// "a.b.c.d:port" or "[v6]:port", numeric only.
std::optional<SocketAddress> parse_address(std::string_view text) {
    std::string host;
    std::string_view port;
    // Brackets are required for IPv6 because its own colons would hide where the port begins. For
    // "[::1]:4321" the close is at index 4, giving host "::1" and port "4321".
    if (text.starts_with('[')) {
        auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        in6_addr v6{};
        // inet_pton accepts only numeric addresses, so no name lookup happens here.
        if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return std::nullopt;
    } else {
        // An unbracketed "::1:4321" splits at the last colon into "::1" and "4321", then fails the
        // IPv4 test below. "localhost:4321" fails there too.
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        in_addr v4{};
        if (::inet_pton(AF_INET, host.c_str(), &v4) != 1) return std::nullopt;
    }
    // Five digits at most keeps the sum below at 99999 or less, so it cannot overflow. "65536"
    // passes this test and is refused by the range check.
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return SocketAddress{host, static_cast<std::uint16_t>(value)};
}

// A prefix test is enough for IPv4 because the host has already passed parse_address: a name such
// as "127.example" cannot get this far.
bool loopback(const std::string& host) {
    return host == "::1" || host.starts_with("127.");
}

} // namespace

std::string SocketAddress::text() const {
    // A colon in the host means IPv6, which needs its brackets back so that parse_address can read
    // the text again.
    if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

Json OperatorServer::server_info(const std::string& version) const {
    return Json{{"protocolVersion", version},
                {"capabilities", Json{{"tools", Json{{"listChanged", true}}}}},
                {"serverInfo", Json{{"name", std::string(kServerName)}, {"version", std::string(kServerVersion)}}},
                {"instructions", std::string(kInstructions)}};
}

// The constructor is private, which make_shared cannot reach, hence the plain new. If two tools
// share a name, the later one takes the route.
std::shared_ptr<OperatorServer> OperatorServer::create(Ctx ctx, std::vector<catalog::Tool> tools,
                                                       std::shared_ptr<const Services> services) {
    auto server = std::shared_ptr<OperatorServer>(new OperatorServer(std::move(ctx), std::move(services)));
    for (const auto& tool : tools) server->routes_.insert_or_assign(std::string(tool.name), route_for(tool));
    return server;
}

// Writes to the route table without a lock, while tool calls read it from several threads, so call
// it before the server is served.
void OperatorServer::cut_read_tools_after(std::chrono::nanoseconds after) {
    for (auto& [name, route] : routes_) route.cut_off_after = after;
}

// shared_from_this needs an existing shared_ptr owner, which create guarantees.
std::shared_ptr<protocol::SessionHandler> OperatorServer::for_session(asio::any_io_executor executor) const {
    return std::make_shared<OperatorSession>(shared_from_this(), std::move(executor));
}

// Owns the threads and the io_context that tool calls run on. Nothing listens until listen()
// succeeds.
class Endpoint {
public:
    // The work guard keeps io_.run() from returning while there are no calls. Threads start in the
    // body, once all members are built.
    explicit Endpoint(std::shared_ptr<OperatorServer> server)
        : server_(std::move(server)), work_(asio::make_work_guard(io_)),
          mcp_([this] { return server_->for_session(io_.get_executor()); }) {
        for (std::size_t i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { io_.run(); });
    }
    // The HTTP server goes first, so it no longer feeds requests into the pool. The pool is then
    // stopped and joined before io_ and mcp_ are destroyed; calls still suspended at that point do
    // not finish.
    ~Endpoint() {
        http_.reset();
        work_.reset();
        io_.stop();
        for (auto& t : workers_) t.join();
    }
    Status listen(const SocketAddress& address, SocketAddress& bound) {
        http::Router router;
        router.on(std::string(http::Router::kAnyMethod), "/operator", [this](http::Request request, http::Reply reply) {
            mcp_.handle(std::move(request), std::move(reply));
        });
        http::Options options;
        options.address = address.host;
        options.port = address.port;
        options.name = "mcp-operator";
        // These threads serve HTTP only; tool calls use the kWorkers threads of io_.
        options.io_threads = 2;
        options.max_body_bytes = kMaxRequestBytes;
        options.body_budget_bytes = kBodyBudgetBytes;
        options.head_deadline = kHeadDeadline;
        // The limits on waiting calls and on streams are both derived from the connection limit,
        // so they follow if that changes.
        const auto bounds = proc::serving_bounds(options.max_connections);
        options.max_waiting_connections = bounds.waiting;
        // A session's standing stream (GET) lives as long as its agent: no waiting call.
        options.max_streams = bounds.streams;
        options.opens_stream = [](const http::Request& head) {
            return head.method == "GET" && head.path() == "/operator";
        };
        if (auto read = proc::read_deadline_for_tests()) http::scale_deadlines(options, *read);
        auto started = http::Server::start(options, router.handler());
        if (!started) {
            std::string text = started.error();
            const std::string prefix = fmt::format("listen on {}:{}: ", address.host, address.port);
            if (text.starts_with(prefix)) text = text.substr(prefix.size());
            return fail(fmt::format("operator bind {}: {}", address.text(), text));
        }
        http_ = std::move(*started);
        // The port comes from the running server, so a request for port 0 reports the port really
        // bound.
        bound = SocketAddress{address.host, http_->port()};
        return {};
    }

private:
    std::shared_ptr<OperatorServer> server_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    protocol::Streamable mcp_;
    std::vector<std::thread> workers_;
    std::unique_ptr<http::Server> http_;
};

// `bound` is written only on success and may be null. Dropping the last reference to the result
// shuts the endpoint down.
Result<std::shared_ptr<Endpoint>> serve_operator(std::shared_ptr<OperatorServer> server, std::string_view address,
                                                 SocketAddress* bound) {
    auto parsed = parse_address(address);
    if (!parsed) return fail(fmt::format("TAVIX_STUDIO_OPERATOR_ADDR='{}' is not an ip:port address", address));
    auto endpoint = std::make_shared<Endpoint>(std::move(server));
    SocketAddress got;
    TAVIX_TRY_VOID(endpoint->listen(*parsed, got));
    if (bound) *bound = got;
    return endpoint;
}

Result<SocketAddress> start_operator_on(const Ctx& ctx, std::string_view default_address) {
    std::string address(default_address);
    // A value that is not valid UTF-8 is ignored and the default address is used.
    if (const char* pinned = std::getenv("TAVIX_STUDIO_OPERATOR_ADDR"); pinned && is_valid_utf8(pinned))
        address = pinned;
    SocketAddress bound;
    auto endpoint = TAVIX_TRY(serve_operator(OperatorServer::create(ctx), address, &bound));
    ctx->set_operator_port(bound.port);
    if (!loopback(bound.host))
        log_plain("[mcp] warning: the operator listens on {}, beyond loopback: any program that reaches that "
                  "address can drive this instance",
                  bound.text());
    // The endpoint serves for the rest of the process; it is never stopped.
    static std::mutex lock;
    // Allocated and never freed, so no Endpoint destructor runs, and no thread is joined, during
    // static destruction at exit.
    static auto* running = new std::vector<std::shared_ptr<Endpoint>>();
    std::lock_guard hold(lock);
    running->push_back(std::move(endpoint));
    return bound;
}

} // namespace tavix::studio::mcp
