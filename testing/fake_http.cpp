/*
 * Runs a small blocking HTTP/1.1 server on one background thread, bound to a loopback port that
 * the kernel picks. The constructor does the whole setup, including a throwaway certificate for
 * HTTPS, and starts the thread last. serve() then accepts a connection, reads one request, asks
 * the handler for a reply, records the request, and either answers and closes or parks the socket.
 * Test threads and the server thread share the recorded requests under one mutex, with a condition
 * variable to wake waiters. The destructor ends the loop by shutting down the listener.
 */
#include "testing/fake_http.hpp"

#include "common/check.hpp"
#include "common/sys.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace tavix::testing {

// A self-signed certificate for 127.0.0.1, made fresh for each server.
struct FakeHttpServer::Tls {
    SSL_CTX* ctx = nullptr;
    std::string pem_path;
    ~Tls() {
        if (ctx) SSL_CTX_free(ctx);
        if (!pem_path.empty()) std::remove(pem_path.c_str());
    }
};

FakeHttpServer::FakeHttpServer(Handler handler, Scheme scheme) : handler_(std::move(handler)) {
    if (scheme == Scheme::Https) {
        tls_ = std::make_shared<Tls>();
        EVP_PKEY* key = EVP_EC_gen("P-256");
        TAVIX_CHECK(key != nullptr);
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago to a day ahead, in seconds from now; the past start keeps a small
        // clock difference from making it not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        // X.509 counts versions from zero: 2 means version 3, which the extensions below need.
        X509_set_version(cert, 2);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name and the signing key is its own, so a client that
        // loads this certificate as its CA can verify it.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        // Clients match an IP host against the subject alternative name, so the host check depends
        // on the first entry.
        for (auto [nid, value] :
             {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            TAVIX_CHECK(ext != nullptr);
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        TAVIX_CHECK(X509_sign(cert, key, EVP_sha256()) > 0);
        tls_->ctx = SSL_CTX_new(TLS_server_method());
        TAVIX_CHECK(SSL_CTX_use_certificate(tls_->ctx, cert) == 1);
        TAVIX_CHECK(SSL_CTX_use_PrivateKey(tls_->ctx, key) == 1);
        char path[] = "/tmp/tavix-fake-ca-XXXXXX";
        // mkstemp fills in the X's in place, so path names the file only after this call.
        int fd = ::mkstemp(path);
        TAVIX_CHECK(fd >= 0);
        FILE* out = ::fdopen(fd, "w");
        PEM_write_X509(out, cert);
        std::fclose(out);
        tls_->pem_path = path;
        ca_file_ = path;
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    TAVIX_CHECK(listener_ >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, which makes the kernel choose a free one; getsockname
    // reads it back below.
    TAVIX_CHECK(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    TAVIX_CHECK(::listen(listener_, 16) == 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
    ::shutdown(listener_, SHUT_RDWR);
    // Closing waits for the join, so the descriptor number cannot be reused while the thread may
    // still accept on it. Hung sockets go last, when serve() can add no more.
    thread_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (int fd : hung_) ::close(fd);
}

std::string FakeHttpServer::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Requests that came before the call count as well; after a timeout the result may be below n.
    arrived_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
    return requests_.size();
}

void FakeHttpServer::serve() {
    for (;;) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            return; // the listener was shut down
        }
        SSL* ssl = nullptr;
        if (tls_) {
            ssl = SSL_new(tls_->ctx);
            SSL_set_fd(ssl, client);
            // A failed handshake, such as a client that rejects the certificate, drops the
            // connection unrecorded and the loop goes on.
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ::close(client);
                continue;
            }
        }
        auto receive = [&](char* buf, int size) -> long {
            if (ssl) return SSL_read(ssl, buf, size);
            return ::recv(client, buf, static_cast<std::size_t>(size), 0);
        };
        std::string head;
        char buf[4096];
        // The last read may run past the blank line; those first body bytes stay in head and are
        // taken from there.
        while (head.find("\r\n\r\n") == std::string::npos) {
            long n = receive(buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        HttpRequest request;
        auto line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        auto sp1 = first.find(' ');
        // For GET /a?b=1 HTTP/1.1 the spaces are at 3 and 10, so the target is the 6 characters
        // from 4.
        auto sp2 = first.find(' ', sp1 + 1);
        request.method = first.substr(0, sp1);
        request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t at = line_end + 2;
        while (at < head.size()) {
            auto end = head.find("\r\n", at);
            if (end == std::string::npos || end == at) break;
            std::string header = head.substr(at, end - at);
            auto colon = header.find(':');
            if (colon != std::string::npos) {
                std::string name = header.substr(0, colon);
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::string value = header.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                // A repeated header keeps its last value.
                request.headers[name] = value;
            }
            at = end + 2;
        }
        if (auto body_at = head.find("\r\n\r\n"); body_at != std::string::npos) {
            request.body = head.substr(body_at + 4);
            // With Content-Length 10 and 4 bytes already read, the loop reads on until it has 10;
            // without the header nothing more is read.
            std::size_t wanted = 0;
            if (auto it = request.headers.find("content-length"); it != request.headers.end())
                wanted = std::stoull(it->second);
            while (request.body.size() < wanted) {
                long n = receive(buf, sizeof buf);
                if (n <= 0) break;
                request.body.append(buf, static_cast<std::size_t>(n));
            }
        }
        // Called without the mutex, so a handler may use requests(), which does not list this
        // request yet.
        HttpReply reply = handler_(request);
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply goes out, so a client that has its answer finds the
            // request listed.
            requests_.push_back(request);
            arrived_.notify_all();
            if (reply.hang) {
                if (ssl) SSL_free(ssl); // the socket itself stays open
                hung_.push_back(client);
                continue;
            }
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        if (reply.status != 204 && reply.status != 304)
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += reply.body;
        if (ssl) {
            (void)SSL_write(ssl, out.data(), static_cast<int>(out.size()));
            SSL_shutdown(ssl);
            SSL_free(ssl);
        } else {
            (void)sys::write_all(client, out);
        }
        ::close(client);
    }
}

} // namespace tavix::testing
