/*
 * Searches depth first for ways the compiled step expression can reproduce a run's logged steps.
 * For each logged step, replay_steps enumerates pick combinations, keeps those whose fired action
 * agrees with the log, shifts the state, checks the assertions and recurses on the remaining
 * steps. Anchor puts the environment back between attempts, and Installed gives each level its own
 * guidance and picker. Results and failures collect in objects shared through MatchContext, among
 * them the limits that all levels and probes charge. soft_probe_step reruns a step with chosen
 * guards made soft to learn which of them turn out false.
 */
#include "engine/oracle/replay/step_matching.hpp"

#include "engine/evaluator/interpreter.hpp"
#include "engine/evaluator/rule_id.hpp"
#include "engine/ktf/writer.hpp"
#include "engine/oracle/replay/logged_value.hpp"
#include "engine/runtime/ktf_conversion.hpp"
#include "engine/runtime/values.hpp"

#include <algorithm>
#include <charconv>

namespace tavix::engine::oracle::replay {

using evaluator::Env;
using evaluator::Picker;
using evaluator::Storage;
using runtime::Value;

namespace {
// How often the clock is read against the deadline (branches, a power of two).
constexpr std::uint64_t kClockEvery = 4096;
// Attempts of one soft probe: enough to reach the logged action behind a few picks.
constexpr int kProbeAttempts = 64;
} // namespace

// Counts the attempt before testing it, so a budget of 3 grants three branches and the fourth call
// sets the ceiling.
bool SearchLimits::take_branch() {
    branches += 1;
    if (branches > branch_budget) {
        ceiling = Ceiling::BranchBudget;
        return false;
    }
    // The mask works because kClockEvery is a power of two: branches & 4095 is zero at 4096, 8192
    // and so on. Without a deadline the clock is not read at all.
    if ((branches & (kClockEvery - 1)) == 0 && deadline && std::chrono::steady_clock::now() >= *deadline) {
        ceiling = Ceiling::TimeBudget;
        return false;
    }
    return true;
}

// Trace and action records are remembered by length only, which suffices as long as attempts just
// append to them.
Anchor Anchor::capture(const Env& env) {
    return Anchor{env.storage->take_vars_snapshot(), env.storage->take_snapshot(), env.trace.size(),
                  env.action_records.size()};
}

void Anchor::restore(Env& env) const {
    env.storage->restore_vars(vars);
    env.storage->restore(full);
    // Only ever shortens: entries added since the capture are cut off, while a trace that is
    // already shorter stays as it is.
    if (env.trace.size() > trace_len) env.trace.resize(trace_len);
    if (env.action_records.size() > records_len) env.action_records.resize(records_len);
    env.pending_diagnostics.clear();
}

// A failed evaluation and a result that is not a boolean both count as false, so callers see them
// as a branch that did not fire.
bool eval_bool(Env& env, const runtime::CompiledExpr& expr) {
    auto r = evaluator::call(expr, env);
    if (!r || !r->is(runtime::Kind::Bool)) return false;
    return r->bool_value();
}

// Indexes come back ascending. Those in `already` are not evaluated again, so an observation is
// recorded at the first state where it holds.
std::vector<std::uint32_t> first_fired_observations(Env& env, const std::vector<runtime::CompiledExpr>& observations,
                                                    const std::vector<std::uint32_t>& already) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t j = 0; j < observations.size(); ++j) {
        if (std::find(already.begin(), already.end(), j) != already.end()) continue;
        if (eval_bool(env, observations[j])) out.push_back(j);
    }
    return out;
}

bool is_rejection_marker(const store::NamedArg& arg) {
    return arg.name == "outcome" && arg.value.is_string() && arg.value.get_ref<const std::string&>() == "rejected";
}

bool is_rejected_step(const store::LoggedStep& step) {
    return std::any_of(step.arguments.begin(), step.arguments.end(), is_rejection_marker);
}

// A name without a mapping stands for itself, so the list is empty only if the map holds an empty
// list for it.
std::vector<std::string> candidates_for(const ActionNameMap& map, const std::string& logged_action) {
    if (auto it = map.find(logged_action); it != map.end()) return it->second;
    return {logged_action};
}

std::set<std::string> spec_action_names(const ir::LookupTable& table) {
    std::set<std::string> names;
    for (const auto& [key, entry] : table) {
        const auto* decl = entry.definition();
        if (decl == nullptr) continue;
        const auto* def = decl->as<ir::OpDef>();
        if (def != nullptr && def->qualifier == ir::OpQualifier::Action) names.insert(def->name.str());
    }
    return names;
}

