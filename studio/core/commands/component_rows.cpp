// Each row binds its argument record (catalog/args.hpp) before the body runs; the window and
// served mode both answer through these.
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
template <typename Body> CommandRow keyed(std::string name, Body body) {
    return command<ComponentArgs>(
        std::move(name), [body](const Ctx& ctx, const ComponentArgs& a) { return body(ctx, a.repo_dir, a.key); });
}

void add_lifecycle_and_pipeline(CommandTable& t) {
    t.add(command<ComponentAddArgs>("component_add", [](const Ctx& ctx, const ComponentAddArgs& a) {
        return component_add(ctx, a.repo_dir, a.description);
    }));
    t.add(keyed("component_remove", component_remove));
    t.add(keyed("component_discard", component_discard));
    t.add(keyed("component_restore", component_restore));
    t.add(keyed("pipeline_get", pipeline_get));
    t.add(command<PipelineStopArgs>("pipeline_stop", [](const Ctx& ctx, const PipelineStopArgs& a) {
        return pipeline_stop(ctx, a.repo_dir, a.key, a.pause);
    }));
    t.add(command<PipelineGenerateArgs>("pipeline_generate", [](const Ctx& ctx, const PipelineGenerateArgs& a) {
        return pipeline_generate(ctx, a.repo_dir, a.key, a.target);
    }));
    t.add(command<RepoArgs>("pipeline_survey",
                            [](const Ctx& ctx, const RepoArgs& a) { return pipeline_survey(ctx, a.repo_dir); }));
    t.add(command<PipelineArtifactArgs>("pipeline_artifact", [](const Ctx& ctx, const PipelineArtifactArgs& a) {
        return pipeline_artifact(ctx, a.repo_dir, a.key, a.artifact);
    }));
}

void add_runs(CommandTable& t) {
    t.add(keyed("component_triage_start", component_triage_start));
    t.add(command<IssuesArgs>("component_triage_retry", [](const Ctx& ctx, const IssuesArgs& a) {
        return component_triage_retry(ctx, a.repo_dir, a.key, a.issues);
    }));
    t.add(command<TriageSettleArgs>("component_triage_settle", [](const Ctx& ctx, const TriageSettleArgs& a) {
        return component_triage_settle(ctx, a.repo_dir, a.key, a.issue, a.keep);
    }));
    t.add(command<IssueArgs>("component_bug_close", [](const Ctx& ctx, const IssueArgs& a) {
        return component_bug_close(ctx, a.repo_dir, a.key, a.issue);
    }));
    t.add(keyed("component_take_up", component_take_up));
    t.add(keyed("component_remodel", component_remodel));
    t.add(keyed("component_fix_start", component_fix_start));
    t.add(command<IssuesArgs>("component_fix_retry", [](const Ctx& ctx, const IssuesArgs& a) {
        return component_fix_retry(ctx, a.repo_dir, a.key, a.issues);
    }));
    t.add(keyed("component_proof_start", component_proof_start));
    t.add(keyed("component_coverage_start", component_coverage_start));
    t.add(command<TestgenStartArgs>("testgen_start", [](const Ctx& ctx, const TestgenStartArgs& a) {
        return testgen_start(ctx, a.repo_dir, a.key, a.families);
    }));
}

void add_findings(CommandTable& t) {
    t.add(command<ApplyFixArgs>("apply_fix", [](const Ctx& ctx, const ApplyFixArgs& a) {
        return apply_fix(ctx, a.repo_dir, a.key, a.diagnosis);
    }));
    t.add(command<SuggestionDecideArgs>("suggestion_decide", [](const Ctx& ctx, const SuggestionDecideArgs& a) {
        return suggestion_decide(ctx, a.repo_dir, a.key, a.suggestion_id, a.decision, a.reason);
    }));
    t.add(command<ReproductionDecideArgs>("reproduction_decide", [](const Ctx& ctx, const ReproductionDecideArgs& a) {
        return reproduction_decide(ctx, a.repo_dir, a.key, a.subject_key, a.decision, a.reason);
    }));
    t.add(command<OptionalComponentArgs>("unexpected_findings", [](const Ctx& ctx, const OptionalComponentArgs& a) {
        return unexpected_findings(ctx, a.repo_dir, a.key);
    }));
}

