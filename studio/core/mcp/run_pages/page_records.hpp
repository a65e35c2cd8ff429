#pragma once
// The records of the pages read_run and read_project_runs answer with, as the plug-ins read
// them: a run's head, its project scope and components (a cut part with `resultText` or
// `errorText` slices instead of its result or error) and the cursor of the next page.
#include "common/json/codec.hpp"
#include "studio/core/mcp/run_pages/run_status.hpp"
#include "studio/wire/loops_wire/permission.hpp"
#include "studio/wire/loops_wire/step.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::mcp::run_pages {

// A member that is either absent or any JSON value, null included (a summary leaves a scope's
// result out; a full view writes null for a scope without one).
struct Present {
    std::optional<json::Json> value{};
    bool empty() const { return !value; }
};

struct RunScope {
    std::optional<std::string> component{};
    ScopeStatus status = ScopeStatus::Queued;
    std::string message{};
    std::optional<loops_wire::StepEvent> step{}; // the last step reported
    std::vector<StepFailure> failures{};
    std::optional<std::uint64_t> started_at{};
    Present result{};
    Present error{};
    std::optional<std::string> result_text{}; // a slice of the result's JSON text
    std::optional<std::string> error_text{};
    std::optional<std::string> cancelled_by{};
    std::optional<std::string> paused_by{};
    std::optional<std::string> failure_class{};
};

// A later piece of a cut scope: the next slices of its result's or error's JSON text.
struct ScopeSlice {
    std::optional<std::string> component{}; // none in the project scope
    std::optional<std::string> result_text{};
    std::optional<std::string> error_text{};
};

// A scope as a page holds it: whole (or the first piece of a cut one), or a later piece.
using PageScope = std::variant<RunScope, ScopeSlice>;

// A folder the run went without because no one answered its question. Unlike the loops
// protocol's record of it, a page writes its steps when there are none too.
struct Unanswered {
    std::string folder{};
    std::vector<std::string> calls{};
    std::vector<loops_wire::MissedStep> steps{};
};

struct RunPage {
    std::string run_id{};
    std::string tool{};
    RunStatus status = RunStatus::Running;
    std::string message{};
    std::uint64_t created_at = 0;
    std::optional<PageScope> project{};
    std::vector<PageScope> components{};
    std::optional<std::string> cancelled_by{};
    std::optional<std::string> paused_by{};
    std::optional<json::Json> continue_with{};
    std::optional<std::vector<std::string>> continues{};
    std::vector<Unanswered> unanswered{};
    std::optional<std::string> retried_by{};
    std::map<std::string, std::uint64_t> counts{};
    std::optional<std::string> next_cursor{};
};

// read_project_runs: the runs on this page, newest first.
struct ProjectRunsPage {
    std::vector<RunPage> runs{};
    std::optional<std::string> next_cursor{};
};

} // namespace tavix::studio::mcp::run_pages

namespace tavix::json {

template <> struct TypeScriptOf<studio::mcp::run_pages::Present> {
    static constexpr std::string_view type = "unknown";
    static constexpr std::string_view reason = "a tool's own result, read as it stands";
};

template <> struct Codec<studio::mcp::run_pages::Present> {
    template <typename S> [[nodiscard]] static Step read(S& s, studio::mcp::run_pages::Present& out) {
        Json value;
        TAVIX_TRY_VOID(s.json(value));
        out.value = std::move(value);
        return {};
    }
    [[nodiscard]] static Status write(const studio::mcp::run_pages::Present& v, Json& out) {
        out = v.value ? *v.value : Json();
        return {};
    }
};

template <> struct Record<studio::mcp::run_pages::RunScope> {
    using T = studio::mcp::run_pages::RunScope;
    static constexpr std::string_view name = "RunScope";
    static constexpr auto fields =
        entries(field<&T::component>("component", Absent::Default, Write::SkipNone), field<&T::status>("status"),
                field<&T::message>("message"), field<&T::step>("step"), field<&T::failures>("failures"),
                field<&T::started_at>("startedAt"), field<&T::result>("result", Absent::Default, Write::SkipEmpty),
                field<&T::error>("error", Absent::Default, Write::SkipEmpty),
                field<&T::result_text>("resultText", Absent::Default, Write::SkipNone),
                field<&T::error_text>("errorText", Absent::Default, Write::SkipNone),
                field<&T::cancelled_by>("cancelledBy", Absent::Default, Write::SkipNone),
                field<&T::paused_by>("pausedBy", Absent::Default, Write::SkipNone),
                field<&T::failure_class>("failureClass", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::mcp::run_pages::ScopeSlice> {
    using T = studio::mcp::run_pages::ScopeSlice;
    static constexpr std::string_view name = "ScopeSlice";
    static constexpr auto fields = entries(field<&T::component>("component", Absent::Default, Write::SkipNone),
                                           field<&T::result_text>("resultText", Absent::Default, Write::SkipNone),
                                           field<&T::error_text>("errorText", Absent::Default, Write::SkipNone));
};

template <> struct Untagged<studio::mcp::run_pages::PageScope> {
    static constexpr std::string_view name = "PageScope";
};

template <> struct Record<studio::mcp::run_pages::Unanswered> {
    using T = studio::mcp::run_pages::Unanswered;
    static constexpr std::string_view name = "Unanswered";
    static constexpr auto fields =
        entries(field<&T::folder>("folder"), field<&T::calls>("calls"), field<&T::steps>("steps", Absent::Default));
};

template <> struct Record<studio::mcp::run_pages::RunPage> {
    using T = studio::mcp::run_pages::RunPage;
    static constexpr std::string_view name = "RunPage";
    static constexpr auto fields = entries(
        field<&T::run_id>("runId"), field<&T::tool>("tool"), field<&T::status>("status"), field<&T::message>("message"),
        field<&T::created_at>("createdAt"), field<&T::project>("project"), field<&T::components>("components"),
        field<&T::cancelled_by>("cancelledBy", Absent::Default, Write::SkipNone),
        field<&T::paused_by>("pausedBy", Absent::Default, Write::SkipNone),
        field<&T::continue_with>("continueWith", Absent::Default, Write::SkipNone),
        field<&T::continues>("continues", Absent::Default, Write::SkipNone),
        field<&T::unanswered>("unanswered", Absent::Default, Write::SkipEmpty),
        field<&T::retried_by>("retriedBy", Absent::Default, Write::SkipNone), field<&T::counts>("counts"),
        field<&T::next_cursor>("nextCursor", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::mcp::run_pages::ProjectRunsPage> {
    using T = studio::mcp::run_pages::ProjectRunsPage;
    static constexpr std::string_view name = "ProjectRunsPage";
    static constexpr auto fields =
        entries(field<&T::runs>("runs"), field<&T::next_cursor>("nextCursor", Absent::Default, Write::SkipNone));
};

} // namespace tavix::json
