#include "engine/slots/tests/differential.hpp"

#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/slots/codec.hpp"
#include "engine/slots/inference.hpp"
#include "engine/slots/program.hpp"

#include <array>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace tavix::engine::slots::testing {

namespace {

using evaluator::Env;
using evaluator::Interpreter;
using runtime::CompiledExpr;
using runtime::FastPaths;
using State = std::vector<std::optional<Value>>;

FastPaths all_off() {
    static_assert(std::is_trivially_copyable_v<FastPaths>);
    FastPaths paths;
    std::memset(static_cast<void*>(&paths), 0, sizeof paths);
    return paths;
}

// What a general evaluation gave: a Boolean, or an error (a panic counts as one).
struct Outcome {
    bool error = false;
    bool value = false;
    std::string text;
};

// The general side: the closures compiled over one environment with a backtracking picker.
struct General {
    Env env = Env::new_with_picker(evaluator::Picker::backtracking(), 0);
    Interpreter in;
    CompiledExpr init, step;
    std::vector<CompiledExpr> invariants, observations, constraints;
    std::vector<VariableName> vars;
    std::vector<evaluator::VariableRegisterRef> current, next;

    explicit General(const io::ParsedTavix& p) : in(Interpreter::with_var_storage(p.table, env.storage)) {
        init = in.compile(p.init);
        step = in.compile(p.step);
        for (const auto& e : p.invariants) invariants.push_back(in.compile(e));
        for (const auto& e : p.observations) observations.push_back(in.compile(e));
        for (const auto& e : p.state_constraints) constraints.push_back(in.compile(e));
        vars = storage_variables(*env.storage);
        for (const VariableName& v : vars) {
            current.push_back(env.storage->vars.at(v.key));
            next.push_back(env.storage->next_vars.at(v.key));
        }
    }
    nondet::BacktrackingPicker& picker() { return *env.picker.as_backtracking(); }
    void load(const State& s) {
        for (std::size_t i = 0; i < current.size(); ++i) current[i]->set_general(s[i]);
        for (auto& r : next) r->set_general(std::nullopt);
        for (auto& cell : env.storage->caches) cell->reset();
        env.storage->memo_chose = false;
    }
    Outcome run(const CompiledExpr& e) {
        Outcome o;
        try {
            runtime::EvalResult r = (*e)(env);
            if (!r) {
                o.error = true;
                o.text = r.error().text();
            } else if (!r->is(runtime::Kind::Bool)) {
                o.error = true;
                o.text = "not a Boolean";
            } else {
                o.value = r->bool_value();
            }
        } catch (const std::exception& ex) {
            o.error = true;
            o.text = ex.what();
        }
        return o;
    }
    State successor() const {
        State s;
        for (const auto& r : next) s.push_back(r->whole());
        return s;
    }
};

// One evaluation of an action by the general closures, as the comparisons replay it: its outcome,
// the successor it gave, the choice points after it, and whether the picker had another
// combination once it stepped back.
struct Combination {
    Outcome outcome;
    State successor; // where the outcome is true
    nondet::BacktrackingPicker picker;
    bool more = false;
};

// Every combination of one action's choices from `state`, up to the first that errs or is false
// and past the last: what the general side gives whatever the slot side does, so that the slot
// programs of several layouts are compared with one general evaluation of each state.
std::vector<Combination> general_combinations(General& g, const CompiledExpr& general, const State& state) {
    std::vector<Combination> out;
    g.env.picker = evaluator::Picker::backtracking();
    for (;;) {
        g.load(state);
        Combination c;
        c.outcome = g.run(general);
        const bool gave = c.outcome.value && !c.outcome.error;
        if (gave) c.successor = g.successor();
        c.picker = g.picker();
        if (gave) {
            g.picker().step_forward();
            c.more = g.picker().step_back();
        }
        out.push_back(std::move(c));
        if (!gave || !out.back().more) return out;
    }
}

// The general side of each explored state, evaluated once, where the exploration or a comparison
// first asks for it: the exploration takes its successors from the same combinations the
// comparisons replay. A reference it gives stays valid until the next state is asked for.
struct GeneralRecord {
    General& g;
    std::optional<std::vector<Combination>> init;
    std::vector<std::optional<std::vector<Combination>>> steps;
    // Per state, the judgements of the invariants, observations and state constraints.
    std::vector<std::array<std::vector<std::optional<Outcome>>, 3>> judged;

