/*
 * Replays one logged run by searching the specification's nondeterministic choices for paths that
 * agree with it. Set-up compiles the expressions and binds constants from the domains; logged
 * arguments then become per-step pins that narrow the search. The loop tries the initial states,
 * and replay_steps follows the logged steps from there, writing failures, paths and probe findings
 * through pointers in the match context. After the loop those locals are turned into diagnostic
 * lines and the outcome. The evaluator's storage is shared by the environment and the interpreter,
 * so it must be configured before the search starts.
 */
#include "engine/oracle/replay/replay_one.hpp"

#include "engine/evaluator/analyses.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/ktf/writer.hpp"
#include "engine/oracle/diag/diag.hpp"
#include "engine/oracle/replay/logged_value.hpp"
#include "engine/oracle/replay/state_diff.hpp"
#include "engine/runtime/ktf_conversion.hpp"
#include "engine/runtime/values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace tavix::engine::oracle::replay {

using evaluator::Env;
using runtime::Value;

namespace {

// "[a, b]" with each name quoted.
std::string quoted_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) out += ", ";
        out += '"' + names[i] + '"';
    }
    return out + "]";
}

// Sorting comes first because std::unique removes only adjacent duplicates.
std::vector<std::string> sorted_unique(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

bool is_unit_variant(const Value& v) {
    return v.is(runtime::Kind::Variant) && v.variant_payload().payload.is(runtime::Kind::Tuple) &&
           v.variant_payload().payload.items().empty();
}

// Null when the entry has no definition or defines something other than an operator; callers skip
// such entries.
const ir::OpDef* opdef_of(const ir::LookupDefinition& entry) {
    const auto* decl = entry.definition();
    return decl == nullptr ? nullptr : decl->as<ir::OpDef>();
}

// Labels of the sum-type constructors without payload that the specification declares.
std::map<std::string, Value> unit_constructors(const ir::LookupTable& table) {
    // Recognises a constructor by its body, a "variant" application of a string label to an empty
    // "Tup". The operator's own name plays no part: the map is keyed by the label, which is what a
    // domain lists.
    std::map<std::string, Value> out;
    for (const auto& [key, entry] : table) {
        const auto* def = opdef_of(entry);
        if (def == nullptr) continue;
        const auto* app = def->expr.as<ir::TavixApp>();
        if (app == nullptr || app->opcode != "variant" || app->args.size() != 2) continue;
        const auto* label = app->args[0].as<ir::TavixStr>();
        const auto* payload = app->args[1].as<ir::TavixApp>();
        if (label == nullptr || payload == nullptr || payload->opcode != "Tup" || !payload->args.empty()) continue;
        out.insert_or_assign(label->value.str(), Value::unit_variant(label->value));
    }
    return out;
}

// Binds a constant for each domain that yields at least one value. The values are read either as
// constructor labels or through to_tavix_value, never as a mixture of the two readings within one
// domain.
void pin_constants(evaluator::Interpreter& interpreter, const DomainTable& domains,
                   const std::map<std::string, Value>& constructors, const std::string& label) {
    (void)label;
    for (const auto& [name, values] : domains) {
        std::vector<Value> set;
        // With constructors Red and Blue declared, ["Red", "Blue"] becomes a set of two variants,
        // while ["Red", "x"] fails the test and stays a set of plain strings. The check for an
        // empty list matters because all_of is true on one.
        const bool all_labels = !constructors.empty() && !values.empty() &&
                                std::all_of(values.begin(), values.end(), [&](const json::Json& v) {
                                    return v.is_string() && constructors.contains(v.get_ref<const std::string&>());
                                });
        if (all_labels) {
            for (const auto& v : values) set.push_back(constructors.at(v.get_ref<const std::string&>()));
        } else {
            // Values without a runtime counterpart are left out and the others still count.
            for (const auto& v : values)
                if (auto converted = to_tavix_value(v)) set.push_back(std::move(*converted));
        }
        Value as_set = Value::set_of(std::move(set));
        const std::size_t size = as_set.elements().size();
        // A domain that is empty, or of which nothing converted, leaves the constant as it was
        // instead of binding it to an empty set.
        if (size == 0) continue;
        // Tested on the finished set, so a domain written in the tag form is announced too,
        // although it did not take the label branch above.
        bool all_units = true;
        for (const auto& element : as_set.elements()) all_units = all_units && is_unit_variant(element);
        if (all_units)
            diag::line(fmt::format("[oracle] domain '{}' resolved to {} sum-type constructor(s) declared in the spec\n",
                                   name, size));
        interpreter.set_const_by_name(name, std::move(as_set));
    }
}

// When the step is a name or an application of a defined operator, gives that operator's body,
// going one level down and no further; otherwise the step expression itself. The reference points
// into `spec`.
const ir::TavixEx& resolved_step_expr(const io::ParsedTavix& spec) {
    std::optional<ir::IrId> id;
    if (const auto* name = spec.step.as<ir::TavixName>()) id = name->id;
    if (const auto* app = spec.step.as<ir::TavixApp>()) id = app->id;
    if (id)
        if (const auto* entry = spec.table.find(*id))
            if (const auto* def = opdef_of(*entry)) return def->expr;
    return spec.step;
}

// What the guidance phase must remember about a step for the final report; the pins themselves
// live in the evaluator's guidance object.
struct StepGuide {
    std::vector<std::string> wildcards;
};

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto now = std::chrono::steady_clock::now();
    if (now < start) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// A state's trace form without the step metadata the replay records in it ("mbt::..."
// fields): what a step wrote is told by the specification's own variables.
ktf::value::Value variables_of(const Value& state) {
    // Throws runtime::Panic when the state holds an operator; the caller in the resolved-path
    // section catches it.
    ktf::value::Value trace = runtime::to_ktf(state);
    if (!trace.is(ktf::value::Kind::Record)) return trace;
    std::vector<ktf::value::Record::Field> fields;
    for (const auto& [name, value] : trace.as_record())
        if (!name.starts_with("mbt::")) fields.emplace_back(name, value);
    return ktf::value::Value::record(ktf::value::Record::of(std::move(fields)));
}

std::string conjunct_list(const std::vector<std::uint64_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) out += ", ";
        out += std::to_string(ids[i]);
    }
    return out + "]";
}

} // namespace

