// The readers and writers of these records, compiled once for every file that uses them.
#include "studio/wire/records/cards.hpp"
#include "studio/wire/records/component_model.hpp"
#include "studio/wire/records/coverage.hpp"
#include "studio/wire/records/disputes.hpp"
#include "studio/wire/records/drafts.hpp"
#include "studio/wire/records/fixes.hpp"
#include "studio/wire/records/issues.hpp"
#include "studio/wire/records/reads.hpp"
#include "studio/wire/records/spec_rows.hpp"
#include "studio/wire/records/step_drafts.hpp"
#include "studio/wire/records/test_requests.hpp"
#include "studio/wire/records/verdicts.hpp"

namespace tavix::json {

// The Record or Tagged specialization of a type has to be visible where its line is compiled,
// which the includes above provide. Types nested in a view, such as the rows of FixesView, have
// lines of their own.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::CardRow);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::Operation);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::Threat);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::CoverageOutdated);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ComponentRow);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ScanDriftView);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::Condition);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::Update);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::TransitionName);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::Transition);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::CoveredTransition);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::CoverageView);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::ProposedVerdict);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::EarlierBug);
// Held by IssueRow as its optional `dispute`; the row itself is not in this list, because
// issues.hpp writes out its Codec, with a templated read, in the header. The same goes for
// IssueConsumer.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::IssueDispute);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::DraftIntentSource);
// Element type of loop_draft::Intents; the other loop draft kinds take the Draft types of their
// lists from the lines down to DraftAnswer.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::DraftIntentStatement);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::DraftProperty);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::DraftProof);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::DraftVerdict);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::DraftProofRun);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::DraftFix);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::DraftUnfixable);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::DraftTransitionName);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::DraftClaim);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::DraftAnswer);
// The three row types come before FixesView, which holds a vector of each.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::FixRow);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::UnfixableRow);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::DisputedRow);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::FixesView);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::FixedBugProof);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::FixedBugRow);
// The five subject structs are alternatives of IssueSubject. Invariant, Observation and Action
// have the same single member `name`, so the tag alone tells them apart in JSON.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::issue_subject::Invariant);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::issue_subject::Observation);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::issue_subject::Action);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::issue_subject::Guard);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::issue_subject::Family);
// A std::variant described by Tagged rather than Record: its "type" member picks the alternative,
// so {"type": "guard", ...} is read as a Guard.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::IssueSubject);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::issue_basis::ModelTrace);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::issue_basis::ModelSearch);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::issue_basis::Other);
// Its Tagged names index 2 as `other`, so an unknown "type" reads as issue_basis::Other instead of
// failing. IssueSubject has no such fallback.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::IssueBasis);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::reads::IssueBrief);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::reads::ComponentReadSummary);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::reads::ProjectDashboardPage);
// SpecRow from the same header is a template over its trace type and has no line here;
// TraceFileRef is its default argument. GitObjectId, the type of TavixFileRef's `blob`, has its
// own Codec in its header.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::TraceFileRef);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::TavixFileRef);
// The seven kinds share member names, for instance `open` in Verdicts, Fixes and Answers, so
// LoopDraft relies on its "kind" tag to choose among them.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::loop_draft::Intents);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::loop_draft::Properties);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::loop_draft::Verdicts);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::loop_draft::Proofs);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::loop_draft::Fixes);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::loop_draft::Coverage);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::loop_draft::Answers);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::LoopDraft);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::DraftRef);
// Nests two of the types above: an optional DraftRef and an optional LoopDraft.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::StepDraft);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::test_answer::Written);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::test_answer::Failing);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::test_answer::Skipped);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::TestAnswer);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::TestRequest);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::TestClaim);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::Proof);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::WalkStep);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::Bug);
// Held by IssueRow as its optional `verdict`.
TAVIX_JSON_INSTANTIATE(studio::loops_wire::IssueVerdict);
TAVIX_JSON_INSTANTIATE(studio::loops_wire::FindingVerdictRow);

} // namespace tavix::json
