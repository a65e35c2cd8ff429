#pragma once
// A loopback HTTP/1.1 server for tests that stand in for outside services (update server,
// release host): one connection at a time, each request answered by the handler.
#include <cstdint>
#include <functional>
#include <map>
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

    explicit FakeHttpServer(Handler handler);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const; // "http://127.0.0.1:PORT"
    std::vector<HttpRequest> requests() const;

private:
    void serve();

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::vector<int> hung_;
};

} // namespace tavix::testing
