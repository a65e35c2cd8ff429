/*
 * Turns rows of a project's loops view into the records the dashboards show, in two steps. The
 * component function joins a row with its spec row, its coverage, the live owning task and the
 * unfinished set-up entry, and settles one set-up state from them; record_of then flattens the
 * result into a catalog record. The list, the map and the single-component answer share this path
 * and differ in which rows they take. The intermediate value points into the view it was given, so
 * that view must stay alive until record_of has run.
 */
#include "studio/core/loops_view/component.hpp"

#include "common/check.hpp"
#include "common/json/codec.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/loops_view/cards.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/project_keys.hpp"
#include "studio/wire/pipeline/stages.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavix::studio::loops_view {

using json::Json;

namespace {

// Sorting has to come first because std::unique drops only neighbouring repeats: b, a, b becomes
// a, b, b and then a, b. The list is taken by value, so the caller's order stays as it was.
std::vector<std::string> sorted_distinct(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

// Flattens one component's coverage, keeping from each claim what pick returns. A test claimed by
// two transitions appears twice, and a component without a coverage entry gives an empty list.
template <typename Pick>
std::vector<std::string> claims(const loop_runner::LoopsView& view, std::string_view key, Pick pick) {
    std::vector<std::string> out;
    auto coverage = view.coverage.find(std::string(key));
    if (coverage == view.coverage.end()) return out;
    for (const auto& transition : coverage->second.transitions)
        for (const auto& claim : transition.tests) out.push_back(pick(claim));
    return out;
}

} // namespace

// The pointer leads into view.components, so it is valid only while that view lives and its rows
// are not moved. If two rows share a key, the first wins.
const records::ComponentRow* row_of(const loop_runner::LoopsView& view, std::string_view key) {
    for (const auto& row : view.components)
        if (row.key == key) return &row;
    return nullptr;
}

const records::SpecRow<Json>* spec_of(const loop_runner::LoopsView& view, std::string_view key) {
    auto it = view.specs.find(std::string(key));
    return it == view.specs.end() ? nullptr : &it->second;
}

// The rank is the distance from the top score plus one, not a position: scanned scores 9, 7, 7 and
// 4 give 1, 3, 3 and 6, so numbers can be skipped. The early return keeps rows of other origins
// out of the subtraction, as their scores are not part of top.
std::uint32_t rank_of(const loop_runner::LoopsView& view, const records::ComponentRow& row) {
    if (row.origin != records::ComponentOrigin::Scan || row.score == 0) return 0;
    std::uint32_t top = 0;
    for (const auto& other : view.components)
        if (other.origin == records::ComponentOrigin::Scan) top = std::max(top, other.score);
    // Unsigned arithmetic: 1 + top - score is the rank even where 1 + top wraps.
    return static_cast<std::uint32_t>(1u + top - row.score);
}

std::vector<std::string> test_files(const loop_runner::LoopsView& view, std::string_view key) {
    return claims(view, key, [](const records::TestClaim& claim) { return claim.file; });
}

std::vector<std::string> linked_tests(const loop_runner::LoopsView& view, std::string_view key) {
    return claims(view, key, [](const records::TestClaim& claim) { return claim.test; });
}

std::optional<std::uint64_t> active_owner(const Ctx& ctx, const std::filesystem::path& project, std::string_view key) {
    auto& controller = ctx->pipeline_controller();
    // Two reads under the controller's lock, one after the other: whose task, then whether it lives.
    const auto owner = controller.owner_of(controller::ScopedKey::make(project, std::string(key)));
    // An owner whose task is no longer active counts as no owner, so its number is not reported as
    // the worker. The task can still end right after this check; the answer describes one moment.
    if (!owner || !controller.task_active(*owner)) return std::nullopt;
    return owner;
}

LoopsComponent component(const loop_runner::LoopsView& view, const Ctx& ctx, const std::filesystem::path& project,
                         const records::ComponentRow& row,
                         const std::map<std::string, store::setup_record::Unfinished>& unfinished) {
    LoopsComponent out;
    out.row = &row;
    out.spec = spec_of(view, row.key);
    const auto owner = active_owner(ctx, project, row.key);
    if (auto entry = unfinished.find(row.key); entry != unfinished.end()) out.unfinished = entry->second;

    using store::SetupInProgress;
    // The order of these cases matters. Ready needs a checked snapshot and neither a live owner
    // nor an unfinished entry, so a component being set up again shows as in progress although its
    // earlier check still stands. A live owner comes next and is named as the worker. Spec text
    // without an owner is in progress with no worker: a checked spec with a stopped set-up lands
    // here. What remains, such as a row with no spec and no owner, is untouched.
    if (out.spec && out.spec->checked_snapshot && !owner && !out.unfinished)
        out.setup = store::SetupReady{};
    else if (owner)
        out.setup = SetupInProgress{pipeline::StageId::Generate, *owner};
    else if (out.spec && !out.spec->main.empty())
        out.setup = SetupInProgress{pipeline::StageId::Generate, std::nullopt};
    else
        out.setup = store::SetupUntouched{};

    out.rank = rank_of(view, row);
    if (out.spec) out.modelled_paths = out.spec->modelled_paths();
    out.test_files = sorted_distinct(test_files(view, row.key));
    // Repeats are dropped before counting, so a test name claimed by three transitions adds one.
    out.tests = sorted_distinct(linked_tests(view, row.key)).size();
    return out;
}

LoopsComponent component(const loop_runner::LoopsView& view, const Ctx& ctx, const std::filesystem::path& project,
                         const records::ComponentRow& row) {
    // Reads the set-up record on each call. The list and map builders read it once and use the
    // other overload, so all their records rest on the same reading.
    return component(view, ctx, project, row, store::setup_record::read(ctx->host(), project));
}

namespace {

namespace catalog = commands::catalog;

catalog::ComponentSetup setup_of(const store::SetupState& state) {
    if (std::holds_alternative<store::SetupUntouched>(state)) return catalog::SetupUntouched{};
    if (std::holds_alternative<store::SetupReady>(state)) return catalog::SetupReady{};
    // Only the in-progress state is left here; std::get would throw if the variant held anything
    // else. The worker stays empty when no live task owns the component.
    const auto& running = std::get<store::SetupInProgress>(state);
    return catalog::SetupInProgress{std::string(pipeline::stage_word(running.stage)), running.worker};
}

catalog::UnfinishedSetup unfinished_of(const store::setup_record::Unfinished& state) {
    using Kind = store::setup_record::Unfinished::Kind;
    switch (state.kind) {
    case Kind::Running:
        return catalog::SetupEnd::Running;
    case Kind::Stopped:
        return catalog::SetupEnd::Stopped;
    case Kind::Failed:
        return catalog::SetupEnd::Failed;
    // Paused leaves the switch because it alone carries a cause, which the return below turns into
    // text.
    case Kind::Paused:
        break;
    }
    return catalog::SetupPaused{std::string(store::setup_record::to_string(state.cause))};
}

} // namespace

// The row pointer must be set, while a missing spec is allowed and gives an empty spec text;
// model_missing tells that case from a spec row whose text is empty.
catalog::ComponentRecord record_of(const LoopsComponent& c) {
    TAVIX_CHECK(c.row != nullptr);
    const auto& row = *c.row;
    const bool ready = std::holds_alternative<store::SetupReady>(c.setup);
    catalog::ComponentRecord out;
    out.key = row.key;
    out.name = row.name;
    out.description = row.description;
    out.role = row.role;
    out.origin = row.origin;
    out.definition = row.definition;
    out.discarded_at = row.discarded_at;
    out.dependencies = row.dependencies;
    out.paths = row.paths;
    out.test_paths = row.test_paths;
    out.modelled_paths = c.modelled_paths;
    out.test_files = c.test_files;
    for (const auto& op : row.operations) out.operations.push_back({op.signature, op.kind});
    out.headline_properties = row.headline_properties;
    for (const auto& threat : row.adversary_surface) out.adversary_surface.push_back(threat.phrase);
    out.spec_hints = row.spec_hints;
    out.state = row.state;
    out.rank = c.rank;
    out.spec = c.spec ? c.spec->main : std::string();
    out.stage = ready ? "ready" : "generate";
    out.setup = setup_of(c.setup);
    if (c.unfinished) out.unfinished = unfinished_of(*c.unfinished);
    // In progress counts as specified too. A component owned by a live task but still without a
    // spec row is therefore both specified and model_missing.
    out.specified = !std::holds_alternative<store::SetupUntouched>(c.setup);
    out.model_missing = c.spec == nullptr;
    out.model_outdated = row.model_outdated;
    out.model_incomplete = row.model_incomplete;
    out.intent_extracted = row.intent_extracted;
    out.tests = c.tests;
    return out;
}

Json to_json(const LoopsComponent& c) {
    return written(record_of(c));
}

catalog::ComponentList components_list_record(const loop_runner::LoopsView& view, const Ctx& ctx,
                                              const std::filesystem::path& project) {
    const auto unfinished = store::setup_record::read(ctx->host(), project);
    catalog::ComponentList out{
        .components = {}, .project_dir = paths::text(project), .project_key = store::project_key(project)};
    // Rows without a spec row are left out here, even when a live task owns them; the map below
    // includes them.
    for (const auto& row : view.components)
        if (view.specs.contains(row.key))
            out.components.push_back(record_of(component(view, ctx, project, row, unfinished)));
    return out;
}

catalog::ComponentMap component_map_record(const loop_runner::LoopsView& view, const Ctx& ctx,
                                           const std::filesystem::path& project) {
    // Without rows the answer keeps its default form and the set-up record is not read.
    if (view.components.empty()) return catalog::ComponentMap{};
    const auto unfinished = store::setup_record::read(ctx->host(), project);
    catalog::ComponentMap out{.exists = true, .components = std::vector<catalog::ComponentRecord>{}};
    for (const auto& row : view.components)
        out.components->push_back(record_of(component(view, ctx, project, row, unfinished)));
    return out;
}

Json components_list(const loop_runner::LoopsView& view, const Ctx& ctx, const std::filesystem::path& project) {
    return written(components_list_record(view, ctx, project));
}

Json component_map(const loop_runner::LoopsView& view, const Ctx& ctx, const std::filesystem::path& project) {
    return written(component_map_record(view, ctx, project));
}

Result<Json> component_pipeline(const loop_runner::LoopsView& view, const Ctx& ctx,
                                const std::filesystem::path& project, std::string_view key) {
    // The row pointer borrows from view, which the caller holds for the whole call, so it stays
    // valid until the JSON is built.
    const auto* row = row_of(view, key);
    if (!row) return fail(fmt::format("Studio has no component named {}", key));
    return to_json(component(view, ctx, project, *row));
}

} // namespace tavix::studio::loops_view
