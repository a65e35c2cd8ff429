#pragma once
// Stand-in for the loop runner, the loops client and the loops view: there is no model server
// connection yet, so a client or a refreshed view always fails with a text that says so.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/stand_in/controller.hpp"
#include "studio/wire/records/spec_rows.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tavix::studio {

class Ctx;

class LoopsClient {
public:
    virtual ~LoopsClient() = default;
    virtual rt::Task<Result<json::Json>> answer(std::string_view method, json::Json params) = 0;
};

// What the model server holds for a project, as the dashboards read it.
struct LoopsView {
    json::Json components; // the component list object ({"components": [...]})
    json::Json map;        // the component map object ({"exists": bool, "components": [...]})
    json::Json issue_rows; // issue rows by component key
    // The specification row of each component that has one, by component key.
    std::map<std::string, loops_wire::SpecRow<json::Json>> spec_rows;

    json::Json components_list(const Ctx& ctx, const std::filesystem::path& project) const;
    json::Json component_map(const Ctx& ctx, const std::filesystem::path& project) const;
    // The component has a selected finding that the predicate accepts.
    bool misbehaves(std::string_view key, const std::function<bool(const json::Json& issue_row)>& accept) const;
};

class LoopRunner {
public:
    Result<std::shared_ptr<LoopsClient>> client(const Ctx& ctx, const std::filesystem::path& project);
    rt::Task<Result<LoopsView>> refreshed_view(Ctx ctx, std::filesystem::path project);
    static void quit(const Ctx& ctx);
    LoopsView view(const std::filesystem::path& project) const;
    void forget(const std::filesystem::path& project);

    // Test hook: the view `view` answers for the project until it is forgotten.
    void stand_in_set_view(const std::filesystem::path& project, LoopsView view);

private:
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, LoopsView> views_;
};

namespace loops_verdicts {
using Verdicts = std::map<std::string, FindingVerdict>;
rt::Task<Result<Verdicts>> given(std::shared_ptr<LoopsClient> client, Ctx ctx, std::filesystem::path project,
                                 std::string key);
} // namespace loops_verdicts

} // namespace tavix::studio
