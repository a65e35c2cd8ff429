/*
 * Plays the model server on a Unix socket for tests, exchanging JSON messages one per line and
 * answering them from a script. start() binds the socket, writes a descriptor and spawns an
 * acceptor. Each connection gets a reader thread, which parses lines and answers what it can at
 * once, and a runner thread, which walks the script's steps. The two meet in the connection's
 * inbox, pending requests and answers, under its mutex and condition variable. Received messages,
 * failures and the exit code gather in the shared State, where the test reads them; stop() joins
 * all the threads.
 */
#include "testing/fake_loops_server/fake_loops_server.hpp"

#include "common/json/codec.hpp"
#include "common/log.hpp"
#include "common/sys.hpp"
#include "studio/wire/loops_wire/cancel.hpp"
#include "studio/wire/loops_wire/chunk.hpp"
#include "studio/wire/loops_wire/handshake.hpp"
#include "studio/wire/loops_wire/methods.hpp"
#include "testing/fake_loops_server/line_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace tavix::testing::loops {
namespace lw = studio::loops_wire;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// No test message comes near these; a runaway peer does.
constexpr std::size_t kMaxLineBytes = 64u << 20;
// A message sent in pieces may grow to four times the line cap: 256 MiB against 64 MiB.
constexpr std::size_t kMaxJoinedBytes = 256u << 20;

// Shared by all servers of one process, so that their generated instance ids differ.
std::atomic<std::uint64_t> g_starts{0};

// Whether `expected` is part of `actual`: objects member by member, other values equal.
bool contains(const Json& actual, const Json& expected) {
    // A script thus names only the members it cares about: {"a":1} is part of {"a":1,"b":2}, and
    // an empty object is part of any object. Arrays must be equal as a whole.
    if (!expected.is_object()) return actual == expected;
    if (!actual.is_object()) return false;
    for (const auto& [key, value] : expected.items()) {
        auto it = actual.find(key);
        if (it == actual.end() || !contains(*it, value)) return false;
    }
    return true;
}

// Pieces of at most `size` bytes that never split a UTF-8 sequence (a piece is a JSON string).
std::vector<std::string_view> pieces_of(std::string_view text, std::size_t size) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        // The cut moves back while it would fall on a continuation byte. "aé" is 61 C3 A9: with
        // size 2 the cut before A9 moves to 1, and the pieces are "a" and "é".
        std::size_t n = std::min(size, text.size());
        while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        // A size smaller than the first character, zero included, would give an empty piece and no
        // progress, so the piece takes that character whole even if it passes the size.
        if (n == 0) {
            n = 1;
            while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
        }
        out.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

struct Incoming {
    std::string method{};
    std::optional<std::string> id{}; // none for a notification
    Json params{};
};

// Lives in the pending map from the request's arrival until its answer. The first cancellation
// sets the canceller and later ones leave it as it is.
struct PendingRequest {
    std::string method{};
    std::optional<lw::cancel::CancelledBy> canceller{};
    bool deferred = false; // cancelled; the next answer becomes the cancellation error
};

} // namespace

struct Connection;

// What the connections of one server share. They hold a plain reference to it, so their threads
// must be joined before it is destroyed; stop() does that.
struct FakeLoopsServer::State {
    FakeServerOptions options;
    lw::ServerPaths paths;
    lw::ServerDescriptor descriptor;
    sys::Fd listener;
    sys::Fd wake_read, wake_write; // one byte written: every poller wakes and leaves
    sys::Fd transcript;
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> request_counter{0};
    // Two connections opening one project at once would both create its descriptor's temporary
    // file, which is created exclusively; the writes take turns, as the program's own servers do.
    std::mutex publish_mu;

    mutable std::mutex mu; // guards what follows
    std::condition_variable exit_cv;
    // Only grows: closed connections stay listed so that stop() can join their threads, and
    // connections() counts them too.
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<Json> received;
    std::vector<std::string> failures;
    std::optional<int> exit_code;
    // Set by the acceptor once the listener is closed; finish() waits for it before it reports an
    // exit.
    bool listener_closed = false;
    bool joined = false;

    std::vector<fs::path> published; // descriptors written into project store folders

    void record(const Json& message);
    void failure(std::string text);
    void publish_project(const fs::path& out);
    void unpublish();
    void finish(int code, bool killed);
    void begin_stop();
    void accept_loop();
};

