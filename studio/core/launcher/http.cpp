/*
 * Each exchange opens its own TCP stream with connect, writes one request, reads the response
 * header and drains the body through read_body, whose callback either feeds an Sse splitter or
 * gathers plain text. post hands its awaiter a Reply or a Failed, while pump_notifications runs
 * detached and reports its end only through a flag in Pump::State. That state is shared by the
 * coroutine, its completion handler and the Pump handle, so the last of them keeps it alive.
 * Receivers run inline between reads, so a slow one delays the next read.
 */
#include "studio/core/launcher/http.hpp"

#include "common/text.hpp"
#include "studio/core/launcher/sse.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/http/write.hpp>

#include <cctype>

namespace tavix::studio::launcher {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// The check is per byte: "é" fails because its UTF-8 bytes 0xc3 and 0xa9 both lie above 0x7e.
// Empty text passes.
bool printable(std::string_view text) {
    for (unsigned char c : text)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

namespace {

// A plain reply is one JSON-RPC message; an instance that sends more is refused here rather
// than held in memory.
constexpr std::uint64_t kMaxPlainBody = std::uint64_t{64} << 20;
// 65,536 bytes. A longer response header makes the header read fail, for the POST and the GET
// alike.
constexpr std::uint32_t kMaxHeader = 64u << 10;
// 16,384 bytes, the most that one call of on_piece can receive.
constexpr std::size_t kChunk = 16u << 10;

// For text that is all spaces, a reaches the size and b stops at a, so the result is empty and b -
// a cannot wrap. The casts matter because isspace is undefined for negative values.
std::string trimmed(std::string s) {
    std::size_t a = 0;
    while (a < s.size() && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    std::size_t b = s.size();
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Only the presence of the two members counts, so a null id still makes a request. Text that does
// not parse, and an array of messages, do not.
bool is_request(std::string_view body) {
    auto parsed = json::parse(body);
    return parsed && parsed->is_object() && parsed->contains("id") && parsed->contains("method");
}

struct Connected {
    std::shared_ptr<beast::tcp_stream> stream;
};

// Writes timed_out only when connecting fails, so the caller must set it to false first.
asio::awaitable<std::expected<Connected, std::string>> connect(std::uint16_t port, const Deadline& deadline,
                                                               bool& timed_out) {
    auto executor = co_await asio::this_coro::executor;
    auto stream = std::make_shared<beast::tcp_stream>(executor);
    // The expiry is an absolute time that stays on the stream, so one deadline covers connecting,
    // writing and every later read together.
    if (deadline) stream->expires_at(*deadline);
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    co_await stream->async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        timed_out = ec == beast::error::timeout;
        co_return std::unexpected(ec.message());
    }
    co_return Connected{std::move(stream)};
}

// Reads the body piece by piece into `on_piece`. Error: the library's text.
asio::awaitable<beast::error_code> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                             bhttp::response_parser<bhttp::buffer_body>& parser,
                                             const std::function<bool(std::string_view)>& on_piece) {
    std::vector<char> piece(kChunk);
    while (!parser.is_done()) {
        // The parser advances this pointer and lowers the size as it fills the piece, so both must
        // be set again before each read.
        parser.get().body().data = piece.data();
        parser.get().body().size = piece.size();
        beast::error_code ec;
        co_await bhttp::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        // need_buffer says that the piece is full while the body goes on. It is the normal end of
        // a round, not a failure.
        if (ec == bhttp::error::need_buffer) ec = {};
        // size now holds the room left over: with 16,000 of 16,384 bytes still free, 384 arrived.
        const std::size_t got = piece.size() - parser.get().body().size;
        // Bytes are handed over before ec is looked at, so those that came along with an error are
        // not lost. A callback that returns false ends the read as body_limit, whatever its reason
        // was.
        if (got > 0 && !on_piece(std::string_view(piece.data(), got))) co_return bhttp::error::body_limit;
        if (ec) co_return ec;
    }
    co_return beast::error_code{};
}

} // namespace

// The first matching header wins when a name is repeated. The length test comes first so that the
// inner loop can index both strings with one counter.
std::optional<std::string> Reply::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i)
            same =
                std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return value;
    }
    return std::nullopt;
}

