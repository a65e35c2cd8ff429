/*
 * Turns the issue rows of one component into the cards shown for its findings. cards() leads: it
 * takes each issue without a parent as a finding, lets card() fill in what that row says by
 * itself, then adds what the fix, unfixable and disputed rows say. Those rows are matched through
 * the finding's child issues, which is_child_of resolves by id. The functions only read their
 * input, and the optional triage-tests patch serves only to supply the code of a proof test.
 */
#include "studio/core/loops_view/cards.hpp"

#include "common/check.hpp"
#include "common/json/codec.hpp"
#include "studio/core/testsrc/testsrc.hpp"
#include "studio/wire/lock/subject.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace tavix::studio::loops_view {

using json::Json;

namespace {

// The words are compared exactly, and an unlisted one gets the general sentence below. Keep the
// size equal to the number of entries: a larger size would add empty pairs, and an empty harm
// would then match one and yield an empty sentence.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kOutcomes{{
    {"crash", "It crashes."},
    {"corruption", "It leaves the state wrong, and it stays wrong."},
    {"no-progress", "It stops making progress."},
    {"wrong-result", "It returns a wrong result."},
    {"wrongful-accept", "It lets through what it should stop."},
    {"wrongful-refusal", "It refuses what it should allow."},
}};
constexpr std::string_view kOtherOutcome = "It does what it should not.";

// These records are texts and lists only, so they always have a JSON form.
std::string joined(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += between;
        out += parts[i];
    }
    return out;
}

// An invariant becomes a property subject; everything else becomes a kind with a readable name.
// Without a subject, the kind "product-bug" gives the name "product bug" while the kind itself
// keeps its dash. A guard is named by its action and text, a family by its tracks, as in "a, b".
CardSubject subject_of(const records::IssueRow& finding) {
    namespace is = records::issue_subject;
    if (finding.subject) {
        if (const auto* invariant = std::get_if<is::Invariant>(&*finding.subject))
            return lock::Subject{lock::subject::Property{invariant->name}};
    }
    std::string name;
    if (!finding.subject) {
        name = finding.kind;
        for (auto& c : name)
            if (c == '-') c = ' ';
    } else if (const auto* observation = std::get_if<is::Observation>(&*finding.subject)) {
        name = observation->name;
    } else if (const auto* action = std::get_if<is::Action>(&*finding.subject)) {
        name = action->name;
    } else if (const auto* guard = std::get_if<is::Guard>(&*finding.subject)) {
        name = guard->action + ": " + guard->text;
    } else if (const auto* family = std::get_if<is::Family>(&*finding.subject)) {
        name = joined(family->tracks, ", ");
    }
    // A subject type that none of the branches tests for arrives here with an empty name, so a new
    // alternative needs its own branch above.
    return NamedSubject{finding.kind, std::move(name)};
}

// Null means either no verdict or a verdict without a bug. The pointer leads into the finding and
// is valid only as long as that row.
const records::Bug* bug_of(const records::IssueRow& finding) {
    return finding.verdict && finding.verdict->bug ? &*finding.verdict->bug : nullptr;
}

// The declared test cut from the lines the patch adds to the proof's file; all those lines
// when the declaration cannot be found or cut; none when the patch adds nothing there.
std::optional<std::string> proof_code(const records::Proof& proof, const std::optional<std::string>& patch) {
    if (!patch) return std::nullopt;
    std::string added = testsrc::code_from_test_diff(*patch, proof.path);
    if (added.empty()) return std::nullopt;
    // The line found is a position in the added text, not in the file, so slice_test has to be
    // given the same text.
    if (auto line = testsrc::declaration_line(added, proof.test))
        if (auto cut = testsrc::slice_test(added, *line)) return cut;
    return added;
}

// Serves both disputed and unfixable rows, which share the members active and issue. Row order
// decides: when several active rows name children of the finding, the later ones are ignored.
template <typename Row>
const Row* first_active_child(const std::vector<Row>& rows, const records::IssueRow& finding,
                              const std::vector<records::IssueRow>& issues) {
    for (const auto& row : rows)
        if (row.active && is_child_of(row.issue, finding, issues)) return &row;
    return nullptr;
}

} // namespace

std::string_view outcome_sentence(std::string_view harm) {
    for (const auto& [word, sentence] : kOutcomes)
        if (harm == word) return sentence;
    return kOtherOutcome;
}

std::vector<ExplainedStep> walk_explanation(const std::vector<records::WalkStep>& walk) {
    std::vector<ExplainedStep> steps;
    steps.reserve(walk.size());
    for (const auto& step : walk)
        steps.push_back(ExplainedStep{fmt::format("{}:{}", step.path, step.line), {}, step.what});
    return steps;
}

Json to_json(const ProofTest& proof) {
    return written(proof);
}

