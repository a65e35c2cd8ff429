#include "engine/oracle/report/report_writer.hpp"

#include "common/atomic_file.hpp"
#include "common/sys.hpp"
#include "engine/ktf/writer.hpp"

#include <fcntl.h>

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavix::engine::oracle::report {

namespace {

using ktf::JsonWriter;

// Every record is written by one routine for both layouts; each returns its sink's first error.
class Writer {
public:
    explicit Writer(JsonWriter& w) : w_(w) {}

    [[nodiscard]] Status report(const OracleReport& r) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(str("format", r.format));
        TAVIX_TRY_VOID(w_.key("version"));
        TAVIX_TRY_VOID(w_.unsigned_number(r.version));
        if (!r.track_names.empty()) TAVIX_TRY_VOID(strings("trackNames", r.track_names));
        TAVIX_TRY_VOID(list("families", r.families, &Writer::track));
        TAVIX_TRY_VOID(list("tests", r.tests, &Writer::test));
        TAVIX_TRY_VOID(strings("unmatchedTests", r.unmatched_tests));
        if (!r.event_log.empty()) {
            TAVIX_TRY_VOID(w_.key("eventLog"));
            TAVIX_TRY_VOID(w_.begin_array());
            for (const auto& sample : r.event_log) {
                TAVIX_TRY_VOID(w_.begin_array());
                for (const EventRecord& e : sample) TAVIX_TRY_VOID(event(e));
                TAVIX_TRY_VOID(w_.end_array());
            }
            TAVIX_TRY_VOID(w_.end_array());
        }
        if (!r.transition_rules.empty()) TAVIX_TRY_VOID(list("transitionRules", r.transition_rules, &Writer::rule));
        if (!r.rule_families.empty()) TAVIX_TRY_VOID(list("ruleFamilies", r.rule_families, &Writer::rule_track));
        if (!r.invariants.empty()) TAVIX_TRY_VOID(list("invariants", r.invariants, &Writer::invariant));
        if (!r.guard_scenarios.empty()) TAVIX_TRY_VOID(list("guardScenarios", r.guard_scenarios, &Writer::scenario));
        if (r.guard_scenario_meta) {
            const GuardScenarioMeta& m = *r.guard_scenario_meta;
            TAVIX_TRY_VOID(w_.key("guardScenarioMeta"));
            TAVIX_TRY_VOID(w_.begin_object());
            TAVIX_TRY_VOID(u64("softSamples", m.soft_samples));
            TAVIX_TRY_VOID(u64("erroredSamples", m.errored_samples));
            TAVIX_TRY_VOID(u64("confirmRuns", m.confirm_runs));
            TAVIX_TRY_VOID(u64("confirmCap", m.confirm_cap));
            TAVIX_TRY_VOID(w_.end_object());
        }
        return w_.end_object();
    }

private:
    // ---- members ----
    [[nodiscard]] Status str(std::string_view key, std::string_view value) {
        TAVIX_TRY_VOID(w_.key(key));
        return w_.string(value);
    }
    [[nodiscard]] Status u64(std::string_view key, std::uint64_t value) {
        TAVIX_TRY_VOID(w_.key(key));
        return w_.unsigned_number(value);
    }
    [[nodiscard]] Status i64(std::string_view key, std::int64_t value) {
        TAVIX_TRY_VOID(w_.key(key));
        return w_.number(value);
    }
    [[nodiscard]] Status flag(std::string_view key, bool value) {
        TAVIX_TRY_VOID(w_.key(key));
        return w_.boolean(value);
    }
    [[nodiscard]] Status json(std::string_view key, const json::Json& value) {
        TAVIX_TRY_VOID(w_.key(key));
        return w_.json(value);
    }
    [[nodiscard]] Status string_list(const std::vector<std::string>& values) {
        TAVIX_TRY_VOID(w_.begin_array());
        for (const auto& v : values) TAVIX_TRY_VOID(w_.string(v));
        return w_.end_array();
    }
    [[nodiscard]] Status strings(std::string_view key, const std::vector<std::string>& values) {
        TAVIX_TRY_VOID(w_.key(key));
        return string_list(values);
    }
    [[nodiscard]] Status string_lists(std::string_view key, const std::vector<std::vector<std::string>>& values) {
        TAVIX_TRY_VOID(w_.key(key));
        TAVIX_TRY_VOID(w_.begin_array());
        for (const auto& v : values) TAVIX_TRY_VOID(string_list(v));
        return w_.end_array();
    }
    template <typename N> [[nodiscard]] Status numbers(std::string_view key, const std::vector<N>& values) {
        TAVIX_TRY_VOID(w_.key(key));
        TAVIX_TRY_VOID(w_.begin_array());
        for (N v : values) {
            if constexpr (std::is_signed_v<N>)
                TAVIX_TRY_VOID(w_.number(v));
            else
                TAVIX_TRY_VOID(w_.unsigned_number(v));
        }
        return w_.end_array();
    }
    [[nodiscard]] Status family(std::string_view key, const Family& f) { return numbers(key, f); }
    [[nodiscard]] Status families(std::string_view key, const std::vector<Family>& fs) {
        TAVIX_TRY_VOID(w_.key(key));
        TAVIX_TRY_VOID(w_.begin_array());
        for (const Family& f : fs) {
            TAVIX_TRY_VOID(w_.begin_array());
            for (std::uint32_t i : f) TAVIX_TRY_VOID(w_.unsigned_number(i));
            TAVIX_TRY_VOID(w_.end_array());
        }
        return w_.end_array();
    }
    template <typename T>
    [[nodiscard]] Status list(std::string_view key, const std::vector<T>& items, Status (Writer::*one)(const T&)) {
        TAVIX_TRY_VOID(w_.key(key));
        TAVIX_TRY_VOID(w_.begin_array());
        for (const T& item : items) TAVIX_TRY_VOID((this->*one)(item));
        return w_.end_array();
    }

    // ---- records ----
    [[nodiscard]] Status track(const TrackReport& t) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(family("family", t.family));
        TAVIX_TRY_VOID(strings("trackNames", t.track_names));
        TAVIX_TRY_VOID(u64("sampleCount", t.sample_count));
        TAVIX_TRY_VOID(strings("statePathsWritten", t.state_paths_written));
        TAVIX_TRY_VOID(string_lists("stepDiffs", t.step_diffs));
        if (t.step_actions) TAVIX_TRY_VOID(strings("stepActions", *t.step_actions));
        if (t.step_transition_rules) TAVIX_TRY_VOID(strings("stepTransitionRules", *t.step_transition_rules));
        if (t.rule_sequence_count) TAVIX_TRY_VOID(u64("ruleSequenceCount", *t.rule_sequence_count));
        return w_.end_object();
    }

    [[nodiscard]] Status test(const TestReport& t) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(str("name", t.name));
        TAVIX_TRY_VOID(u64("run", t.run));
        TAVIX_TRY_VOID(families("matchedFamilies", t.matched_families));
        TAVIX_TRY_VOID(flag("matched", t.matched));
        if (t.failure) TAVIX_TRY_VOID(str("failure", *t.failure));
        if (t.failure_kind) TAVIX_TRY_VOID(str("failureKind", word(*t.failure_kind)));
        if (t.failure_code) TAVIX_TRY_VOID(str("failureCode", word(*t.failure_code)));
        if (t.diagnostics) {
            TAVIX_TRY_VOID(w_.key("diagnostics"));
            TAVIX_TRY_VOID(diagnostics(*t.diagnostics));
        }
        if (!t.agent_warnings.empty()) TAVIX_TRY_VOID(list("agentWarnings", t.agent_warnings, &Writer::warning));
        if (!t.logged_trace.empty()) TAVIX_TRY_VOID(list("loggedTrace", t.logged_trace, &Writer::logged_step));
        if (!t.resolved_paths.empty()) TAVIX_TRY_VOID(list("resolvedPaths", t.resolved_paths, &Writer::resolved_path));
        if (t.replay_truncated_from) TAVIX_TRY_VOID(u64("replayTruncatedFrom", *t.replay_truncated_from));
        return w_.end_object();
    }

    [[nodiscard]] Status diagnostics(const FailureDiagnostics& d) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(str("type", word(code_of(d))));
        TAVIX_TRY_VOID(std::visit([this](const auto& v) { return members(v); }, d));
        return w_.end_object();
    }
    [[nodiscard]] Status members(const diagnostics::TraceEmpty& d) {
        TAVIX_TRY_VOID(u64("stepsDroppedNoActiveTest", d.steps_dropped_no_active_test));
        return strings("droppedActions", d.dropped_actions);
    }
    [[nodiscard]] Status members(const diagnostics::EventUnscoped& d) {
        TAVIX_TRY_VOID(u64("count", d.count));
        TAVIX_TRY_VOID(strings("actions", d.actions));
        return u64("acceptedSteps", d.accepted_steps);
    }
    [[nodiscard]] Status members(const diagnostics::ActionUnresolved& d) {
        TAVIX_TRY_VOID(u64("step", d.step));
        TAVIX_TRY_VOID(str("loggedAction", d.logged_action));
        if (!d.event_scopes.empty()) TAVIX_TRY_VOID(strings("eventScopes", d.event_scopes));
        TAVIX_TRY_VOID(strings("candidates", d.candidates));
        if (!d.known_actions.empty()) TAVIX_TRY_VOID(strings("knownActions", d.known_actions));
        return str("mode", d.mode);
    }
    [[nodiscard]] Status members(const diagnostics::ActionNotReplayable& d) {
        TAVIX_TRY_VOID(u64("step", d.step));
        TAVIX_TRY_VOID(str("action", d.action));
        TAVIX_TRY_VOID(str("mode", d.mode));
        return strings("previousActions", d.previous_actions);
    }
    [[nodiscard]] Status members(const diagnostics::ArgumentNotPinned& d) {
        TAVIX_TRY_VOID(u64("step", d.step));
        TAVIX_TRY_VOID(str("action", d.action));
        TAVIX_TRY_VOID(strings("loggedArgs", d.logged_args));
        return strings("pinnedArgs", d.pinned_args);
    }
    [[nodiscard]] Status members(const diagnostics::ArgumentValueRejected& d) {
        TAVIX_TRY_VOID(u64("step", d.step));
        TAVIX_TRY_VOID(str("action", d.action));
        TAVIX_TRY_VOID(str("arg", d.arg));
        return json("value", d.value);
    }
    [[nodiscard]] Status members(const diagnostics::ArgumentValueUnsupported& d) {
        TAVIX_TRY_VOID(u64("step", d.step));
        TAVIX_TRY_VOID(str("action", d.action));
        TAVIX_TRY_VOID(str("arg", d.arg));
        return str("reason", d.reason);
    }
    [[nodiscard]] Status members(const diagnostics::MissingPickBudgetExceeded& d) {
        TAVIX_TRY_VOID(u64("step", d.step));
        TAVIX_TRY_VOID(str("action", d.action));
        TAVIX_TRY_VOID(str("pick", d.pick));
        return u64("budget", d.budget);
    }
    [[nodiscard]] Status members(const diagnostics::StepReplayBudgetExceeded& d) {
        TAVIX_TRY_VOID(u64("step", d.step));
        TAVIX_TRY_VOID(str("action", d.action));
        return u64("budget", d.budget);
    }
    [[nodiscard]] Status members(const diagnostics::AssertionMismatch& d) {
        TAVIX_TRY_VOID(u64("step", d.step));
        TAVIX_TRY_VOID(str("action", d.action));
        TAVIX_TRY_VOID(strings("path", d.path));
        TAVIX_TRY_VOID(json("expected", d.expected));
        if (d.actual) return json("actual", *d.actual);
        TAVIX_TRY_VOID(w_.key("actual"));
        return w_.null();
    }
    [[nodiscard]] Status members(const diagnostics::ExplorationBudgetExceeded& d) {
        TAVIX_TRY_VOID(u64("budget", d.budget));
        TAVIX_TRY_VOID(u64("branches", d.branches));
        TAVIX_TRY_VOID(u64("hotspotStep", d.hotspot_step));
        TAVIX_TRY_VOID(str("hotspotAction", d.hotspot_action));
        TAVIX_TRY_VOID(u64("hotspotBranching", d.hotspot_branching));
        return u64("deepestStep", d.deepest_step);
    }
    [[nodiscard]] Status members(const diagnostics::GuardContractViolation& d) {
        TAVIX_TRY_VOID(u64("step", d.step));
        TAVIX_TRY_VOID(str("action", d.action));
        TAVIX_TRY_VOID(str("ruleId", d.rule_id));
        return list("violatedConjuncts", d.violated_conjuncts, &Writer::violated);
    }
    [[nodiscard]] Status violated(const ViolatedConjunct& v) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(i64("guardId", v.guard_id));
        TAVIX_TRY_VOID(str("text", v.text));
        return w_.end_object();
    }

    [[nodiscard]] Status warning(const ReplayWarning& r) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(str("code", report::word(r.code)));
        TAVIX_TRY_VOID(str("description", r.description));
        TAVIX_TRY_VOID(w_.key("diagnostics"));
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(str("type", report::word(static_cast<ReplayWarningCode>(r.diagnostics.index()))));
        TAVIX_TRY_VOID(std::visit([this](const auto& v) { return members(v); }, r.diagnostics));
        TAVIX_TRY_VOID(w_.end_object());
        return w_.end_object();
    }
    [[nodiscard]] Status members(const warning::MissingReplayPick& d) {
        TAVIX_TRY_VOID(u64("step", d.step));
        TAVIX_TRY_VOID(str("action", d.action));
        TAVIX_TRY_VOID(strings("picks", d.picks));
        return u64("attempts", d.attempts);
    }
    [[nodiscard]] Status members(const warning::ForeignActionExcluded& d) {
        TAVIX_TRY_VOID(str("activeScope", d.active_scope));
        TAVIX_TRY_VOID(strings("actions", d.actions));
        return u64("count", d.count);
    }
    [[nodiscard]] Status members(const warning::ExpensiveReplay& d) {
        TAVIX_TRY_VOID(u64("branches", d.branches));
        TAVIX_TRY_VOID(u64("budget", d.budget));
        TAVIX_TRY_VOID(u64("hotspotStep", d.hotspot_step));
        TAVIX_TRY_VOID(str("hotspotAction", d.hotspot_action));
        return u64("hotspotBranching", d.hotspot_branching);
    }
    [[nodiscard]] Status members(const warning::ModelAllowsRejectedInput& d) {
        TAVIX_TRY_VOID(u64("step", d.step));
        return str("action", d.action);
    }

    [[nodiscard]] Status logged_step(const store::LoggedStep& s) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(str("action", s.action));
        if (!s.scopes.empty()) TAVIX_TRY_VOID(strings("scopes", s.scopes));
        TAVIX_TRY_VOID(list("arguments", s.arguments, &Writer::argument));
        TAVIX_TRY_VOID(list("assertions", s.assertions, &Writer::assertion));
        return w_.end_object();
    }
    [[nodiscard]] Status argument(const store::NamedArg& a) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(str("name", a.name));
        TAVIX_TRY_VOID(json("value", a.value));
        TAVIX_TRY_VOID(w_.key("domain"));
        TAVIX_TRY_VOID(a.domain ? w_.string(*a.domain) : w_.null());
        return w_.end_object();
    }
    [[nodiscard]] Status assertion(const store::Assertion& a) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(strings("path", a.path));
        TAVIX_TRY_VOID(json("value", a.value));
        return w_.end_object();
    }

    [[nodiscard]] Status resolved_path(const replay::ResolvedPath& p) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(family("family", p.family));
        if (!p.fired_at.empty()) TAVIX_TRY_VOID(numbers("firedAt", p.fired_at));
        TAVIX_TRY_VOID(list("steps", p.steps, &Writer::resolved_step));
        return w_.end_object();
    }
    [[nodiscard]] Status resolved_step(const replay::ResolvedStep& s) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(u64("step", s.step));
        TAVIX_TRY_VOID(str("action", s.action));
        TAVIX_TRY_VOID(str("loggedAction", s.logged_action));
        TAVIX_TRY_VOID(strings("actionParams", s.action_params));
        TAVIX_TRY_VOID(list("picks", s.picks, &Writer::resolved_pick));
        TAVIX_TRY_VOID(strings("statePathsWritten", s.state_paths_written));
        if (!s.assertions.empty()) TAVIX_TRY_VOID(list("assertions", s.assertions, &Writer::assertion));
        TAVIX_TRY_VOID(str("variantKey", s.variant_key));
        if (!s.transition_rule_id.empty()) TAVIX_TRY_VOID(str("transitionRuleId", s.transition_rule_id));
        return w_.end_object();
    }
    [[nodiscard]] Status resolved_pick(const replay::ResolvedPick& p) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(str("name", p.name));
        TAVIX_TRY_VOID(json("value", p.value));
        TAVIX_TRY_VOID(flag("pinned", p.pinned));
        return w_.end_object();
    }

    [[nodiscard]] Status event(const EventRecord& e) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(str("action", e.action));
        TAVIX_TRY_VOID(w_.key("picks"));
        TAVIX_TRY_VOID(w_.begin_object());
        for (const auto& [name, value] : e.picks) {
            TAVIX_TRY_VOID(w_.key(name));
            TAVIX_TRY_VOID(w_.value(value));
        }
        TAVIX_TRY_VOID(w_.end_object());
        return w_.end_object();
    }

    [[nodiscard]] Status rule(const TransitionRule& r) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(str("id", r.id));
        TAVIX_TRY_VOID(str("action", r.action));
        TAVIX_TRY_VOID(str("guard", r.guard));
        TAVIX_TRY_VOID(json("guardTree", r.guard_tree));
        TAVIX_TRY_VOID(numbers("guardIds", r.guard_ids));
        TAVIX_TRY_VOID(strings("writes", r.writes));
        TAVIX_TRY_VOID(json("updates", r.updates));
        TAVIX_TRY_VOID(numbers("transitionIds", r.transition_ids));
        TAVIX_TRY_VOID(numbers("branchIds", r.branch_ids));
        if (!r.guard_conjuncts.empty()) TAVIX_TRY_VOID(list("guardConjuncts", r.guard_conjuncts, &Writer::conjunct));
        TAVIX_TRY_VOID(str("label", r.label));
        if (!r.path_conds.is_null()) TAVIX_TRY_VOID(json("pathConds", r.path_conds));
        TAVIX_TRY_VOID(flag("reached", r.reached));
        return w_.end_object();
    }
    [[nodiscard]] Status conjunct(const io::GuardConjunct& c) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(i64("id", c.id));
        TAVIX_TRY_VOID(str("text", c.text));
        TAVIX_TRY_VOID(flag("negated", c.negated));
        TAVIX_TRY_VOID(flag("droppable", c.droppable));
        return w_.end_object();
    }

    [[nodiscard]] Status rule_track(const RuleTrack& t) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(strings("sequence", t.sequence));
        TAVIX_TRY_VOID(u64("sampleCount", t.sample_count));
        if (t.family) TAVIX_TRY_VOID(family("family", *t.family));
        if (t.segments) TAVIX_TRY_VOID(string_lists("segments", *t.segments));
        return w_.end_object();
    }

    [[nodiscard]] Status invariant(const InvariantReport& i) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(str("name", i.name));
        TAVIX_TRY_VOID(u64("violations", i.violations));
        if (i.evidence) {
            const InvariantEvidence& e = *i.evidence;
            TAVIX_TRY_VOID(w_.key("evidence"));
            TAVIX_TRY_VOID(w_.begin_object());
            TAVIX_TRY_VOID(u64("seed", e.seed));
            TAVIX_TRY_VOID(family("family", e.family));
            TAVIX_TRY_VOID(strings("trackNames", e.track_names));
            TAVIX_TRY_VOID(strings("ruleSequence", e.rule_sequence));
            TAVIX_TRY_VOID(u64("steps", e.steps));
            TAVIX_TRY_VOID(w_.end_object());
        }
        return w_.end_object();
    }

    [[nodiscard]] Status scenario(const GuardScenario& g) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(str("ruleId", g.rule_id));
        TAVIX_TRY_VOID(i64("guardId", g.guard_id));
        TAVIX_TRY_VOID(str("action", g.action));
        TAVIX_TRY_VOID(str("guardText", g.guard_text));
        TAVIX_TRY_VOID(flag("negated", g.negated));
        TAVIX_TRY_VOID(flag("probed", g.probed));
        TAVIX_TRY_VOID(str("falsifiable", g.falsifiable));
        TAVIX_TRY_VOID(str("confirmed", g.confirmed));
        TAVIX_TRY_VOID(json("witness", g.witness));
        TAVIX_TRY_VOID(u64("firedTrue", g.fired_true));
        TAVIX_TRY_VOID(u64("firedFalse", g.fired_false));
        TAVIX_TRY_VOID(strings("testedBy", g.tested_by));
        TAVIX_TRY_VOID(strings("violatedBy", g.violated_by));
        TAVIX_TRY_VOID(str("status", g.status));
        return w_.end_object();
    }

    JsonWriter& w_;
};

} // namespace

