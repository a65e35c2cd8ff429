/*
 * Builds dashboard answers as JSON by querying a Behaviour anew on each call; nothing is cached
 * here. The project page picks components by path and builds one summary for each, while a
 * component entry looks up a single fix, issue, source, property or transition. Both start from
 * the component's row, so an unknown key fails before anything else is read. Lookups that find
 * nothing return an error text, whereas optional details that are absent appear as null or empty
 * values inside a successful answer.
 */
#include "studio/mock/loops/views.hpp"
#include "studio/wire/records/component_model.hpp"
#include "studio/wire/records/coverage.hpp"
#include "studio/wire/records/fixes.hpp"

#include "common/json/codec.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace tavix::studio::tavix_studio_mock::loops::views {

namespace {

// A record that cannot be encoded becomes null here, so the answer around it still goes out.
Json value_of(const auto& record) {
    auto v = json::to_json(record);
    return v ? std::move(*v) : Json();
}

// A missing field, a field that is not a string and params that are no object all read as the
// empty string. Callers therefore report a wrongly typed field as an unknown name, not as a type
// error.
std::string param(const Json& params, const char* name) {
    if (!params.is_object()) return {};
    auto it = params.find(name);
    return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointer refers into the subject passed in, so it is valid only as long as the issue that
// holds it. Null means no subject, or a subject of another kind.
const std::string* invariant_name(const std::optional<records::IssueSubject>& subject) {
    if (!subject) return nullptr;
    if (auto* inv = std::get_if<records::issue_subject::Invariant>(&*subject)) return &inv->name;
    return nullptr;
}

// Returns a copy, so the row does not depend on how long the list from components() lives. With
// duplicate keys the first row wins.
std::optional<records::ComponentRow> find_row(const Behaviour& behaviour, const std::string& key) {
    for (auto& row : behaviour.components()) {
        if (row.key == key) return row;
    }
    return std::nullopt;
}

} // namespace

Json component_brief(const records::ComponentRow& row) {
    return Json{{"key", row.key},
                {"name", row.name},
                {"description", row.description},
                {"paths", row.paths},
                {"testPaths", row.test_paths},
                {"dependencies", row.dependencies}};
}

Result<Json> component_summary_of(const Behaviour& behaviour, const std::string& key) {
    auto row = find_row(behaviour, key);
    if (!row) return fail("Studio has no component named " + key);
    const auto spec = behaviour.spec(key);
    const auto issues = behaviour.issues(key);
    const auto fixes = behaviour.fixes(key);
    const auto coverage = behaviour.coverage(key);
    // A check counts only for the snapshot it ran on: checked at "a" while the spec is now at "b"
    // gives false, and so does a spec never checked.
    const bool checked = spec && spec->checked_snapshot && *spec->checked_snapshot == spec->spec_snapshot;

    Json model = nullptr;
    Json properties = Json::array();
    if (spec) {
        // Outdated takes precedence when a row is both outdated and incomplete; null means neither
        // applies.
        Json standing = nullptr;
        if (row->model_outdated)
            standing = "outdated";
        else if (row->model_incomplete)
            standing = "incomplete";
        model = Json{{"main", spec->main}, {"checked", checked}, {"standing", standing}};
        for (const auto& name : spec->invariants) {
            // An issue marks a property violated only if it was found on the current spec
            // snapshot. One left from an earlier snapshot stays in the issue list below but does
            // not change the property's state.
            bool violated = std::any_of(issues.begin(), issues.end(), [&](const records::IssueRow& i) {
                const auto* inv = invariant_name(i.subject);
                return i.kind == "invariant-violated" && i.spec_snapshot == spec->spec_snapshot && inv && *inv == name;
            });
            // A current violation outranks the check: the state is "violated" even when the model
            // as a whole is not marked checked. Without a violation, "holds" needs a check of this
            // very snapshot.
            properties.push_back(Json{{"name", name},
                                      {"description", ""},
                                      {"state", violated  ? "violated"
                                                : checked ? "holds"
                                                          : "unchecked"}});
        }
    }
    Json issue_list = Json::array();
    for (const auto& issue : issues) {
        // Issues with a parent are left out of the list, yet the property states above still take
        // them into account.
        if (issue.parent) continue;
        Json fix = nullptr;
        // If several fixes cover the issue, the first in the behaviour's order is reported; null
        // means none does.
        for (const auto& f : fixes.fixes) {
            if (std::find(f.covers.begin(), f.covers.end(), issue.id) != f.covers.end()) {
                fix = f.id;
                break;
            }
        }
        const auto* inv = invariant_name(issue.subject);
        issue_list.push_back(Json{{"id", issue.id},
                                  {"kind", issue.kind},
                                  {"property", inv ? Json(*inv) : Json(nullptr)},
                                  {"verdict", issue.verdict ? Json(issue.verdict->verdict) : Json(nullptr)},
                                  {"summary", issue.verdict ? issue.verdict->summary : std::string()},
                                  {"fix", fix}});
    }
    std::size_t tested = 0;
    Json untested = Json::array();
    // With five transitions of which three have tests, tested is 3 and untested lists the other
    // two, so the two always add up to the transitions count.
    for (const auto& t : coverage.transitions) {
        if (!t.tests.empty())
            ++tested;
        else
            untested.push_back(Json{{"fingerprint", t.rule.fingerprint}, {"title", t.name.title}});
    }
    // Coverage is never current without a spec, even if it was mapped.
    Json cov{{"mapped", coverage.mapped},
             {"current", spec ? coverage.mapped : false},
             {"transitions", coverage.transitions.size()},
             {"tested", tested},
             {"untested", untested}};
    return Json{{"component", component_brief(*row)},
                {"model", model},
                {"properties", properties},
                {"issues", issue_list},
                {"coverage", cov},
                {"fixedBugs", 0}};
}

// Compares whole strings, so a folder does not match the files under it: asking for "src" finds no
// row that lists "src/a.cpp".
bool owns(const records::ComponentRow& row, const std::string& path) {
    return std::find(row.paths.begin(), row.paths.end(), path) != row.paths.end() ||
           std::find(row.test_paths.begin(), row.test_paths.end(), path) != row.test_paths.end();
}

std::pair<std::vector<records::ComponentRow>, std::vector<std::string>>
selected_components(const std::vector<records::ComponentRow>& rows,
                    const std::optional<std::vector<std::string>>& paths) {
    // No list at all selects every component, whereas an empty list selects none and reports
    // nothing unmatched.
    if (!paths) return {rows, {}};
    std::vector<records::ComponentRow> chosen;
    for (const auto& row : rows) {
        if (std::any_of(paths->begin(), paths->end(), [&](const auto& p) { return owns(row, p); }))
            chosen.push_back(row);
    }
    // Unmatched paths are those no row owns. If one row owns a.cpp and the request is a.cpp and
    // x.cpp, the result is that row plus x.cpp; a path owned by two rows selects both.
    std::vector<std::string> unmatched;
    for (const auto& p : *paths) {
        if (std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return owns(r, p); })) unmatched.push_back(p);
    }
    return {chosen, unmatched};
}

