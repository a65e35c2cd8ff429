/*
 * Walks the command catalog at compile time and turns the argument and answer types of each
 * command into TypeScript. Two functions add declarations to a collector the caller owns; the
 * third returns finished text with the imports and the two maps. The maps only name types. Answer
 * names are imported, but argument names are not, so the text has to stand where the declarations
 * from command_types are in scope.
 */
#include "studio/typegen/command_types.hpp"

#include "studio/core/commands/catalog/commands.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace tavix::studio::typegen {

namespace catalog = commands::catalog;

namespace {

// The visitors take a command as `const auto&`, so decltype gives a const reference, which has no
// member types; decay_t strips it first.
template <typename Command> using ArgsOf = typename std::decay_t<Command>::Args;
template <typename Command> using AnswerOf = typename std::decay_t<Command>::Answer;

template <typename Answer> std::string answer_type() {
    if constexpr (std::is_same_v<Answer, catalog::Opaque>)
        return "unknown";
    else
        return catalog::answer_typescript<Answer>();
}

// The test for Opaque mirrors the one in answer_type: an answer the map shows as unknown adds no
// declaration here.
template <typename Answer> void add_answer(json::TypeScript& ts) {
    if constexpr (!std::is_same_v<Answer, catalog::Opaque>)
        catalog::for_answer_record<Answer>([&]<typename R>() { ts.add<R>(); });
}

} // namespace

void command_answer_types(json::TypeScript& ts) {
    ts.add<loops_wire::UsagePeriod>("UsagePeriod")
        .add<loops_wire::PullOutcome>("PullOutcome")
        .add<loops_wire::AuthType>("AuthType");
    // The task's word sets, which the page names too.
    ts.add<records::TaskStatus>("TaskStatus")
        .add<records::TaskTool>("TaskTool")
        .add<records::TaskKind>("TaskKind")
        .add<records::TodoStatus>("TodoStatus");
    catalog::for_each_command([&](const auto& command) { add_answer<AnswerOf<decltype(command)>>(ts); });
}

void command_types(json::TypeScript& ts) {
    // The word sets the arguments use, under their names on the wire side.
    ts.add<loops_wire::UsagePeriod>("UsagePeriod")
        .add<loops_wire::PermissionAnswer>("PermissionAnswer")
        .add<records::DisputeChoice>("DisputeChoice")
        .add<catalog::FolderList>("FolderList");
    catalog::for_each_command([&](const auto& command) { ts.add<ArgsOf<decltype(command)>>(); });
}

std::string command_maps() {
    // The answer records the maps name, from the file of what the program writes.
    // and those of the views, from the views' file.
    std::set<std::string> names;
    // Sets make the output stable: a record that several commands answer with is imported once,
    // and the names come out sorted.
    std::set<std::string> views;
    catalog::for_each_command([&](const auto& command) {
        using Answer = AnswerOf<decltype(command)>;
        if constexpr (!std::is_same_v<Answer, catalog::Opaque>) {
            catalog::answer_record_names<Answer>(names);
            catalog::answer_view_names<Answer>(views);
        }
    });
    // For the names A and B from "./views" this gives `import type { A, B } from "./views";`.
    auto import = [](const std::set<std::string>& list, std::string_view from) {
        std::string line = "import type {";
        bool first = true;
        for (const auto& name : list) {
            line += (first ? " " : ", ") + name;
            first = false;
        }
        return line + " } from \"" + std::string(from) + "\";\n";
    };
    std::string out = import(names, "./command_answers");
    // Without this test an empty set would still print an import line with empty braces.
    if (!views.empty()) out += import(views, "./views");
    out += "\n";
    std::string args = "// The arguments of every command, by its name on the wire.\nexport interface CommandArgs {\n";
    std::string answers = "// The answer of every command; unknown where its answer has no record yet.\n"
                          "export interface CommandAnswers {\n";
    // One pass fills both maps, so they hold the same keys in the same order, and CommandName,
    // taken from CommandArgs, also indexes CommandAnswers.
    catalog::for_each_command([&](const auto& command) {
        // The name is written as a bare property key, so a wire name must be a valid TypeScript
        // identifier; a dot or hyphen would break the generated file.
        args += "  " + std::string(command.name) + ": " + std::string(json::record_name<ArgsOf<decltype(command)>>()) +
                ";\n";
        answers += "  " + std::string(command.name) + ": " + answer_type<AnswerOf<decltype(command)>>() + ";\n";
    });
    return out + args + "}\n\n" + answers + "}\n\nexport type CommandName = keyof CommandArgs;\n";
}

} // namespace tavix::studio::typegen
