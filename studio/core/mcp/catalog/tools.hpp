#pragma once
// The operator's 23 tools: for each, how a call is carried out, its time limit, the largest
// successful answer, what that answer must show, and its MCP description; and the per-client
// listing that answers tools/list.
#include "common/json/json.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/mcp/tool_error/expectations.hpp"
#include "studio/core/mcp/tool_error/failures.hpp"
#include "studio/core/rt/task.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::studio::mcp {

// Who called a tool.
struct McpCaller {
    std::optional<std::string> mcp_client;
    std::optional<std::string> mcp_client_version;
    std::optional<std::string> model;
};

using ToolAnswer = std::expected<std::string, ToolError>;
// A direct handler: the context, the arguments without `_project` and `_model`, the
// `_project` text, the caller and the way to the model server.
struct Services;
using HandlerFn = std::function<rt::Task<ToolAnswer>(Ctx, json::Json, std::optional<std::string>, McpCaller,
                                                     std::shared_ptr<const Services>)>;

} // namespace tavix::studio::mcp

namespace tavix::studio::mcp::catalog {

// The built-in run kinds read their argument record before anything else.
using ArgsCheck = std::function<std::optional<ToolError>(const json::Json&)>;
struct StartRun {
    ArgsCheck parse;
};
struct ReadRun {
    ArgsCheck parse;
};
struct ReadProjectRuns {
    ArgsCheck parse;
};
struct CancelRun {
    ArgsCheck parse;
};
using Route = std::variant<HandlerFn, StartRun, ReadRun, ReadProjectRuns, CancelRun>;

struct Tool {
    Route route;
    std::chrono::seconds limit;
    std::uint64_t max_answer_bytes;
    Expect expect;
    std::string_view name;
    std::function<json::Json()> spec; // {"name", "description", "inputSchema"}

    // The MCP description: name, description, input schema, and _meta with the time limit.
    json::Json listed() const;
    // The argument names the input schema lists.
    std::set<std::string> reads() const;
};

inline constexpr std::uint64_t kReadAnswerBytes = 49'152;
inline constexpr std::uint64_t kAnswerBytes = 16'384;

// The two run-store tools that the catalog lists as direct handlers. Their bodies start runs
// through the operator, which lies above the catalog and hands them in; the listing reads no
// route and leaves them empty.
struct RunStoreHandlers {
    HandlerFn resume_paused;
    HandlerFn retry_with_folders;
};

// The catalog in its table order.
std::vector<Tool> tools(RunStoreHandlers run_store);
// Every tool listed, sorted by name; answer_question and retry_with_folders only for the
// clients that may send them.
std::vector<json::Json> listed_for(const std::optional<std::string>& client);
// The tools/list result for the client named in an initialize request's text.
json::Json tool_listing_for(std::string_view initialize_text);

// Clients whose interfaces send answer_question and retry_with_folders on the person's action.
bool interface_client(const std::optional<std::string>& client);

} // namespace tavix::studio::mcp::catalog
