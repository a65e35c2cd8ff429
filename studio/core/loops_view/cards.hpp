#pragma once
// The card of each finding of a component: what it is about, what triage concluded, the test
// that reproduced the bug with its code cut from the triage-tests patch, the counterexample
// walk with the harm it does, the seed it was found with, and what became of it (unfixable,
// disputed, proposed for reversal, addressed by fixes). Person's verdicts are laid over the
// cards by their "subjectKey" (verdicts.hpp).
#include "common/check.hpp"
#include "common/json/codec.hpp"
#include "common/json/json.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/loops_view/bundle_records.hpp"
#include "studio/core/loops_view/trace_explain.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::loops_view {

// A record's JSON form; records of texts, flags, numbers and free JSON always have one.
template <typename T> json::Json written(const T& value) {
    auto out = json::to_json(value);
    TAVIX_CHECK(out.has_value());
    return std::move(*out);
}

inline constexpr std::string_view kUnrunProof =
    "Studio knows no way to run this repository's tests, so this test has not been run.";

json::Json to_json(const ProofTest& proof);
// Members without a value are left out, "causes" when empty.
json::Json to_json(const Card& card);

// The sentence that sums up a bug's harm.
std::string_view outcome_sentence(std::string_view harm);

// One step per walk step: "path:line", no changes, the step's "what" as note.
std::vector<ExplainedStep> walk_explanation(const std::vector<records::WalkStep>& walk);

// The card without its fix-derived members (causes, unfixable, disputed).
Card card(const records::IssueRow& finding, const std::optional<std::string>& triage_tests_patch);

// "proof:PATH::TEST" first when there is one, then "fix:ID" for each active fix covering a
// child issue of the finding.
std::vector<std::string> causes(const records::IssueRow& finding, const std::optional<std::string>& proof_cause,
                                const std::vector<records::FixRow>& fixes,
                                const std::vector<records::IssueRow>& issues);

// Whether `id` names a child issue of the finding: the first issue row with that id has the
// finding as its parent.
bool is_child_of(std::string_view id, const records::IssueRow& finding, const std::vector<records::IssueRow>& issues);

// One card per finding, in order.
std::vector<Card> cards(const loop_runner::LoopsView& view, std::string_view key,
                        const std::optional<std::string>& triage_tests_patch);

} // namespace tavix::studio::loops_view