Json project_dashboard_of(const Behaviour& behaviour, const std::optional<std::vector<std::string>>& paths,
                          std::vector<wire::RunStatus> runs) {
    auto [chosen, unmatched] = selected_components(behaviour.components(), paths);
    Json components = Json::array();
    for (const auto& row : chosen) {
        // The summary looks the key up again, and a component whose summary fails is dropped
        // without failing the page.
        if (auto summary = component_summary_of(behaviour, row.key)) components.push_back(std::move(*summary));
    }
    return Json{{"components", components}, {"runs", value_of(runs)}, {"unmatchedPaths", unmatched}};
}

// The head is the first line of the summary's text: "Failed\r\nmore" becomes "Failed". The
// carriage return is removed only when a newline followed it. An absent summary is "unreadable",
// while one lacking these fields still gives kind "steps" with an empty head and no steps.
Json trace_text(const std::optional<Json>& summary) {
    if (!summary) return Json{{"kind", "unreadable"}, {"reason", "the demo kept no summary of this trace"}};
    std::string head;
    if (summary->is_object()) {
        if (auto it = summary->find("text"); it != summary->end() && it->is_string()) {
            head = it->get<std::string>();
            if (auto nl = head.find('\n'); nl != std::string::npos) {
                head.resize(nl);
                if (head.ends_with('\r')) head.pop_back();
            }
        }
    }
    Json steps = Json::array();
    if (summary->is_object()) {
        if (auto it = summary->find("steps"); it != summary->end() && it->is_array()) {
            for (const auto& step : *it) {
                // Entries without a string text are skipped, so a position in the output may
                // differ from the one in the summary.
                if (step.is_object() && step.contains("text") && step["text"].is_string())
                    steps.push_back(step["text"]);
            }
        }
    }
    return Json{{"kind", "steps"}, {"head", head}, {"steps", steps}};
}

