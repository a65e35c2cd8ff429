#pragma once
// A loopback HTTP/1.1 server for tests that stand in for outside services (update server,
// release host, sign-in, analytics, crash reports): one connection at a time, each request
// answered by the handler. With TLS it serves HTTPS under a certificate for 127.0.0.1 made
// at start; ca_file() names it for the client (TAVIX_STUDIO_CA_FILE).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavix::testing {

struct HttpRequest {
    std::string method;
    std::string target;                         // path and query as sent
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;                           // as long as Content-Length says
};

struct HttpReply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hang = false; // never answer; the connection stays open until the server goes
};

class FakeHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    enum class Scheme { Http, Https };
    explicit FakeHttpServer(Handler handler, Scheme scheme = Scheme::Http);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const; // "http://127.0.0.1:PORT" (or https)
    std::vector<HttpRequest> requests() const;
    // Blocks until `n` requests have been answered (or hung), or the limit passed; the count.
    std::size_t wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;
    // The certificate the HTTPS server presents, as a PEM file; empty for HTTP.
    const std::string& ca_file() const { return ca_file_; }

private:
    void serve();
    struct Tls;

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::vector<int> hung_;
    mutable std::condition_variable arrived_;
    std::shared_ptr<Tls> tls_;
    std::string ca_file_;
};

} // namespace tavix::testing
