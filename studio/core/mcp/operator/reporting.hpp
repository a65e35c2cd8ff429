#pragma once
// What the tool-call route tells analytics: who called a tool (with the calling model, only
// under consent and only as the model server catalogues it), the failures and limit hits of
// a call, and the "user_action" of the tools that start, steer or end project work. Nothing
// here fails or changes an answer; without analytics armed or with the consent off every
// report is dropped.
#include "common/guarded.hpp"
#include "common/json/json.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/mcp/catalog/tools.hpp"
#include "studio/core/mcp/tool_error/expectations.hpp"
#include "studio/core/mcp/tool_error/failures.hpp"
#include "studio/core/rt/task.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::mcp {
struct Services;
}

namespace tavix::studio::mcp::reporting {

// Whether the model server catalogues a model, by name, as the context keeps it
// (Ctx::catalogued_models). Only verdicts are kept: a failed question is asked again by the
// next call.
class CataloguedModels {
public:
    std::optional<bool> verdict(std::string_view model);
    void record(const std::string& model, bool verdict);

private:
    Guarded<std::map<std::string, bool, std::less<>>> verdicts_{"catalogued models", PoisonPolicy::Ignore};
};

// The call's caller and project, as analytics names them.
struct Reporter {
    std::string tool;
    McpCaller caller;
    json::Json scope; // the hashed project and component ids, or null

    // A time limit reached: cut off (the answer dropped), or still running (`elapsed` none).
    void time_hit(std::chrono::nanoseconds limit, std::optional<std::chrono::nanoseconds> elapsed, bool dropped) const;
    // The size and time misses of a finished call; other misses are only logged.
    void misses(const std::vector<Miss>& found, std::uint64_t answer_limit, std::chrono::nanoseconds limit,
                std::chrono::nanoseconds elapsed) const;
    void failed(const ToolError& error, std::chrono::nanoseconds elapsed) const;
    // "user_action" for a successful call of a counted tool.
    void finished(bool succeeded) const;
};

// The hashed ids of the project the call binds to and of its "component" argument; null when
// the call binds to no open project or analytics is not armed.
json::Json scope_of(const Ctx& ctx, const std::optional<std::string>& project, const json::Json& arguments);

// The model an agent sent in `_model`, as analytics may record it: the name when the model
// server catalogues it, "custom" otherwise; none without a name, analytics or consent.
rt::Task<std::optional<std::string>> caller_model(std::optional<std::string> model, Ctx ctx,
                                                  std::optional<std::string> project,
                                                  std::shared_ptr<const Services> services);

} // namespace tavix::studio::mcp::reporting
