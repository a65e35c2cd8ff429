/*
 * Runs an action once and turns the trace entries it added into register snapshots, using the
 * trace length taken beforehand to find them and the field names to match values to registers.
 */
#include "engine/evaluator/run_action.hpp"

#include "engine/runtime/collections.hpp"

#include <string_view>
#include <unordered_map>

namespace tavix::engine::evaluator {

ActionRun execute_with_snapshots(const runtime::CompiledExpr& action, Env& env) {
    const std::size_t before = env.trace.size();
    ActionRun run{(*action)(env), {}};
    env.shift();
    for (std::size_t i = before; i < env.trace.size(); ++i) {
        const Value& record = env.trace[i].value;
        // An entry that is not a record still gets an empty snapshot, so snapshot k belongs to
        // trace entry before + k.
        run.snapshots.push_back(record.is(runtime::Kind::Record) ? snapshot_from_state(*env.storage, record)
                                                                 : VarsSnapshot{});
    }
    return run;
}

VarsSnapshot snapshot_from_state(const Storage& storage, const runtime::Value& record) {
    std::unordered_map<std::string_view, const std::string*> key_by_name;
    // The index points at keys inside storage.vars; if two registers share a name, emplace keeps
    // the first.
    for (const auto& [key, reg] : storage.vars) key_by_name.emplace(reg->name.view(), &key);
    VarsSnapshot snapshot;
    for (const auto& field : record.fields()) {
        auto it = key_by_name.find(field.name.view());
        if (it == key_by_name.end()) continue;
        snapshot.emplace_back(*it->second, VariableRegister{field.value, field.name});
    }
    return snapshot;
}

} // namespace tavix::engine::evaluator