// Runs the whole replay on the calling thread. `eager` asks for a verdict only: no soft guard
// sites are registered, the search stops at the first match and no paths are collected. `guided`
// turns logged arguments into pins and fills the guidance report; without it the logged names and
// values narrow nothing up front.
TraceOutcome replay_one_with_budgets(const io::ParsedTavix& spec, const std::string& label,
                                     std::span<const store::LoggedStep> steps,
                                     const std::optional<std::vector<std::string>>& action_taken_path,
                                     const DomainTable& domains, const ActionNameMap& action_name_map,
                                     const ReplayBudgets& budgets, bool eager, bool guided) {
    const auto start = std::chrono::steady_clock::now();

    // A. Set-up.
    Env env = Env::new_with_picker(evaluator::Picker::backtracking(), 0);
    evaluator::Storage& storage = *env.storage;
    storage.store_metadata = true;
    storage.record_actions = true;
    for (const auto& rule : spec.transition_rules) {
        // Several rules may share an action, so their ids accumulate: branches 1, 2 and 2, 3 give
        // 1, 2, 3. The lookup also creates an entry for an action whose rules list no branch.
        auto& ids = storage.guard_branch_ids_by_action[rule.action];
        for (std::int64_t id : rule.branch_ids) {
            ids.insert(static_cast<ir::IrId>(id));
            storage.guard_branch_ids.insert(static_cast<ir::IrId>(id));
        }
    }
    // Stays without droppable ids in an eager replay, which leaves soft_guard_sites untouched as
    // well.
    SoftProbeContext probe;
    if (!eager)
        for (const auto& rule : spec.transition_rules)
            for (const auto& conjunct : rule.guard_conjuncts)
                if (conjunct.droppable) probe.droppable.insert(static_cast<std::uint64_t>(conjunct.id));
    for (std::uint64_t id : probe.droppable) storage.soft_guard_sites.insert(static_cast<ir::IrId>(id));

    auto interpreter = evaluator::Interpreter::with_var_storage(spec.table, env.storage);
    const runtime::CompiledExpr init = interpreter.compile(spec.init);
    MatchContext ctx;
    ctx.step = interpreter.compile(spec.step);
    for (const auto& observation : spec.observations) ctx.observations.push_back(interpreter.compile(observation));
    storage.initialize_nondet_picks(interpreter.nondet_names);

    const auto constructors = unit_constructors(spec.table);
    pin_constants(interpreter, domains, constructors, label);

    // C. Candidates and aliases.
    std::vector<std::vector<std::string>> candidates;
    // From here on candidates[i], guidance[i] and step_guides[i] all belong to steps[i]; the
    // report below relies on that alignment.
    for (const auto& step : steps) candidates.push_back(candidates_for(action_name_map, step.action));
    evaluator::AlternativeAliases found_aliases;
    evaluator::record_alternative_aliases(resolved_step_expr(spec), spec.table, {}, found_aliases);
    const std::set<std::string> step_nondets(found_aliases.binding_names.begin(), found_aliases.binding_names.end());
    // Maps action, then parameter, to the step's pick. If the step picks x and passes it to Send
    // as parameter p, aliases["Send"]["p"] is "x", so a logged argument p of Send can pin x.
    AliasTable aliases;
    for (const auto& [action, params] : found_aliases.parameter_aliases)
        for (const auto& [param, pick] : params) aliases[action][param] = pick;

    // D. Guidance.
    std::vector<std::shared_ptr<evaluator::ReplayGuidance>> guidance;
    std::vector<StepGuide> step_guides;
    bool plain_arguments = false;
    std::uint64_t total = 0;
    std::uint64_t logged_args = 0;
    std::uint64_t pinned_names = 0;
    if (guided) {
        std::vector<std::string> not_convertible;
        std::vector<std::string> unmatched;
        for (const auto& step : steps) {
            // This count includes rejection markers, while `total` leaves them out: three
            // arguments with one marker add 3 here and 2 there.
            logged_args += step.arguments.size();
            // Remembers whether a step not logged as rejected carried arguments; otherwise the
            // later "pinned NOTHING" line would have no ground.
            if (!step.arguments.empty() && !is_rejected_step(step)) plain_arguments = true;
            for (const auto& arg : step.arguments)
                if (!is_rejection_marker(arg)) total += 1;
        }
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto& step = steps[i];
            StepGuide sg;
            std::vector<std::pair<std::string, Value>> direct;
            std::vector<std::pair<std::string, Value>> alias_pins;
            for (const auto& arg : step.arguments) {
                if (is_rejection_marker(arg)) continue;
                auto value = to_tavix_value(arg.value);
                // An argument without a runtime value adds no pin, so the pick it names stays open
                // to search. The step's wildcard list reports it.
                if (!value) {
                    not_convertible.push_back(arg.name);
                    sg.wildcards.push_back(arg.name);
                    continue;
                }
                const bool is_nondet = step_nondets.contains(arg.name);
                direct.emplace_back(arg.name, *value);
                // Two candidate actions may route the same parameter to the same pick; without
                // deduplication the value would be queued twice for that target.
                auto targets = sorted_unique(alias_targets(aliases, candidates[i], arg.name));
                for (const auto& target : targets) alias_pins.emplace_back(target, *value);
                // Only an argument that reaches the step neither by its own name nor by an alias
                // is listed as unmatched. Its direct pin is still entered and counts among the
                // pinned names.
                if (!is_nondet && targets.empty()) unmatched.push_back(arg.name);
            }
            // Aliases that disagree cancel out: p = 1 and q = 2 both leading to x leave x unpinned
            // by either, while p = 1 and q = 1 keep the pin. Choosing one of two different values
            // could hide a path that needs the other.
            std::set<std::string> conflicting;
            for (std::size_t a = 0; a < alias_pins.size(); ++a)
                for (std::size_t b = a + 1; b < alias_pins.size(); ++b)
                    if (alias_pins[a].first == alias_pins[b].first && !(alias_pins[a].second == alias_pins[b].second))
                        conflicting.insert(alias_pins[a].first);
            auto guide = std::make_shared<evaluator::ReplayGuidance>();
            for (auto& [name, value] : alias_pins)
                if (!conflicting.contains(name)) guide->pins.insert_or_assign(name, value);
            // Goes in after the alias pins so that an argument bearing the pick's own name wins:
            // with x = 3 logged and an alias giving x = 1, x is pinned to 3. It also settles a
            // pick whose aliases conflicted.
            for (auto& [name, value] : direct) guide->pins.insert_or_assign(name, value);
            // The logged action restricts the step to its candidates unless an action-taken path
            // was supplied; then no restriction is set here.
            if (!action_taken_path) guide->allowed_actions = candidates[i];
            guide->per_pick_budget = budgets.unguided_step_budget;
            guide->step_budget = budgets.step_replay_budget;
            pinned_names += guide->pins.size();
            // The guide is shared and not copied, because the search records its statistics in it
            // and they are read back from this vector afterwards.
            guidance.push_back(std::move(guide));
            step_guides.push_back(std::move(sg));
        }
        // Both lists still hold one entry per argument here, and no argument is in both: of 5
        // arguments, 1 not convertible and 1 unmatched print 3/5. Names are deduplicated only for
        // the lines that follow.
        diag::line(fmt::format("[oracle] guidance for \"{}\": {}/{} logged args pin a step nondet\n", label,
                               total - std::min<std::uint64_t>(total, not_convertible.size() + unmatched.size()),
                               total));
        for (const auto& name : sorted_unique(not_convertible))
            diag::line(fmt::format("[oracle] guidance for \"{}\": arg \"{}\" not convertible, treating as wildcard\n",
                                   label, name));
        if (auto names = sorted_unique(unmatched); !names.empty())
            diag::line(fmt::format("[oracle] guidance for \"{}\": logged arg(s) {} name neither a `step` nondet nor a "
                                   "parameter of any candidate action — they stay wildcards and the picks they would "
                                   "have pinned are explored by bounded search\n",
                                   label, quoted_list(names)));
    }

    // E. The branch search.
    SearchLimits limits;
    // The time budget starts here, so compiling and building the guidance do not use it up; the
    // elapsed time printed later counts from entry.
    limits.deadline = std::chrono::steady_clock::now() + kReplayTimeBudget;
    limits.branch_budget = budgets.replay_branch_budget;
    limits.stop_at_first_match = eager;
    std::optional<ReplayFailure> best_failure;
    PathCollector collector;
    // A copy, because the report still reads `candidates` after the search.
    ctx.candidates = candidates;
    ctx.aliases = &aliases;
    // Null switches the guidance off for the search, as null `paths` does for path collection. The
    // other pointers refer to locals of this function, which therefore must be declared outside
    // the loop and outlive it.
    ctx.guidance = guided ? &guidance : nullptr;
    ctx.action_taken_path = &action_taken_path;
    ctx.best_failure = &best_failure;
    ctx.limits = &limits;
    ctx.paths = eager ? nullptr : &collector;
    ctx.probe = &probe;

    TraceOutcome outcome;
    // Taken before the first initial state and restored after each one, so that a later choice
    // starts from the same environment and not from where the previous search ended.
    const Anchor anchor = Anchor::capture(env);
    for (;;) {
        if (limits.stopped()) break;
        // An initial choice costs one branch even when init then evaluates to false.
        if (!limits.take_branch()) break;
        storage.clear_metadata();
        if (eval_bool(env, init)) {
            env.shift();
            Firing firing;
            // Observations that already hold initially are recorded with state index 0. Logged
            // step i leads from state i to state i + 1.
            for (std::uint32_t j : first_fired_observations(env, ctx.observations, {})) firing.emplace_back(j, 0);
            for (auto& family : replay_steps(env, ctx, steps, firing, 0))
                add_matched_family(outcome.matched_families, std::move(family));
        }
        anchor.restore(env);
        env.picker.step_forward();
        // Moves to an untried choice; when none remains the search is exhausted and the ceiling is
        // still None.
        if (!env.picker.step_back()) break;
    }
    const bool matched = outcome.matched();

    // F. Lines after the search.
    const std::uint64_t elapsed = elapsed_ms(start);
    // A ceiling can be hit after a match was found. The outcome then stays matched, and this line
    // and the search figures tell that the search was cut short.
    if (limits.ceiling != Ceiling::None) {
        const std::string ceiling = limits.ceiling == Ceiling::BranchBudget
                                        ? fmt::format("branch budget {}", limits.branch_budget)
                                        : fmt::format("{}s time budget", kReplayTimeBudget.count());
        diag::line(fmt::format("[oracle] \"{}\": replay ABORTED at the {} after {} branches in {}ms — search forks "
                               "exponentially; worst fork: logged step {} \"{}\" matched ~{} spec paths. {}\n",
                               label, ceiling, limits.branches, elapsed, limits.hotspot_step, limits.hotspot_action,
                               limits.hotspot_branching,
                               matched ? "A matching path WAS found; the extra branches are redundant search."
                                       : "No matching path was found before the ceiling was hit."));
    }
    if (!guided) {
        diag::line(fmt::format("[oracle] \"{}\": unguided replay in {}ms\n", label, elapsed));
    } else {
        evaluator::GuidanceStats sum;
        for (const auto& guide : guidance) sum.absorb(guide->stats);
        diag::line(fmt::format("[oracle] \"{}\": guided replay in {}ms — {} picks pinned, {} rejected, {} unsupported, "
                               "{} actions pruned\n",
                               label, elapsed, sum.pinned_count, sum.rejected_count, sum.unsupported_count,
                               sum.pruned));
        // The same pick can be rejected again on many branches; one line per pick and domain is
        // enough.
        const auto rejected = dedup_pairs(sum.rejected_in);
        for (const auto& [pick, domain] : rejected)
            diag::line(fmt::format("[oracle] \"{}\": logged value for '{}' is NOT in the set the spec picks it from "
                                   "({}) — the argument name matched, the value did not.\n",
                                   label, pick, domain));
        // Stays silent when a value was rejected, since the line above already explains why that
        // argument did not pin.
        if (rejected.empty() && sum.pinned_count == 0 && plain_arguments)
            diag::line(fmt::format("[oracle] \"{}\": guidance pinned NOTHING — every nondet pick was explored by "
                                   "bounded search. Logged arg names must match either a `step` nondet or a parameter "
                                   "of the action they are logged for.\n",
                                   label));
        GuidanceReport report;
        report.logged_args = logged_args;
        report.pinned_names = pinned_names;
        report.picks_pinned = sum.pinned_count;
        report.picks_rejected = sum.rejected_count;
        report.picks_unsupported = sum.unsupported_count;
        report.picks_missing = sum.missing_pick_count;
        report.explored = sum.explored;
        report.actions_pruned = sum.pruned;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto& stats = guidance[i]->stats;
            StepGuidanceSummary s;
            s.logged_action = steps[i].action;
            s.candidates = candidates[i];
            for (const auto& arg : steps[i].arguments) s.logged_args.push_back(arg.name);
            // The search may visit a step many times, so its name lists can repeat an entry; the
            // counts in the report are taken from the counters instead.
            s.pinned = dedup(stats.pinned);
            s.rejected = dedup(stats.rejected);
            s.rejected_in = dedup_pairs(stats.rejected_in);
            s.unsupported = dedup(stats.unsupported);
            s.missing = dedup(stats.missing_pick);
            s.budget_exceeded = dedup(stats.missing_pick_budget_exceeded);
            s.wildcards = step_guides[i].wildcards;
            s.step = i;
            s.explored = stats.explored;
            s.step_budget_exceeded = stats.step_budget_exceeded;
            report.steps.push_back(std::move(s));
        }
        outcome.guidance = std::move(report);
    }

    // G. The failure.
    if (!matched) {
        // A ceiling takes precedence over the best failure. A mismatch kept at step 4 shows only
        // how far the tried paths came, and an unfinished search cannot rule out that another path
        // matches.
        if (limits.ceiling != Ceiling::None)
            outcome.failure =
                ExplorationBudgetExceeded{limits.hotspot_action, limits.branch_budget,     limits.branches,
                                          limits.hotspot_step,   limits.hotspot_branching, limits.deepest_step};
        else
            outcome.failure = std::move(best_failure);
    }

    // H. Resolved paths.
    if (!eager) {
        // Parameter names by action, looked up for the action that fired. An action whose body is
        // no lambda gets an empty list.
        std::map<std::string, std::vector<std::string>> action_params;
        for (const auto& [key, entry] : spec.table) {
            const auto* def = opdef_of(entry);
            if (def == nullptr || def->qualifier != ir::OpQualifier::Action) continue;
            std::vector<std::string> params;
            if (const auto* lambda = def->expr.as<ir::TavixLambda>())
                for (const auto& p : lambda->params) params.push_back(p.name.str());
            action_params.insert_or_assign(def->name.str(), std::move(params));
        }
        for (const PathRecord& record : collector) {
            // A complete path has the initial state plus one state per step, and as many action
            // records: 3 logged steps need 4 of both. The check also keeps the indexing by i + 1
            // below within bounds.
            if (record.states.size() != steps.size() + 1 || record.actions.size() != steps.size() + 1) continue;
            ResolvedPath path;
            for (const auto& [observation, state] : record.firing) {
                path.family.push_back(observation);
                path.fired_at.push_back(state);
            }
            for (std::size_t i = 0; i < steps.size(); ++i) {
                const auto& logged = steps[i];
                // Record 0 belongs to the initial state, so logged step i is found at i + 1.
                const evaluator::ActionRecord& action = record.actions[i + 1];
                ResolvedStep rs;
                rs.action = action.action;
                rs.logged_action = logged.action;
                if (auto it = action_params.find(action.action); it != action_params.end())
                    rs.action_params = it->second;
                // Aliases are looked up under the action that fired, since the logged name may
                // stand for several.
                const auto alias_it = aliases.find(action.action);
                for (const auto& [name, value] : action.nondet_picks) {
                    // Decided by names alone: a logged argument has the pick's name, or is a
                    // parameter of the fired action that aliases it.
                    bool pinned = false;
                    for (const auto& arg : logged.arguments) {
                        if (arg.name == name) pinned = true;
                        if (alias_it != aliases.end())
                            if (auto t = alias_it->second.find(arg.name);
                                t != alias_it->second.end() && t->second == name)
                                pinned = true;
                    }
                    rs.picks.push_back(ResolvedPick{name, ktf::to_json(value), pinned});
                }
                // The set gives sorted, distinct paths, so equal writes give equal keys: Send
                // writing b and a yields "Send|a,b". When nothing differs, or a state has no trace
                // form, the key is "Send|".
                std::set<std::string> written;
                try {
                    collect_diff_paths("", variables_of(record.states[i]), variables_of(record.states[i + 1]), written);
                } catch (const runtime::Panic&) {
                    // A state holding an operator has no trace form; nothing to compare.
                }
                rs.state_paths_written.assign(written.begin(), written.end());
                rs.assertions = logged.assertions;
                rs.variant_key = action.action + "|";
                for (std::size_t p = 0; p < rs.state_paths_written.size(); ++p) {
                    if (p != 0) rs.variant_key += ',';
                    rs.variant_key += rs.state_paths_written[p];
                }
                rs.transition_rule_id = action.transition_rule_id;
                rs.step = i;
                path.steps.push_back(std::move(rs));
            }
            outcome.resolved_paths.push_back(std::move(path));
        }
    }

    // I. Guard evidence.
    outcome.guard_evidence = std::move(probe.guard_evidence);
    // The pending violation becomes evidence only when no path matched; a match explains the run
    // with all guards in force, and the finding is dropped.
    if (probe.pending_violation && !matched) {
        const GuardEvidence& v = *probe.pending_violation;
        diag::line(fmt::format("[oracle] \"{}\": logged step {} \"{}\" only fires with guard conjunct(s) {} "
                               "soft-stripped — candidate contract violation\n",
                               label, v.step, v.action, conjunct_list(v.conjuncts)));
        outcome.guard_evidence.push_back(v);
    }

    // J. The outcome.
    outcome.allowed_rejections = std::move(probe.allowed_rejections);
    // Filled for every replay, matched or not, so a caller can judge how much of the search space
    // was covered.
    outcome.search =
        SearchStats{limits.hotspot_action,    limits.branches,     limits.branch_budget, limits.hotspot_step,
                    limits.hotspot_branching, limits.deepest_step, limits.ceiling};
    return outcome;
}

} // namespace tavix::engine::oracle::replay