// Follows the candidates' order and may repeat a target when two candidates alias the argument to
// the same name.
std::vector<std::string> alias_targets(const AliasTable& aliases, const std::vector<std::string>& candidates,
                                       const std::string& argument) {
    std::vector<std::string> out;
    for (const auto& candidate : candidates) {
        auto action = aliases.find(candidate);
        if (action == aliases.end()) continue;
        auto target = action->second.find(argument);
        if (target != action->second.end()) out.push_back(target->second);
    }
    return out;
}

// Keeps the first pair for each first member, in input order: (a,1), (b,2), (a,3) becomes (a,1),
// (b,2).
std::vector<std::pair<std::string, std::string>>
dedup_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::set<std::string> seen;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& pair : pairs)
        if (seen.insert(pair.first).second) out.push_back(pair);
    return out;
}

std::vector<std::string> dedup(const std::vector<std::string>& texts) {
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (const auto& text : texts)
        if (seen.insert(text).second) out.push_back(text);
    return out;
}

StepMetadata read_metadata(const Storage& storage) {
    StepMetadata m;
    if (storage.action_taken) m.action_taken = storage.action_taken->str();
    for (const auto& [name, value] : storage.nondet_picks) m.picks.emplace_back(name.str(), value);
    return m;
}

// The action must be one of the candidates, and a pick contradicts the log only if it bears the
// argument's name or its alias and has a differing value. With amount aliased to amt, a logged
// amount of 5 rejects a pick amt of 7. An argument with no such pick is ignored.
bool matches_mbt(const std::optional<std::string>& action_taken,
                 const std::vector<std::pair<std::string, std::optional<Value>>>& picks,
                 const std::vector<store::NamedArg>& args, const std::vector<std::string>& candidates,
                 const AliasTable& aliases) {
    if (!action_taken || candidates.empty()) return false;
    if (std::find(candidates.begin(), candidates.end(), *action_taken) == candidates.end()) return false;
    const std::unordered_map<std::string, std::string>* table = nullptr;
    if (auto it = aliases.find(*action_taken); it != aliases.end()) table = &it->second;
    for (const auto& arg : args) {
        const std::string* alias = nullptr;
        if (table != nullptr)
            if (auto t = table->find(arg.name); t != table->end()) alias = &t->second;
        for (const auto& [name, value] : picks) {
            if (name != arg.name && (alias == nullptr || name != *alias)) continue;
            // A pick without a value cannot contradict the argument. Either way the first pick
            // with a fitting name decides, and later ones are not looked at.
            if (value && !matches(*value, arg.value)) return false;
            break;
        }
    }
    return true;
}

namespace {

// Turns a::b::x into x; a key without "::" is returned whole.
std::string_view last_segment(std::string_view key) {
    const auto at = key.rfind("::");
    return at == std::string_view::npos ? key : key.substr(at + 2);
}

// The first variable (in the storage's order) named `segment` after its last "::" that has a value.
const Value* variable_named(const evaluator::RegisterMap& registers, std::string_view segment) {
    for (const auto& [key, reg] : registers) {
        if (last_segment(reg->name.view()) != segment && last_segment(key) != segment) continue;
        if (reg->value) return &*reg->value;
    }
    return nullptr;
}

// Accepts one optional sign followed by decimal digits only. Text that is empty, has other
// characters or does not fit 64 bits gives nothing, so 9223372036854775808 is refused.
std::optional<std::int64_t> parse_i64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view digits = s;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t n = 0;
    // std::from_chars takes a leading minus but no plus, so "+7" is parsed as "7". The minus stays
    // in the text so that the lowest 64-bit value, which has no positive counterpart, still
    // parses.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

std::optional<Value> resolve_path(const Storage& storage, const std::vector<std::string>& path) {
    if (path.empty()) return std::nullopt;
    const Value* root = variable_named(storage.vars, path[0]);
    if (root == nullptr) return std::nullopt;
    Value v = *root;
    for (std::size_t i = 1; i < path.size(); ++i) {
        const std::string& segment = path[i];
        if (v.is(runtime::Kind::Record)) {
            const Value* field = v.fields().find(segment);
            if (field == nullptr) return std::nullopt;
            // The field lives inside v, so it is copied out before v is overwritten; assigning
            // straight from it could read storage being released.
            Value next = *field;
            v = std::move(next);
        } else if (v.is(runtime::Kind::Map)) {
            // A segment is tried as a string key first and as an integer key only if that fails,
            // so "7" finds the key "7" before the key 7.
            const Value* entry = v.entries().find(Value::str(runtime::Name(segment)));
            if (entry == nullptr) {
                if (auto n = parse_i64(segment)) entry = v.entries().find(Value::integer(*n));
            }
            if (entry == nullptr) return std::nullopt;
            Value next = *entry;
            v = std::move(next);
        } else {
            return std::nullopt;
        }
    }
    return v;
}

// A value that cannot be put in trace form becomes JSON null, so reporting a mismatch does not
// itself fail the replay.
json::Json trace_json(const Value& v) {
    try {
        return ktf::to_json(runtime::to_ktf(v));
    } catch (const runtime::Panic&) {
        return nullptr;
    }
}

} // namespace