// One client's connection. The reader fills the inbox, the pending requests and the answers; the
// runner takes from them as it walks the script. Both threads send messages, which is why writing
// has a mutex of its own.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(FakeLoopsServer::State& s, sys::Fd f) : server(s), fd(std::move(f)) {}

    FakeLoopsServer::State& server;
    sys::Fd fd;
    std::thread reader, runner;
    std::mutex write_mu; // one whole message (or all its pieces) at a time

    std::mutex mu; // guards what follows
    std::condition_variable cv;
    std::deque<Incoming> inbox;
    std::map<std::string, PendingRequest> pending; // the client's requests not answered yet
    std::map<std::string, Json> answers;           // the client's answers to our requests
    // Opening runs from an accepted project open to its answer. A success makes it Open; an error
    // or a cancellation makes it None again, so the client may try once more.
    enum class Open { None, Opening, Open } open = Open::None;
    std::string project_id;
    fs::path project_out;
    bool closed = false;
    std::optional<std::string> waiting_for; // the method an "expect" waits for
    // How on_cancel() treats a cancellation: "ignore" drops it, "defer" holds it until the script
    // answers, and other text answers it at once. A script step changes it.
    std::string cancellation = "answer";
    std::map<std::string, std::string> named; // "as" names -> request ids

    // Reader only: a message arriving in pieces.
    std::string joined;
    std::uint64_t next_piece = 0;

    // ---- writing ----
    void write(const Json& message, std::optional<std::size_t> chunks = std::nullopt) {
        const std::string text = json::to_compact(message);
        std::lock_guard lock(write_mu);
        // chunks is the largest size of a piece in bytes, not a number of pieces.
        if (!chunks) {
            (void)send_all(fd.get(), text + "\n");
            return;
        }
        auto pieces = pieces_of(text, *chunks);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // Indexes start at 0 for each message: ten ASCII bytes with size 4 go out as 4, 4 and
            // 2, and only index 2 has last set.
            Json params{{"index", i}, {"data", std::string(pieces[i])}, {"last", i + 1 == pieces.size()}};
            (void)send_all(fd.get(), lw::frame(lw::notification_message(lw::method::kChunk, std::move(params))));
        }
    }

    // Answers a request of the client once: false when it was answered already.
    bool answer(const std::string& id, Json message, std::optional<std::size_t> chunks = std::nullopt) {
        std::optional<fs::path> publish;
        {
            std::lock_guard lock(mu);
            auto it = pending.find(id);
            // The script, a rule and a cancellation may all try to settle one id. Whoever erases
            // the entry first wins, and a later answer is dropped here.
            if (it == pending.end()) return false;
            // A deferred cancellation replaces whatever was to be said, even a success.
            // on_cancel() sets the canceller before it sets deferred, so there is a value to read.
            if (it->second.deferred) message = lw::cancelled_message(id, *it->second.canceller);
            if (it->second.method == lw::method::kProjectOpen) {
                // Judged on the final message, after a cancellation may have taken its place, so
                // the state agrees with what the client will read.
                open = message.contains("error") ? Open::None : Open::Open;
                if (open == Open::Open) publish = project_out;
            }
            pending.erase(it);
        }
        // Published before the answer goes out, as a server does before it reports the open.
        if (publish) server.publish_project(*publish);
        // Sent after mu is released, so a client that reads slowly does not keep the other thread
        // from the connection's state.
        write(message, chunks);
        return true;
    }

    // For callers that do not hold mu. The mutex is not recursive, so code that already holds it
    // must call fill_locked().
    Json fill(const Json& value, const std::optional<std::string>& current) {
        std::lock_guard lock(mu);
        return fill_locked(value, current);
    }

    // Copies the value with its placeholders replaced, at any depth; object keys stay as they are.
    // Only a whole string counts: "$projectId" is replaced, "x $projectId" is not. "$id" without a
    // current request and "$id:" with an unknown name stay as written, and "$pid" turns into a
    // number.
    Json fill_locked(const Json& value, const std::optional<std::string>& current) {
        if (value.is_string()) {
            const auto& s = value.get_ref<const std::string&>();
            if (s == "$id" && current) return *current;
            if (s.starts_with("$id:")) {
                if (auto it = named.find(s.substr(4)); it != named.end()) return it->second;
            }
            if (s == "$projectId") return project_id;
            if (s == "$instanceId") return server.descriptor.instance_id;
            if (s == "$pid") return server.descriptor.pid;
            return value;
        }
        if (value.is_array()) {
            Json out = Json::array();
            for (const auto& e : value) out.push_back(fill_locked(e, current));
            return out;
        }
        if (value.is_object()) {
            Json out = Json::object();
            for (const auto& [k, v] : value.items()) out[k] = fill_locked(v, current);
            return out;
        }
        return value;
    }

    // ---- reading ----
    void read_loop() {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            // The wait has no time limit; the wake pipe is what ends it when the server stops.
            pollfd fds[2] = {{fd.get(), POLLIN, 0}, {server.wake_read.get(), POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) break;
            ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            // One recv may bring several lines or part of one. From a, newline, b, newline, c the
            // loop handles a and b, the erase drops 4 bytes, and c waits for the rest of its line.
            std::size_t start = 0;
            for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1)
                handle_line(std::string_view(buffer).substr(start, nl - start));
            buffer.erase(0, start);
            // Only the unfinished rest is measured, so many short lines arriving together do not
            // count against the cap.
            if (buffer.size() > kMaxLineBytes) {
                server.failure("a line from the client passed the size cap; connection closed");
                break;
            }
        }
        // However the loop ended, waiters are woken here, so that a step or wait_closed() need not
        // sit out its time limit. Requests still open stay in pending, now marked as cancelled by
        // the disconnect unless the client cancelled them before.
        std::lock_guard lock(mu);
        closed = true;
        for (auto& [id, p] : pending)
            if (!p.canceller) p.canceller = lw::cancel::CancelledBy::Disconnected;
        cv.notify_all();
    }

    void handle_line(std::string_view line) {
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
        auto message = json::parse(line);
        if (!message) {
            server.failure("the client sent a line that is not JSON: " + message.error().to_string());
            return;
        }
        // Recorded before it is handled, so a client that has its answer finds the request in
        // received(). A message sent in pieces is recorded piece by piece and then once more as a
        // whole, since the joined text comes through here too.
        server.record(*message);
        handle_message(*message);
    }

    void handle_message(const Json& message) {
        auto kind = lw::classify(message);
        if (!kind || std::holds_alternative<lw::InvalidRequest>(*kind)) {
            server.failure("the client sent an object that is no message: " + json::to_compact(message));
            return;
        }
        if (auto* n = std::get_if<lw::Notification>(&*kind)) return on_notification(*n);
        if (auto* a = std::get_if<lw::Answer>(&*kind)) {
            std::lock_guard lock(mu);
            // Kept whether or not a request with this id went out; a second answer under the same
            // id replaces the first.
            answers[a->id] = message;
            cv.notify_all();
            return;
        }
        on_request(std::get<lw::Request>(*kind));
    }

    void on_notification(const lw::Notification& n) {
        if (n.method == lw::method::kChunk) return on_piece(n.params);
        if (n.method == lw::method::kCancelRequest) on_cancel(n.params);
        // A cancellation has already taken effect at this point and goes to the inbox only if the
        // script expects it. Other notifications that no step expects are dropped without a
        // failure.
        if (server.options.script.expected_methods.count(n.method)) {
            std::lock_guard lock(mu);
            inbox.push_back({n.method, std::nullopt, n.params});
            cv.notify_all();
        }
    }

    void on_piece(const Json& params) {
        auto piece = json::from_json<lw::ChunkParams>(params);
        // One bad piece discards the whole message so far. Counting starts again at 0, so the
        // later pieces of that message, with their higher indexes, are reported as failures too.
        if (!piece || piece->index != next_piece || joined.size() + piece->data.size() > kMaxJoinedBytes) {
            server.failure(piece ? "the client sent a piece out of order" : "the client sent a malformed piece");
            joined.clear();
            next_piece = 0;
            return;
        }
        joined += piece->data;
        ++next_piece;
        if (!piece->last) return;
        // Moved out and reset before it is handled, because the text passes through handle_line()
        // like any other line and may lead back to this method.
        std::string text = std::move(joined);
        joined.clear();
        next_piece = 0;
        handle_line(text);
    }

    void on_cancel(const Json& params) {
        auto cancel = json::from_json<lw::cancel::CancelParams>(params);
        if (!cancel) return; // a malformed cancellation is void
        std::optional<Json> message;
        {
            std::lock_guard lock(mu);
            auto it = pending.find(cancel->id);
            // An id that is no longer open is no failure: a cancellation can cross the answer on
            // its way.
            if (it == pending.end() || cancellation == "ignore") return;
            if (!it->second.canceller) it->second.canceller = lw::cancel::cancelled_by(cancel->reason);
            if (cancellation == "defer") {
                it->second.deferred = true;
                return;
            }
            message = lw::cancelled_message(cancel->id, *it->second.canceller);
            if (it->second.method == lw::method::kProjectOpen) open = Open::None;
            // Erased before the error is written, so a reply step that comes later for this id
            // finds nothing to answer and sends nothing.
            pending.erase(it);
        }
        write(*message);
    }

    // What the protocol itself answers before the script is asked: a refusal, or none.
    std::optional<Json> protocol_answer(const lw::Request& r, bool scripted) {
        // Called with mu held, because it reads and changes the state of the open project.
        auto refusal = [&](std::int64_t code, std::string_view text) { return lw::error_message(r.id, code, text); };
        if (r.method == lw::method::kHello) return std::nullopt;
        if (r.method == lw::method::kProjectOpen) {
            // Opening is refused as well, so a second open sent before the first is answered does
            // not get through.
            if (open != Open::None) return refusal(lw::error_code::kInvalidRequest, lw::kAlreadyOpenText);
            auto params = json::from_json<lw::ProjectOpenParams>(r.params);
            if (!params) return refusal(lw::error_code::kInvalidParams, lw::invalid_params_text(r.method));
            std::error_code ec;
            // canonical() needs a path that exists, so the folder is made first. The id is taken
            // from the resolved path, which makes two spellings of one folder, such as one through
            // a symlink, the same project.
            fs::create_directories(params->out, ec);
            auto canonical = fs::canonical(params->out, ec);
            if (ec) return refusal(lw::error_code::kFailed, ec.message());
            project_id = lw::path_id(canonical);
            project_out = params->out;
            open = Open::Opening;
            return std::nullopt;
        }
        // Above protocol version 5 the remaining methods need an open project; with version 5 or
        // lower they pass without one.
        if (open != Open::Open && server.options.protocol_version > 5)
            return refusal(lw::error_code::kInvalidRequest, lw::kNoProjectText);
        const auto* known = lw::find_client_method(r.method);
        // Methods covered by the script, the answerer or the unanswered list skip this test, so a
        // test can use a method that the table does not know.
        if (!scripted && (!known || !known->served))
            return refusal(lw::error_code::kMethodNotFound, lw::unsupported_method_text(r.method));
        // Applies to scripted methods too: a rule or step does not get to see a known method whose
        // params fail its check.
        if (known && known->params_fit && !known->params_fit(r.params))
            return refusal(lw::error_code::kInvalidParams, lw::invalid_params_text(r.method));
        return std::nullopt;
    }

    // The answer of a request the script does not name.
    Json default_answer(const lw::Request& r) {
        if (r.method == lw::method::kHello) {
            auto hello = json::to_json(
                lw::HelloResult{server.options.protocol_version, server.descriptor.instance_id, server.descriptor.pid});
            return lw::success_message(r.id, std::move(*hello));
        }
        if (r.method == lw::method::kProjectOpen) return lw::success_message(r.id, Json{{"projectId", project_id}});
        // Both recorded and answered: the test learns of the gap, and the client does not wait for
        // nothing.
        server.failure(fmt::format("the script has no answer for {}", r.method));
        return lw::error_message(r.id, lw::error_code::kFailed,
                                 fmt::format("the fake server has no answer for {}", r.method));
    }

    void on_request(const lw::Request& r) {
        const Script& script = server.options.script;
        // Who settles a request is decided in this order: the unanswered list leaves it open, then
        // the script's rules and steps, then the answerer, then the default answer. Hello and
        // project open are not offered to the answerer.
        const bool held = server.options.unanswered.count(r.method) != 0;
        const bool handled = !held && server.options.answerer && r.method != lw::method::kHello &&
                             r.method != lw::method::kProjectOpen && !script.names(r.method);
        const bool scripted = held || handled || script.names(r.method);
        std::unique_lock lock(mu);
        if (pending.count(r.id)) {
            lock.unlock();
            server.failure(fmt::format("the client reused the id {} of a request still open", r.id));
            return;
        }
        // A refused request does not enter pending, so neither the script nor a cancellation can
        // answer it a second time.
        if (auto refusal = protocol_answer(r, scripted)) {
            lock.unlock();
            write(*refusal);
            return;
        }
        pending[r.id] = {r.method};
        // It stays in pending, where a cancellation can still settle it, but it does not reach the
        // inbox.
        if (held) return; // left open
        if (handled) {
            // Unlocked while the test's callback runs, so that the runner can go on, and because
            // answer() takes mu itself.
            lock.unlock();
            auto given = server.options.answerer(r.method, r.params);
            if (!given) return; // left open
            Json message = std::move(*given);
            // The envelope is filled in here, so the answerer need only supply a result or an
            // error.
            message["jsonrpc"] = "2.0";
            message["id"] = r.id;
            answer(r.id, std::move(message));
            return;
        }
        if (!scripted) {
            lock.unlock();
            answer(r.id, default_answer(r));
            return;
        }
        const Rule* rule = script.rule_for(r.method);
        // A rule answers at once, except while the runner sits in an expect step for this same
        // method; then the step gets the request. waiting_for is set and read under mu, so a
        // request goes one way or the other, not both.
        if (rule && waiting_for != r.method) {
            Json value = fill_locked(rule->value, r.id);
            lock.unlock();
            answer(r.id,
                   rule->error ? Json{{"jsonrpc", "2.0"}, {"id", r.id}, {"error", std::move(value)}}
                               : lw::success_message(r.id, std::move(value)),
                   rule->chunks);
            return;
        }
        // Reached also when no step is waiting yet: the request stays in the inbox until a later
        // expect step takes it.
        inbox.push_back({r.method, r.id, r.params});
        cv.notify_all();
    }

    // ---- the script ----
    void run_script() {
        // The id of the last request an expect step took, which unnamed replies and "$id" refer
        // to. Every connection walks the whole script from its first step, with a current request
        // of its own.
        std::optional<std::string> current;
        for (const auto& step : server.options.script.steps) {
            if (server.stopping) return;
            if (!run_step(step, current)) return;
        }
    }

    std::chrono::milliseconds within(const Step& step) const {
        return step.within.value_or(server.options.default_wait);
    }

    void step_failed(const Step& step, std::string_view what) {
        server.failure(fmt::format("script line {}: {}", step.line, what));
    }

    // False ends the script on this connection.
    bool run_step(const Step& step, std::optional<std::string>& current) {
        using K = Step::Kind;
        switch (step.kind) {
        case K::Expect:
            return expect(step, current);
        case K::Reply:
        case K::Error: {
            // A step without a name answers the current request. An unknown name gives no target
            // at all; it does not fall back to the current one.
            std::optional<std::string> target = current;
            if (!step.name.empty()) {
                std::lock_guard lock(mu);
                auto it = named.find(step.name);
                target = it == named.end() ? std::optional<std::string>() : it->second;
            }
            if (!target) {
                step_failed(step, "no request to answer");
                return true;
            }
            Json value = fill(*step.value, target);
            Json message = step.kind == K::Reply
                               ? lw::success_message(*target, std::move(value))
                               : Json{{"jsonrpc", "2.0"}, {"id", *target}, {"error", std::move(value)}};
            // The outcome is not looked at: if a cancellation settled the request first, the step
            // passes quietly and the script goes on.
            answer(*target, std::move(message), step.chunks);
            return true;
        }
        case K::Notify:
            write(lw::notification_message(step.method, fill(step.params.value_or(Json::object()), current)),
                  step.chunks);
            return true;
        case K::Request: {
            // Numbers come from one counter for all connections: loops:1, loops:2 and so on. The
            // argument of value_or is evaluated either way, so a step that brings its own id uses
            // up a number too.
            std::string id = step.id.value_or(fmt::format("loops:{}", ++server.request_counter));
            if (!step.name.empty()) {
                std::lock_guard lock(mu);
                // Stored before the request goes out, since the reader may need the name to fill
                // in a rule's value.
                named[step.name] = id;
            }
            write(lw::request_message(id, step.method, fill(step.params.value_or(Json::object()), current)),
                  step.chunks);
            return true;
        }
        case K::AwaitAnswer:
            return await_answer(step, current);
        case K::AwaitClose: {
            std::unique_lock lock(mu);
            if (!cv.wait_for(lock, within(step), [&] { return closed || server.stopping.load(); }))
                step_failed(step, "the client did not close the connection in time");
            return false;
        }
        case K::Sleep: {
            std::unique_lock lock(mu);
            // Waits on the condition variable so that a stop cuts the sleep short. Arriving
            // messages wake it as well, but the predicate sends it back to wait out the rest.
            cv.wait_for(lock, step.duration, [&] { return server.stopping.load(); });
            return true;
        }
        case K::Raw: {
            // The text goes out as it stands, so a script can send broken JSON or half a line; the
            // lock keeps it from landing between the pieces of another message.
            std::lock_guard lock(write_mu);
            (void)send_all(fd.get(), step.newline ? step.text + "\n" : step.text);
            return true;
        }
        case K::Cut:
            ::shutdown(fd.get(), SHUT_RDWR);
            return false;
        case K::Exit:
            server.finish(step.code, false);
            return false;
        case K::Kill:
            server.finish(-9, true);
            return false;
        case K::Cancellation: {
            std::lock_guard lock(mu);
            cancellation = step.text;
            return true;
        }
        case K::Unpublish:
            server.unpublish();
            return true;
        case K::Fatal: {
            const char* file = std::getenv("TAVIX_LOOPS_FATAL_FILE");
            if (!file) {
                step_failed(step, "TAVIX_LOOPS_FATAL_FILE is not set");
                return true;
            }
            // This fd is the file and hides the member of the same name, the client's socket,
            // inside this block.
            auto fd = sys::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (!fd || !sys::write_all(fd->get(), step.text)) step_failed(step, "the fatal file cannot be written");
            return true;
        }
        }
        return true;
    }

    bool expect(const Step& step, std::optional<std::string>& current) {
        std::unique_lock lock(mu);
        // Params may name the request's own id ("$id").
        auto fits = [&](const Incoming& in) {
            if (in.method != step.method) return false;
            if (!step.params) return true;
            // mu is held already, hence fill_locked(). Each candidate is filled with its own id;
            // for a notification "$id" stays as written.
            return contains(in.params, fill_locked(*step.params, in.id));
        };
        // The first fit in order of arrival. Messages that do not fit stay in the inbox for later
        // steps, so steps need not follow the order in which messages came.
        auto match = [&] {
            for (auto it = inbox.begin(); it != inbox.end(); ++it)
                if (fits(*it)) return it;
            return inbox.end();
        };
        // From here until the reset, the reader puts requests of this method into the inbox even
        // where a rule could answer them.
        waiting_for = step.method;
        cv.wait_for(lock, within(step), [&] { return match() != inbox.end() || closed || server.stopping.load(); });
        waiting_for.reset();
        // Searched again because the wait also ends on a close or a timeout. A message that came
        // in before the connection closed still counts.
        auto it = match();
        if (it == inbox.end()) {
            // A stop cuts the wait short, which is no failure of the script.
            if (server.stopping) return false;
            std::string seen;
            // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on "a" + b chains.
            for (const auto& in : inbox) {
                if (in.method != step.method) continue;
                seen += ' ';
                seen += json::to_compact(in.params);
            }
            std::string what = step.method;
            if (step.params) what += fmt::format(" with params {}", json::to_compact(*step.params));
            if (!seen.empty()) seen = fmt::format(" (came:{})", seen);
            lock.unlock();
            step_failed(step, closed ? fmt::format("the connection closed while expecting {}{}", what, seen)
                                     : fmt::format("no {} came in time{}", what, seen));
            return false;
        }
        Incoming got = std::move(*it);
        inbox.erase(it);
        if (got.id) {
            current = got.id;
            if (!step.name.empty()) named[step.name] = *got.id;
        }
        return true;
    }

    bool await_answer(const Step& step, const std::optional<std::string>& current) {
        std::unique_lock lock(mu);
        // The step's name is looked up among the "as" names first; if it is not there, it is taken
        // as the request id itself.
        std::string id = step.name;
        if (auto it = named.find(step.name); it != named.end()) id = it->second;
        cv.wait_for(lock, within(step), [&] { return answers.count(id) || closed || server.stopping.load(); });
        auto it = answers.find(id);
        if (it == answers.end()) {
            if (server.stopping) return false;
            lock.unlock();
            step_failed(step, fmt::format("no answer to {} came", id));
            return false;
        }
        // Copied and left in the map, so that several steps can check the same answer.
        Json answer = it->second;
        std::optional<Json> wanted;
        if (step.value) wanted = fill_locked(*step.value, current);
        lock.unlock();
        if (step.expect_error && !answer.contains("error"))
            step_failed(step, fmt::format("expected an error answer, got {}", json::to_compact(answer)));
        // The result must be equal as a whole, unlike the params of an expect step, which may hold
        // more members. A mismatch is recorded and the script goes on; a missing answer ends it.
        if (wanted && (!answer.contains("result") || answer["result"] != *wanted))
            step_failed(step, fmt::format("expected the result {}, got {}", json::to_compact(*wanted),
                                          json::to_compact(answer)));
        return true;
    }
};

