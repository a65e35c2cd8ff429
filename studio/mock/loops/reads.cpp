// The component reads and edits: the "read." family and the "component." and "issue."
// edits, each asking the open project's behaviour and answering one record.
#include "studio/mock/loops/server.hpp"
#include "studio/mock/loops/views.hpp"
#include "studio/mock/loops/written.hpp"

#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/message.hpp"
#include "studio/wire/records/component_model.hpp"
#include "studio/wire/records/coverage.hpp"
#include "studio/wire/records/fixes.hpp"

namespace tavix::studio::tavix_studio_mock::loops {

std::string string_param(const Json& params, std::string_view name);
std::optional<std::vector<std::string>> path_list(const Json& params);

namespace {

// The second half of the draft becomes the file's text, while the first is passed on in the
// reference unchanged. Key "cart" is written as "cart.tvx", so a component's newer draft replaces
// its older file.
[[nodiscard]] Result<records::DraftRef> drafted(const std::filesystem::path& base, const std::string& key,
                                                const DraftText& draft) {
    auto file = written_beside(base, "drafts", key + ".tvx", draft.second);
    if (!file) return fail(file.error());
    return records::DraftRef{draft.first, *file};
}

} // namespace

// Compares the method name against each case in turn and answers from the project's behaviour. An
// empty optional means the name isn't handled here, which differs from a failure: a known method
// that fails still gets a reply.
std::optional<Json> Shared::handle_component_method(const ProjectRef& project, const std::string& id,
                                                    const std::string& method, const Json& params) {
    const Behaviour& b = *project->behaviour;
    auto ok = [&](Json v) { return success(id, std::move(v)); };
    auto failed = [&](const std::string& text) { return failure(id, wire::error_code::kFailed, text); };
    // For edits that have nothing to return: success is answered with a null result, an error with
    // its text.
    auto settle = [&](const Status& s) { return s ? ok(nullptr) : failed(s.error()); };
    // Read once for all the cases; those that work on the whole project or on an issue don't use
    // it.
    const std::string component = string_param(params, "component");

    if (method == "read.components") {
        auto rows = b.components();
        auto described = project->described.rows(b);
        rows.insert(rows.end(), described.begin(), described.end());
        // Marking comes after the described rows are appended, so that it covers both kinds of
        // component.
        project->discarded.mark(rows);
        return ok(written_value(rows));
    }
    if (method == "read.projectSummary") {
        // Paths that selected no component are reported back in "unmatchedPaths" instead of
        // failing the request.
        auto [chosen, unmatched] = views::selected_components(b.components(), path_list(params));
        Json briefs = Json::array();
        for (const auto& row : chosen) briefs.push_back(views::component_brief(row));
        return ok(Json{{"components", briefs}, {"unmatchedPaths", unmatched}});
    }
    if (method == "read.projectDashboard") return ok(b.project_dashboard(path_list(params), status(project)));
    if (method == "read.componentSummary") {
        auto v = b.component_summary(component);
        return v ? ok(std::move(*v)) : failed(v.error());
    }
    if (method == "read.componentEntry") {
        auto v = b.component_entry(params);
        return v ? ok(std::move(*v)) : failed(v.error());
    }
    if (method == "read.pipelineStatus") return ok(b.pipeline_status(status(project)));
    if (method == "read.spec") {
        auto row = b.spec(component);
        // A component without a spec is a normal answer, null, and not an error. The draft and
        // file reads below follow the same rule.
        if (!row) return ok(nullptr);
        // Traces go out as files, so this read writes to disk and can fail even when the spec
        // itself was found.
        auto files = traced(project->tavix_dir, component, *row);
        return files ? ok(written_value(*files)) : failed(files.error());
    }
    if (method == "read.issues") return ok(written_value(b.issues(component)));
    if (method == "read.cards") return ok(written_value(b.cards(component)));
    if (method == "read.verdicts") return ok(written_value(b.verdicts(component)));
    if (method == "read.coverage") return ok(written_value(b.coverage(component)));
    if (method == "read.fixes") return ok(written_value(b.fixes(component)));
    if (method == "read.fixedBugs") return ok(b.fixed_bugs(component));
    if (method == "read.modelDrift") return ok(b.model_drift(component));
    if (method == "read.scanDrift") {
        auto drift = b.scan_drift();
        return ok(drift ? written_value(*drift) : Json(nullptr));
    }
    if (method == "read.tavixFile") {
        auto text = b.tavix_file(string_param(params, "path"));
        if (!text) return ok(nullptr);
        // The client receives the repository folder and a git object id in place of the text. The
        // first such read also creates the repository.
        auto blob = stored_blob(project->tavix_dir, *text);
        return blob ? ok(written_value(*blob)) : failed(blob.error());
    }
    if (method == "read.draft") {
        auto d = b.draft(component);
        if (!d) return ok(nullptr);
        auto ref = drafted(project->tavix_dir, component, *d);
        return ref ? ok(written_value(*ref)) : failed(ref.error());
    }
    if (method == "read.stepDraft") {
        // The step decides whether there is an answer at all. The draft is optional: a step
        // without one is still returned, with "spec" null, and "made" is null in the same way when
        // the step has no such value.
        auto step = b.step_draft(component);
        if (!step) return ok(nullptr);
        Json spec = nullptr;
        if (auto d = b.draft(component)) {
            auto ref = drafted(project->tavix_dir, component, *d);
            // A draft that exists but can't be written fails the whole request, so a null "spec"
            // reliably means there was no draft.
            if (!ref) return failed(ref.error());
            spec = written_value(*ref);
        }
        return ok(Json{{"loop", step->first},
                       {"spec", spec},
                       {"made", step->second ? written_value(*step->second) : Json(nullptr)}});
    }
    if (method == "component.delete") return settle(b.delete_component(component));
    // Both directions share one path, told apart by the flag: true for discard, false for restore.
    // The rows are gathered as for read.components, so described components can be discarded and
    // restored too.
    if (method == "component.discard" || method == "component.restore") {
        auto rows = b.components();
        auto described = project->described.rows(b);
        rows.insert(rows.end(), described.begin(), described.end());
        return settle(project->discarded.set(component, method == "component.discard", rows));
    }
    if (method == "component.addProperty")
        return settle(b.add_property(component, string_param(params, "name"), string_param(params, "code")));
    if (method == "component.removeProperty") return settle(b.remove_property(component, string_param(params, "name")));
    if (method == "component.addTestFile") return settle(b.add_test_file(component, string_param(params, "path")));
    // This edit and the three after it use calls whose results aren't checked, so the reply is
    // null on every path.
    if (method == "component.forgetTestRequests") {
        b.forget_test_requests(component);
        return ok(nullptr);
    }
    if (method == "component.forgetKept") {
        b.forget_kept(component);
        return ok(nullptr);
    }
    // Issue edits are addressed by the "issue" parameter, not by component.
    if (method == "issue.close") {
        b.close_issue(string_param(params, "issue"));
        return ok(nullptr);
    }
    if (method == "issue.settleDispute") {
        b.settle_dispute(string_param(params, "issue"), string_param(params, "keep"));
        return ok(nullptr);
    }
    // Reached only when no name above matched, since every branch returns.
    return std::nullopt;
}

} // namespace tavix::studio::tavix_studio_mock::loops