// Reads the current variables, so it must run after env.shift(). The first assertion that fails is
// returned and the rest are not checked.
std::optional<AssertionMismatch> check_assertions(const Storage& storage, const store::LoggedStep& step,
                                                  std::size_t index) {
    for (const auto& assertion : step.assertions) {
        auto value = resolve_path(storage, assertion.path);
        if (value && matches(*value, assertion.value)) continue;
        AssertionMismatch m{step.action, assertion.path, assertion.value, std::nullopt, index};
        // Left unset when the path leads nowhere, which keeps a missing value apart from one that
        // was found but differs.
        if (value) m.spec = trace_json(*value);
        return m;
    }
    return std::nullopt;
}

// Reads next_vars, so it belongs before env.shift(). The path descends through records only and
// must end at a variant, whose tag is the action label; a payload that is not a record yields no
// fields.
std::optional<PathAction> read_action_from_path(const Storage& storage, const std::vector<std::string>& path) {
    if (path.empty()) return std::nullopt;
    const Value* root = variable_named(storage.next_vars, path[0]);
    if (root == nullptr) return std::nullopt;
    Value v = *root;
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (!v.is(runtime::Kind::Record)) return std::nullopt;
        const Value* field = v.fields().find(path[i]);
        if (field == nullptr) return std::nullopt;
        Value next = *field;
        v = std::move(next);
    }
    if (!v.is(runtime::Kind::Variant)) return std::nullopt;
    PathAction out{v.variant_payload().tag.str(), {}};
    const Value& payload = v.variant_payload().payload;
    if (payload.is(runtime::Kind::Record))
        for (const auto& entry : payload.fields()) out.fields.emplace_back(entry.name.str(), entry.value);
    return out;
}

// The label must equal the logged action exactly; neither candidates nor aliases are consulted
// here. Arguments without a field of that name are ignored.
bool matches_via_path(const Storage& storage, const std::vector<std::string>& path, const store::LoggedStep& step) {
    auto action = read_action_from_path(storage, path);
    if (!action || action->label != step.action) return false;
    for (const auto& arg : step.arguments) {
        for (const auto& [name, value] : action->fields) {
            if (name != arg.name) continue;
            if (!matches(value, arg.value)) return false;
            break;
        }
    }
    return true;
}

namespace {

// A configured path replaces matching by metadata entirely. Otherwise ctx.candidates needs an
// entry at `index`, since the access is not bounds-checked.
bool fired_logged_action(Env& env, const MatchContext& ctx, const store::LoggedStep& step, std::size_t index) {
    if (*ctx.action_taken_path) return matches_via_path(*env.storage, **ctx.action_taken_path, step);
    const StepMetadata m = read_metadata(*env.storage);
    return matches_mbt(m.action_taken, m.picks, step.arguments, ctx.candidates[index], *ctx.aliases);
}

std::shared_ptr<evaluator::ReplayGuidance> guidance_of(const MatchContext& ctx, std::size_t index) {
    if (ctx.guidance == nullptr || index >= ctx.guidance->size()) return nullptr;
    return (*ctx.guidance)[index];
}

// Installs a guidance and a picker for the lifetime of the scope, putting the old ones back.
class Installed {
public:
    // The picker is swapped only when one is given; a null guidance is installed as such, so an
    // enclosing step's guidance does not carry over.
    Installed(Env& env, std::shared_ptr<evaluator::ReplayGuidance> guidance, std::optional<Picker> picker)
        : env_(env), saved_guide_(std::exchange(env.replay_guide, std::move(guidance))) {
        if (picker) saved_picker_.emplace(std::exchange(env.picker, std::move(*picker)));
    }
    ~Installed() {
        env_.replay_guide = std::move(saved_guide_);
        if (saved_picker_) env_.picker = std::move(*saved_picker_);
    }
    // A copy would put the saved guidance and picker back a second time.
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

private:
    Env& env_;
    std::shared_ptr<evaluator::ReplayGuidance> saved_guide_;
    std::optional<Picker> saved_picker_;
};

} // namespace

