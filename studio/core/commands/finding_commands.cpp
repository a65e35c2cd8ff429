/*
 * Carries out the user's actions on findings and lists the findings with those decisions applied.
 * Each command first checks the project folder and stops at the first error. The commands that
 * change something write first, then emit a lock event for the component, and only then build
 * their answer. Both kinds of decision go through record_decision, while applying a fix and
 * listing findings start from a refreshed loops view instead.
 */
#include "studio/core/commands/finding_commands.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/commands/loops_component.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/loops_view/bundle.hpp"
#include "studio/core/loops_view/component.hpp"
#include "studio/core/loops_view/fix_patch.hpp"
#include "studio/core/loops_view/page.hpp"
#include "studio/core/loops_view/traces.hpp"
#include "studio/core/loops_view/verdicts.hpp"
#include "studio/core/store/project_document.hpp"
#include "studio/core/telemetry/product.hpp"

#include <fmt/format.h>

namespace tavix::studio::commands {

namespace fs = std::filesystem;
using json::Json;
namespace lv = loops_view;

namespace {

// Only the two words the page sends, byte for byte.
[[nodiscard]] Status known_decision(const std::string& decision) {
    if (decision == "accepted" || decision == "rejected") return {};
    return fail(fmt::format("unknown decision '{}'", decision));
}

[[nodiscard]] Status record_decision(const Ctx& ctx, const fs::path& folder, const std::string& key,
                                     const std::string& subject, const std::string& decision,
                                     const std::optional<std::string>& reason, std::string_view kind) {
    // Checked ahead of the write, so an unknown word leaves neither a stored decision nor a
    // telemetry entry.
    TAVIX_TRY_VOID(known_decision(decision));
    std::optional<std::string_view> why;
    // Only a view into the caller's string, which outlives the call to record. An absent reason
    // stays absent rather than becoming an empty text.
    if (reason) why = *reason;
    TAVIX_TRY_VOID(lv::record(ctx, folder, key, subject, lv::FindingDecision{decision, "user", why, {}, {}}));
    // Reached only once the decision is stored, so failed attempts are not counted.
    telemetry::finding_marked(folder, key, kind, decision);
    return {};
}

} // namespace

// Looks the fix up in a freshly refreshed view, so one that is no longer active there is refused
// before the working tree is touched. An error from the last step is different: the patch is
// already in, so a failed answer does not prove that the tree is unchanged.
Result<lv::ComponentPage> apply_fix(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                    const std::string& diagnosis) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    const loop_runner::LoopsView view = TAVIX_TRY(rt::block_on(ctx->loop_runner().refreshed_view(ctx, folder)));
    // Points into view, which must therefore stay alive and unmodified until the patch has been
    // applied.
    const records::FixRow* offered = nullptr;
    if (auto fixes = view.fixes.find(key); fixes != view.fixes.end()) {
        for (const auto& fix : fixes->second.fixes) {
            // The id alone is not enough: a fix that matches the diagnosis but is inactive is
            // passed over, and the search goes on to a later one with the same id.
            if (fix.id == diagnosis && fix.active) {
                offered = &fix;
                break;
            }
        }
    }
    if (!offered) return fail(fmt::format("Studio has no fix {} on offer for {}; reload the page", diagnosis, key));
    TAVIX_TRY_VOID(lv::apply_patch(folder, offered->patch));
    // The code holds the fix now, whatever the page record below makes of it.
    lock_watch::emit_lock_event(ctx, folder, {key});
    return rt::block_on(lv::component_page_record(ctx, folder, key));
}

Result<catalog::ComponentRecord> suggestion_decide(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                                   const std::string& suggestion_id, const std::string& decision,
                                                   const std::optional<std::string>& reason) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    TAVIX_TRY_VOID(record_decision(ctx, folder, key, suggestion_id, decision, reason, "finding"));
    // Comes after the record, so a refused word or a failed write announces nothing, and the
    // decision is already stored when the event goes out.
    lock_watch::emit_lock_event(ctx, folder, {key});
    // Uses the view as the loop runner holds it, without the refresh that apply_fix waits for.
    return lv::component_pipeline_record(ctx->loop_runner().view(folder), ctx, folder, key);
}

Result<std::optional<lock::FindingVerdict>> reproduction_decide(const Ctx& ctx, const std::string& repo_dir,
                                                                const std::string& key, const std::string& subject_key,
                                                                const std::string& decision,
                                                                const std::optional<std::string>& reason) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    TAVIX_TRY_VOID(record_decision(ctx, folder, key, subject_key, decision, reason, "reproduction"));
    lock_watch::emit_lock_event(ctx, folder, {key});
    // Reads the verdict back from the store instead of echoing the arguments, so the answer shows
    // what was kept. A subject that is not found there gives a success with no verdict, not an
    // error.
    const auto stored = lv::recorded(ctx, folder, key);
    auto it = stored.find(subject_key);
    if (it == stored.end()) return std::nullopt;
    return it->second;
}

Result<lv::UnexpectedFindings> unexpected_findings(const Ctx& ctx, const std::string& repo_dir,
                                                   const std::optional<std::string>& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    const loop_runner::LoopsView view = TAVIX_TRY(rt::block_on(ctx->loop_runner().refreshed_view(ctx, folder)));
    // Obtained once and shared by every component below. A failure here ends the command even if
    // the listing would have been empty.
    auto client = TAVIX_TRY(loops_component::client(ctx, folder));
    std::optional<std::string> only;
    // An empty key means the same as none: the listing is not narrowed to one component.
    if (key && !key->empty()) only = key;
    // An applied fix counts its findings fixed here as on the component's own page.
    lv::UnexpectedFindings listing = lv::unexpected_findings(view, only, [&](std::string_view component) {
        return lv::fixes_held(folder, lv::active_fixes(view, component));
    });
    // Taken by reference because decide_cards works on the bundle inside the listing that is
    // returned; a copy would lose the decisions.
    for (auto& element : listing.components) {
        auto verdicts = rt::block_on(lv::given(ctx, folder, client, element.key));
        // One component whose verdicts cannot be had fails the whole listing, so cards are not
        // returned without their decisions as if none had been made.
        if (!verdicts) return fail(std::move(verdicts.error().message));
        lv::decide_cards(element.bundle, view, element.key, *verdicts);
    }
    return listing;
}

} // namespace tavix::studio::commands