void add_properties_and_traces(CommandTable& t) {
    auto adding = [](std::string name, auto body) {
        return command<ConditionAddArgs>(std::move(name), [body](const Ctx& ctx, const ConditionAddArgs& a) {
            return body(ctx, a.repo_dir, a.key, a.name, a.description, a.definition);
        });
    };
    t.add(adding("property_add", property_add));
    t.add(adding("observation_add", observation_add));
    t.add(command<ConditionArgs>("property_remove", [](const Ctx& ctx, const ConditionArgs& a) {
        return property_remove(ctx, a.repo_dir, a.key, a.name);
    }));
    t.add(keyed("run_invariants", run_invariants));
    t.add(command<ConditionArgs>("explain_observation_trace", [](const Ctx& ctx, const ConditionArgs& a) {
        return explain_observation_trace(ctx, a.repo_dir, a.key, a.name);
    }));
    auto seeded = [](std::string name, auto body) {
        return command<TraceArgs>(std::move(name), [body](const Ctx& ctx, const TraceArgs& a) {
            return body(ctx, a.repo_dir, a.key, a.name, a.seed);
        });
    };
    t.add(seeded("invariant_trace", invariant_trace));
    t.add(seeded("explain_invariant_trace", explain_invariant_trace));
    t.add(command<CaptureTraceArgs>("capture_invariant_trace", [](const Ctx& ctx, const CaptureTraceArgs& a) {
        return capture_invariant_trace(ctx, a.repo_dir, a.key, a.name, a.seed, a.samples, a.max_steps);
    }));
}

void add_sources_tests_and_reports(CommandTable& t) {
    t.add(command<RepoPathArgs>(
        "source_file", [](const Ctx& ctx, const RepoPathArgs& a) { return source_file(ctx, a.repo_dir, a.path); }));
    t.add(command<LocateTestSourceArgs>("locate_test_source", [](const Ctx& ctx, const LocateTestSourceArgs& a) {
        return locate_test_source(ctx, a.repo_dir, a.name, a.path);
    }));
    t.add(command<OptionalComponentArgs>("kept_work_forget", [](const Ctx& ctx, const OptionalComponentArgs& a) {
        return kept_work_forget(ctx, a.repo_dir, a.key);
    }));
    t.add(keyed("test_requests_forget", test_requests_forget));
    t.add(command<TestFileAddArgs>("component_test_file_add", [](const Ctx& ctx, const TestFileAddArgs& a) {
        return component_test_file_add(ctx, a.repo_dir, a.key, a.path);
    }));
    t.add(keyed("component_test_file_add_dialog", component_test_file_add_dialog));
    t.add(command<ComponentExportArgs>("component_export", [](const Ctx& ctx, const ComponentExportArgs& a) {
        return component_export(ctx, a.repo_dir, a.key, a.dest);
    }));
    t.add(keyed("component_export_dialog", component_export_dialog));
    t.add(command<RepoArgs>("imports_list",
                            [](const Ctx& ctx, const RepoArgs& a) { return imports_list(ctx, a.repo_dir); }));
    t.add(command<RepoPathArgs>(
        "imports_add", [](const Ctx& ctx, const RepoPathArgs& a) { return imports_add(ctx, a.repo_dir, a.path); }));
    t.add(command<RepoArgs>("imports_add_dialog",
                            [](const Ctx& ctx, const RepoArgs& a) { return imports_add_dialog(ctx, a.repo_dir); }));
    t.add(command<RepoNameArgs>(
        "imports_open", [](const Ctx& ctx, const RepoNameArgs& a) { return imports_open(ctx, a.repo_dir, a.name); }));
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