Result<std::string> to_compact(const OracleReport& report) {
    std::string bytes;
    bytes.reserve(128);
    ktf::StringOutput out(bytes);
    JsonWriter w(out, ktf::Layout::Compact);
    TAVIX_TRY_VOID(Writer(w).report(report));
    return bytes;
}

Status write_file_form(const OracleReport& report, ktf::Output& out) {
    JsonWriter w(out, ktf::Layout::Pretty);
    TAVIX_TRY_VOID(Writer(w).report(report));
    return w.flush();
}

Result<std::string> to_pretty(const OracleReport& report) {
    std::string text;
    ktf::StringOutput out(text);
    TAVIX_TRY_VOID(write_file_form(report, out));
    return text;
}

Status write_report_file(const OracleReport& report, const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("create " + dir.string() + ": " + sys::error_text(ec.value()));
    return replace_atomically(dir / "report.json", [&](const std::filesystem::path& temp) -> Status {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return fail("open " + temp.string() + ": " + sys::error_text(errno));
        sys::Fd owned(fd);
        ktf::FdOutput raw(fd);
        ktf::BufferedOutput buffered(raw);
        TAVIX_TRY_VOID(write_file_form(report, buffered));
        TAVIX_TRY_VOID(buffered.flush());
        if (::fsync(fd) != 0) return fail("sync " + temp.string() + ": " + sys::error_text(errno));
        return {};
    });
}

} // namespace tavix::engine::oracle::report
