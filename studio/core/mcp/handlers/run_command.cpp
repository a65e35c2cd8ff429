/*
 * Translates the JSON arguments of a run-starting tool into the one RunCommand that describes the
 * run. Common members are filled in first, then the branch for the tool parses its own argument
 * record and overwrites or adds what differs. A parse failure or a refused value returns a
 * ToolError in place of the partly filled command.
 */
#include "studio/core/mcp/handlers/run_command.hpp"

#include "common/white_space.hpp"
#include "studio/core/commands/discovery.hpp"
#include "studio/core/mcp/catalog/args.hpp"

#include <fmt/format.h>

namespace tavix::studio::mcp::handlers {

namespace lw = loops_wire;
using catalog::parse_args;

// Replaces the default name "factory" and leaves pipeline and components alone, so a single-loop
// stage names its component through scope, whereas the model stage uses the components list.
void direct(lw::RunCommand& command, std::string loop, std::string component) {
    command.name = std::move(loop);
    command.scope = std::move(component);
}

std::expected<lw::RunCommand, ToolError> run_command(std::string_view tool, const json::Json& arguments) {
    lw::RunCommand command;
    // These are the starting values for every tool. The model stage and run_workflow keep the name
    // "factory"; the other branches replace it. The reason records which tool asked for the run.
    command.name = "factory";
    command.triggered_by = lw::TriggeredBy::StudioMcp;
    command.reason = std::string(tool);

    if (tool == "run_stage") {
        auto args = parse_args<catalog::RunStageArgs>(tool, arguments);
        if (!args) return std::unexpected(std::move(args.error()));
        namespace st = catalog::stage;
        std::visit(
            [&](const auto& stage) {
                using S = std::decay_t<decltype(stage)>;
                // The branches must be if constexpr because the stage types have different fields:
                // stage.force, for example, would not compile for a type that lacks it. The final
                // else takes every type not named above it, so a new stage needs its own branch
                // before that point.
                if constexpr (std::is_same_v<S, st::Model>) {
                    command.pipeline = "modelling";
                    command.components = std::vector<std::string>{stage.component};
                    // An explicit false is treated like an absent value: force stays unset instead
                    // of being written as false.
                    if (stage.force.value_or(false)) command.force = true;
                } else if constexpr (std::is_same_v<S, st::Checker>) {
                    direct(command, "checker", stage.component);
                } else if constexpr (std::is_same_v<S, st::Triage>) {
                    direct(command, "triage", stage.component);
                    command.retriage = stage.retriage;
                } else if constexpr (std::is_same_v<S, st::Coverage>) {
                    direct(command, "coverage", stage.component);
                } else if constexpr (std::is_same_v<S, st::Testing>) {
                    direct(command, "testing", stage.component);
                    command.transitions = stage.transitions;
                    // Presence is what counts, not content: {"transitions":["t"]} sets
                    // apply_tests, and without the key neither member is set.
                    if (stage.transitions) command.apply_tests = true;
                } else if constexpr (std::is_same_v<S, st::Proof>) {
                    direct(command, "proof", stage.component);
                } else {
                    direct(command, "fixing", stage.component);
                    command.refix = stage.refix;
                }
            },
            *args);
        return command;
    }
    if (tool == "run_workflow") {
        auto args = parse_args<catalog::RunWorkflowArgs>(tool, arguments);
        if (!args) return std::unexpected(std::move(args.error()));
        // An absent list and an empty one differ: absent leaves components unset in the command,
        // while [] is refused.
        if (args->components && args->components->empty())
            return std::unexpected(ToolError::rejected("components must contain at least one component when provided"));
        command.components = args->components;
        command.one_pass = true;
        // One l here, two in the model stage's "modelling": the model server's own names.
        if (args->skip_modeling) command.pipeline = "no-modeling";
        return command;
    }
    if (tool == "setup_project") {
        auto args = parse_args<catalog::SetupProjectArgs>(tool, arguments);
        if (!args) return std::unexpected(std::move(args.error()));
        // Only the number of entries is tested here, so [""] passes. The folders are not copied
        // into the command, which carries just the name "scan".
        if (args->folders.empty()) return std::unexpected(ToolError::rejected("folders must name at least one folder"));
        command.name = "scan";
        return command;
    }
    if (tool == "define_component") {
        auto args = parse_args<catalog::DefineComponentArgs>(tool, arguments);
        if (!args) return std::unexpected(std::move(args.error()));
        command.name = "discovery";
        // A blank definition is valid: it gives a discovery command with an empty definition and
        // no scope, and discovery_command is not called.
        if (trim_white_space(args->definition).empty()) {
            command.definition = std::string();
            return command;
        }
        // The definition goes in untrimmed, and the result supplies name, scope and definition
        // together. For "  The Cart checkout  " the definition becomes "The Cart checkout" and the
        // scope starts with "cart-checkout-".
        auto discovery = commands::discovery::discovery_command(args->definition);
        if (!discovery) return std::unexpected(ToolError::rejected(discovery.error()));
        command.name = std::move(discovery->name);
        command.scope = std::move(discovery->scope);
        command.definition = std::move(discovery->definition);
        return command;
    }
    // Reached only when no branch matched the tool name. It is classed as ToolFailed, unlike the
    // refused argument values above, which are rejected.
    return std::unexpected(ToolError{fmt::format("unknown run tool {}", tool), hint::kBroke, FailureClass::ToolFailed});
}

} // namespace tavix::studio::mcp::handlers
