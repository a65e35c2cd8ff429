#include "studio/core/telemetry/crash.hpp"

#include "common/text.hpp"
#include "studio/core/http/client.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/ids.hpp"

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::telemetry::crash {
namespace {

std::string home_text() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        const char* value = std::getenv(name);
        if (value && is_valid_utf8(value)) return value;
    }
    return "";
}

void rewrite(json::Json& holder, const char* key, const std::string& home) {
    if (!holder.is_object()) return;
    auto it = holder.find(key);
    if (it == holder.end() || !it->is_string()) return;
    const std::string& text = it->get_ref<const std::string&>();
    if (text.find(home) == std::string::npos) return;
    std::string out;
    std::size_t at = 0;
    for (auto found = text.find(home); found != std::string::npos; found = text.find(home, at)) {
        out.append(text, at, found - at);
        out.push_back('~');
        at = found + home.size();
    }
    out.append(text, at);
    *it = out;
}

// A transport that drops everything: the client without a usable endpoint.
class Discarding final : public Transport {
public:
    void send_envelope(Envelope) override {}
    bool flush(std::chrono::milliseconds) override { return true; }
    bool shutdown(std::chrono::milliseconds) override { return true; }
};

class HttpTransport final : public Transport {
public:
    explicit HttpTransport(Dsn dsn) : dsn_(std::move(dsn)) {}

    void send_envelope(Envelope envelope) override {
        {
            std::lock_guard lock(state_->mutex);
            ++state_->pending;
        }
        struct Job {
            std::string url;
            std::string auth;
            std::string body;
        };
        auto state = state_;
        auto job = std::make_shared<Job>(Job{envelope_url(dsn_), auth_header(dsn_), envelope.serialize()});
        auto work = [state, job]() mutable {
            {
                // Everything the send holds is gone before a flush can see it finished.
                auto mine = std::move(job);
                http::GetOptions options;
                options.timeout = kSendLimit;
                options.headers = {"X-Sentry-Auth: " + mine->auth, "Content-Type: application/x-sentry-envelope"};
                (void)http::post(mine->url, mine->body, options); // failures stay inside the transport
            }
            std::lock_guard lock(state->mutex);
            --state->pending;
            state->cv.notify_all();
        };
        try {
            std::thread(std::move(work)).detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(state_->mutex);
            --state_->pending;
        }
    }
    bool flush(std::chrono::milliseconds limit) override {
        std::unique_lock lock(state_->mutex);
        return state_->cv.wait_for(lock, limit, [&] { return state_->pending == 0; });
    }
    bool shutdown(std::chrono::milliseconds limit) override { return flush(limit); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        int pending = 0;
    };
    Dsn dsn_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct Client {
    ClientOptions options;
    std::shared_ptr<Transport> transport;
    std::map<std::string, std::string> tags;
};
std::mutex g_client_mutex;
std::optional<Client> g_client;

} // namespace

std::optional<json::Json> scrub_sentry_event(json::Json event) {
    if (opted_out()) return std::nullopt;
    if (!event.is_object()) return event;
    event.erase("server_name");
    if (event.contains("breadcrumbs")) {
        json::Json& crumbs = event["breadcrumbs"];
        if (crumbs.is_object() && crumbs.contains("values")) {
            crumbs["values"] = json::Json::array();
        } else {
            crumbs = json::Json::array();
        }
    }
    const std::string home = home_text();
    if (home.size() < 2) return event;
    rewrite(event, "message", home);
    if (auto it = event.find("logentry"); it != event.end()) rewrite(*it, "message", home);
    if (auto exception = event.find("exception"); exception != event.end() && exception->is_object()) {
        if (auto values = exception->find("values"); values != exception->end() && values->is_array()) {
            for (auto& value : *values) {
                rewrite(value, "value", home);
                if (!value.is_object()) continue;
                auto trace = value.find("stacktrace");
                if (trace == value.end() || !trace->is_object()) continue;
                auto frames = trace->find("frames");
                if (frames == trace->end() || !frames->is_array()) continue;
                for (auto& frame : *frames) {
                    rewrite(frame, "abs_path", home);
                    rewrite(frame, "filename", home);
                }
            }
        }
    }
    if (auto meta = event.find("debug_meta"); meta != event.end() && meta->is_object()) {
        if (auto images = meta->find("images"); images != meta->end() && images->is_array()) {
            for (auto& image : *images) {
                if (!image.is_object()) continue;
                auto type = image.find("type");
                if (type != image.end() && (*type == "apple" || *type == "symbolic")) rewrite(image, "name", home);
            }
        }
    }
    return event;
}

bool Item::is_event() const {
    return header.is_object() && header.value("type", "") == "event";
}

std::string Envelope::serialize() const {
    std::string out = json::to_compact(header);
    if (const auto* raw = std::get_if<std::string>(&body)) {
        out += '\n';
        out += *raw;
        return out;
    }
    for (const auto& item : std::get<std::vector<Item>>(body)) {
        out += '\n';
        out += json::to_compact(item.header);
        out += '\n';
        out += item.payload;
    }
    return out;
}

