/*
 * Holds the default answers that are not written inline in the header. Reads such as the component
 * rows come back empty, while the synchronisation calls and the changes to a model fail with a
 * sentence for the client. The dashboard and the component reads pass *this to the view builders,
 * so those work on the derived object and can reach its overrides.
 */
#include "studio/mock/loops/behaviour.hpp"

#include "common/json/codec.hpp"
#include "studio/mock/loops/catalogue.hpp"
#include "studio/mock/loops/views.hpp"
#include "studio/wire/records/component_model.hpp"
#include "studio/wire/records/coverage.hpp"
#include "studio/wire/records/fixes.hpp"

namespace tavix::studio::tavix_studio_mock::loops {

// This body and the next three stand here because their result types are complete only with the
// records headers included above.
std::vector<records::ComponentRow> Behaviour::components() const {
    return {};
}
std::optional<records::ScanDriftView> Behaviour::scan_drift() const {
    return std::nullopt;
}
records::CoverageView Behaviour::coverage(const std::string&) const {
    return {};
}
records::FixesView Behaviour::fixes(const std::string&) const {
    return {};
}

Result<wire::PullResult> SyncBehaviour::pull(const wire::PullParams&) const {
    return fail("this Loops server pulls nothing");
}
// Fails instead of returning an empty optional, which would be a successful answer without a
// snapshot.
Result<std::optional<wire::SnapshotRef>> SyncBehaviour::snapshot_for(const std::string&) const {
    return fail("this Loops server knows no snapshot");
}
Result<wire::ServerStatus> SyncBehaviour::server_status() const {
    return fail("this Loops server has no model server");
}
Result<wire::PushStatus> SyncBehaviour::push_decisions() const {
    return fail("this Loops server pushes nothing");
}
Result<wire::ShareAgainResult> SyncBehaviour::share_again() const {
    return fail("this Loops server shares nothing");
}

// An empty result still counts as success: no step is reported and the stop check is not called.
Result<wire::RunResult> Behaviour::run(const wire::RunCommand&, const StepSink&, const StopCheck&) const {
    return wire::RunResult{};
}
Result<wire::SnapshotResult> Behaviour::export_snapshot(const wire::SnapshotParams&) const {
    return fail("this Loops server exports nothing");
}
Result<wire::SnapshotResult> Behaviour::import_snapshot(const wire::SnapshotParams&) const {
    return fail("this Loops server imports nothing");
}
Json Behaviour::project_dashboard(const std::optional<std::vector<std::string>>& paths,
                                  std::vector<wire::RunStatus> runs) const {
    return views::project_dashboard_of(*this, paths, std::move(runs));
}
Result<Json> Behaviour::component_summary(const std::string& key) const {
    return views::component_summary_of(*this, key);
}
Result<Json> Behaviour::component_entry(const Json& params) const {
    return views::component_entry_of(*this, params);
}
Json Behaviour::pipeline_status(const std::vector<wire::RunStatus>& runs) const {
    // Runs that cannot be converted show up as an empty list, so the answer has the same three
    // keys either way.
    auto v = json::to_json(runs);
    return Json{{"runs", v ? *v : Json::array()}, {"sensors", Json::array()}, {"problems", Json::array()}};
}
Status Behaviour::delete_component(const std::string& key) const {
    return fail("Studio has no component named " + key);
}
Status Behaviour::add_property(const std::string& key, const std::string&, const std::string&) const {
    return fail("Studio has no model of " + key);
}
Status Behaviour::remove_property(const std::string& key, const std::string&) const {
    return fail("Studio has no model of " + key);
}
Status Behaviour::add_test_file(const std::string& key, const std::string&) const {
    return fail("Studio has no model of " + key);
}
// Asks the fixed catalogue and not models(), which is empty by default, so a model can be
// catalogued here without being offered.
bool Behaviour::catalogued(const std::string& model) const {
    return catalogue::is_catalogued(model);
}
// The empty second argument is the ledger, so the report has no runs behind it.
Result<wire::UsageReport> Behaviour::usage_report(std::optional<wire::UsagePeriod> period) const {
    return usage_report_of(period, {});
}
Status Behaviour::login(const std::string&, const PromptFn&, const EventFn&) const {
    return fail("this Loops server signs in to no provider");
}
// Succeeds without doing anything, unlike login.
Status Behaviour::logout(const std::string&) const {
    return {};
}

} // namespace tavix::studio::tavix_studio_mock::loops