    explicit GeneralRecord(General& general) : g(general) {}

    const std::vector<Combination>& initial(const State& none) {
        if (!init) init = general_combinations(g, g.init, none);
        return *init;
    }
    const std::vector<Combination>& step(std::size_t at, const State& s) {
        if (at >= steps.size()) {
            steps.resize(at + 1);
            judged.resize(at + 1);
        }
        if (!steps[at]) steps[at] = general_combinations(g, g.step, s);
        return *steps[at];
    }
    const Outcome& judgement(std::size_t at, const State& s, std::size_t kind, std::size_t i) {
        const std::vector<CompiledExpr>& general = kind == 0   ? g.invariants
                                                   : kind == 1 ? g.observations
                                                               : g.constraints;
        if (at >= judged.size()) judged.resize(at + 1);
        std::vector<std::optional<Outcome>>& row = judged[at][kind];
        if (row.empty()) row.resize(general.size());
        if (!row[i]) {
            g.env.picker = evaluator::Picker::backtracking();
            g.load(s);
            row[i] = g.run(general[i]);
        }
        return *row[i];
    }
};

Value key_of(const State& s) {
    std::vector<Value> parts;
    for (const auto& v : s) parts.push_back(v ? Value::tuple_of({*v}) : Value::unit());
    return Value::tuple_of(std::move(parts));
}

std::string choices_text(const nondet::BacktrackingPicker& p) {
    std::string out = "position " + std::to_string(p.position()) + ":";
    for (std::size_t i = 0; i < p.choice_count(); ++i) {
        const nondet::Choice c = p.choice(i);
        out += " " + std::to_string(c.indexes.normal_index()) + "/" + std::to_string(c.indexes.normal_bound()) +
               (c.exhausted ? "x" : "");
    }
    return out;
}

// The choice points as `choices_text` shows them, compared without writing them out: the
// position, then each choice's index, bound and whether it is exhausted.
bool same_choices(const nondet::BacktrackingPicker& a, const nondet::BacktrackingPicker& b) {
    if (a.position() != b.position() || a.choice_count() != b.choice_count()) return false;
    for (std::size_t i = 0; i < a.choice_count(); ++i) {
        const nondet::Choice x = a.choice(i);
        const nondet::Choice y = b.choice(i);
        if (x.indexes.normal_index() != y.indexes.normal_index() ||
            x.indexes.normal_bound() != y.indexes.normal_bound() || x.exhausted != y.exhausted)
            return false;
    }
    return true;
}

bool same_records(const nondet::BacktrackingPicker& a, const nondet::BacktrackingPicker& b) {
    if (a.position() != b.position() || a.choice_count() != b.choice_count()) return false;
    for (std::size_t i = 0; i < a.choice_count(); ++i)
        if (!(a.choice(i) == b.choice(i))) return false;
    return true;
}

// The choice points after a false evaluation, which ends the step's level: nothing reads them
// before the level goes, and the step's top may stop at its choice whose last alternative it told
// false, asking nothing more. Then the slot side's points are the general side's first ones, the
// last of them the alternatives' point at its last value (not taken past it, so not given away),
// the position just past them, and every general point after them given away.
bool same_records_at_end(const nondet::BacktrackingPicker& slot, const nondet::BacktrackingPicker& general) {
    if (same_records(slot, general)) return true;
    const std::size_t n = slot.choice_count();
    if (n == 0 || n >= general.choice_count() || slot.position() != n) return false;
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (!(slot.choice(i) == general.choice(i))) return false;
    const nondet::Choice last = slot.choice(n - 1), want = general.choice(n - 1);
    if (last.exhausted || !want.exhausted || !(last.indexes == want.indexes) || !nondet::is_max(last.indexes))
        return false;
    for (std::size_t i = n; i < general.choice_count(); ++i)
        if (!general.choice(i).exhausted) return false;
    return true;
}

const char* why_name(LeaveWhy w) {
    switch (w) {
    case LeaveWhy::Precondition:
        return "precondition";
    case LeaveWhy::Overflow:
        return "overflow";
    case LeaveWhy::Error:
        return "error";
    case LeaveWhy::Misfit:
        return "misfit";
    case LeaveWhy::Unsupported:
        break;
    }
    return "unsupported";
}

// What each IR node is, by its id, to name the constructs the slot closures left at.
void index_nodes(const ir::TavixEx& e, std::unordered_map<ir::IrId, std::string>& out) {
    switch (e.kind()) {
    case ir::ExprKind::App: {
        const auto& app = *e.as<ir::TavixApp>();
        out.emplace(app.id, app.opcode.str());
        for (const auto& a : app.args) index_nodes(a, out);
        return;
    }
    case ir::ExprKind::Let: {
        const auto& let = *e.as<ir::TavixLet>();
        out.emplace(let.id, "let");
        index_nodes(let.opdef->expr, out);
        index_nodes(*let.expr, out);
        return;
    }
    case ir::ExprKind::Lambda:
        out.emplace(e.id(), "lambda");
        index_nodes(*e.as<ir::TavixLambda>()->expr, out);
        return;
    case ir::ExprKind::Name:
        out.emplace(e.id(), "name " + e.as<ir::TavixName>()->name.str());
        return;
    default:
        out.emplace(e.id(), "literal");
        return;
    }
}

struct Comparison {
    const SlotProgram* program_;
    Tally& t;
    const SlotProgram& program() const { return *program_; }

