/*
 * Captures error events and the reports of crashed processes and posts them as envelopes to the
 * crash-report endpoint. One process-wide client behind one mutex holds the options, transport,
 * tags, breadcrumbs and contexts; `arm` sets it up and `close` takes it down. A captured event is
 * completed from the client, scrubbed, and handed to the transport, which scrubs again and posts
 * on a detached thread. Reports on disk go another way: `arm` has them claimed by rename before it
 * installs the crash handler, and the delivery callback removes each claim or gives it back. Tags,
 * breadcrumbs and events given while no client is armed are lost, so `arm` comes first.
 */
#include "studio/core/telemetry/crash.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "studio/core/http/client.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/crash_handler.hpp"
#include "studio/core/telemetry/ids.hpp"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::telemetry::crash {
namespace {

// HOME is tried before USERPROFILE, and a value that is not valid UTF-8 is passed over. An empty
// answer means there is no home to replace.
std::string home_text() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        const char* value = std::getenv(name);
        if (value && is_valid_utf8(value)) return value;
    }
    return "";
}

// Replaces each occurrence of `home` in a string member by "~": with home "/home/u",
// "/home/u/a:/home/u/b" becomes "~/a:~/b". A holder that is not an object, a missing key or a
// member that is not a string is left alone. `home` must not be empty, or the search would never
// move on.
void rewrite(json::Json& holder, const char* key, const std::string& home) {
    if (!holder.is_object()) return;
    auto it = holder.find(key);
    if (it == holder.end() || !it->is_string()) return;
    // This refers to the string inside the event, so the result is built apart and assigned only
    // after the last read.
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
    // Answers Later rather than Dropped, since Dropped would have a claimed report removed from
    // disk.
    void send_envelope(Envelope, Delivered delivered) override {
        if (delivered) delivered(Delivery{Delivery::Kind::Later, "no usable endpoint"});
    }
    bool flush(std::chrono::milliseconds) override { return true; }
    bool shutdown(std::chrono::milliseconds) override { return true; }
};

// The service's answer to a post, as the reports waiting on disk need it.
Delivery delivery_of(const std::expected<http::Response, http::Failure>& posted) {
    if (!posted) return Delivery{Delivery::Kind::Later, posted.error().text};
    const long status = posted->status;
    if (status >= 200 && status < 300) return Delivery{Delivery::Kind::Taken, ""};
    // For example 404 is refused for good, while 429, 503 and an unfollowed 302 fall through to
    // Later and may be tried again.
    if (status >= 400 && status < 500 && status != 429)
        return Delivery{Delivery::Kind::Refused, http::status_text(status)};
    return Delivery{Delivery::Kind::Later, http::status_text(status)};
}

// Each envelope gets a detached thread, and `State` counts the sends still running. The threads
// share ownership of `State` and never touch the transport itself, so it may be destroyed while
// they run.
class HttpTransport final : public Transport {
public:
    explicit HttpTransport(Dsn dsn) : dsn_(std::move(dsn)) {}

