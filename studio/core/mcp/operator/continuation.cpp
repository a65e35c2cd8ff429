/*
 * Decides which paused runs a new run takes over and removes the paused work it covers.
 * Continuation::of reduces the new run's record to its call, tool and scopes, continues() tests
 * another record against that, and drop_continued trims a record that matched. continue_paused
 * applies this across the store and changes it, while continues_paused only asks the question.
 * Both walk the map directly, so the caller must already hold the store's lock.
 */
#include "studio/core/mcp/operator/continuation.hpp"

#include "studio/core/mcp/handlers/run_command.hpp"
#include "studio/core/paths/compare.hpp"

#include <algorithm>

namespace tavix::studio::mcp {

using runs::RunRecord;
using runs::Runs;
using runs::ScopeRecord;
using runs::ScopeStatus;

// Runs that differ only in their components compare equal, so a run of {a} can match one of {a,
// b}. A parsed command never equals raw JSON, since the variant compares the alternative first.
std::variant<lw::RunCommand, Json> call_of(std::string_view tool, const Json& arguments) {
    auto command = handlers::run_command(tool, arguments);
    if (command) {
        command->components.reset();
        return std::move(*command);
    }
    Json copy = arguments;
    if (copy.is_object()) copy.erase("components");
    return copy;
}

Continuation Continuation::of(const RunRecord& record) {
    Continuation c{call_of(record.tool, record.args), record.tool, {}, record.project_scope.has_value()};
    for (const auto& [key, scope] : record.components) c.components.insert(key);
    return c;
}

bool Continuation::continues(const RunRecord& other) const {
    if (other.tool != tool) return false;
    if (call_of(other.tool, other.args) != call) return false;
    const bool project_paused = other.project_scope && other.project_scope->status == ScopeStatus::Paused;
    // Without a paused project scope one shared component is enough: with a and b paused, a new
    // run of b matches, and drop_continued then removes b and leaves a paused.
    if (!project_paused) {
        for (const auto& [key, scope] : other.components)
            if (scope.status == ScopeStatus::Paused && components.count(key)) return true;
        return false;
    }
    if (!has_project_scope) return false;
    auto live = [](const ScopeRecord& s) {
        return s.status == ScopeStatus::Queued || s.status == ScopeStatus::Running;
    };
    if (live(*other.project_scope)) return false;
    for (const auto& [key, scope] : other.components)
        if (live(scope)) return false;
    // Each paused component must be named by the new run, because drop_continued clears the whole
    // component list in this case. With a and b paused, a run naming only a does not match.
    for (const auto& [key, scope] : other.components)
        if (scope.status == ScopeStatus::Paused && !components.count(key)) return false;
    return true;
}

bool drop_continued(RunRecord& record, const Continuation& continuation) {
    if (record.project_scope && record.project_scope->status == ScopeStatus::Paused) {
        record.project_scope.reset();
        record.components.clear();
        return true;
    }
    return std::erase_if(record.components, [&](const auto& entry) {
               return entry.second.status == ScopeStatus::Paused && continuation.components.count(entry.first);
           }) > 0;
}

void continue_paused(Runs& runs, const std::string& id) {
    auto self = runs.find(id);
    // A set `continues`, even an empty list, means this run has settled already.
    if (self == runs.end() || self->second.tool == "run_state_at" || self->second.continues) return;
    const Continuation continuation = Continuation::of(self->second);
    const std::filesystem::path project = self->second.project;
    std::vector<std::string> kept;
    for (auto& [other_id, other] : runs) {
        if (other_id == id || !paths::same_path(other.project, project)) continue;
        if (!continuation.continues(other)) continue;
        if (drop_continued(other, continuation)) kept.push_back(other_id);
    }
    std::sort(kept.begin(), kept.end());
    // Erasing waits until the walk over `runs` is over, since it would invalidate the loop's
    // iterator. Records with unfinished scopes stay.
    for (const auto& k : kept) {
        auto it = runs.find(k);
        if (it != runs.end() && it->second.finished()) runs.erase(it);
    }
    // Set even when empty, so that this run never settles anything twice.
    self->second.continues = std::move(kept);
}

bool continues_paused(const Runs& runs, const std::string& id) {
    auto self = runs.find(id);
    if (self == runs.end()) return false;
    const Continuation continuation = Continuation::of(self->second);
    for (const auto& [other_id, other] : runs) {
        if (other_id == id || !paths::same_path(other.project, self->second.project)) continue;
        if (continuation.continues(other)) return true;
    }
    return false;
}

} // namespace tavix::studio::mcp