std::optional<std::pair<std::string, std::vector<std::uint64_t>>>
soft_probe_step(Env& env, const MatchContext& ctx, const store::LoggedStep& step, std::size_t index) {
    // Captured before anything is evaluated, so the probe can leave the state as it found it
    // whether or not it succeeds.
    const Anchor anchor = Anchor::capture(env);
    Installed installed(env, guidance_of(ctx, index), Picker::backtracking());
    Storage& storage = *env.storage;
    storage.soft_sites.clear();
    // Evaluation treats these guards as soft only while they are listed here, and the set is
    // emptied again before returning so that ordinary matching is not affected.
    for (std::uint64_t id : ctx.probe->droppable) storage.soft_sites.insert(static_cast<ir::IrId>(id));

    std::optional<std::pair<std::string, std::vector<std::uint64_t>>> result;
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        if (ctx.limits->stopped()) break;
        // Probe attempts use up the same branch budget as the main search, so a probe may end
        // before its 64 attempts.
        if (!ctx.limits->take_branch()) break;
        // Site, branch and guard records are emptied per attempt; otherwise the rule id and the
        // false guards would mix in traces of earlier attempts.
        storage.clear_metadata();
        storage.assigned_sites.clear();
        storage.branch_ids.clear();
        storage.soft_guard_outcomes.clear();
        if (eval_bool(env, ctx.step) && fired_logged_action(env, ctx, step, index)) {
            // Copying into an ordered map makes the reported guard ids ascend, whatever order the
            // storage keeps.
            std::map<std::uint64_t, bool> outcomes;
            for (const auto& [id, value] : storage.soft_guard_outcomes)
                outcomes[static_cast<std::uint64_t>(id)] = value;
            std::vector<std::uint64_t> conjuncts;
            for (const auto& [id, value] : outcomes)
                if (!value) conjuncts.push_back(id);
            std::optional<std::string_view> action;
            if (storage.action_taken) action = storage.action_taken->view();
            // Must be computed before the anchor is restored, because it reads what this attempt
            // left in the storage.
            std::string rule_id = evaluator::transition_rule_id(storage.assigned_sites, storage.branch_ids,
                                                                storage.guard_branch_ids_for(action));
            result.emplace(std::move(rule_id), std::move(conjuncts));
            break;
        }
        anchor.restore(env);
        env.picker.step_forward();
        if (!env.picker.step_back()) break;
    }
    anchor.restore(env);
    storage.soft_sites.clear();
    return result;
}

