/*
 * Serves the oracle over HTTP: it collects logged test steps into runs and has the backend
 * validate them. The HTTP handler does no more than queue a request; OracleServer::serve takes the
 * requests one at a time and passes them to Daemon::handle, which routes them by method and
 * target. Steps gather in store_ until the end of the test closes or discards the run, and
 * validate closes the runs still open. Between a prepare and the next validate, closed runs also
 * go through sender_ to the eager workers, whose results status reads from eager_.
 */
#include "engine/oracle/server/daemon.hpp"

#include "common/http/server.hpp"
#include "engine/oracle/diag/diag.hpp"
#include "engine/oracle/server/seed.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tavix::engine::oracle::server {

namespace {

constexpr std::string_view kTestPrefix = "/test/";

// An empty string counts as white space too, since the search finds nothing in it.
bool only_white_space(std::string_view s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string in_quotes(std::string_view name) {
    return fmt::format("\"{}\"", name);
}

} // namespace

// The eager state is held by a shared pointer because prepare hands it to the workers as well.
Daemon::Daemon(std::shared_ptr<const ValidationBackend> backend)
    : backend_(std::move(backend)), eager_(std::make_shared<Guarded<EagerState>>("eager state", PoisonPolicy::Ignore)) {
}

Daemon::~Daemon() = default;

// Returns true when the server should stop, which is the case for an accepted shutdown request
// alone. The reply is used up on every path.
bool Daemon::handle(http::Request request, http::Reply reply) {
    const std::string& method = request.method;
    const std::string& target = request.target;
    // Answered before the version check, so that a client of any protocol version can ask whether
    // the daemon is up.
    if (method == "GET" && target == "/health") {
        std::move(reply).send(json_response(200, R"({"ok":true,"protocol":1})"));
        return false;
    }
    const auto version = client_protocol_version(request.headers);
    // Refused with 426 before any route runs, so a client of another version cannot change the
    // store or shut the daemon down.
    if (version != kProtocolVersion) {
        std::move(reply).send(error_response(426, protocol_mismatch_message(version)));
        return false;
    }
    if (method == "GET" && target == "/status") {
        std::move(reply).send(status());
    } else if (method == "POST" && target == "/seed") {
        std::move(reply).send(handle_seed(read_body(request), store_));
    } else if (method == "POST" && target.starts_with(kTestPrefix)) {
        std::move(reply).send(test_step(request));
    } else if (method == "PATCH" && target.starts_with(kTestPrefix)) {
        // Takes the reply itself, as prepare does, because both go on working after they have
        // answered. The other routes return a response that is sent here.
        test_end(request, std::move(reply));
    } else if (method == "POST" && target == "/prepare") {
        prepare(request, std::move(reply));
    } else if (method == "POST" && target == "/validate") {
        std::move(reply).send(validate(request));
    } else if (method == "POST" && target == "/flush-traces") {
        std::move(reply).send(flush_traces(request));
    } else if (method == "POST" && target == "/shutdown") {
        // Sent before returning true, since the caller then stops the HTTP server.
        std::move(reply).send(empty_response(204));
        return true;
    } else {
        std::move(reply).send(empty_response(404));
    }
    return false;
}

http::Response Daemon::status() {
    // Copies the three values in one call, so that they belong together, and leaves the building
    // of the JSON until after it.
    auto [checked, empty, failures] = eager_->with([](EagerState& s) {
        return std::tuple{s.checked, s.empty_traces, s.failures};
    });
    json::Json body = json::Json::object();
    body["checked"] = checked;
    body["emptyTraces"] = empty;
    body["failures"] = json::Json(std::move(failures));
    // Clients get a list here even if the conversion above did not give one.
    if (!body["failures"].is_array()) body["failures"] = json::Json::array();
    return json_response(200, json::to_compact(body));
}

http::Response Daemon::test_step(const http::Request& request) {
    const std::string name = test_name_of(request.target);
    const auto body = read_body(request);
    if (!body) return empty_response(400);
    if (only_white_space(*body)) return error_response(400, "event body required");
    auto step = store::read_logged_step(*body);
    if (!step) return empty_response(400);
    // Written before the store decides, so the log also shows steps that are then refused; the
    // action has to be read before the step is moved away.
    diag::line(fmt::format("[oracle] step: {} (test {})\n", step->action, in_quotes(name)));
    // Two kinds of refusal come back: an error carries the store's own message, and a true value
    // means the step declared no component scope. Both answer 422.
    auto refused = store_.append_step(name, std::move(*step));
    if (!refused) return error_response(422, refused.error());
    if (*refused)
        return error_response(422, "event rejected: every logged transition must declare at least one component scope");
    return empty_response(204);
}

void Daemon::test_end(const http::Request& request, http::Reply reply) {
    const std::string name = test_name_of(request.target);
    const auto body = read_body(request);
    if (!body) return std::move(reply).send(empty_response(400));
    const auto status = read_test_status(*body);
    if (!status)
        return std::move(reply).send(error_response(400, R"(PATCH /test/{name} expects {"status":"ok"|"failed"})"));
    if (*status == TestStatus::Failed) {
        diag::line(fmt::format("[oracle] test ended: {} failed — discarding its trace\n", in_quotes(name)));
        // The failed run is dropped here, so it reaches neither validate nor the eager workers.
        store_.discard_open_run(name);
        return std::move(reply).send(empty_response(204));
    }
    // The run is closed before the answer so that a test whose run numbers are used up hears so.
    auto id = store_.complete_open_run(name);
    if (!id) return std::move(reply).send(error_response(422, id.error()));
    std::move(reply).send(empty_response(204));
    diag::line(fmt::format("[oracle] test ended: {} ok\n", in_quotes(name)));
    // sender_ is null before the first prepare and after a validate; the run then just waits in
    // the store. The client has its answer by now and does not wait for this hand-over.
    if (sender_) sender_->send(std::move(*id));
}

void Daemon::prepare(const http::Request& request, http::Reply reply) {
    const auto body = read_body(request);
    if (!body) return std::move(reply).send(empty_response(400));
    // Read before anything changes, so an invalid request leaves the workers armed so far in
    // place.
    auto input = backend_->read_input(*body);
    if (!input) return std::move(reply).send(error_response(400, "invalid request: " + input.error()));
    diag::line("[oracle] prepare received: eager replay armed\n");
    std::move(reply).send(empty_response(204));
    // The client has its 204 already, but the next request is handled only after this returns,
    // because the loop takes one at a time. A test end that follows therefore finds the new
    // sender.
    auto sender = arm_eager_workers(backend_, std::move(*input), store_, eager_);
    sender_ = std::move(sender); // the old set drains what was queued for it and ends
}

http::Response Daemon::validate(const http::Request& request) {
    sender_.reset(); // every validate request disarms, also one that fails
    const auto body = read_body(request);
    if (!body) return empty_response(400);
    auto input = backend_->read_input(*body);
    if (!input) return error_response(400, "invalid request: " + input.error());
    // Done after the request has been read, so an invalid one leaves open runs open. Tests that
    // never sent their end are validated too.
    store_.complete_all_open();
    diag::line(fmt::format("[oracle] validate received: {} run(s), max_samples={}, max_steps={}\n", store_.run_count(),
                           (*input)->max_samples(), (*input)->max_steps()));
    auto answer = backend_->validate(**input, store_);
    if (!answer) {
        diag::line(fmt::format("[oracle] validation failed: {}\n", answer.error()));
        return error_response(500, answer.error());
    }
    diag::line(fmt::format("[oracle] done: {} behavior class(es), {}/{} test run(s) matched\n", answer->families,
                           answer->matched, answer->tests));
    // The validation itself succeeded and only its text could not be made, so the error goes out
    // with status 200, unlike the 500 above.
    if (!answer->compact) return error_response(200, "serialization failed: " + answer->compact.error());
    return json_response(200, std::move(*answer->compact));
}

http::Response Daemon::flush_traces(const http::Request& request) {
    const auto body = read_body(request);
    if (!body) return empty_response(400);
    auto document = json::parse(*body);
    // The order matters: the member is looked up only in an object, and indexed only once it is
    // known to exist. Checking for a string keeps get below from throwing.
    if (!document || !document->is_object() || !document->contains("reportDir") ||
        !(*document)["reportDir"].is_string())
        return error_response(400, "flush-traces needs `reportDir`");
    const std::string folder = (*document)["reportDir"].get<std::string>();
    if (auto written = backend_->persist_raw_traces(store_, folder); !written)
        return error_response(500, written.error());
    json::Json answer = json::Json::object();
    // The number of runs in the store, not a count reported by the backend.
    answer["persisted"] = store_.run_count();
    return json_response(200, json::to_compact(answer));
}

// ---- the server around the daemon ---------------------------------------------------------

struct OracleServer::Queue {
    // Guards both the requests and `stopping`, which the HTTP side and the serving loop share.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<http::Request, http::Reply>> requests;
    bool stopping = false;