Result<Json> component_entry_of(const Behaviour& behaviour, const Json& params) {
    const std::string key = param(params, "component");
    if (!find_row(behaviour, key)) return fail("Studio has no component named " + key);
    const std::string kind = param(params, "kind");
    if (kind == "fix") {
        const std::string id = param(params, "id");
        for (const auto& f : behaviour.fixes(key).fixes) {
            if (f.id == id) return Json{{"kind", "fix"}, {"fix", value_of(f)}};
        }
        return fail(fmt::format("{} has no fix {}", key, id));
    }
    if (kind == "issue") {
        const std::string id = param(params, "id");
        for (const auto& issue : behaviour.issues(key)) {
            if (issue.id != id) continue;
            // Only an issue that has a trace refuses "state"; without a trace the field is ignored
            // and the answer carries a null trace.
            if (issue.trace && params.is_object() && params.contains("state"))
                return fail("the demo's Loops runs no tavix, so it reads no state of a trace");
            auto row = json::to_json(issue);
            // Replaces the encoded trace field with its readable form, so the client gets steps
            // here.
            if (!row) return fail(row.error());
            (*row)["trace"] = issue.trace ? trace_text(behaviour.trace_summary(key, issue)) : Json(nullptr);
            return Json{{"kind", "issue"}, {"issue", std::move(*row)}};
        }
        return fail(fmt::format("{} has no active issue {}", key, id));
    }
    if (kind == "source") {
        auto spec = behaviour.spec(key);
        if (!spec) return fail(fmt::format("{} has no model", key));
        // A main file the behaviour cannot supply shows as empty source, not as an error.
        return Json{
            {"kind", "source"}, {"main", spec->main}, {"source", behaviour.tavix_file(spec->main).value_or("")}};
    }
    if (kind == "property") {
        auto spec = behaviour.spec(key);
        if (!spec) return fail(fmt::format("{} has no model", key));
        const std::string name = param(params, "name");
        if (std::find(spec->invariants.begin(), spec->invariants.end(), name) == spec->invariants.end())
            return fail(fmt::format("{} has no property {}", key, name));
        return Json{{"kind", "property"}, {"name", name}, {"description", ""}, {"definition", ""}};
    }
    if (kind == "transition") {
        const std::string fingerprint = param(params, "fingerprint");
        const auto view = behaviour.coverage(key);
        for (const auto& t : view.transitions) {
            if (t.rule.fingerprint != fingerprint) continue;
            // Stays null when no request carries this transition's fingerprint; otherwise the
            // first match is used.
            Json request = nullptr;
            for (const auto& r : view.requests) {
                if (r.fingerprint == fingerprint) {
                    request = value_of(r);
                    break;
                }
            }
            return Json{{"kind", "transition"}, {"transition", value_of(t)}, {"request", request}};
        }
        return fail(fmt::format("{} has no transition {}", key, fingerprint));
    }
    // Reached for an unknown kind and for a missing one, since param() gives an empty string then.
    return fail("invalid read.componentEntry parameters");
}

} // namespace tavix::studio::tavix_studio_mock::loops::views
