/*
 * Exercises the HTTP server end to end over loopback: a test starts a server with its own options
 * and handler, then drives it with curl or raw sockets. Raw connections decide exactly which bytes
 * arrive and when, which the tests of deadlines, caps and budgets depend on. Handlers that must
 * stay unanswered park their Reply or wait on a future until the test lets them go. Steps that
 * depend on the server's progress wait for a signal from the handler or head check, or poll the
 * count of open connections; a few use short sleeps.
 */
#include "common/http/server.hpp"

#include "common/http/tests/http_client.hpp"
#include "testing/child.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

namespace tavix::http {
namespace {

using test::Client;
using test::FetchOptions;
using test::RawConnection;

// Bounds the waits inside handlers and helpers, so that a hang becomes a failure. Tests also set
// twice this value for limits that must not take effect while they run.
constexpr std::chrono::seconds kPatience{20};

// Echoes what the handler saw, one item per line.
Response echo(const Request& r) {
    // The fixed order of method, target, version and headers lets tests compare just the start of
    // the text. The version reads 11 for HTTP/1.1 and 10 for HTTP/1.0, and the body comes last,
    // behind its size.
    std::string text = r.method + "\n" + r.target + "\n" + std::to_string(r.version) + "\n";
    for (const auto& h : r.headers) text += h.name + ": " + h.value + "\n";
    text += "body[" + std::to_string(r.body.size()) + "]: " + r.body;
    return Response::text(200, std::move(text));
}

std::unique_ptr<Server> start(Handler handler, Options options = {}) {
    auto server = Server::start(std::move(options), std::move(handler));
    // A failed start is reported here with its error text, and the caller gets null, so each test
    // asserts the pointer before using it.
    EXPECT_TRUE(server) << (server ? "" : server.error());
    return server ? std::move(*server) : nullptr;
}

std::string url(const Server& s, std::string_view path) {
    return s.base_url() + std::string(path);
}

TEST(HttpServer, BindsAnEphemeralPortAndServes) {
    auto server = start(answer_with(echo));
    ASSERT_TRUE(server);
    EXPECT_NE(server->port(), 0);
    EXPECT_EQ(server->address(), "127.0.0.1");
    EXPECT_EQ(server->base_url(), "http://127.0.0.1:" + std::to_string(server->port()));

    Client client;
    auto got = client.fetch(url(*server, "/hello?x=1"));
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.body.starts_with("GET\n/hello?x=1\n11\n")) << got.body;
    EXPECT_EQ(find_header(got.headers, "content-type"), "text/plain; charset=utf-8");

    // The port is taken now: a second server on it fails with the address in the text.
    Options same;
    same.port = server->port();
    auto second = Server::start(same, answer_with(echo));
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("listen on 127.0.0.1:" + std::to_string(server->port()) + ": "))
        << second.error();
    Options bad;
    bad.address = "not-an-address";
    EXPECT_EQ(Server::start(bad, answer_with(echo)).error(), "invalid address not-an-address");
}