void FakeLoopsServer::State::record(const Json& message) {
    // The list and the transcript are written under one lock, so both show messages from several
    // connections in the same order.
    std::lock_guard lock(mu);
    received.push_back(message);
    if (transcript.valid()) (void)sys::write_all(transcript.get(), lw::frame(message));
}

void FakeLoopsServer::State::publish_project(const fs::path& out) {
    if (!options.publish_projects) return;
    auto paths = lw::server_paths(out);
    if (!paths) return failure("cannot publish in " + out.string() + ": " + paths.error());
    auto d = descriptor;
    // Only the id changes; the endpoint still names the server's one socket, so a client that
    // finds the project's descriptor connects there.
    d.id = paths->id;
    std::unique_lock turn(publish_mu);
    if (auto written = lw::write_descriptor(paths->descriptor, d); !written) return failure(written.error());
    turn.unlock();
    std::lock_guard lock(mu);
    published.push_back(paths->descriptor);
}

void FakeLoopsServer::State::unpublish() {
    std::vector<fs::path> descriptors;
    {
        std::lock_guard lock(mu);
        // Taken out of the list under the lock, so that a later stop() does not remove these paths
        // again. The listener and the connections in use carry on; only the ways to find the
        // server disappear.
        descriptors = std::move(published);
        published.clear();
    }
    descriptors.push_back(paths.descriptor);
    for (const auto& d : descriptors) ::unlink(d.c_str());
    ::unlink(paths.socket.c_str());
}