    void send_envelope(Envelope envelope, Delivered delivered) override {
        {
            std::lock_guard lock(state_->mutex);
            // Counted before the thread starts, so a flush called right after this method already
            // waits for the envelope.
            ++state_->pending;
        }
        struct Job {
            std::string url;
            std::string auth;
            std::string body;
        };
        auto state = state_;
        // The envelope is serialized and the addresses are built on the caller's thread, so the
        // worker needs nothing from `dsn_`.
        auto job = std::make_shared<Job>(Job{envelope_url(dsn_), auth_header(dsn_), envelope.serialize()});
        // `delivered` is copied into the worker, not moved, because the catch below still needs it
        // when no thread can be started.
        auto work = [state, job, delivered]() mutable {
            {
                // Everything the send holds is gone before a flush can see it finished.
                auto mine = std::move(job);
                auto told = std::move(delivered);
                http::GetOptions options;
                options.timeout = kSendLimit;
                options.headers = {"X-Sentry-Auth: " + mine->auth, "Content-Type: application/x-sentry-envelope"};
                const Delivery delivery = delivery_of(http::post(mine->url, mine->body, options));
                // Called before the count goes down, so a flush that returns true also means the
                // callbacks have done their work, such as settling a claim on disk.
                if (told) told(delivery);
            }
            std::lock_guard lock(state->mutex);
            --state->pending;
            state->cv.notify_all();
        };
        try {
            std::thread(std::move(work)).detach();
        } catch (const std::system_error& e) {
            {
                std::lock_guard lock(state_->mutex);
                // No thread exists to take this count back; left in place, it would make each
                // later flush run out its limit and answer false.
                --state_->pending;
            }
            if (delivered) delivered(Delivery{Delivery::Kind::Later, e.what()});
        }
    }
    bool flush(std::chrono::milliseconds limit) override {
        std::unique_lock lock(state_->mutex);
        // True as soon as nothing is pending, at once if nothing was. False means the limit passed
        // with sends still running; they are not cancelled.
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

// The scope keeps the latest breadcrumbs only, as crash-report clients do.
constexpr std::size_t kMaxBreadcrumbs = 100;

// What the process knows for its events. It is read and changed under `g_client_mutex`; `close`
// moves it out under the lock and then owns it alone.
struct Client {
    ClientOptions options;
    std::shared_ptr<Transport> transport;
    std::map<std::string, std::string> tags;
    std::deque<json::Json> breadcrumbs;
    json::Json contexts;
    // Set only after the handler was installed; while false, `set_tag` does not pass its changes
    // to the handler.
    bool catching = false; // crashes of this process leave a report
};
// Capturing and flushing copy the transport pointer under this lock and use it after release, so a
// slow send does not block other callers. `arm` does hold it during `send_pending`, and the mutex
// is not recursive, so a transport or callback run from there must not call back into functions
// that lock it.
std::mutex g_client_mutex;
std::optional<Client> g_client;

std::string event_id() {
    // The service's event ids have no dashes: a UUID text of 36 characters becomes 32 hex digits.
    std::string id = random_uuid();
    std::erase(id, '-');
    return id;
}

// The device and system contexts, read once at arming.
json::Json system_contexts() {
    json::Json device{{"type", "device"}};
    json::Json os{{"type", "os"}};
    utsname names{};
    // A value the system does not give is left out of the contexts rather than sent as empty or
    // zero; the same holds for the `sysconf` reads below, which answer -1 on failure.
    if (::uname(&names) == 0) {
        device["arch"] = lossy_utf8(names.machine);
        os["name"] = lossy_utf8(names.sysname);
        os["kernel_version"] = lossy_utf8(names.release);
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // The cast comes before the product so that it is computed in 64 bits: 4194304 pages of 4096
    // bytes give 17179869184.
    if (pages > 0 && page_size > 0) device["memory_size"] = static_cast<std::uint64_t>(pages) * page_size;
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus > 0) device["processor_count"] = cpus;
    return json::Json{{"device", std::move(device)}, {"os", std::move(os)}};
}

// What a crash event of this process carries besides the crash itself.
json::Json crash_members(const Client& client) {
    // Started as an object so that a client without tags yields {} and not null.
    json::Json tags = json::Json::object();
    for (const auto& [key, value] : client.tags) tags[key] = value;
    return json::Json{{"release", client.options.release},
                      {"environment", client.options.environment},
                      {"tags", std::move(tags)},
                      {"contexts", client.contexts}};
}

std::optional<std::string> read_whole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // Read through a stream buffer, so an empty file gives an empty text and not nullopt; the
    // caller's JSON parse then decides about it.
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

bool process_alive(unsigned long pid) {
    // Signal 0 delivers nothing and only checks the pid. EPERM means the process exists but
    // belongs to another user, so it counts as alive.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Whether the launch that made a claim may still be sending it. A claim of this launch is the
// send of an earlier arming; one of this pid but another launch, or in the old form (which
// named the pid alone: this process cannot have made it), was left by an earlier process that
// had this pid, as every launch in a pid namespace does. A process that holds the pid but
// started at another time took it from the claimer.
bool claimer_alive(const handler::Held& claim, unsigned long self, std::uint64_t self_launch) {
    // `claim.launch` is optional, and an empty one never equals a number, so an old-form claim
    // with this pid counts as left behind.
    if (claim.pid == self) return claim.launch == self_launch;
    if (!claim.launch) return process_alive(claim.pid);
    auto launch = handler::launch_of(claim.pid);
    // Example: pid 7 made a claim with launch 100 and ended. If pid 7 now has launch 250, the
    // numbers differ and the claim can be given back, though the pid is alive.
    if (launch) return *launch == *claim.launch;
    if (launch.error() == ENOENT) return false;
    return process_alive(claim.pid); // its start cannot be read: alive as long as the pid is
}

// This process's launch identity. Without its start time a random number stands in, the same for
// the whole process, so a later launch with this pid still tells the claim for another's.
std::uint64_t this_launch() {
    if (auto started = handler::launch_of(static_cast<unsigned long>(::getpid()))) return *started;
    // Static, so the number is drawn once; a fresh one at each arming would make this process take
    // its own running sends for another launch's.
    static const std::uint64_t drawn = [] {
        std::random_device random;
        // Two 32-bit draws fill the upper and lower half of the 64-bit number.
        return (static_cast<std::uint64_t>(random()) << 32) | random();
    }();
    return drawn;
}

// What the outcome of a claimed report's send leaves on disk: removed once the service took
// it, the hook dropped it or the service will never take it; otherwise given back under its
// report name for a later launch.
void settle_claim(const std::filesystem::path& claim, const std::filesystem::path& report, const std::string& id,
                  const Delivery& delivery) {
    // Errors are not reported. If the remove or rename fails, the claim stays on disk, and a later
    // launch that finds this one gone gives it back.
    std::error_code ec;
    switch (delivery.kind) {
    case Delivery::Kind::Taken:
    case Delivery::Kind::Dropped:
        std::filesystem::remove(claim, ec);
        return;
    case Delivery::Kind::Refused:
        std::filesystem::remove(claim, ec);
        log("crash", "the crash-report service refused report {} ({}): removed it", id, delivery.detail);
        return;
    case Delivery::Kind::Later:
        std::filesystem::rename(claim, report, ec);
        return;
    }
}

} // namespace

// A report is claimed first by a rename to a name with this launch's identity, which only one
// launch can win, and stays on disk until its send's outcome says what to do.
void send_pending(const std::filesystem::path& folder, Transport& transport) {
    namespace fs = std::filesystem;
    const unsigned long self = static_cast<unsigned long>(::getpid());
    const std::uint64_t launch = this_launch();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that does not exist yet, or cannot be opened, simply means there is nothing to
    // send.
    if (ec) return;
    std::vector<std::string> ids;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (auto id = handler::report_id(name)) {
            ids.push_back(std::move(*id));
        } else if (auto writer = handler::unfinished_writer(name)) {
            // A writer that died inside its own handler.
            if (*writer != self && process_alive(*writer)) continue;
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        } else if (auto claim = handler::claim(name)) {
            // A launch that went before its send had an outcome gives the report back.
            if (claimer_alive(*claim, self, launch)) continue;
            std::error_code renamed;
            fs::rename(it->path(), folder / handler::report_name(claim->id), renamed);
            // The id is listed only if the rename worked; another launch may have given the claim
            // back first.
            if (!renamed) ids.push_back(std::move(claim->id));
        }
    }
    std::sort(ids.begin(), ids.end());
    // An id can be found twice: a claim given back during the walk may show up again under its
    // report name. Without this the second round would try to claim a report this launch already
    // holds.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const auto& id : ids) {
        const fs::path report = folder / handler::report_name(id);
        const fs::path claim = folder / handler::claim_name(id, self, launch);
        std::error_code claimed;
        // The rename decides between launches: once one has moved the file, the report name is
        // gone and the other's rename fails.
        fs::rename(report, claim, claimed);
        if (claimed) continue; // another launch took it first
        auto text = read_whole(claim);
        if (!text) {
            std::error_code ignored;
            // The content could not be read this time, so the report goes back to its name for
            // another attempt.
            fs::rename(claim, report, ignored);
            continue;
        }
        auto event = json::parse(*text);
        if (!event || !event->is_object()) {
            std::error_code ignored;
            // A text that is no JSON object will not become one later, so it is removed instead of
            // being tried at each launch.
            fs::remove(claim, ignored);
            log("crash", "dropped an unreadable crash report {}", report.filename().string());
            continue;
        }
        Envelope envelope;
        if (auto event_id = event->find("event_id"); event_id != event->end() && event_id->is_string())
            envelope.header = json::Json{{"event_id", *event_id}};
        std::string payload = json::to_compact(*event);
        // The braces evaluate left to right, so the length is taken before the payload is moved
        // away.
        envelope.body =
            std::vector<Item>{Item{json::Json{{"length", payload.size()}, {"type", "event"}}, std::move(payload)}};
        // Paths and id are captured by value because the callback may run on a sending thread
        // after this function has returned. The event skips `capture_event`, so it keeps the
        // release and contexts of the process that crashed.
        transport.send_envelope(std::move(envelope), [claim, report, id](const Delivery& delivery) {
            settle_claim(claim, report, id, delivery);
        });
    }
}

