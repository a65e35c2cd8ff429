#include "studio/core/loops_view/trace_explain.hpp"

namespace tavix::studio::loops_view {

using json::Json;

namespace {
Json or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}
} // namespace

Json to_json(const StateChange& change) {
    return Json{{"name", change.name}, {"from", change.from}, {"to", change.to}};
}

Json to_json(const ExplainedStep& step) {
    Json changes = Json::array();
    for (const auto& change : step.changes) changes.push_back(to_json(change));
    return Json{{"action", step.action}, {"changes", std::move(changes)}, {"note", or_null(step.note)}};
}

Json to_json(const Explanation& explanation) {
    Json steps = Json::array();
    for (const auto& step : explanation.steps) steps.push_back(to_json(step));
    return Json{{"headline", or_null(explanation.headline)},
                {"steps", std::move(steps)},
                {"breaks", or_null(explanation.breaks)}};
}

} // namespace tavix::studio::loops_view
