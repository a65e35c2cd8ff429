/*
 * Turns an `OracleReport` into JSON text. The `Record` descriptions fix the keys, their order and
 * their omission rules; `Writer::value` picks an encoding from a member's static type and recurses
 * through `members` and `member` until plain values reach a `ktf::JsonWriter`. Diagnostics and
 * transition rules take their own `value` overloads, because a description alone cannot express
 * their shape. The entry points differ in layout and sink: `to_compact` builds a compact string,
 * while `to_pretty` and `write_report_file` both run through `write_file_form`. A failed write
 * ends the walk and its `Status` travels back up to the caller.
 */
#include "engine/oracle/report/report_writer.hpp"

#include "common/atomic_file.hpp"
#include "common/json/codec.hpp"
#include "common/sys.hpp"
#include "engine/ktf/writer.hpp"

#include <fcntl.h>

#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

// The document's records, described once as the record layer describes a record (doc/records.md):
// the order of their members, their keys and when each is left out; the writer below walks
// the descriptions. Only this writer reads them (the engine never reads a report back); the
// logged steps' and the guard conjuncts' descriptions are their own libraries'.

namespace tavix::json {

namespace report_records {
namespace r = engine::oracle::report;
namespace d = engine::oracle::report::diagnostics;
namespace w = engine::oracle::report::warning;
namespace replay = engine::oracle::replay;
} // namespace report_records

// Specializes `Record` for a type named through the short aliases above, so it has to be used
// inside `tavix::json`. `T` is declared before `fields` so that the arguments can say
// `&T::member`. `name` is the argument as spelled, alias included: "r::OracleReport" for the first
// use below.
#define TAVIX_REPORT_RECORD(Type, ...)                                                                                 \
    template <> struct Record<report_records::Type> {                                                                  \
        using T = report_records::Type;                                                                                \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = entries(__VA_ARGS__);                                                           \
    }

// The order of the entries is the order of the keys in the document, so moving one changes the
// bytes of both forms. An entry marked `SkipEmpty` loses its key along with its value, so a reader
// must take a missing "eventLog" as an empty one.
TAVIX_REPORT_RECORD(r::OracleReport, field<&T::format>("format"), field<&T::version>("version"),
                    field<&T::track_names>("trackNames", Absent::Default, Write::SkipEmpty),
                    field<&T::families>("families"), field<&T::tests>("tests"),
                    field<&T::unmatched_tests>("unmatchedTests"),
                    field<&T::event_log>("eventLog", Absent::Default, Write::SkipEmpty),
                    field<&T::transition_rules>("transitionRules", Absent::Default, Write::SkipEmpty),
                    field<&T::rule_families>("ruleFamilies", Absent::Default, Write::SkipEmpty),
                    field<&T::invariants>("invariants", Absent::Default, Write::SkipEmpty),
                    field<&T::guard_scenarios>("guardScenarios", Absent::Default, Write::SkipEmpty),
                    field<&T::guard_scenario_meta>("guardScenarioMeta", Absent::Default, Write::SkipNone));
// The step lists are optional vectors under `SkipNone`, which asks only whether the optional is
// set. A list that is set but has no elements is therefore written as `[]`, and an unset one
// leaves no key; `SkipEmpty` is not what keeps these two cases apart.
TAVIX_REPORT_RECORD(r::TrackReport, field<&T::family>("family"), field<&T::track_names>("trackNames"),
                    field<&T::sample_count>("sampleCount"), field<&T::state_paths_written>("statePathsWritten"),
                    field<&T::step_diffs>("stepDiffs"),
                    field<&T::step_actions>("stepActions", Absent::Default, Write::SkipNone),
                    field<&T::step_transition_rules>("stepTransitionRules", Absent::Default, Write::SkipNone),
                    field<&T::rule_sequence_count>("ruleSequenceCount", Absent::Default, Write::SkipNone));
// The failure members are optionals judged one by one; nothing here ties them together. A test
// that sets none of them, and has no warnings, trace, paths or truncation, comes out with just
// "name", "run", "matchedFamilies" and "matched".
TAVIX_REPORT_RECORD(r::TestReport, field<&T::name>("name"), field<&T::run>("run"),
                    field<&T::matched_families>("matchedFamilies"), field<&T::matched>("matched"),
                    field<&T::failure>("failure", Absent::Default, Write::SkipNone),
                    field<&T::failure_kind>("failureKind", Absent::Default, Write::SkipNone),
                    field<&T::failure_code>("failureCode", Absent::Default, Write::SkipNone),
                    field<&T::diagnostics>("diagnostics", Absent::Default, Write::SkipNone),
                    field<&T::agent_warnings>("agentWarnings", Absent::Default, Write::SkipEmpty),
                    field<&T::logged_trace>("loggedTrace", Absent::Default, Write::SkipEmpty),
                    field<&T::resolved_paths>("resolvedPaths", Absent::Default, Write::SkipEmpty),
                    field<&T::replay_truncated_from>("replayTruncatedFrom", Absent::Default, Write::SkipNone));

// The failure diagnostics, each after its "type" word.
TAVIX_REPORT_RECORD(d::TraceEmpty, field<&T::steps_dropped_no_active_test>("stepsDroppedNoActiveTest"),
                    field<&T::dropped_actions>("droppedActions"));
TAVIX_REPORT_RECORD(d::EventUnscoped, field<&T::count>("count"), field<&T::actions>("actions"),
                    field<&T::accepted_steps>("acceptedSteps"));
// "candidates" names no skip policy while its two neighbours do: an empty candidate list is itself
// an answer, whereas empty "eventScopes" and "knownActions" are dropped.
TAVIX_REPORT_RECORD(d::ActionUnresolved, field<&T::step>("step"), field<&T::logged_action>("loggedAction"),
                    field<&T::event_scopes>("eventScopes", Absent::Default, Write::SkipEmpty),
                    field<&T::candidates>("candidates"),
                    field<&T::known_actions>("knownActions", Absent::Default, Write::SkipEmpty),
                    field<&T::mode>("mode"));
TAVIX_REPORT_RECORD(d::ActionNotReplayable, field<&T::step>("step"), field<&T::action>("action"),
                    field<&T::mode>("mode"), field<&T::previous_actions>("previousActions"));
TAVIX_REPORT_RECORD(d::ArgumentNotPinned, field<&T::step>("step"), field<&T::action>("action"),
                    field<&T::logged_args>("loggedArgs"), field<&T::pinned_args>("pinnedArgs"));
TAVIX_REPORT_RECORD(d::ArgumentValueRejected, field<&T::step>("step"), field<&T::action>("action"),
                    field<&T::arg>("arg"), field<&T::value>("value"));
TAVIX_REPORT_RECORD(d::ArgumentValueUnsupported, field<&T::step>("step"), field<&T::action>("action"),
                    field<&T::arg>("arg"), field<&T::reason>("reason"));
TAVIX_REPORT_RECORD(d::MissingPickBudgetExceeded, field<&T::step>("step"), field<&T::action>("action"),
                    field<&T::pick>("pick"), field<&T::budget>("budget"));
TAVIX_REPORT_RECORD(d::StepReplayBudgetExceeded, field<&T::step>("step"), field<&T::action>("action"),
                    field<&T::budget>("budget"));
// `actual` may be unset, and no skip policy is named for it, so it goes through the optional
// branch of `Writer::value` and comes out as null. The key stays in place for a reader that
// compares it with "expected".
TAVIX_REPORT_RECORD(d::AssertionMismatch, field<&T::step>("step"), field<&T::action>("action"), field<&T::path>("path"),
                    field<&T::expected>("expected"), field<&T::actual>("actual"));
TAVIX_REPORT_RECORD(d::ExplorationBudgetExceeded, field<&T::budget>("budget"), field<&T::branches>("branches"),
                    field<&T::hotspot_step>("hotspotStep"), field<&T::hotspot_action>("hotspotAction"),
                    field<&T::hotspot_branching>("hotspotBranching"), field<&T::deepest_step>("deepestStep"));
TAVIX_REPORT_RECORD(d::ViolatedConjunct, field<&T::guard_id>("guardId"), field<&T::text>("text"));
TAVIX_REPORT_RECORD(d::GuardContractViolation, field<&T::step>("step"), field<&T::action>("action"),
                    field<&T::rule_id>("ruleId"), field<&T::violated_conjuncts>("violatedConjuncts"));

// The agent warnings, and their diagnostics after their "type" word.
TAVIX_REPORT_RECORD(r::ReplayWarning, field<&T::code>("code"), field<&T::description>("description"),
                    field<&T::diagnostics>("diagnostics"));
TAVIX_REPORT_RECORD(w::MissingReplayPick, field<&T::step>("step"), field<&T::action>("action"),
                    field<&T::picks>("picks"), field<&T::attempts>("attempts"));
TAVIX_REPORT_RECORD(w::ForeignActionExcluded, field<&T::active_scope>("activeScope"), field<&T::actions>("actions"),
                    field<&T::count>("count"));
// Close to `ExplorationBudgetExceeded` but not the same shape: "branches" comes before "budget"
// here, and there is no "deepestStep".
TAVIX_REPORT_RECORD(w::ExpensiveReplay, field<&T::branches>("branches"), field<&T::budget>("budget"),
                    field<&T::hotspot_step>("hotspotStep"), field<&T::hotspot_action>("hotspotAction"),
                    field<&T::hotspot_branching>("hotspotBranching"));
TAVIX_REPORT_RECORD(w::ModelAllowsRejectedInput, field<&T::step>("step"), field<&T::action>("action"));

TAVIX_REPORT_RECORD(replay::ResolvedPath, field<&T::family>("family"),
                    field<&T::fired_at>("firedAt", Absent::Default, Write::SkipEmpty), field<&T::steps>("steps"));
// `transition_rule_id` is a plain string, not an optional: the empty string stands for having no
// rule, and `SkipEmpty` then drops the key.
TAVIX_REPORT_RECORD(replay::ResolvedStep, field<&T::step>("step"), field<&T::action>("action"),
                    field<&T::logged_action>("loggedAction"), field<&T::action_params>("actionParams"),
                    field<&T::picks>("picks"), field<&T::state_paths_written>("statePathsWritten"),
                    field<&T::assertions>("assertions", Absent::Default, Write::SkipEmpty),
                    field<&T::variant_key>("variantKey"),
                    field<&T::transition_rule_id>("transitionRuleId", Absent::Default, Write::SkipEmpty));
TAVIX_REPORT_RECORD(replay::ResolvedPick, field<&T::name>("name"), field<&T::value>("value"),
                    field<&T::pinned>("pinned"));

// `picks` is a map here, written as one object with the pick names as keys, unlike the picks of a
// `ResolvedStep`, which are a list of `ResolvedPick` records.
TAVIX_REPORT_RECORD(r::EventRecord, field<&T::action>("action"), field<&T::picks>("picks"));
// `family` and `segments` are left out only when unset. A track whose family is set but empty
// still writes "family" as `[]`, which keeps it apart from a track with no family.
TAVIX_REPORT_RECORD(r::RuleTrack, field<&T::sequence>("sequence"), field<&T::sample_count>("sampleCount"),
                    field<&T::family>("family", Absent::Default, Write::SkipNone),
                    field<&T::segments>("segments", Absent::Default, Write::SkipNone));
// `evidence` is skipped when unset, so an invariant without it has only its name and its violation
// count, the count being written even when it is 0.
TAVIX_REPORT_RECORD(r::InvariantReport, field<&T::name>("name"), field<&T::violations>("violations"),
                    field<&T::evidence>("evidence", Absent::Default, Write::SkipNone));
TAVIX_REPORT_RECORD(r::InvariantEvidence, field<&T::seed>("seed"), field<&T::family>("family"),
                    field<&T::track_names>("trackNames"), field<&T::rule_sequence>("ruleSequence"),
                    field<&T::steps>("steps"));
// No entry names a skip policy, so scenarios share one set of keys whatever their outcome; empty
// "testedBy" and "violatedBy" lists stay as `[]`.
TAVIX_REPORT_RECORD(r::GuardScenario, field<&T::rule_id>("ruleId"), field<&T::guard_id>("guardId"),
                    field<&T::action>("action"), field<&T::guard_text>("guardText"), field<&T::negated>("negated"),
                    field<&T::probed>("probed"), field<&T::falsifiable>("falsifiable"),
                    field<&T::confirmed>("confirmed"), field<&T::witness>("witness"),
                    field<&T::fired_true>("firedTrue"), field<&T::fired_false>("firedFalse"),
                    field<&T::tested_by>("testedBy"), field<&T::violated_by>("violatedBy"),
                    field<&T::status>("status"));
TAVIX_REPORT_RECORD(r::GuardScenarioMeta, field<&T::soft_samples>("softSamples"),
                    field<&T::errored_samples>("erroredSamples"), field<&T::confirm_runs>("confirmRuns"),
                    field<&T::confirm_cap>("confirmCap"));

#undef TAVIX_REPORT_RECORD

} // namespace tavix::json

