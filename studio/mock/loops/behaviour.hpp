/*
 * Declares the interface between the mock server's protocol code and the scripted answers. A
 * derived class overrides what it wants to script; the rest falls back to an empty value, a no-op
 * or an error sentence, so a partial implementation still works. A run gets two callbacks, one to
 * report steps and one that says whether to stop; a sign-in gets two others, one that asks the
 * client and one that only tells it something. The operations are const, since callers such as
 * asking::login hold a pointer to const, so state that changes has to be mutable in the derived
 * class.
 */
#pragma once
// What the mock model server answers about one opened project. Every operation has a default
// answer; the demo (MedusaLoops) replaces the ones it scripts. One object is shared by the
// project, its connections and its runs, so implementations keep their mutable state behind
// their own locks.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/wire/loops_wire/auth_event.hpp"
#include "studio/wire/loops_wire/auth_prompt.hpp"
#include "studio/wire/loops_wire/cancel.hpp"
#include "studio/wire/loops_wire/limits.hpp"
#include "studio/wire/loops_wire/model.hpp"
#include "studio/wire/loops_wire/permission.hpp"
#include "studio/wire/loops_wire/provider.hpp"
#include "studio/wire/loops_wire/run_command.hpp"
#include "studio/wire/loops_wire/run_result.hpp"
#include "studio/wire/loops_wire/status.hpp"
#include "studio/wire/loops_wire/step.hpp"
#include "studio/wire/loops_wire/sync.hpp"
#include "studio/wire/loops_wire/usage_report.hpp"
#include "studio/wire/records/cards.hpp"
#include "studio/wire/records/issues.hpp"
#include "studio/wire/records/spec_rows.hpp"
#include "studio/wire/records/step_drafts.hpp"
#include "studio/wire/records/verdicts.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The component rows, the scan drift and the coverage and fixes views are named here only as
// answers: the behaviours that build them and the reads that write them include their records,
// the rest of the mock does not read them.
namespace tavix::studio::records {
// A declaration is enough for a function that only names the type as its result. A body that
// builds one needs the full record, so an inline default would not compile here; the defaults are
// in behaviour.cpp, and an override has to include the record's header too.
struct ComponentRow;
struct ScanDriftView;
struct CoverageView;
namespace fixing {
struct FixesView;
}
using fixing::FixesView;
} // namespace tavix::studio::records

