#pragma once
// Stand-in for the dashboard views built from a project's loops view: the component list,
// the component map and whether a component misbehaves.
#include "common/json/json.hpp"
#include "studio/core/loop_runner/view.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::dashboard {

// {"components": [row, ...]} in the view's order.
json::Json components_list(const Ctx& ctx, const std::filesystem::path& project, const LoopsView& view);
// {"exists": bool, "components": [row, ...]}: the map exists once the view holds rows.
json::Json component_map(const Ctx& ctx, const std::filesystem::path& project, const LoopsView& view);
// The component has an issue that the predicate accepts.
bool misbehaves(const LoopsView& view, std::string_view key,
                const std::function<bool(const json::Json& issue_row)>& accept);

} // namespace tavix::studio::dashboard