namespace tavix::engine::oracle::report {

namespace {

using ktf::JsonWriter;

// Compile-time tests by which `Writer::value` tells containers apart; the primary template answers
// no and the specialization matches a vector of any element type.
template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {};
// Matches string keys only, since a JSON object key is a string. A map with another key type falls
// through to the `static_assert` in `Writer::value`.
template <typename T> struct IsMap : std::false_type {};
template <typename T> struct IsMap<std::map<std::string, T>> : std::true_type {};

// Writes a record member by member in its description's order, each left out as its write
// policy says, token by token into one writer for both layouts; returns the sink's first error.
// Not the codec's own writers: `to_json` sorts the members, `to_text_ordered` writes compact text
// into memory, and this document is also streamed, pretty, into a file.
class Writer {
public:
    explicit Writer(JsonWriter& w) : w_(w) {}

    // Tests the static type from top to bottom, so the order of the branches matters where one
    // type satisfies two of them. For the diagnostics and `TransitionRule` the non-template
    // overloads below win over this template on an equal match, including when they are elements
    // of a vector reached from here.
    template <typename T> [[nodiscard]] Status value(const T& v) {
        if constexpr (json::Described<T>) {
            TAVIX_TRY_VOID(w_.begin_object());
            TAVIX_TRY_VOID(members(v));
            return w_.end_object();
        } else if constexpr (std::is_same_v<T, bool>) {
            // Has to come before the integral branches: `bool` counts as an unsigned integral
            // type, so it would otherwise be written as a number instead of true or false.
            return w_.boolean(v);
        } else if constexpr (std::is_enum_v<T>) {
            // Written as its word, not its number, so an enum used as a member needs a `word`
            // overload to compile.
            return w_.string(word(v));
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
            return w_.number(v);
        } else if constexpr (std::is_integral_v<T>) {
            // Kept apart from the signed branch so that a 64-bit count above 9223372036854775807
            // needs no conversion to a signed type.
            return w_.unsigned_number(v);
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
            return w_.string(v);
        } else if constexpr (std::is_same_v<T, json::Json>) {
            return w_.json(v);
        } else if constexpr (std::is_same_v<T, ktf::value::Value>) {
            return w_.value(v);
        } else if constexpr (json::is_optional<T>::value) {
            // Reached with an unset optional only when `members` did not skip it, that is when its
            // entry is not `SkipNone`, or when it is an element of a container.
            return v ? value(*v) : w_.null();
        } else if constexpr (IsVector<T>::value) {
            TAVIX_TRY_VOID(w_.begin_array());
            // An error returns at once and leaves the open brackets unclosed, so what the sink has
            // received by then is not a complete document.
            for (const auto& e : v) TAVIX_TRY_VOID(value(e));
            return w_.end_array();
        } else {
            // The last branch takes what is left, and that must be a map. Giving a record a member
            // of another type, such as a `double`, stops the build here until a branch is added.
            static_assert(IsMap<T>::value, "a member type the report does not write");
            TAVIX_TRY_VOID(w_.begin_object());
            // Iterates in the map's own order, which is the sorted order of the keys and not the
            // order of insertion, so equal maps give equal text.
            for (const auto& [k, e] : v) {
                TAVIX_TRY_VOID(w_.key(k));
                TAVIX_TRY_VOID(value(e));
            }
            return w_.end_object();
        }
    }

