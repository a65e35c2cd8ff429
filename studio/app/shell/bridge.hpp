#pragma once
// The page bridge, apart from any window toolkit: the script the page gets at document start,
// the checks of a page request, and the scripts that settle a request or deliver an event.
// Replies reach the page as JSON text that the page parses, never spliced in as code.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace tavix::studio::shell {

// The name the page posts its requests to: window.webkit.messageHandlers.tavix.
inline constexpr std::string_view kHandlerName = "tavix";
// The largest request a page may post: the largest argument object a command takes is a
// findings file of a few MiB.
inline constexpr std::size_t kMaxRequestBytes = 16u << 20;
// Command names are short words; anything longer is not a command.
inline constexpr std::size_t kMaxCommandName = 64;
// Scripts kept for a page that has not finished loading.
inline constexpr std::size_t kMaxQueuedScripts = 4096;

// Defines window.__TAVIX__ = {invoke(cmd, args) -> Promise, listen(event, cb) -> unlisten}.
std::string bridge_script();

struct Request {
    std::uint64_t id = 0;
    std::string command;
    json::Json args; // an object
};

// A request that could not be read: when its id could be read, the page is answered with
// `text`; otherwise it is dropped (the page never sent it through the bridge).
struct BadRequest {
    std::optional<std::uint64_t> id;
    std::string text;
};

[[nodiscard]] std::expected<Request, BadRequest> parse_request(std::string_view message);

// Settles request `id` with the value: resolve when ok, reject otherwise.
std::string settle_script(std::uint64_t id, bool ok, const json::Json& value);
// Hands the event to the page's listeners.
std::string event_script(std::string_view name, const json::Json& payload);

// The address's origin (url::origin), or "" when it has none.
std::string origin_of_uri(std::string_view uri);

// The window shell's rule for event names: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// Scripts for one window: run at once while its page is loaded, kept in order while it loads.
// Replies belong to the document that asked and go when a new one starts loading (its
// request ids start again at 1); events wait for whatever page shows next.
class ScriptQueue {
public:
    enum class Kind { Event, Reply };
    // False when the page is loading: the script was queued (or dropped past the cap).
    bool offer(std::string script, Kind kind = Kind::Event);
    // The page finished loading: the scripts to run now, in order.
    std::deque<std::string> loaded();
    void loading();
    bool is_loaded() const { return loaded_; }

private:
    bool loaded_ = false;
    std::deque<std::pair<Kind, std::string>> pending_;
};

} // namespace tavix::studio::shell