void ScrubbingTransport::send_envelope(Envelope envelope) {
    Envelope out;
    std::vector<Item> items;
    if (const auto* given = std::get_if<std::vector<Item>>(&envelope.body)) {
        for (const auto& item : *given) {
            if (!item.is_event()) continue;
            auto parsed = json::parse(item.payload);
            if (!parsed) continue;
            auto scrubbed = scrub_sentry_event(std::move(*parsed));
            if (!scrubbed) continue;
            if (items.empty() && scrubbed->is_object() && scrubbed->contains("event_id"))
                out.header["event_id"] = (*scrubbed)["event_id"];
            std::string payload = json::to_compact(*scrubbed);
            items.push_back(Item{json::Json{{"length", payload.size()}, {"type", "event"}}, std::move(payload)});
        }
    }
    if (items.empty()) return;
    out.body = std::move(items);
    inner_->send_envelope(std::move(out));
}

Result<Dsn> parse_dsn(std::string_view text) {
    constexpr std::string_view kScheme = "https://";
    if (!text.starts_with(kScheme)) return std::unexpected(std::string("dsn: expected https"));
    std::string_view rest = text.substr(kScheme.size());
    const auto at = rest.find('@');
    if (at == std::string_view::npos) return std::unexpected(std::string("dsn: no key"));
    std::string_view after = rest.substr(at + 1);
    const auto slash = after.rfind('/');
    if (slash == std::string_view::npos) return std::unexpected(std::string("dsn: no project id"));
    return Dsn{std::string(rest.substr(0, at)), std::string(after.substr(0, slash)),
               std::string(after.substr(slash + 1))};
}

std::string envelope_url(const Dsn& dsn) {
    return "https://" + dsn.host + "/api/" + dsn.project + "/envelope/";
}

std::string auth_header(const Dsn& dsn) {
    return "Sentry sentry_version=7, sentry_client=tavix-studio/0.0.0, sentry_key=" + dsn.key;
}

std::shared_ptr<Transport> http_transport(Dsn dsn) {
    return std::make_shared<HttpTransport>(std::move(dsn));
}

std::shared_ptr<Transport> ScrubbingTransportFactory::create_transport_with_options(const Dsn& dsn) const {
    return std::make_shared<ScrubbingTransport>(http_transport(dsn));
}

std::shared_ptr<Transport> ScrubbingTransportFactory::create_transport(std::string_view endpoint) const {
    auto dsn = parse_dsn(endpoint);
    if (!dsn) return std::make_shared<Discarding>();
    return create_transport_with_options(*dsn);
}

void arm(const ClientOptions& options, const ScrubbingTransportFactory& factory) {
    std::lock_guard lock(g_client_mutex);
    if (options.endpoint.empty()) {
        g_client.reset();
        return;
    }
    g_client = Client{options, factory.create_transport(options.endpoint), {}};
}

bool armed() {
    std::lock_guard lock(g_client_mutex);
    return g_client.has_value();
}

void set_tag(std::string key, std::string value) {
    std::lock_guard lock(g_client_mutex);
    if (g_client) g_client->tags[std::move(key)] = std::move(value);
}

std::optional<std::string> capture_event(json::Json event) {
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(g_client_mutex);
        if (!g_client) return std::nullopt;
        transport = g_client->transport;
        if (!event.contains("event_id")) {
            std::string id = random_uuid();
            std::erase(id, '-');
            event["event_id"] = id;
        }
        if (!event.contains("timestamp")) event["timestamp"] = iso_timestamp();
        event["release"] = g_client->options.release;
        event["environment"] = g_client->options.environment;
        if (!event.contains("platform")) event["platform"] = "native";
        for (const auto& [key, value] : g_client->tags) event["tags"][key] = value;
    }
    auto scrubbed = scrub_sentry_event(std::move(event));
    if (!scrubbed) return std::nullopt;
    const std::string id = (*scrubbed)["event_id"].get<std::string>();
    std::string payload = json::to_compact(*scrubbed);
    Envelope envelope;
    envelope.header = json::Json{{"event_id", id}, {"sent_at", iso_timestamp()}};
    envelope.body = std::vector<Item>{Item{json::Json{{"length", payload.size()}, {"type", "event"}}, payload}};
    transport->send_envelope(std::move(envelope));
    return id;
}

bool flush(std::chrono::milliseconds limit) {
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(g_client_mutex);
        if (!g_client) return true;
        transport = g_client->transport;
    }
    return transport->flush(limit);
}

void close(std::chrono::milliseconds limit) {
    std::optional<Client> client;
    {
        std::lock_guard lock(g_client_mutex);
        client = std::exchange(g_client, std::nullopt);
    }
    if (client) (void)client->transport->shutdown(limit);
}

} // namespace tavix::studio::telemetry::crash