    // A diagnostic: its code's word as "type", then its members.
    [[nodiscard]] Status value(const FailureDiagnostics& d) {
        // The word comes from the alternative the variant holds, so "type" names the record that
        // follows, whatever the test's own `failure_code` says.
        return std::visit([&](const auto& v) { return typed(word(code_of(d)), v); }, d);
    }
    [[nodiscard]] Status value(const ReplayWarningDiagnostics& d) {
        // Relies on `ReplayWarningDiagnostics` listing its alternatives in the order of the
        // `ReplayWarningCode` enumerators, counted from zero: the alternative at index 2 must
        // belong to the enumerator of value 2. Change the two together, or a warning's members go
        // out under another warning's word.
        const auto code = static_cast<ReplayWarningCode>(d.index());
        return std::visit([&](const auto& v) { return typed(word(code), v); }, d);
    }

    // A transition rule as the compiled specification gave it, but its guard conjuncts left out
    // when there are none and its path conditions when they are null (an empty list stays),
    // which no write policy says.
    [[nodiscard]] Status value(const TransitionRule& r) {
        TAVIX_TRY_VOID(w_.begin_object());
        // This sequence of calls takes the place of a description: it sets the key order, and a
        // new member of `TransitionRule` is written only once a call is added here.
        TAVIX_TRY_VOID(member("id", r.id));
        TAVIX_TRY_VOID(member("action", r.action));
        TAVIX_TRY_VOID(member("guard", r.guard));
        // Not tested for null as `path_conds` is below: a null tree is written as null under its
        // key.
        TAVIX_TRY_VOID(member("guardTree", r.guard_tree));
        TAVIX_TRY_VOID(member("guardIds", r.guard_ids));
        TAVIX_TRY_VOID(member("writes", r.writes));
        TAVIX_TRY_VOID(member("updates", r.updates));
        TAVIX_TRY_VOID(member("transitionIds", r.transition_ids));
        TAVIX_TRY_VOID(member("branchIds", r.branch_ids));
        if (!r.guard_conjuncts.empty()) TAVIX_TRY_VOID(member("guardConjuncts", r.guard_conjuncts));
        TAVIX_TRY_VOID(member("label", r.label));
        if (!r.path_conds.is_null()) TAVIX_TRY_VOID(member("pathConds", r.path_conds));
        TAVIX_TRY_VOID(member("reached", r.reached));
        return w_.end_object();
    }

private:
    // Writes the key at once, so a caller must decide on leaving the member out before calling
    // this; a key already written cannot be taken back.
    template <typename T> [[nodiscard]] Status member(std::string_view key, const T& v) {
        TAVIX_TRY_VOID(w_.key(key));
        return value(v);
    }

