#include "engine/oracle/validate/event_scope.hpp"

#include <algorithm>

namespace tavix::engine::oracle::validate {

namespace {

bool in_scope(const store::LoggedStep& step, const std::string& scope) {
    return std::find(step.scopes.begin(), step.scopes.end(), scope) != step.scopes.end();
}

} // namespace

FilteredTrace filter_trace_for_scope(const std::vector<store::LoggedStep>& steps,
                                     const std::optional<std::string>& event_scope) {
    FilteredTrace out;
    if (!event_scope) {
        out.kept = steps;
        return out;
    }
    for (const store::LoggedStep& step : steps) {
        if (in_scope(step, *event_scope)) {
            out.kept.push_back(step);
        } else {
            out.excluded.actions.insert(step.action);
            ++out.excluded.count;
        }
    }
    return out;
}

ScopeDomains domains_for_scope(const store::TestTraceStore& store, const std::optional<std::string>& event_scope) {
    ScopeDomains domains;
    for (const store::TestRunSnapshot& run : store.runs()) {
        if (!run.completed) continue;
        for (const store::LoggedStep& step : filter_trace_for_scope(run.steps, event_scope).kept) {
            for (const store::NamedArg& arg : step.arguments) {
                if (!arg.domain) continue;
                std::vector<json::Json>& values = domains[*arg.domain];
                // nlohmann's equality: same JSON type and same content (5 and "5" differ).
                if (std::find(values.begin(), values.end(), arg.value) == values.end()) values.push_back(arg.value);
            }
        }
    }
    return domains;
}

} // namespace tavix::engine::oracle::validate
