#pragma once
// One component as the user interface sees it, built from a row of a project's loops view
// plus what this instance knows locally (the task that owns the component and the unfinished
// set-up record), and the documents made of those records: the component list, the
// component map and the record of one component for the pipeline view.
//
// Everything here reads a private copy of the view (LoopRunner::view hands out copies) and
// keeps nothing: a record is built, written to JSON and dropped within one request.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/component_answers.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/store/project_document.hpp"
#include "studio/core/store/setup_record.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::loops_view {

// The texts as a JSON array, in their order.
inline json::Json texts(const std::vector<std::string>& list) {
    json::Json out = json::Json::array();
    for (const auto& text : list) out.push_back(text);
    return out;
}

// One component row with what the dashboards derive from it. Borrows the row and spec row of
// the view copy it was built from, so it lives no longer than that copy.
struct LoopsComponent {
    const records::ComponentRow* row = nullptr;
    const records::SpecRow<json::Json>* spec = nullptr; // none: the server has no spec for it
    std::vector<std::string> modelled_paths;
    std::vector<std::string> test_files; // sorted, distinct
    std::uint32_t rank = 0;              // 0: unranked
    store::SetupState setup;
    std::optional<store::setup_record::Unfinished> unfinished;
    std::uint64_t tests = 0; // distinct linked test names
};

// The 29 members, "stage" derived from "setup".
commands::catalog::ComponentRecord record_of(const LoopsComponent& component);
json::Json to_json(const LoopsComponent& component);

// The rank of every row: 1 for the highest score among scanned rows, equal scores alike, 0
// for rows found by the user or scored 0. Discarded rows count like any other.
std::uint32_t rank_of(const loop_runner::LoopsView& view, const records::ComponentRow& row);

// The test files and test names the component's coverage claims, in coverage order, repeats
// kept.
std::vector<std::string> test_files(const loop_runner::LoopsView& view, std::string_view key);
std::vector<std::string> linked_tests(const loop_runner::LoopsView& view, std::string_view key);

// The live task that owns the component, as the pipeline controller tells it.
std::optional<std::uint64_t> active_owner(const Ctx& ctx, const std::filesystem::path& project, std::string_view key);

// The record of one row of `view`. `unfinished` is the project's unfinished set-up record,
// read by the caller (store::setup_record::read).
LoopsComponent component(const loop_runner::LoopsView& view, const Ctx& ctx, const std::filesystem::path& project,
                         const records::ComponentRow& row,
                         const std::map<std::string, store::setup_record::Unfinished>& unfinished);
// The same, reading the unfinished set-up record afresh.
LoopsComponent component(const loop_runner::LoopsView& view, const Ctx& ctx, const std::filesystem::path& project,
                         const records::ComponentRow& row);

// The records of the rows with a spec row, with the project's folder and key.
commands::catalog::ComponentList components_list_record(const loop_runner::LoopsView& view, const Ctx& ctx,
                                                        const std::filesystem::path& project);
// Not existing without rows, else the records of every row.
commands::catalog::ComponentMap component_map_record(const loop_runner::LoopsView& view, const Ctx& ctx,
                                                     const std::filesystem::path& project);
// The same, as written: {"components", "projectDir", "projectKey"} and {"exists", "components"?}.
json::Json components_list(const loop_runner::LoopsView& view, const Ctx& ctx, const std::filesystem::path& project);
json::Json component_map(const loop_runner::LoopsView& view, const Ctx& ctx, const std::filesystem::path& project);
// The record of the first row with that key; "Studio has no component named {key}" otherwise.
[[nodiscard]] Result<json::Json> component_pipeline(const loop_runner::LoopsView& view, const Ctx& ctx,
                                                    const std::filesystem::path& project, std::string_view key);

// The component row and spec row of a key, compared byte for byte; none when absent.
const records::ComponentRow* row_of(const loop_runner::LoopsView& view, std::string_view key);
const records::SpecRow<json::Json>* spec_of(const loop_runner::LoopsView& view, std::string_view key);

} // namespace tavix::studio::loops_view
