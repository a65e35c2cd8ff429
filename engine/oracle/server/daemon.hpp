#pragma once
// The oracle daemon's HTTP service: instrumented tests log their steps and ends to it, a
// harness arms eager checks, runs the validation, writes and seeds raw traces and stops it.
// Requests are served one at a time on the thread that calls `serve`, in arrival order; the
// HTTP core reads them whole on its own threads (a client that stalls, sends garbage or
// leaves mid-body never reaches the loop).
//
// No authentication: the daemon binds loopback unless told otherwise, and warns on standard
// error when it is bound to any other address.
#include "common/expected.hpp"
#include "common/http/message.hpp"
#include "engine/oracle/server/eager.hpp"
#include "engine/oracle/server/validation_backend.hpp"
#include "engine/oracle/store/test_trace_store.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavix::http {
class Server;
class Reply;
} // namespace tavix::http

namespace tavix::engine::oracle::server {

// Validate and seed bodies carry whole specifications and every recorded run; they are read
// whole, up to this size.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 30;
// From a request's first byte to its last: a large body from a busy test machine takes a
// while, a client that stalls longer is let go.
inline constexpr std::chrono::milliseconds kBodyReadDeadline{120'000};

// The daemon's state and its routes; one request at a time.
class Daemon {
public:
    explicit Daemon(std::shared_ptr<const ValidationBackend> backend);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Answers one request; true when it was the shutdown request.
    bool handle(http::Request request, http::Reply reply);
    store::TestTraceStore& store() { return store_; }
    const store::TestTraceStore& store() const { return store_; }

private:
    void test_end(const http::Request& request, http::Reply reply);
    http::Response test_step(const http::Request& request);
    void prepare(const http::Request& request, http::Reply reply);
    http::Response validate(const http::Request& request);
    http::Response flush_traces(const http::Request& request);
    http::Response status();

    std::shared_ptr<const ValidationBackend> backend_;
    store::TestTraceStore store_;
    SharedEagerState eager_;
    std::unique_ptr<RunSender> sender_; // present while eager replay is armed
};

class OracleServer {
public:
    // Binds `address`:`port` (an IP literal) and starts accepting; requests wait for `serve`.
    [[nodiscard]] static Result<std::unique_ptr<OracleServer>> bind(const std::string& address, std::uint16_t port,
                                                                    std::shared_ptr<const ValidationBackend> backend);
    ~OracleServer();
    OracleServer(const OracleServer&) = delete;
    OracleServer& operator=(const OracleServer&) = delete;

    // "http://127.0.0.1:PORT" ("http://[::1]:PORT" for IPv6).
    std::string url() const;
    // Serves until a shutdown request; the listener is closed on return.
    [[nodiscard]] Status serve();
    // The daemon's store (a handle sharing it).
    store::TestTraceStore store() const { return daemon_->store(); }

    struct Queue;

private:
    OracleServer() = default;
    std::shared_ptr<Queue> queue_;
    std::unique_ptr<http::Server> http_;
    std::unique_ptr<Daemon> daemon_;
};

// True for 127.0.0.0/8 and ::1.
bool is_loopback(const std::string& address);

} // namespace tavix::engine::oracle::server
