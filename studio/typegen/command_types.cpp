#include "studio/typegen/command_types.hpp"

#include "studio/core/commands/catalog/commands.hpp"

#include <type_traits>

namespace tavix::studio::typegen {

namespace catalog = commands::catalog;

namespace {

template <typename Command> using ArgsOf = typename std::decay_t<Command>::Args;
template <typename Command> using AnswerOf = typename std::decay_t<Command>::Answer;

template <typename Answer> std::string answer_type() {
    if constexpr (std::is_same_v<Answer, catalog::Opaque>)
        return "unknown";
    else
        return std::string(json::record_name<Answer>());
}

} // namespace

void command_types(json::TypeScript& ts) {
    // The word sets the arguments use, under their names on the wire side.
    ts.add<loops_wire::UsagePeriod>("UsagePeriod")
        .add<loops_wire::PermissionAnswer>("PermissionAnswer")
        .add<records::DisputeChoice>("DisputeChoice")
        .add<catalog::FolderList>("FolderList");
    catalog::for_each_command([&](const auto& command) {
        ts.add<ArgsOf<decltype(command)>>();
        if constexpr (!std::is_same_v<AnswerOf<decltype(command)>, catalog::Opaque>)
            ts.add<AnswerOf<decltype(command)>>();
    });
}

std::string command_maps() {
    std::string args = "// The arguments of every command, by its name on the wire.\nexport interface CommandArgs {\n";
    std::string answers = "// The answer of every command; unknown where its answer has no record yet.\n"
                          "export interface CommandAnswers {\n";
    catalog::for_each_command([&](const auto& command) {
        args += "  " + std::string(command.name) + ": " + std::string(json::record_name<ArgsOf<decltype(command)>>()) +
                ";\n";
        answers += "  " + std::string(command.name) + ": " + answer_type<AnswerOf<decltype(command)>>() + ";\n";
    });
    return args + "}\n\n" + answers + "}\n\nexport type CommandName = keyof CommandArgs;\n";
}

} // namespace tavix::studio::typegen