    void push(http::Request request, http::Reply reply) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return; // the reply, dropped, answers 500 to a request after shutdown
            requests.emplace_back(std::move(request), std::move(reply));
        }
        // Outside the block above, so the woken loop does not run straight into a mutex that is
        // still held.
        ready.notify_one();
    }
    std::pair<http::Request, http::Reply> pop() {
        std::unique_lock lock(mutex);
        // The condition covers a wake-up without cause and also a request pushed before the wait
        // began, whose notification would otherwise be lost.
        ready.wait(lock, [&] { return !requests.empty(); });
        auto next = std::move(requests.front());
        requests.pop_front();
        return next;
    }
};

Result<std::unique_ptr<OracleServer>> OracleServer::bind(const std::string& address, std::uint16_t port,
                                                         std::shared_ptr<const ValidationBackend> backend) {
    std::unique_ptr<OracleServer> server(new OracleServer());
    server->queue_ = std::make_shared<Queue>();
    server->daemon_ = std::make_unique<Daemon>(std::move(backend));
    http::Options options;
    options.address = address;
    options.port = port;
    options.name = "oracle";
    options.io_threads = 2;
    options.handler_threads = 0; // the handler only queues; the loop answers
    options.max_body_bytes = kMaxBodyBytes;
    // One body at its cap at a time: the daemon answers one request at a time anyway.
    options.body_budget_bytes = kMaxBodyBytes;
    options.read_deadline = kBodyReadDeadline;
    // The handler keeps its own share of the queue, so the queue lives as long as the handler
    // does, whatever happens to the server object.
    auto queue = server->queue_;
    auto http = http::Server::start(options, [queue](http::Request request, http::Reply reply) {
        queue->push(std::move(request), std::move(reply));
    });
    // The half-built server is destroyed on this path with a queue but no http_, which is why the
    // destructor tests both.
    if (!http) return fail(http.error());
    server->http_ = std::move(*http);
    return server;
}

