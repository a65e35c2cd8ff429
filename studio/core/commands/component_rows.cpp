// Each row names its command of the list (catalog/commands.hpp) and binds the record listed
// for it before the body runs; the window and served mode both answer through these.
#include "studio/core/commands/component_rows.hpp"

#include "studio/core/commands/bind.hpp"
#include "studio/core/commands/catalog/args.hpp"
#include "studio/core/commands/command_table.hpp"
#include "studio/core/commands/component_lifecycle.hpp"
#include "studio/core/commands/finding_commands.hpp"
#include "studio/core/commands/keyed_row.hpp"
#include "studio/core/commands/pipeline_commands.hpp"
#include "studio/core/commands/run_commands.hpp"

namespace tavix::studio::commands {

namespace {

using namespace catalog;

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

} // namespace

void register_component_commands(CommandTable& table) {
    add_lifecycle_and_pipeline(table);
    add_runs(table);
    add_findings(table);
    register_condition_and_source_commands(table);
}

} // namespace tavix::studio::commands
