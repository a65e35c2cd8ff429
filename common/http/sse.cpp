/*
 * Turns events and comments into text/event-stream text and opens the streamed response that
 * carries them. Single-line values go through one helper that flattens line breaks, while data is
 * split into a line for each break. Writer::start joins the pieces: the headers, the stream made
 * from the reply, then its heartbeat.
 */
#include "common/http/sse.hpp"

#include <fmt/format.h>

namespace tavix::http::sse {
namespace {

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    for (char c : value) out += (c == '\n' || c == '\r') ? ' ' : c;
    out += '\n';
}

} // namespace

std::string format(const Event& event) {
    std::string out;
    out.reserve(event.data.value_or("").size() + 32);
    if (!event.id.empty()) append_field(out, "id", event.id);
    if (!event.event.empty()) append_field(out, "event", event.event);
    if (event.retry) out += fmt::format("retry: {}\n", event.retry->count());
    if (event.data) {
        std::string_view rest = *event.data;
        // Goes round once more after a trailing break: "a\r\nb" gives "data: a" and "data: b", and
        // "a\n" gives "data: a" and an empty "data: ". Data that is present but empty still writes
        // one line.
        for (;;) {
            const auto end = rest.find_first_of("\r\n");
            out += "data: ";
            out += rest.substr(0, end);
            out += '\n';
            if (end == std::string_view::npos) break;
            const std::size_t skip = (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ? 2 : 1;
            rest.remove_prefix(end + skip);
        }
    }
    out += '\n';
    return out;
}

std::string comment(std::string_view text) {
    std::string out;
    // The empty name leaves ": " at the front, which marks a comment in this format.
    append_field(out, "", text);
    out += '\n';
    return out;
}

Headers stream_headers() {
    return {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}, {"X-Accel-Buffering", "no"}};
}

std::optional<std::string> last_event_id(const Request& request) {
    auto id = request.header("Last-Event-ID");
    if (!id) return std::nullopt;
    return std::string(*id);
}

Writer Writer::start(Reply reply, Headers extra, std::chrono::milliseconds keep_alive) {
    Headers headers = stream_headers();
    for (auto& h : extra) headers.push_back(std::move(h));
    auto stream = std::move(reply).stream(200, std::move(headers));
    if (keep_alive.count() > 0) stream->heartbeat(keep_alive, comment("keep-alive"));
    return Writer(std::move(stream));
}

} // namespace tavix::http::sse
