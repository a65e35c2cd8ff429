#pragma once
// Run views and the pages that read_run and read_project_runs answer with.
//
// A view is one run's JSON read as the page records (page_records.hpp) and taken apart: its
// project scope, its components, its unanswered folder questions and its continuation become
// units (a large scope with a result or error is cut into its other members and slices of that
// result's JSON text); everything else is the head, which every page that shows the run
// repeats. The pages are built as the records and written by their descriptions. A page holds as many units as fit the
// budget (at least one); its cursor names the last unit it held, so the next page starts at
// the first unit after that position in one fixed order, however the runs changed meanwhile.
// Nothing is kept between calls.
#include "common/json/json.hpp"
#include "studio/core/mcp/run_pages/page_records.hpp"
#include "studio/core/mcp/tool_error/failures.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::mcp::run_pages {

using json::Json;

struct RunView {
    std::string run_id;
    std::vector<RunScope> components;
    std::vector<Unanswered> unanswered;
    std::optional<RunScope> project;
    std::optional<Json> continue_with;
    std::uint64_t created_at = 0;
    RunPage head; // every other member, with the counts of the scope statuses

    // A run's JSON as the store writes it; refused when it does not read as the page records.
    [[nodiscard]] static std::expected<RunView, ToolError> of(Json value);
};

// Newest first, then by run id.
bool before(const RunView& a, const RunView& b);

enum class Tool { ReadRun, ReadProjectRuns };
std::string_view tool_name(Tool tool);

// One page, or the refusal of a cursor that does not fit this call.
[[nodiscard]] std::expected<Json, ToolError> answer(Tool tool, std::vector<RunView> views,
                                                    const std::filesystem::path& project,
                                                    const std::optional<std::string>& cursor, std::uint64_t budget);
[[nodiscard]] std::expected<Json, ToolError> run_page(RunView view, const std::filesystem::path& project,
                                                      const std::optional<std::string>& cursor, std::uint64_t budget);

// The slices of a text of at most `size` bytes that end on character boundaries (a character
// longer than `size` goes alone).
std::vector<std::string> chunks(std::string_view text, std::size_t size);

} // namespace tavix::studio::mcp::run_pages