    // Writes the members without the braces around them, which lets `value` wrap them in a plain
    // object and `typed` put "type" in front of them in the same object.
    template <json::Described T> [[nodiscard]] Status members(const T& v) {
        Status result{};
        json::for_each_field<std::decay_t<decltype(json::Record<T>::fields)>>([&](auto i) {
            // A return here leaves only the lambda, not the walk over the fields. After a failure
            // the remaining calls do nothing, so the first error is the one kept.
            if (!result) return;
            const auto& f = json::entry_at<i.value>(json::Record<T>::fields);
            const auto& m = v.*(f.ptr);
            // The type is tested at compile time because `has_value` exists only on optionals; the
            // policy is an ordinary value, compared at run time.
            if constexpr (json::is_optional<std::decay_t<decltype(m)>>::value)
                if (f.write == json::Write::SkipNone && !m.has_value()) return;
            // Compiled for the type of each described member, whatever its policy, so
            // `is_empty_member` has to accept them all.
            if (f.write == json::Write::SkipEmpty && json::is_empty_member(m)) return;
            result = member(f.key, m);
        });
        return result;
    }

    // Puts "type" first, so a reader knows the shape before the members arrive.
    // `StepReplayBudgetExceeded{7, "withdraw", 1000}` gives "type", then "step" 7, "action"
    // "withdraw" and "budget" 1000. A described diagnostic must not have a "type" key of its own,
    // or the object would hold it twice.
    template <typename T> [[nodiscard]] Status typed(std::string_view type, const T& v) {
        TAVIX_TRY_VOID(w_.begin_object());
        TAVIX_TRY_VOID(member("type", type));
        TAVIX_TRY_VOID(members(v));
        return w_.end_object();
    }

