#pragma once
// The route every tools/call takes: sign-in, the reserved arguments `_project` and `_model`
// taken out, the time limit (a read tool is cut off at it; any other tool runs to its end and
// is reported once by a watchdog), the tool body, the misses of its answer, the tool result.
#include "common/json/json.hpp"
#include "studio/core/mcp/boundary/boundary.hpp"
#include "studio/core/mcp/catalog/tools.hpp"
#include "studio/core/mcp/protocol/streamable.hpp"
#include "studio/core/rt/task.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tavix::studio::mcp {

struct Route {
    json::Json listed;
    std::string name;
    catalog::Route kind;
    std::chrono::seconds time_limit{};
    std::uint64_t answer_limit = 0;
    Expect answer_check = Expect::Nothing;
    std::shared_ptr<const std::set<std::string>> reads;
    // Tests only: when a read tool is cut off, instead of its time limit (the answer still
    // names the limit).
    std::optional<std::chrono::nanoseconds> cut_off_after;

    bool read_tool() const { return name.starts_with("read_"); }
};

Route route_for(const catalog::Tool& tool);

struct CallContext {
    Ctx ctx;
    std::shared_ptr<const Services> services;
    std::shared_ptr<const protocol::Peer> peer;
    std::shared_ptr<protocol::Cancellation> cancellation;
};

// One call, answered as an MCP tool result; never fails.
rt::Task<json::Json> call(const Route& route, CallContext context, json::Json arguments);

// The tool result of a successful answer.
json::Json answer_result(const std::string& text);

} // namespace tavix::studio::mcp
