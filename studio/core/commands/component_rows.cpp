// Each row binds its arguments by their camelCase keys, in the order of the body's
// parameters, before the body runs; the window and served mode both answer through these.
#include "studio/core/commands/component_rows.hpp"

#include "studio/core/commands/command_table.hpp"
#include "studio/core/commands/component_lifecycle.hpp"
#include "studio/core/commands/finding_commands.hpp"
#include "studio/core/commands/pipeline_commands.hpp"
#include "studio/core/commands/property_commands.hpp"
#include "studio/core/commands/report_commands.hpp"
#include "studio/core/commands/run_commands.hpp"
#include "studio/core/commands/source_commands.hpp"
#include "studio/core/commands/test_file_commands.hpp"
#include "studio/core/commands/trace_commands.hpp"

#include <fmt/format.h>

namespace tavix::studio::commands {

namespace {

using json::Json;
using Strings = std::vector<std::string>;

[[nodiscard]] std::expected<records::DisputeChoice, ArgError> dispute_choice(const Args& a) {
    auto word = TAVIX_TRY(a.required<std::string>("keep"));
    if (word == "earlier") return records::DisputeChoice::Earlier;
    if (word == "proposed") return records::DisputeChoice::Proposed;
    return std::unexpected(
        a.invalid("keep", fmt::format("unknown variant `{}`, expected `earlier` or `proposed`", word)));
}

// A row whose body takes the project folder and the component key only.
template <typename Body> CommandRow keyed(std::string name, Body body) {
    return {std::move(name), [body](const Args& a, const Ctx& ctx) -> RowOutcome {
                auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
                auto key = TAVIX_TRY(a.required<std::string>("key"));
                return answer(body(ctx, repo_dir, key));
            }};
}

void add_lifecycle_and_pipeline(CommandTable& t) {
    t.add({"component_add", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto description = TAVIX_TRY(a.required<std::string>("description"));
               return answer(component_add(ctx, repo_dir, description));
           }});
    t.add(keyed("component_remove", component_remove));
    t.add(keyed("component_discard", component_discard));
    t.add(keyed("component_restore", component_restore));
    t.add(keyed("pipeline_get", pipeline_get));
    t.add({"pipeline_stop", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto pause = TAVIX_TRY(a.required<bool>("pause"));
               return answer(pipeline_stop(ctx, repo_dir, key, pause));
           }});
    t.add({"pipeline_generate", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto target = TAVIX_TRY(a.optional<Json>("target"));
               return answer(pipeline_generate(ctx, repo_dir, key, target));
           }});
    t.add({"pipeline_survey", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(pipeline_survey(ctx, repo_dir));
           }});
    t.add({"pipeline_artifact", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto artifact = TAVIX_TRY(a.required<std::string>("artifact"));
               return answer(pipeline_artifact(ctx, repo_dir, key, artifact));
           }});
}

void add_runs(CommandTable& t) {
    t.add(keyed("component_triage_start", component_triage_start));
    t.add({"component_triage_retry", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto issues = TAVIX_TRY(a.required<Strings>("issues"));
               return answer(component_triage_retry(ctx, repo_dir, key, issues));
           }});
    t.add({"component_triage_settle", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto issue = TAVIX_TRY(a.required<std::string>("issue"));
               auto keep = TAVIX_TRY(dispute_choice(a));
               return answer(component_triage_settle(ctx, repo_dir, key, issue, keep));
           }});
    t.add({"component_bug_close", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto issue = TAVIX_TRY(a.required<std::string>("issue"));
               return answer(component_bug_close(ctx, repo_dir, key, issue));
           }});
    t.add(keyed("component_take_up", component_take_up));
    t.add(keyed("component_remodel", component_remodel));
    t.add(keyed("component_fix_start", component_fix_start));
    t.add({"component_fix_retry", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto issues = TAVIX_TRY(a.required<Strings>("issues"));
               return answer(component_fix_retry(ctx, repo_dir, key, issues));
           }});
    t.add(keyed("component_proof_start", component_proof_start));
    t.add(keyed("component_coverage_start", component_coverage_start));
    t.add({"testgen_start", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto families = TAVIX_TRY(a.required<std::vector<Json>>("families"));
               return answer(testgen_start(ctx, repo_dir, key, families));
           }});
}

