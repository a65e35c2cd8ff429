/*
 * Runs an MCP session between an agent on standard input and output and a Studio instance reached
 * over HTTP. One thread reads messages in Session::run(), asks reach() for a live Studio before
 * handling a request, and either relays the line or answers it locally; a second thread drives the
 * io_context on which handshakes and relays run. The reading thread waits for a handshake but not
 * for a relay, so replies can come back in another order than their requests. A failed relay
 * reports back through the shared closed flag, and the next request then makes reach() look for an
 * instance again.
 */
#include "studio/core/launcher/bridge.hpp"

#include "common/text.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/launcher/answers.hpp"
#include "studio/core/launcher/http.hpp"
#include "studio/core/update/check.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::launcher {
namespace asio = boost::asio;
using json::Json;

namespace {

std::mutex g_stdout;

constexpr std::string_view kPrefix = "tavix-studio mcp: ";
constexpr std::string_view kListChanged = R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";
constexpr std::string_view kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
// Sent for the launcher's own use under its own id; the reply is kept in Studio::tools and not
// passed to the agent.
constexpr std::string_view kOwnToolsList = R"({"id":"tavix-studio-mcp","jsonrpc":"2.0","method":"tools/list"})";

bool blank(std::string_view s) {
    for (unsigned char c : s)
        if (!std::isspace(c)) return false;
    return true;
}

std::optional<std::string> method_of(const Json& message) {
    if (message.is_object() && message.contains("method") && message["method"].is_string())
        return message["method"].get<std::string>();
    return std::nullopt;
}

// A path that breaks off anywhere, or ends in something other than a string, gives none instead of
// an exception.
std::optional<std::string> text_at(const Json& value, const char* pointer) {
    const Json::json_pointer at(pointer);
    if (!value.contains(at) || !value.at(at).is_string()) return std::nullopt;
    return value.at(at).get<std::string>();
}

// "10s", "1.5s", "300ms": a duration as people read it.
std::string duration_text(std::chrono::milliseconds d) {
    // Whole seconds are tested first, so 0 gives 0s; 300 fails that test and gives 300ms, and 1500
    // falls through both and gives 1500 / 1000.0 = 1.5s.
    if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
    if (d.count() < 1000) return fmt::format("{}ms", d.count());
    return fmt::format("{}s", static_cast<double>(d.count()) / 1000.0);
}

struct Studio {
    std::string project_dir;
    std::uint16_t port = 0;
    std::optional<std::string> session_id;
    std::optional<std::string> protocol_version;
    Json tools;
    // Shared with the relays started on this session, since a relay can outlast the Studio object.
    // A late failure then marks the session it belonged to and not the one that has taken its
    // place.
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
    std::optional<Pump> pump;
};

struct Opened {
    Studio studio;
    Json answer;
};

Failed failed(std::string message) {
    return Failed{true, std::move(message), false};
}

// Shakes hands in three posts: the agent's initialize line, notifications/initialized and a
// tools/list. They share one absolute deadline: with 10 s in all, an initialize that takes 7 s
// leaves 3 s for the other two. A failure at any step returns no Studio, and the local one is
// destroyed together with a pump already started.
asio::awaitable<std::expected<Opened, Failed>> open_studio(registry::Holder holder, std::string init_line,
                                                           Receiver relayed, Deadline deadline) {
    const std::uint16_t port = holder.entry.port;
    auto first = co_await post(port, std::nullopt, std::nullopt, init_line, {}, deadline, EmptyReply::Counts);
    if (!first) co_return std::unexpected(first.error());
    if (first->status < 200 || first->status > 299)
        co_return std::unexpected(failed("Studio refused MCP initialize with " + first->status_text));
    auto answer = first->answer();
    if (!answer) co_return std::unexpected(failed("Studio did not answer MCP initialize"));

    Studio studio;
    studio.project_dir = lossy_utf8(holder.project.string());
    studio.port = port;
    // The header wins over the session id in the body, but only when it is printable, as the id
    // goes out again with each later post.
    if (auto header = first->header("mcp-session-id"); header && printable(*header))
        studio.session_id = *header;
    else
        studio.session_id = text_at(*answer, "/result/sessionId");
    studio.protocol_version = text_at(*answer, "/result/protocolVersion");
    // Without a session id no pump runs, and only a failed relay can then show that the instance
    // is gone.
    if (studio.session_id)
        studio.pump.emplace(start_pump(co_await asio::this_coro::executor, port, *studio.session_id, relayed));

    auto second =
        co_await post(port, studio.session_id, studio.protocol_version, std::string(kInitialized), {}, deadline);
    if (!second) co_return std::unexpected(second.error());
    if (second->status < 200 || second->status > 299)
        co_return std::unexpected(failed("Studio refused MCP initialization with " + second->status_text));

    auto third =
        co_await post(port, studio.session_id, studio.protocol_version, std::string(kOwnToolsList), {}, deadline);
    if (!third) co_return std::unexpected(third.error());
    auto listed = third->answer();
    const Json::json_pointer tools_at("/result/tools");
    if (!listed || !listed->contains(tools_at)) co_return std::unexpected(failed("Studio did not list its tools"));
    studio.tools = listed->at(tools_at);
    co_return Opened{std::move(studio), std::move(*answer)};
}

// Owns the connection state and the thread that runs io_. studio_, advertised_ and init_line_ are
// used by the reading thread alone, without a lock; work on io_ gets copies of what it needs.
class Session {
public:
    explicit Session(Options options)
        : options_(std::move(options)), guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