// Members without a value are left out, "causes" when empty (the record's description).
Json to_json(const Card& card) {
    return written(card);
}

// Looks one level up only: a grandchild is not a child, and neither is the finding itself when it
// has no parent. An unknown id gives false, and with a repeated id the first issue decides.
bool is_child_of(std::string_view id, const records::IssueRow& finding, const std::vector<records::IssueRow>& issues) {
    for (const auto& issue : issues)
        if (issue.id == id) return issue.parent && *issue.parent == finding.id;
    return false;
}

// Fills in only what the finding row knows. The members disputed, disputed_issue, unfixable and
// causes need the component's other rows and are set by cards() afterwards.
Card card(const records::IssueRow& finding, const std::optional<std::string>& triage_tests_patch) {
    Card out;
    out.id = finding.id;
    out.subject_key = finding.id;
    out.subject = subject_of(finding);
    if (finding.verdict)
        out.triage = CardTriage{finding.verdict->verdict, finding.verdict->summary, finding.verdict->reasoning};
    if (const auto* bug = bug_of(finding)) {
        if (bug->proof) {
            ProofTest proof{bug->proof->test, bug->proof->path, proof_code(*bug->proof, triage_tests_patch), {}};
            // A proof gives the card either a failure text or an outcome, never both: an unrun one
            // has not shown anything yet, while every other status counts as reproduced.
            if (bug->proof->status == records::ProofStatus::Unrun)
                proof.failure = std::string(kUnrunProof);
            else
                out.outcome = "bug-reproduced";
            out.proof = std::move(proof);
        }
        out.skip = bug->skip;
        out.obstacle = bug->obstacle;
        // The harm reaches the card only together with a walk; a bug with an empty walk gets no
        // explanation, whatever its harm.
        if (!bug->walk.empty())
            out.explanation =
                Explanation{std::string(outcome_sentence(bug->harm)), walk_explanation(bug->walk), std::nullopt};
    }
    if (finding.basis)
        if (const auto* trace = std::get_if<records::issue_basis::ModelTrace>(&*finding.basis)) out.seed = trace->seed;
    // Both halves are dereferenced, so a dispute that lacks either the earlier bug or the proposed
    // verdict makes no reversal.
    if (finding.dispute && finding.dispute->proposed && finding.dispute->earlier)
        out.reversal = CardReversal{*finding.dispute->earlier, *finding.dispute->proposed};
    return out;
}

// The proof comes first, then the active fixes in row order.
std::vector<std::string> causes(const records::IssueRow& finding, const std::optional<std::string>& proof_cause,
                                const std::vector<records::FixRow>& fixes,
                                const std::vector<records::IssueRow>& issues) {
    std::vector<std::string> out;
    if (proof_cause) out.push_back(*proof_cause);
    for (const auto& fix : fixes) {
        if (!fix.active) continue;
        for (const auto& covered : fix.covers) {
            if (is_child_of(covered, finding, issues)) {
                out.push_back("fix:" + fix.id);
                // Stops after the first match so that a fix is listed once: fix f3 covering two
                // children of this finding adds a single "fix:f3".
                break;
            }
        }
    }
    return out;
}

std::vector<Card> cards(const loop_runner::LoopsView& view, std::string_view key,
                        const std::optional<std::string>& triage_tests_patch) {
    // Static empty values let a component without issues or fixes run through the same loop by
    // reference, with no copy and no special case.
    static const std::vector<records::IssueRow> kNoIssues;
    static const records::FixesView kNoFixes;
    auto issues_at = view.issues.find(std::string(key));
    const auto& issues = issues_at == view.issues.end() ? kNoIssues : issues_at->second;
    auto fixes_at = view.fixes.find(std::string(key));
    const auto& fixes = fixes_at == view.fixes.end() ? kNoFixes : fixes_at->second;

    std::vector<Card> out;
    for (const auto& finding : issues) {
        // Child issues get no card of their own; they show up through the rows that name them on
        // their finding's card.
        if (finding.parent) continue;
        Card made = card(finding, triage_tests_patch);
        if (const auto* disputed = first_active_child(fixes.disputed, finding, issues)) {
            made.disputed = disputed->problem;
            made.disputed_issue = disputed->issue;
        }
        if (const auto* unfixable = first_active_child(fixes.unfixable, finding, issues))
            made.unfixable = unfixable->reason;
        std::optional<std::string> proof_cause;
        if (const auto* bug = bug_of(finding); bug && bug->proof)
            proof_cause = fmt::format("proof:{}::{}", bug->proof->path, bug->proof->test);
        made.causes = causes(finding, proof_cause, fixes.fixes, issues);
        out.push_back(std::move(made));
    }
    return out;
}

} // namespace tavix::studio::loops_view