void FakeLoopsServer::State::failure(std::string text) {
    log("fake-loops", "{}", text);
    std::lock_guard lock(mu);
    failures.push_back(std::move(text));
}

// Runs on a runner thread, so it cannot call stop(), which joins the runners. It signals the stop,
// waits until the acceptor has closed the listener, and only then sets the code: once wait_exit()
// returns one, new connects are refused. If two connections end the server, the first code stays.
void FakeLoopsServer::State::finish(int code, bool killed) {
    if (options.on_exit) options.on_exit(code, killed);
    begin_stop();
    std::unique_lock lock(mu);
    exit_cv.wait(lock, [&] { return listener_closed; });
    if (!exit_code) exit_code = code;
    exit_cv.notify_all();
}

void FakeLoopsServer::State::begin_stop() {
    // Both stop() and a script's exit come here; the exchange lets only the first of them through.
    if (stopping.exchange(true)) return;
    // Nobody reads this byte, so the pipe stays readable and wakes the acceptor and every reader,
    // however many there are.
    char byte = 1;
    (void)!::write(wake_write.get(), &byte, 1);
    std::lock_guard lock(mu);
    for (auto& c : connections) {
        ::shutdown(c->fd.get(), SHUT_RDWR);
        // stopping changes without this lock, so a runner may have tested it just before. Taking
        // mu here makes sure that runner is asleep by the time of the notify and does not miss it.
        std::lock_guard conn_lock(c->mu);
        c->cv.notify_all();
    }
}

