/*
 * Builds the component page in one coroutine: it refreshes the loops view, reads two texts through
 * the runner's client, and hands both to bundle_record with the set of fixes already in the code.
 * What the bundle leaves open is then filled in on the page itself: model drift, the cards'
 * decisions, and the branch and pull request of fixed findings. A failure to get the view, the
 * client, a text or the verdicts ends the build with that error, while drift and branch facts are
 * simply left out. The git work goes through rt::blocking, because it would otherwise hold up the
 * runtime.
 */
#include "studio/core/loops_view/page.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/checkout/checkout.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/fix_branch/fix_branch.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/loops_view/bundle.hpp"
#include "studio/core/loops_view/cards.hpp"
#include "studio/core/loops_view/component.hpp"
#include "studio/core/loops_view/fix_patch.hpp"
#include "studio/core/loops_view/page_records.hpp"
#include "studio/core/loops_view/verdicts.hpp"

#include <exception>
#include <set>
#include <vector>

namespace tavix::studio::loops_view {

namespace fs = std::filesystem;
using json::Json;

std::pair<std::optional<std::string>, std::optional<Json>> with_fix_branch(const Ctx& ctx, const fs::path& project) {
    auto branch = checkout::current_branch(project);
    std::optional<Json> pr;
    // Without a branch there is nothing to look a pull request up by, so both halves of the pair
    // stay empty.
    if (branch) pr = ctx->pull_requests().lookup(project, *branch);
    return {std::move(branch), std::move(pr)};
}

rt::Task<Result<ComponentPage>> component_page_record(Ctx ctx, fs::path project, std::string key) {
    auto& runner = ctx->loop_runner();
    auto view = co_await runner.refreshed_view(ctx, project);
    if (!view) co_return std::unexpected(std::move(view.error()));
    auto client = co_await runner.client(ctx, project);
    if (!client) co_return std::unexpected(std::move(client.error()));

    std::optional<std::string> main_spec;
    // A component without a specification row is no error: main_spec stays empty. Only a failed
    // read of the file ends the build.
    if (const auto* spec = spec_of(*view, key)) {
        auto text = co_await (*client)->tavix_file(spec->main);
        if (!text) co_return std::unexpected(std::move(text.error()));
        main_spec = std::move(*text);
    }
    auto patch = co_await (*client)->tavix_file(key + "/triage-tests.patch");
    if (!patch) co_return std::unexpected(std::move(patch.error()));

    // git runs on the blocking pool, one active fix after another. The list and the work are
    // named outside any condition: with g++ 12, a list declared in the if's condition and moved
    // into a lambda built in the co_await was freed twice.
    auto active = active_fixes(*view, key);
    std::set<std::string> applied;
    if (!active.empty()) {
        // The closure owns a copy of the path and the list itself, so the work on the pool refers
        // to nothing in this frame.
        auto check = [project, active = std::move(active)] { return fixes_held(project, active); };
        applied = co_await rt::blocking(std::move(check));
    }

    ComponentPage page{.bundle = bundle_record(*view, key, main_spec, *patch, applied),
                       .proposing_fixes = runner.proposing_fixes(project, key),
                       .run_failures = runner.failures(ctx, project, key),
                       .model_drift = std::nullopt};

    const auto* row = row_of(*view, key);
    // The server is asked only when the row marks the model as outdated or incomplete. A failed
    // call or an empty answer leaves model_drift unset.
    if (row && (row->model_outdated || row->model_incomplete)) {
        Json params = Json::object();
        params["component"] = key;
        auto drift = co_await (*client)->call_classed<std::optional<Json>>("read.modelDrift", std::move(params));
        if (drift && *drift) page.model_drift = std::move(**drift);
    }

    auto verdicts = co_await given(ctx, project, *client, key);
    if (!verdicts) co_return std::unexpected(std::move(verdicts.error().message));
    decide_cards(page.bundle, *view, key, *verdicts);

    if (!page.bundle.fixed_findings.empty()) {
        auto lookup = [ctx, project] { return with_fix_branch(ctx, project); };
        std::optional<std::pair<std::optional<std::string>, std::optional<Json>>> found;
        try {
            found = co_await rt::blocking(std::move(lookup));
        } catch (const std::exception&) {
            // The fixed findings stay as they are without the checkout's facts.
        }
        if (found) {
            for (auto& finding : page.bundle.fixed_findings) {
                // The emplace makes the member present even when no branch was found, and a
                // missing pull request becomes an explicit null. That keeps "looked up, none
                // there" apart from a failed lookup, which leaves both members out.
                finding.branch.emplace(found->first);
                finding.pr.emplace(found->second ? *found->second : Json(nullptr));
            }
        }
    }
    co_return page;
}

rt::Task<Result<Json>> component_page(Ctx ctx, fs::path project, std::string key) {
    auto page = co_await component_page_record(std::move(ctx), std::move(project), std::move(key));
    if (!page) co_return std::unexpected(std::move(page.error()));
    co_return written(*page);
}

} // namespace tavix::studio::loops_view