std::optional<json::Json> scrub_sentry_event(json::Json event) {
    // Asked for each event at the moment it passes, so a consent that changes between capture and
    // sending still counts.
    if (opted_out()) return std::nullopt;
    if (!event.is_object()) return event;
    event.erase("server_name");
    if (event.contains("breadcrumbs")) {
        json::Json& crumbs = event["breadcrumbs"];
        // Breadcrumbs come either as an object with "values" or as a bare array; the shape is kept
        // and the content emptied.
        if (crumbs.is_object() && crumbs.contains("values")) {
            crumbs["values"] = json::Json::array();
        } else {
            crumbs = json::Json::array();
        }
    }
    const std::string home = home_text();
    // An empty home would make `rewrite` loop forever, and a home of "/" would turn "/usr/lib"
    // into "~usr~lib".
    if (home.size() < 2) return event;
    rewrite(event, "message", home);
    if (auto it = event.find("logentry"); it != event.end()) rewrite(*it, "message", home);
    if (auto exception = event.find("exception"); exception != event.end() && exception->is_object()) {
        if (auto values = exception->find("values"); values != exception->end() && values->is_array()) {
            // A value or trace of an unexpected shape is passed over, and the walk goes on with
            // the next one.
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
    // Line feeds stand between the parts, with none after the last payload: an empty header and
    // one event with payload {} give three lines.
    for (const auto& item : std::get<std::vector<Item>>(body)) {
        out += '\n';
        out += json::to_compact(item.header);
        out += '\n';
        out += item.payload;
    }
    return out;
}

void ScrubbingTransport::send_envelope(Envelope envelope, Delivered delivered) {
    Envelope out;
    std::vector<Item> items;
    // A raw body has no items to look into, so it leaves `items` empty and the whole envelope is
    // dropped.
    if (const auto* given = std::get_if<std::vector<Item>>(&envelope.body)) {
        for (const auto& item : *given) {
            if (!item.is_event()) continue;
            auto parsed = json::parse(item.payload);
            if (!parsed) continue;
            auto scrubbed = scrub_sentry_event(std::move(*parsed));
            if (!scrubbed) continue;
            // The outgoing header is built anew and takes the id of the first event that survives;
            // other members of the given header, such as "sent_at", are not forwarded.
            if (items.empty() && scrubbed->is_object() && scrubbed->contains("event_id"))
                out.header["event_id"] = (*scrubbed)["event_id"];
            std::string payload = json::to_compact(*scrubbed);
            // The length must be counted again, since scrubbing changes the payload: each
            // "/home/u" turned into "~" makes it 6 bytes shorter.
            items.push_back(Item{json::Json{{"length", payload.size()}, {"type", "event"}}, std::move(payload)});
        }
    }
    if (items.empty()) {
        // For a report from disk this answer removes the claimed file.
        if (delivered) delivered(Delivery{Delivery::Kind::Dropped, ""});
        return;
    }
    out.body = std::move(items);
    inner_->send_envelope(std::move(out), std::move(delivered));
}

Result<Dsn> parse_dsn(std::string_view text) {
    constexpr std::string_view kScheme = "https://";
    if (!text.starts_with(kScheme)) return std::unexpected(std::string("dsn: expected https"));
    std::string_view rest = text.substr(kScheme.size());
    const auto at = rest.find('@');
    if (at == std::string_view::npos) return std::unexpected(std::string("dsn: no key"));
    std::string_view after = rest.substr(at + 1);
    // The last slash separates the project, so a path may belong to the host: after the scheme,
    // "k@h/base/7" gives key "k", host "h/base" and project "7".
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
    // The HTTP transport is handed out only inside the scrubbing one, so a client made by this
    // factory cannot post an event that skipped the hook.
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
        handler::uninstall();
        g_client.reset();
        return;
    }
    // `catching` starts false and the transport is in place before anything below uses it. Tags
    // and breadcrumbs of an earlier arming are not carried over.
    g_client = Client{options, factory.create_transport(options.endpoint), {}, {}, system_contexts(), false};
    auto usable = parse_dsn(options.endpoint);
    if (!usable) log("crash", "the crash-report endpoint is not used, so reports stay on disk: {}", usable.error());
    if (!options.reports_dir) return;
    // Skipped for an unusable endpoint, so no report is claimed for a send that cannot happen. The
    // handler below is still installed, and a crash is kept on disk for a later launch.
    if (usable) send_pending(*options.reports_dir, *g_client->transport);
    // The event id and members are prepared now, while the process is healthy, so the handler has
    // them before any crash.
    if (auto installed = handler::install(*options.reports_dir, event_id(), crash_members(*g_client)); !installed) {
        log("crash", "crashes of this process will not be reported: {}", installed.error());
        return;
    }
    g_client->catching = true;
}

bool armed() {
    std::lock_guard lock(g_client_mutex);
    return g_client.has_value();
}

void set_tag(std::string key, std::string value) {
    std::lock_guard lock(g_client_mutex);
    if (!g_client) return;
    g_client->tags[std::move(key)] = std::move(value);
    // The handler holds its own members from the installation, so a new tag has to be passed on or
    // a crash report would lack it.
    if (g_client->catching) handler::update(crash_members(*g_client));
}

void add_breadcrumb(json::Json breadcrumb) {
    std::lock_guard lock(g_client_mutex);
    if (!g_client) return;
    g_client->breadcrumbs.push_back(std::move(breadcrumb));
    // The 101st breadcrumb pushes out the oldest one.
    if (g_client->breadcrumbs.size() > kMaxBreadcrumbs) g_client->breadcrumbs.pop_front();
}

std::optional<std::string> capture_event(json::Json event) {
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(g_client_mutex);
        if (!g_client) return std::nullopt;
        transport = g_client->transport;
        // An id, timestamp or platform the caller gave is kept, while release and environment are
        // always the client's.
        if (!event.contains("event_id")) event["event_id"] = event_id();
        if (!event.contains("timestamp")) event["timestamp"] = iso_timestamp();
        event["release"] = g_client->options.release;
        event["environment"] = g_client->options.environment;
        if (!event.contains("platform")) event["platform"] = "native";
        // On the same key the client's tag replaces the event's, whereas for contexts below the
        // event's own entry wins.
        for (const auto& [key, value] : g_client->tags) event["tags"][key] = value;
        for (const auto& [key, value] : g_client->contexts.items())
            if (!event["contexts"].contains(key)) event["contexts"][key] = value;
        if (!g_client->breadcrumbs.empty() && !event.contains("breadcrumbs")) {
            event["breadcrumbs"] = json::Json{{"values", json::Json::array()}};
            for (const auto& crumb : g_client->breadcrumbs) event["breadcrumbs"]["values"].push_back(crumb);
        }
    }
    // The lock is released by now. Scrubbing here lets the caller learn at once, by an empty
    // answer, that the event does not go out.
    auto scrubbed = scrub_sentry_event(std::move(event));
    if (!scrubbed) return std::nullopt;
    const std::string id = (*scrubbed)["event_id"].get<std::string>();
    std::string payload = json::to_compact(*scrubbed);
    Envelope envelope;
    envelope.header = json::Json{{"event_id", id}, {"sent_at", iso_timestamp()}};
    envelope.body = std::vector<Item>{Item{json::Json{{"length", payload.size()}, {"type", "event"}}, payload}};
    transport->send_envelope(std::move(envelope));
    // The id says that the event was handed to the transport, not that the service took it; no one
    // listens for the delivery here.
    return id;
}

