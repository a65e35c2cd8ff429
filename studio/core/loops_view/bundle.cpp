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

const std::vector<records::IssueRow>& issues_or_none(const loop_runner::LoopsView& view, std::string_view key) {
    static const std::vector<records::IssueRow> kNone;
    auto it = view.issues.find(std::string(key));
    return it == view.issues.end() ? kNone : it->second;
}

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

Json fixed_finding(const records::FixedBugRow& row) {
    Json subject = nullptr;
    if (row.subject && row.subject->is_object()) {
        auto type = row.subject->find("type");
        auto name = row.subject->find("name");
        if (type != row.subject->end() && type->is_string() && *type == "invariant" && name != row.subject->end() &&
            name->is_string())
            subject = Json{{"kind", "property"}, {"property", *name}};
    }
    return Json{{"subjectKey", row.finding},
                {"issue", row.issue},
                {"via", row.via},
                {"at", row.at ? Json(*row.at) : Json(nullptr)},
                {"title", row.summary},
                {"testName", row.proof ? Json(row.proof->test) : Json(nullptr)},
                {"file", row.proof ? Json(row.proof->path) : Json(nullptr)},
                {"subject", std::move(subject)},
                {"closed", row.closed}};
}

} // namespace

Json to_json(const FixDiagnosis& d) {
    TAVIX_CHECK(d.fix != nullptr);
    const auto& fix = *d.fix;
    return Json{{"id", fix.id},
                {"patch", fix.patch},
                {"explanation", fix.explanation},
                {"bugs", texts(d.bugs)},
                {"verified", written(fix.verified)},
                {"intentChecked", fix.intent_checked ? Json(*fix.intent_checked) : Json(nullptr)},
                {"intentUnchecked", fix.intent_unchecked ? Json(*fix.intent_unchecked) : Json(nullptr)},
                {"applied", d.applied}};
}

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

std::uint64_t unfixed_bugs(const loop_runner::LoopsView& view, std::string_view key) {
    auto fixes = view.fixes.find(std::string(key));
    std::uint64_t count = 0;
    for (const auto& issue : issues_or_none(view, key)) {
        if (issue.kind != "product-bug") continue;
        if (fixes != view.fixes.end() && names_issue(fixes->second, issue.id)) continue;
        if (is_fixed(view, key, issue.id)) continue;
        ++count;
    }
    return count;
}

std::vector<Json> fixed_findings(const loop_runner::LoopsView& view, std::string_view key) {
    std::vector<Json> out;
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
        FixDiagnosis diagnosis{&fix, {}, applied_fixes.contains(fix.id)};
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

std::optional<Json> invariant_traces(const std::vector<records::IssueRow>& issues) {
    Json map = Json::object();
    for (const auto& issue : issues) {
        if (issue.kind != "invariant-violated" || !issue.subject || !issue.basis || !issue.trace) continue;
        const auto* invariant = std::get_if<records::issue_subject::Invariant>(&*issue.subject);
        const auto* trace = std::get_if<records::issue_basis::ModelTrace>(&*issue.basis);
        if (!invariant || !trace) continue;
        Json& of_invariant = map[invariant->name];
        if (of_invariant.is_null()) of_invariant = Json::object();
        of_invariant[trace->seed] = Json{{"trace", *issue.trace}};
    }
    if (map.empty()) return std::nullopt;
    return Json{{"invariants", std::move(map)}};
}

Json component_bundle(const loop_runner::LoopsView& view, std::string_view key,
                      const std::optional<std::string>& main_spec, const std::optional<std::string>& triage_tests_patch,
                      const std::set<std::string>& applied_fixes) {
    static const std::vector<std::string> kNoNames;
    const auto* row = row_of(view, key);
    const auto* spec = spec_of(view, key);
    const auto& issues = issues_or_none(view, key);
    const auto& observations = spec ? spec->observations : kNoNames;
    const auto& invariants = spec ? spec->invariants : kNoNames;

    Json bundle = Json::object();
    bundle["source"] = "loops";
    bundle["report"] = Json{{"families", Json::array()}, {"tests", Json::array()}};
    bundle["systemFallback"] = row ? row->name : std::string(key);
    bundle["description"] = row ? Json(row->description) : Json(nullptr);
    bundle["spec"] =
        spec ? Json{{"path", spec->main}, {"source", main_spec ? Json(*main_spec) : Json(nullptr)}} : Json(nullptr);
    bundle["oracleConfig"] = Json{{"path", nullptr}, {"raw", Json{{"observations", texts(observations)}}}};

    Json property_docs = nullptr;
    Json observation_docs = nullptr;
    if (main_spec) {
        property_docs = definitions(*main_spec, invariants);
        observation_docs = definitions(*main_spec, observations);
    }
    bundle["observations"] =
        Json{{"format", "tavix-observations"}, {"version", 1}, {"observations", std::move(observation_docs)}};

    Json observation_traces = nullptr;
    if (const auto* checked = checked_spec(view, key)) {
        observation_traces = Json::object();
        for (const auto& [name, trace] : checked->observation_traces) observation_traces[name] = trace;
    }
    bundle["observationTraces"] = std::move(observation_traces);

    Json suggestions = Json::array();
    for (const auto& made : cards(view, key, triage_tests_patch)) suggestions.push_back(to_json(made));
    bundle["suggestions"] = std::move(suggestions);

    Json diagnoses = nullptr;
    if (auto fixes = view.fixes.find(std::string(key)); fixes != view.fixes.end()) {
        auto list = fix_diagnoses(fixes->second, issues, applied_fixes);
        if (!list.empty()) {
            Json written_list = Json::array();
            for (const auto& d : list) written_list.push_back(to_json(d));
            diagnoses = Json{{"diagnoses", std::move(written_list)}};
        }
    }
    bundle["fixDiagnoses"] = std::move(diagnoses);

    Json fixed = Json::array();
    for (auto& finding : fixed_findings(view, key)) fixed.push_back(std::move(finding));
    bundle["fixedFindings"] = std::move(fixed);
    bundle["unfixedBugs"] = unfixed_bugs(view, key);
    bundle["declaredProperties"] = texts(invariants);
    bundle["propertyDocs"] = std::move(property_docs);

    Json invariants_doc = nullptr;
    if (spec) {
        const bool checked = checked_spec(view, key) != nullptr;
        pipeline::Invariants document;
        for (const auto& name : spec->invariants)
            if (auto entry = property_checks(issues, *spec, checked, name))
                document.invariants[entry->first] = std::move(entry->second);
        invariants_doc = document.to_value();
    }
    bundle["invariants"] = std::move(invariants_doc);
    bundle["invariantTraces"] = invariant_traces(issues).value_or(Json(nullptr));

    auto coverage = view.coverage.find(std::string(key));
    bundle["coverage"] = coverage == view.coverage.end() ? Json(nullptr) : written(coverage->second);
    bundle["coverageOutdated"] = row && row->coverage_outdated ? written(*row->coverage_outdated) : Json(nullptr);
    bundle["triageDue"] = row ? row->triage_due : 0u;
    bundle["proofsDue"] = row ? row->proofs_due : 0u;
    return bundle;
}

} // namespace tavix::studio::loops_view