    const std::unordered_map<ir::IrId, std::string>& nodes;

    void count_leave(const Leave& l) {
        ++t.why[why_name(l.why)];
        auto it = nodes.find(l.site);
        const std::string construct = it == nodes.end() ? "?" : it->second;
        ++t.left_at[std::string(why_name(l.why)) + " " + construct + " @" + std::to_string(l.site)];
        if (l.why != LeaveWhy::Unsupported) return;
        ++t.uncovered;
        ++t.uncovered_at[construct];
    }

    void mismatch(std::string text) {
        if (t.mismatches.size() < 8) t.mismatches.push_back(std::move(text));
    }

    // Every combination of one action's choices from `state` (`from` its slot words).
    // The general successors of one state, with the choice points after each evaluation that
    // gave one, for the cursor's walk; `clean` while the general closure erred nowhere and the
    // slot closures left nowhere. A successor's slot words in the program's layout are encoded
    // once, where a comparison first asks for them (the step and both walks of the cursor compare
    // the same successors), and again only where the layout has widened since.
    struct Successor {
        State values;
        // The choice points after the evaluation that gave it: the state's general record's,
        // which outlives the state's comparisons.
        const nondet::BacktrackingPicker* choices;
        struct Encoded {
            LayoutRef layout;
            SlotState words;
            std::uint32_t misfit; // the first variable that does not fit, or the variables' count
        };
        std::optional<Encoded> encoded = {};
    };

    const Successor::Encoded& encoded(Successor& want) {
        if (!want.encoded || !(want.encoded->layout == program().layout)) {
            SlotState words(program().layout);
            auto misfit = static_cast<std::uint32_t>(want.values.size());
            for (std::uint32_t i = 0; i < want.values.size(); ++i)
                if (want.values[i] && encode(words, i, want.values[i])) {
                    misfit = i;
                    break;
                }
            want.encoded.emplace(Successor::Encoded{program().layout, std::move(words), misfit});
        }
        return *want.encoded;
    }

    // The slot words the general successor has, variable by variable, against the slot one.
    bool same_successor(const Journal& journal, const SlotState& got, Successor& successor, std::string& why) {
        const State& want = successor.values;
        const Successor::Encoded& e = encoded(successor);
        const SlotState& expected = e.words;
        for (std::uint32_t i = 0; i < want.size(); ++i) {
            const Variable& v = program().layout->variables()[i];
            if (journal.is_assigned(i) != want[i].has_value()) {
                why = "variable " + v.name.str() + (want[i] ? " assigned by general only" : " assigned by slots only");
                return false;
            }
            if (!want[i]) continue;
            if (i == e.misfit) {
                why = "general successor does not fit at " + v.name.str();
                return false;
            }
            for (std::uint32_t w = 0; w < v.words; ++w)
                if (program().layout->general_index(v.offset + w) != Layout::kNotGeneral
                        ? !(got.general(v.offset + w) == expected.general(v.offset + w))
                        : got.words()[v.offset + w] != expected.words()[v.offset + w]) {
                    why = "variable " + v.name.str() + " differs at word " + std::to_string(w);
                    return false;
                }
        }
        return true;
    }