bool flush(std::chrono::milliseconds limit) {
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(g_client_mutex);
        if (!g_client) return true;
        transport = g_client->transport;
    }
    // Waits without the client lock, so other threads can go on adding tags and events.
    return transport->flush(limit);
}

void close(std::chrono::milliseconds limit) {
    std::optional<Client> client;
    {
        std::lock_guard lock(g_client_mutex);
        // Taken out under the lock, so later calls find no client while the wait below runs
        // unlocked. A report still being sent when the limit passes keeps its claim name, and a
        // later launch gives it back if the process ended first.
        client = std::exchange(g_client, std::nullopt);
    }
    handler::uninstall();
    if (client) (void)client->transport->shutdown(limit);
}

Result<Envelope> parse_envelope(std::string_view text) {
    // Takes one line off the front of `text` and consumes its line feed: "a\nb" yields "a" and
    // leaves "b". Without a line feed it yields the rest and leaves nothing.
    auto line = [&text]() {
        const auto end = text.find('\n');
        std::string_view got = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        return got;
    };
    Envelope envelope;
    auto header = json::parse(line());
    if (!header || !header->is_object()) return fail("envelope: the header is not a JSON object");
    envelope.header = std::move(*header);
    std::vector<Item> items;
    while (!text.empty()) {
        const std::string_view header_line = line();
        // Blank lines between items or at the end are no items.
        if (header_line.empty()) continue;
        auto item_header = json::parse(header_line);
        if (!item_header || !item_header->is_object()) return fail("envelope: an item header is not a JSON object");
        std::string payload;
        // A counted payload may contain line feeds itself. An absent length, or one that is not an
        // unsigned number, means the payload ends with its line.
        if (auto length = item_header->find("length"); length != item_header->end() && length->is_number_unsigned()) {
            const auto n = length->get<std::uint64_t>();
            // Checked before cutting, because `remove_prefix` past the end is undefined. A length
            // equal to the rest is fine: the last payload needs no line feed.
            if (n > text.size()) return fail("envelope: an item is shorter than its length");
            payload.assign(text.substr(0, n));
            text.remove_prefix(n);
            if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
        } else {
            payload.assign(line());
        }
        items.push_back(Item{std::move(*item_header), std::move(payload)});
    }
    envelope.body = std::move(items);
    return envelope;
}

