/*
 * Answers folder questions, gathers the unanswered ones by folder, and turns the user's later
 * choice into steps to run again. Merging and retrying both work through linear searches that keep
 * the order of first appearance.
 */
#include "studio/wire/loops_wire/permission.hpp"

#include "studio/wire/loops_wire/message.hpp"

#include <algorithm>

namespace tavix::studio::loops_wire {

namespace {

bool same_step(const MissedStep& a, std::string_view loop, std::string_view scope) {
    return a.loop == loop && a.scope == scope;
}

} // namespace

json::Json permission_answer_message(std::string_view request_id, PermissionAnswer answer) {
    return success_message(request_id, json::Json(std::string(json::word_of(answer))));
}

// Straight scans in list order throughout: the result depends on the order of the inputs
// alone, and the lists are short.
void merge_unanswered(std::vector<Unanswered>& kept, std::vector<Unanswered> reported) {
    for (auto& record : reported) {
        // Searches `kept` afresh for each record, so a folder reported twice is merged into the
        // record its first appearance added. The iterator stays valid below, since `kept` grows
        // only in the branch that continues.
        auto target =
            std::find_if(kept.begin(), kept.end(), [&](const Unanswered& k) { return k.folder == record.folder; });
        if (target == kept.end()) {
            kept.push_back(std::move(record));
            continue;
        }
        for (auto& step : record.steps) {
            bool known = std::any_of(target->steps.begin(), target->steps.end(),
                                     [&](const MissedStep& s) { return same_step(s, step.loop, step.scope); });
            if (!known) target->steps.push_back(std::move(step));
        }
        for (auto& call : record.calls)
            if (std::find(target->calls.begin(), target->calls.end(), call) == target->calls.end())
                target->calls.push_back(std::move(call));
    }
}

Result<Retry> retry_of(std::vector<Unanswered> unanswered, const std::vector<std::string>& folders) {
    Retry retry;
    bool any_chosen = false;
    for (auto& record : unanswered) {
        bool chosen = std::find(folders.begin(), folders.end(), record.folder) != folders.end();
        if (!chosen) {
            retry.answered.declined.push_back(std::move(record.folder));
            continue;
        }
        any_chosen = true;
        for (const auto& step : record.steps) {
            auto entry = std::find_if(retry.reconsider.begin(), retry.reconsider.end(), [&](const Reconsider& r) {
                return r.loop == step.loop && r.scope == step.scope;
            });
            // Steps are grouped across folders: if /p and /q both missed step (a, x), the result
            // is one entry for (a, x) with folders /p and /q.
            if (entry != retry.reconsider.end())
                entry->folders.push_back(record.folder);
            else
                retry.reconsider.push_back(Reconsider{step.loop, step.scope, {record.folder}});
        }
        // The folder is moved only after the step loop, which copies it into each entry; moved
        // earlier, those copies would be taken from a moved-from string.
        retry.answered.allowed.push_back(std::move(record.folder));
    }
    // Tests the choice and not the list of steps: a chosen record without steps succeeds with an
    // empty `reconsider`.
    if (!any_chosen) return fail(std::string(kNoFolderChosenText));
    return retry;
}

} // namespace tavix::studio::loops_wire