void FakeLoopsServer::State::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto conn = std::make_shared<Connection>(*this, sys::Fd(fd));
        std::lock_guard lock(mu);
        // begin_stop() sets stopping before it walks the list under mu. So either that walk finds
        // the new connection, or this test sees the stop and drops it.
        if (stopping) break;
        connections.push_back(conn);
        conn->reader = std::thread([conn] { conn->read_loop(); });
        conn->runner = std::thread([conn] { conn->run_script(); });
    }
    // Nobody listens from here on: a client's connect is refused.
    listener.reset();
    std::lock_guard lock(mu);
    listener_closed = true;
    exit_cv.notify_all();
}

FakeLoopsServer::FakeLoopsServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<FakeLoopsServer>> FakeLoopsServer::start(FakeServerOptions options) {
    auto state = std::make_unique<State>();
    state->paths = TAVIX_TRY(lw::server_paths(options.state_dir));
    const auto& socket_path = state->paths.socket;

    if (!options.transcript.empty()) {
        auto fd = sys::open(options.transcript.native(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (!fd) return fail(fmt::format("open {}: {}", options.transcript.string(), sys::error_text(fd.error())));
        state->transcript = std::move(*fd);
    }

    // A server that comes up takes over the socket path, listens, then publishes.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
        return fail(fmt::format("remove {}: {}", socket_path.string(), sys::error_text(errno)));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal size is refused too, to leave room for the final zero: with the 108 bytes of Linux
    // the longest path is 107. The zeroed addr supplies the terminator.
    if (socket_path.native().size() >= sizeof addr.sun_path)
        return fail("socket path too long: " + socket_path.string());
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket: " + sys::error_text(errno));
    state->listener = sys::Fd(fd);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return fail(fmt::format("bind {}: {}", socket_path.string(), sys::error_text(errno)));
    if (::listen(fd, 16) != 0) return fail("listen: " + sys::error_text(errno));
    // Forked before the acceptor exists, because only the calling thread lives on in a child. The
    // child goes on as the server with the inherited listener; the parent waits and leaves with
    // the child's exit status, or 1 if a signal ended it.
    if (options.fork_after_listen) {
        const pid_t child = ::fork();
        if (child < 0) return fail("fork: " + sys::error_text(errno));
        if (child > 0) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
    }

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return fail("pipe: " + sys::error_text(errno));
    state->wake_read = sys::Fd(wake[0]);
    state->wake_write = sys::Fd(wake[1]);

    // Made after the fork, so the process id is the child's: the first server in process 4321 is
    // fake-4321-1.
    if (options.instance_id.empty()) options.instance_id = fmt::format("fake-{}-{}", ::getpid(), ++g_starts);
    state->descriptor = lw::ServerDescriptor{.protocol_version = options.protocol_version,
                                             .id = state->paths.id,
                                             .instance_id = options.instance_id,
                                             .pid = options.pid.value_or(static_cast<std::uint32_t>(::getpid())),
                                             .endpoint = socket_path};
    TAVIX_TRY_VOID(lw::write_descriptor(state->paths.descriptor, state->descriptor));
    // In place before the acceptor starts, since the connections read the options without a lock.
    state->options = std::move(options);

    // The thread keeps a plain pointer: moving the unique_ptr into the server below does not move
    // the State itself.
    auto* raw = state.get();
    state->acceptor = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<FakeLoopsServer>(new FakeLoopsServer(std::move(state)));
}

FakeLoopsServer::~FakeLoopsServer() {
    stop();
}

const lw::ServerPaths& FakeLoopsServer::paths() const {
    return state_->paths;
}
const lw::ServerDescriptor& FakeLoopsServer::descriptor() const {
    return state_->descriptor;
}

void FakeLoopsServer::stop() {
    {
        std::lock_guard lock(state_->mu);
        if (state_->joined) return;
        state_->joined = true;
    }
    state_->begin_stop();
    // The acceptor is joined first; once it has ended no connection can be added, and the copy
    // below is complete.
    if (state_->acceptor.joinable()) state_->acceptor.join();
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(state_->mu);
        connections = state_->connections;
    }
    // Joined without holding mu, which threads on their way out may still need, for example in
    // record() or failure().
    for (auto& c : connections) {
        if (c->reader.joinable()) c->reader.join();
        if (c->runner.joinable()) c->runner.join();
    }
    bool ended_by_script = false;
    {
        // Read after the joins, so an exit step that was still under way has set its code by now.
        std::lock_guard lock(state_->mu);
        ended_by_script = state_->exit_code.has_value();
    }
    // A server that the script ended leaves its socket and descriptors behind, as a dead one
    // does; one that is stopped takes its project publications away.
    if (!ended_by_script) {
        ::unlink(state_->paths.socket.c_str());
        std::lock_guard lock(state_->mu);
        for (const auto& d : state_->published) ::unlink(d.c_str());
        state_->published.clear();
    }
}

std::optional<int> FakeLoopsServer::wait_exit(std::chrono::milliseconds within) {
    std::unique_lock lock(state_->mu);
    // Empty when the time runs out before the script ends the server; stop() alone sets no code.
    state_->exit_cv.wait_for(lock, within, [&] { return state_->exit_code.has_value(); });
    return state_->exit_code;
}

std::vector<Json> FakeLoopsServer::received() const {
    std::lock_guard lock(state_->mu);
    return state_->received;
}

std::vector<std::string> FakeLoopsServer::failures() const {
    std::lock_guard lock(state_->mu);
    return state_->failures;
}

bool FakeLoopsServer::wait_closed(std::chrono::milliseconds limit) const {
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(state_->mu);
        connections = state_->connections;
    }
    // One deadline for all connections, so the limit bounds the whole call. With no connection yet
    // the result is true at once, and those accepted later are not waited for.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (auto& c : connections) {
        std::unique_lock lock(c->mu);
        if (!c->cv.wait_until(lock, until, [&] { return c->closed; })) return false;
    }
    return true;
}

std::size_t FakeLoopsServer::connections() const {
    std::lock_guard lock(state_->mu);
    return state_->connections.size();
}

} // namespace tavix::testing::loops
