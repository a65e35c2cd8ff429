#pragma once
// An instrumented application logs the steps of several components into one run, each step
// naming its scopes. A validation that names one event scope keeps, of each run, only the
// steps of that scope, records what it left out so the verdicts can explain it, and gathers
// the argument domains the kept steps used, which guide the replay's picks.
#include "engine/oracle/store/logged_step.hpp"
#include "engine/oracle/store/test_trace_store.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavix::engine::oracle::validate {

// What the scope filter left out of one run: the action names (ascending, each once) and the
// number of steps.
struct ScopeExclusions {
    std::set<std::string> actions;
    std::uint64_t count = 0;
    bool operator==(const ScopeExclusions&) const = default;
};

struct FilteredTrace {
    std::vector<store::LoggedStep> kept;
    ScopeExclusions excluded;
};

// A domain name to the distinct JSON values arguments of that domain took in the kept steps,
// first seen first (the replay's domain table).
using ScopeDomains = std::map<std::string, std::vector<json::Json>>;

// Without a scope every step is kept; with one, a step is kept when one of its scopes equals it
// byte for byte (a step without scopes never is).
FilteredTrace filter_trace_for_scope(const std::vector<store::LoggedStep>& steps,
                                     const std::optional<std::string>& event_scope);
// The same, moving the kept steps out of `steps` instead of copying them. `steps` keeps its
// length (the moved-from steps stay as empty places), so it still tells how many were logged.
FilteredTrace filter_trace_for_scope(std::vector<store::LoggedStep>&& steps,
                                     const std::optional<std::string>& event_scope);

// Over the store's completed runs, in creation order; open runs do not count yet.
ScopeDomains domains_for_scope(const store::TestTraceStore& store, const std::optional<std::string>& event_scope);

} // namespace tavix::engine::oracle::validate