    ~Session() {
        studio_.reset();
        guard_.reset();
        // stop() makes io_.run() return without waiting for relays in flight. The join has to
        // follow, because destroying a std::thread that is still joinable ends the process.
        io_.stop();
        thread_.join();
    }

    [[nodiscard]] Status run(const ReadLine& read);

private:
    void write(std::string_view line) const { options_.write(line); }
    Receiver relayed() const {
        auto write = options_.write;
        return [write](const std::string& text) { write(one_line(text)); };
    }
    [[nodiscard]] std::expected<std::optional<Json>, mcp::ToolError> reach();
    void relay(std::string line, std::optional<Json> id);

    Options options_;
    asio::io_context io_;
    // Keeps io_.run() from returning while no relay or handshake is pending.
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::string init_line_;
    std::optional<Studio> studio_;
    // The tool list the agent is taken to know, kept after a Studio is lost so that the next one
    // can be compared with it.
    std::optional<Json> advertised_;
    // Declared last because the constructor starts it on io_, and members are initialised in
    // declaration order.
    std::thread thread_;
};

// A returned value is the initialize answer of a session opened just now. An empty optional means
// either that the current session still stands or that no instance holds the project; the caller
// tells these apart by studio_. An error means that the lookup or the handshake failed, and
// studio_ is then empty.
std::expected<std::optional<Json>, mcp::ToolError> Session::reach() {
    if (studio_) {
        if (studio_->closed->load()) {
            studio_.reset();
        } else if (!studio_->pump || !studio_->pump->ended()) {
            return std::optional<Json>{};
        } else {
            studio_.reset();
        }
    }
    // Looked up afresh whenever there is no live session, so an instance started in the middle of
    // the agent's session can be picked up at its next request.
    std::optional<registry::Holder> holder;
    try {
        holder = options_.find_holder();
    } catch (const std::exception& e) {
        return std::unexpected(mcp::ToolError{e.what(), mcp::hint::kNothingReached, mcp::FailureClass::Unavailable});
    }
    if (!holder) return std::optional<Json>{};

    const auto deadline = std::chrono::steady_clock::now() + options_.open_timeout;
    std::expected<Opened, Failed> opened = std::unexpected(Failed{});
    try {
        // get() blocks the reading thread until the handshake on io_ is done and rethrows what the
        // coroutine threw. Calling this from the io_ thread would deadlock.
        opened = asio::co_spawn(io_, open_studio(*holder, init_line_, relayed(), deadline), asio::use_future).get();
    } catch (const std::exception& e) {
        return std::unexpected(mcp::ToolError{e.what(), mcp::hint::kNothingReached, mcp::FailureClass::Unavailable});
    }
    if (!opened) {
        if (opened.error().timed_out)
            return std::unexpected(
                mcp::ToolError{"Studio did not answer MCP initialize within " + duration_text(options_.open_timeout),
                               mcp::hint::kTimedOut, mcp::FailureClass::TimedOut});
        return std::unexpected(
            mcp::ToolError{opened.error().message, mcp::hint::kNothingReached, mcp::FailureClass::Unavailable});
    }
    // During the agent's initialize advertised_ is still empty, so this notification cannot
    // precede that answer.
    if (advertised_ && *advertised_ != opened->studio.tools) write(kListChanged);
    advertised_ = opened->studio.tools;
    studio_ = std::move(opened->studio);
    return std::optional<Json>{std::move(opened->answer)};
}

// Needs studio_ to be set. The post is only queued here, and its reply is written from the io_
// thread through the receiver; a message without an id gets an empty receiver.
void Session::relay(std::string line, std::optional<Json> id) {
    auto write = options_.write;
    auto closed = studio_->closed;
    Receiver receiver = id ? relayed() : Receiver{};
    // Must stay without captures: parameters are moved into the coroutine frame, while captures
    // would sit in a closure that is gone once relay() returns.
    auto task = [](std::string line, std::optional<Json> id, std::uint16_t port, std::optional<std::string> session,
                   std::optional<std::string> version, Receiver receiver, std::function<void(std::string_view)> write,
                   std::shared_ptr<std::atomic<bool>> closed) -> asio::awaitable<void> {
        auto got = co_await post(port, std::move(session), std::move(version), std::move(line), std::move(receiver),
                                 std::nullopt);
        if (got) co_return;
        // Set before the error is written, so that a request the agent sends on seeing it already
        // finds the session closed.
        closed->store(true);
        if (!id) co_return;
        const auto& f = got.error();
        write(answers::rpc_error_json(*id, -32603,
                                      mcp::ToolError{"Studio connection ended: " + f.message,
                                                     f.delivered ? mcp::hint::kUnavailable : mcp::hint::kNothingReached,
                                                     mcp::FailureClass::Unavailable}));
    };
    asio::co_spawn(io_,
                   task(std::move(line), std::move(id), studio_->port, studio_->session_id, studio_->protocol_version,
                        std::move(receiver), write, closed),
                   [](std::exception_ptr error) {
                       if (!error) return;
                       // A relay that broke leaves the session in no state to go on.
                       std::string text;
                       try {
                           std::rethrow_exception(error);
                       } catch (const std::exception& e) {
                           text = e.what();
                       }
                       std::fprintf(stderr, "%sMCP forwarding task failed: %s\n", kPrefix.data(), text.c_str());
                       // _exit() flushes no stdio buffers and runs no destructors; ~Session()
                       // could not join this thread from within itself.
                       std::fflush(stderr);
                       ::_exit(1);
                   });
}

Status Session::run(const ReadLine& read) {
    auto first = TAVIX_TRY(next_message(read, options_.write));
    if (std::holds_alternative<EndOfInput>(first)) return {};
    auto& init = std::get<Message>(first);
    if (method_of(init.value) != std::optional<std::string>("initialize"))
        return fail("MCP session did not start with initialize");
    // Must be set before reach(), which sends this line to each instance it opens, so a later
    // instance sees the same initialize.
    init_line_ = init.line;

    Json answer;
    auto reached = reach();
    // An instance that cannot be reached does not end the session: the reason goes to stderr and
    // the agent gets the launcher's own welcome.
    if (!reached) {
        std::fprintf(stderr, "%s%s\n", kPrefix.data(), reached.error().tagged().c_str());
        std::fflush(stderr);
        answer = answers::welcome(init.value);
    } else if (!*reached) {
        answer = answers::welcome(init.value);
    } else {
        answer = answers::advertising_list_changed(std::move(**reached));
    }
    answer = answers::with_notice(std::move(answer), options_.newer_release ? options_.newer_release() : std::nullopt);
    write(json::to_compact(answer));
    if (!advertised_) advertised_ = answers::listed_alone(init_line_);

    // Checked but not relayed, because open_studio() sends its own to each instance.
    auto second = TAVIX_TRY(next_message(read, options_.write));
    if (std::holds_alternative<EndOfInput>(second)) return {};
    if (method_of(std::get<Message>(second).value) != std::optional<std::string>("notifications/initialized"))
        return fail("MCP initialize was not followed by notifications/initialized");

    for (;;) {
        auto next = TAVIX_TRY(next_message(read, options_.write));
        if (std::holds_alternative<EndOfInput>(next)) return {};
        auto& message = std::get<Message>(next);
        std::optional<Json> id;
        // A request has both members. Notifications and the agent's own responses leave id empty:
        // they do not trigger reach() and are dropped while there is no Studio.
        if (message.value.is_object() && message.value.contains("id") && message.value.contains("method"))
            id = message.value["id"];
        if (id) {
            auto got = reach();
            if (!got) {
                write(answers::rpc_error_json(*id, -32603, got.error()));
                continue;
            }
        }
        if (!studio_) {
            if (!id) continue;
            // The agent now gets the launcher's own list, so the next Studio is compared with
            // that.
            if (method_of(message.value) == std::optional<std::string>("tools/list"))
                advertised_ = answers::listed_alone(init_line_);
            write(answers::answer_alone(*id, message.value, init_line_));
            continue;
        }
        relay(bind_project(message.line, message.value, studio_->project_dir), std::move(id));
    }
}

// Standard input line by line through an 8192-byte buffer. A line that is not UTF-8 is a
// read error.
ReadLine stdin_reader() {
    struct State {
        std::string pending;
        bool ended = false;
    };
    // A std::function can be copied, and through the shared pointer its copies go on from the same
    // pending bytes.
    auto state = std::make_shared<State>();
    return [state]() -> Result<std::optional<std::string>> {
        for (;;) {
            // Buffered lines are served before the next read: input of a, a newline, b and then
            // end of input gives a, then b, then none.
            if (auto nl = state->pending.find('\n'); nl != std::string::npos) {
                std::string line = state->pending.substr(0, nl);
                state->pending.erase(0, nl + 1);
                if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
                return std::optional<std::string>{std::move(line)};
            }
            if (state->ended) {
                if (state->pending.empty()) return std::optional<std::string>{};
                std::string line = std::move(state->pending);
                state->pending.clear();
                if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
                return std::optional<std::string>{std::move(line)};
            }
            char buffer[8192];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(std::strerror(errno));
            if (got == 0)
                state->ended = true;
            else
                state->pending.append(buffer, static_cast<std::size_t>(got));
        }
    };
}

} // namespace

