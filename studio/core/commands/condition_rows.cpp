// The rows of the property, observation and trace commands and of the source, test-file, export
// and import commands: apart from the other component rows (component_rows.cpp), so that an
// edit of either recompiles half of them.
#include "studio/core/commands/component_rows.hpp"

#include "studio/core/commands/bind.hpp"
#include "studio/core/commands/catalog/args.hpp"
#include "studio/core/commands/command_table.hpp"
#include "studio/core/commands/property_commands.hpp"
#include "studio/core/commands/report_commands.hpp"
#include "studio/core/commands/source_commands.hpp"
#include "studio/core/commands/test_file_commands.hpp"
#include "studio/core/commands/trace_commands.hpp"

namespace tavix::studio::commands {

namespace {

using namespace catalog;

// These bodies are bound directly, without a lambda between, so each takes the context and then
// its record's members by position. A parameter added to one needs a member at the same place in
// its record.
void add_properties_and_traces(CommandTable& t) {
    t.add(row<"property_add", property_add>());
    t.add(row<"observation_add", observation_add>());
    t.add(row<"property_remove", property_remove>());
    t.add(row<"run_invariants", run_invariants>());
    t.add(row<"explain_observation_trace", explain_observation_trace>());
    t.add(row<"invariant_trace", invariant_trace>());
    t.add(row<"explain_invariant_trace", explain_invariant_trace>());
    t.add(row<"capture_invariant_trace", capture_invariant_trace>());
}

// The commands ending in _dialog have rows of their own beside the plain ones, so the page picks
// the variant by name and each row binds the record listed for that name.
void add_sources_tests_and_reports(CommandTable& t) {
    t.add(row<"source_file", source_file>());
    t.add(row<"locate_test_source", locate_test_source>());
    t.add(row<"kept_work_forget", kept_work_forget>());
    t.add(row<"test_requests_forget", test_requests_forget>());
    t.add(row<"component_test_file_add", component_test_file_add>());
    t.add(row<"component_test_file_add_dialog", component_test_file_add_dialog>());
    t.add(row<"component_export", component_export>());
    t.add(row<"component_export_dialog", component_export_dialog>());
    t.add(row<"imports_list", imports_list>());
    t.add(row<"imports_add", imports_add>());
    t.add(row<"imports_add_dialog", imports_add_dialog>());
    t.add(row<"imports_open", imports_open>());
}

} // namespace

// Reached through register_component_commands and not to be called again for the same table, since
// add refuses a name it already holds. Its 8 and 12 rows count toward the total that
// CommandTable::standard checks; a row dropped here shows when the table is built, not when this
// file compiles.
void register_condition_and_source_commands(CommandTable& table) {
    add_properties_and_traces(table);
    add_sources_tests_and_reports(table);
}

} // namespace tavix::studio::commands
