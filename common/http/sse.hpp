#pragma once
// Server-sent events (the text/event-stream format) over a streamed response.
#include "common/http/server.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::http::sse {

// Proxies and browsers drop event streams that stay silent for long; a comment this often
// keeps them open.
inline constexpr std::chrono::milliseconds kKeepAliveEvery{15'000};

struct Event {
    // May hold line breaks: each line becomes one "data:" line. None writes no data line, so
    // the client dispatches nothing: an event that only sets the reconnect delay.
    std::optional<std::string_view> data{};
    std::string_view event{}; // "" leaves the type out ("message" for the client)
    std::string_view id{};    // "" leaves the id out
    std::optional<std::chrono::milliseconds> retry{};
};

// The event's text, ending with the blank line that dispatches it. A line break inside
// `event` or `id` would forge fields, so each becomes a space; CR, LF and CRLF in `data`
// all end a line (the client reads every one of them as a line end).
std::string format(const Event& event);

// A comment line, ignored by clients: ": {text}\n\n" (line breaks become spaces).
std::string comment(std::string_view text);

// The response headers of an event stream.
Headers stream_headers();

// The id the client last received, from "Last-Event-ID", when it sent one.
std::optional<std::string> last_event_id(const Request& request);

// Writes events to one client. Copies share the stream; any thread may use them.
class Writer {
public:
    // Answers `reply` with 200, the event-stream headers and then `extra` (for example a
    // session header), and sends a keep-alive comment whenever `keep_alive` passes without
    // an event (zero: never).
    static Writer start(Reply reply, Headers extra = {}, std::chrono::milliseconds keep_alive = kKeepAliveEvery);

    explicit Writer(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

    // False once the client is gone or the stream ended (see Stream::write).
    bool send(const Event& event) { return stream_->write(format(event)); }
    bool send_comment(std::string_view text) { return stream_->write(comment(text)); }
    void close() { stream_->close(); }
    bool open() const { return stream_->open(); }
    // Runs once when the stream ends: the client left, close(), or the server stopped.
    void on_end(std::function<void()> callback) { stream_->on_end(std::move(callback)); }

    const std::shared_ptr<Stream>& stream() const { return stream_; }

private:
    std::shared_ptr<Stream> stream_;
};

} // namespace tavix::http::sse
