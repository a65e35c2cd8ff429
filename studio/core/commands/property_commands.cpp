/*
 * Adds, removes and checks a component's properties and observations, and explains an
 * observation's kept trace. A change follows one path: the model server is asked, the view is
 * refreshed, and a check is started whose task is the answer. A plain check request enters that
 * path at its last step. Explaining a trace stands apart, working from the view the runner already
 * holds.
 */
#include "studio/core/commands/property_commands.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/commands/loops_component.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/setup_pipeline.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops_view/property_definition.hpp"
#include "studio/core/loops_view/property_trace.hpp"
#include "studio/core/loops_view/traces.hpp"

namespace tavix::studio::commands {

namespace fs = std::filesystem;
using json::Json;
namespace lv = loops_view;

namespace loops_component {

// The definition is checked first and comes back requalified; that text, not the caller's, goes
// into the declaration block together with the description. The refresh and the check follow a
// successful request, so a rejected addition starts no run.
Result<catalog::CheckStarted> add_property(const Ctx& ctx, const fs::path& project, const std::string& key,
                                           const std::string& name, const std::string& description,
                                           const std::string& definition, ConditionKind kind) {
    // The flag tells the checker whether the definition is meant as an observation; it is the one
    // place where the two kinds are treated differently here.
    const std::string requalified =
        TAVIX_TRY(lv::property_definition::checked(name, definition, kind == ConditionKind::Observation));
    Json params = Json::object();
    params["component"] = key;
    params["name"] = name;
    params["code"] = lv::property_definition::block(description, requalified);
    TAVIX_TRY(request(ctx, project, "component.addProperty", std::move(params)));
    refresh_after_change(ctx, project, key);
    // By now the server has accepted the addition. An error from starting the check is returned to
    // the caller but does not take the property off again.
    return check(ctx, project, key);
}

Result<catalog::CheckStarted> check(const Ctx& ctx, const fs::path& project, const std::string& key) {
    const std::uint64_t task = TAVIX_TRY(ctx->setup_pipeline().check(ctx, project, key));
    return catalog::CheckStarted{task};
}

} // namespace loops_component

Result<catalog::CheckStarted> property_add(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                           const std::string& name, const std::string& description,
                                           const std::string& definition) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    return loops_component::add_property(ctx, folder, key, name, description, definition,
                                         loops_component::ConditionKind::Property);
}

Result<catalog::CheckStarted> observation_add(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                              const std::string& name, const std::string& description,
                                              const std::string& definition) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    return loops_component::add_property(ctx, folder, key, name, description, definition,
                                         loops_component::ConditionKind::Observation);
}

// Serves both kinds: the request carries the component and the name but no kind. The name gets no
// check on this side, so a name the server rejects comes back as the request's error, before any
// refresh or check.
Result<catalog::CheckStarted> property_remove(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                              const std::string& name) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    Json params = Json::object();
    params["component"] = key;
    params["name"] = name;
    TAVIX_TRY(loops_component::request(ctx, folder, "component.removeProperty", std::move(params)));
    loops_component::refresh_after_change(ctx, folder, key);
    return loops_component::check(ctx, folder, key);
}

Result<catalog::CheckStarted> run_invariants(const Ctx& ctx, const std::string& repo_dir, const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // Nothing has changed on this path, so no refresh is needed before the check.
    return loops_component::check(ctx, folder, key);
}

Result<Json> explain_observation_trace(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                       const std::string& name) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // Takes the trace from the view as it stands, without refreshing it, so the explanation
    // matches what was last read.
    auto kept = lv::observation_trace(ctx->loop_runner().view(folder), key, name);
    auto explained = TAVIX_TRY(rt::block_on(lv::explain_kept(ctx, folder, key, name, std::move(kept))));
    // No explanation is a success and becomes JSON null; an error has already returned on the line
    // above.
    return explained ? std::move(*explained) : Json(nullptr);
}

} // namespace tavix::studio::commands