void add_findings(CommandTable& t) {
    t.add({"apply_fix", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto diagnosis = TAVIX_TRY(a.required<std::string>("diagnosis"));
               return answer(apply_fix(ctx, repo_dir, key, diagnosis));
           }});
    t.add({"suggestion_decide", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto subject = TAVIX_TRY(a.required<std::string>("suggestionId"));
               auto decision = TAVIX_TRY(a.required<std::string>("decision"));
               auto reason = TAVIX_TRY(a.optional<std::string>("reason"));
               return answer(suggestion_decide(ctx, repo_dir, key, subject, decision, reason));
           }});
    t.add({"reproduction_decide", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto subject = TAVIX_TRY(a.required<std::string>("subjectKey"));
               auto decision = TAVIX_TRY(a.required<std::string>("decision"));
               auto reason = TAVIX_TRY(a.optional<std::string>("reason"));
               return answer(reproduction_decide(ctx, repo_dir, key, subject, decision, reason));
           }});
    t.add({"unexpected_findings", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.optional<std::string>("key"));
               return answer(unexpected_findings(ctx, repo_dir, key));
           }});
}

void add_properties_and_traces(CommandTable& t) {
    auto adding = [](std::string name, auto body) -> CommandRow {
        return {std::move(name), [body](const Args& a, const Ctx& ctx) -> RowOutcome {
                    auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
                    auto key = TAVIX_TRY(a.required<std::string>("key"));
                    auto name = TAVIX_TRY(a.required<std::string>("name"));
                    auto description = TAVIX_TRY(a.required<std::string>("description"));
                    auto definition = TAVIX_TRY(a.required<std::string>("definition"));
                    return answer(body(ctx, repo_dir, key, name, description, definition));
                }};
    };
    t.add(adding("property_add", property_add));
    t.add(adding("observation_add", observation_add));
    t.add({"property_remove", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto name = TAVIX_TRY(a.required<std::string>("name"));
               return answer(property_remove(ctx, repo_dir, key, name));
           }});
    t.add(keyed("run_invariants", run_invariants));
    t.add({"explain_observation_trace", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto name = TAVIX_TRY(a.required<std::string>("name"));
               return answer(explain_observation_trace(ctx, repo_dir, key, name));
           }});
    auto seeded = [](std::string name, auto body) -> CommandRow {
        return {std::move(name), [body](const Args& a, const Ctx& ctx) -> RowOutcome {
                    auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
                    auto key = TAVIX_TRY(a.required<std::string>("key"));
                    auto name = TAVIX_TRY(a.required<std::string>("name"));
                    auto seed = TAVIX_TRY(a.required<std::string>("seed"));
                    return answer(body(ctx, repo_dir, key, name, seed));
                }};
    };
    t.add(seeded("invariant_trace", invariant_trace));
    t.add(seeded("explain_invariant_trace", explain_invariant_trace));
    t.add({"capture_invariant_trace", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto name = TAVIX_TRY(a.required<std::string>("name"));
               auto seed = TAVIX_TRY(a.required<std::string>("seed"));
               auto samples = TAVIX_TRY(a.optional<std::uint64_t>("samples"));
               auto max_steps = TAVIX_TRY(a.optional<std::uint64_t>("maxSteps"));
               return answer(capture_invariant_trace(ctx, repo_dir, key, name, seed, samples, max_steps));
           }});
}

void add_sources_tests_and_reports(CommandTable& t) {
    t.add({"source_file", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto path = TAVIX_TRY(a.required<std::string>("path"));
               return answer(source_file(ctx, repo_dir, path));
           }});
    t.add({"locate_test_source", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto name = TAVIX_TRY(a.required<std::string>("name"));
               auto path = TAVIX_TRY(a.optional<std::string>("path"));
               return answer(locate_test_source(ctx, repo_dir, name, path));
           }});
    t.add({"kept_work_forget", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.optional<std::string>("key"));
               return answer(kept_work_forget(ctx, repo_dir, key));
           }});
    t.add(keyed("test_requests_forget", test_requests_forget));
    t.add({"component_test_file_add", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto path = TAVIX_TRY(a.required<std::string>("path"));
               return answer(component_test_file_add(ctx, repo_dir, key, path));
           }});
    t.add(keyed("component_test_file_add_dialog", component_test_file_add_dialog));
    t.add({"component_export", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               auto dest = TAVIX_TRY(a.required<std::string>("dest"));
               return answer(component_export(ctx, repo_dir, key, dest));
           }});
    t.add(keyed("component_export_dialog", component_export_dialog));
    t.add({"imports_list", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(imports_list(ctx, repo_dir));
           }});
    t.add({"imports_add", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto path = TAVIX_TRY(a.required<std::string>("path"));
               return answer(imports_add(ctx, repo_dir, path));
           }});
    t.add({"imports_add_dialog", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(imports_add_dialog(ctx, repo_dir));
           }});
    t.add({"imports_open", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto name = TAVIX_TRY(a.required<std::string>("name"));
               return answer(imports_open(ctx, repo_dir, name));
           }});
}

} // namespace

void register_component_commands(CommandTable& table) {
    add_lifecycle_and_pipeline(table);
    add_runs(table);
    add_findings(table);
    add_properties_and_traces(table);
    add_sources_tests_and_reports(table);
}

} // namespace tavix::studio::commands
