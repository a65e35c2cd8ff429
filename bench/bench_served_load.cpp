// Served mode under load, on loopback: many pages hold the event stream while commands are
// invoked at a steady rate. Checks that every page gets every event once and in order, and
// prints the command latency. Full run: 100 streams, 1,000 commands a second for 10 s.
// `--benchmark_min_time=0` (the test suite's smoke run): 10 streams, 100 a second for 1 s.
#include "common/http/tests/http_client.hpp"
#include "common/json/json.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/commands/command_table.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/server/host/host.hpp"
#include "studio/server/router.hpp"
#include "studio/server/serve.hpp"
#include "testing/temp_dir.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace tavix;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the studio server in this process, opens the event-stream readers, and then has 8 threads
// post commands at fixed times, each followed by one emitted event. Each reader fills its own Page
// with the event ids it sees. The stages must keep their order: the senders start after the
// readers have reported ready, the wait for the last events follows the senders' join, and the
// pages are judged after the readers' join.
struct Page {
    std::vector<std::uint64_t> ids;
    // Turns false at the first id that does not follow its predecessor by exactly one, and never
    // turns back.
    bool ordered = true;
};

// Reads one event stream until `stop`, keeping every id it sees.
void read_stream(std::uint16_t port, const std::string& token, const std::atomic<bool>& stop, Page& page,
                 std::atomic<int>& ready) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        // A failed connection also reports ready, or main would wait for it forever. Its page
        // stays empty and is later counted as missing events.
        ++ready;
        ::close(fd);
        return;
    }
    const std::string request = "GET /api/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string pending;
    bool head_seen = false;
    while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms limit lets the loop look at `stop` again even when the stream is silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[16384];
        const auto n = ::read(fd, buf, sizeof buf);
        // Zero means the server closed the stream, a negative value an error. Either way the page
        // keeps the ids it has so far.
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        if (!head_seen) {
            auto end = pending.find("\r\n\r\n");
            // The response head may arrive in pieces, so nothing is parsed until its blank line is
            // there.
            if (end == std::string::npos) continue;
            head_seen = true;
            ++ready;
            // Removes just the head and its four end bytes; event data that came in the same read
            // stays for the loop below.
            pending.erase(0, end + 4);
        }
        std::size_t at;
        // An id line counts only at the start of a line: either after a newline or at the very
        // start of the buffer. The prefix to skip is 5 characters in the first case and 4 in the
        // second.
        while ((at = pending.find("\nid: ")) != std::string::npos || pending.starts_with("id: ")) {
            const std::size_t start = pending.starts_with("id: ") ? 4 : at + 5;
            const auto line_end = pending.find('\n', start);
            // The line is still incomplete. It stays in `pending` for the next read, since parsing
            // now could take 12 for an id of 123.
            if (line_end == std::string::npos) break;
            const auto id = std::stoull(pending.substr(start, line_end - start));
            // The first id may be any number. After that, 5, 6, 8 (a gap) and 5, 6, 6 (a repeat)
            // both clear the flag.
            if (!page.ids.empty() && id != page.ids.back() + 1) page.ordered = false;
            page.ids.push_back(id);
            // Keeps the newline that ended the id line, because the next search may need it. From
            // "\nid: 7\ndata" the rest is "\ndata".
            pending.erase(0, line_end);
        }
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    for (int i = 1; i < argc; ++i) smoke = smoke || std::string_view(argv[i]).starts_with("--benchmark_min_time");
    const int streams = smoke ? 10 : 100;
    const int per_second = smoke ? 100 : 1000;
    const auto seconds = std::chrono::seconds(smoke ? 1 : 10);
    const int invokers = 8;

    testing::TempDir data("tavix-bench-served");
    auto ctx = studio::Ctx::create(
        std::make_shared<studio::server::host::ServerHost>(studio::DataDir(data.path()), std::nullopt));
    ctx->demo_bypass().turn_on();
    auto outbox = studio::server::events::Outbox::start(ctx);
    if (!outbox) return std::fprintf(stderr, "%s\n", outbox.error().c_str()), 1;
    auto slot = std::make_shared<studio::server::AppSlot>();
    // Filled before the server starts, so no request can find the slot empty.
    slot->set(std::make_shared<studio::server::App>(studio::server::App{
        ctx,
        *outbox,
        std::make_shared<const studio::commands::CommandTable>(studio::commands::CommandTable::standard()),
        {}}));
    const std::string token(64, 'f');
    // The port goes into the cookie's name only; commands carry the bearer header.
    auto options = studio::server::server_options();
    // Leaves room for the 100 streams that stay open plus the 8 senders.
    options.max_connections = 512;
    auto server = http::Server::start(options, studio::server::routes(slot, token, 0));
    if (!server) return std::fprintf(stderr, "%s\n", server.error().c_str()), 1;
    const auto port = (*server)->port();

    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    // Sized before the readers start, as each one holds a reference to its element and the vector
    // must not grow.
    std::vector<Page> pages(streams);
    std::vector<std::thread> readers;
    for (int i = 0; i < streams; ++i) readers.emplace_back([&, i] { read_stream(port, token, stop, pages[i], ready); });
    while (ready.load() < streams) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // Each command is paced to its slot; each is followed by one event for every page.
    std::vector<std::vector<double>> latencies(invokers);
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    const auto total = static_cast<int>(per_second * seconds.count());
    std::vector<std::thread> senders;
    for (int t = 0; t < invokers; ++t) {
        senders.emplace_back([&, t] {
            http::test::Client client;
            http::test::FetchOptions o;
            o.method = "POST";
            o.body = "{}";
            o.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
            const std::string url = (*server)->base_url() + "/api/invoke/features";
            for (int i = t; i < total; i += invokers) {
                // Due times count from the common start, not from the last reply: at 1,000 a
                // second command 5 is due after 5,000 µs. A sender that is late does not sleep and
                // so catches up. The LL is needed because 1,000,000 * 9,999 does not fit in 32
                // bits.
                std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / per_second));
                // Latency runs from the actual send, so time lost behind schedule is not in it.
                const auto sent = Clock::now();
                if (client.fetch(url, o).status != 200) ++failures;
                latencies[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                // Emitted even if the command failed, so the number of events is always `total`.
                // It comes after the latency is taken.
                ctx->emit("bench-tick", json::Json{{"i", i}});
            }
        });
    }
    for (auto& s : senders) s.join();
    // Taken before the wait for the last events, so the printed rate covers the commands alone.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Let the last events reach every page: each page waits for the count it must have.
    const auto settle_until = Clock::now() + std::chrono::seconds(30);
    auto all_in = [&] {
        return std::all_of(pages.begin(), pages.end(),
                           [&](const Page& p) { return p.ids.size() >= static_cast<std::size_t>(total); });
    };
    while (!all_in() && Clock::now() < settle_until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set once every page is full or the 30 seconds are over; a silent reader notices it at its
    // next poll timeout.
    stop.store(true);
    for (auto& r : readers) r.join();
    (*server)->stop();

    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // Picks a sample without interpolating: with 10,000 samples, 0.99 gives index 9899 and 1.0
    // gives the last, which is the maximum.
    auto pct = [&](double q) { return all.empty() ? 0.0 : all[static_cast<std::size_t>(q * (all.size() - 1))]; };
    int lost = 0, disordered = 0;
    for (const auto& p : pages) {
        // Every id counts, whichever event it belongs to, so a page with too many ids is counted
        // here as well. The result is a number of pages, not of events.
        if (p.ids.size() != static_cast<std::size_t>(total)) ++lost;
        if (!p.ordered) ++disordered;
    }
    std::printf("served load: %d streams, %d commands in %.2f s (%.0f/s), %d failed\n", streams, total, elapsed,
                total / elapsed, failures.load());
    std::printf("command latency: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", pct(0.5), pct(0.99), pct(1.0));
    std::printf("pages missing events: %d, pages out of order: %d\n", lost, disordered);
    return failures.load() == 0 && lost == 0 && disordered == 0 ? 0 : 1;
}