    // Whether `successor`'s words were encoded in `layout` with every variable present and none
    // misfitting (an absent variable is skipped by `encoded` but misfits one that is not optional).
    static bool fits_whole(const Successor& successor, const LayoutRef& layout) {
        if (!successor.encoded || !(successor.encoded->layout == layout)) return false;
        if (successor.encoded->misfit != successor.values.size()) return false;
        for (const auto& v : successor.values)
            if (!v) return false;
        return true;
    }

    std::vector<Successor> general_successors;
    bool clean = true;

    void action(const SlotAction& slot, const std::vector<Combination>& general, const SlotState& from,
                const std::string& what) {
        general_successors.clear();
        clean = true;
        nondet::BacktrackingPicker sp;
        Journal journal;
        Scratch scratch;
        for (const Combination& gc : general) {
            ++t.combinations;
            SlotState next = from;
            journal.start(program().layout->variables().size());
            Frame frame{&from, &next, &journal, &sp, &scratch, {}};
            const Answer a = slot.evaluate(frame);
            const Outcome& o = gc.outcome;
            if (a == Answer::Leave || o.error) clean = false;
            if (o.value && !o.error) general_successors.push_back(Successor{gc.successor, &gc.picker});
            if (a == Answer::Leave) {
                ++t.left;
                count_leave(frame.leave);
                const bool fine = frame.leave.why == LeaveWhy::Unsupported || o.error ||
                                  (frame.leave.why == LeaveWhy::Misfit && o.value);
                if (!fine)
                    mismatch(what + ": slots left (" + why_name(frame.leave.why) + ") where general gave " +
                             (o.value ? "true" : "false"));
                sp = gc.picker;
            } else {
                const bool answer = a == Answer::True;
                if (o.error) {
                    mismatch(what + ": general erred (" + o.text + ") where slots answered " +
                             (answer ? "true" : "false"));
                    return;
                }
                if (answer != o.value) {
                    mismatch(what + ": slots answered " + std::string(answer ? "true" : "false") + ", general " +
                             (o.value ? "true" : "false"));
                    return;
                }
                if (!(answer ? same_records(sp, gc.picker) : same_records_at_end(sp, gc.picker))) {
                    mismatch(what + ": choices differ: slots " + choices_text(sp) + ", general " +
                             choices_text(gc.picker));
                    return;
                }
                if (answer) {
                    std::string why;
                    if (!same_successor(journal, next, general_successors.back(), why)) {
                        mismatch(what + ": successor differs: " + why);
                        return;
                    }
                    ++t.successors;
                }
            }
            if (o.error || !o.value) return;
            sp.step_forward();
            if (sp.step_back() != gc.more) {
                mismatch(what + ": the pickers step back differently");
                return;
            }
            if (!gc.more) return;
        }
    }

    // The cursor from the state's first combination: every successor handed to `emit`, which
    // answers `Next` (committing the level and putting it back in progress, as the search does),
    // against the general successors in order, with the same choice points at each.
    // With `stop_every` n, every n-th successor answers `Stop` (a new state the search expands):
    // the walk ends there, and the step goes on from its top after `step_back`, the recorded
    // points replayed.
    void cursor(const SlotAction& slot, const SlotState& from, const std::string& what, std::size_t stop_every) {
        if (!slot.resumable() || !clean) return;
        ++t.cursor_states;
        nondet::BacktrackingPicker sp;
        Journal journal;
        Scratch scratch;
        struct Seen {
            Comparison* self;
            std::size_t at = 0;
            std::size_t stop_every = 0;
            bool failed = false;
            std::string what;
        } seen{this, 0, stop_every, false, what};
        const Emit emit{[](void* context, Frame& f) {
                            Seen& s = *static_cast<Seen*>(context);
                            Comparison& c = *s.self;
                            if (s.failed) return Emitted::Stop;
                            if (s.at >= c.general_successors.size()) {
                                c.mismatch(s.what + ": the cursor gives more successors than the general step");
                                s.failed = true;
                                return Emitted::Stop;
                            }
                            Successor& want = c.general_successors[s.at++];
                            std::string why;
                            if (!c.same_successor(*f.journal, *f.next, want, why)) {
                                c.mismatch(s.what + ": cursor successor " + std::to_string(s.at) + " differs: " + why);
                                s.failed = true;
                                return Emitted::Stop;
                            }
                            if (!same_choices(*f.picker, *want.choices)) {
                                c.mismatch(s.what + ": cursor choices " + choices_text(*f.picker) + ", general " +
                                           choices_text(*want.choices));
                                s.failed = true;
                                return Emitted::Stop;
                            }
                            ++c.t.cursor_successors;
                            if (s.stop_every != 0 && s.at % s.stop_every == 0) return Emitted::Stop;
                            f.picker->step_forward();
                            f.picker->uncommit();
                            return Emitted::Next;
                        },
                        &seen};
        for (;;) {
            SlotState next = from;
            journal.start(program().layout->variables().size());
            Frame frame{&from, &next, &journal, &sp, &scratch, {}};
            const Enumerated e = slot.enumerate(frame, emit);
            if (seen.failed) return;
            if (e == Enumerated::Leave) {
                mismatch(what + ": the cursor left");
                return;
            }
            if (e == Enumerated::Done) break;
            // Stopped: the level entered, then stepped back to.
            sp.step_forward();
            if (!sp.step_back()) break;
        }
        if (seen.at != general_successors.size())
            mismatch(what + ": the cursor gave " + std::to_string(seen.at) + " successors, the general step " +
                     std::to_string(general_successors.size()));
    }

