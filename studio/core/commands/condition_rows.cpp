// The rows of the property, observation and trace commands and of the source, test-file, export
// and import commands: apart from the other component rows (component_rows.cpp), so that an
// edit of either recompiles half of them.
#include "studio/core/commands/component_rows.hpp"

#include "studio/core/commands/bind.hpp"
#include "studio/core/commands/catalog/args.hpp"
#include "studio/core/commands/command_table.hpp"
#include "studio/core/commands/keyed_row.hpp"
#include "studio/core/commands/property_commands.hpp"
#include "studio/core/commands/report_commands.hpp"
#include "studio/core/commands/source_commands.hpp"
#include "studio/core/commands/test_file_commands.hpp"
#include "studio/core/commands/trace_commands.hpp"

namespace tavix::studio::commands {

namespace {

using namespace catalog;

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

void register_condition_and_source_commands(CommandTable& table) {
    add_properties_and_traces(table);
    add_sources_tests_and_reports(table);
}

} // namespace tavix::studio::commands
