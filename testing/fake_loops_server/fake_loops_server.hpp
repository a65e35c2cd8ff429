#pragma once
// A fake model server for tests: it publishes itself for a state directory as every model
// server does (socket in the private runtime directory, then the descriptor), speaks
// newline-delimited JSON-RPC 2.0 on a real Unix socket, keeps the protocol's answer rules
// (order, -32600/-32601/-32602, cancellation) and otherwise answers from a script
// (script.hpp). Runs in the test's process on its own threads, or as a child process
// through the tavix-fake-loops-server program.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/wire/loops_wire/message.hpp"
#include "studio/wire/loops_wire/server_location.hpp"
#include "testing/fake_loops_server/line_client.hpp"
#include "testing/fake_loops_server/script.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavix::testing::loops {

struct FakeServerOptions {
    std::filesystem::path state_dir;
    Script script;
    std::string instance_id; // empty: one of our own, different for every start
    std::uint32_t protocol_version = studio::loops_wire::kProtocolVersion;
    std::optional<std::uint32_t> pid;               // what the descriptor and "hello" say; default this process
    std::chrono::milliseconds default_wait{20'000}; // for "expect" and "await-*" without "within"
    // Called for "exit" and "kill"; a child process ends there. Without it the server stops
    // serving and wait_exit() reports the code.
    std::function<void(int code, bool killed)> on_exit;
    std::filesystem::path transcript; // when set, every message received is appended as a line
    // A model server publishes itself in the store folder ("out") of every project it opens,
    // naming the same socket; the descriptor is removed again when the server stops.
    bool publish_projects = true;
    // As a daemonising server does: fork once the socket listens, the child serving (and
    // naming its own pid) while the parent only waits for it. For the child program only: a
    // process with threads must not fork.
    bool fork_after_listen = false;
    // Asked, on the connection's reader thread, for every request that no step or rule names
    // (but "hello" and "project.open"): an object holding "result" or "error", or none to leave
    // the request unanswered. It makes every method a known one, so tests can answer methods
    // the script language cannot (answers that change during a test, or echo the params).
    using Answerer = std::function<std::optional<Json>(const std::string& method, const Json& params)>;
    Answerer answerer;
    // Requests of these methods are taken and never answered, as by a server that keeps a
    // call waiting; the script and the answerer are not asked about them.
    std::set<std::string, std::less<>> unanswered;
};

class FakeLoopsServer {
public:
    [[nodiscard]] static Result<std::unique_ptr<FakeLoopsServer>> start(FakeServerOptions options);
    ~FakeLoopsServer();
    FakeLoopsServer(const FakeLoopsServer&) = delete;
    FakeLoopsServer& operator=(const FakeLoopsServer&) = delete;

    const studio::loops_wire::ServerPaths& paths() const;
    const studio::loops_wire::ServerDescriptor& descriptor() const;

    // Stops serving: closes the socket and every connection and joins the threads.
    void stop();

    // The code of a script's "exit" (-9 for "kill") once the server ended that way.
    std::optional<int> wait_exit(std::chrono::milliseconds within);

    // Every message received from clients, in arrival order (chunked ones also joined).
    std::vector<Json> received() const;
    // Script steps that did not go as written, and lines that were no usable message.
    std::vector<std::string> failures() const;
    std::size_t connections() const;
    // Blocks until every connection accepted so far has been closed by its client (or the
    // server stopped); false only if `limit` passed first.
    bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    struct State;

private:
    explicit FakeLoopsServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace tavix::testing::loops
