/*
 * Fills a caller's collector with the TypeScript forms of the wire records, as two separate
 * selections: a broad one in wire_types and a small one in plugin_record_types. Both follow one
 * pattern: types that need a name given by hand are added with it, ahead of the records added
 * beside them, and the records are added without one. The selections overlap, and each adds the
 * shared types itself, so neither depends on the other having run.
 */
#include "studio/typegen/wire_types.hpp"
#include "studio/core/mcp/run_pages/page_records.hpp"

#include "studio/wire/loops_wire/auth_event.hpp"
#include "studio/wire/loops_wire/auth_prompt.hpp"
#include "studio/wire/loops_wire/cancel.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"
#include "studio/wire/loops_wire/handshake.hpp"
#include "studio/wire/loops_wire/limits.hpp"
#include "studio/wire/loops_wire/model.hpp"
#include "studio/wire/loops_wire/open_failure.hpp"
#include "studio/wire/loops_wire/permission.hpp"
#include "studio/wire/loops_wire/provider.hpp"
#include "studio/wire/loops_wire/run_command.hpp"
#include "studio/wire/loops_wire/run_result.hpp"
#include "studio/wire/loops_wire/scan_scope.hpp"
#include "studio/wire/loops_wire/status.hpp"
#include "studio/wire/loops_wire/step.hpp"
#include "studio/wire/loops_wire/sync.hpp"
#include "studio/wire/loops_wire/usage.hpp"
#include "studio/wire/loops_wire/usage_report.hpp"
#include "studio/wire/records/cards.hpp"
#include "studio/wire/records/component_model.hpp"
#include "studio/wire/records/coverage.hpp"
#include "studio/wire/records/disputes.hpp"
#include "studio/wire/records/drafts.hpp"
#include "studio/wire/records/fixes.hpp"
#include "studio/wire/records/issues.hpp"
#include "studio/wire/records/step_drafts.hpp"
#include "studio/wire/records/test_requests.hpp"
#include "studio/wire/records/verdicts.hpp"

