// Reading everything the model server holds about a project into a fresh view, one request
// at a time; only a complete read reaches the cache.
#include "studio/core/loop_runner/loop_runner.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/view_cache.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/store/studio_state.hpp"

namespace tavix::studio::loop_runner {

namespace fs = std::filesystem;
using json::Json;

rt::Task<Result<LoopsView>> LoopRunner::read_over(Ctx ctx, fs::path dir, ClientPtr client) {
    // Taken before the first request, so the time given to drop_undue is not later than anything
    // this read returned.
    const std::uint64_t started = store::now_ms();
    auto rows = co_await client->components();
    if (!rows) co_return fail(std::move(rows.error().message));
    LoopsView view;
    view.components = std::move(*rows);
    for (const auto& row : view.components) {
        const std::string& key = row.key;
        const Json params{{"component", key}};
        auto spec = co_await client->spec(key);
        if (!spec) co_return std::unexpected(std::move(spec.error()));
        // A component without a spec gets no entry in specs, coverage, fixes or fixed_bugs, so
        // look-ups in those maps must allow for a missing key. Its issues are read all the same.
        if (*spec) {
            view.specs[key] = std::move(**spec);
            auto coverage = co_await client->call<records::CoverageView>("read.coverage", params);
            if (!coverage) co_return std::unexpected(std::move(coverage.error()));
            view.coverage[key] = std::move(*coverage);
            auto fixes = co_await client->call<records::FixesView>("read.fixes", params);
            if (!fixes) co_return std::unexpected(std::move(fixes.error()));
            view.fixes[key] = std::move(*fixes);
            // The fixed bugs are a nicety: their failure leaves the list empty.
            auto fixed = co_await client->call<std::vector<records::FixedBugRow>>("read.fixedBugs", params);
            view.fixed_bugs[key] = fixed ? std::move(*fixed) : std::vector<records::FixedBugRow>{};
        }
        auto issues = co_await client->call<std::vector<records::IssueRow>>("read.issues", params);
        // Returning here leaves the cached view untouched. If the third of three components fails,
        // the two already read are discarded and the earlier view stays in place.
        if (!issues) co_return std::unexpected(std::move(issues.error()));
        view.issues[key] = std::move(*issues);
    }
    {
        // Locked only for the store, after the last request, so no other user of the cache waits
        // on the server. The view is copied in because it is still needed below and as the return
        // value.
        auto views = views_->views.lock();
        (*views)[dir] = view;
    }
    drop_undue(ctx, dir, view.components, started);
    co_return view;
}

} // namespace tavix::studio::loop_runner
