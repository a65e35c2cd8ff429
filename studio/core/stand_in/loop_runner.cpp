/*
 * Serves stored loops views per project and fails requests that would need a model server. Views
 * enter through stand_in_set_view, are handed out as copies and leave through forget, all under
 * mutex_. The verdict reader is separate: it works with whatever LoopsClient it is given.
 */
#include "studio/core/stand_in/loop_runner.hpp"

#include "studio/core/ctx.hpp"

namespace tavix::studio {

json::Json LoopsView::components_list(const Ctx&, const std::filesystem::path&) const {
    return components;
}
json::Json LoopsView::component_map(const Ctx&, const std::filesystem::path&) const {
    return map;
}

bool LoopsView::misbehaves(std::string_view key, const std::function<bool(const json::Json&)>& accept) const {
    // Issue rows are untyped JSON, so each level is checked for its kind; anything unexpected
    // counts as no issue.
    if (!issue_rows.is_object()) return false;
    auto rows = issue_rows.find(std::string(key));
    if (rows == issue_rows.end() || !rows->is_array()) return false;
    for (const auto& row : *rows) {
        if (accept(row)) return true;
    }
    return false;
}

Result<std::shared_ptr<LoopsClient>> LoopRunner::client(const Ctx&, const std::filesystem::path&) {
    return fail("the loops client is not built yet");
}

rt::Task<Result<LoopsView>> LoopRunner::refreshed_view(Ctx, std::filesystem::path) {
    co_return fail("the loop runner is not built yet");
}

void LoopRunner::quit(const Ctx&) {}
LoopsView LoopRunner::view(const std::filesystem::path& project) const {
    std::lock_guard lock(mutex_);
    auto it = views_.find(project);
    // The copy is made while the lock is held, so the caller's view is unaffected by a later set
    // or forget. An unknown project gets an empty view.
    return it == views_.end() ? LoopsView{} : it->second;
}
void LoopRunner::forget(const std::filesystem::path& project) {
    std::lock_guard lock(mutex_);
    views_.erase(project);
}
void LoopRunner::stand_in_set_view(const std::filesystem::path& project, LoopsView view) {
    std::lock_guard lock(mutex_);
    views_[project] = std::move(view);
}

namespace loops_verdicts {
// The client and key are taken by value because a coroutine can suspend: its own copies live until
// it finishes, whatever the caller does with theirs.
rt::Task<Result<Verdicts>> given(std::shared_ptr<LoopsClient> client, Ctx, std::filesystem::path, std::string key) {
    json::Json params = json::Json::object();
    params["component"] = key;
    auto answered = co_await client->answer("read.verdicts", std::move(params));
    if (!answered) co_return std::unexpected(answered.error());
    Verdicts verdicts;
    // An answer that is not an array yields no verdicts rather than an error; only a failed
    // request is passed on as one.
    if (answered->is_array()) {
        for (const auto& row : *answered) {
            // A row counts only with a text "subject" and an object "verdict" holding a text
            // "decision". Other rows are skipped, so one malformed row does not lose the rest.
            if (!row.is_object()) continue;
            auto subject = row.find("subject");
            auto verdict = row.find("verdict");
            if (subject == row.end() || !subject->is_string() || verdict == row.end() || !verdict->is_object())
                continue;
            auto decision = verdict->find("decision");
            if (decision == verdict->end() || !decision->is_string()) continue;
            // Assignment by subject means that the last of several rows for the same subject wins.
            verdicts[subject->get<std::string>()] =
                FindingVerdict{subject->get<std::string>(), decision->get<std::string>()};
        }
    }
    co_return verdicts;
}
} // namespace loops_verdicts

} // namespace tavix::studio
