/*
 * Builds the scripts that connect a page to the program and checks what the page sends back. A
 * request posted by invoke is read by parse_request, and its answer returns through settle_script
 * under the same id; events go out through event_script. ScriptQueue decides whether such a script
 * runs now or waits for the page to load. Nothing here touches the toolkit or locks, so a queue
 * belongs to one thread.
 */
#include "studio/app/shell/bridge.hpp"

#include "common/url/url.hpp"

#include <fmt/format.h>

namespace tavix::studio::shell {

// Each document gets fresh maps and ids from 1. invoke stores its promise under the id before
// posting, and settle removes it, so a second answer for one id is ignored. Event delivery walks a
// copy of the listener list, which lets a callback unlisten while it runs.
std::string bridge_script() {
    // The long-number pattern matches whole strings first and returns them unchanged, so digits
    // inside text stay as they are. In {"n":9007199254740993} the number becomes
    // {"#bigint":"9007199254740993"}, while 9007199254740991 is still a safe integer and stays a
    // number.
    return R"JS((function () {
  if (window.__TAVIX__) return;
  var pending = new Map();
  var listeners = new Map();
  var next = 1;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavix;
  // Integers beyond a double's exact range arrive as the trace format's {"#bigint": digits}.
  var LONG = /"(?:[^"\\]|\\.)*"|([:\[,]\s*)(-?\d{16,})(?=\s*[,\]}])/g;
  function parse(text) { return JSON.parse(/\d{16}/.test(text) ? text.replace(LONG, function (m, lead, n) { return n === undefined || Number.isSafeInteger(Number(n)) ? m : lead + '{"#bigint":"' + n + '"}'; }) : text); }
  var bridge = Object.freeze({
    settle: function (id, ok, text) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      var value;
      try { value = parse(text); } catch (e) { p.reject(String(e)); return; }
      if (ok) p.resolve(value); else p.reject(value);
    },
    event: function (name, text) {
      var list = listeners.get(name);
      if (!list) return;
      var payload = parse(text);
      list.slice().forEach(function (cb) {
        try { cb({ event: name, payload: payload }); } catch (e) { console.error(e); }
      });
    }
  });
  var api = Object.freeze({
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        if (!handler) { reject("this page has no bridge to the program"); return; }
        var id = next++;
        pending.set(id, { resolve: resolve, reject: reject });
        try {
          handler.postMessage(JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args }));
        } catch (e) {
          pending.delete(id);
          reject(String(e));
        }
      });
    },
    listen: function (name, cb) {
      var list = listeners.get(name) || [];
      list.push(cb);
      listeners.set(name, list);
      return function () {
        var now = listeners.get(name) || [];
        var at = now.indexOf(cb);
        if (at >= 0) now.splice(at, 1);
      };
    }
  });
  Object.defineProperty(window, "__TAVIX_BRIDGE__", { value: bridge });
  Object.defineProperty(window, "__TAVIX__", { value: api });
})();
)JS";
}

std::expected<Request, BadRequest> parse_request(std::string_view message) {
    // Checked before parsing, so an oversized text costs no parse; exactly 16777216 bytes still
    // pass.
    if (message.size() > kMaxRequestBytes)
        return std::unexpected(BadRequest{std::nullopt, fmt::format("a page request is {} bytes, past the {} allowed",
                                                                    message.size(), kMaxRequestBytes)});
    auto parsed = json::parse(message);
    if (!parsed)
        return std::unexpected(BadRequest{std::nullopt, "a page request is not JSON: " + parsed.error().to_string()});
    if (!parsed->is_object()) return std::unexpected(BadRequest{std::nullopt, "a page request is not a JSON object"});
    auto id = parsed->find("id");
    // The id is read before the command and arguments, so that later errors can be answered to the
    // page. Negative and fractional ids are refused.
    if (id == parsed->end() || !id->is_number_unsigned())
        return std::unexpected(BadRequest{std::nullopt, "a page request has no numeric id"});
    Request request;
    request.id = id->get<std::uint64_t>();
    auto cmd = parsed->find("cmd");
    if (cmd == parsed->end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty() ||
        cmd->get_ref<const std::string&>().size() > kMaxCommandName)
        return std::unexpected(BadRequest{request.id, "a page request names no command"});
    request.command = cmd->get<std::string>();
    auto args = parsed->find("args");
    // Missing and null arguments both become an empty object, so a command handler can rely on an
    // object.
    if (args == parsed->end() || args->is_null()) {
        request.args = json::Json::object();
    } else if (!args->is_object()) {
        return std::unexpected(
            BadRequest{request.id, fmt::format("the arguments of {} are not a JSON object", request.command)});
    } else {
        request.args = std::move(*args);
    }
    return request;
}

namespace {
// A JSON text as a JS string literal: JSON string escapes are valid in JS as well.
std::string js_string_of_json(const json::Json& value) {
    std::string out;
    // The value is encoded twice: {"a":1} becomes the literal "{\"a\":1}", which the page's parse
    // turns back into the object.
    json::append_quoted(out, json::to_compact(value));
    return out;
}
} // namespace

// The leading check makes the script do nothing in a document without the bridge. Id 7 resolved
// with null ends in settle(7,true,"null").
std::string settle_script(std::uint64_t id, bool ok, const json::Json& value) {
    return fmt::format("window.__TAVIX_BRIDGE__&&window.__TAVIX_BRIDGE__.settle({},{},{});", id, ok ? "true" : "false",
                       js_string_of_json(value));
}

std::string event_script(std::string_view name, const json::Json& payload) {
    std::string quoted_name;
    json::append_quoted(quoted_name, name);
    return fmt::format("window.__TAVIX_BRIDGE__&&window.__TAVIX_BRIDGE__.event({},{});", quoted_name,
                       js_string_of_json(payload));
}

std::string origin_of_uri(std::string_view uri) {
    return url::origin(uri).value_or("");
}

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        // Spelled-out ranges keep the rule independent of the locale: run/done passes, while run
        // done fails at the space.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// True means the caller must run the script itself; the queue keeps nothing then. Past the cap the
// newest script is dropped and the older ones stay.
bool ScriptQueue::offer(std::string script, Kind kind) {
    if (loaded_) return true;
    if (pending_.size() < kMaxQueuedScripts) pending_.emplace_back(kind, std::move(script));
    return false;
}

// Hands the waiting scripts over and empties the queue, so the caller must run them at once,
// before later offers that now answer true.
std::deque<std::string> ScriptQueue::loaded() {
    loaded_ = true;
    std::deque<std::string> out;
    for (auto& [kind, script] : pending_) out.push_back(std::move(script));
    pending_.clear();
    return out;
}

void ScriptQueue::loading() {
    loaded_ = false;
    std::erase_if(pending_, [](const auto& entry) { return entry.first == Kind::Reply; });
}

} // namespace tavix::studio::shell
