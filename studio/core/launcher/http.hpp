#pragma once
// The launcher's side of the operator's streamable HTTP: one POST exchange on a fresh
// loopback connection (a JSON body or an event stream read as it arrives), and the standing
// GET stream of a session's notifications. Include only from .cpp files: it brings in Asio.
#include "common/json/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::studio::launcher {

// Hands one received message text on (standard output, or nowhere).
using Receiver = std::function<void(const std::string&)>;

struct Reply {
    unsigned status = 0;
    std::string status_text; // "404 Not Found"
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> messages; // in order of arrival

    // The value of a response header (name compared without case), when present.
    std::optional<std::string> header(std::string_view name) const;
    // The first message that is a JSON object with "result" or "error"; ids are not compared.
    std::optional<json::Json> answer() const;
};

struct Failed {
    bool delivered = false; // the request may already have reached the instance
    std::string message;
    bool timed_out = false; // the exchange's deadline passed
};

inline constexpr std::string_view kClosedReply = "Studio closed the reply before answering";

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// What a request's reply that carries no text at all means.
enum class EmptyReply {
    Fails,  // kClosedReply: a relayed request must get an answer line
    Counts, // the caller judges the status and the answer itself
};

// POST /operator on 127.0.0.1:port. Every message of the reply goes to `receiver` as it
// arrives. A request (a JSON object with "id" and "method") whose event stream ends without
// an answer fails with kClosedReply; so does an empty plain body, unless `empty` counts it.
boost::asio::awaitable<std::expected<Reply, Failed>> post(std::uint16_t port, std::optional<std::string> session_id,
                                                          std::optional<std::string> protocol_version, std::string body,
                                                          Receiver receiver, Deadline deadline,
                                                          EmptyReply empty = EmptyReply::Fails);

// A running notification stream. Dropping the handle stops it.
class Pump {
public:
    struct State;
    Pump(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Pump(Pump&&) = default;
    Pump& operator=(Pump&&) = default;
    ~Pump();
    bool ended() const;

private:
    std::shared_ptr<State> state_;
};

// Starts GET /operator with the session id on `executor`'s context; the data of every event
// goes to `receiver`. The stream ends at its end, a failure or a status outside 200 to 299.
Pump start_pump(boost::asio::any_io_executor executor, std::uint16_t port, std::string session_id, Receiver receiver);

// "404 Not Found".
std::string status_display(unsigned status);

// Whether the text is printable ASCII or tabs only, safe to show on one line.
bool printable(std::string_view text);

} // namespace tavix::studio::launcher