namespace tavix::studio::tavix_studio_mock::loops {

namespace wire = studio::loops_wire;
using json::Json;

using StepSink = std::function<void(const wire::StepEvent&)>;
using StopCheck = std::function<bool()>;

// The outcome of one question the server asked its client.
struct Answered {
    std::string text;
};
// The text is either the error from the client's reply or the sentence for a lost connection;
// nothing but the wording tells the two apart.
struct Refused {
    std::string text;
};
// The run stopped while its question was open. There is no text because no answer was taken.
struct Withdrawn {};
using QuestionOutcome = std::variant<Answered, Refused, Withdrawn>;

using PromptFn = std::function<Result<std::string>(const wire::AuthPrompt&)>;
using EventFn = std::function<void(const wire::AuthEvent&)>;

// The synchronisation half: a server that shares nothing refuses each with its sentence.
class SyncBehaviour {
public:
    virtual ~SyncBehaviour() = default;
    [[nodiscard]] virtual Result<wire::PullResult> pull(const wire::PullParams&) const;
    // There are three outcomes: an error, a success without a snapshot and a success with one.
    // Test the Result before the optional inside it.
    [[nodiscard]] virtual Result<std::optional<wire::SnapshotRef>> snapshot_for(const std::string& commit) const;
    [[nodiscard]] virtual Result<wire::ServerStatus> server_status() const;
    [[nodiscard]] virtual Result<wire::PushStatus> push_decisions() const;
    [[nodiscard]] virtual Result<wire::ShareAgainResult> share_again() const;
};

using DraftText = std::pair<std::string, std::string>; // model file name, partial model text
using StepDraftOf = std::pair<std::string, std::optional<records::LoopDraft>>;

class Behaviour : public SyncBehaviour {
public:
    // An implementation reports through the sink and polls the stop check. asking::ask_permission
    // calls a check of this type about every 10 ms while it waits, so the check should be cheap
    // and bear being called many times.
    [[nodiscard]] virtual Result<wire::RunResult> run(const wire::RunCommand&, const StepSink&, const StopCheck&) const;
    virtual std::vector<wire::Unanswered> unanswered_on_error(const wire::RunCommand&) const { return {}; }
    [[nodiscard]] virtual Result<wire::SnapshotResult> export_snapshot(const wire::SnapshotParams&) const;
    [[nodiscard]] virtual Result<wire::SnapshotResult> import_snapshot(const wire::SnapshotParams&) const;
    virtual std::optional<std::string> run_id() const { return std::nullopt; }
    virtual void heard_cancel(const wire::cancel::CancelParams&) const {}
    virtual void close_session(const std::string&) const {}
    virtual std::vector<wire::PermissionQuestion> permission_questions(const wire::RunCommand&) const { return {}; }
    // Takes the same variant that asking::ask_permission returns, so an override can tell an
    // answer from a refusal and from a withdrawal.
    virtual void heard_answer(const QuestionOutcome&) const {}
    virtual std::optional<wire::UsageLimitData> refuses() const { return std::nullopt; }
    virtual std::vector<records::ComponentRow> components() const;
    virtual std::vector<std::string> scan_files() const { return {}; }
    // Absent paths and an empty list are different inputs, and an override has to keep them apart.
    // runs comes by value so that it can be moved onwards.
    virtual Json project_dashboard(const std::optional<std::vector<std::string>>& paths,
                                   std::vector<wire::RunStatus> runs) const;
    [[nodiscard]] virtual Result<Json> component_summary(const std::string& key) const;
    [[nodiscard]] virtual Result<Json> component_entry(const Json& params) const;
    virtual Json pipeline_status(const std::vector<wire::RunStatus>& runs) const;
    virtual std::optional<records::SpecRow<Json>> spec(const std::string&) const { return std::nullopt; }
    virtual std::vector<records::IssueRow> issues(const std::string&) const { return {}; }
    virtual std::optional<Json> trace_summary(const std::string&, const records::IssueRow&) const {
        return std::nullopt;
    }
    // This and the other changes to a model fail by default, so a caller is not told that
    // something changed when nothing did.
    [[nodiscard]] virtual Status delete_component(const std::string& key) const;
    [[nodiscard]] virtual Status add_property(const std::string& key, const std::string& name,
                                              const std::string& code) const;
    [[nodiscard]] virtual Status remove_property(const std::string& key, const std::string& name) const;
    virtual void forget_test_requests(const std::string&) const {}
    virtual void forget_kept(const std::optional<std::string>&) const {}
    [[nodiscard]] virtual Status add_test_file(const std::string& key, const std::string& path) const;
    virtual std::vector<records::CardRow> cards(const std::string&) const { return {}; }
    virtual std::vector<records::FindingVerdictRow> verdicts(const std::string&) const { return {}; }
    virtual records::CoverageView coverage(const std::string& key) const;
    virtual records::FixesView fixes(const std::string& key) const;
    // The default is an empty array, which a reader can loop over; model_drift below defaults to
    // null instead.
    virtual Json fixed_bugs(const std::string&) const { return Json::array(); }
    virtual void close_issue(const std::string&) const {}
    virtual void settle_dispute(const std::string&, const std::string&) const {}
    virtual Json model_drift(const std::string&) const { return nullptr; }
    virtual std::optional<records::ScanDriftView> scan_drift() const;
    virtual std::optional<std::string> tavix_file(const std::string&) const { return std::nullopt; }
    virtual std::optional<DraftText> draft(const std::string&) const { return std::nullopt; }
    // The outer optional says whether there is an entry at all, the one inside the pair whether
    // that entry carries a LoopDraft.
    virtual std::optional<StepDraftOf> step_draft(const std::string&) const { return std::nullopt; }
    virtual std::vector<wire::ModelInfo> models() const { return {}; }
    virtual bool catalogued(const std::string& model) const;
    [[nodiscard]] virtual Result<wire::UsageReport> usage_report(std::optional<wire::UsagePeriod> period) const;
    virtual std::vector<wire::ProviderStatus> providers() const { return {}; }
    // PromptFn returns a Result because the client may refuse or go away, so check it before using
    // the text. The one that asking::login passes blocks the calling thread until the client has
    // replied or is gone.
    [[nodiscard]] virtual Status login(const std::string& provider, const PromptFn&, const EventFn&) const;
    [[nodiscard]] virtual Status logout(const std::string& provider) const;
};

} // namespace tavix::studio::tavix_studio_mock::loops
