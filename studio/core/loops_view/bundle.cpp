/*
 * Gathers what a loops view holds under one component key into a single ComponentBundle and writes
 * it as JSON. bundle_record drives the work: it looks up the rows for the key, passes them to the
 * helpers here and to cards() and property_checks(), and component_bundle serializes the result.
 * Issue ids tie the parts together: fix, unfixable, disputed and fixed-bug rows refer to issues by
 * id, and an issue's parent names its finding. The view is only read, and a key that is missing
 * from one of its maps is an ordinary case, not an error.
 */
#include "studio/core/loops_view/bundle.hpp"

#include "common/check.hpp"
#include "common/json/codec.hpp"
#include "studio/core/loops_view/cards.hpp"
#include "studio/core/loops_view/component.hpp"
#include "studio/core/loops_view/findings.hpp"
#include "studio/core/store/project_document.hpp"
#include "studio/wire/pipeline/defs.hpp"

namespace tavix::studio::loops_view {

using json::Json;

namespace {

Json definitions(const std::string& text, const std::vector<std::string>& names) {
    return store::extract_definitions(text, names, pipeline::extract_definition_with_doc);
}

// The result refers either into the view or to a static empty list, so callers can loop over it
// without a null check. It must not outlive the view.
const std::vector<records::IssueRow>& issues_or_none(const loop_runner::LoopsView& view, std::string_view key) {
    static const std::vector<records::IssueRow> kNone;
    auto it = view.issues.find(std::string(key));
    return it == view.issues.end() ? kNone : it->second;
}

// Inactive rows are passed over, so an issue covered only by an inactive fix is not named here and
// can still count as unfixed.
bool names_issue(const records::FixesView& fixes, const std::string& id) {
    for (const auto& fix : fixes.fixes)
        if (fix.active)
            for (const auto& covered : fix.covers)
                if (covered == id) return true;
    for (const auto& row : fixes.unfixable)
        if (row.active && row.issue == id) return true;
    for (const auto& row : fixes.disputed)
        if (row.active && row.issue == id) return true;
    return false;
}

FixedFinding fixed_finding(const records::FixedBugRow& row) {
    // The values are matched to the members of FixedFinding by position. Many neighbours are
    // strings, so a swapped pair or a reordered struct would still compile and mislabel the data.
    // The last two nulls are branch and pr.
    FixedFinding out{row.finding,  row.issue,    row.via,    row.at,       row.summary, std::nullopt,
                     std::nullopt, std::nullopt, row.closed, std::nullopt, std::nullopt};
    if (row.proof) {
        out.test_name = row.proof->test;
        out.file = row.proof->path;
    }
    // Only a property's subject is shown; the row carries it unread.
    if (row.subject && row.subject->is_object()) {
        auto type = row.subject->find("type");
        auto name = row.subject->find("name");
        // Each iterator is compared with end() before it is dereferenced, so the order of the
        // tests matters. {"type": "invariant", "name": "NoLoss"} gives the property NoLoss;
        // another type, or a name that is not a string, leaves the subject null.
        if (type != row.subject->end() && type->is_string() && *type == "invariant" && name != row.subject->end() &&
            name->is_string())
            out.subject = lock::Subject{lock::subject::Property{name->get<std::string>()}};
    }
    return out;
}

// The definitions make a round trip through JSON into typed records. The output of
// extract_definitions and the DefinitionDoc record description therefore have to change together,
// or the check below fails.
std::optional<DefinitionDocs> definition_docs(const std::optional<std::string>& text,
                                              const std::vector<std::string>& names) {
    if (!text) return std::nullopt;
    auto docs = json::from_json<DefinitionDocs>(definitions(*text, names));
    TAVIX_CHECK(docs.has_value()); // extract_definitions writes exactly this shape
    return std::move(*docs);
}

} // namespace

// Copies the members out of the fix row that the diagnosis merely points to, so the entry stays
// valid after the view is gone.
FixDiagnosisEntry entry_of(const FixDiagnosis& d) {
    TAVIX_CHECK(d.fix != nullptr);
    const auto& fix = *d.fix;
    return FixDiagnosisEntry{fix.id,       fix.patch,          fix.explanation,      d.bugs,
                             fix.verified, fix.intent_checked, fix.intent_unchecked, d.applied};
}

Json to_json(const FixDiagnosis& d) {
    return written(entry_of(d));
}

// Null covers three cases that the caller cannot tell apart: no spec row, a spec without a checked
// snapshot, and one whose checked snapshot differs from the current one.
const records::SpecRow<Json>* checked_spec(const loop_runner::LoopsView& view, std::string_view key) {
    const auto* spec = spec_of(view, key);
    if (!spec || !spec->checked_snapshot || *spec->checked_snapshot != spec->spec_snapshot) return nullptr;
    return spec;
}

bool is_fixed(const loop_runner::LoopsView& view, std::string_view key, std::string_view issue) {
    auto it = view.fixed_bugs.find(std::string(key));
    if (it == view.fixed_bugs.end()) return false;
    for (const auto& row : it->second)
        if (row.issue == issue) return true;
    return false;
}

// Counts issues, not findings: two open product bugs with the same parent add 2. Of four bugs
// where one has an active fix, one has a fixed-bug row, one has a dismissed parent and one has
// none of these, only the last counts, giving 1.
std::uint64_t unfixed_bugs(const loop_runner::LoopsView& view, std::string_view key,
                           const std::set<std::string, std::less<>>& dismissed) {
    auto fixes = view.fixes.find(std::string(key));
    std::uint64_t count = 0;
    for (const auto& issue : issues_or_none(view, key)) {
        if (issue.kind != "product-bug") continue;
        if (fixes != view.fixes.end() && names_issue(fixes->second, issue.id)) continue;
        if (is_fixed(view, key, issue.id)) continue;
        // A bug with id b2 and parent f1 is looked up as f1 alone, so having b2 in the set does
        // not dismiss it.
        if (dismissed.contains(issue.parent.value_or(issue.id))) continue;
        ++count;
    }
    return count;
}

std::vector<FixedFinding> fixed_findings(const loop_runner::LoopsView& view, std::string_view key) {
    std::vector<FixedFinding> out;
    auto it = view.fixed_bugs.find(std::string(key));
    if (it != view.fixed_bugs.end())
        for (const auto& row : it->second) out.push_back(fixed_finding(row));
    return out;
}

std::vector<FixDiagnosis> fix_diagnoses(const records::FixesView& fixes, const std::vector<records::IssueRow>& issues,
                                        const std::set<std::string>& applied_fixes) {
    std::vector<FixDiagnosis> out;
    for (const auto& fix : fixes.fixes) {
        if (!fix.active) continue;
        // The diagnosis keeps a pointer into fixes.fixes, so the result must not outlive that list
        // or be used after it changes. The loop variable has to stay a reference; a copy would
        // leave the pointer dangling.
        FixDiagnosis diagnosis{&fix, {}, applied_fixes.contains(fix.id)};
        // A fix covering b1, b2 and x, where b1 and b2 have the parent f1 and x matches no issue,
        // gets the bugs f1, f1. A covered issue without a parent adds nothing.
        for (const auto& covered : fix.covers) {
            for (const auto& issue : issues) {
                if (issue.id != covered) continue;
                if (issue.parent) diagnosis.bugs.push_back(*issue.parent);
                break;
            }
        }
        out.push_back(std::move(diagnosis));
    }
    return out;
}

std::optional<InvariantTraces> invariant_traces(const std::vector<records::IssueRow>& issues) {
    InvariantTraces out;
    for (const auto& issue : issues) {
        // The presence tests come first because the lines below dereference subject, basis and
        // trace. get_if then gives null for another kind of subject or basis, and the issue is
        // skipped.
        if (issue.kind != "invariant-violated" || !issue.subject || !issue.basis || !issue.trace) continue;
        const auto* invariant = std::get_if<records::issue_subject::Invariant>(&*issue.subject);
        const auto* trace = std::get_if<records::issue_basis::ModelTrace>(&*issue.basis);
        if (!invariant || !trace) continue;
        // Indexing creates the missing levels: NoLoss violated from seeds 1 and 2 becomes one name
        // with two entries. Assignment, unlike emplace, is what lets a later trace replace an
        // earlier one.
        out.invariants[invariant->name][trace->seed] = TraceEntry{*issue.trace};
    }
    if (out.invariants.empty()) return std::nullopt;
    return out;
}

std::vector<std::pair<std::string, std::string>> active_fixes(const loop_runner::LoopsView& view,
                                                              std::string_view key) {
    std::vector<std::pair<std::string, std::string>> active;
    if (auto fixes = view.fixes.find(std::string(key)); fixes != view.fixes.end())
        for (const auto& fix : fixes->second.fixes)
            if (fix.active) active.emplace_back(fix.id, fix.patch);
    return active;
}

ComponentBundle bundle_record(const loop_runner::LoopsView& view, std::string_view key,
                              const std::optional<std::string>& main_spec,
                              const std::optional<std::string>& triage_tests_patch,
                              const std::set<std::string>& applied_fixes) {
    // A static list gives the references below something lasting to bind to when there is no spec
    // row.
    static const std::vector<std::string> kNoNames;
    const auto* row = row_of(view, key);
    const auto* spec = spec_of(view, key);
    const auto& issues = issues_or_none(view, key);
    const auto& observations = spec ? spec->observations : kNoNames;
    const auto& invariants = spec ? spec->invariants : kNoNames;
    const auto* checked = checked_spec(view, key);

    ComponentBundle bundle;
    bundle.system_fallback = row ? row->name : std::string(key);
    if (row) bundle.description = row->description;
    if (spec) bundle.spec = BundleSpec{spec->main, main_spec};
    bundle.oracle_config.raw.observations = observations;
    bundle.observations.observations = definition_docs(main_spec, observations);
    // Traces are taken over only from a spec checked at its current snapshot; otherwise they could
    // describe an earlier text of the model.
    if (checked) bundle.observation_traces = checked->observation_traces;
    bundle.suggestions = cards(view, key, triage_tests_patch);
    if (auto fixes = view.fixes.find(std::string(key)); fixes != view.fixes.end()) {
        auto list = fix_diagnoses(fixes->second, issues, applied_fixes);
        // A component whose fixes are all inactive gets null here, the same as one without a fixes
        // entry, not an object with an empty list.
        if (!list.empty()) {
            bundle.fix_diagnoses.emplace();
            for (const auto& d : list) bundle.fix_diagnoses->diagnoses.push_back(entry_of(d));
        }
    }
    bundle.fixed_findings = fixed_findings(view, key);
    // No dismissed set is passed, so bugs whose finding was dismissed are included in this number.
    bundle.unfixed_bugs = unfixed_bugs(view, key);
    bundle.declared_properties = invariants;
    bundle.property_docs = definition_docs(main_spec, invariants);
    if (spec) {
        pipeline::Invariants document;
        // A name for which property_checks returns nothing is left out, so declared_properties can
        // list more names than this document. With a spec row the document is set even when it is
        // empty; without one it stays null.
        for (const auto& name : spec->invariants)
            if (auto entry = property_checks(issues, *spec, checked != nullptr, name))
                document.invariants[entry->first] = std::move(entry->second);
        bundle.invariants = std::move(document);
    }
    bundle.invariant_traces = invariant_traces(issues);
    if (auto coverage = view.coverage.find(std::string(key)); coverage != view.coverage.end())
        bundle.coverage = coverage->second;
    if (row) bundle.coverage_outdated = row->coverage_outdated;
    bundle.triage_due = row ? row->triage_due : 0u;
    bundle.proofs_due = row ? row->proofs_due : 0u;
    return bundle;
}

Json component_bundle(const loop_runner::LoopsView& view, std::string_view key,
                      const std::optional<std::string>& main_spec, const std::optional<std::string>& triage_tests_patch,
                      const std::set<std::string>& applied_fixes) {
    return written(bundle_record(view, key, main_spec, triage_tests_patch, applied_fixes));
}

} // namespace tavix::studio::loops_view
