#pragma once
// Crash reports: a small client of the crash-report service's envelope protocol. Every event
// passes the before-send hook `scrub_sentry_event`, which drops it unless the analytics
// consent is on and otherwise removes the host name and the breadcrumbs and replaces the
// home folder in the texts that carry paths; the ScrubbingTransport passes each event of an
// outgoing envelope through the hook again and forwards nothing but events.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::studio::telemetry::crash {

// The event payload (protocol version 7) as JSON.
std::optional<json::Json> scrub_sentry_event(json::Json event);

struct Item {
    json::Json header; // {"type": ..., ...}
    std::string payload;
    bool is_event() const;
};
struct Envelope {
    json::Json header = json::Json::object();
    // Items, or raw bytes the client never split into items.
    std::variant<std::vector<Item>, std::string> body = std::vector<Item>{};

    // Header line, then each item's header and payload, joined by line feeds.
    std::string serialize() const;
};
// Reads the envelope text: its header line, then each item's header line and payload (of the
// header's "length" in bytes, else up to the next line feed). Errors: "envelope: {reason}".
[[nodiscard]] Result<Envelope> parse_envelope(std::string_view text);

// What became of one envelope handed to a transport.
struct Delivery {
    enum class Kind {
        Taken,   // the service answered 2xx
        Refused, // it answered 4xx other than 429: it will never take this envelope
        Later,   // no answer, 429, 5xx or any other answer: it may take it another time
        Dropped, // nothing went out: the hook dropped every event, or there was none
    };
    Kind kind;
    std::string detail; // the answer ("400 Bad Request") or the failure; empty for Taken and Dropped
};
// Hears once what became of an envelope, on whichever thread learns it (before a flush that
// waits for the envelope returns).
using Delivered = std::function<void(const Delivery&)>;

class Transport {
public:
    virtual ~Transport() = default;
    // Takes the envelope; `delivered`, when given, hears its outcome.
    virtual void send_envelope(Envelope envelope, Delivered delivered) = 0;
    void send_envelope(Envelope envelope) { send_envelope(std::move(envelope), nullptr); }
    virtual bool flush(std::chrono::milliseconds limit) = 0;
    virtual bool shutdown(std::chrono::milliseconds limit) = 0;
};

// The parts of an endpoint "https://<key>@<host>/<project id>".
struct Dsn {
    std::string key;
    std::string host;
    std::string project;
};
// Errors: "dsn: expected https", "dsn: no key", "dsn: no project id".
[[nodiscard]] Result<Dsn> parse_dsn(std::string_view text);
// "https://<host>/api/<project>/envelope/".
std::string envelope_url(const Dsn& dsn);
std::string auth_header(const Dsn& dsn);

inline constexpr std::chrono::milliseconds kSendLimit{10'000};

// Posts each envelope to the endpoint on a thread of its own; its delivery is the post's answer.
std::shared_ptr<Transport> http_transport(Dsn dsn);

class ScrubbingTransport final : public Transport {
public:
    explicit ScrubbingTransport(std::shared_ptr<Transport> inner) : inner_(std::move(inner)) {}
    using Transport::send_envelope;
    // What it forwards hears the inner transport's outcome; what it drops is Dropped at once.
    void send_envelope(Envelope envelope, Delivered delivered) override;
    bool flush(std::chrono::milliseconds limit) override { return inner_->flush(limit); }
    bool shutdown(std::chrono::milliseconds limit) override { return inner_->shutdown(limit); }

private:
    std::shared_ptr<Transport> inner_;
};

struct ScrubbingTransportFactory {
    std::shared_ptr<Transport> create_transport_with_options(const Dsn& dsn) const;
    // A transport that discards everything when the endpoint does not parse.
    std::shared_ptr<Transport> create_transport(std::string_view endpoint) const;
};

// The folder of the data directory where a crash of the desktop process leaves its report.
inline constexpr std::string_view kReportsFolder = "crash-reports";

struct ClientOptions {
    std::string endpoint; // empty: the client is disabled
    std::string release;
    std::string environment = "production";
    // Where a crash of this process leaves its report, and whence the reports of crashed
    // processes are sent; none: crashes are not caught.
    std::optional<std::filesystem::path> reports_dir = std::nullopt;
};

// The process's client, armed once by the desktop launch. With an endpoint it sends the
// reports that crashed processes left in `reports_dir` (each through the transport, so the
// hook decides with this moment's consent; the crashed process's tags stay), then catches
// this process's uncaught exceptions and fatal signals into a report there. Without one it is
// disabled and leaves the reports.
//
// A report is claimed before it is sent, by renaming it to a name that carries this process's
// id and launch identity (so two launches never both send it), and then removed when the
// service took it (2xx), when the hook dropped it (the consent is not on) or when the service
// refused it for good (any other 4xx, with one line "[crash] ..."); after no answer, a 429 or a
// 5xx it is given back under its report name for a later launch. A claim whose launch is gone
// is given back at arming: one of a process that is gone or whose pid a later process took,
// and one of this pid that this launch did not make. An endpoint the transport cannot use
// (`parse_dsn` refuses it) arms the client all the same with nothing sent and the reports
// left, and one line says why.
void arm(const ClientOptions& options, const ScrubbingTransportFactory& factory = {});
// What arming with an endpoint does first: the reports in `folder` claimed and sent through
// `transport`, each claim settled by its delivery.
void send_pending(const std::filesystem::path& folder, Transport& transport);
bool armed();
// Tags every later event carries.
void set_tag(std::string key, std::string value);
// Captures one event (the hook decides whether it goes out); its event_id, or none.
std::optional<std::string> capture_event(json::Json event);
// Kept in the scope (the latest 100) and added to every later event, for the hook to remove.
void add_breadcrumb(json::Json breadcrumb);
// An envelope that holds events has each event captured; one without goes to the transport.
[[nodiscard]] Status hand_over_envelope(std::string_view text);

// The window's crash-report bridge: the page's "breadcrumb" {breadcrumb: object} and
// "envelope" {envelope: text, or an array of byte values}. Errors name the argument.
[[nodiscard]] Result<json::Json> bridge_call(std::string_view command, const json::Json& args);
bool flush(std::chrono::milliseconds limit);
void close(std::chrono::milliseconds limit);

} // namespace tavix::studio::telemetry::crash
