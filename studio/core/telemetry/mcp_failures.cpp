/*
 * Turns a failed or limited tool call into an event, unless the pacing for its key refuses it.
 * Both senders check counting() before due(), because a true answer from due() uses up one of the
 * key's sends. The common properties come from Who, and each sender adds its own.
 */
#include "studio/core/telemetry/mcp_failures.hpp"

#include "studio/core/telemetry/loops_calls.hpp"
#include "studio/core/telemetry/queue.hpp"

#include <deque>
#include <map>
#include <mutex>

namespace tavix::studio::telemetry::mcp_failures {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
// Send times per event name and key, so a tool's failure events do not use up the allowance of its
// limit events.
std::map<std::pair<std::string, std::string>, std::deque<Clock::time_point>> g_recent;

bool due(const std::string& event, const std::string& key) {
    std::lock_guard lock(g_mutex);
    return failure_due(g_recent[{event, key}], Clock::now());
}

std::uint64_t millis(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

} // namespace

Who Who::make(std::string tool, McpCaller caller, const json::Json& scope) {
    Who who{std::move(tool), std::move(caller), std::nullopt};
    who.caller.model.reset();
    // A scope that is no object, or whose project_id is missing or no string, simply leaves the
    // project out.
    if (scope.is_object()) {
        auto it = scope.find("project_id");
        if (it != scope.end() && it->is_string()) who.project_id = it->get<std::string>();
    }
    return who;
}

json::Json Who::props() const {
    json::Json out{{"tool", tool}};
    if (project_id) out["project_id"] = *project_id;
    // The fields of Who are public, so a model may have been set after make; this copy leaves it
    // out regardless.
    McpCaller without_model{caller.client, caller.client_version, std::nullopt};
    without_model.stamp(out);
    return out;
}

void failed(const Who& who, loops_wire::FailureClass failure, bool unsorted, std::chrono::nanoseconds duration) {
    if (!counting()) return;
    if (!due("mcp_tool_failed", who.tool)) return;
    json::Json props = who.props();
    props["failure_class"] = loops_wire::word(failure);
    props["unsorted"] = unsorted;
    props["duration_ms"] = millis(duration);
    capture("mcp_tool_failed", std::move(props));
}

void limit_reached(const Who& who, const LimitHit& hit) {
    const bool size = std::holds_alternative<SizeHit>(hit);
    const std::string kind = size ? "size" : "time";
    if (!counting()) return;
    // Each kind is paced by itself: a tool "x" has the keys "x:size" and "x:time", with five sends
    // each.
    if (!due("mcp_tool_limit_reached", who.tool + ":" + kind)) return;
    json::Json props = who.props();
    props["limit"] = kind;
    if (const auto* s = std::get_if<SizeHit>(&hit)) {
        // Whole KiB, rounded down: 65,536 bytes gives 64 and 1,000 bytes gives 0.
        props["limit_kib"] = s->limit_bytes / 1024;
        props["dropped"] = false;
        props["duration_ms"] = millis(s->duration);
    } else {
        const auto& t = std::get<TimeHit>(hit);
        props["limit_ms"] = millis(t.limit);
        props["dropped"] = t.dropped;
        // Without a known duration the key is left out, so it cannot be mistaken for 0 ms.
        if (t.duration) props["duration_ms"] = millis(*t.duration);
    }
    capture("mcp_tool_limit_reached", std::move(props));
}

void clear() {
    std::lock_guard lock(g_mutex);
    g_recent.clear();
}

} // namespace tavix::studio::telemetry::mcp_failures
