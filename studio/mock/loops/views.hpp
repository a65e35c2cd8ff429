#pragma once
// Dashboard reads built in code from what a behaviour reveals at the moment: a component's
// headline page, the project page, one entry of a component's page, and the trace text the
// demo shows for a counterexample.
#include "studio/mock/loops/behaviour.hpp"

namespace tavix::studio::tavix_studio_mock::loops::views {

Json component_brief(const records::ComponentRow& row);
[[nodiscard]] Result<Json> component_summary_of(const Behaviour& behaviour, const std::string& key);
bool owns(const records::ComponentRow& row, const std::string& path);
std::pair<std::vector<records::ComponentRow>, std::vector<std::string>>
selected_components(const std::vector<records::ComponentRow>& rows,
                    const std::optional<std::vector<std::string>>& paths);
Json project_dashboard_of(const Behaviour& behaviour, const std::optional<std::vector<std::string>>& paths,
                          std::vector<wire::RunStatus> runs);
[[nodiscard]] Result<Json> component_entry_of(const Behaviour& behaviour, const Json& params);
Json trace_text(const std::optional<Json>& summary);

} // namespace tavix::studio::tavix_studio_mock::loops::views
