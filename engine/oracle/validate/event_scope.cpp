#include "engine/oracle/validate/event_scope.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace tavix::engine::oracle::validate {

namespace {

bool in_scope(const store::LoggedStep& step, const std::string& scope) {
    return std::find(step.scopes.begin(), step.scopes.end(), scope) != step.scopes.end();
}

// A hash that agrees with nlohmann's equality, which compares numbers by value across their
// three kinds (5 equals 5.0): numbers hash by their value as a double, strings by their text,
// and arrays and objects only by kind and size (equal ones still compare member by member).
std::size_t equality_hash(const json::Json& v) {
    switch (v.type()) {
    case json::Json::value_t::number_integer:
    case json::Json::value_t::number_unsigned:
    case json::Json::value_t::number_float:
        return std::hash<double>{}(v.get<double>());
    case json::Json::value_t::string:
        return std::hash<std::string_view>{}(v.get_ref<const std::string&>());
    case json::Json::value_t::boolean:
        return v.get<bool>() ? 1 : 2;
    default:
        return (static_cast<std::size_t>(v.type()) << 32) ^ v.size();
    }
}

} // namespace

namespace {

template <typename Steps> FilteredTrace filter(Steps& steps, const std::optional<std::string>& event_scope) {
    FilteredTrace out;
    for (auto& step : steps) {
        if (!event_scope || in_scope(step, *event_scope)) {
            if constexpr (std::is_const_v<std::remove_reference_t<decltype(step)>>)
                out.kept.push_back(step);
            else
                out.kept.push_back(std::move(step));
        } else {
            out.excluded.actions.insert(step.action);
            ++out.excluded.count;
        }
    }
    return out;
}

} // namespace

FilteredTrace filter_trace_for_scope(const std::vector<store::LoggedStep>& steps,
                                     const std::optional<std::string>& event_scope) {
    if (!event_scope) return FilteredTrace{steps, {}};
    return filter(steps, event_scope);
}

FilteredTrace filter_trace_for_scope(std::vector<store::LoggedStep>&& steps,
                                     const std::optional<std::string>& event_scope) {
    return filter(steps, event_scope);
}

ScopeDomains domains_for_scope(const store::TestTraceStore& store, const std::optional<std::string>& event_scope) {
    ScopeDomains domains;
    // Per domain, the positions of its values by `equality_hash`: the distinct check stays
    // constant-time however many values a domain collects.
    std::unordered_map<std::string, std::unordered_multimap<std::size_t, std::size_t>> seen;
    // The steps are read in place: the store's runs are never copied for a summary.
    store.for_each_run([&](const store::TestRun& run) {
        if (!run.completed) return;
        for (const store::LoggedStep& step : run.steps) {
            if (event_scope && !in_scope(step, *event_scope)) continue;
            for (const store::NamedArg& arg : step.arguments) {
                if (!arg.domain) continue;
                std::vector<json::Json>& values = domains[*arg.domain];
                auto& positions = seen[*arg.domain];
                const std::size_t hash = equality_hash(arg.value);
                auto [first, last] = positions.equal_range(hash);
                // nlohmann's equality: same JSON type and same content (5 and "5" differ).
                if (std::any_of(first, last, [&](const auto& entry) { return values[entry.second] == arg.value; }))
                    continue;
                positions.emplace(hash, values.size());
                values.push_back(arg.value);
            }
        }
    });
    return domains;
}

} // namespace tavix::engine::oracle::validate