TEST(HttpServer, HandlersSeeTheRequestExactlyAsSent) {
    auto server = start(answer_with(echo));
    ASSERT_TRUE(server);
    struct Case {
        std::string_view what, request, expected_start;
    };
    // Sent as raw bytes because curl would choose headers of its own. Header names keep their case
    // and repeats keep their place, while the blanks around a value go: "  two  " arrives as
    // "two". The chunks of 5 and 6 bytes reach the handler joined as 11.
    const Case cases[] = {
        {"raw target, query and encoding kept", "GET /a%2Fb/../c?q=%20x&&y HTTP/1.1\r\nHost: h\r\n\r\n",
         "GET\n/a%2Fb/../c?q=%20x&&y\n11\nHost: h\n"},
        {"unknown method", "BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n", "BREW\n/pot\n11\n"},
        {"header order and repeats", "GET / HTTP/1.1\r\nX-B: 1\r\nx-a:  two  \r\nX-B: 3\r\nHost: h\r\n\r\n",
         "GET\n/\n11\nX-B: 1\nx-a: two\nX-B: 3\nHost: h\n"},
        {"absolute target", "GET http://example.com/x?y HTTP/1.1\r\nHost: h\r\n\r\n", "GET\nhttp://example.com/x?y\n"},
        {"HTTP/1.0", "GET /old HTTP/1.0\r\n\r\n", "GET\n/old\n10\n"},
        {"whole body", "PUT /b HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world",
         "PUT\n/b\n11\nHost: h\nContent-Length: 11\nbody[11]: hello world"},
        {"chunked body",
         "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         "POST\n/c\n11\nHost: h\nTransfer-Encoding: chunked\nbody[11]: hello world"},
    };
    for (const auto& c : cases) {
        RawConnection raw(server->port());
        ASSERT_TRUE(raw.send(c.request)) << c.what;
        auto response = raw.read_response();
        EXPECT_EQ(test::status_of(response), 200) << c.what << "\n" << response;
        // Only the start is compared, so a case can leave out the parts of the echo that do not
        // matter to it.
        EXPECT_TRUE(test::body_of(response).starts_with(c.expected_start)) << c.what << "\n" << response;
    }
}

TEST(HttpServer, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
    std::atomic<int> calls{0};
    auto server = start(answer_with([&](const Request& r) {
        ++calls;
        return Response::text(200, r.target);
    }));
    ASSERT_TRUE(server);
    Client client;
    EXPECT_EQ(client.fetch(url(*server, "/1")).new_connections, 1);
    auto second = client.fetch(url(*server, "/2"));
    EXPECT_EQ(second.body, "/2");
    // Zero new connections means curl found the first one still open.
    EXPECT_EQ(second.new_connections, 0) << "the second request reuses the connection";

    RawConnection raw(server->port());
    // Three requests in one go: the server has to find where each ends in the bytes it has read,
    // and must not close until the third, which asks for it, is answered.
    ASSERT_TRUE(raw.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n"
                         "GET /c HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    // Several answers may arrive in one read; read_response returns one and keeps the rest for the
    // next turn of the loop.
    for (std::string_view expected : {"/a", "/b", "/c"}) {
        auto response = raw.read_response();
        EXPECT_EQ(test::body_of(response), expected) << response;
    }
    EXPECT_TRUE(raw.closed_by_server()) << "Connection: close is honoured";
    // Two requests came from curl and three were pipelined.
    EXPECT_EQ(calls.load(), 5);

    // HTTP/1.0 closes unless it asks to stay.
    RawConnection old(server->port());
    ASSERT_TRUE(old.send("GET /x HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(test::body_of(old.read_response()), "/x");
    EXPECT_TRUE(old.closed_by_server());
}

TEST(HttpServer, RefusesMalformedAndOversizedRequestsAndKeepsServing) {
    std::atomic<int> calls{0};
    Options options;
    // Small caps let the cases go just past them: 1001 announced bytes against 1000, and a chunk
    // of 0x3e8 = 1000 bytes followed by a chunk of one. The chunked case announces no total, so it
    // can only be refused while its body is read.
    options.max_body_bytes = 1000;
    options.max_header_bytes = 2000;
    auto server = start(answer_with([&](const Request& r) {
                            ++calls;
                            return echo(r);
                        }),
                        options);
    ASSERT_TRUE(server);
    struct Case {
        std::string_view what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 binary garbage\r\n\r\n", 400},
        {"no version", "GET /\r\n\r\n", 400},
        {"space in target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"bad header line", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
        {"bad content length", "POST / HTTP/1.1\r\nContent-Length: nine\r\n\r\n", 400},
        {"bad chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"declared body over the cap", "POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'x'), 413},
        {"chunked body over the cap",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string(1000, 'x') +
             "\r\n1\r\nx\r\n0\r\n\r\n",
         413},
        {"header over the cap", "GET / HTTP/1.1\r\nX-Big: " + std::string(2100, 'h') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        RawConnection raw(server->port());
        ASSERT_TRUE(raw.send(c.request)) << c.what;
        auto answer = raw.read_to_close();
        EXPECT_EQ(test::status_of(answer), c.status) << c.what << "\n" << answer;
    }
    // Checked once after all the cases: a refused request that still reached the handler would
    // show up here.
    EXPECT_EQ(calls.load(), 0);

    // Exactly at the cap is fine.
    Client client;
    FetchOptions at_cap;
    at_cap.method = "POST";
    at_cap.body = std::string(1000, 'y');
    auto fine = client.fetch(url(*server, "/"), at_cap);
    EXPECT_EQ(fine.status, 200) << fine.error;
    EXPECT_EQ(calls.load(), 1);

    // curl announces a large body with "Expect: 100-continue" and gets the refusal before
    // sending it.
    FetchOptions over = at_cap;
    over.body = std::string(5000, 'z');
    over.headers = {{"Expect", "100-continue"}};
    EXPECT_EQ(client.fetch(url(*server, "/"), over).status, 413);
    // Still 1 from the request at the cap, so the refused body did not reach the handler.
    EXPECT_EQ(calls.load(), 1);
}

TEST(HttpServer, StalledAndVanishingClientsAreLetGo) {
    std::atomic<int> calls{0};
    Options options;
    // Both limits are cut to 200 ms so that each stall below ends soon, far ahead of the 20 s that
    // the clients themselves would wait.
    options.read_deadline = std::chrono::milliseconds(200);
    options.idle_timeout = std::chrono::milliseconds(200);
    auto server = start(answer_with([&](const Request& r) {
                            ++calls;
                            return echo(r);
                        }),
                        options);
    ASSERT_TRUE(server);

    // Half a header, then nothing: the read deadline answers 408 and closes.
    RawConnection stalled_head(server->port());
    ASSERT_TRUE(stalled_head.send("GET /slow HTTP/1.1\r\nHost: h\r\nX-Partial: "));
    EXPECT_EQ(test::status_of(stalled_head.read_to_close()), 408);

    // The whole header and half the body: the same.
    RawConnection stalled_body(server->port());
    ASSERT_TRUE(stalled_body.send("POST /slow HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nonly part"));
    EXPECT_EQ(test::status_of(stalled_body.read_to_close()), 408);

    // Connected and silent: closed without an answer.
    RawConnection silent(server->port());
    EXPECT_EQ(silent.read_to_close(), "");

    // Kept alive after one answer, then idle: closed.
    RawConnection idle(server->port());
    ASSERT_TRUE(idle.send("GET /once HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(test::status_of(idle.read_response()), 200);
    EXPECT_TRUE(idle.closed_by_server());

    // Gone mid-body: the handler never sees the request.
    {
        // The end of the block closes the socket with 90 of the 100 announced bytes unsent.
        RawConnection vanishing(server->port());
        ASSERT_TRUE(vanishing.send("POST /gone HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nten bytes!"));
    }
    // A reset in the middle of a body, too.
    {
        RawConnection reset(server->port());
        ASSERT_TRUE(reset.send("POST /reset HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nten bytes!"));
        // Lingering switched on with a time of zero makes the close at the end of the block send a
        // reset instead of an orderly end.
        linger hard{1, 0};
        ::setsockopt(reset.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    // Asked on a fresh connection after both broken ones, to show that they did not take the
    // server down with them.
    Client client;
    auto after = client.fetch(url(*server, "/after"));
    EXPECT_EQ(after.status, 200) << after.error;
    EXPECT_EQ(calls.load(), 2); // "/once" and "/after"
}

TEST(HttpServer, BlockingHandlersOnTheirOwnThreadsLeaveOthersServed) {
    std::promise<void> released;
    auto release = released.get_future().share();
    Options options;
    // "/block" occupies one thread and "/quick" needs the other. With a single thread "/quick"
    // would have to wait until the blocked handler ran out of patience.
    options.handler_threads = 2;
    options.handler_stack_bytes = std::size_t{64} << 20;
    auto server = start(answer_with([&](const Request& r) {
                            if (r.target == "/block") {
                                // Waits until another request was answered meanwhile.
                                EXPECT_EQ(release.wait_for(kPatience), std::future_status::ready);
                                return Response::text(200, "unblocked");
                            }
                            return Response::text(200, "quick");
                        }),
                        options);
    ASSERT_TRUE(server);
    // Needs a thread of its own, because this fetch returns only once "/quick" has been answered
    // and the promise set.
    std::thread blocked([&] {
        Client client;
        EXPECT_EQ(client.fetch(url(*server, "/block")).body, "unblocked");
    });
    Client client;
    EXPECT_EQ(client.fetch(url(*server, "/quick")).body, "quick");
    // Set only after "/quick" was answered, so the blocked handler cannot have finished before it.
    released.set_value();
    blocked.join();
}

TEST(HttpServer, RepliesFromOtherThreadsDroppedRepliesAndFailingHandlers) {
    // Threads started by the handler to answer "/later". The mutex guards the vector while
    // handlers may run; the join at the end comes after the client has all its answers.
    std::vector<std::thread> later;
    std::mutex later_mutex;
    auto server = start([&](Request request, Reply reply) {
        if (request.target == "/later") {
            std::lock_guard lock(later_mutex);
            // The Reply moves into the thread, so the handler returns without having answered. The
            // lambda is mutable because sending consumes the Reply it holds.
            later.emplace_back([reply = std::move(reply)]() mutable {
                std::move(reply).send(Response::text(201, "from another thread"));
            });
        } else if (request.target == "/dropped") {
            // The reply goes out of scope unanswered.
        } else if (request.target == "/throws") {
            throw std::runtime_error("handler failure");
        } else if (request.target == "/bad-header") {
            // Written out as it is, the line break in this value would begin a second header. The
            // client must get a 500 with no Set-Cookie in it.
            std::move(reply).send(Response::text(200, "x").with_header("X-Evil", "a\r\nSet-Cookie: s=1"));
        } else if (request.target == "/bad-status") {
            // 42 is no valid three-digit status, and the client sees a 500 in its place.
            std::move(reply).send(Response::text(42, "x"));
        } else if (request.target == "/no-content") {
            // A 204 has no body in HTTP. If "ignored" were sent all the same, its bytes would
            // stand in front of the next answer on the kept connection.
            std::move(reply).send(Response{204, {}, "ignored"});
        } else {
            std::move(reply).send(
                Response::text(200, "a body").with_header("X-Order", "1").with_header("X-Order", "2"));
        }
    });
    ASSERT_TRUE(server);
    Client client;
    auto got = client.fetch(url(*server, "/later"));
    EXPECT_EQ(got.status, 201);
    EXPECT_EQ(got.body, "from another thread");
    // A reply destroyed unanswered and a handler that throws both end in a 500, so the client is
    // not left waiting.
    EXPECT_EQ(client.fetch(url(*server, "/dropped")).status, 500);
    EXPECT_EQ(client.fetch(url(*server, "/throws")).status, 500);
    auto bad_header = client.fetch(url(*server, "/bad-header"));
    EXPECT_EQ(bad_header.status, 500);
    EXPECT_FALSE(find_header(bad_header.headers, "Set-Cookie"));
    EXPECT_EQ(client.fetch(url(*server, "/bad-status")).status, 500);
    auto none = client.fetch(url(*server, "/no-content"));
    EXPECT_EQ(none.status, 204);
    EXPECT_EQ(none.body, "");

    FetchOptions head;
    head.head = true;
    auto headed = client.fetch(url(*server, "/"), head);
    EXPECT_EQ(headed.status, 200);
    EXPECT_EQ(headed.body, "");
    // "a body" is 6 bytes long: the answer to HEAD announces the length that GET would have,
    // without the bytes.
    EXPECT_EQ(find_header(headed.headers, "Content-Length"), "6");
    Headers order;
    for (const auto& h : headed.headers)
        if (h.name == "X-Order") order.push_back(h);
    // Repeated headers arrive one by one in the order they were added, neither merged nor
    // replaced.
    EXPECT_EQ(order, (Headers{{"X-Order", "1"}, {"X-Order", "2"}}));
    // The connection survived all of the above.
    EXPECT_EQ(client.fetch(url(*server, "/")).body, "a body");

    for (auto& t : later) t.join();
}

TEST(HttpServer, ConcurrentClients) {
    Options options;
    options.io_threads = 2;
    auto server =
        start(answer_with([](const Request& r) { return Response::text(200, r.target + "|" + r.body); }), options);
    ASSERT_TRUE(server);
    constexpr int kClients = 12, kRequests = 25;
    std::atomic<int> right{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            Client client;
            for (int i = 0; i < kRequests; ++i) {
                FetchOptions post;
                post.method = "POST";
                // Sizes run from 0 to 2400 bytes, and every client fills its bodies with its own
                // letter, so an answer meant for another request would not compare equal.
                post.body = std::string(static_cast<std::size_t>(100 * i), static_cast<char>('a' + c));
                const std::string path = "/c" + std::to_string(c) + "/r" + std::to_string(i);
                auto got = client.fetch(url(*server, path), post);
                if (got.status == 200 && got.body == path + "|" + post.body) ++right;
            }
        });
    }
    for (auto& t : clients) t.join();
    // 12 clients with 25 requests each: all 300 answers must match their request.
    EXPECT_EQ(right.load(), kClients * kRequests);
}

// Replies held by the handler until the test answers them.
class Parking {
public:
    void park(Reply reply, std::string target) {
        std::lock_guard lock(mutex_);
        // Owning the Reply is what keeps the request unanswered. The target is kept beside it, so
        // that release can show which request each answer belongs to.
        parked_.emplace_back(std::move(target), std::move(reply));
        changed_.notify_all();
    }
    // Waits until `n` replies are held (false when that takes longer than any sane server would).
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        // Counts the replies held now, not those ever parked. After a release the count starts
        // again at zero, so a test that parks one reply per case waits for 1 each time.
        return changed_.wait_for(lock, kPatience, [&] { return parked_.size() >= n; });
    }
    // Answers every held reply with its target.
    void release() {
        std::vector<std::pair<std::string, Reply>> out;
        {
            // The list is taken under the lock but answered outside it, so sending does not hold
            // up a handler that is parking another reply.
            std::lock_guard lock(mutex_);
            out.swap(parked_);
        }
        for (auto& [target, reply] : out) std::move(reply).send(Response::text(200, "parked " + target));
    }
    // Answers what is still held when a test returns early. Tests declare their Parking before the
    // server, so it is destroyed after the server and the handler's reference to it stays valid
    // for as long as the server exists.
    ~Parking() { release(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Reply>> parked_;
};

// True once `done` holds, checking until patience runs out.
bool eventually(const std::function<bool()>& done) {
    // For state that sends no signal, such as the count of open connections. `done` is tried at
    // least once, then again every 5 ms.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

const std::string kGet = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
// Lacks the blank line that ends a head, so a server that has read it must go on waiting for more.
const std::string kHalfHead = "POST /api/invoke/features HTTP/1.1\r\nHost: 127.0.0.1\r\n";

TEST(HttpServer, AtTheCapTheConnectionWaitingLongestWithoutARequestMakesRoom) {
    Parking parking;
    Options options;
    // Three reading slots are taken by a, b and p below; w already waits for its answer and does
    // not count among them.
    options.max_connections = 3;
    // Zero lets a connection be closed for room however young it is, so the newcomers below need
    // not wait for the others to age.
    options.min_evictable_age = std::chrono::milliseconds(0);
    auto server = start(
        [&](Request r, Reply reply) {
            if (r.target.starts_with("/park")) return parking.park(std::move(reply), r.target);
            std::move(reply).send(echo(r));
        },
        options);
    ASSERT_TRUE(server);
    auto accepted = [&](std::size_t n) { return eventually([&] { return server->open_connections() >= n; }); };

    // Waiting for its answer: takes no reading slot, and is never closed to make room.
    RawConnection w(server->port());
    ASSERT_TRUE(w.send("GET /park HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(parking.wait_for(1));
    RawConnection a(server->port()); // answered, then idle: its age counts from the answer
    ASSERT_TRUE(a.send(kGet));
    EXPECT_EQ(test::status_of(a.read_response()), 200);
    RawConnection b(server->port()); // half a head
    ASSERT_TRUE(b.send(kHalfHead));
    // With w, a and b all accepted before p connects, p is certain to be the youngest of them.
    ASSERT_TRUE(accepted(3));
    RawConnection p(server->port()); // the head and part of the body
    ASSERT_TRUE(p.send("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
    // The 100 Continue shows that the server has read p's head and now waits for its body.
    EXPECT_NE(p.read_until("100 Continue\r\n\r\n"), "");
    // Two of the four announced bytes, so p still has no complete request and can be chosen to
    // make room.
    ASSERT_TRUE(p.send("ab"));

    // Each newcomer waits in the backlog until the oldest without a complete request, seen
    // waiting with nothing unread, went for it; the newcomers, half a head each, keep the
    // reading slots taken.
    RawConnection* gone_in_order[] = {&a, &b, &p};
    std::vector<std::unique_ptr<RawConnection>> newcomers;
    for (RawConnection* gone : gone_in_order) {
        newcomers.push_back(std::make_unique<RawConnection>(server->port()));
        ASSERT_TRUE(newcomers.back()->send(kHalfHead));
        // Waiting for this close before the next newcomer connects makes the order certain: a,
        // then b, then p.
        EXPECT_TRUE(gone->closed_by_server()) << "closed to make room";
    }
    // The first newcomer is the oldest now: a whole request makes it go, and is answered.
    RawConnection whole(server->port());
    ASSERT_TRUE(whole.send(kGet));
    EXPECT_EQ(test::status_of(whole.read_response()), 200);
    EXPECT_TRUE(newcomers.front()->closed_by_server());
    parking.release();
    // w held its place through all the closings and still gets the answer it was waiting for.
    EXPECT_EQ(test::body_of(w.read_response()), "parked /park");
}

TEST(HttpServer, ABurstPastTheCapGetsEveryWholeRequestAnswered) {
    // One I/O thread, held by a handler until every client has connected and sent its whole
    // request: then the accept loop and the connections' reads race, and none of those
    // requests, whole in their sockets or in the backlog, may be taken for an idle head.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> entered;
    Options options;
    options.max_connections = 2;
    auto server = start(answer_with([&](const Request& r) {
                            if (r.target == "/hold") {
                                // Only the holder asks for "/hold"; a second call would throw,
                                // because a promise can be set only once.
                                entered.set_value();
                                EXPECT_EQ(released.wait_for(kPatience), std::future_status::ready);
                            }
                            return Response::text(200, r.target);
                        }),
                        options);
    ASSERT_TRUE(server);
    RawConnection holder(server->port());
    ASSERT_TRUE(holder.send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
    // The thread is known to be held from here on, so none of the clients below can be served
    // before the release.
    ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);
    constexpr int kClients = 40;
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawConnection>(server->port()));
        // Closing after the answer frees the slot at once for the clients still waiting. With kept
        // connections, the two slots would stay with whoever came first until they were made to
        // give way.
        ASSERT_TRUE(
            clients.back()->send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    }
    release.set_value();
    EXPECT_EQ(test::body_of(holder.read_response()), "/hold");
    for (int i = 0; i < kClients; ++i) {
        const std::string answer = clients[static_cast<std::size_t>(i)]->read_response();
        // An empty answer means that the connection was closed without a word, the very thing that
        // must not happen to a request that was sent whole.
        EXPECT_EQ(test::status_of(answer), 200) << "client " << i << " got " << (answer.empty() ? "nothing" : answer);
    }
}

TEST(HttpServer, HalfSentHeadsGiveWayAndEndAtTheHeadDeadline) {
    Options options;
    options.max_connections = 8;
    options.head_deadline = std::chrono::milliseconds(200);
    // Longer than any wait of the test: only the head deadline can end a head it sees end.
    options.read_deadline = std::chrono::milliseconds(120'000);
    auto server = start(answer_with(echo), options);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<RawConnection>> heads;
    // Twelve unfinished heads compete for eight slots, so some have to go before the whole request
    // after them can be read.
    for (int i = 0; i < 12; ++i) {
        heads.push_back(std::make_unique<RawConnection>(server->port()));
        ASSERT_TRUE(heads.back()->send(kHalfHead));
    }
    RawConnection full(server->port());
    ASSERT_TRUE(full.send(kGet));
    EXPECT_EQ(test::status_of(full.read_response()), 200);
    // Each head either gave way (closed without a word) or ran out of time (408).
    for (auto& head : heads) {
        const std::string got = head->read_to_close();
        EXPECT_TRUE(got.empty() || test::status_of(got) == 408) << got;
    }
    // The head deadline bounds the head alone: a body may take longer than it.
    RawConnection slow_body(server->port());
    ASSERT_TRUE(slow_body.send("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
    EXPECT_NE(slow_body.read_until("100 Continue\r\n\r\n"), "");
    // Lets 400 ms pass, twice the head deadline, between the head and the body. If the deadline
    // still ran after the head, this connection would be gone before "abcd" is sent.
    std::this_thread::sleep_for(*options.head_deadline * 2);
    ASSERT_TRUE(slow_body.send("abcd"));
    EXPECT_EQ(test::status_of(slow_body.read_response()), 200);
}

TEST(HttpServer, AHeadCheckAnswersBeforeAnyOfTheBody) {
    std::atomic<int> calls{0};
    std::vector<std::string> heads_seen;
    std::mutex seen_mutex;
    Options options;
    // Returning nullopt lets the request go on, and a Response ends it there. The note includes
    // the body's size, which must be 0 even for requests that announce one, and whether the peer's
    // address is known by then. The list is locked because the check runs on the server's threads.
    options.head_check = [&](const Request& r) -> std::optional<Response> {
        {
            std::lock_guard lock(seen_mutex);
            heads_seen.push_back(r.method + " " + r.target + " body[" + std::to_string(r.body.size()) + "] " +
                                 (r.peer.starts_with("127.0.0.1:") ? "peer" : "no peer"));
        }
        if (r.header("X-Token") == "right") return std::nullopt;
        return Response{401, {}, ""};
    };
    auto server = start(answer_with([&](const Request& r) {
                            ++calls;
                            return echo(r);
                        }),
                        options);
    ASSERT_TRUE(server);
    struct Case {
        std::string_view what;
        std::string head;
    };
    // In none of these has the client sent a byte of body when it waits for the answer, so the
    // answer can only rest on the head. A server that read the body first would leave the test
    // waiting for one that never comes.
    const Case refused[] = {
        {"a large announced body, none sent", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 4194304\r\n\r\n"},
        {"no 100 Continue", "POST /b HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4194304\r\n\r\n"},
        {"a wrong token", "GET /c HTTP/1.1\r\nHost: h\r\nX-Token: wrong\r\n\r\n"},
        {"chunked", "POST /d HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"},
    };
    for (const auto& c : refused) {
        RawConnection raw(server->port());
        ASSERT_TRUE(raw.send(c.head)) << c.what;
        const std::string answer = raw.read_response();
        // For the case that sends "Expect: 100-continue", this also shows that no 100 Continue
        // came ahead of the refusal.
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << c.what << "\n" << answer;
        // The connection has to end here: the announced body was not read, so its bytes could not
        // be told from a next request.
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << c.what << "\n" << answer;
        EXPECT_NE(answer.find("\r\nContent-Length: 0\r\n"), std::string::npos) << c.what << "\n" << answer;
        EXPECT_EQ(test::body_of(answer), "") << c.what;
        // Still sending after the answer: dropped, and the connection ends in an orderly way.
        (void)raw.send(std::string(4096, 'x'));
        EXPECT_TRUE(raw.closed_by_server()) << c.what;
    }
    EXPECT_EQ(calls.load(), 0);

    RawConnection passed(server->port());
    ASSERT_TRUE(passed.send("POST /e HTTP/1.1\r\nHost: h\r\nX-Token: right\r\nExpect: 100-continue\r\n"
                            "Content-Length: 5\r\n\r\n"));
    // For a head that passes the check, the body is asked for only now.
    EXPECT_NE(passed.read_until("100 Continue\r\n\r\n"), "");
    ASSERT_TRUE(passed.send("hello"));
    auto answer = passed.read_response();
    EXPECT_EQ(test::status_of(answer), 200) << answer;
    EXPECT_NE(test::body_of(answer).find("body[5]: hello"), std::string::npos) << answer;
    std::lock_guard lock(seen_mutex);
    // One entry for each request, so the check ran once per head and not again when the body of
    // "/e" had arrived.
    EXPECT_EQ(heads_seen,
              (std::vector<std::string>{"POST /a body[0] peer", "POST /b body[0] peer", "GET /c body[0] peer",
                                        "POST /d body[0] peer", "POST /e body[0] peer"}));
}

// A server whose handler answers each request with its target and notes which it handled, and
// with how much body, in order; its head check notes each head, so that a test can wait for a
// request whole on the wire to reach the budget.
class HttpBudget : public ::testing::Test {
protected:
    void start_with(Options options) {
        // Takes the place of any head check in the options passed in, and lets every request
        // through.
        options.head_check = [this](const Request& r) -> std::optional<Response> {
            std::lock_guard lock(mutex_);
            heads_.push_back(r.target);
            changed_.notify_all();
            return std::nullopt;
        };
        server_ = start(answer_with([this](const Request& r) {
                            std::lock_guard lock(mutex_);
                            handled_.push_back(r.target + " " + std::to_string(r.body.size()));
                            return Response::text(200, r.target);
                        }),
                        std::move(options));
        ASSERT_TRUE(server_);
    }
    std::uint16_t port() const { return server_->port(); }
    bool head_seen(const std::string& target) {
        std::unique_lock lock(mutex_);
        // False when the head does not come within the patience. Heads are never taken off the
        // list, so a target seen earlier answers at once; the tests that wait here use each target
        // for one request only.
        return changed_.wait_for(lock, kPatience,
                                 [&] { return std::find(heads_.begin(), heads_.end(), target) != heads_.end(); });
    }
    std::vector<std::string> handled() {
        std::lock_guard lock(mutex_);
        // Returns a copy, so the caller can compare it without the lock while handlers may still
        // be adding to the list.
        return handled_;
    }
    // A POST head announcing `length` bytes of body.
    static std::string post(std::string_view target, std::size_t length, bool expect_continue = true) {
        // Without the Expect line the client need not wait to be asked, so a test can send the
        // body right behind the head.
        return fmt::format("POST {} HTTP/1.1\r\nHost: h\r\n{}Content-Length: {}\r\n\r\n", target,
                           expect_continue ? "Expect: 100-continue\r\n" : "", length);
    }
    // Sends the head, reads the 100 Continue, then all of the body but its last byte.
    static void hold_share(RawConnection& c, std::string_view target, std::size_t length) {
        ASSERT_TRUE(c.send(post(target, length)));
        // Once the 100 Continue is here, the server has begun on this body and its share is taken.
        EXPECT_NE(c.read_until("100 Continue\r\n\r\n"), "");
        // The missing last byte keeps the request unfinished, and its share held, until the test
        // sends it. `length` must be at least 1, since 0 - 1 would wrap round to a huge size.
        ASSERT_TRUE(c.send(std::string(length - 1, 'b')));
    }

private:
    std::unique_ptr<Server> server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> heads_;
    std::vector<std::string> handled_;
};

TEST_F(HttpBudget, BodiesInProgressWaitForRoomInTheBudget) {
    Options options;
    options.max_body_bytes = 1000;
    // Room for two bodies of 1000 bytes and no more.
    options.body_budget_bytes = 2000;
    options.body_rate_grace = kPatience * 2; // nothing here is judged for its rate
    start_with(options);
    // Two bodies in progress take the whole budget.
    RawConnection one(port()), two(port());
    hold_share(one, "/1", 1000);
    hold_share(two, "/2", 1000);
    // The third, whole on the wire, waits for a share: it is handled only after the first ends.
    RawConnection three(port());
    // Head and body are sent together, so the request lacks only its share of the budget, not
    // bytes from the client.
    ASSERT_TRUE(three.send(post("/3", 1000, false) + std::string(1000, 'c')));
    // Makes sure that "/3" is already waiting when "/1" ends; otherwise it might just arrive late
    // and find the room free.
    ASSERT_TRUE(head_seen("/3"));
    // The last byte completes "/1", whose 1000 bytes then go to "/3".
    ASSERT_TRUE(one.send("b"));
    EXPECT_EQ(test::body_of(one.read_response()), "/1");
    EXPECT_EQ(test::body_of(three.read_response()), "/3");
    ASSERT_TRUE(two.send("b"));
    EXPECT_EQ(test::body_of(two.read_response()), "/2");
    // "/3" comes before "/2", so it was let in by the end of "/1" while "/2" still held its share.
    EXPECT_EQ(handled(), (std::vector<std::string>{"/1 1000", "/3 1000", "/2 1000"}));
}

TEST_F(HttpBudget, ASmallBodyNeverWaitsForTheSharesOfLargeOnes) {
    Options options;
    options.max_body_bytes = 1000;
    options.body_budget_bytes = 2500;
    options.body_reserve_bytes = 500; // large bodies hold 2000 at most
    // The 2-byte body below counts as small under this limit, and the 1000-byte ones count as
    // large.
    options.small_body_bytes = 100;
    options.body_rate_grace = kPatience * 2; // nothing here is judged for its rate
    start_with(options);
    // Two large bodies in progress hold all that large ones may; a third waits for a share.
    RawConnection one(port()), two(port());
    hold_share(one, "/1", 1000);
    hold_share(two, "/2", 1000);
    RawConnection three(port());
    ASSERT_TRUE(three.send(post("/3", 1000, false) + std::string(1000, 'c')));
    ASSERT_TRUE(head_seen("/3"));
    // A small body, after them all, takes the reserve and is answered while they still wait.
    RawConnection small(port());
    // Sent last and answered first: its 2 bytes fit into the 500 kept back, although the large
    // bodies hold their full 2000 and "/3" is still waiting.
    ASSERT_TRUE(small.send(post("/small", 2, false) + "{}"));
    EXPECT_EQ(test::body_of(small.read_response()), "/small");
    ASSERT_TRUE(one.send("b"));
    EXPECT_EQ(test::body_of(one.read_response()), "/1");
    EXPECT_EQ(test::body_of(three.read_response()), "/3");
    ASSERT_TRUE(two.send("b"));
    EXPECT_EQ(test::body_of(two.read_response()), "/2");
    // The order tells the whole story: the small body did not queue behind "/3", and "/3" got in
    // only when "/1" gave back its share.
    EXPECT_EQ(handled(), (std::vector<std::string>{"/small 2", "/1 1000", "/3 1000", "/2 1000"}));
}

TEST_F(HttpBudget, ABodyTooSlowForItsShareIsRefusedAndGivesItBack) {
    Options options;
    options.max_body_bytes = 1000;
    // One body of 1000 bytes takes the whole budget, so the second cannot begin while the slow one
    // holds it.
    options.body_budget_bytes = 1000;
    options.body_rate_grace = std::chrono::milliseconds(50);
    // Longer than any wait of the test: only the rate can end the slow body.
    options.read_deadline = std::chrono::milliseconds(120'000);
    start_with(options);
    RawConnection slow(port());
    ASSERT_TRUE(slow.send(post("/slow", 1000)));
    EXPECT_NE(slow.read_until("100 Continue\r\n\r\n"), "");
    // Nine of 1000 bytes and then silence: once the 50 ms of grace are over, the body is far
    // behind any useful rate.
    ASSERT_TRUE(slow.send("a trickle"));
    // The next body waits for the share the slow one holds, and gets it once that one is refused.
    RawConnection second(port());
    ASSERT_TRUE(second.send(post("/second", 1000, false) + std::string(1000, 's')));
    ASSERT_TRUE(head_seen("/second"));
    const std::string refused = slow.read_response();
    EXPECT_EQ(test::status_of(refused), 408) << refused;
    EXPECT_EQ(test::body_of(second.read_response()), "/second");
    // "/slow" is missing, since a body refused halfway does not reach the handler.
    EXPECT_EQ(handled(), (std::vector<std::string>{"/second 1000"}));
}

// Sends `body` in pieces of `piece` bytes, one every `every`, until it is sent or refused.
void trickle(RawConnection& c, std::string_view body, std::size_t piece, std::chrono::milliseconds every) {
    // One byte every 100 ms makes about 10 bytes a second, slightly less because sending takes
    // time too. substr cuts the last piece to what is left.
    for (std::size_t at = 0; at < body.size(); at += piece) {
        // A failed send means that the server has closed the connection after refusing. The
        // refusal itself is read by the test's own thread.
        if (!c.send(body.substr(at, piece))) return;
        std::this_thread::sleep_for(every);
    }
}

TEST_F(HttpBudget, EveryBodyIsJudgedByWhetherItCanArriveInTime) {
    using std::chrono::milliseconds;
    Options options;
    options.read_deadline = milliseconds(3'000);
    // With a piece every 100 ms, about three have arrived when the grace ends, long before the 3 s
    // deadline could end the body by itself.
    options.body_rate_grace = milliseconds(300);
    start_with(options);
    struct Case {
        std::string_view what;
        bool chunked;
        std::size_t length, piece;
        milliseconds every;
        int status;
        std::string_view says; // in the refusal's detail
    };
    const Case cases[] = {
        // 10 bytes a second: below the least rate, small as the body is.
        {"a small body at 10 bytes a second", false, 1000, 1, milliseconds(100), 408, "no less than 500 bytes"},
        {"a chunked body at 10 bytes a second", true, 1000, 1, milliseconds(100), 408, "no less than 500 bytes"},
        // 20 KiB a second is fast, but 200 KiB of it takes 10 s against a deadline of 3.
        {"a body that cannot end within the deadline", false, 200 * 1024, 2 * 1024, milliseconds(100), 408,
         "would take"},
        // 40 KiB a second, 60 KiB of it: 1.5 s, inside the deadline.
        {"an honest slow body", false, 60 * 1024, 4 * 1024, milliseconds(100), 200, ""},
    };
    std::vector<std::string> details;
    for (const Case& c : cases) {
        RawConnection raw(port());
        const std::string body(c.length, 'x');
        std::string wire;
        if (c.chunked) {
            ASSERT_TRUE(raw.send("POST /chunked HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"));
            // Each byte of body becomes a chunk of six bytes on the wire: "1", CRLF, the byte,
            // CRLF. Sending six at a time below therefore moves one byte of body per piece, the
            // same rate as in the plain case.
            for (char ch : body) wire += fmt::format("1\r\n{}\r\n", ch);
            wire += "0\r\n\r\n";
        } else {
            ASSERT_TRUE(raw.send(post("/sized", c.length, false)));
            wire = body;
        }
        // Sent from a second thread so that a refusal can be read while the body is still on its
        // way. The join comes before the socket and the text it uses go out of scope.
        std::thread sender([&] { trickle(raw, wire, c.chunked ? c.piece * 6 : c.piece, c.every); });
        const std::string answer = raw.read_response();
        sender.join();
        EXPECT_EQ(test::status_of(answer), c.status) << c.what << "\n" << answer;
        details.push_back(test::body_of(answer));
    }
    // The default refusal is the short text; the detail is the maker's to show (below).
    EXPECT_EQ(details[0], "request timeout\n");
}

TEST_F(HttpBudget, AtTheReadingCapTheSlowestBodyGivesWay) {
    Options options;
    // The two bodies below fill both slots, so the newcomer can be read only if one of them gives
    // way.
    options.max_connections = 2;
    options.min_evictable_age = std::chrono::milliseconds(0);
    options.body_rate_grace = kPatience * 2; // only room, not the rate, ends a body here
    options.read_deadline = kPatience * 2;
    start_with(options);
    // Two bodies past the head check hold both reading slots: one has sent most of itself, the
    // other one byte.
    RawConnection fast(port()), slow(port());
    ASSERT_TRUE(fast.send(post("/fast", 1000, false) + std::string(900, 'f')));
    ASSERT_TRUE(slow.send(post("/slow", 1000, false) + "s"));
    // Both heads must have been read before the newcomer connects. Otherwise a slot might still be
    // free, or one of the two might be closed as an unfinished head, without the 503.
    ASSERT_TRUE(head_seen("/fast"));
    ASSERT_TRUE(head_seen("/slow"));
    // A newcomer's whole request: the slowest body gives way, with 503, since its request is
    // half read; the other goes on.
    RawConnection newcomer(port());
    ASSERT_TRUE(newcomer.send(kGet));
    const std::string refused = slow.read_response();
    EXPECT_EQ(test::status_of(refused), 503) << refused;
    EXPECT_EQ(test::body_of(newcomer.read_response()), "/");
    // These 100 bytes complete the 1000, which works only if the faster body kept its connection.
    ASSERT_TRUE(fast.send(std::string(100, 'f')));
    EXPECT_EQ(test::body_of(fast.read_response()), "/fast");
    // The newcomer's GET has no body, hence the 0. "/slow" is missing because it was refused
    // before its body was whole.
    EXPECT_EQ(handled(), (std::vector<std::string>{"/ 0", "/fast 1000"}));
}

TEST(HttpServer, APipelinedRequestDuringASlowOneIsAnsweredAfterIt) {
    Parking parking;
    auto server = start([&](Request r, Reply reply) {
        if (r.target == "/slow") return parking.park(std::move(reply), r.target);
        std::move(reply).send(echo(r));
    });
    ASSERT_TRUE(server);
    RawConnection raw(server->port());
    ASSERT_TRUE(raw.send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(parking.wait_for(1));
    // Arrives while the first answer is still pending. It must neither get lost nor overtake that
    // answer, and its body must reach the handler whole.
    ASSERT_TRUE(raw.send("PUT /next HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world"));
    parking.release();
    EXPECT_EQ(test::body_of(raw.read_response()), "parked /slow");
    auto next = raw.read_response();
    EXPECT_EQ(test::status_of(next), 200) << next;
    EXPECT_TRUE(test::body_of(next).starts_with("PUT\n/next\n11\nHost: h\nContent-Length: 11\nbody[11]: hello world"))
        << next;
}

TEST(HttpServer, AClientThatLeavesWhileItsAnswerIsPendingFreesItsSlotAndAHalfCloseIsAnswered) {
    Parking parking;
    std::atomic<int> departed{0};
    std::mutex departer_mutex;
    std::function<void()> departer;
    // "X-Leave: half-close" counts a half-close as going; "X-Leave: later" keeps the handler's
    // departer, called once the client half-closed.
    auto server = start([&](Request r, Reply reply) {
        // Registered before the reply is parked, so a client that leaves at any point while its
        // answer is pending can be reported.
        reply.on_departure([&] { ++departed; });
        const auto leave = r.header("X-Leave");
        // The callback's true says that a half-close counts as leaving; without this rule the
        // connection waits for its answer.
        if (leave == "half-close") reply.on_half_close([] { return true; });
        if (leave == "later") {
            std::lock_guard lock(departer_mutex);
            // Kept by the test, which calls it itself in the last case to declare the client gone
            // after its half-close.
            departer = reply.departer();
        }
        parking.park(std::move(reply), r.target);
    });
    ASSERT_TRUE(server);
    struct Case {
        std::string_view what;
        std::string_view rule; // X-Leave
        std::function<void(RawConnection&)> leave;
        bool departs;
    };
    // Ends only the client's sending side, so it can still read an answer.
    auto half_close = [](RawConnection& c) { ::shutdown(c.fd(), SHUT_WR); };
    // To the server, an orderly close looks at first like a half-close: both just end the incoming
    // bytes. So without a rule both keep their slot, and writing the answer tells them apart. A
    // reset shows at once that the client is gone, whatever the rule.
    const Case cases[] = {
        {"reset", "",
         [](RawConnection& c) {
             linger hard{1, 0};
             ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
             // Closed here and not by the destructor, so that the reset goes out while the answer
             // is still pending.
             c.close();
         },
         true},
        {"half-close, answered", "", half_close, false},
        {"close, answered (the write tells)", "", [](RawConnection& c) { c.close(); }, false},
        {"half-close, counted as going", "half-close", half_close, true},
        {"close, counted as going", "half-close", [](RawConnection& c) { c.close(); }, true},
        {"pipelines a second request, then closes", "half-close",
         [](RawConnection& c) {
             // These bytes lie ahead of the end of the stream, so the server has to take them in
             // before it can notice that the client left.
             ASSERT_TRUE(c.send(kGet));
             c.close();
         },
         true},
        {"pipelines a request in two pieces, then half-closes", "half-close",
         [](RawConnection& c) {
             ASSERT_TRUE(c.send("GET /next HTTP/1.1\r\n"));
             ASSERT_TRUE(c.send("Host: h\r\n\r\n"));
             ::shutdown(c.fd(), SHUT_WR);
         },
         true},
        {"half-closes, then the handler counts it as gone", "later",
         [&](RawConnection& c) {
             ::shutdown(c.fd(), SHUT_WR);
             // Gives the half-close time to reach the server first, since the case is about
             // declaring the client gone afterwards.
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             std::lock_guard lock(departer_mutex);
             departer();
         },
         true},
    };
    // `departed` is shared by all the cases and never reset, so it is compared with a running
    // total.
    int left = 0;
    for (const auto& c : cases) {
        RawConnection leaving(server->port());
        ASSERT_TRUE(leaving.send(fmt::format("GET /leaves HTTP/1.1\r\nHost: h\r\nX-Leave: {}\r\n\r\n", c.rule)));
        ASSERT_TRUE(parking.wait_for(1)) << c.what;
        EXPECT_EQ(server->open_connections(), 1u) << c.what;
        c.leave(leaving);
        if (c.departs) {
            ++left;
            EXPECT_TRUE(eventually([&] { return server->open_connections() == 0; })) << c.what;
            EXPECT_TRUE(eventually([&] { return departed.load() == left; })) << c.what << ": the handler was not told";
            // The answer that comes after its client went is dropped.
            parking.release();
            continue;
        }
        // It keeps its slot until its answer comes, which the client reads when it can.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Nothing signals that a slot was kept, so the count is looked at after a pause in which
        // the server could have dropped the connection.
        EXPECT_EQ(server->open_connections(), 1u) << c.what;
        parking.release();
        // A client that closed completely has no socket left to read from; for it only the slot
        // and the count are checked.
        if (leaving.fd() >= 0) {
            const std::string answer = leaving.read_response();
            EXPECT_EQ(test::body_of(answer), "parked /leaves") << c.what;
            EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << c.what << "\n" << answer;
        }
        EXPECT_TRUE(eventually([&] { return server->open_connections() == 0; })) << c.what;
        // A client whose answer was sent is no departure, so the total must not have moved.
        EXPECT_EQ(departed.load(), left) << c.what;
    }
}

TEST(HttpServer, StreamsTakeNoWaitingSlotAndHaveABoundOfTheirOwn) {
    Parking parking;
    std::vector<std::shared_ptr<Stream>> streams;
    std::mutex streams_mutex;
    Options options;
    options.max_waiting_connections = 3;
    options.max_streams = 3;
    options.stream_retry_after = std::chrono::seconds(7);
    // Tells from the head alone whether a request is for a stream, so the refusal past the bound
    // does not depend on the handler.
    options.opens_stream = [](const Request& head) { return head.path() == "/events"; };
    auto server = start(
        [&](Request r, Reply reply) {
            if (r.path() == "/events") {
                auto stream = std::move(reply).stream(200, {{"Content-Type", "text/event-stream"}});
                std::lock_guard lock(streams_mutex);
                // Held here so that the streams remain referenced after the handler has returned.
                streams.push_back(stream);
                return;
            }
            if (r.target == "/park") return parking.park(std::move(reply), r.target);
            std::move(reply).send(echo(r));
        },
        options);
    ASSERT_TRUE(server);
    auto open_stream = [&] {
        auto c = std::make_unique<RawConnection>(server->port());
        EXPECT_TRUE(c->send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
        return c;
    };
    // As many streams as the bound, and two calls waiting: a third call still has its slot.
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(open_stream());
        // Reads just the head, because the body of an open stream has no end to wait for.
        EXPECT_NE(open.back()->read_until("\r\n\r\n").find("200 OK"), std::string::npos) << "stream " << i;
    }
    std::vector<std::unique_ptr<RawConnection>> parked;
    for (std::size_t i = 1; i <= 2; ++i) {
        parked.push_back(std::make_unique<RawConnection>(server->port()));
        ASSERT_TRUE(parked.back()->send("GET /park HTTP/1.1\r\nHost: h\r\n\r\n"));
        ASSERT_TRUE(parking.wait_for(i));
    }
    {
        // Five connections are open here, three streams and two calls, yet one of the three
        // waiting slots is free because streams do not count. The block also ends curl's kept
        // connection, which would otherwise spoil the count further down.
        Client client;
        EXPECT_EQ(client.fetch(url(*server, "/quick")).status, 200);
    }
    // The newest stream past the bound is refused, told when to ask again.
    auto refused = open_stream();
    const std::string answer = refused->read_to_close();
    EXPECT_EQ(test::status_of(answer), 503) << answer;
    EXPECT_NE(answer.find("\r\nRetry-After: 7\r\n"), std::string::npos) << answer;
    EXPECT_EQ(test::body_of(answer), "server busy\n");
    // One ends: a new one is taken.
    open.front()->close();
    // Two streams and the two parked calls remain, 2 + 2 = 4. Waiting for that makes sure the
    // freed stream slot is seen before the next stream is asked for.
    EXPECT_TRUE(eventually([&] { return server->open_connections() == 4; }));
    auto again = open_stream();
    EXPECT_NE(again->read_until("\r\n\r\n").find("200 OK"), std::string::npos);
    parking.release();
    for (auto& c : parked) EXPECT_EQ(test::body_of(c->read_response()), "parked /park");
}

TEST(HttpServer, EveryRefusalOfTheCoreGoesThroughTheMakerWithTheRuleInWords) {
    Options options;
    // The expected texts below give these limits in words: 4 << 20 bytes as 4 MiB, 2 << 10 as 2
    // KiB, and 300 ms as 0.3 s.
    options.max_body_bytes = 4 << 20;
    options.body_budget_bytes = 8 << 20;
    options.max_header_bytes = 2 << 10;
    options.head_deadline = std::chrono::milliseconds(300);
    options.max_waiting_connections = 1;
    // With a bound of zero the first stream is already one too many, so none has to be opened
    // beforehand. The retry delay is not set here, and the expected text shows 5 s for it.
    options.max_streams = 0;
    options.opens_stream = [](const Request& head) { return head.path() == "/events"; };
    // Copies the detail into the body, and adds Retry-After only when the refusal carries a delay,
    // so the test can check both from outside.
    options.refusal = [](const Refusal& r) {
        Response out = Response::json(r.status, fmt::format(R"({{"error":"{}"}})", r.detail));
        if (r.retry_after) out.headers.push_back({"Retry-After", std::to_string(r.retry_after->count())});
        return out;
    };
    Parking parking;
    auto server = start([&](Request r, Reply reply) { parking.park(std::move(reply), r.target); }, options);
    ASSERT_TRUE(server);
    RawConnection waiting(server->port());
    ASSERT_TRUE(waiting.send("GET /park HTTP/1.1\r\nHost: h\r\n\r\n"));
    // From here on the only waiting slot is taken, so a complete ordinary request must be refused.
    ASSERT_TRUE(parking.wait_for(1));
    struct Case {
        std::string_view what;
        std::string request;
        int status;
        std::string error;
    };
    // Each request breaks one rule only. For the announced body, 5,000,000 bytes stand against a
    // cap of 4,194,304, and none of them is sent.
    const Case cases[] = {
        {"malformed", "GET /\r\n\r\n", 400, "the request is not HTTP this server can read"},
        {"a head that stalls", "GET / HTTP/1.1\r\nHost: h\r\n", 408, "the request's head did not arrive within 0.3 s"},
        {"an announced body over the cap", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5000000\r\n\r\n", 413,
         "request bodies are limited to 4 MiB"},
        {"a head over the cap", "GET / HTTP/1.1\r\nX-Big: " + std::string(3000, 'h') + "\r\n\r\n", 431,
         "request heads are limited to 2 KiB"},
        {"every waiting slot taken", kGet, 503,
         "the server is busy: 1 requests already wait for their answers; try again"},
        {"every stream taken", "GET /events HTTP/1.1\r\nHost: h\r\n\r\n", 503,
         "the server holds 0 streams, as many as it may; try again in 5 s"},
    };
    for (const auto& c : cases) {
        RawConnection raw(server->port());
        ASSERT_TRUE(raw.send(c.request)) << c.what;
        const std::string answer = raw.read_to_close();
        EXPECT_EQ(test::status_of(answer), c.status) << c.what << "\n" << answer;
        EXPECT_NE(answer.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << c.what;
        EXPECT_EQ(test::body_of(answer), R"({"error":")" + c.error + R"("})") << c.what;
        // Of the two 503 cases just the one about streams names a delay, so the header is expected
        // there and in no other case.
        EXPECT_EQ(answer.find("Retry-After") != std::string::npos,
                  c.status == 503 && c.what.find("stream") != std::string::npos)
            << c.what;
    }
    parking.release();
    EXPECT_EQ(test::body_of(waiting.read_response()), "parked /park");
}

TEST(HttpServer, WaitingHandlersTakeNoReadingSlotAndHaveACapOfTheirOwn) {
    Parking parking;
    std::atomic<int> calls{0};
    Options options;
    // Ten requests will be parked at once, more than the four reading slots could hold if waiting
    // requests took them.
    options.max_connections = 4;
    options.max_waiting_connections = 11;
    auto server = start(
        [&](Request r, Reply reply) {
            ++calls;
            if (r.target == "/park") return parking.park(std::move(reply), r.target);
            std::move(reply).send(echo(r));
        },
        options);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<RawConnection>> waiting;
    auto park_one = [&] {
        waiting.push_back(std::make_unique<RawConnection>(server->port()));
        ASSERT_TRUE(waiting.back()->send("GET /park HTTP/1.1\r\nHost: h\r\n\r\n"));
        // Waits for all those parked so far, so each request holds its waiting slot before the
        // next one connects.
        ASSERT_TRUE(parking.wait_for(waiting.size()));
    };
    for (int i = 0; i < 10; ++i) park_one();
    Client client;
    // Ten of the eleven waiting slots are taken, so this request gets the last one and gives it
    // back with its answer.
    auto got = client.fetch(url(*server, "/quick"));
    EXPECT_EQ(got.status, 200) << got.error;

    // The eleventh waiting slot taken, a further request is refused before the handler.
    park_one();
    // Read once the eleventh reply is parked, when every earlier call has been counted. Any rise
    // after this would come from the refused request.
    const int before = calls.load();
    RawConnection refused(server->port());
    ASSERT_TRUE(refused.send(kGet));
    const std::string answer = refused.read_to_close();
    EXPECT_EQ(test::status_of(answer), 503) << answer;
    EXPECT_EQ(calls.load(), before);

    parking.release();
    // The refusal cost none of the requests already waiting their answers.
    for (auto& c : waiting) EXPECT_EQ(test::body_of(c->read_response()), "parked /park");
}

TEST(HttpServer, StopAnswersWhatIsInFlightAndClosesTheRest) {
    std::promise<void> entered, released;
    auto release = released.get_future().share();
    Options options;
    options.handler_threads = 1;
    auto server = start(answer_with([&](const Request& r) {
                            if (r.target == "/slow") {
                                entered.set_value();
                                EXPECT_EQ(release.wait_for(kPatience), std::future_status::ready);
                            }
                            return Response::text(200, "done " + r.target);
                        }),
                        options);
    ASSERT_TRUE(server);
    RawConnection idle(server->port());
    ASSERT_TRUE(idle.send("GET /first HTTP/1.1\r\nHost: h\r\n\r\n"));
    // Answered and kept open: this connection has nothing in flight when the server stops.
    EXPECT_EQ(test::body_of(idle.read_response()), "done /first");

    RawConnection busy(server->port());
    ASSERT_TRUE(busy.send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n"));
    // Stopping must find "/slow" inside its handler. Any earlier, the request might still be on
    // its way and not count as in flight.
    entered.get_future().wait();
    // stop waits for the slow answer, so it runs on its own thread while the test goes on.
    std::thread stopper([&] { server->stop(); });
    // Checked before the slow handler is released, which shows that an idle connection is closed
    // without waiting for the busy one.
    EXPECT_TRUE(idle.closed_by_server());
    released.set_value();
    auto answer = busy.read_response();
    EXPECT_EQ(test::body_of(answer), "done /slow");
    // The answer itself tells the client that the connection ends, so it will not send another
    // request on it.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_TRUE(busy.closed_by_server());
    stopper.join();
    server->stop(); // again: nothing happens

    RawConnection refused(server->port());
    // Nothing listens on the port any more, so the connect fails and the constructor leaves -1.
    EXPECT_EQ(refused.fd(), -1);
}

TEST(HttpServer, StopClosesWhatDoesNotFinishInItsGrace) {
    Options options;
    // Short, because the parked reply is never answered in time and stop has to wait out the whole
    // grace.
    options.stop_grace = std::chrono::milliseconds(100);
    std::optional<Reply> parked;
    std::mutex parked_mutex;
    std::promise<void> entered;
    auto server = start(
        [&](Request, Reply reply) {
            std::lock_guard lock(parked_mutex);
            parked.emplace(std::move(reply)); // never answered before stop
            // Signalled after the reply is stored, so stop is called only when there is an
            // unanswered request to wait for.
            entered.set_value();
        },
        options);
    ASSERT_TRUE(server);
    RawConnection waiting(server->port());
    ASSERT_TRUE(waiting.send("GET /never HTTP/1.1\r\nHost: h\r\n\r\n"));
    entered.get_future().wait();
    server->stop();
    // The client sees the connection end without a single byte of answer.
    EXPECT_EQ(waiting.read_to_close(), "");
    // Answering after the server went is harmless.
    std::lock_guard lock(parked_mutex);
    std::move(*parked).send(Response::text(200, "too late"));
}

TEST(HttpServer, TheCurlCommandTalksToIt) {
    auto server = start(answer_with(echo));
    ASSERT_TRUE(server);
    testing::ChildOptions input;
    // Reaches curl through its standard input, named by "@-" below. --data-binary makes the
    // request a POST and keeps the bytes as they are.
    input.stdin_text = std::string(3000, 'b');
    // Needs the curl program at this path. "-i" prints the response head in front of the body, so
    // one text is enough to check both, and "-sS" hides the progress display but still reports
    // errors.
    auto got = testing::run_child(
        {"/usr/bin/curl", "-sS", "-i", "--data-binary", "@-", "-H", "X-Test: yes", url(*server, "/cmd?q=1")}, input);
    ASSERT_EQ(got.exit_code, 0) << got.err;
    EXPECT_TRUE(got.out.starts_with("HTTP/1.1 200 OK\r\n")) << got.out;
    EXPECT_NE(got.out.find("\r\n\r\nPOST\n/cmd?q=1\n11\n"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("X-Test: yes\n"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("body[3000]: bbb"), std::string::npos) << got.out;
}

} // namespace
} // namespace tavix::http