OracleServer::~OracleServer() {
    if (queue_) {
        // The lock is released before stop() is called, so a handler waiting in push can finish.
        // Requests that arrive from here on are dropped instead of queued.
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    if (http_) http_->stop();
}

std::string OracleServer::url() const {
    return http_->base_url();
}

Status OracleServer::serve() {
    for (;;) {
        // The one place where requests are taken out, so the daemon's methods do not overlap and
        // runs change in the order of the queue.
        auto [request, reply] = queue_->pop();
        if (daemon_->handle(std::move(request), std::move(reply))) break;
    }
    {
        std::lock_guard lock(queue_->mutex);
        // The flag and the clearing share one lock, so no request can slip in between them.
        // Requests still waiting lose their replies and are answered like those that come too
        // late.
        queue_->stopping = true;
        queue_->requests.clear();
    }
    // http_ stays set, so the destructor calls stop() a second time.
    http_->stop();
    return {};
}

// Takes numeric addresses only: a host name such as localhost parses as neither kind and gives
// false.
bool is_loopback(const std::string& address) {
    in_addr v4{};
    // The address is in network byte order, so it is converted before the shift brings its first
    // byte down: 0x7F000001 becomes 0x7F, which is 127. Any address that begins with 127 counts.
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

} // namespace tavix::engine::oracle::server