    void predicates(const std::vector<std::optional<SlotPredicate>>& slots, GeneralRecord& general, std::size_t at,
                    const State& state, std::size_t kind, const SlotState& from, const std::string& what) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i]) continue;
            ++t.predicates;
            nondet::BacktrackingPicker sp;
            Journal journal;
            Scratch scratch;
            Frame frame{&from, nullptr, &journal, &sp, &scratch, {}};
            const Answer a = slots[i]->evaluate(frame, from);
            const Outcome& o = general.judgement(at, state, kind, i);
            if (a == Answer::Leave) {
                ++t.predicate_left;
                if (frame.leave.why == LeaveWhy::Unsupported) ++t.predicate_uncovered;
                count_leave(frame.leave);
                if (frame.leave.why != LeaveWhy::Unsupported && !o.error)
                    mismatch(what + " " + std::to_string(i) + ": slots left where general answered");
                continue;
            }
            if (o.error || (a == Answer::True) != o.value)
                mismatch(what + " " + std::to_string(i) + ": slots answered " + (a == Answer::True ? "true" : "false") +
                         ", general " +
                         (o.error   ? o.text
                          : o.value ? "true"
                                    : "false"));
        }
    }
};

} // namespace

std::vector<std::string> general_paths(const Layout& layout) {
    std::vector<std::string> out;
    const std::function<void(NodeId, const std::string&)> walk = [&](NodeId id, const std::string& path) {
        const Node& n = layout.node(id);
        switch (n.kind) {
        case NodeKind::General:
            out.push_back(path);
            return;
        case NodeKind::Record:
            for (std::size_t i = 0; i < n.children.size(); ++i)
                walk(n.children[i], path + "." + std::string(layout.texts().value(n.fields[i]).text().view()));
            return;
        case NodeKind::Tuple:
            for (std::size_t i = 0; i < n.children.size(); ++i) walk(n.children[i], path + "." + std::to_string(i + 1));
            return;
        case NodeKind::Variant:
            walk(n.children[0], path + ".payload");
            return;
        case NodeKind::Map:
        case NodeKind::List:
            walk(n.children[0], path + "[]");
            return;
        default:
            return;
        }
    };
    for (const Variable& v : layout.variables()) walk(v.root, std::string(v.name.view()));
    return out;
}

