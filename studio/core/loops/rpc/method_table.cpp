/*
 * Holds the fixed table of reply caps and deadlines by method name, and looks rows up in it. The
 * table is built at compile time and handed out as a span, so the rows a caller gets point into
 * static storage and stay valid for the whole run.
 */
#include "studio/core/loops/rpc/method_table.hpp"

namespace tavix::studio::loops::rpc {
namespace {

using std::chrono::seconds;

// 64 bits wide, so the product for kRunCap, 268,435,456 bytes, is computed in 64 bits.
constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kRunCap = 256 * kMiB; // a run's final answer may carry its whole report
constexpr std::optional<std::chrono::nanoseconds> kNone{};

// Takes the deadline before the cap so that the cap can default to 1 MiB. MethodLimits declares
// them the other way round, hence the swap in the return.
constexpr MethodLimits row(std::string_view name, std::optional<std::chrono::nanoseconds> deadline,
                           std::uint64_t cap = kMiB) {
    return MethodLimits{name, cap, deadline};
}

// Opening a project and moving snapshots touch the whole store, so they get minutes; the
// handshake and closing a session must be quick.
constexpr seconds kShort{30};
// The longest deadline in the table; work that may run longer takes kNone instead, as run and
// auth.login do.
constexpr seconds kLong{300};

constexpr MethodLimits kTable[] = {
    row("hello", seconds(2)),
    row("project.open", kLong),
    row("run", kNone, kRunCap),
    row("snapshot.export", kLong),
    row("snapshot.import", kLong),
    row("status", kShort),
    row("models", kShort),
    row("models.catalogued", kShort),
    row("usage.report", kShort),
    row("scan.scope.get", kShort),
    row("scan.scope.set", kShort),
    row("scan.scope.start", kShort),
    row("read.components", kShort),
    row("read.projectSummary", kShort),
    row("read.projectDashboard", kShort),
    row("read.component", kShort),
    row("read.componentSummary", kShort),
    row("read.componentEntry", kShort),
    row("read.pipelineStatus", kShort),
    row("read.spec", kShort),
    row("read.issues", kShort),
    row("read.cards", kShort),
    row("read.verdicts", kShort),
    row("read.coverage", kShort),
    row("read.fixes", kShort),
    row("read.fixedBugs", kShort),
    row("read.modelDrift", kShort),
    row("read.scanDrift", kShort),
    row("read.tavixFile", kShort),
    row("read.draft", kShort),
    row("read.stepDraft", kShort),
    row("component.delete", kShort),
    row("component.discard", kShort),
    row("component.restore", kShort),
    row("component.addProperty", kShort),
    row("component.removeProperty", kShort),
    row("component.forgetTestRequests", kShort),
    row("component.forgetKept", kShort),
    row("scan.forgetKept", kShort),
    row("component.addTestFile", kShort),
    row("issue.close", kShort),
    row("session.close", seconds(5)),
    row("issue.settleDispute", kShort),
    row("auth.providers", kShort),
    row("auth.login", kNone),
    row("auth.logout", kShort),
    row("server.pull", kLong),
    row("server.snapshotFor", kLong),
    row("server.status", kShort),
    row("server.pushDecisions", kLong),
    row("server.shareAgain", kLong),
};
// Adding or removing a row means changing this number and the 51 in the tests; a 30-second row
// also changes their count of 40.
static_assert(std::size(kTable) == 51);

} // namespace

MethodTable method_table() {
    return kTable;
}

// A linear, case-sensitive search. The pointer refers to the table's own storage, so a caller
// passing another table must keep it alive while using the row.
const MethodLimits* find_method(MethodTable table, std::string_view method) {
    for (const auto& r : table)
        if (r.name.size() == method.size() && r.name == method) return &r;
    return nullptr;
}

} // namespace tavix::studio::loops::rpc
