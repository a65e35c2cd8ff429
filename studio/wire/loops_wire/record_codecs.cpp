// The readers and writers of the loops protocol records, compiled once for every file that uses them.
#include "studio/wire/loops_wire/auth_event.hpp"
#include "studio/wire/loops_wire/auth_prompt.hpp"
#include "studio/wire/loops_wire/cancel.hpp"
#include "studio/wire/loops_wire/chunk.hpp"
#include "studio/wire/loops_wire/handshake.hpp"
#include "studio/wire/loops_wire/limits.hpp"
#include "studio/wire/loops_wire/model.hpp"
#include "studio/wire/loops_wire/open_failure.hpp"
#include "studio/wire/loops_wire/permission.hpp"
#include "studio/wire/loops_wire/provider.hpp"
#include "studio/wire/loops_wire/run_command.hpp"
#include "studio/wire/loops_wire/run_result.hpp"
#include "studio/wire/loops_wire/scan_scope.hpp"
#include "studio/wire/loops_wire/server_location.hpp"
#include "studio/wire/loops_wire/status.hpp"
#include "studio/wire/loops_wire/step.hpp"
#include "studio/wire/loops_wire/sync.hpp"
#include "studio/wire/loops_wire/usage.hpp"
#include "studio/wire/loops_wire/usage_report.hpp"

namespace tavix::json {

// Types nested in other records have their own line here as well, as MissedStep does beside
// Unanswered.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::AuthLink);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::auth_event::AuthUrl);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::auth_event::DeviceCode);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::auth_event::Progress);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::auth_event::Info);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::AuthEvent);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::AuthEventParams);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::PromptOption);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::auth_prompt::Text);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::auth_prompt::Secret);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::auth_prompt::Select);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::auth_prompt::ManualCode);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::AuthPrompt);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::AuthPromptParams);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::cancel::CancelParams);
// The data that cancelled_message puts into its error answer.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::cancel::CancelledData);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ChunkParams);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::HelloResult);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::Sibling);
// Also decides which params the method table accepts for "project.open", through fits; a stricter
// reader here makes that check stricter too.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ProjectOpenParams);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::SeededFrom);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ProjectOpenResult);
// Reading does not validate: a warnAtPercent of 150 fits the byte and is read, and only is_valid
// turns it down.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::UsageLimit);
// The standing is flattened, so its members share one object with `code`; a member of
// UsageStanding written as "code" would clash with it.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::UsageLimitData);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ProviderLimitData);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ModelInfo);
// Each tier is left out when none: with only `cheap` set, the object holds just "cheap", and an
// empty object reads as no choice for either tier.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::TierModels);
// Has no members, like DatabaseFailed, so within OpenFailureData only the tag tells these two
// apart.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::open_failure::GitUnavailable);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::open_failure::GitFailed);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::open_failure::SqliteTooOld);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::open_failure::DatabaseFailed);
// The "code" member selects the alternative: "sqlite-too-old" leads to SqliteTooOld and its
// "sqliteVersion". When the read fails, open_failure_of reports no failure data.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::OpenFailureData);
// `choices` travels as a list of the words "once", "run" and "reject", the same words that
// permission_answer_message sends back.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::PermissionQuestion);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::RunPermissionParams);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::Reconsider);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::FolderAnswers);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::MissedStep);
// Absent `steps` read as an empty list and an empty list is not written, so a record without steps
// survives a round trip. `calls` has no such default.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::Unanswered);
// The array form goes by position, so the order of the fields is part of the format; a field put
// in the middle would shift the meaning of those after it.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ProviderStatus);
// The table entry for "auth.login" has no params check, so this reader is not consulted there.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::AuthLoginParams);
// Used by the params check of "run" in the method table.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::RunCommand);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::RunStartedParams);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::RunResult);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ScanScopeFolder);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ScanScopeArea);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ScanScopeRun);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ScanScopeSnapshot);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ScanScopeChange);
// Checks the params of "scan.scope.set"; the next record does so for "scan.scope.start".
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ScanScopeSetParams);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ScanScopeStartParams);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ServerDescriptor);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::RunStatus);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::StatusResult);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::step::Started);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::step::Attempt);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::step::Progress);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::step::Call);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::step::UsageWarning);
// A different type from the UsageLimit in limits.hpp; only the `step` qualifier separates them,
// just as it separates step::Progress from auth_event::Progress.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::step::UsageLimit);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::step::Ended);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::StepEvent);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::RunStepParams);
// Shared by "snapshot.export" and "snapshot.import", so a change to this record alters the params
// check of both methods.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::SnapshotParams);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::SnapshotResult);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::PullParams);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::SnapshotRef);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::PullResult);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::SnapshotForParams);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ServerStatus);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::PushStatus);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ShareAgainResult);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::CallUsage);
// Also written flattened inside UsageLimitData, so renaming a member here changes the data of a
// run refused at the user's limit.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::UsageStanding);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::UsageBreakdown);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::UsageRun);
// Checks the params of "usage.report" in the method table.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::UsageReportParams);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::UsageReport);

} // namespace tavix::json