std::vector<Tally> compare(const io::ParsedTavix& parsed, std::size_t max_states,
                           const std::vector<std::size_t>& pre_passes) {
    const runtime::ScopedFastPaths off(all_off());
    General g(parsed);

    // Each layout: of the search's pre-pass, or (below) of every state explored.
    std::vector<std::unique_ptr<Learner>> learners;
    for (const std::size_t pre_pass : pre_passes) {
        learners.push_back(std::make_unique<Learner>(g.vars, std::make_shared<LayoutFamily>()));
        learners.back()->texts_of(parsed);
        if (pre_pass > 0) learn_by_exploring(*learners.back(), g.env, g.init, g.step, pre_pass);
    }

    // The general exploration: its states, breadth first, each state's step evaluated once (the
    // comparisons below replay the same combinations).
    GeneralRecord general(g);
    std::vector<State> states;
    std::unordered_set<Value, runtime::TransientValueHash> seen;
    std::deque<State> frontier;
    const auto gave = [](const Combination& c) { return c.outcome.value && !c.outcome.error; };
    {
        const State none(g.vars.size());
        for (const Combination& c : general.initial(none))
            if (gave(c)) frontier.push_back(c.successor);
        while (!frontier.empty() && states.size() < max_states) {
            State s = std::move(frontier.front());
            frontier.pop_front();
            if (!seen.insert(key_of(s)).second) continue;
            states.push_back(s);
            for (const Combination& c : general.step(states.size() - 1, states.back()))
                if (gave(c)) frontier.push_back(c.successor);
        }
    }

    std::unordered_map<ir::IrId, std::string> nodes;
    for (const ir::TavixEx* e : {&parsed.init, &parsed.step}) index_nodes(*e, nodes);
    for (const auto* list : {&parsed.invariants, &parsed.observations, &parsed.state_constraints})
        for (const ir::TavixEx& e : *list) index_nodes(e, nodes);
    for (const auto& [id, entry] : parsed.table)
        if (const ir::TavixDeclaration* d = entry.definition())
            if (const ir::OpDef* def = d->as<ir::OpDef>()) index_nodes(def->expr, nodes);

    const State none(g.vars.size());
    std::vector<Tally> tallies(pre_passes.size());
    for (std::size_t k = 0; k < pre_passes.size(); ++k) {
        const std::size_t pre_pass = pre_passes[k];
        Tally& t = tallies[k];
        Learner& learner = *learners[k];
        if (pre_pass == 0) {
            for (const State& s : states) learner.observe(s);
            for (const State& s : frontier) learner.observe(s);
        }
        LayoutRef layout = learner.layout();
        auto program = std::make_unique<SlotProgram>(compile(parsed, layout));

        Comparison c{program.get(), t, nodes, {}, true};
        if (program->init) {
            const SlotState empty(layout);
            c.action(*program->init, general.initial(none), empty, "init");
        }
        // A state in the layout's words, widening it (and compiling the slot program again) where
        // it does not fit, as the search does (a bounded number of times: every widening grows a
        // capacity or makes a node general); false where it does not fit in the end.
        const auto hold = [&](const State& s, SlotState& out) {
            for (int round = 0; round < 256; ++round) {
                out = SlotState(layout);
                const std::optional<Misfit> m = encode_all(out, s);
                if (!m) return true;
                if (pre_pass == 0) return false;
                Widened w = widen(layout, *m, s[m->variable]);
                ++t.widenings;
                if (w.layout != layout) {
                    layout = w.layout;
                    program = std::make_unique<SlotProgram>(compile(parsed, layout));
                    c.program_ = program.get();
                }
            }
            return false;
        };
        for (std::size_t at = 0; at < states.size(); ++at) {
            const State& s = states[at];
            SlotState from(layout);
            if (!hold(s, from)) {
                ++t.unencoded;
                continue;
            }
            ++t.states;
            c.action(*program->step, general.step(at, s), from, "step");
            // The search encodes each successor the general step gives, widening the layout where
            // one does not fit (the slot closures left as a misfit there). A successor the step's
            // comparison encoded whole in this very layout fits it: the layout's lists and tables
            // only grow, so encoding it again would find what it found then.
            const std::uint32_t version = layout->version();
            for (const auto& succ : c.general_successors) {
                if (Comparison::fits_whole(succ, layout)) continue;
                SlotState held(layout);
                (void)hold(succ.values, held);
            }
            if (layout->version() != version && !hold(s, from)) continue;
            c.cursor(*program->step, from, "step cursor", 0);
            c.cursor(*program->step, from, "step cursor stopping at every second", 2);
            c.predicates(program->invariants, general, at, s, 0, from, "invariant");
            c.predicates(program->observations, general, at, s, 1, from, "observation");
            c.predicates(program->state_constraints, general, at, s, 2, from, "constraint");
        }
        t.general_nodes = general_paths(*layout);
    }
    return tallies;
}

Tally compare(const io::ParsedTavix& parsed, std::size_t max_states, std::size_t pre_pass) {
    return std::move(compare(parsed, max_states, std::vector<std::size_t>{pre_pass}).front());
}

} // namespace tavix::engine::slots::testing