// Messages that do not parse are skipped, as are notifications, which carry neither member.
std::optional<json::Json> Reply::answer() const {
    for (const auto& text : messages) {
        auto parsed = json::parse(text);
        if (parsed && parsed->is_object() && (parsed->contains("result") || parsed->contains("error")))
            return std::move(*parsed);
    }
    return std::nullopt;
}

// The phrase comes from Beast's own table for the code, not from the status line the server sent.
std::string status_display(unsigned status) {
    const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

// Failed.delivered is false until the connection stands and true from the write onward. Even a
// write that broke off may have reached the instance, so the caller cannot take the request as not
// done.
asio::awaitable<std::expected<Reply, Failed>> post(std::uint16_t port, std::optional<std::string> session_id,
                                                   std::optional<std::string> protocol_version, std::string body,
                                                   Receiver receiver, Deadline deadline, EmptyReply empty) {
    bhttp::request<bhttp::string_body> request;
    // Building the message can throw, for instance on a header value that is too long. Nothing has
    // been sent at this point, hence delivered = false.
    try {
        request.method(bhttp::verb::post);
        request.target("/operator");
        // Beast writes HTTP/1.1 as 11.
        request.version(11);
        request.set(bhttp::field::host, "127.0.0.1");
        request.set(bhttp::field::content_type, "application/json");
        request.set(bhttp::field::accept, "application/json, text/event-stream");
        if (session_id) request.set("mcp-session-id", *session_id);
        if (protocol_version) request.set("mcp-protocol-version", *protocol_version);
        // Copied rather than moved, because is_request reads body again below.
        request.body() = body;
        request.prepare_payload();
    } catch (const std::exception& e) {
        co_return std::unexpected(Failed{false, e.what()});
    }

    bool timed_out = false;
    auto connected = co_await connect(port, deadline, timed_out);
    if (!connected) co_return std::unexpected(Failed{false, connected.error(), timed_out});
    auto stream = std::move(connected->stream);

    beast::error_code ec;
    co_await bhttp::async_write(*stream, request, asio::redirect_error(asio::use_awaitable, ec));
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::buffer_body> parser;
    parser.header_limit(kMaxHeader);
    // Lifts Beast's default limit, which would cut off a long event stream. Plain bodies are held
    // to kMaxPlainBody by the callback further down.
    parser.body_limit(boost::none);
    // Skipped after a failed write, so that ec still holds the write's error.
    if (!ec) co_await bhttp::async_read_header(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(Failed{true, ec.message(), ec == beast::error::timeout});

    const bool expects_answer = is_request(body);
    Reply reply;
    const auto& head = parser.get();
    reply.status = head.result_int();
    reply.status_text = status_display(reply.status);
    for (const auto& field : head)
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    const auto content_type = reply.header("Content-Type");
    // A prefix match, so "text/event-stream; charset=utf-8" counts too. A reply with no
    // Content-Type is read as a plain body.
    const bool event_stream =
        content_type && printable(*content_type) && content_type->starts_with("text/event-stream");

    if (event_stream) {
        Sse sse;
        auto on_event = [&](const std::string&, const std::string& data) {
            if (receiver) receiver(data);
            reply.messages.push_back(data);
        };
        ec = co_await read_body(*stream, buffer, parser, [&](std::string_view piece) {
            sse.feed(piece, on_event);
            return true;
        });
        // A stream that breaks after the answer has arrived is still a success, since nothing more
        // is needed from it.
        if (ec) {
            if (reply.answer()) co_return reply;
            co_return std::unexpected(Failed{true, ec.message(), ec == beast::error::timeout});
        }
        // A notification expects no answer, so its stream may end without one. The `empty`
        // argument plays no part on this path.
        if (expects_answer && !reply.answer()) co_return std::unexpected(Failed{true, std::string(kClosedReply)});
        co_return reply;
    }

    std::string whole;
    ec = co_await read_body(*stream, buffer, parser, [&](std::string_view piece) {
        // Tested before appending, so whole never grows past 67,108,864 bytes; a body of exactly
        // that size is accepted.
        if (whole.size() + piece.size() > kMaxPlainBody) return false;
        whole.append(piece);
        return true;
    });
    if (ec) co_return std::unexpected(Failed{true, ec.message(), ec == beast::error::timeout});
    // Decoding waits for the whole body, so a character split between two pieces is joined first.
    std::string text = trimmed(lossy_utf8(whole));
    if (!text.empty()) {
        // The receiver must run before the move on the next line, which takes the text away.
        if (receiver) receiver(text);
        reply.messages.push_back(std::move(text));
    } else if (expects_answer && empty == EmptyReply::Fails) {
        // An empty plain reply would leave the agent waiting for an answer that never comes.
        co_return std::unexpected(Failed{true, std::string(kClosedReply)});
    }
    // An HTTP error status also ends here as a Reply; judging it is left to the caller.
    co_return reply;
}

// ended is atomic because the handle may be asked from another thread than the executor's.
struct Pump::State {
    std::atomic<bool> ended{false};
    asio::any_io_executor executor;
    std::shared_ptr<beast::tcp_stream> stream; // touched only on the executor's thread
    bool stopped = false;                      // likewise
};

Pump::~Pump() {
    // A handle that was moved from holds no state and has nothing to stop.
    if (!state_) return;
    auto state = state_;
    // The work is posted because stream and stopped belong to the executor's thread. The
    // destructor does not wait for it, so the receiver may still be called until this step has
    // run, and what it uses must last that long.
    asio::post(state->executor, [state] {
        // Set even when there is no stream yet: a coroutine still connecting sees the flag once it
        // resumes, and leaves.
        state->stopped = true;
        if (state->stream) {
            beast::error_code ignored;
            state->stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
            // Wakes a pending read or write, which then completes with an error and lets the
            // coroutine finish.
            state->stream->cancel();
        }
    });
}

bool Pump::ended() const {
    return state_->ended.load();
}

namespace {
// Connects without a deadline, since the stream may stay silent for as long as the session lasts.
// After each await up to the header, stopped is tested again, because the handle may have been
// dropped in the meantime.
asio::awaitable<void> pump_notifications(std::shared_ptr<Pump::State> state, std::uint16_t port, std::string session_id,
                                         Receiver receiver) {
    bool timed_out = false;
    auto connected = co_await connect(port, std::nullopt, timed_out);
    if (!connected || state->stopped) co_return;
    // From here on the destructor can reach the stream and cancel what is pending on it.
    state->stream = connected->stream;
    auto& stream = *state->stream;
    // The POST's body type with no body and no length: the same bytes as an empty body, and one
    // writer compiled for both requests.
    bhttp::request<bhttp::string_body> request{bhttp::verb::get, "/operator", 11};
    request.set(bhttp::field::host, "127.0.0.1");
    request.set(bhttp::field::accept, "text/event-stream");
    request.set("mcp-session-id", session_id);
    beast::error_code ec;
    co_await bhttp::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || state->stopped) co_return;
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::buffer_body> parser;
    parser.header_limit(kMaxHeader);
    parser.body_limit(boost::none);
    co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || state->stopped) co_return;
    const unsigned status = parser.get().result_int();
    if (status < 200 || status > 299) co_return;
    Sse sse;
    // The result is dropped: a normal end, an error and a stop all finish the coroutine alike.
    // Returning false on stopped keeps data already received from reaching the receiver.
    co_await read_body(stream, buffer, parser, [&](std::string_view piece) {
        if (state->stopped) return false;
        sse.feed(piece, [&](const std::string&, const std::string& data) { receiver(data); });
        return true;
    });
}
} // namespace

// The receiver must hold a function, as the pump calls it without testing it.
Pump start_pump(asio::any_io_executor executor, std::uint16_t port, std::string session_id, Receiver receiver) {
    auto state = std::make_shared<Pump::State>();
    state->executor = executor;
    // The completion handler runs on a normal return and on an exception alike, so ended becomes
    // true either way. The exception itself is discarded.
    asio::co_spawn(executor, pump_notifications(state, port, std::move(session_id), std::move(receiver)),
                   [state](std::exception_ptr) { state->ended = true; });
    return Pump(state);
}

} // namespace tavix::studio::launcher