Status hand_over_envelope(std::string_view text) {
    auto envelope = TAVIX_TRY(parse_envelope(text));
    const auto& items = std::get<std::vector<Item>>(envelope.body);
    bool had_event = false;
    // Events are sent one by one in new envelopes of their own, and the items beside them are not
    // passed on. An error at a later event does not take back those already captured.
    for (const auto& item : items) {
        if (!item.is_event()) continue;
        had_event = true;
        auto event = json::parse(item.payload);
        if (!event || !event->is_object()) return fail("envelope: an event is not a JSON object");
        (void)capture_event(std::move(*event));
    }
    if (had_event) return {};
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(g_client_mutex);
        if (!g_client) return {};
        transport = g_client->transport;
    }
    // Reached only without events, so the scrubbing transport drops such an envelope.
    transport->send_envelope(std::move(envelope));
    return {};
}

Result<json::Json> bridge_call(std::string_view command, const json::Json& args) {
    if (command == "breadcrumb") {
        auto crumb = args.is_object() ? args.find("breadcrumb") : args.end();
        // `is_object` is tested again first, so the iterator is looked at only when it came from a
        // real lookup.
        if (!args.is_object() || crumb == args.end() || !crumb->is_object())
            return fail("invalid args `breadcrumb` for command `breadcrumb`");
        add_breadcrumb(*crumb);
        return json::Json(nullptr);
    }
    if (command == "envelope") {
        auto given = args.is_object() ? args.find("envelope") : args.end();
        if (!args.is_object() || given == args.end()) return fail("invalid args `envelope` for command `envelope`");
        std::string text;
        if (given->is_string()) {
            text = given->get<std::string>();
        } else if (given->is_array()) {
            for (const auto& byte : *given) {
                // Each number must fit a byte, else the cast below would change it; [123, 125]
                // becomes the text "{}".
                if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
                    return fail("invalid args `envelope` for command `envelope`");
                text.push_back(static_cast<char>(byte.get<std::uint64_t>()));
            }
        } else {
            return fail("invalid args `envelope` for command `envelope`");
        }
        // Envelope errors go back to the page unchanged; success answers JSON null, as for a
        // breadcrumb.
        TAVIX_TRY_VOID(hand_over_envelope(text));
        return json::Json(nullptr);
    }
    return fail(fmt::format("command {} not found", command));
}

} // namespace tavix::studio::telemetry::crash
