#pragma once
// The command gate and the command table: every call of the page passes the gate (sign-in)
// and is then looked up among the command names; its row binds the arguments, runs the body,
// counts the call and turns the result into the one answer form.
#include "common/json/json.hpp"
#include "studio/core/commands/arg_reader.hpp"
#include "studio/core/commands/command_outcome.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// A bound call's answer, or the argument error that stopped it before the body ran.
using RowOutcome = std::expected<CommandAnswer, ArgError>;
using RowBody = std::function<RowOutcome(const ArgReader& args, const Ctx& ctx)>;

// A body's result as its row's answer.
template <typename R> [[nodiscard]] RowOutcome answer(R result) {
    return into_answer(std::move(result));
}

// Made by `row<"wire_name">(handler)` (bind.hpp) for a command of the list
// (catalog/commands.hpp), which binds the arguments from the listed record's description before
// the handler runs.
struct CommandRow {
    std::string name;
    RowBody body;
    std::string_view args_record = {}; // the argument record's name
    std::string answer_type = {};      // the answer's TypeScript type; none for any JSON answer
};

// How a page call settles: resolved with the value, or rejected with it.
struct Settled {
    bool ok = false;
    json::Json value;
};

class CommandTable {
public:
    // The program's commands, one row for each of the list's.
    static CommandTable standard();

    void add(CommandRow row);
    // Exact, case-sensitive lookup.
    const CommandRow* find(std::string_view name) const;
    std::vector<std::string> names() const;
    std::size_t size() const { return rows_.size(); }

private:
    std::map<std::string, CommandRow, std::less<>> rows_;
};

// The sign-in gate: the refusal {"error": ..., "failureClass": "missing"} for a signed-out
// call of a command that needs a user, none to let the call through.
std::optional<Settled> gate(const Ctx& ctx, std::string_view name);

// Binds, runs the body and records the call; an argument error stops before the body and is
// not counted. Both the window and served mode answer through this.
[[nodiscard]] RowOutcome run_body(const CommandRow& row, const Ctx& ctx, const json::Json& args);
// The same with arguments the call gives up: they are freed once the body's record is read.
[[nodiscard]] RowOutcome run_body(const CommandRow& row, const Ctx& ctx, json::Json&& args);

// The window's form of run_body: an argument error rejects with its text alone.
Settled run_row(const CommandRow& row, const Ctx& ctx, const json::Json& args);

// The window shell's answer for a name the table does not hold.
std::string not_found_text(std::string_view name);

} // namespace tavix::studio::commands