    // Borrowed from the caller: it must outlive this object, as the local writers in the functions
    // below do.
    JsonWriter& w_;
};

} // namespace

Result<std::string> to_compact(const OracleReport& report) {
    std::string bytes;
    bytes.reserve(128);
    ktf::StringOutput out(bytes);
    JsonWriter w(out, ktf::Layout::Compact);
    TAVIX_TRY_VOID(Writer(w).value(report));
    return bytes;
}

// The caller keeps `out` and remains responsible for any buffering inside it; `write_report_file`
// flushes its own buffer after this returns.
Status write_file_form(const OracleReport& report, ktf::Output& out) {
    JsonWriter w(out, ktf::Layout::Pretty);
    TAVIX_TRY_VOID(Writer(w).value(report));
    // Returned rather than dropped, so an error that shows up only with the last bytes still
    // reaches the caller.
    return w.flush();
}

// Goes through `write_file_form` instead of its own walk, so this text cannot drift from what
// `write_report_file` puts in the file.
Result<std::string> to_pretty(const OracleReport& report) {
    std::string text;
    ktf::StringOutput out(text);
    TAVIX_TRY_VOID(write_file_form(report, out));
    return text;
}

Status write_report_file(const OracleReport& report, const std::filesystem::path& dir) {
    std::error_code ec;
    // The overload with `ec` reports failure without throwing, and a directory that already exists
    // is not an error.
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("create " + dir.string() + ": " + sys::error_text(ec.value()));
    // The return type is spelled out because the lambda returns both `fail(...)` and `{}`, from
    // which none could be deduced. An error returned from it is a failed write, and the earlier
    // report stays in place.
    return replace_atomically(dir / "report.json", [&](const std::filesystem::path& temp) -> Status {
        // `O_TRUNC` empties a file left under the temporary name, so no old tail can follow a
        // shorter report. The process umask narrows 0666, to 0644 under a umask of 022.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return fail("open " + temp.string() + ": " + sys::error_text(errno));
        // Owns the descriptor from here on, so the early returns below need no close of their own.
        // Declared before the two outputs, it is destroyed after them.
        sys::Fd owned(fd);
        ktf::FdOutput raw(fd);
        ktf::BufferedOutput buffered(raw);
        TAVIX_TRY_VOID(write_file_form(report, buffered));
        // Has to come before the sync: `fsync` covers only bytes already handed to the kernel, not
        // those still waiting in `buffered`.
        TAVIX_TRY_VOID(buffered.flush());
        // Done before the rename that follows this lambda; otherwise a crash could leave the final
        // name on a file whose contents never reached the disk.
        if (::fsync(fd) != 0) return fail("sync " + temp.string() + ": " + sys::error_text(errno));
        return {};
    });
}

} // namespace tavix::engine::oracle::report