void emit(std::string_view text) {
    std::lock_guard hold(g_stdout);
    std::string line(text);
    line += '\n';
    (void)!std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string one_line(std::string_view text) {
    if (text.find_first_of("\r\n") == std::string_view::npos) return std::string(text);
    try {
        // ordered_json keeps the members in the order received, and dump() escapes line breaks
        // inside strings, so the result has none.
        return nlohmann::ordered_json::parse(text).dump();
    } catch (const nlohmann::json::exception&) {
        // Not JSON: still one line, never two.
        std::string flat(text);
        for (auto& c : flat)
            if (c == '\r' || c == '\n') c = ' ';
        return flat;
    }
}

// Only a tools/call whose params and arguments are objects is rewritten; absent arguments are
// created, and a _project the agent supplied is overwritten. Any other line goes on byte for byte.
std::string bind_project(std::string_view line, const Json& message, std::string_view project_dir) {
    if (method_of(message) != std::optional<std::string>("tools/call")) return std::string(line);
    if (!message.contains("params") || !message["params"].is_object()) return std::string(line);
    Json bound = message;
    Json& params = bound["params"];
    if (!params.contains("arguments")) params["arguments"] = Json::object();
    if (!params["arguments"].is_object()) return std::string(line);
    params["arguments"]["_project"] = lossy_utf8(project_dir);
    return json::to_compact(bound);
}

std::optional<std::string> newer_release() {
    // Tested first so that a run without bundled resources does not use up the one-time notice.
    if (!host_paths::bundled_resource_dir()) return std::nullopt;
    auto data = host_paths::default_data_dir();
    if (!data) return std::nullopt;
    return update::take_notice(*data, update::Audience::Mcp);
}

Result<std::variant<Message, EndOfInput>> next_message(const ReadLine& read,
                                                       const std::function<void(std::string_view)>& write) {
    for (;;) {
        auto line = TAVIX_TRY(read());
        if (!line) return EndOfInput{};
        if (blank(*line)) continue;
        auto parsed = json::parse(*line);
        if (parsed) return Message{std::move(*line), std::move(*parsed)};
        // The id is null because none can be read from a line that does not parse.
        write(answers::rpc_error_json(nullptr, -32700,
                                      mcp::ToolError{"parse error: " + parsed.error().to_string(),
                                                     mcp::hint::kMalformed, mcp::FailureClass::Malformed}));
    }
}

Status bridge(const ReadLine& read, Options options) {
    Session session(std::move(options));
    return session.run(read);
}

int run() {
    auto launch = host_paths::launch_dir();
    if (!launch) {
        std::fprintf(stderr, "%s%s\n", kPrefix.data(), launch.error().c_str());
        return 1;
    }
    Options options;
    // The folder is fixed at launch, while the registry is asked again at each call.
    options.find_holder = [folder = *launch] { return registry::holder(folder); };
    options.newer_release = newer_release;
    options.write = emit;
    auto ended = bridge(stdin_reader(), std::move(options));
    if (!ended) {
        std::fprintf(stderr, "%s%s\n", kPrefix.data(), ended.error().c_str());
        std::fflush(stderr);
        return 1;
    }
    return 0;
}

} // namespace tavix::studio::launcher
