/*
 * Turns the recorded guidance of one replay step into a sentence, a failure code and structured
 * details that travel together. The step's summary is looked up first and its lists are tested in
 * a fixed order, from a single bad argument to the general case; the first list that applies
 * decides, and later ones go unmentioned. Without a summary just the general sentence is left. The
 * same lookup serves the blind-pick hint, while the warnings walk through all summaries. No state
 * is kept between calls.
 */
#include "engine/oracle/validate/diagnosis.hpp"

#include "common/debug_text.hpp"
#include "common/json/json.hpp"
#include "engine/oracle/validate/simulation_config.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavix::engine::oracle::validate {

namespace {

namespace d = report::diagnostics;

// Searches by the recorded step number, not by position, so the summaries may skip steps or come
// in any order; with duplicates the first one wins. The pointer leads into the caller's vector and
// holds only while that vector stays unchanged.
const replay::StepGuidanceSummary* summary_at(const GuidanceSummaries* summaries, std::uint64_t step) {
    if (summaries == nullptr) return nullptr;
    auto it = std::find_if(summaries->begin(), summaries->end(),
                           [step](const replay::StepGuidanceSummary& s) { return s.step == step; });
    return it == summaries->end() ? nullptr : &*it;
}

// Both kinds of unusable value share one failure code; `reason` is what tells them apart in the
// details.
Diagnosis unsupported(std::uint64_t step, const std::string& action, const std::string& arg, std::string sentence,
                      std::string reason) {
    return {std::move(sentence), report::FailureCode::ArgumentValueUnsupported,
            d::ArgumentValueUnsupported{step, action, arg, std::move(reason)}};
}

} // namespace

std::string debug_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        append_debug_quoted(out, names[i], DebugForm::Bytes);
    }
    return out + "]";
}

Diagnosis unmatched_diagnosis(const std::vector<store::LoggedStep>& filtered, std::uint64_t step,
                              const std::string& action,
                              const std::optional<std::vector<std::string>>& action_taken_path,
                              const GuidanceSummaries* summaries) {
    const std::string mode(replay_mode(action_taken_path));
    std::vector<std::string> previous;
    // Both bounds matter: step 2 of five kept steps gives the first two actions, while a step past
    // the end gives all of them without reading beyond the trace.
    for (std::size_t i = 0; i < filtered.size() && i < step; ++i) previous.push_back(filtered[i].action);

    if (const replay::StepGuidanceSummary* s = summary_at(summaries, step)) {
        // Each argument check returns at once and names the first entry only, so two wildcards
        // yield a diagnosis of the first.
        if (!s->wildcards.empty()) {
            const std::string& arg = s->wildcards.front();
            return unsupported(step, action, arg,
                               fmt::format("Logged argument '{}' for action '{}' has a value shape that cannot be used "
                                           "for replay guidance. Log a supported scalar or a smaller abstract summary.",
                                           arg, action),
                               "unsupported-ktf-shape");
        }
        if (!s->unsupported.empty()) {
            const std::string& arg = s->unsupported.front();
            return unsupported(step, action, arg,
                               fmt::format("Logged argument '{}' for action '{}' could not be checked against the spec "
                                           "pick domain during guided replay. Log a simpler value shape or remodel the "
                                           "pick domain.",
                                           arg, action),
                               "unsupported-membership-check");
        }
        if (!s->rejected.empty()) {
            const std::string& arg = s->rejected.front();
            // Stays null, and is printed as null, when the step lies beyond the trace or has no
            // argument of that name.
            json::Json value = nullptr;
            if (step < filtered.size()) {
                const auto& args = filtered[step].arguments;
                auto it =
                    std::find_if(args.begin(), args.end(), [&](const store::NamedArg& a) { return a.name == arg; });
                if (it != args.end()) value = it->value;
            }
            std::string hint;
            auto domain = std::find_if(s->rejected_in.begin(), s->rejected_in.end(),
                                       [&](const auto& pair) { return pair.first == arg; });
            // The hint brings its own leading space because the sentence places it straight after
            // a full stop; without a recorded domain it stays empty and leaves no gap.
            if (domain != s->rejected_in.end())
                hint = fmt::format(" The spec picks '{}' from {}.", arg, domain->second);
            std::string sentence = fmt::format(
                "Logged value {} for argument '{}' is not in the set the spec picks it from while replaying action "
                "'{}'.{} The argument NAME matched a pick \u2014 only the value was rejected, so log a value the spec "
                "can hold (or widen the domain in the spec if the code can really produce this one).",
                json::to_compact(value), arg, action, hint);
            // The value may be moved only now, after the sentence has printed it.
            return {std::move(sentence), report::FailureCode::ArgumentValueRejected,
                    d::ArgumentValueRejected{step, action, arg, std::move(value)}};
        }
        // Reached only when no argument was unusable or rejected. One pinned argument is enough to
        // skip this case, so the `pinned` list stored below is empty.
        if (!s->logged_args.empty() && s->pinned.empty()) {
            std::string sentence = fmt::format(
                "Logged arguments [{}] for action '{}' pinned no replay choice at step {}: either none of the logged "
                "names matches a nondet/parameter the spec picks for this action, or no transition for '{}' is enabled "
                "from the replayed state (a guard is false there). The raw logged trace is kept in this test's "
                "loggedTrace.",
                fmt::join(s->logged_args, ", "), action, step, action);
            return {std::move(sentence), report::FailureCode::ArgumentNotPinned,
                    d::ArgumentNotPinned{step, action, s->logged_args, s->pinned}};
        }
    }
    // Left for a step with no summary, with no logged arguments, or with at least one pinned; this
    // is the one result that carries the replay mode and the earlier actions.
    std::string sentence = fmt::format("Action '{}' is known, but no spec path can replay it at step {} from the "
                                       "current state. Check action guards, missing prior transitions, or model "
                                       "granularity.",
                                       action, step);
    return {std::move(sentence), report::FailureCode::ActionNotReplayable,
            d::ActionNotReplayable{step, action, mode, std::move(previous)}};
}

std::string unpinned_pick_cause(const GuidanceSummaries* summaries, std::uint64_t step) {
    const replay::StepGuidanceSummary* s = summary_at(summaries, step);
    if (s == nullptr || s->missing.empty()) return {};
    return fmt::format(" Pick(s) {} were searched blind: no logged argument names them, either directly or as a "
                       "parameter of the action they are logged for. Wire those arguments before raising the budget.",
                       debug_list(s->missing));
}

// A run without guidance gives an empty list, as does one whose summaries have no missing picks.
std::vector<report::ReplayWarning> replay_warnings(const GuidanceSummaries* summaries) {
    std::vector<report::ReplayWarning> out;
    if (summaries == nullptr) return out;
    for (const replay::StepGuidanceSummary& s : *summaries) {
        if (s.missing.empty()) continue;
        out.push_back({report::ReplayWarningCode::MissingReplayPick,
                       fmt::format("Replay matched after exploring missing pick(s) for action '{}' at step {}.",
                                   s.logged_action, s.step),
                       report::warning::MissingReplayPick{s.step, s.logged_action, s.missing, s.explored}});
    }
    return out;
}

} // namespace tavix::engine::oracle::validate
