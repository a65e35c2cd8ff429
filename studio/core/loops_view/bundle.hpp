#pragma once
// The component bundle: the whole JSON document of one component (model, observations,
// invariants, finding cards, fix diagnoses, fixed findings, coverage), built from a private
// copy of the project's loops view and three values the caller fetched before. The component
// page adds its own members on top (page.hpp).
#include "common/json/json.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/loops_view/bundle_records.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::loops_view {

// What the page needs to judge one proposed fix.
struct FixDiagnosis {
    const records::FixRow* fix = nullptr;
    std::vector<std::string> bugs; // parents of the covered issues, repeats kept
    bool applied = false;
};
FixDiagnosisEntry entry_of(const FixDiagnosis& diagnosis);
json::Json to_json(const FixDiagnosis& diagnosis);

// The bundle of one component (bundle_records.hpp), and its JSON; never fails.
ComponentBundle bundle_record(const loop_runner::LoopsView& view, std::string_view key,
                              const std::optional<std::string>& main_spec,
                              const std::optional<std::string>& triage_tests_patch,
                              const std::set<std::string>& applied_fixes);
json::Json component_bundle(const loop_runner::LoopsView& view, std::string_view key,
                            const std::optional<std::string>& main_spec,
                            const std::optional<std::string>& triage_tests_patch,
                            const std::set<std::string>& applied_fixes);

// The spec row while its checked snapshot is its current one.
const records::SpecRow<json::Json>* checked_spec(const loop_runner::LoopsView& view, std::string_view key);
// Product bugs that no active fix covers, no active unfixable or disputed row names, no
// fixed-bug row lists, and whose finding (the bug's parent, else the bug itself) is not among
// the `dismissed` subject keys: a dismissal is the person's word that nothing is left to fix.
std::uint64_t unfixed_bugs(const loop_runner::LoopsView& view, std::string_view key,
                           const std::set<std::string, std::less<>>& dismissed = {});
// A fixed-bug row names the issue (closed or not).
bool is_fixed(const loop_runner::LoopsView& view, std::string_view key, std::string_view issue);
std::vector<FixedFinding> fixed_findings(const loop_runner::LoopsView& view, std::string_view key);
// The active fix rows of the component as {id, patch}, in order: the fixes the page may apply.
std::vector<std::pair<std::string, std::string>> active_fixes(const loop_runner::LoopsView& view, std::string_view key);
// One per active fix row, in order.
std::vector<FixDiagnosis> fix_diagnoses(const records::FixesView& fixes, const std::vector<records::IssueRow>& issues,
                                        const std::set<std::string>& applied_fixes);

// The traces of the component's violations found from a seed; of two with the same invariant
// and seed the later one's trace. None when there are none.
std::optional<InvariantTraces> invariant_traces(const std::vector<records::IssueRow>& issues);

} // namespace tavix::studio::loops_view
