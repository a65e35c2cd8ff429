/*
 * Answers questions about one component's issues by scanning the rows of a loops view, without
 * changing or caching anything. Both misbehaves and property_checks compare an issue's spec
 * snapshot with the current one, so violations of an older spec do not count as current. The first
 * looks only at parentless issues and weighs verdicts and closed fixes; the second takes whatever
 * issue list it is given and reports the first match.
 */
#include "studio/core/loops_view/findings.hpp"

#include <array>

namespace tavix::studio::loops_view {

namespace {

// Verdicts that clear a violation of being a misbehaviour of the product.
constexpr std::array<std::string_view, 4> kNotTheProduct{"model", "benign", "harness", "out-of-scope"};

const std::vector<records::IssueRow>* issues_of(const loop_runner::LoopsView& view, std::string_view key) {
    auto it = view.issues.find(std::string(key));
    return it == view.issues.end() ? nullptr : &it->second;
}

// Each missing piece, be it snapshot, spec row or basis, means the violation cannot be tied to the
// current spec, so the answer is false. An issue without a verdict does count, since nothing has
// cleared it yet; so does a verdict outside kNotTheProduct.
bool current_trace_violation(const records::IssueRow& issue, const records::SpecRow<json::Json>* spec) {
    if (issue.kind != "invariant-violated" || !issue.spec_snapshot || !spec) return false;
    if (*issue.spec_snapshot != spec->spec_snapshot) return false;
    if (!issue.basis || !std::holds_alternative<records::issue_basis::ModelTrace>(*issue.basis)) return false;
    if (!issue.verdict) return true;
    for (auto word : kNotTheProduct)
        if (issue.verdict->verdict == word) return false;
    return true;
}

} // namespace

// The pointers lead into the view's own rows, so the view must outlive the returned list.
std::vector<const records::IssueRow*> findings(const loop_runner::LoopsView& view, std::string_view key) {
    std::vector<const records::IssueRow*> out;
    if (const auto* issues = issues_of(view, key))
        for (const auto& issue : *issues)
            if (!issue.parent) out.push_back(&issue);
    return out;
}

bool misbehaves(const loop_runner::LoopsView& view, std::string_view key,
                const std::function<bool(const records::IssueRow&)>& accept) {
    const auto spec = view.specs.find(std::string(key));
    const records::SpecRow<json::Json>* spec_row = spec == view.specs.end() ? nullptr : &spec->second;
    const auto fixed = view.fixed_bugs.find(std::string(key));
    for (const auto* finding : findings(view, key)) {
        // A product-bug verdict is enough by itself: such a finding skips the snapshot and basis
        // tests and still counts after the spec has changed.
        const bool product_bug = finding->verdict && finding->verdict->verdict == "product-bug";
        if (!product_bug && !current_trace_violation(*finding, spec_row)) continue;
        if (!accept(*finding)) continue;
        // One closed row naming this finding is enough to set it aside, whatever other rows say;
        // rows that are not closed have no effect. The loop then goes on to the next finding.
        bool closed = false;
        if (fixed != view.fixed_bugs.end())
            for (const auto& row : fixed->second)
                if (row.closed && row.finding == finding->id) closed = true;
        if (!closed) return true;
    }
    return false;
}

std::optional<std::pair<std::string, pipeline::PropertyCheck>>
property_checks(const std::vector<records::IssueRow>& issues, const records::SpecRow<json::Json>& spec, bool checked,
                const std::string& name) {
    // A violation is looked for before checked is consulted, so it wins over a checked spec. An
    // issue from another snapshot is passed over, and with no other match the result depends on
    // checked alone.
    for (const auto& issue : issues) {
        if (issue.kind != "invariant-violated" || !issue.spec_snapshot || *issue.spec_snapshot != spec.spec_snapshot)
            continue;
        const auto* invariant =
            issue.subject ? std::get_if<records::issue_subject::Invariant>(&*issue.subject) : nullptr;
        if (!invariant || invariant->name != name) continue;
        pipeline::PropertyCheck check;
        check.verdict = pipeline::PropertyVerdict::Violated;
        if (issue.basis) {
            if (const auto* search = std::get_if<records::issue_basis::ModelSearch>(&*issue.basis)) {
                check.samples = search->samples;
                check.max_steps = search->steps;
            } else if (const auto* trace = std::get_if<records::issue_basis::ModelTrace>(&*issue.basis)) {
                check.seed = trace->seed;
                check.max_steps = trace->steps;
            }
        }
        check.triage = issue.verdict;
        // A reversal needs both the proposed verdict and the earlier one it would replace; with
        // either missing the member stays unset.
        if (issue.dispute && issue.dispute->proposed && issue.dispute->earlier)
            check.reversal =
                pipeline::PropertyReversal{issue.dispute->earlier->summary, issue.dispute->proposed->verdict};
        return std::pair{name, std::move(check)};
    }
    if (checked) return std::pair{name, pipeline::PropertyCheck{}};
    return std::nullopt;
}

} // namespace tavix::studio::loops_view
