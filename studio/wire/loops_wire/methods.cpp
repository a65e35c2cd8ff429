/*
 * Keeps the fixed table of requests the desktop program may send, some tied to a check of their
 * params. Both functions hand out the table's own static storage, so their results stay valid for
 * the whole program and nobody frees them. Most entries have a null params_fit, so a caller tests
 * it before calling.
 */
#include "studio/wire/loops_wire/methods.hpp"

#include "studio/wire/loops_wire/handshake.hpp"
#include "studio/wire/loops_wire/run_command.hpp"
#include "studio/wire/loops_wire/scan_scope.hpp"
#include "studio/wire/loops_wire/sync.hpp"
#include "studio/wire/loops_wire/usage_report.hpp"

namespace tavix::studio::loops_wire {
namespace {

// Does a full read into T and drops the value, so this check accepts exactly what the record's
// reader accepts. Being a plain function, its address can sit in the constexpr table.
template <typename T> bool fits(const json::Json& params) {
    return json::from_json<T>(params).has_value();
}

// Params of records not described here (the paged reads' argument records, and the sign-in
// and scope reads whose servers take single members straight from the object) are taken as
// they come.
constexpr ClientMethod kClientMethods[] = {
    {"hello"},
    {"project.open", &fits<ProjectOpenParams>},
    {"run", &fits<RunCommand>},
    {"status"},
    {"session.close"},
    {"snapshot.export", &fits<SnapshotParams>},
    {"snapshot.import", &fits<SnapshotParams>},
    {"server.pull", &fits<PullParams>},
    {"server.snapshotFor", &fits<SnapshotForParams>},
    {"server.status"},
    {"server.pushDecisions"},
    {"server.shareAgain"},
    {"models"},
    {"models.catalogued"},
    {"usage.report", &fits<UsageReportParams>},
    {"auth.providers"},
    {"auth.login"},
    {"auth.logout"},
    {"scan.scope.get"},
    {"scan.scope.set", &fits<ScanScopeSetParams>},
    {"scan.scope.start", &fits<ScanScopeStartParams>},
    {"scan.forgetKept"},
    {"read.components"},
    {"read.projectSummary"},
    {"read.projectDashboard"},
    {"read.componentSummary"},
    {"read.componentEntry"},
    {"read.pipelineStatus"},
    {"read.component", nullptr, false},
    {"read.spec"},
    {"read.issues"},
    {"read.cards"},
    {"read.verdicts"},
    {"read.coverage"},
    {"read.fixes"},
    {"read.fixedBugs"},
    {"read.modelDrift"},
    {"read.scanDrift"},
    {"read.tavixFile"},
    {"read.draft"},
    {"read.stepDraft"},
    {"component.delete"},
    {"component.discard"},
    {"component.restore"},
    {"component.addProperty"},
    {"component.removeProperty"},
    {"component.forgetTestRequests"},
    {"component.addTestFile"},
    {"component.forgetKept"},
    {"issue.close"},
    {"issue.settleDispute"},
};

} // namespace

std::span<const ClientMethod> client_methods() {
    return kClientMethods;
}

// Names compare byte for byte: "run" gives its entry, "Run" gives null. "read.component" is found
// too, with served false, so a non-null result alone does not mean that the server answers the
// method.
const ClientMethod* find_client_method(std::string_view name) {
    // The loop variable has to be a reference, because its address is returned; a copy would be
    // gone after the return.
    for (const auto& m : kClientMethods)
        if (m.name == name) return &m;
    return nullptr;
}

} // namespace tavix::studio::loops_wire
