/*
 * Turns the typed rows of a loops view into JSON for the dashboards, reading only the view passed
 * in. Rows that cannot be written as JSON are left out rather than failing the whole call.
 */
#include "studio/core/stand_in/dashboard_views.hpp"

#include "common/json/codec.hpp"

namespace tavix::studio::dashboard {

using json::Json;

namespace {
Json rows_json(const LoopsView& view) {
    Json rows = Json::array();
    for (const auto& row : view.components) {
        auto written = json::to_json(row);
        if (written) rows.push_back(std::move(*written));
    }
    return rows;
}
} // namespace

Json components_list(const Ctx&, const std::filesystem::path&, const LoopsView& view) {
    return Json{{"components", rows_json(view)}};
}

Json component_map(const Ctx&, const std::filesystem::path&, const LoopsView& view) {
    // "exists" looks at the view's rows, not at the written ones, so it can be true beside an
    // empty list if no row could be written.
    return Json{{"exists", !view.components.empty()}, {"components", rows_json(view)}};
}

bool misbehaves(const LoopsView& view, std::string_view key, const std::function<bool(const Json&)>& accept) {
    auto rows = view.issues.find(std::string(key));
    if (rows == view.issues.end()) return false;
    for (const auto& row : rows->second) {
        auto written = json::to_json(row);
        // Stops at the first accepted row; a component without an issue entry has already answered
        // false.
        if (written && accept(*written)) return true;
    }
    return false;
}

} // namespace tavix::studio::dashboard
