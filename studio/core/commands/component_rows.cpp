// Each row names its command of the list (catalog/commands.hpp) and binds the record listed
// for it before the body runs; the window and served mode both answer through these.
#include "studio/core/commands/component_rows.hpp"

#include "studio/core/commands/bind.hpp"
#include "studio/core/commands/catalog/args.hpp"
#include "studio/core/commands/command_table.hpp"
#include "studio/core/commands/component_lifecycle.hpp"
#include "studio/core/commands/finding_commands.hpp"
#include "studio/core/commands/pipeline_commands.hpp"
#include "studio/core/commands/run_commands.hpp"

namespace tavix::studio::commands {

namespace {

using namespace catalog;

// The text in each row is the name the page sends and find looks up; the other argument is the C++
// body. The two are spelled alike here, but only the text is part of the page's interface.
void add_lifecycle_and_pipeline(CommandTable& t) {
    t.add(row<"component_add", component_add>());
    // Members are passed by position, so the record's order must match the body's parameters:
    // repo_dir and key are both strings, and swapping them in the body would still compile.
    t.add(row<"component_remove", component_remove>());
    t.add(row<"component_discard", component_discard>());
    t.add(row<"component_restore", component_restore>());
    t.add(row<"pipeline_get", pipeline_get>());
    t.add(row<"pipeline_stop", pipeline_stop>());
    t.add(row<"pipeline_generate", pipeline_generate>());
    t.add(row<"pipeline_survey", pipeline_survey>());
    t.add(row<"pipeline_artifact", pipeline_artifact>());
}

// The order within and between these groups has no effect, as the table sorts by name; what counts
// is that a name is added once.
void add_runs(CommandTable& t) {
    t.add(row<"component_triage_start", component_triage_start>());
    t.add(row<"component_triage_retry", component_triage_retry>());
    t.add(row<"component_triage_settle", component_triage_settle>());
    t.add(row<"component_bug_close", component_bug_close>());
    t.add(row<"component_take_up", component_take_up>());
    t.add(row<"component_remodel", component_remodel>());
    t.add(row<"component_fix_start", component_fix_start>());
    t.add(row<"component_fix_retry", component_fix_retry>());
    t.add(row<"component_proof_start", component_proof_start>());
    t.add(row<"component_coverage_start", component_coverage_start>());
    t.add(row<"testgen_start", testgen_start>());
}

void add_findings(CommandTable& t) {
    t.add(row<"apply_fix", apply_fix>());
    t.add(row<"suggestion_decide", suggestion_decide>());
    t.add(row<"reproduction_decide", reproduction_decide>());
    t.add(row<"unexpected_findings", unexpected_findings>());
}

} // namespace

// Adds 24 rows here (9, 11 and 4) and 20 through condition_rows.cpp. It must run once for a table:
// a second run would add component_add again and fail the table's duplicate check.
void register_component_commands(CommandTable& table) {
    add_lifecycle_and_pipeline(table);
    add_runs(table);
    add_findings(table);
    register_condition_and_source_commands(table);
}

} // namespace tavix::studio::commands