namespace tavix::studio::typegen {

// Only adds to `ts` and returns nothing; producing the text is left to the caller.
void wire_types(json::TypeScript& ts) {
    namespace r = records;
    namespace lw = loops_wire;
    // The rows of the loops view.
    ts.add<r::CardKind>("CardKind").add<r::CardRow>();
    // These two names are added before the component rows that follow.
    ts.add<r::OperationKind>("OperationKind").add<r::ComponentOrigin>("ComponentOrigin");
    ts.add<r::ComponentRow>().add<r::ScanDriftView>();
    ts.add<r::CoverageView>();
    // command_types adds DisputeChoice under this same name, so a rename here has to be made there
    // too.
    ts.add<r::DisputeChoice>("DisputeChoice").add<r::IssueDispute>();
    ts.add<r::Verified>("Verified").add<r::FixesView>().add<r::FixedBugRow>();
    ts.add<r::IssueConsumer>("IssueConsumer").add<r::IssueRow>();
    ts.add<r::ProofStatus>("ProofStatus").add<r::IssueVerdict>().add<r::FindingVerdictRow>();
    ts.add<r::TestDelivery>("TestDelivery").add<r::TestRequest>().add<r::TestClaim>();
    ts.add<r::DraftIntentKind>("DraftIntentKind")
        .add<r::DraftPropertyKind>("DraftPropertyKind")
        .add<r::DraftPropertyState>("DraftPropertyState");
    ts.add<r::StepDraft>();
    // The loops protocol's messages.
    ts.add<lw::RunState>("RunState").add<lw::StatusResult>();
    // Variants whose names other records also use.
    ts.add<lw::step::Started>("StepStarted")
        .add<lw::step::Attempt>("StepAttempt")
        .add<lw::step::Progress>("StepProgress")
        .add<lw::step::Call>("StepCall")
        .add<lw::step::UsageWarning>("StepUsageWarning")
        .add<lw::step::UsageLimit>("StepUsageLimit")
        .add<lw::step::Ended>("StepEnded");
    // The step variants above carry a Step prefix because their C++ names, such as Started or
    // Progress, are too general once their namespace is gone.
    ts.add<lw::StepOutcome>("StepOutcome").add<lw::RunStepParams>();
    ts.add<lw::RunStartedParams>().add<lw::RunResult>();
    ts.add<lw::TriggeredBy>("TriggeredBy").add<lw::RunCommand>();
    // The same C++ type is called QuestionAnswer in plugin_record_types, so the page and the
    // plug-ins know it under different names.
    ts.add<lw::PermissionAnswer>("PermissionAnswer").add<lw::RunPermissionParams>().add<lw::Unanswered>();
    ts.add<lw::ScanScopeAreaStatus>("ScanScopeAreaStatus").add<lw::ScanScopeRunState>("ScanScopeRunState");
    ts.add<lw::ScanScopeSnapshot>().add<lw::ScanScopeChange>();
    // UsagePeriod is also named in both functions of command_types.cpp; the spelling has to agree
    // wherever the generated files refer to each other.
    ts.add<lw::UsagePeriod>("UsagePeriod").add<lw::UsageStanding>().add<lw::UsageReport>();
    ts.add<lw::ModelTier>("ModelTier").add<lw::TierModels>();
    ts.add<lw::AuthType>("AuthType").add<lw::ProviderStatus>();
    ts.add<lw::UsageLimitData>().add<lw::ProviderLimitData>();
    ts.add<lw::PullOutcome>("PullOutcome").add<lw::PullResult>().add<lw::ServerStatus>().add<lw::ShareAgainResult>();
    // The nested namespace does not show in TypeScript, so the given name has to be clear by
    // itself.
    ts.add<lw::cancel::CancelledBy>("CancelledBy").add<lw::cancel::CancelledData>();
    ts.add<lw::FailureClass>("FailureClass").add<lw::FailureReason>("FailureReason");
    ts.add<lw::OpenFailureData>();
    // `auth_event::Progress` and `step::Progress` are different types with one short name; the
    // prefixes keep them apart as AuthProgress and StepProgress.
    ts.add<lw::auth_event::Progress>("AuthProgress").add<lw::auth_event::Info>("AuthInfo");
    ts.add<lw::auth_prompt::Text>("AuthText");
    ts.add<lw::AuthEventParams>().add<lw::AuthPromptParams>();
    ts.add<lw::HelloResult>().add<lw::ProjectOpenResult>();
}

// A selection for another reader than the page, so changing a name here changes what the plug-in
// code must refer to, even where wire_types keeps its own name for the type.
void plugin_record_types(json::TypeScript& ts) {
    namespace lw = loops_wire;
    // The folder questions (read_questions) and the folders a run went without (read_run).
    ts.add<lw::PermissionAnswer>("QuestionAnswer").add<lw::PermissionQuestion>();
    // This is the type from run_pages, not the `loops_wire::Unanswered` that wire_types adds.
    ts.add<mcp::run_pages::Unanswered>();
    // The pages of read_run and read_project_runs, with the steps their scopes show.
    ts.add<lw::FailureClass>("FailureClass").add<lw::FailureReason>("FailureReason");
    // Repeated from wire_types, since this selection has to name them for itself.
    ts.add<lw::ModelTier>("ModelTier").add<lw::AuthType>("AuthType").add<lw::UsagePeriod>("UsagePeriod");
    ts.add<lw::StepOutcome>("StepOutcome");
    // Named ahead of the two page records, like the word sets above.
    ts.add<mcp::run_pages::ScopeStatus>("ScopeStatus").add<mcp::run_pages::RunStatus>("RunStatus");
    ts.add<mcp::run_pages::RunPage>().add<mcp::run_pages::ProjectRunsPage>();
}

} // namespace tavix::studio::typegen