// Returns one observation family per complete match below this point. An empty outer list means no
// match, whereas a match on which no observation fired returns a list holding one empty family.
// `first` is the index of steps.front() in the whole run, which candidates, guidance and failures
// are keyed by.
std::vector<std::vector<std::uint32_t>> replay_steps(Env& env, const MatchContext& ctx,
                                                     std::span<const store::LoggedStep> steps, const Firing& firing,
                                                     std::size_t first) {
    std::size_t k = first;
    const bool probing = !ctx.probe->droppable.empty();
    // Rejected steps change no state: they are skipped, and only the index k moves on, so later
    // steps keep their place in the run.
    while (!steps.empty() && is_rejected_step(steps.front())) {
        // The same rejected step is reached again along many branches; inserting k first limits it
        // to one probe per context.
        if (probing && ctx.probe->probed_rejected.insert(k).second) {
            if (auto probe = soft_probe_step(env, ctx, steps.front(), k)) {
                // A probe that found false guards explains the rejection. One that fired the
                // action with no guard false shows that the specification would have allowed the
                // step.
                if (!probe->second.empty())
                    ctx.probe->guard_evidence.push_back(
                        GuardEvidence{steps.front().action, probe->first, probe->second, k, false});
                else
                    ctx.probe->allowed_rejections.push_back(AllowedRejection{k, steps.front().action});
            }
        }
        steps = steps.subspan(1);
        k += 1;
    }

    if (steps.empty()) {
        ctx.limits->matched = true;
        std::vector<std::uint32_t> family;
        for (const auto& [observation, state] : firing) family.push_back(observation);
        if (ctx.paths != nullptr) {
            // Paths are told apart by their observation indexes alone: firings (2,0),(5,3) and
            // (2,1),(5,3) count as the same, and the first one found is kept.
            const bool known = std::any_of(ctx.paths->begin(), ctx.paths->end(), [&](const PathRecord& r) {
                if (r.firing.size() != firing.size()) return false;
                for (std::size_t i = 0; i < firing.size(); ++i)
                    if (r.firing[i].first != firing[i].first) return false;
                return true;
            });
            if (!known) {
                PathRecord record{firing, {}, env.action_records};
                for (const auto& state : env.trace) record.states.push_back(state.value);
                ctx.paths->push_back(std::move(record));
            }
        }
        return {std::move(family)};
    }

    const store::LoggedStep& logged = steps.front();
    auto guide = guidance_of(ctx, k);
    // No picker is passed, so the loop below advances the one the caller installed for this step.
    Installed installed(env, guide, std::nullopt);
    const Anchor anchor = Anchor::capture(env);
    std::vector<std::vector<std::uint32_t>> found;
    std::optional<ReplayFailure> local;
    std::uint64_t matched_combinations = 0;
    SearchLimits& limits = *ctx.limits;

    for (;;) {
        if (limits.stopped()) break;
        if (!limits.take_branch()) break;
        // Clears the action and picks of the previous attempt, which would otherwise be matched
        // against this step.
        env.storage->clear_metadata();
        if (eval_bool(env, ctx.step) && fired_logged_action(env, ctx, logged, k)) {
            // The action is matched before the shift and the assertions after it, since one reads
            // the pending variables and the other the current ones.
            env.shift();
            if (auto mismatch = check_assertions(*env.storage, logged, k)) {
                // Only the first mismatch is kept; the search goes on, as another combination may
                // satisfy the assertions.
                if (!local) local = std::move(*mismatch);
            } else {
                std::vector<std::uint32_t> already;
                for (const auto& [observation, state] : firing) already.push_back(observation);
                Firing next = firing;
                // Index of the newest trace state, recorded as the moment these observations
                // fired.
                const std::size_t t = env.trace.empty() ? 0 : env.trace.size() - 1;
                for (std::uint32_t j : first_fired_observations(env, ctx.observations, already))
                    next.emplace_back(j, t);
                std::vector<std::vector<std::uint32_t>> deeper;
                {
                    // The deeper step enumerates its own picks from the start. The inner scope
                    // ends before the loop advances env.picker, so that this step's picker is back
                    // in place by then.
                    Installed fresh(env, env.replay_guide, Picker::backtracking());
                    deeper = replay_steps(env, ctx, steps.subspan(1), next, k + 1);
                }
                for (auto& path : deeper) found.push_back(std::move(path));
                // Counts combinations that passed this step's checks, even when nothing deeper
                // matched.
                matched_combinations += 1;
            }
        }
        // Undoes the attempt, including the shift, before the picker moves on; step_back returning
        // false ends the enumeration.
        anchor.restore(env);
        env.picker.step_forward();
        if (!env.picker.step_back()) break;
    }

    limits.deepest_step = std::max(limits.deepest_step, k);
    // Deeper steps finish first and the comparison is strict, so on a tie the step that finished
    // earlier stays the hotspot.
    if (matched_combinations > limits.hotspot_branching) {
        limits.hotspot_branching = matched_combinations;
        limits.hotspot_step = k;
        limits.hotspot_action = logged.action;
    }
    if (!found.empty()) return found;

    SoftProbeContext& probe = *ctx.probe;
    // The deepest violation wins: recursion unwinds from the end, so once step 5 has left
    // evidence, steps 4 and below are not probed.
    if (probing && (!probe.pending_violation || probe.pending_violation->step < k)) {
        auto result = soft_probe_step(env, ctx, logged, k);
        if (result && !result->second.empty() && (!probe.pending_violation || probe.pending_violation->step < k))
            probe.pending_violation = GuardEvidence{logged.action, result->first, result->second, k, true};
    }

    // The most specific cause is chosen: an assertion mismatch first, then the step budget, then a
    // missing pick's budget, and an unmatched action if none of these applies.
    ReplayFailure failure = ActionUnmatched{logged.action, k};
    if (local) {
        failure = std::move(*local);
    } else if (guide && guide->stats.step_budget_exceeded) {
        failure = StepReplayBudgetExceeded{logged.action, k, guide->step_budget};
    } else if (guide && !guide->stats.missing_pick_budget_exceeded.empty()) {
        failure = MissingPickBudgetExceeded{logged.action, guide->stats.missing_pick_budget_exceeded.front(), k,
                                            guide->per_pick_budget};
    }
    // Each dead end offers its failure to the shared record, including ones on branches beside a
    // path that matches elsewhere.
    keep_best_failure(*ctx.best_failure, std::move(failure));
    return {};
}

} // namespace tavix::engine::oracle::replay
