// Each row names its command of the list (catalog/commands.hpp) and binds the record listed
// for it before the body runs; the window and served mode both answer through these.
#include "studio/core/commands/component_rows.hpp"

#include "studio/core/commands/bind.hpp"
#include "studio/core/commands/catalog/args.hpp"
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

namespace tavix::studio::commands {

namespace {

using namespace catalog;

// A row whose body takes the project folder and the component key only.
template <WireName Name, typename Body> CommandRow keyed(Body body) {
    return row<Name>([body](const Ctx& ctx, const auto& a) { return body(ctx, a.repo_dir, a.key); });
}

void add_lifecycle_and_pipeline(CommandTable& t) {
    t.add(row<"component_add">(
        [](const Ctx& ctx, const auto& a) { return component_add(ctx, a.repo_dir, a.description); }));
    t.add(keyed<"component_remove">(component_remove));
    t.add(keyed<"component_discard">(component_discard));
    t.add(keyed<"component_restore">(component_restore));
    t.add(keyed<"pipeline_get">(pipeline_get));
    t.add(row<"pipeline_stop">(
        [](const Ctx& ctx, const auto& a) { return pipeline_stop(ctx, a.repo_dir, a.key, a.pause); }));
    t.add(row<"pipeline_generate">(
        [](const Ctx& ctx, const auto& a) { return pipeline_generate(ctx, a.repo_dir, a.key, a.target); }));
    t.add(row<"pipeline_survey">([](const Ctx& ctx, const auto& a) { return pipeline_survey(ctx, a.repo_dir); }));
    t.add(row<"pipeline_artifact">(
        [](const Ctx& ctx, const auto& a) { return pipeline_artifact(ctx, a.repo_dir, a.key, a.artifact); }));
}

void add_runs(CommandTable& t) {
    t.add(keyed<"component_triage_start">(component_triage_start));
    t.add(row<"component_triage_retry">(
        [](const Ctx& ctx, const auto& a) { return component_triage_retry(ctx, a.repo_dir, a.key, a.issues); }));
    t.add(row<"component_triage_settle">([](const Ctx& ctx, const auto& a) {
        return component_triage_settle(ctx, a.repo_dir, a.key, a.issue, a.keep);
    }));
    t.add(row<"component_bug_close">(
        [](const Ctx& ctx, const auto& a) { return component_bug_close(ctx, a.repo_dir, a.key, a.issue); }));
    t.add(keyed<"component_take_up">(component_take_up));
    t.add(keyed<"component_remodel">(component_remodel));
    t.add(keyed<"component_fix_start">(component_fix_start));
    t.add(row<"component_fix_retry">(
        [](const Ctx& ctx, const auto& a) { return component_fix_retry(ctx, a.repo_dir, a.key, a.issues); }));
    t.add(keyed<"component_proof_start">(component_proof_start));
    t.add(keyed<"component_coverage_start">(component_coverage_start));
    t.add(row<"testgen_start">(
        [](const Ctx& ctx, const auto& a) { return testgen_start(ctx, a.repo_dir, a.key, a.families); }));
}

void add_findings(CommandTable& t) {
    t.add(
        row<"apply_fix">([](const Ctx& ctx, const auto& a) { return apply_fix(ctx, a.repo_dir, a.key, a.diagnosis); }));
    t.add(row<"suggestion_decide">([](const Ctx& ctx, const auto& a) {
        return suggestion_decide(ctx, a.repo_dir, a.key, a.suggestion_id, a.decision, a.reason);
    }));
    t.add(row<"reproduction_decide">([](const Ctx& ctx, const auto& a) {
        return reproduction_decide(ctx, a.repo_dir, a.key, a.subject_key, a.decision, a.reason);
    }));
    t.add(row<"unexpected_findings">(
        [](const Ctx& ctx, const auto& a) { return unexpected_findings(ctx, a.repo_dir, a.key); }));
}

void add_properties_and_traces(CommandTable& t) {
    auto adding = [](auto body) {
        return [body](const Ctx& ctx, const auto& a) {
            return body(ctx, a.repo_dir, a.key, a.name, a.description, a.definition);
        };
    };
    t.add(row<"property_add">(adding(property_add)));
    t.add(row<"observation_add">(adding(observation_add)));
    t.add(row<"property_remove">(
        [](const Ctx& ctx, const auto& a) { return property_remove(ctx, a.repo_dir, a.key, a.name); }));
    t.add(keyed<"run_invariants">(run_invariants));
    t.add(row<"explain_observation_trace">(
        [](const Ctx& ctx, const auto& a) { return explain_observation_trace(ctx, a.repo_dir, a.key, a.name); }));
    auto seeded = [](auto body) {
        return [body](const Ctx& ctx, const auto& a) { return body(ctx, a.repo_dir, a.key, a.name, a.seed); };
    };
    t.add(row<"invariant_trace">(seeded(invariant_trace)));
    t.add(row<"explain_invariant_trace">(seeded(explain_invariant_trace)));
    t.add(row<"capture_invariant_trace">([](const Ctx& ctx, const auto& a) {
        return capture_invariant_trace(ctx, a.repo_dir, a.key, a.name, a.seed, a.samples, a.max_steps);
    }));
}

void add_sources_tests_and_reports(CommandTable& t) {
    t.add(row<"source_file">([](const Ctx& ctx, const auto& a) { return source_file(ctx, a.repo_dir, a.path); }));
    t.add(row<"locate_test_source">(
        [](const Ctx& ctx, const auto& a) { return locate_test_source(ctx, a.repo_dir, a.name, a.path); }));
    t.add(row<"kept_work_forget">(
        [](const Ctx& ctx, const auto& a) { return kept_work_forget(ctx, a.repo_dir, a.key); }));
    t.add(keyed<"test_requests_forget">(test_requests_forget));
    t.add(row<"component_test_file_add">(
        [](const Ctx& ctx, const auto& a) { return component_test_file_add(ctx, a.repo_dir, a.key, a.path); }));
    t.add(keyed<"component_test_file_add_dialog">(component_test_file_add_dialog));
    t.add(row<"component_export">(
        [](const Ctx& ctx, const auto& a) { return component_export(ctx, a.repo_dir, a.key, a.dest); }));
    t.add(keyed<"component_export_dialog">(component_export_dialog));
    t.add(row<"imports_list">([](const Ctx& ctx, const auto& a) { return imports_list(ctx, a.repo_dir); }));
    t.add(row<"imports_add">([](const Ctx& ctx, const auto& a) { return imports_add(ctx, a.repo_dir, a.path); }));
    t.add(row<"imports_add_dialog">([](const Ctx& ctx, const auto& a) { return imports_add_dialog(ctx, a.repo_dir); }));
    t.add(row<"imports_open">([](const Ctx& ctx, const auto& a) { return imports_open(ctx, a.repo_dir, a.name); }));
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
