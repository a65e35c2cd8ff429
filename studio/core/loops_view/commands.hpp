#pragma once
// The bodies of the dashboard commands the page calls: the component list and map of a
// freshly read view, and the component page. They block the calling thread (a page-call
// worker or an HTTP handler, never one of the runtime's own threads) until the answer is
// built.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/component_answers.hpp"
#include "studio/core/loops_view/page_records.hpp"

#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::loops_view {

// components_list {repoDir}, component_map {repoDir}.
[[nodiscard]] Result<commands::catalog::ComponentList> components_list_command(const Ctx& ctx,
                                                                               const std::string& repo_dir);
[[nodiscard]] Result<commands::catalog::ComponentMap> component_map_command(const Ctx& ctx,
                                                                            const std::string& repo_dir);
// load_component_report {repoDir, key}: the component page.
[[nodiscard]] Result<ComponentPage> load_component_report(const Ctx& ctx, const std::string& repo_dir,
                                                          const std::string& key);

} // namespace tavix::studio::loops_view
