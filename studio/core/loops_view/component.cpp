#include "studio/core/loops_view/component.hpp"

#include "common/check.hpp"
#include "common/json/codec.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/project_keys.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavix::studio::loops_view {

using json::Json;

namespace {

// A word-valued enumeration's spelling; these have one for every value.
template <typename E> Json word(E value) {
    auto written = json::to_json(value);
    TAVIX_CHECK(written.has_value());
    return std::move(*written);
}

std::vector<std::string> sorted_distinct(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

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

const records::ComponentRow* row_of(const loop_runner::LoopsView& view, std::string_view key) {
    for (const auto& row : view.components)
        if (row.key == key) return &row;
    return nullptr;
}

const records::SpecRow<Json>* spec_of(const loop_runner::LoopsView& view, std::string_view key) {
    auto it = view.specs.find(std::string(key));
    return it == view.specs.end() ? nullptr : &it->second;
}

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
    out.tests = sorted_distinct(linked_tests(view, row.key)).size();
    return out;
}

LoopsComponent component(const loop_runner::LoopsView& view, const Ctx& ctx, const std::filesystem::path& project,
                         const records::ComponentRow& row) {
    return component(view, ctx, project, row, store::setup_record::read(ctx->host(), project));
}

Json to_json(const LoopsComponent& c) {
    TAVIX_CHECK(c.row != nullptr);
    const auto& row = *c.row;
    const bool ready = std::holds_alternative<store::SetupReady>(c.setup);
    Json operations = Json::array();
    for (const auto& op : row.operations)
        operations.push_back(Json{{"signature", op.signature}, {"kind", word(op.kind)}});
    Json threats = Json::array();
    for (const auto& threat : row.adversary_surface) threats.push_back(threat.phrase);

    Json out = Json::object();
    out["source"] = "loops";
    out["key"] = row.key;
    out["name"] = row.name;
    out["description"] = row.description;
    out["role"] = word(row.role);
    out["origin"] = word(row.origin);
    if (row.definition) out["definition"] = *row.definition;
    if (row.discarded_at) out["discardedAt"] = *row.discarded_at;
    out["dependencies"] = texts(row.dependencies);
    out["paths"] = texts(row.paths);
    out["testPaths"] = texts(row.test_paths);
    out["modelledPaths"] = texts(c.modelled_paths);
    out["testFiles"] = texts(c.test_files);
    out["operations"] = std::move(operations);
    out["headlineProperties"] = texts(row.headline_properties);
    out["adversarySurface"] = std::move(threats);
    out["specHints"] = row.spec_hints;
    out["state"] = row.state;
    out["rank"] = c.rank;
    out["spec"] = c.spec ? c.spec->main : std::string();
    out["stage"] = ready ? "ready" : "generate";
    out["setup"] = store::to_json(c.setup);
    out["unfinished"] = c.unfinished ? store::setup_record::to_json(*c.unfinished) : Json(nullptr);
    out["specified"] = !std::holds_alternative<store::SetupUntouched>(c.setup);
    out["modelMissing"] = c.spec == nullptr;
    out["modelOutdated"] = row.model_outdated;
    out["modelIncomplete"] = row.model_incomplete;
    out["intentExtracted"] = row.intent_extracted;
    out["tests"] = c.tests;
    return out;
}

Json components_list(const loop_runner::LoopsView& view, const Ctx& ctx, const std::filesystem::path& project) {
    const auto unfinished = store::setup_record::read(ctx->host(), project);
    Json list = Json::array();
    for (const auto& row : view.components)
        if (view.specs.contains(row.key)) list.push_back(to_json(component(view, ctx, project, row, unfinished)));
    return Json{{"components", std::move(list)},
                {"projectDir", paths::text(project)},
                {"projectKey", store::project_key(project)}};
}

Json component_map(const loop_runner::LoopsView& view, const Ctx& ctx, const std::filesystem::path& project) {
    if (view.components.empty()) return Json{{"exists", false}};
    const auto unfinished = store::setup_record::read(ctx->host(), project);
    Json list = Json::array();
    for (const auto& row : view.components) list.push_back(to_json(component(view, ctx, project, row, unfinished)));
    return Json{{"exists", true}, {"components", std::move(list)}};
}

Result<Json> component_pipeline(const loop_runner::LoopsView& view, const Ctx& ctx,
                                const std::filesystem::path& project, std::string_view key) {
    const auto* row = row_of(view, key);
    if (!row) return fail(fmt::format("Studio has no component named {}", key));
    return to_json(component(view, ctx, project, *row));
}

} // namespace tavix::studio::loops_view
