// The evaluator's fast paths (the conjunction's late snapshot, fused closures) against the
// general paths: every case is compiled and run once with the switches off and once with them
// on, and everything a caller can see must be the same.
#include "actions_support.hpp"

#include "engine/runtime/fast_paths.hpp"
#include "testing/ir_builder/fn.hpp"

#include <fmt/format.h>

#include <tuple>

namespace tavix::engine::evaluator::actions_test {
namespace {

using runtime::FastPaths;
using runtime::ScopedFastPaths;

// With designated initialisers, a member left out takes the default that FastPaths declares for
// it. A switch missing from this list would therefore keep that default in the general run, and if
// the default is on, both runs could take the same fast path and the comparison would show
// nothing. A new switch belongs here as false, in the order FastPaths declares it, because C++
// requires designators in declaration order.
constexpr FastPaths kGeneral{.lazy_snapshot = false,
                             .flat_state = false,
                             .fused = false,
                             .choice_without_snapshot = false,
                             .keep_assign = false,
                             .texts = false,
                             .register_calls = false,
                             .small_domains = false,
                             .boolean_answers = false,
                             .held_definitions = false,
                             .cached_hashes = false,
                             .listed_sets = false,
                             .shared_constants = false,
                             .folds = false,
                             .leading_guards = false,
                             .call_rests = false,
                             .lets_led_calls = false,
                             .sum_chains = false,
                             .peeked_branches = false,
                             .held_domains = false,
                             .same_word_elements = false,
                             .kept_tuples = false,
                             .kept_element_feeds = false,
                             .head_keyed_values = false,
                             .recent_fingerprints = false,
                             .invariant_conjuncts = false,
                             .record_updates = false,
                             .record_memo = false,
                             .field_slots = false,
                             .computed_updates = false,
                             .erase_found = false,
                             .held_element_values = false,
                             .held_tuple_items = false,
                             .set_membership = false,
                             .shared_records = false,
                             .field_answers = false,
                             .with_answers = false,
                             .unchanged_withs = false,
                             .answered_updates = false,
                             .slot_scans = false,
                             .let_peeks = false,
                             .slot_junctions = false,
                             .candidate_free_guards = false,
                             .field_scans = false,
                             .text_scans = false,
                             .fold_extremes = false,
                             .counted_scans = false,
                             .fold_slots = false,
                             .run_through_pushes = false,
                             .computed_let_peeks = false,
                             .held_negations = false,
                             .held_chains = false,
                             .led_lets = false,
                             .held_guards = false,
                             .guard_scans = false,
                             .held_set_updates = false,
                             .popped_restores = false,
                             .slot_shifts = false,
                             .nested_reads = false,
                             .summed_comparisons = false,
                             .junction_alternatives = false,
                             .kept_set_updates = false,
                             .found_candidates = false,
                             .two_slot_splices = false,
                             .kept_memos = false,
                             .nested_choices = false};
// Three switches are named and the others take the defaults declared in FastPaths, so what this
// run turns on follows those defaults. `flat_state` is false here and in kGeneral, which means the
// comparison of the two runs never exercises a difference in that switch.
constexpr FastPaths kFast{.lazy_snapshot = true, .flat_state = false, .fused = true};

// The expected results in the cases are written in exactly this form. A success reads "value 13";
// an error reads code, message, then the ids of its trace joined by ", ", the expression that
// failed first and its call site after it. Changing the format here means changing every `result`
// string that spells out a value or an error.
std::string result_text(const EvalResult& r) {
    if (r) return "value " + runtime::display_text(*r);
    return fmt::format("{}: {} #trace [{}]", r.error().code(), r.error().message(), fmt::join(r.error().trace(), ", "));
}

// A register without a value is printed as "unset", so the comparison tells a next value that was
// never written, or was rolled back to nothing, from one that holds a value.
std::string optional_text(const std::optional<Value>& v) {
    return v ? runtime::display_text(*v) : "unset";
}

// A specification of the variables x, y (integers), m (a map from 0..4), l (a list of three)
// and z (never set), with the definitions the cases use; `expr` builds the case's expression.
struct Spec {
    // The operators are defined first and `expr` runs last, so a case can call any of them by
    // name, define more of its own and mark further ids. A fresh Spec is built for each row and
    // metadata setting, so names defined by one case, such as "g" in two different tests, do not
    // meet.
    explicit Spec(const tavix::testing::Fn<ir::TavixEx(B&, Spec&)>& expr) {
        b.module("m");
        // All five are declared, but run gives a current value to x, y, m and l only. A read of z
        // therefore fails with TVX502, which the cases use as an error that needs no container or
        // key.
        for (const char* v : {"x", "y", "m", "l", "z"}) b.var(v);
        // x is 0 in run, so this action is false when called. A case that needs the call to be
        // entered and the conjunction to go on wraps it in `not`.
        b.def("guardAction", OpQualifier::Action, [](B& b) { return b.app("eq", {b.name("x"), b.integer(1)}); });
        // With run's map, isTen holds for 0, 2 and 4 (value 10) and is false for 1 (11) and 3
        // (13). Any other argument fails in the read, which is why the read is marked "inTen": the
        // expected trace names it ahead of the call site.
        b.def("isTen", OpQualifier::Def, {"p"}, [this](B& b) {
            return b.app("eq", {mark("inTen", b.app("get", {b.name("m"), b.name("p")})), b.integer(10)});
        });
        // An action of one parameter: a guard on its element, then writes.
        b.def("bump", OpQualifier::Action, {"p"}, [this](B& b) { return bump(b); });
        // An action that calls another; the first one entered names the step.
        b.def("outer", OpQualifier::Action, {"q"}, [](B& b) {
            // The second conjunct reads x's current value, 0, and not the next value that bump has
            // just written, so outer(2) holds although bump sets x to x + 1. outer(1) and outer(3)
            // are false through bump's guard.
            return b.app("actionAll", {b.app("bump", {b.name("q")}), b.app("eq", {b.name("x"), b.integer(0)})});
        });
        // An action of one parameter whose conjunction sits under a let its guard does not
        // read: the let's definition reads m at p + d (d = 0 reads the guard's element again),
        // a later conjunct is false where it is p + 8 (p = 2).
        for (const auto& [op, d] : {std::pair{"leveled", 0}, std::pair{"leveledOff", 5}})
            b.def(op, OpQualifier::Action, {"p"}, [this, d](B& b) {
                // Traced with d = 0: leveled(1) and leveled(3) stop at the guard; leveled(2)
                // passes it, writes y and is then false because v is 10 and p + 8 is 10;
                // leveled(4) holds, since 10 differs from 12. With d = 5, leveledOff(4) passes the
                // guard and then needs m[9], which the map lacks.
                return b.let(
                    "v", OpQualifier::Val, [this, d](B& b) { return leveled_read(b, d); },
                    [this, d](B& b) { return leveled_body(b, d); });
            });
        // The same with a guard that reads the let's name, and an action whose later conjunct
        // fails.
        b.def("letGuarded", OpQualifier::Action, {"p"},
              [](B& b) { return b.let("v", OpQualifier::Val, m_at_p, let_guarded_body); });
        // For p = 0, 2 or 4 the guard holds and the body fails with an error at its last conjunct;
        // for 1 and 3 it is plainly false. Both ways of not succeeding can thus be had from one
        // operator by choosing the candidates.
        b.def("failsLater", OpQualifier::Action, {"p"}, [this](B& b) { return fails_later(b); });
        // Actions whose guard reads no parameter: whether a variable is in a collection of
        // constants (x is 0; z is never set).
        for (const auto& [op, v, low] :
             {std::tuple{"xInOneTwo", "x", 1}, std::tuple{"xInZeroOne", "x", 0}, std::tuple{"zInOneTwo", "z", 1}})
            b.def(op, OpQualifier::Action, {"p"}, [this, op, v, low](B& b) {
                // The operator's own name serves as the label of its variable read, so the three
                // definitions made by this loop get three different ids. That is why an expected
                // trace can say "{zInOneTwo}". The sets are {1, 2}, {0, 1} and {1, 2}.
                ir::TavixEx in =
                    b.app("contains", {b.app("Set", {b.integer(low), b.integer(low + 1)}), mark(op, b.name(v))});
                // The parameter p appears in the write and not in the guard, so the guard's answer
                // is the same for every candidate, while y's next value still shows which
                // candidate was taken.
                return b.app("actionAll", {std::move(in), b.app("assign", {b.name("y"), b.name("p")})});
            });
        // A let over the parameter, read in a quantifier's body and in a branch.
        b.def("lowest", OpQualifier::Def, {"p"},
              [](B& b) { return b.let("v", OpQualifier::Val, m_at_p, lowest_body); });
        // Operators of several parameters: one that reads an element by its first, an action.
        b.def("pair", OpQualifier::Def, {"a", "b"}, [this](B& b) {
            // The result keeps the two arguments apart: m[a] is scaled by 100 and b is added, so
            // pair(1, 13) is 11 * 100 + 13 = 1113. Swapped or overwritten arguments would change
            // the number.
            return b.app("iadd",
                         {b.app("imul", {mark("inPair", b.app("get", {b.name("m"), b.name("a")})), b.integer(100)}),
                          b.name("b")});
        });
        b.def("bumpBy", OpQualifier::Action, {"p", "v"}, bump_by);
        // A definition memoised per state, one that fails, and collections of constants.
        b.def("total", OpQualifier::Val, [](B& b) { return b.app("iadd", {b.name("x"), b.integer(5)}); });
        // The map has the keys 0 to 4, so reading this definition fails each time it is evaluated.
        // Unlike a failing inline read, the error arises inside a definition without parameters.
        b.def("missing", OpQualifier::Val, [](B& b) { return b.app("get", {b.name("m"), b.integer(7)}); });
        b.def("ids", OpQualifier::Val, [](B& b) { return b.app("List", {b.integer(7), b.integer(8), b.integer(9)}); });
        // Element 0 is an empty list and element 1 is [4, 5], so one constant serves both a `head`
        // that finds an element and one that has nothing to return.
        b.def("nested", OpQualifier::Val, [](B& b) {
            return b.app("List", {b.app("List", {}), b.app("List", {b.integer(4), b.integer(5)})});
        });
        // Kept as the last statement: the case's expression may call the operators above and uses
        // mark, which writes into `ids`. Moving it up would leave the operators undefined when the
        // case's body is built.
        root = expr(b, *this);
    }
    // Remembers an expression's id under a label and gives it back.
    ir::TavixEx mark(const char* label, ir::TavixEx e) {
        // A label used twice keeps the id of the expression marked last. Helpers that mark under a
        // fixed label can be called several times in one case, but then the setup and the expected
        // trace can refer only to the last of those expressions.
        ids[label] = e.id();
        return e;
    }

    // The longer definitions' bodies, as functions of their own: clang-format lays out a body
    // nested in the constructor's calls again for every layout it tries for the call.
    ir::TavixEx bump(B& b) {
        // The read and the comparison are marked separately: "bumped" is what an error trace names
        // when the key is absent, and "bumpGuard" is the site that soft guard cases turn soft. For
        // p = 2 the guard holds, y becomes 2 and x becomes 1; for p = 7 the read fails.
        ir::TavixEx bumped = mark("bumped", b.app("get", {b.name("m"), b.name("p")}));
        return b.app("actionAll", {mark("bumpGuard", b.app("eq", {std::move(bumped), b.integer(10)})),
                                   b.app("assign", {b.name("y"), b.name("p")}),
                                   b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})})});
    }
    // The definitions of leveled and leveledOff are both built through this function. The label
    // goes to the read at p + 5 only, because that is the one which fails and whose id the
    // expected trace needs.
    ir::TavixEx leveled_read(B& b, int d) {
        ir::TavixEx read = b.app("get", {b.name("m"), b.app("iadd", {b.name("p"), b.integer(d)})});
        return d != 0 ? mark("letRead", std::move(read)) : read;
    }
    // Here the label goes the other way, to the body with d = 0. leveledOff is built after
    // leveled, so marking both would leave "leveledGuard" on leveledOff's guard, and the soft
    // guard case that runs leveled would then soften a guard it never evaluates.
    ir::TavixEx leveled_body(B& b, int d) {
        ir::TavixEx guard = b.app("eq", {b.app("get", {b.name("m"), b.name("p")}), b.integer(10)});
        // The order of the conjuncts matters to the cases. The guard reads p and not v; the write
        // of y comes before the comparison of v with p + 8, so a candidate rejected by that
        // comparison has already written something that must be taken back.
        return b.app("actionAll", {d == 0 ? mark("leveledGuard", std::move(guard)) : guard,
                                   b.app("assign", {b.name("y"), b.name("v")}),
                                   b.app("neq", {b.name("v"), b.app("iadd", {b.name("p"), b.integer(8)})}),
                                   b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})})});
    }
    // y is written before the read of m[9] fails, so an error leaves this body after a write. The
    // read carries the label "laterInCall" because the expected trace lists it first and the call
    // site second.
    ir::TavixEx fails_later(B& b) {
        ir::TavixEx guard = b.app("eq", {b.app("get", {b.name("m"), b.name("p")}), b.integer(10)});
        ir::TavixEx sets_y = b.app("assign", {b.name("y"), b.name("p")});
        ir::TavixEx x = b.name("x");
        ir::TavixEx later = mark("laterInCall", b.app("get", {b.name("m"), b.integer(9)}));
        return b.app("actionAll",
                     {std::move(guard), std::move(sets_y), b.app("assign", {std::move(x), std::move(later)})});
    }
    // m[p]
    static ir::TavixEx m_at_p(B& b) { return b.app("get", {b.name("m"), b.name("p")}); }
    // The guard reads v, the name the let binds, so it cannot be answered without the let's
    // definition, in contrast to leveled. When it holds, v is 10 and y is set to 10.
    static ir::TavixEx let_guarded_body(B& b) {
        return b.app("actionAll",
                     {b.app("eq", {b.name("v"), b.integer(10)}), b.app("assign", {b.name("y"), b.name("v")})});
    }
    // Says that m[p] is at most every other value of m over 0..4. lowest(0) is true because 10 is
    // the smallest value; lowest(3) is false at k = 0, where 13 <= 10 fails. With p = 8 no k
    // equals p, so v is needed and its read of m[8] fails.
    static ir::TavixEx lowest_body(B& b) {
        auto k_is_p_or_v_at_most = [](B& b) {
            ir::TavixEx k_is_p = b.app("eq", {b.name("k"), b.name("p")});
            return b.app("or",
                         {std::move(k_is_p), b.app("ilte", {b.name("v"), b.app("get", {b.name("m"), b.name("k")})})});
        };
        return b.app("forall", {b.app("to", {b.integer(0), b.integer(4)}), b.lambda({"k"}, k_is_p_or_v_at_most)});
    }
    // The same guard as bump's, but y gets the second parameter, so the value written shows
    // whether both arguments arrived: bumpBy(2, 6) sets y to 6, while bumpBy(1, 5) stops at m[1] =
    // 11.
    static ir::TavixEx bump_by(B& b) {
        ir::TavixEx guard = b.app("eq", {b.app("get", {b.name("m"), b.name("p")}), b.integer(10)});
        return b.app("actionAll", {std::move(guard), b.app("assign", {b.name("y"), b.name("v")})});
    }

    B b;
    ir::TavixEx root;
    // Filled by mark while the constructor runs and only read afterwards: run looks up the labels
    // of the sites, and expect_same_on_both_paths replaces "{label}" in an expected result by the
    // id kept here.
    std::map<std::string, IrId> ids;
};

// Describes what differs from a plain evaluation. The labels are resolved with `ids.at` in run, so
// each must have been marked while the Spec was built; an unknown label throws std::out_of_range
// instead of being skipped.
struct Setup {
    bool metadata = false;
    std::vector<const char*> soft;     // labels of soft guard sites (soft now)
    std::vector<const char*> mutation; // labels of mutation sites
    // Null means that no mutation is active. Sites may still be listed in `mutation` then, which
    // is what sited_at does.
    const char* mutated = nullptr;     // the active mutation's site
    std::uint8_t change = kMutationNone;
    bool backtracking = false; // the model checker's picker, in place of a random one
};

// Site by label, everything else at its default: no mutation and the random picker. Wrap the
// result in `backtracking` to get the same soft guard under the model checker's picker.
Setup soft_at(const char* label) {
    Setup s;
    s.soft = {label};
    return s;
}
// A mutation site that is not the active mutation: its closure is wrapped, nothing changed.
Setup sited_at(const char* label) {
    Setup s;
    s.mutation = {label};
    return s;
}
// The label is entered twice, as one of the mutation sites and as the active one. `change` then
// says what happens at that site, such as forcing its answer or dropping its write.
Setup mutated_at(const char* label, std::uint8_t change) {
    Setup s;
    s.mutation = {label};
    s.mutated = label;
    s.change = change;
    return s;
}

// Everything a caller sees after one evaluation, as text.
std::string run(const Spec& spec, const Setup& setup, FastPaths paths) {
    // Declared before the compiler object, so the switches are in force for the compilation as
    // well as for the call, and stay so until everything below has been destroyed. The two runs of
    // a case compile separately, each under its own switches.
    ScopedFastPaths scope(paths);
    // Both runs of a case build their picker in the same way, with the same argument 1 for the
    // random one. A difference in the picks therefore comes from the path taken and not from how
    // the picker was set up.
    Compiled c(spec.b, setup.backtracking ? Picker::backtracking() : Picker::random(1));
    Storage& s = c.storage();
    // The sites are entered before `compile` is called, because being a site affects the closure
    // that gets compiled. Entering them after the compilation would leave the closures built as if
    // there were none.
    for (const char* label : setup.soft) {
        s.soft_guard_sites.insert(spec.ids.at(label));
        s.soft_sites.insert(spec.ids.at(label));
    }
    for (const char* label : setup.mutation) s.mutation_sites.insert(spec.ids.at(label));
    if (setup.mutated) s.mutation_site = spec.ids.at(setup.mutated);
    s.mutation_change = setup.change;
    s.store_metadata = setup.metadata;
    CompiledExpr f = c.compile(spec.root);
    // Uses the names the interpreter holds once the root has been compiled, so it stays after
    // `compile` and before the call. It gives each nondeterministic name an entry that the picks
    // at the end of the text are read from.
    s.initialize_nondet_picks(c.interpreter.nondet_names);

    c.set_current("x", I(0));
    c.set_current("y", I(0));
    // Nearly all expected results follow from these values: 10 under 0, 2 and 4, 11 under 1, 13
    // under 3, no other key. The error text lists the keys as 0, 2, 3, 4, 1, which is the map's
    // own order and not the order written here.
    c.set_current("m", Value::map_of({{I(0), I(10)}, {I(1), I(11)}, {I(2), I(10)}, {I(3), I(13)}, {I(4), I(10)}}));
    // Length 3, with two integers and a text. `nth` counts from 0, so nth(2) is "a" and nth(3) is
    // out of bounds; `item` counts from 1, so item 1 is 3.
    c.set_current("l", Value::list_of({I(3), I(1), S("a")}));
    // What the step had written before this evaluation, which a roll-back must give back.
    for (const auto& [key, reg] : s.next_vars)
        if (reg->name == "y") reg->value = I(99);
    // The two records start with one entry each, so a roll-back must cut them back to that entry.
    // Starting empty would not tell a roll-back to the earlier length from one that clears the
    // whole record.
    if (setup.metadata) {
        s.branch_ids = {1000};
        s.assigned_sites = {2000};
    }

    EvalResult r = call(f, c.env);
    std::string out = result_text(r);
    // Next values follow the first line of the text. Writes of a conjunction or an alternative
    // that failed become visible here, even where the answer itself is right.
    for (const auto& [key, reg] : s.next_vars)
        out += fmt::format("\n{}' = {}", reg->name.view(), optional_text(reg->value));
    // Both lists are printed in the order they were recorded, so it is not enough for the two runs
    // to have passed through the same branches and assignments: they must also have recorded them
    // in the same order.
    out +=
        fmt::format("\nassigned [{}] branches [{}]", fmt::join(s.assigned_sites, ", "), fmt::join(s.branch_ids, ", "));
    for (const auto& [site, value] : s.soft_guard_outcomes) out += fmt::format("\nsoft {} was {}", site, value);
    // "-" stands for a step that no action has named. The name is compared after failures too, so
    // a guard that fails inside a called action must leave the same name behind on both paths.
    out += fmt::format("\naction {}", s.action_taken ? s.action_taken->view() : "-");
    std::vector<std::string> picks;
    for (const auto& [name, value] : s.nondet_picks)
        picks.push_back(fmt::format("{}={}", name.view(), optional_text(value)));
    // Sorted as text, so the output does not depend on the order in which the container of picks
    // is walked. std::sort is usable because the entries have already been turned into strings.
    std::sort(picks.begin(), picks.end());
    out += fmt::format("\npicks [{}]", fmt::join(picks, ", "));
    // A lambda handed to itself stays in its own parameter's register (registers keep their
    // last argument), a cycle of handles: emptied here so that the case frees what it made.
    for (const auto& [id, reg] : c.interpreter.param_registers) reg->slot = Value();
    return out;
}

struct Case {
    // A pointer that the case does not own. The literals in the tables live for the whole program;
    // a name put together at run time must be kept somewhere that outlives the table, as the
    // negations' test does with its vector of names.
    const char* name;
    tavix::testing::Fn<ir::TavixEx(B&, Spec&)> expr;
    Setup setup;
    std::string result; // the first line of the outcome; empty: only the same on both paths
};

// Each row runs four times: without and with metadata, and each of these on the general and the
// fast path. The rows' own expected results are checked in both rounds, so they must not depend on
// whether metadata is recorded.
void expect_same_on_both_paths(const std::vector<Case>& cases) {
    for (const Case& row : cases) {
        for (bool metadata : {false, true}) {
            SCOPED_TRACE(fmt::format("{} (metadata {})", row.name, metadata));
            // One Spec serves both runs below, so both compile the same expressions with the same
            // ids. Building a Spec for each run would put the comparison of traces, sites and
            // branch ids at the mercy of how ids are handed out.
            Spec spec(row.expr);
            Setup setup = row.setup;
            // Joined by `or`, so a row whose setup asks for metadata has it in both rounds, while
            // the other rows have it in the second round only.
            setup.metadata = setup.metadata || metadata;
            const std::string general = run(spec, setup, kGeneral);
            const std::string fast = run(spec, setup, kFast);
            // Compares the whole text, not just the answer: next values, assigned sites, branch
            // ids, soft outcomes, the step's action and the picks. A row with an empty `result`
            // relies on this line alone.
            EXPECT_EQ(fast, general);
            std::string want = row.result;
            // Puts ids in the place of labels: with "g" marked on expression 41, "#trace [{g}]"
            // becomes "#trace [41]". A printed record such as "{ a: 0, b: 11 }" is left alone even
            // if "a" is a label, because the placeholder has no space after the brace. The inner
            // loop ends since digits never form a placeholder again.
            for (const auto& [label, id] : spec.ids) {
                const std::string placeholder = "{" + label + "}";
                for (std::size_t at; (at = want.find(placeholder)) != std::string::npos;)
                    want.replace(at, placeholder.size(), std::to_string(id));
            }
            if (!want.empty()) {
                // Just the first line of the general run's text is compared, as the rows spell out
                // the answer and not the state after it. The fast run needs no check of its own
                // because the two texts were already compared in full.
                EXPECT_EQ(general.substr(0, general.find('\n')), want);
            }
        }
    }
}

// Reads x's current value, which run sets to 0 and which an assignment in the same step does not
// change. So `x_is(b, 0)` is a guard that holds anywhere in a step and `x_is(b, 1)` one that fails
// anywhere.
ir::TavixEx x_is(B& b, std::int64_t v) {
    return b.app("eq", {b.name("x"), b.integer(v)});
}
// An unconditional write, true as a conjunct. The cases give each write a different number, so y's
// next value tells which write survived.
ir::TavixEx set_y(B& b, std::int64_t v) {
    return b.app("assign", {b.name("y"), b.integer(v)});
}

// The conjunctions' cases written out.
namespace rollbacks {

// y := 5, then m[7] == 1, whose read fails.
ir::TavixEx error_after_write(B& b, Spec& s) {
    // The write comes before the failing read, so the call ends in an error with y already set to
    // 5. The read is labelled "get" for the expected trace.
    return b.app("actionAll",
                 {set_y(b, 5), b.app("eq", {s.mark("get", b.app("get", {b.name("m"), b.integer(7)})), b.integer(1)})});
}

} // namespace rollbacks

// Where a conjunction takes its snapshot decides what it can give back. The cases put the failure
// before the first write, after it, and after records that are no writes: branches taken, the
// action's name, soft outcomes and picks.
TEST(FastPathsEquivalence, ConjunctionsRollBackTheSameWhereverTheSnapshotIsTaken) {
    using namespace rollbacks;
    const std::vector<Case> cases = {
        {"the leading guard fails",
         [](B& b, Spec&) {
             // The first conjunct is false, so the write of 5 is never reached and there is
             // nothing to undo. This is the case in which taking the snapshot late saves taking it
             // at all.
             return b.app("actionAll", {x_is(b, 1), set_y(b, 5)});
         },
         {},
         "value false"},
        {"a write in the middle, then a false guard",
         [](B& b, Spec&) {
             // The write sits between a guard that holds and one that fails. A snapshot taken as
             // late as the write still has to see y's next value of 99, not the 5 that follows.
             return b.app("actionAll", {x_is(b, 0), set_y(b, 5), x_is(b, 1)});
         },
         {},
         "value false"},
        {"every conjunct holds",
         [](B& b, Spec&) {
             // The counterpart of the case before: the same shape with a last guard that holds, so
             // the write of 5 has to stay. It catches a conjunction that rolls back although it
             // succeeded.
             return b.app("actionAll", {x_is(b, 0), set_y(b, 5), x_is(b, 0)});
         },
         {},
         "value true"},
        {"a failing guard before any write",
         [](B& b, Spec& s) {
             // The error arises in the leading guard, before the write. The marked read of z is
             // the single entry of the trace: the enclosing comparison and conjunction add none.
             return b.app("actionAll", {b.app("eq", {s.mark("z", b.name("z")), b.integer(1)}), set_y(b, 5)});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"an error after a write keeps the write",
         error_after_write,
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{get}]"},
        {"a branch record in a leading conjunct",
         [](B& b, Spec&) {
             // The two leading conjuncts write no variable, yet a disjunction and an `ite` may
             // record the branch they took. With metadata on, those entries lie behind the initial
             // 1000 when x == 3 turns out false, so a snapshot that waited for the first
             // assignment would come too late for them.
             return b.app("actionAll", {b.app("or", {x_is(b, 1), x_is(b, 0)}),
                                        b.app("ite", {x_is(b, 0), b.boolean(true), b.boolean(false)}), x_is(b, 3)});
         },
         {},
         "value false"},
        {"an action definition names the step, then a guard fails",
         [](B& b, Spec&) {
             // guardAction is false, so its negation lets the conjunction continue after an action
             // has been entered. The name of the step is state as well, and it changes here before
             // any variable is written.
             return b.app("actionAll", {b.app("not", {b.name("guardAction")}), x_is(b, 3), set_y(b, 1)});
         },
         {},
         "value false"},
        {"a soft guard lets a false guard pass, then a later guard fails",
         [](B& b, Spec& s) {
             // x == 1 is false but passes as a soft guard. The next guard, x == 2, is an ordinary
             // one and fails, so the answer is false after a soft outcome and a write of y have
             // been recorded.
             return b.app("actionAll", {s.mark("soft", x_is(b, 1)), set_y(b, 4), x_is(b, 2)});
         },
         soft_at("soft"), "value false"},
        {"a soft guard records and the conjunction holds",
         [](B& b, Spec& s) {
             // Here the soft guard is the one false conjunct, so the whole conjunction is true and
             // y's write of 4 stays along with the recorded outcome.
             return b.app("actionAll", {x_is(b, 0), s.mark("soft", x_is(b, 1)), set_y(b, 4)});
         },
         soft_at("soft"), "value true"},
        {"a guard forced false after a write",
         [](B& b, Spec& s) {
             // x == 0 would hold; the active mutation turns its answer to false. The conjunction
             // then has to treat it as any false guard that follows a write.
             return b.app("actionAll", {set_y(b, 4), s.mark("forced", x_is(b, 0))});
         },
         mutated_at("forced", kMutationForceFalse), "value false"},
        {"an assignment forced false after a write",
         [](B& b, Spec& s) {
             // An assignment normally answers true, so a conjunction could be tempted to skip the
             // check after it. Forced to false, it has to end the conjunction like a guard, with
             // the earlier write of y in place by then.
             return b.app("actionAll", {set_y(b, 4), s.mark("forced", b.app("assign", {b.name("x"), b.integer(5)}))});
         },
         mutated_at("forced", kMutationForceFalse), "value false"},
        {"only assignments, in an operator and a branch",
         [](B& b, Spec&) {
             // y is written twice, first 4 and then 6 inside the branch taken, as x is 0. The
             // later write is the one that counts, and the 7 in the other branch must not appear.
             return b.app("actionAll", {x_is(b, 0), set_y(b, 4),
                                        b.app("ite", {x_is(b, 0), b.app("actionAll", {set_y(b, 6)}), set_y(b, 7)})});
         },
         {},
         "value true"},
        {"a guard forced true before a write",
         [](B& b, Spec& s) {
             // x == 5 is false by itself and is answered true by the mutation, so the write that
             // follows has to happen. A fast path that evaluated the guard on its own, past the
             // site, would give false.
             return b.app("actionAll", {s.mark("forced", x_is(b, 5)), set_y(b, 4)});
         },
         mutated_at("forced", kMutationForceTrue), "value true"},
        {"a nondeterministic pick in the middle, then a false guard",
         [](B& b, Spec&) {
             // A pick is recorded and y written inside the binding, then x == 1 fails. The picks
             // are part of the compared text, so both paths must leave the same pick, or none,
             // behind.
             return b.app("actionAll", {x_is(b, 0),
                                        b.nondet(
                                            "v",
                                            [](B& b) {
                                                return b.app("Set", {b.integer(1), b.integer(2)});
                                            },
                                            [](B& b) {
                                                return b.app("assign", {b.name("y"), b.name("v")});
                                            }),
                                        x_is(b, 1)});
         },
         {},
         "value false"},
        {"an `and` that stops at its first false before an error",
         [](B& b, Spec& s) {
             // Neither x == 1 nor x == 2 holds, so the `and` is decided before the comparison that
             // reads the unset z. An error as the answer would mean that conjuncts are evaluated
             // beyond the first false one.
             return b.app(
                 "and", {b.app("or", {x_is(b, 1), x_is(b, 2)}), b.app("eq", {s.mark("z", b.name("z")), b.integer(1)})});
         },
         {},
         "value false"},
        {"an `and` whose second conjunct fails with an error",
         [](B& b, Spec& s) {
             // The same failing comparison as in the case above, now behind a conjunct that holds,
             // so it is reached and its error is the answer.
             return b.app("and", {x_is(b, 0), b.app("eq", {s.mark("z", b.name("z")), b.integer(1)})});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"operators and a nested conjunction",
         [](B& b, Spec&) {
             // isTen(0) holds, the inner conjunction succeeds and writes 7, and isTen(1) is false
             // because m[1] is 11. The inner write belongs to a conjunction that succeeded, so
             // undoing it falls to the outer one.
             return b.app("actionAll", {b.app("isTen", {b.integer(0)}), b.app("actionAll", {x_is(b, 0), set_y(b, 7)}),
                                        b.app("isTen", {b.integer(1)})});
         },
         {},
         "value false"},
    };
    expect_same_on_both_paths(cases);
}

// The choices' cases: the binding of the case under a binding (its set and its alternatives over
// `v`), and the longer cases written out.
namespace bound_choices {

ir::TavixEx one_to_three(B& b) {
    return b.app("Set", {b.integer(1), b.integer(2), b.integer(3)});
}

// Both alternatives write before they test v. The first can never hold, since 5 is not among 1, 2
// and 3; the second holds for v = 2 alone. A result of true therefore goes with x set to 2 and y's
// write of the first alternative taken back.
ir::TavixEx y_or_x_set_to_v(B& b) {
    return b.app(
        "actionAny",
        {b.app("actionAll", {b.app("assign", {b.name("y"), b.name("v")}), b.app("eq", {b.name("v"), b.integer(5)})}),
         b.app("actionAll", {b.app("assign", {b.name("x"), b.name("v")}), b.app("eq", {b.name("v"), b.integer(2)})})});
}

// y := v, then x == 1: false after its write.
ir::TavixEx fails_after_write(B& b, std::int64_t y) {
    // x is 0, so this always ends false, after writing y. The number passed in identifies the
    // alternative if its write is wrongly left behind.
    return b.app("actionAll", {set_y(b, y), x_is(b, 1)});
}

// Choices and branches nested, each alternative false after its write.
ir::TavixEx nested_choices_and_branches(B& b, Spec&) {
    // x == 0 sends the `ite` into the inner choice, whose two alternatives fail after writing 1
    // and 2; the 3 is not reached. The disjunction then fails after writing 4 and 8. Nothing holds
    // at any level, so every write has to be gone at the end.
    return b.app("actionAny",
                 {b.app("ite", {x_is(b, 0), b.app("actionAny", {fails_after_write(b, 1), fails_after_write(b, 2)}),
                                set_y(b, 3)}),
                  b.app("or", {fails_after_write(b, 4), fails_after_write(b, 8)})});
}

// A choice of y := 5, then m[7] == 1, whose read fails.
ir::TavixEx error_after_write_in_choice(B& b, Spec& s) {
    // The single alternative ends in an error and not in false. A choice goes on to the next
    // alternative after a false one, but an error leaves it at once.
    return b.app(
        "actionAny",
        {b.app("actionAll",
               {set_y(b, 5), b.app("eq", {s.mark("get", b.app("get", {b.name("m"), b.integer(7)})), b.integer(1)})})});
}

} // namespace bound_choices

// A choice that takes no snapshot relies on its alternatives to put back what they wrote. The
// cases therefore mix alternatives that do so, such as a conjunction, with an `and` that writes
// and does not.
TEST(FastPathsEquivalence, ChoicesAmongActionsRollBackTheSameWithoutASnapshotOfTheirOwn) {
    using bound_choices::fails_after_write;
    const std::vector<Case> cases = {
        {"alternatives that fail after a write, then one that holds",
         [](B& b, Spec&) {
             // Three ways through: the first alternative writes 5 and fails, the second fails
             // before its write, the third holds and sets y to 7. The next value must be 7 with no
             // trace of the first alternative's records.
             return b.app("actionAny", {fails_after_write(b, 5), b.app("actionAll", {x_is(b, 1), set_y(b, 6)}),
                                        b.app("actionAll", {x_is(b, 0), set_y(b, 7)})});
         },
         {},
         "value true"},
        {"every alternative fails after a write",
         [](B& b, Spec&) {
             // The two alternatives write different variables, y and x, and both fail. y has to
             // return to 99 and x to having no next value.
             return b.app("actionAny",
                          {fails_after_write(b, 5),
                           b.app("actionAll", {b.app("assign", {b.name("x"), b.integer(3)}), x_is(b, 2)})});
         },
         {},
         "value false"},
        {"an alternative that writes and fails without putting it back",
         [](B& b, Spec&) {
             // The write stands in an `and`, which leaves it in place when x == 1 fails. The
             // choice has to take it back itself before the next alternative runs, or that
             // alternative's snapshot would already contain the 5.
             return b.app("actionAny", {b.app("and", {set_y(b, 5), x_is(b, 1)}), fails_after_write(b, 6)});
         },
         {},
         "value false"},
        {"nested choices and branches", bound_choices::nested_choices_and_branches, {}, "value false"},
        {"alternatives under a binding of their own",
         [](B& b, Spec&) { return b.nondet("v", bound_choices::one_to_three, bound_choices::y_or_x_set_to_v); },
         {},
         "value true"},
        {"actions with parameters, none enabled",
         [](B& b, Spec&) {
             // bump(1) stops at m[1] = 11 and outer(3) at m[3] = 13, inside the bump it calls. No
             // variable is written, but two operators have been entered.
             return b.app("actionAny", {b.app("bump", {b.integer(1)}), b.app("outer", {b.integer(3)})});
         },
         {},
         "value false"},
        {"an error after a write keeps the write",
         bound_choices::error_after_write_in_choice,
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{get}]"},
        {"an alternative forced false",
         [](B& b, Spec& s) {
             // The first alternative would hold, since x is 0, and it has written y by then.
             // Because the mutation sits on the whole conjunction, the conjunction succeeds and
             // keeps its write while the choice sees false.
             return b.app("actionAny",
                          {s.mark("forced", b.app("actionAll", {set_y(b, 4), x_is(b, 0)})), fails_after_write(b, 9)});
         },
         mutated_at("forced", kMutationForceFalse), "value false"},
        {"a soft guard lets an alternative hold",
         [](B& b, Spec& s) {
             // The soft guard passes although x == 1 is false, so the first alternative holds and
             // y becomes 4. The second one, which would write 9, must not be tried.
             return b.app("actionAny",
                          {b.app("actionAll", {set_y(b, 4), s.mark("soft", x_is(b, 1))}), fails_after_write(b, 9)});
         },
         soft_at("soft"), "value true"},
    };
    expect_same_on_both_paths(cases);
}

TEST(FastPathsEquivalence, AVariableAssignedItselfKeepsItsValue) {
    // The right side reads the current value and the left side names the next one, so this carries
    // a variable over into the next state. It is the form that the switch `keep_assign` is about.
    auto keep = [](B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); };
    const std::vector<Case> cases = {
        {"an integer, a map and a list",
         [=](B& b, Spec&) {
             // Covers a value held directly in its word and two that are containers, since
             // carrying a value over may treat these kinds differently.
             return b.app("actionAll", {keep(b, "x"), keep(b, "m"), keep(b, "l")});
         },
         {},
         "value true"},
        {"a value written before in the same step is replaced",
         [=](B& b, Spec&) {
             // y's next value is 5 when the second assignment runs. It must become 0, the current
             // value, so a path that leaves the register alone because nothing changes would be
             // wrong here.
             return b.app("actionAll", {set_y(b, 5), keep(b, "y")});
         },
         {},
         "value true"},
        {"a variable without a value",
         [](B& b, Spec& s) {
             // Even an assignment of a variable to itself has to read it: z has no value, so this
             // is an error and not a silent step. y has been written by then.
             return b.app("actionAll", {set_y(b, 5), b.app("assign", {b.name("z"), s.mark("z", b.name("z"))})});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"an assignment whose write a mutation drops",
         [=](B& b, Spec& s) {
             // The first assignment is the active mutation's site and its write is dropped, while
             // it still answers true. y's assignment is untouched by this and has to set 0 over
             // the 99.
             return b.app("actionAll", {s.mark("keep", keep(b, "x")), keep(b, "y")});
         },
         mutated_at("keep", kMutationDropWrite), "value true"},
        {"a read that is a mutation site",
         [](B& b, Spec& s) {
             // The site is the read on the right and not the assignment, so the shortcut for a
             // variable assigned to itself may not bypass it.
             return b.app("assign", {b.name("x"), s.mark("read", b.name("x"))});
         },
         mutated_at("read", kMutationForceTrue), "value true"},
        {"in a choice whose first alternative fails",
         [=](B& b, Spec&) {
             // Both alternatives carry y over. The first then fails, so its write of y is undone,
             // and the second has to write the same value again.
             return b.app("actionAny", {b.app("actionAll", {keep(b, "y"), x_is(b, 1)}),
                                        b.app("actionAll", {keep(b, "x"), keep(b, "y"), x_is(b, 0)})});
         },
         {},
         "value true"},
    };
    expect_same_on_both_paths(cases);
}

// Takes a setup by value and changes only the picker, so it can stand alone or around another
// setup, as in `backtracking(soft_at("bumpGuard"))`.
Setup backtracking(Setup s = {}) {
    s.backtracking = true;
    return s;
}

// `Set(values)`.
ir::TavixEx set_of(B& b, const std::vector<std::int64_t>& values) {
    // The numbers are given in writing order, but a set has an order of its own, and candidates
    // need not be tried in the order a case lists them.
    std::vector<ir::TavixEx> elements;
    for (std::int64_t v : values) elements.push_back(b.integer(v));
    return b.app("Set", std::move(elements));
}

// `nondet w = oneOf(Set(values)); op(w)`.
ir::TavixEx choice_of(B& b, Spec& spec, std::vector<std::int64_t> values, const char* op) {
    // The lambdas refer to the parameter `values`, which dies when this function returns, so they
    // are only usable while `nondet` itself is running. The call over w is marked "choiceCall"; an
    // error inside the called operator names its own read first and this id second.
    return b.nondet(
        "w", [&](B& b) { return set_of(b, values); },
        [&spec, op](B& b) { return spec.mark("choiceCall", b.app(op, {b.name("w")})); });
}

// `nondet w = oneOf(Set(values)); actionAll(m[w] == 10, conjuncts...)`, the guard spelled inline.
ir::TavixEx guarded_choice(B& b, Spec& spec, std::vector<std::int64_t> values,
                           const tavix::testing::Fn<std::vector<ir::TavixEx>(B&)>& conjuncts) {
    return b.nondet(
        "w", [&](B& b) { return set_of(b, values); },
        [&](B& b) {
            // Three nested marks: the read for error traces, the comparison for soft guards, and
            // below the whole conjunction. An error in this read is traced to "inlineRead" alone,
            // as there is no call site around it.
            ir::TavixEx guard =
                b.app("eq", {spec.mark("inlineRead", b.app("get", {b.name("m"), b.name("w")})), b.integer(10)});
            std::vector<ir::TavixEx> all{spec.mark("inlineGuard", std::move(guard))};
            // The conjuncts are moved out of a temporary vector that lives until the loop ends.
            // They are built inside the binding's body, which is what lets them refer to w.
            for (ir::TavixEx& c : conjuncts(b)) all.push_back(std::move(c));
            return spec.mark("inlineAll", b.app("actionAll", std::move(all)));
        });
}

std::vector<ir::TavixEx> y_is_w(B& b) {
    // y's next value tells which candidate was taken. x becomes 1 whichever it was and however
    // many were tried before, because the sum reads x's current value.
    return {b.app("assign", {b.name("y"), b.name("w")}),
            b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})})};
}

// The alternatives' cases written out.
namespace one_binding {

ir::TavixEx one_three_four(B& b) {
    return set_of(b, {1, 3, 4});
}
ir::TavixEx v_is(B& b, std::int64_t k) {
    return b.app("eq", {b.name("v"), b.integer(k)});
}

// v == 9, v == 4 or v == 1, each with its write.
ir::TavixEx alternatives_over_v(B& b) {
    // Over the candidates 1, 3 and 4 the first alternative rejects all of them, the second accepts
    // 4 and the third accepts 1. The y written is 4 or 3 and never 1, so it shows which
    // alternative was taken.
    return b.app("actionAny", {b.app("actionAll", {v_is(b, 9), set_y(b, 1)}),
                               b.app("actionAll", {v_is(b, 4), b.app("assign", {b.name("y"), b.name("v")})}),
                               b.app("actionAll", {v_is(b, 1), set_y(b, 3)})});
}

// v in {1, 3, 4}: v == 9, v == 4 or v == 1, each with its write.
ir::TavixEx some_rejecting_every_candidate(B& b, Spec&) {
    return b.nondet("v", one_three_four, alternatives_over_v);
}

} // namespace one_binding

// A choice among actions under one binding is one binding per alternative, each led by its own
// guard: alternatives whose guards reject every candidate, a candidate held first and then
// false, none held at all give the general choice's answers, next values and picks.
TEST(FastPathsEquivalence, AlternativesOfOneBindingGiveWhatTheGeneralChoiceGives) {
    using namespace one_binding;
    const std::vector<Case> cases = {
        {"alternatives under one binding, some rejecting every candidate, with the model checker's picker",
         some_rejecting_every_candidate, backtracking(), "value true"},
        {"a first candidate held and then false, alternatives passed over, the last one holding",
         [](B& b, Spec&) {
             // With the range 1..4, the first alternative accepts v = 1, writes, and is then false
             // because x is not 5. No candidate is 7 or 0, so the next two have no binding at all.
             // The last takes 3 and sets y to 3. The picks must come out as in the general choice,
             // including whatever the passed-over alternatives leave.
             return b.nondet(
                 "v",
                 [](B& b) {
                     return b.app("to", {b.integer(1), b.integer(4)});
                 },
                 [](B& b) {
                     auto v_is = [&b](std::int64_t k) { return b.app("eq", {b.name("v"), b.integer(k)}); };
                     return b.app("actionAny",
                                  {b.app("actionAll", {v_is(1), set_y(b, 1), x_is(b, 5)}),
                                   b.app("actionAll", {v_is(7), set_y(b, 2)}),
                                   b.app("actionAll", {v_is(0), set_y(b, 2)}),
                                   b.app("actionAll", {v_is(3), b.app("assign", {b.name("y"), b.name("v")})})});
                 });
         },
         backtracking(), "value true"},
        {"every alternative rejecting every candidate",
         [](B& b, Spec&) {
             // Neither 5 nor 6 lies in 1..2, so no alternative gets past its guard for any
             // candidate. The answer is false without a write, and what is compared beyond that is
             // mainly the picks.
             return b.nondet(
                 "v",
                 [](B& b) {
                     return b.app("to", {b.integer(1), b.integer(2)});
                 },
                 [](B& b) {
                     auto v_is = [&b](std::int64_t k) { return b.app("eq", {b.name("v"), b.integer(k)}); };
                     return b.app("actionAny", {b.app("actionAll", {v_is(5), set_y(b, 1)}),
                                                b.app("actionAll", {v_is(6), set_y(b, 2)})});
                 });
         },
         backtracking(), "value false"},
    };
    expect_same_on_both_paths(cases);
}

// The choices of the nested-choice cases, each a function so that the format gate lays its
// body out once.
namespace nested_choice {

ir::TavixEx fails_after_write(B& b, std::int64_t y) {
    return b.app("actionAll", {set_y(b, y), x_is(b, 1)});
}

ir::TavixEx v_is(B& b, std::int64_t k) {
    return b.app("eq", {b.name("v"), b.integer(k)});
}

ir::TavixEx one_to_three(B& b) {
    return b.app("to", {b.integer(1), b.integer(3)});
}

// `nondet v = oneOf(1..3) in actionAny(alternatives)`, each alternative given v.
ir::TavixEx bound(B& b, std::vector<ir::TavixEx> (*alternatives)(B&)) {
    // `alternatives` is a plain function pointer, copied into the lambda, so nothing here depends
    // on how long the caller lives. The function is called inside the binding's body, where v is
    // in scope.
    return b.nondet("v", one_to_three, [alternatives](B& b) { return b.app("actionAny", alternatives(b)); });
}

// The first alternative asks for 9, which 1..3 does not contain; the second accepts 2 and sets y
// to 2.
std::vector<ir::TavixEx> rejecting_then_taking(B& b) {
    return {b.app("actionAll", {v_is(b, 9), set_y(b, 1)}),
            b.app("actionAll", {v_is(b, 2), b.app("assign", {b.name("y"), b.name("v")})})};
}

std::vector<ir::TavixEx> both_failing_after_writes(B& b) {
    return {fails_after_write(b, 2), fails_after_write(b, 3)};
}

// The first alternative leaves its 5 behind when it fails, because an `and` does not undo writes.
// Inside a nested choice this tests which of the two choices takes the write back.
std::vector<ir::TavixEx> writing_without_putting_back(B& b) {
    return {b.app("and", {set_y(b, 5), x_is(b, 1)}), fails_after_write(b, 6)};
}

std::vector<ir::TavixEx> taking_two(B& b) {
    return {b.app("actionAll", {v_is(b, 2), set_y(b, 4)})};
}

// The first alternative fails for every candidate after writing 1, the second accepts v = 1 and
// writes 9.
std::vector<ir::TavixEx> failing_then_taking_one(B& b) {
    return {fails_after_write(b, 1), b.app("actionAll", {v_is(b, 1), set_y(b, 9)})};
}

// The outer alternative before the binding writes 5 and fails. The inner choice then takes v = 2,
// so y ends as 2 and the pick of v as 2.
ir::TavixEx outer_false_first(B& b, Spec&) {
    return b.app("actionAny", {fails_after_write(b, 5), bound(b, rejecting_then_taking)});
}

// The inner choice fails for all of 1..3 with a write each time, and the outer choice still has to
// go on to its next alternative, which sets y to 7 from a clean start.
ir::TavixEx outer_holding_after(B& b, Spec&) {
    return b.app("actionAny", {bound(b, both_failing_after_writes), b.app("actionAll", {x_is(b, 0), set_y(b, 7)})});
}

// No alternative holds at either level, so y must be back at 99 even though the inner `and` left a
// 5 behind on its way.
ir::TavixEx inner_write_kept(B& b, Spec&) {
    return b.app("actionAny", {bound(b, writing_without_putting_back), fails_after_write(b, 8)});
}

// The first alternative rejects every candidate and the second fails with an error for any of
// them, as it does not read v. The error is thus met after an alternative that was passed over.
std::vector<ir::TavixEx> rejecting_then_failing(B& b, Spec& spec) {
    return {b.app("actionAll", {v_is(b, 9), set_y(b, 1)}),
            b.app("eq", {spec.mark("get", b.app("get", {b.name("m"), b.integer(7)})), b.integer(1)})};
}

ir::TavixEx inner_error(B& b, Spec& spec) {
    // Captures `spec` by reference, which is fine here because the object is the caller's and
    // outlives the building of the expression. It is needed to mark the read that the expected
    // trace names.
    auto alternatives = [&spec](B& b) { return b.app("actionAny", rejecting_then_failing(b, spec)); };
    return b.app("actionAny", {x_is(b, 4), b.nondet("v", one_to_three, alternatives)});
}

// Two bindings use the same name v in neighbouring alternatives. The pick of one must not linger
// when the other is taken. The row runs this with the random picker, unlike the other rows of its
// test.
ir::TavixEx side_by_side(B& b, Spec&) {
    return b.app("actionAny", {bound(b, taking_two), bound(b, failing_then_taking_one)});
}

ir::TavixEx plain_inside(B& b, Spec&) {
    // No binding is involved: two plain choices, where the failures that write 5 and 6 lie at
    // different depths. The last alternative of the inner choice holds and sets y to 3.
    return b.app("actionAny",
                 {fails_after_write(b, 5),
                  b.app("actionAny", {fails_after_write(b, 6), b.app("actionAll", {x_is(b, 0), set_y(b, 3)})})});
}

// A plain choice inside a choice, a binding's choice inside that one.
ir::TavixEx three_deep(B& b, Spec&) {
    // Failures at depth one and two come first (2 and 3), then the binding at depth three accepts
    // v = 2 and sets y to 2.
    return b.app("actionAny", {fails_after_write(b, 2),
                               b.app("actionAny", {fails_after_write(b, 3), bound(b, rejecting_then_taking)})});
}

ir::TavixEx plain_inner_error(B& b, Spec& spec) {
    // The comparison x == 4 is false, the inner alternative writes 1 and fails, and then the read
    // of m[7] ends both choices. The error has to pass through two levels with a single trace
    // entry, the read.
    ir::TavixEx failing = b.app("eq", {spec.mark("get", b.app("get", {b.name("m"), b.integer(7)})), b.integer(1)});
    return b.app("actionAny", {x_is(b, 4), b.app("actionAny", {fails_after_write(b, 1), std::move(failing)})});
}

// The inner choice has a literal alternative, whose errors would name no origin: the inner
// choice runs through its own closure.
ir::TavixEx literal_inside(B& b, Spec&) {
    // After the 4 and the 5 have failed, the literal false ends the inner choice, and the outer
    // one continues with its last alternative, which sets y to 1.
    return b.app("actionAny", {fails_after_write(b, 4), b.app("actionAny", {fails_after_write(b, 5), b.boolean(false)}),
                               b.app("actionAll", {x_is(b, 0), set_y(b, 1)})});
}

} // namespace nested_choice

// A choice among actions one of whose alternatives is a binding's choice among actions, under
// the model checker's picker: alternatives before and after it, inner ones that write and
// fail, reject every candidate or fail with an error give the general choices' answers, next
// values, picks and error traces. So do plain choices inside choices, three deep, and an inner
// choice with a literal alternative (run through its closure).
TEST(FastPathsEquivalence, ABindingsChoiceInsideAChoiceGivesWhatTheGeneralChoicesGive) {
    using namespace nested_choice;
    const std::vector<Case> cases = {
        {"an outer alternative false, the binding's first alternative rejecting every candidate", outer_false_first,
         backtracking(), "value true"},
        {"every inner alternative false after a write, the outer one after them holding", outer_holding_after,
         backtracking(), "value true"},
        {"an inner alternative that writes and fails without putting it back", inner_write_kept, backtracking(),
         "value false"},
        {"an inner alternative failing with an error", inner_error, backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{get}]"},
        {"two bindings' choices side by side, with a random picker", side_by_side, {}, "value true"},
        {"a plain choice inside a choice, false after a write, then holding", plain_inside, backtracking(),
         "value true"},
        {"a plain choice inside a choice, a binding's choice inside that", three_deep, backtracking(), "value true"},
        {"a plain choice inside a choice failing with an error", plain_inner_error, backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{get}]"},
        {"an inner choice with a literal alternative", literal_inside, backtracking(), "value true"},
    };
    expect_same_on_both_paths(cases);
}

// The calls' cases: the nondeterministic argument (its set and the call over `w`), and the
// longer cases written out.
namespace bound_call {

ir::TavixEx one_three_four(B& b) {
    return b.app("Set", {b.integer(1), b.integer(3), b.integer(4)});
}

ir::TavixEx bump_w(B& b) {
    return b.app("bump", {b.name("w")});
}

// isTen(x - 0) and not bump(l[1]) and bump(x)
ir::TavixEx arguments_of_each_kind(B& b, Spec&) {
    // x is 0 and l[1] is 1. isTen(0) holds, bump(1) is false so its negation holds, and bump(0)
    // holds and sets y to 0 and x to 1. One conjunction thus covers a computed argument, an
    // element read and a plain variable.
    return b.app("and", {b.app("isTen", {b.app("isub", {b.name("x"), b.integer(0)})}),
                         b.app("not", {b.app("bump", {b.app("nth", {b.name("l"), b.integer(1)})})}),
                         b.app("bump", {b.name("x")})});
}

// y := m[9], whose read fails.
std::vector<ir::TavixEx> y_set_to_m9(B& b, Spec& s) {
    return {b.app("assign", {b.name("y"), s.mark("laterRead", b.app("get", {b.name("m"), b.integer(9)}))})};
}

// The inline guard's choice, then y := m[9], whose read fails.
ir::TavixEx later_conjunct_failing(B& b, Spec& s) {
    // Candidate 1 is stopped by the guard; candidate 2 passes it and then fails in m[9]. The guard
    // is written inline, so the trace holds "laterRead" alone, without a call site.
    return guarded_choice(b, s, {1, 2}, [&s](B& b) { return y_set_to_m9(b, s); });
}

} // namespace bound_call

// Most rows pair an operator with chosen candidates: 1 and 3 fail its guard, 0, 2 and 4 pass it, 7
// makes it fail with an error. What differs between rows is where the call stands and what follows
// the guard.
TEST(FastPathsEquivalence, CallsOfOperatorsGiveWhatTheGeneralCallGives) {
    const std::vector<Case> cases = {
        {"an action whose guard holds writes and names the step",
         [](B& b, Spec&) { return b.app("bump", {b.integer(2)}); },
         {},
         "value true"},
        {"an action whose guard fails", [](B& b, Spec&) { return b.app("bump", {b.integer(1)}); }, {}, "value false"},
        {"an argument that is a variable, an element read, a computed value",
         bound_call::arguments_of_each_kind,
         {},
         "value true"},
        {"an argument that fails is blamed on its own expression",
         [](B& b, Spec& s) {
             // The argument fails before the operator is entered, so the trace has the argument's
             // id only, and neither bump's read nor a call site.
             return b.app("bump", {s.mark("arg", b.app("get", {b.name("m"), b.integer(9)}))});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{arg}]"},
        {"an error in the body names the body's read, then the call site",
         [](B& b, Spec& s) { return s.mark("call", b.app("bump", {b.integer(7)})); },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{bumped}, "
         "{call}]"},
        {"an action that calls another, inside a choice of actions",
         [](B& b, Spec&) {
             // outer(1) fails inside the bump it calls; outer(2) holds. The step must be named
             // after the action entered first on the path that held, and the name left by the
             // failed alternative must not stay.
             return b.app("actionAny", {b.app("outer", {b.integer(1)}), b.app("outer", {b.integer(2)})});
         },
         {},
         "value true"},
        {"a nondeterministic argument",
         [](B& b, Spec&) { return b.nondet("w", bound_call::one_three_four, bound_call::bump_w); },
         {},
         ""},
        {"candidates an action's guard passes over, with the model checker's picker",
         [](B& b, Spec& s) {
             // Candidates 1 and 3 are passed over at bump's guard and 4 is taken, so y becomes 4
             // and x becomes 1.
             return choice_of(b, s, {1, 3, 4}, "bump");
         },
         backtracking(), "value true"},
        {"no candidate an action's guard lets through",
         [](B& b, Spec& s) {
             // m[1] is 11 and m[3] is 13, so no candidate remains. The whole choice is false, with
             // nothing written.
             return choice_of(b, s, {1, 3}, "bump");
         },
         backtracking(), "value false"},
        {"a candidate on which an action's guard fails",
         [](B& b, Spec& s) {
             // 1 is rejected, 7 has no entry in the map and 4 would hold. The expected error
             // requires that 7 is met before 4: a fast path that scanned on past the error would
             // answer true.
             return choice_of(b, s, {1, 7, 4}, "bump");
         },
         backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{bumped}, "
         "{choiceCall}]"},
        {"candidates an inline guard passes over, with the model checker's picker",
         [](B& b, Spec& s) {
             // The same candidates as for bump above, with the guard and the writes in the
             // binding's own body instead of an operator.
             return guarded_choice(b, s, {1, 3, 4}, y_is_w);
         },
         backtracking(), "value true"},
        {"candidates an inline guard passes over, then a later conjunct false",
         [](B& b, Spec& s) {
             // 0 and 4 pass the guard, 1 does not. For 0 the writes are made before w == 4 fails,
             // so if it is tried first its y = 0 has to be taken back before 4 sets y to 4.
             return guarded_choice(b, s, {1, 0, 4}, [](B& b) {
                 std::vector<ir::TavixEx> c = y_is_w(b);
                 c.push_back(b.app("eq", {b.name("w"), b.integer(4)}));
                 return c;
             });
         },
         backtracking(), "value true"},
        {"an inline guard failing on a candidate",
         [](B& b, Spec& s) {
             // As in the call's version, 4 would hold, yet the expected answer is the error on 7.
             // The trace is shorter by one id since no operator is called.
             return guarded_choice(b, s, {1, 7, 4}, y_is_w);
         },
         backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{inlineRead}]"},
        {"a later conjunct failing after an inline guard held", bound_call::later_conjunct_failing, backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{laterRead}]"},
        {"an inline guard that is a soft guard",
         [](B& b, Spec& s) {
             // Neither 1 nor 3 satisfies the guard, but a soft guard lets them pass and records
             // the outcome. Candidates may therefore not be thrown out by looking at the guard
             // alone; the row asks that both paths agree on the whole outcome.
             return guarded_choice(b, s, {1, 3}, y_is_w);
         },
         backtracking(soft_at("inlineGuard")), ""},
        {"an action whose guard is a soft guard, over candidates",
         [](B& b, Spec& s) {
             // The soft site lies within bump's body and is found through the label "bumpGuard".
             // The choice must respect it although the site is not part of the choice's own
             // expression.
             return choice_of(b, s, {1, 3}, "bump");
         },
         backtracking(soft_at("bumpGuard")), ""},
        {"candidates an action's guard passes over under a let it does not read",
         [](B& b, Spec& s) {
             // For candidate 4 the guard holds, v is 10 and p + 8 is 12, so the action holds with
             // y set to 10 and x to 1. The guard can be answered before the let is bound.
             return choice_of(b, s, {1, 3, 4}, "leveled");
         },
         backtracking(), "value true"},
        {"an action under a let whose later conjunct is false for a candidate its guard let through",
         [](B& b, Spec& s) {
             // Candidate 2 passes the guard, writes y, and is then false as v and p + 8 are both
             // 10. The choice has to continue to another candidate, and 4 is the one that holds.
             return choice_of(b, s, {1, 2, 3, 4}, "leveled");
         },
         backtracking(), "value true"},
        {"no candidate of an action under a let holds to its end",
         [](B& b, Spec& s) {
             // Without 4 there is nothing left: 1 and 3 stop at the guard and 2 at the later
             // conjunct, after its write.
             return choice_of(b, s, {1, 2, 3}, "leveled");
         },
         backtracking(), "value false"},
        {"a let's definition failing once an action's guard held",
         [](B& b, Spec& s) {
             // For 1 and 3 the guard is false, and the let's failing definition must not be
             // reported in its place: m[4 + 5] is the read the error names. The trace has the read
             // in the let first, then the call.
             return choice_of(b, s, {1, 3, 4}, "leveledOff");
         },
         backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{letRead}, "
         "{choiceCall}]"},
        {"a guard that reads the let's name",
         [](B& b, Spec& s) {
             // The guard needs v, so here the let has to be bound before a candidate can be
             // judged. Of these candidates 4 is the one with v = 10.
             return choice_of(b, s, {1, 3, 4}, "letGuarded");
         },
         backtracking(), ""},
        {"a called action's later conjunct failing names its read, then the call site",
         [](B& b, Spec& s) {
             // Candidate 4 passes the guard and writes y, and then the read of m[9] fails. The
             // error names that read and the call site, as it would for a direct call.
             return choice_of(b, s, {1, 3, 4}, "failsLater");
         },
         backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{laterInCall}, "
         "{choiceCall}]"},
        {"an action under a let over candidates, its guard a soft guard",
         [](B& b, Spec& s) {
             // With the guard soft, candidate 1 is no longer stopped: v is 11 and p + 8 is 9, so
             // the later comparison holds for it too. A scan that still rejected candidates by the
             // guard would pick another one.
             return choice_of(b, s, {1, 3, 4}, "leveled");
         },
         backtracking(soft_at("leveledGuard")), ""},
        {"a guard that reads no candidate rejects every one",
         [](B& b, Spec& s) {
             // x is 0 and the set is {1, 2}, so one evaluation of the guard settles all
             // candidates. The answer and the picks must be those of trying them one by one.
             return choice_of(b, s, {1, 3, 4}, "xInOneTwo");
         },
         backtracking(), "value false"},
        {"a guard that reads no candidate holds for the first one",
         [](B& b, Spec& s) {
             // x is in {0, 1}, so whichever candidate comes first is taken. y's next value records
             // which one that was, and both paths must agree on it.
             return choice_of(b, s, {4, 1, 3}, "xInZeroOne");
         },
         backtracking(), "value true"},
        {"a guard that reads no candidate fails on the first one",
         [](B& b, Spec& s) {
             // The guard fails with an error for any candidate, so the first one already ends the
             // choice. The trace still needs the call site after the read of z.
             return choice_of(b, s, {1, 3, 4}, "zInOneTwo");
         },
         backtracking(), "TVX502: Variable z not set #trace [{zInOneTwo}, {choiceCall}]"},
        {"an inline guard that reads no candidate, over a range, inside a choice of actions",
         [](B& b, Spec&) {
             // Builds one binding for each name: over("u", 1) is false for its whole range because
             // x is 0, and over("w", 0) holds. Both names have a pick, so a pick of u left by the
             // rejected binding would be seen in the text.
             auto over = [](const char* w, std::int64_t x) {
                 return [w, x](B& b) {
                     return b.nondet(
                         w,
                         [](B& b) {
                             return b.app("to", {b.integer(1), b.integer(4)});
                         },
                         [w, x](B& b) {
                             return b.app("actionAll", {b.app("eq", {b.name("x"), b.integer(x)}),
                                                        b.app("assign", {b.name("y"), b.name(w)})});
                         });
                 };
             };
             return b.app("actionAny", {over("u", 1)(b), over("w", 0)(b)});
         },
         backtracking(), "value true"},
        {"a let over the parameter in a quantifier and a disjunction",
         [](B& b, Spec&) {
             // lowest(0) is true, 10 being the smallest value of the map, and lowest(3) is false,
             // since 13 is not at most m[0] = 10. The two calls bind the same let name with
             // different values.
             return b.app("and", {b.app("lowest", {b.integer(0)}), b.app("not", {b.app("lowest", {b.integer(3)})})});
         },
         {},
         "value true"},
        {"a let whose definition fails inside the quantifier",
         [](B& b, Spec&) { return b.app("lowest", {b.integer(8)}); },
         {},
         ""},
        {"a call under a site switch",
         [](B& b, Spec& s) { return b.app("not", {s.mark("site", b.app("bump", {b.integer(1)}))}); },
         mutated_at("site", kMutationForceTrue), ""},
        {"a call whose body's guard is a soft guard", [](B& b, Spec&) { return b.app("bump", {b.integer(1)}); },
         soft_at("bumpGuard"), "value true"},
        {"a branch on a call, and a call in a branch",
         [](B& b, Spec&) {
             // The condition calls one operator and the branch another: isTen(0) holds, so bump(4)
             // runs, which holds and writes. The literal false is not reached.
             return b.app("ite", {b.app("isTen", {b.integer(0)}), b.app("bump", {b.integer(4)}), b.boolean(false)});
         },
         {},
         "value true"},
    };
    expect_same_on_both_paths(cases);
}

// The operators the cases of several arguments define, and their lambdas' bodies.
namespace several_arguments {

// if n == 0 then acc else h(h, n - 1, acc + n)
ir::TavixEx count_down(B& b) {
    // Calls itself through its parameter h. Starting from n = 4 and acc = 0 the sums are 4, 7, 9,
    // 10. If n were overwritten with n - 1 before acc + n was read, the additions would be 3, 2, 1
    // and 0, and the result 6 instead of 10.
    return b.app("ite", {b.app("eq", {b.name("n"), b.integer(0)}), b.name("acc"),
                         b.app("h", {b.name("h"), b.app("isub", {b.name("n"), b.integer(1)}),
                                     b.app("iadd", {b.name("acc"), b.name("n")})})});
}

// a + f(e)
ir::TavixEx add_f_of_e(B& b) {
    // The accumulator stands beside a call of f, so what happens to its register while f runs
    // matters. In the case that uses it, f leads back into this same lambda.
    return b.app("iadd", {b.name("a"), b.app("f", {b.name("e")})});
}

// fold(s, 0, (a, e) => a + f(e))
ir::TavixEx each(B& b) {
    return b.app("fold", {b.name("s"), b.integer(0), b.lambda({"a", "e"}, add_f_of_e)});
}

// u * w
ir::TavixEx times_u(B& b) {
    return b.app("imul", {b.name("u"), b.name("w")});
}

// each(w => u * w, 1..2)
ir::TavixEx each_times_u(B& b) {
    // The inner walk passes a lambda that reads u, the parameter of the lambda around it. It has
    // to see the outer element while `each` is being entered for a second time.
    return b.app("each", {b.lambda({"w"}, times_u), b.app("to", {b.integer(1), b.integer(2)})});
}

// q0 + q1 + ... + q8
ir::TavixEx nine(B& b) {
    // Nine terms, one for each parameter, built from left to right onto a 0. The names q0 to q8
    // have to match those the case gives the operator.
    ir::TavixEx sum = b.integer(0);
    for (int i = 0; i < 9; ++i) sum = b.app("iadd", {std::move(sum), b.name(fmt::format("q{}", i))});
    return sum;
}

} // namespace several_arguments

// The values passed are chosen so that a mix-up of registers shows in the result, and the
// operators define their own parameters' order of evaluation through the errors they give.
TEST(FastPathsEquivalence, CallsOfSeveralArgumentsGiveWhatTheGeneralCallGives) {
    const std::vector<Case> cases = {
        {"an operator of two parameters",
         [](B& b, Spec&) {
             // The second argument is itself an element read, m[3] = 13, so the result is 1100 +
             // 13.
             return b.app("pair", {b.integer(1), b.app("get", {b.name("m"), b.integer(3)})});
         },
         {},
         "value 1113"},
        {"its arguments are evaluated left to right, the first error wins",
         [](B& b, Spec& s) {
             // Both arguments would fail, m[9] on a missing key and z on a missing value. The
             // expected error is the left one's, so arguments may not be read in another order or
             // checked for unset variables up front.
             return b.app("pair", {s.mark("arg", b.app("get", {b.name("m"), b.integer(9)})), b.name("z")});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{arg}]"},
        {"an error in its body names the body's read, then the call site",
         [](B& b, Spec& s) {
             // The arguments are fine and the read inside pair fails, m[7] being absent. This
             // gives two trace entries, where a failing argument gives one.
             return s.mark("call", b.app("pair", {b.integer(7), b.integer(1)}));
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{inPair}, "
         "{call}]"},
        {"an action of two parameters writes and names the step",
         [](B& b, Spec&) {
             // The first call is stopped by m[1] = 11, the second passes with m[2] = 10 and sets y
             // to 6. A 5 in the outcome would be the first call's argument left in its register.
             return b.app("actionAny", {b.app("bumpBy", {b.integer(1), b.integer(5)}),
                                        b.app("bumpBy", {b.integer(2), b.integer(6)})});
         },
         {},
         "value true"},
        {"a call under a site switch",
         [](B& b, Spec& s) {
             // bumpBy(1, 5) is false by itself, and the mutation sits on the call as a whole. The
             // row leaves the answer open and asks for equal outcomes.
             return s.mark("site", b.app("bumpBy", {b.integer(1), b.integer(5)}));
         },
         mutated_at("site", kMutationForceTrue), ""},
        {"an operator handed to itself: every argument is read before a register is written",
         [](B& b, Spec&) {
             // g(h, n, acc) = if n == 0 then acc else h(h, n - 1, acc + n), called with g itself.
             b.def("g", OpQualifier::Def, {"h", "n", "acc"}, several_arguments::count_down);
             // Operators are values here: g is handed over as its own first argument, which is
             // what makes the calls inside go through the parameter h instead of a known
             // definition.
             return b.app("g", {b.name("g"), b.integer(4), b.integer(0)});
         },
         {},
         "value 10"},
        {"a lambda entered again through an operator while it runs",
         [](B& b, Spec&) {
             // each(f, s) = fold(s, 0, (a, e) => a + f(e)), its lambda called again from f.
             b.def("each", OpQualifier::Def, {"f", "s"}, several_arguments::each);
             // The outer walk runs over 1..3 and the inner one over 1..2, both through the one
             // lambda in `each`. No result is spelled out; the row asks that both paths treat the
             // re-entry alike.
             return b.app(
                 "each", {b.lambda({"u"}, several_arguments::each_times_u), b.app("to", {b.integer(1), b.integer(3)})});
         },
         {},
         ""},
        {"an operator of more parameters than a direct call takes",
         [](B& b, Spec&) {
             // The names are generated the same way as in `nine`, with q and the index. The
             // arguments are 0 to 8 in order, so the sum is 36.
             std::vector<std::string> params;
             for (int i = 0; i < 9; ++i) params.push_back(fmt::format("q{}", i));
             b.def("nine", OpQualifier::Def, params, several_arguments::nine);
             std::vector<ir::TavixEx> args;
             for (int i = 0; i < 9; ++i) args.push_back(b.integer(i));
             return b.app("nine", std::move(args));
         },
         {},
         "value 36"},
    };
    expect_same_on_both_paths(cases);
}

// The bodies of the quantifiers, filters and folds of the fused reads' cases, each a function of
// its own so that the cases' table stays short; `m` and `x` are the cases' state, `k` the bound
// element, `a` a fold's running value.
namespace bodies {

// Holds for all five keys, as the largest value is 13. Over 0..4 a quantifier therefore has to
// walk to the end.
ir::TavixEx m_at_k_below_14(B& b) {
    return b.app("ilt", {b.app("get", {b.name("m"), b.name("k")}), b.integer(14)});
}
// True for k = 0, 2 and 4 and false for 1 and 3, which gives filters over 0..4 three elements and
// makes a forall fail.
ir::TavixEx m_at_k_is_10(B& b) {
    return b.app("eq", {b.app("get", {b.name("m"), b.name("k")}), b.integer(10)});
}
ir::TavixEx m_at_k_is_13(B& b) {
    return b.app("eq", {b.app("get", {b.name("m"), b.name("k")}), b.integer(13)});
}
// No value of the map is 0, so an existential walk is never cut short by a match. It has to go on
// until an absent key makes it fail.
ir::TavixEx m_at_k_is_0(B& b) {
    return b.app("eq", {b.app("get", {b.name("m"), b.name("k")}), b.integer(0)});
}
// Holds wherever the key exists. Over a range beyond 4 the first absent key in the set's order
// decides, and that key is what the error names.
ir::TavixEx m_at_k_at_most_20(B& b) {
    return b.app("ilte", {b.app("get", {b.name("m"), b.name("k")}), b.integer(20)});
}
ir::TavixEx m_at_k_above_10(B& b) {
    return b.app("igt", {b.app("get", {b.name("m"), b.name("k")}), b.integer(10)});
}
ir::TavixEx k_is_4999(B& b) {
    return b.app("eq", {b.name("k"), b.integer(4999)});
}
ir::TavixEx yes(B& b) {
    return b.boolean(true);
}
ir::TavixEx no(B& b) {
    return b.boolean(false);
}
// Ignores the running value, so a fold with it gives the last element visited. Over an empty
// collection the body never runs and the start value comes back.
ir::TavixEx k_itself(B& b) {
    return b.name("k");
}
ir::TavixEx a_itself(B& b) {
    return b.name("a");
}
// Collects the elements in the order they are visited, so a fold with it makes the order itself
// part of the compared result.
ir::TavixEx a_and_k(B& b) {
    return b.app("append", {b.name("a"), b.name("k")});
}
ir::TavixEx a_plus_k(B& b) {
    return b.app("iadd", {b.name("a"), b.name("k")});
}
ir::TavixEx a_plus_m_at_k(B& b) {
    return b.app("iadd", {b.name("a"), b.app("get", {b.name("m"), b.name("k")})});
}
// Counts the elements that are true: the condition is the element itself, a Boolean held in the
// parameter, and not a comparison.
ir::TavixEx c_counted_if_t(B& b) {
    return b.app("ite", {b.name("t"), b.app("iadd", {b.name("c"), b.integer(1)}), b.name("c")});
}

// not (m[k] > 10 and m[k] < 13)
ir::TavixEx m_at_k_not_within_10_and_13(B& b) {
    // False for k = 1, where 11 lies strictly between the bounds, and true for 10 and 13, which
    // lie on them. Each comparison builds a read of its own.
    auto at = [&b] { return b.app("get", {b.name("m"), b.name("k")}); };
    return b.app("not", {b.app("and", {b.app("igt", {at(), b.integer(10)}), b.app("ilt", {at(), b.integer(13)})})});
}

// not (m[k] = 1 and x = 0)
ir::TavixEx not_m_at_k_is_1_and_x_is_0(B& b) {
    // No value is 1, so the conjunction is false at every present key and x is not consulted. An
    // absent key makes the first comparison fail with an error instead.
    auto at = [&b] { return b.app("get", {b.name("m"), b.name("k")}); };
    return b.app("not", {b.app("and", {b.app("eq", {at(), b.integer(1)}), b.app("eq", {b.name("x"), b.integer(0)})})});
}

// m[k] > 10 and not x = 1
ir::TavixEx m_at_k_above_10_and_x_not_1(B& b) {
    return b.app("and", {b.app("igt", {b.app("get", {b.name("m"), b.name("k")}), b.integer(10)}),
                         b.app("not", {b.app("eq", {b.name("x"), b.integer(1)})})});
}

// m[k] > a ? m[k] : a
ir::TavixEx larger_of_m_at_k_and_a(B& b) {
    // The element is read twice, once to compare and once as the value taken. The start value
    // survives if no element is larger.
    auto at = [&b] { return b.app("get", {b.name("m"), b.name("k")}); };
    return b.app("ite", {b.app("igt", {at(), b.name("a")}), at(), b.name("a")});
}

// n > 0 and h(h, n - 1)
ir::TavixEx n_above_0_and_again(B& b) {
    // n is read for the test and again for the argument of the call. The recursion stops at n = 0,
    // where the first conjunct is false.
    return b.app("and", {b.app("igt", {b.name("n"), b.integer(0)}),
                         b.app("h", {b.name("h"), b.app("isub", {b.name("n"), b.integer(1)})})});
}

// exists k in 0..n: n > 0 and h(h, n - 1)
ir::TavixEx exists_below_n_again(B& b) {
    // The range depends on n, so the inner walk covers another range than the one it is called
    // from. At n = 0 the body is false, which makes every level above false as well.
    return b.app("exists", {b.app("to", {b.integer(0), b.name("n")}), b.lambda({"k"}, n_above_0_and_again)});
}

// k = 0 or h(h, s without k)
ir::TavixEx k_is_0_or_again(B& b) {
    // Each call removes the element at hand, so the sets shrink and the recursion ends at the
    // latest with the empty set, over which a universal claim holds.
    return b.app("or", {b.app("eq", {b.name("k"), b.integer(0)}),
                        b.app("h", {b.name("h"), b.app("exclude", {b.name("s"), b.app("Set", {b.name("k")})})})});
}

// forall k in s: k = 0 or h(h, s without k)
ir::TavixEx forall_in_s_again(B& b) {
    return b.app("forall", {b.name("s"), b.lambda({"k"}, k_is_0_or_again)});
}

// a + (n > 0 ? h(h, n - 1) : 1)
ir::TavixEx a_plus_term_again(B& b) {
    // The running value is read beside a call that starts the same fold again over a shorter
    // range. It has to keep the outer fold's value across that call.
    return b.app("iadd",
                 {b.name("a"),
                  b.app("ite", {b.app("igt", {b.name("n"), b.integer(0)}),
                                b.app("h", {b.name("h"), b.app("isub", {b.name("n"), b.integer(1)})}), b.integer(1)})});
}

// fold(0..n, 0, (a, k) => a + (n > 0 ? h(h, n - 1) : 1))
ir::TavixEx fold_below_n_again(B& b) {
    return b.app("fold",
                 {b.app("to", {b.integer(0), b.name("n")}), b.integer(0), b.lambda({"a", "k"}, a_plus_term_again)});
}

} // namespace bodies

TEST(FastPathsEquivalence, FusedReadsAndQuantifiersGiveWhatTheirPartsGive) {
    // Marks the read under the label given, which lets a case name each of two reads in its
    // expected trace.
    auto get = [](B& b, Spec& s, const char* label, ir::TavixEx key) {
        return s.mark(label, b.app("get", {b.name("m"), std::move(key)}));
    };
    auto nth = [](B& b, Spec& s, const char* label, ir::TavixEx index) {
        return s.mark(label, b.app("nth", {b.name("l"), std::move(index)}));
    };
    // Builds the quantifier or filter named by q over from..to with the element bound to k. With
    // from greater than to, as in 3..2, the range is empty.
    auto over = [](B& b, const char* q, std::int64_t from, std::int64_t to, const B::Body& body) {
        return b.app(q, {b.app("to", {b.integer(from), b.integer(to)}), b.lambda({"k"}, body)});
    };
    const std::vector<Case> cases = {
        {"an element read against a literal",
         [=](B& b, Spec& s) {
             return b.app("eq", {get(b, s, "g", b.integer(1)), b.integer(11)});
         },
         {},
         "value true"},
        {"a literal against an element read",
         [=](B& b, Spec& s) {
             // The literal stands on the left, so the comparison is 12 > 13 and false. Read with
             // its sides exchanged it would be true.
             return b.app("igt", {b.integer(12), get(b, s, "g", b.integer(3))});
         },
         {},
         "value false"},
        {"two element reads",
         [=](B& b, Spec& s) {
             // l[1] = 1 is less than l[0] = 3. Both operands are element reads of the same list,
             // with a label each.
             return b.app("ilt", {nth(b, s, "a", b.integer(1)), nth(b, s, "b", b.integer(0))});
         },
         {},
         "value true"},
        {"an element read against a variable",
         [=](B& b, Spec& s) {
             return b.app("neq", {get(b, s, "g", b.integer(0)), b.name("x")});
         },
         {},
         "value true"},
        {"elements that are not inline words",
         [=](B& b, Spec& s) {
             // The texts are not values that fit in a word, so comparing the words alone would not
             // be enough: the element was made by run and the other text by the expression.
             return b.app("eq", {nth(b, s, "a", b.integer(2)), b.str("a")});
         },
         {},
         "value true"},
        {"a missing key",
         [=](B& b, Spec& s) {
             return b.app("eq", {get(b, s, "g", b.integer(9)), b.integer(1)});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"an index out of range on the right",
         [=](B& b, Spec& s) {
             // The left read succeeds with l[0] = 3 and the right one is one past the end, so the
             // trace names the right read.
             return b.app("eq", {nth(b, s, "a", b.integer(0)), nth(b, s, "b", b.integer(3))});
         },
         {},
         "TVX510: Out of bounds, nth(3) #trace [{b}]"},
        {"a negative index on the left comes first",
         [=](B& b, Spec& s) {
             // Both indices are out of range and the left one is to be reported. A fused
             // comparison may not look at the right side first, nor treat -1 as a large index with
             // another message.
             return b.app("eq", {nth(b, s, "a", b.integer(-1)), nth(b, s, "b", b.integer(3))});
         },
         {},
         "TVX510: Out of bounds, nth(-1) #trace [{a}]"},
        {"a key that is not set",
         [=](B& b, Spec& s) {
             // The key itself has no value. The error belongs to the key's read, labelled "z", and
             // the element read around it does not add its id.
             return b.app("eq", {get(b, s, "g", s.mark("z", b.name("z"))), b.integer(1)});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"inside an operator, its call site follows",
         [](B& b, Spec& s) { return s.mark("call", b.app("isTen", {b.integer(8)})); },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 8. Map has keys: 0, 2, 3, 4, 1 #trace [{inTen}, "
         "{call}]"},
        {"a read that is a mutation site",
         [=](B& b, Spec& s) {
             // Without the mutation the comparison would be true, as m[1] is 11. The expected
             // false shows that the site's changed value is what gets compared.
             return b.app("eq", {get(b, s, "g", b.integer(1)), b.integer(11)});
         },
         mutated_at("g", kMutationForceTrue), "value false"},
        {"a literal that is a soft guard site",
         [=](B& b, Spec& s) {
             // The literal is a Boolean and the element is the integer 11, so the comparison is
             // false either way. What the row tests is that a literal which is a site is still
             // evaluated as one.
             return b.app("eq", {get(b, s, "g", b.integer(1)), s.mark("lit", b.boolean(false))});
         },
         soft_at("lit"), "value false"},
        {"forall over a range holds",
         [=](B& b, Spec&) { return over(b, "forall", 0, 4, bodies::m_at_k_below_14); },
         {},
         "value true"},
        {"forall over a range fails",
         [=](B& b, Spec&) { return over(b, "forall", 0, 4, bodies::m_at_k_is_10); },
         {},
         "value false"},
        {"exists over a range",
         [=](B& b, Spec&) { return over(b, "exists", 0, 4, bodies::m_at_k_is_13); },
         {},
         "value true"},
        {"exists over an empty range",
         [=](B& b, Spec&) { return over(b, "exists", 3, 2, bodies::yes); },
         {},
         "value false"},
        {"the first error in the set's order",
         [=](B& b, Spec&) { return over(b, "forall", 0, 40, bodies::m_at_k_at_most_20); },
         {},
         ""},
        {"a range too large to walk itself",
         [=](B& b, Spec&) { return over(b, "exists", 0, 5000, bodies::k_is_4999); },
         {},
         "value true"},
        {"a set that is not a range",
         [](B& b, Spec&) {
             // Both m[2] and m[0] are 10. The set is written out rather than given as a range, so
             // the walk goes over its elements.
             return b.app("forall",
                          {b.app("Set", {b.integer(2), b.integer(0)}), b.lambda({"k"}, bodies::m_at_k_is_10)});
         },
         {},
         "value true"},
        {"a quantifier entered again from its own body, over another range",
         [](B& b, Spec&) {
             // g(h, n) = exists k in 0..n: n > 0 and h(h, n - 1), called with g itself.
             b.def("g", OpQualifier::Def, {"h", "n"}, bodies::exists_below_n_again);
             // The quantifier is running at several depths at once, over 0..6, 0..5 and so on.
             // Each level must keep its own position and range.
             return b.app("g", {b.name("g"), b.integer(6)});
         },
         {},
         "value false"},
        {"a set whose body fails on an element, the first error in the set's order",
         [](B& b, Spec&) {
             // The keys 7 and 9 are missing and no value is 0, so the walk ends in an error. Which
             // key the error names depends on the set's order, and both paths have to name the
             // same.
             return b.app("exists", {b.app("Set", {b.integer(2), b.integer(7), b.integer(1), b.integer(9)}),
                                     b.lambda({"k"}, bodies::m_at_k_is_0)});
         },
         {},
         ""},
        {"filter over a set",
         [](B& b, Spec&) {
             // Keeps 3 and 1, with values 13 and 11. The result is printed in the set's order,
             // which is neither the order written nor ascending.
             return b.app("filter", {b.app("Set", {b.integer(4), b.integer(1), b.integer(2), b.integer(3)}),
                                     b.lambda({"k"}, bodies::m_at_k_above_10)});
         },
         {},
         "value Set(3, 1)"},
        {"forall over an empty set",
         [](B& b, Spec&) {
             // The body would be false for any element. Over an empty set it must not be asked at
             // all.
             return b.app("forall", {b.app("Set", {}), b.lambda({"k"}, bodies::no)});
         },
         {},
         "value true"},
        {"a quantifier over a set entered again from its own body",
         [](B& b, Spec&) {
             // g(h, s) = forall k in s: k > 0 implies h(h, s without k), called with g itself.
             b.def("gs", OpQualifier::Def, {"h", "s"}, bodies::forall_in_s_again);
             return b.app("gs", {b.name("gs"), b.app("Set", {b.integer(0), b.integer(1), b.integer(2)})});
         },
         {},
         "value true"},
        {"filter over a range",
         [=](B& b, Spec&) { return b.app("size", {over(b, "filter", 0, 4, bodies::m_at_k_is_10)}); },
         {},
         "value 3"},
        {"the size of a filter over a range",
         [=](B& b, Spec&) { return b.app("size", {over(b, "filter", 0, 4, bodies::m_at_k_above_10)}); },
         {},
         "value 2"},
        {"the size of a filter whose body fails",
         [=](B& b, Spec&) { return b.app("size", {over(b, "filter", 0, 9, bodies::m_at_k_is_10)}); },
         {},
         ""},
        {"the size of a filter over a set that is not a range",
         [](B& b, Spec&) {
             // Of 4, 1 and 2 the values are 10, 11 and 10, so two elements remain. The count has
             // to match the filter's size although the set is no range.
             return b.app("size", {b.app("filter", {b.app("Set", {b.integer(4), b.integer(1), b.integer(2)}),
                                                    b.lambda({"k"}, bodies::m_at_k_is_10)})});
         },
         {},
         "value 2"},
        {"the size of a filter over an empty range, compared",
         [=](B& b, Spec&) {
             // 3..1 is empty, so the size is 0 and 0 <= 1 holds. Counting by `to - from + 1`
             // without a lower limit would give -1, which this comparison alone would not tell
             // apart; the case about a filter's size over 0..4 pins the counts.
             return b.app("ilte", {b.app("size", {over(b, "filter", 3, 1, bodies::yes)}), b.integer(1)});
         },
         {},
         "value true"},
        {"the size of a filter over a variable that is not set",
         [](B& b, Spec& s) {
             return b.app("size", {b.app("filter", {s.mark("z", b.name("z")), b.lambda({"k"}, bodies::yes)})});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"forall of a negated conjunction of held comparisons, false at an element",
         [](B& b, Spec&) {
             // k = 1 gives 11, which lies between 10 and 13, so the negation is false there and
             // the answer is false.
             return b.app("forall", {b.app("to", {b.integer(0), b.integer(3)}),
                                     b.lambda({"k"}, bodies::m_at_k_not_within_10_and_13)});
         },
         {},
         "value false"},
        {"forall of a negated conjunction reaching a key the map lacks",
         [](B& b, Spec&) {
             // The keys 5 to 9 are missing, and the comparison is never decisive for the keys
             // present, so the walk reaches one of the missing ones. The error must be the same
             // one on both paths.
             return b.app("forall", {b.app("to", {b.integer(0), b.integer(9)}),
                                     b.lambda({"k"}, bodies::not_m_at_k_is_1_and_x_is_0)});
         },
         {},
         ""},
        {"exists of a conjunction of held comparisons and a negation",
         [](B& b, Spec&) {
             // x is 0, so the negated part holds and the first part decides: it holds at k = 1
             // with 11 and at k = 3 with 13.
             return b.app("exists", {b.app("to", {b.integer(0), b.integer(3)}),
                                     b.lambda({"k"}, bodies::m_at_k_above_10_and_x_not_1)});
         },
         {},
         "value true"},
        {"filter whose body fails on an element",
         [=](B& b, Spec&) { return over(b, "filter", 0, 9, bodies::m_at_k_is_10); },
         {},
         ""},
        {"the largest element as a fold over a range",
         [](B& b, Spec&) {
             // Starting from 0, the running value grows to 13, the largest of 10, 11, 10, 13 and
             // 10. The order of the walk does not matter for the result but does for the branches
             // recorded.
             return b.app("fold", {b.app("to", {b.integer(0), b.integer(4)}), b.integer(0),
                                   b.lambda({"a", "k"}, bodies::larger_of_m_at_k_and_a)});
         },
         {},
         "value 13"},
        {"a fold over a set visits the set's order",
         [](B& b, Spec&) {
             return b.app("fold", {b.app("Set", {b.integer(4), b.integer(1), b.integer(2), b.integer(3)}),
                                   b.app("List", {}), b.lambda({"a", "k"}, bodies::a_and_k)});
         },
         {},
         ""},
        {"a fold over an empty range gives its start",
         [](B& b, Spec&) {
             // The start is a text while the elements would be integers. As the range 3..1 is
             // empty, the text must come back unchanged.
             return b.app("fold", {b.app("to", {b.integer(3), b.integer(1)}), b.str("none"),
                                   b.lambda({"a", "k"}, bodies::k_itself)});
         },
         {},
         ""},
        {"a fold whose body fails on an element",
         [](B& b, Spec&) {
             return b.app("fold", {b.app("to", {b.integer(0), b.integer(9)}), b.integer(0),
                                   b.lambda({"a", "k"}, bodies::a_plus_m_at_k)});
         },
         {},
         ""},
        {"a fold over a range too large to walk itself",
         [](B& b, Spec&) {
             // The sum of 1 to 3000 is 3000 * 3001 / 2 = 4501500. A missed or doubled element at
             // the border between two ways of walking would change it.
             return b.app("fold", {b.app("to", {b.integer(1), b.integer(3000)}), b.integer(0),
                                   b.lambda({"a", "k"}, bodies::a_plus_k)});
         },
         {},
         "value 4501500"},
        {"a fold whose start is not set, after its set",
         [](B& b, Spec& s) {
             // Two operands are unfit at once: y is the integer 0 where a set is expected, and z
             // has no value. The row asks that both paths report the same of the two.
             return b.app("fold",
                          {s.mark("y", b.name("y")), s.mark("z", b.name("z")), b.lambda({"a", "k"}, bodies::a_itself)});
         },
         {},
         ""},
        {"a foldl over a list counts its trues, its condition held in the parameter",
         [](B& b, Spec&) {
             // Two of the three elements are true, so the count is 2. The accumulator is c and the
             // element t, which checks that the names are bound by position.
             return b.app("foldl", {b.app("List", {b.boolean(true), b.boolean(false), b.boolean(true)}), b.integer(0),
                                    b.lambda({"c", "t"}, bodies::c_counted_if_t)});
         },
         {},
         "value 2"},
        {"a foldl keeps the list's order",
         [](B& b, Spec&) {
             return b.app("foldl", {b.app("List", {b.integer(3), b.integer(1), b.integer(2)}), b.app("List", {}),
                                    b.lambda({"a", "k"}, bodies::a_and_k)});
         },
         {},
         ""},
        {"a foldl over an empty list gives its start",
         [](B& b, Spec&) {
             return b.app("foldl", {b.app("List", {}), b.str("none"), b.lambda({"a", "k"}, bodies::k_itself)});
         },
         {},
         ""},
        {"a fold entered again from its own body, over another range",
         [](B& b, Spec&) {
             // f(h, n) = fold(0..n, 0, (a, k) => a + (n > 0 ? h(h, n - 1) : 1)), called with f itself.
             b.def("f", OpQualifier::Def, {"h", "n"}, bodies::fold_below_n_again);
             return b.app("f", {b.name("f"), b.integer(3)});
         },
         {},
         ""},
    };
    expect_same_on_both_paths(cases);
}

// `ite` of a condition that answers from what is held, its branches read where they are held:
// the branch taken is recorded and its value given; where a peek finds nothing (an unset
// variable, an absent key) the general form answers, errors and their ids included.
// `iadd(iadd(...(t0, t1)...), tn)`, the terms given.
ir::TavixEx sum_of_terms(B& b, std::vector<ir::TavixEx> terms) {
    // Needs at least one term, since terms[0] is taken without a check. The additions nest to the
    // left, which fixes the order of evaluation: an error in an earlier term comes before one in a
    // later term, and an overflow arises at the first partial sum that does not fit.
    ir::TavixEx sum = std::move(terms[0]);
    for (std::size_t i = 1; i < terms.size(); ++i) sum = b.app("iadd", {std::move(sum), std::move(terms[i])});
    return sum;
}

// `ite(cmp(read, v), then, 0)`.
ir::TavixEx count_if_eq(B& b, ir::TavixEx read, std::int64_t v, std::int64_t then) {
    // Gives `then` where the read equals v and 0 otherwise. Distinct values of `then` within one
    // sum let the total show which of the conditions held.
    return b.app("ite", {b.app("eq", {std::move(read), b.integer(v)}), b.integer(then), b.integer(0)});
}

// The sums' cases written out.
namespace sums {

// x + m[3] + (y - 2) <= 11
ir::TavixEx three_terms(B& b, Spec&) {
    // 0 + 13 + (0 - 2) is 11, exactly the bound, so a term lost or counted twice is likely to tip
    // the comparison.
    return b.app("ilte", {sum_of_terms(b, {b.name("x"), b.app("get", {b.name("m"), b.integer(3)}),
                                           b.app("isub", {b.name("y"), b.integer(2)})}),
                          b.integer(11)});
}

} // namespace sums

TEST(FastPathsEquivalence, SumsOfTermsGiveWhatEachAdditionGives) {
    using namespace sums;
    const std::vector<Case> cases = {
        {"a count of branches on held reads",
         [](B& b, Spec&) {
             // The terms are 0, then 1 because m[0] is 10, then 0 because m[1] is 11, then 5
             // because l[1] is 1. The total is 6.
             return sum_of_terms(b, {b.integer(0), count_if_eq(b, b.app("get", {b.name("m"), b.integer(0)}), 10, 1),
                                     count_if_eq(b, b.app("get", {b.name("m"), b.integer(1)}), 10, 1),
                                     count_if_eq(b, b.app("nth", {b.name("l"), b.integer(1)}), 1, 5)});
         },
         {},
         "value 6"},
        {"three terms, variables and a computed one", three_terms, {}, "value true"},
        {"a term that fails names its own read",
         [](B& b, Spec& s) {
             // The middle term fails. The trace has that read alone: the additions around it do
             // not add their ids.
             return sum_of_terms(b,
                                 {b.name("x"), s.mark("bad", b.app("get", {b.name("m"), b.integer(9)})), b.integer(1)});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{bad}]"},
        {"the first term failing",
         [](B& b, Spec& s) {
             return sum_of_terms(b, {s.mark("first", b.name("z")), b.integer(1), b.integer(2)});
         },
         {},
         "TVX502: Variable z not set #trace [{first}]"},
        {"sums beyond the inline words, and back",
         [](B& b, Spec&) {
             // Twice 4611686018427387000 is 9223372036854774000, which still fits a signed 64-bit
             // integer but is larger than an inline word holds. The two negative terms bring the
             // sum back to 0, and 3 remains.
             return sum_of_terms(b, {b.integer(4611686018427387000), b.integer(4611686018427387000),
                                     b.integer(-4611686018427387000), b.integer(-4611686018427387000), b.integer(3)});
         },
         {},
         "value 3"},
        {"a sum that overflows",
         [](B& b, Spec&) {
             // The first partial sum is the largest signed 64-bit integer and adding 0 keeps it.
             // Adding 1 is what overflows, in the middle of the chain, before the last term.
             return sum_of_terms(b, {b.integer(9223372036854775807), b.integer(0), b.integer(1), b.integer(2)});
         },
         {},
         ""},
        {"a count of branches on variables, each branch recorded",
         [](B& b, Spec&) {
             // x and y are 0, so the terms are 1, 2, 0 and 8, in total 11. The third condition is
             // false and its branch must be recorded as well, in its place between the others.
             return sum_of_terms(b, {count_if_eq(b, b.name("x"), 0, 1), count_if_eq(b, b.name("y"), 0, 2),
                                     count_if_eq(b, b.name("x"), 1, 4), count_if_eq(b, b.name("y"), 0, 8)});
         },
         {},
         "value 11"},
        {"a branch's count added to a sum beyond the inline words",
         [](B& b, Spec&) {
             // The two large terms add up to 9223372036854774000, beyond the inline words, and the
             // branch adds 3 to that.
             return sum_of_terms(b, {b.integer(4611686018427387000), b.integer(4611686018427387000),
                                     count_if_eq(b, b.name("x"), 0, 3)});
         },
         {},
         "value 9223372036854774003"},
        {"a chain longer than the fused ones",
         [](B& b, Spec&) {
             // Forty-one terms: x, which is 0, and forty counts of 1 each. The total of 40 would
             // be off by one if a term were lost where the chain is split.
             std::vector<ir::TavixEx> terms{b.name("x")};
             for (int i = 0; i < 40; ++i) terms.push_back(count_if_eq(b, b.name("y"), 0, 1));
             return sum_of_terms(b, std::move(terms));
         },
         {},
         "value 40"},
        {"a sum inside a step",
         [](B& b, Spec&) {
             // The sum is 0 + 1 + 0, so x's next value is 1. The chain reads x while x is the
             // variable being assigned.
             return b.app("assign", {b.name("x"), sum_of_terms(b, {b.name("x"), b.integer(1), b.name("y")})});
         },
         {},
         "value true"},
    };
    expect_same_on_both_paths(cases);
}

TEST(FastPathsEquivalence, BranchesHeldWhereTheyAreGiveWhatTheGeneralFormGives) {
    auto get = [](B& b, Spec& s, const char* label, ir::TavixEx key) {
        return s.mark(label, b.app("get", {b.name("m"), std::move(key)}));
    };
    // Moves its three operands, so each call needs expressions of its own; one built before and
    // used twice would be empty the second time.
    auto ite = [](B& b, ir::TavixEx c, ir::TavixEx t, ir::TavixEx e) {
        return b.app("ite", {std::move(c), std::move(t), std::move(e)});
    };
    const std::vector<Case> cases = {
        {"an element read taken",
         [=](B& b, Spec& s) {
             // m[1] is 11, so the first branch is taken and m[3] = 13 is the value. The untaken
             // branch is a plain variable.
             return ite(b, b.app("eq", {get(b, s, "c", b.integer(1)), b.integer(11)}), get(b, s, "t", b.integer(3)),
                        b.name("x"));
         },
         {},
         "value 13"},
        {"a variable taken on a false condition",
         [=](B& b, Spec& s) {
             // 0 > 1 is false, so x is the value. The first branch is an element read that must
             // not be asked for.
             return ite(b, b.app("igt", {b.name("x"), b.integer(1)}), get(b, s, "t", b.integer(3)), b.name("x"));
         },
         {},
         "value 0"},
        {"literal branches",
         [=](B& b, Spec&) {
             return ite(b, b.app("eq", {b.name("x"), b.integer(0)}), b.str("yes"), b.str("no"));
         },
         {},
         ""},
        {"a branch of an unset variable",
         [=](B& b, Spec& s) {
             // The condition holds and the branch taken has no value to give, so the answer is z's
             // own error and not the other branch's 1.
             return ite(b, b.app("eq", {get(b, s, "c", b.integer(1)), b.integer(11)}), s.mark("z", b.name("z")),
                        b.integer(1));
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"a branch reading an absent key",
         [=](B& b, Spec& s) {
             return ite(b, b.app("eq", {get(b, s, "c", b.integer(1)), b.integer(11)}), get(b, s, "t", b.integer(7)),
                        b.integer(1));
         },
         {},
         ""},
        {"a condition reading an absent key",
         [=](B& b, Spec& s) {
             return ite(b, b.app("eq", {get(b, s, "c", b.integer(7)), b.integer(1)}), b.integer(1), b.integer(2));
         },
         {},
         ""},
        {"a condition held in a variable that is not set",
         [=](B& b, Spec& s) { return ite(b, s.mark("z", b.name("z")), b.integer(2), b.integer(1)); },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"texts compared by their bytes",
         [=](B& b, Spec&) {
             // l[2] is the text "a", equal to the literal by content, so the branch taken is l[0]
             // = 3.
             return ite(b, b.app("eq", {b.app("nth", {b.name("l"), b.integer(2)}), b.str("a")}),
                        b.app("nth", {b.name("l"), b.integer(0)}), b.str("b"));
         },
         {},
         "value 3"},
        {"a guard of a conjunction that writes",
         [=](B& b, Spec&) {
             // The condition holds, so the `ite` is true, and the unset z in the other branch must
             // not be looked at: doing so ahead of time would turn the step into an error.
             return b.app("actionAll", {ite(b, b.app("eq", {b.name("x"), b.integer(0)}), b.boolean(true), b.name("z")),
                                        set_y(b, 1)});
         },
         {},
         "value true"},
        {"a branch under a soft guard",
         [=](B& b, Spec& s) {
             // The soft site is the branch's value, the integer 13, and not a condition. A branch
             // that is a site may not be read in place as if it were an ordinary element.
             return ite(b, b.app("eq", {b.name("x"), b.integer(0)}), get(b, s, "t", b.integer(3)), b.integer(1));
         },
         soft_at("t"), ""},
    };
    expect_same_on_both_paths(cases);
}

// A fold to the largest or the smallest value, `ite(cmp(a, b), a, b)` over the accumulator and
// an element read (switch `fold_extremes`): the same value, errors and branches recorded as the
// body's own evaluation for every element.
TEST(FastPathsEquivalence, FoldsToAnExtremeGiveWhatTheBodyGives) {
    using Pick = B::Body;
    // fold(set, init, (a, k) => ite(cmp(x, y), then, else)), the operands named by `a`, `k`
    // and the reads m[k], l[k].
    auto fold = [](Pick set, std::int64_t init, const char* cmp, Pick x, Pick y, bool then_x) {
        // Returns a function that builds the whole fold, so a row needs only its operands. The
        // captures are copies because the returned function is stored in the table and runs later,
        // when the arguments of this call are gone.
        return [=](B& b, Spec&) {
            return b.app(
                "fold",
                {set(b), b.integer(init), b.lambda({"a", "k"}, [=](B& b) {
                     // `then_x` chooses which operand is taken when the comparison holds. "igt" on
                     // m[k] and a with `then_x` true keeps the larger; "igte" with it false takes
                     // a when m[k] >= a, which keeps the smaller: from 100 the value falls to 10
                     // and stays there.
                     return b.app("ite", {b.app(cmp, {x(b), y(b)}), then_x ? x(b) : y(b), then_x ? y(b) : x(b)});
                 })});
        };
    };
    const Pick acc = [](B& b) { return b.name("a"); };
    const Pick key = [](B& b) { return b.name("k"); };
    const Pick m_k = [](B& b) { return b.app("get", {b.name("m"), b.name("k")}); };
    const Pick l_k = [](B& b) { return b.app("nth", {b.name("l"), b.name("k")}); };
    // Returns a body instead of an expression, so that the range is built inside the fold it
    // belongs to. The explicit return type converts the lambda to Pick.
    const auto range = [](std::int64_t low, std::int64_t high) -> Pick {
        return [=](B& b) { return b.app("to", {b.integer(low), b.integer(high)}); };
    };
    // Its keys have the values 13, 11 and 10, so the largest is 13, as over the whole range.
    const Pick set = [](B& b) { return b.app("Set", {b.integer(3), b.integer(1), b.integer(4)}); };
    const std::vector<Case> cases = {
        {"the largest of a map's values", fold(range(0, 4), 0, "igt", m_k, acc, true), {}, "value 13"},
        {"the smallest, the branches the other way round",
         fold(range(0, 4), 100, "igte", m_k, acc, false),
         {},
         "value 10"},
        {"the smallest by a strict order from the accumulator's side",
         fold(range(0, 4), 100, "ilt", acc, m_k, true),
         {},
         "value 10"},
        {"the largest at most, ties taking the accumulator",
         fold(range(0, 4), 10, "ilte", m_k, acc, false),
         {},
         "value 13"},
        {"the largest element itself", fold(range(0, 4), -1, "igt", key, acc, true), {}, "value 4"},
        {"over a set's elements", fold(set, 0, "igt", m_k, acc, true), {}, "value 13"},
        {"an accumulator beyond the inline integers",
         fold(range(0, 4), std::int64_t{1} << 62, "igt", m_k, acc, true),
         {},
         "value 4611686018427387904"},
        {"a key the map lacks", fold(range(3, 6), 0, "igt", m_k, acc, true), {}, ""},
        {"a list's elements", fold(range(0, 1), 0, "igt", l_k, acc, true), {}, "value 3"},
    };
    expect_same_on_both_paths(cases);
}

// A conjunct that does not read the element can be answered once for the whole walk. The cases
// hold this to what the walk itself would do: it is not asked when there are no elements, its
// error is the walk's error, and sites and outer elements still count.
TEST(FastPathsEquivalence, ConjunctsThatDoNotReadTheElementGiveWhatTheWalkGives) {
    auto element_is = [](B& b, const char* k, std::int64_t v) {
        return b.app("eq", {b.app("get", {b.name("m"), b.name(k)}), b.integer(v)});
    };
    // q(from..to, k => [not] and(first, rest...)).
    auto over = [](B& b, const char* q, ir::TavixEx set, bool negated, const B::Body& first, const B::Body& rest) {
        // `first` and `rest` are captured by reference and must be alive while `b.lambda` runs its
        // body. `negated` puts a `not` around the conjunction, so that a false first conjunct
        // makes every element pass.
        return b.app(q, {std::move(set), b.lambda({"k"}, [&](B& b) {
                             ir::TavixEx both = b.app("and", {first(b), rest(b)});
                             return negated ? b.app("not", {std::move(both)}) : both;
                         })});
    };
    auto range = [](B& b, std::int64_t from, std::int64_t to) { return b.app("to", {b.integer(from), b.integer(to)}); };
    const std::vector<Case> cases = {
        {"a first conjunct false at every element",
         [=](B& b, Spec&) {
             // x == 1 is false, so each element gives not(false) and the answer is true whatever
             // the map holds.
             return over(
                 b, "forall", range(b, 0, 4), true, [](B& b) { return x_is(b, 1); },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         {},
         "value true"},
        {"a first conjunct that holds, then the element decides",
         [=](B& b, Spec&) {
             // x == 0 holds, so the element decides: m[3] is 13, and the negation is false there.
             return over(
                 b, "forall", range(b, 0, 4), true, [](B& b) { return x_is(b, 0); },
                 [=](B& b) { return element_is(b, "k", 13); });
         },
         {},
         "value false"},
        {"exists with a first conjunct that holds",
         [=](B& b, Spec&) {
             return over(
                 b, "exists", range(b, 0, 4), false, [](B& b) { return x_is(b, 0); },
                 [=](B& b) { return element_is(b, "k", 13); });
         },
         {},
         "value true"},
        {"exists with a first conjunct false",
         [=](B& b, Spec&) {
             return over(
                 b, "exists", range(b, 0, 4), false, [](B& b) { return x_is(b, 1); },
                 [=](B& b) { return element_is(b, "k", 13); });
         },
         {},
         "value false"},
        {"forall of a conjunction whose first conjunct is false",
         [=](B& b, Spec&) {
             // Without the negation, a false first conjunct makes the very first element fail, so
             // the answer is false and the map need not be read.
             return over(
                 b, "forall", range(b, 0, 4), false, [](B& b) { return x_is(b, 1); },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         {},
         "value false"},
        {"a first conjunct that fails",
         [=](B& b, Spec&) {
             // z has no value, so the first element already fails. If the conjunct is answered
             // ahead of the walk, its error still has to appear as it does from within.
             return over(
                 b, "forall", range(b, 0, 4), true,
                 [](B& b) {
                     return b.app("eq", {b.name("z"), b.integer(1)});
                 },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         {},
         ""},
        {"a first conjunct that fails, over an empty range",
         [=](B& b, Spec&) {
             // 3..2 has no elements, so the body is never entered and z is never read. Evaluating
             // the first conjunct before checking for elements would give an error where true is
             // expected.
             return over(
                 b, "forall", range(b, 3, 2), true,
                 [](B& b) {
                     return b.app("eq", {b.name("z"), b.integer(1)});
                 },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         {},
         "value true"},
        {"a later conjunct that fails at one element",
         [=](B& b, Spec& s) {
             // No value is 99, so no element stops the walk, and the keys 5 and 6 are both
             // missing. The expected error names 6, which shows that the walk follows the set's
             // order and not the numbers.
             return over(
                 b, "forall", range(b, 0, 6), true, [](B& b) { return x_is(b, 0); },
                 [=, &s](B& b) {
                     return b.app("eq", {s.mark("g", b.app("get", {b.name("m"), b.name("k")})), b.integer(99)});
                 });
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 6. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"a first conjunct that reads the element",
         [=](B& b, Spec&) {
             // The first conjunct depends on k here and may not be answered once: m[1] is 11, x is
             // 0, and the negation is false at that element.
             return over(
                 b, "forall", range(b, 0, 4), true, [=](B& b) { return element_is(b, "k", 11); },
                 [](B& b) { return x_is(b, 0); });
         },
         {},
         "value false"},
        {"a first conjunct that calls an operator",
         [=](B& b, Spec&) {
             // isTen(0) holds for every k although it calls an operator and reads the map, so m[3]
             // = 13 makes the negation false.
             return over(
                 b, "forall", range(b, 0, 4), true, [](B& b) { return b.app("isTen", {b.integer(0)}); },
                 [=](B& b) { return element_is(b, "k", 13); });
         },
         {},
         "value false"},
        {"over a set",
         [=](B& b, Spec&) {
             // The keys 2, 0 and 4 all have the value 10, so m[k] == 11 never holds and every
             // negation is true.
             return over(
                 b, "forall", b.app("Set", {b.integer(2), b.integer(0), b.integer(4)}), true,
                 [](B& b) { return x_is(b, 0); }, [=](B& b) { return element_is(b, "k", 11); });
         },
         {},
         "value true"},
        {"the element of an outer walk in the first conjunct",
         [=](B& b, Spec&) {
             // In the inner walk m[r] is fixed, but it changes from one outer element to the next.
             // At r = 1 it is 11 and at k = 3 the second conjunct holds, so the answer is false.
             // An answer kept from r = 0 would give true.
             return b.app("forall", {range(b, 0, 4), b.lambda({"r"}, [=](B& b) {
                                         return over(
                                             b, "forall", range(b, 0, 4), true,
                                             [=](B& b) { return element_is(b, "r", 11); },
                                             [=](B& b) { return element_is(b, "k", 13); });
                                     })});
         },
         {},
         "value false"},
        {"a first conjunct that is a soft guard site",
         [=](B& b, Spec& s) {
             // x == 1 is false but soft, and a soft guard records an outcome when it is evaluated.
             // Answering it once for the walk must leave the same record.
             return over(
                 b, "forall", range(b, 0, 4), true, [&s](B& b) { return s.mark("lit", x_is(b, 1)); },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         soft_at("lit"), ""},
    };
    expect_same_on_both_paths(cases);
}

// The records of the updates' cases and the bodies over them, each a function of its own so that
// the cases' table stays short; `m` is the cases' map, `k` the bound element.
namespace updates {

// Flattens the pairs into name, value, name, value, the argument form of "Rec". The fields are
// taken by value so that their expressions can be moved out.
ir::TavixEx rec(B& b, std::vector<std::pair<const char*, ir::TavixEx>> fields) {
    std::vector<ir::TavixEx> args;
    for (auto& [name, value] : fields) {
        args.push_back(b.str(name));
        args.push_back(std::move(value));
    }
    return b.app("Rec", std::move(args));
}

ir::TavixEx with(B& b, ir::TavixEx r, const char* name, ir::TavixEx v) {
    return b.app("with", {std::move(r), b.str(name), std::move(v)});
}

// {k: k, v: m[k]} = {k: 3, v: 13}
ir::TavixEx same_record(B& b) {
    // True at k = 3 alone, where m[3] is 13. The left record is built for each element from
    // changing values, the right one from constants.
    return b.app("eq", {rec(b, {{"k", b.name("k")}, {"v", b.app("get", {b.name("m"), b.name("k")})}}),
                        rec(b, {{"k", b.integer(3)}, {"v", b.integer(13)}})});
}

// {k: k}.k = k
ir::TavixEx field_of_new_record(B& b) {
    return b.app("eq", {b.app("field", {rec(b, {{"k", b.name("k")}}), b.str("k")}), b.name("k")});
}

// forall k in 0..99: {k: k}.k = k
ir::TavixEx new_records_of_a_hundred(B& b) {
    // A hundred different records from one place, more than that place keeps, as the case's name
    // says. Each is compared by its own field, so a record returned for the wrong k would be
    // noticed.
    return b.app("forall", {b.app("to", {b.integer(0), b.integer(99)}), b.lambda({"k"}, field_of_new_record)});
}

// k % 11
ir::TavixEx key_of_k(B& b) {
    return b.app("imod", {b.name("k"), b.integer(11)});
}

// {k: k % 11} with s = "x" with t = 3
ir::TavixEx updated_record(B& b) {
    // Two updates with literal values, each adding a name the record does not have yet. The field
    // k varies, so the records that are updated differ.
    return with(b, with(b, rec(b, {{"k", key_of_k(b)}}), "s", b.str("x")), "t", b.integer(3));
}

// its k and s as written
ir::TavixEx fields_kept(B& b) {
    // Builds the updated record once for each comparison, at two separate places, and checks one
    // field from the start and one that was added.
    return b.app("and", {b.app("eq", {b.app("field", {updated_record(b), b.str("k")}), key_of_k(b)}),
                         b.app("eq", {b.app("field", {updated_record(b), b.str("s")}), b.str("x")})});
}

// forall k in 0..19: fields_kept
ir::TavixEx updated_records_of_twenty(B& b) {
    // For k from 0 to 19 the value k % 11 runs through 0 to 10 and then repeats 0 to 8, so later
    // elements meet records that were already updated before.
    return b.app("forall", {b.app("to", {b.integer(0), b.integer(19)}), b.lambda({"k"}, fields_kept)});
}

// k % 2
ir::TavixEx parity_of_k(B& b) {
    return b.app("imod", {b.name("k"), b.integer(2)});
}

// Unchanged for odd k; a field added to the record where it has none.
ir::TavixEx values_set_again_and_added(B& b) {
    // s is set to the text it already has. t starts as k % 2 and is set to 1: for k = 1 nothing
    // changes, for k = 2 it goes from 0 to 1. Both ways must end in the same record.
    ir::TavixEx set_again =
        with(b, with(b, rec(b, {{"s", b.str("x")}, {"t", parity_of_k(b)}}), "s", b.str("x")), "t", b.integer(1));
    ir::TavixEx added = with(b, rec(b, {{"s", b.str("x")}}), "t", b.integer(1));
    // The expected records are compared as values. The last one lists t before s, so equality must
    // not depend on the order in which the fields were written.
    return b.app("and", {b.app("eq", {std::move(set_again), rec(b, {{"s", b.str("x")}, {"t", b.integer(1)}})}),
                         b.app("eq", {std::move(added), rec(b, {{"t", b.integer(1)}, {"s", b.str("x")}})})});
}

// forall k in 0..4: values_set_again_and_added
ir::TavixEx values_of_five(B& b) {
    return b.app("forall", {b.app("to", {b.integer(0), b.integer(4)}), b.lambda({"k"}, values_set_again_and_added)});
}

// ({k: k} with v = m[k]).v = m[k]
ir::TavixEx update_of_m_at_k(B& b) {
    ir::TavixEx r = with(b, rec(b, {{"k", b.name("k")}}), "v", b.app("get", {b.name("m"), b.name("k")}));
    return b.app("eq", {b.app("field", {std::move(r), b.str("v")}), b.app("get", {b.name("m"), b.name("k")})});
}

} // namespace updates

TEST(FastPathsEquivalence, RecordUpdatesGiveWhatEachWithGives) {
    using updates::rec;
    using updates::with;
    const std::vector<Case> cases = {
        {"a chain of two",
         [](B& b, Spec&) {
             // The inner update replaces a, whose first value was x, and the outer one adds c from
             // y, which is 0. The printed order c, a, b is the record's own and not the order of
             // writing.
             return with(b, with(b, rec(b, {{"a", b.name("x")}, {"b", b.integer(2)}}), "a", b.integer(5)), "c",
                         b.name("y"));
         },
         {},
         "value { c: 0, a: 5, b: 2 }"},
        {"one level over an element read",
         [](B& b, Spec&) {
             return with(b, b.app("nth", {b.app("List", {rec(b, {{"a", b.integer(1)}})}), b.integer(0)}), "a",
                         b.name("x"));
         },
         {},
         ""},
        {"a value that fails in the chain",
         [](B& b, Spec& s) {
             // The failing value sits in the inner of two updates. The outer one must not produce
             // a record, and the trace names z only.
             return with(b, with(b, rec(b, {{"a", b.integer(1)}}), "a", s.mark("z", b.name("z"))), "b", b.integer(2));
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"records built again for each element",
         [](B& b, Spec&) {
             return b.app("exists", {b.app("to", {b.integer(0), b.integer(4)}), b.lambda({"k"}, updates::same_record)});
         },
         {},
         "value true"},
        {"more records than a site keeps, built twice over",
         [](B& b, Spec&) {
             // The body ignores j, so the outer walk simply runs the hundred records a second
             // time, after the place that builds them has seen more than it can keep.
             return b.app("forall", {b.app("to", {b.integer(0), b.integer(1)}),
                                     b.lambda({"j"}, updates::new_records_of_a_hundred)});
         },
         {},
         "value true"},
        {"literal updates of more records than a site keeps, twice over",
         [](B& b, Spec&) {
             return b.app("forall", {b.app("to", {b.integer(0), b.integer(1)}),
                                     b.lambda({"j"}, updates::updated_records_of_twenty)});
         },
         {},
         "value true"},
        {"literal updates to the values records hold, a name missing, twice over",
         [](B& b, Spec&) {
             return b.app("forall",
                          {b.app("to", {b.integer(0), b.integer(1)}), b.lambda({"j"}, updates::values_of_five)});
         },
         {},
         "value true"},
        {"updates built again for each element",
         [](B& b, Spec&) {
             return b.app("forall",
                          {b.app("to", {b.integer(0), b.integer(4)}), b.lambda({"k"}, updates::update_of_m_at_k)});
         },
         {},
         "value true"},
    };
    expect_same_on_both_paths(cases);
}

// The memberships' cases: their messages and sets, and the longer cases written out.
namespace memberships {

ir::TavixEx message(B& b, const char* type, ir::TavixEx rm) {
    return b.app("Rec", {b.str("type"), b.str(type), b.str("rm"), std::move(rm)});
}
// The messages of x + k for k in 0..2, sent by a site of their own.
ir::TavixEx sent(B& b) {
    // With x = 0 the set holds prepared 0, prepared 2 and commit 0. There is no prepared 1, which
    // is what the cases that expect "not found" rely on.
    return b.app("union", {b.app("Set", {message(b, "prepared", b.name("x"))}),
                           b.app("Set", {message(b, "prepared", b.app("iadd", {b.name("x"), b.integer(2)})),
                                         message(b, "commit", b.integer(0))})});
}
ir::TavixEx in_sent(B& b, ir::TavixEx e) {
    // The body moves e, so it may be built only once for a call of this function. The set is bound
    // by a let around the membership, hence built again wherever this helper is used.
    return b.let("msgs", OpQualifier::Val, sent, [&](B& b) {
        return b.app("contains", {b.name("msgs"), std::move(e)});
    });
}
ir::TavixEx each(B& b, const char* walk, B::Body body) {
    return b.app(walk, {b.app("to", {b.integer(0), b.integer(4)}), b.lambda({"k"}, std::move(body))});
}

// The message found, written with its names in another order, and built by the site that sends it.
ir::TavixEx same_names_in_another_order(B& b, Spec&) {
    // The first item must be true although the names are written rm before type. The other two
    // build the record in both orders, and the expected text prints them alike.
    return b.app("List", {in_sent(b, b.app("Rec", {b.str("rm"), b.name("x"), b.str("type"), b.str("prepared")})),
                          b.app("Rec", {b.str("rm"), b.name("x"), b.str("type"), b.str("prepared")}),
                          message(b, "prepared", b.name("x"))});
}

} // namespace memberships

// Messages as records in a set, sent by one site and looked for by another of the same names
// (one memo then), by a constant, and in sets of other forms.
TEST(FastPathsEquivalence, MembershipsGiveWhatTheOperatorGives) {
    using namespace memberships;
    const std::vector<Case> cases = {
        {"a record built from a variable, found",
         [](B& b, Spec&) { return in_sent(b, message(b, "prepared", b.name("x"))); },
         {},
         "value true"},
        {"a record of a computed value, found and not",
         [](B& b, Spec&) {
             // Both look for a prepared message with a computed number: 0 + 2 is in the set and 0
             // + 1 is not.
             ir::TavixEx found = in_sent(b, message(b, "prepared", b.app("iadd", {b.name("x"), b.integer(2)})));
             ir::TavixEx not_found = in_sent(b, message(b, "prepared", b.app("iadd", {b.name("x"), b.integer(1)})));
             return b.app("List", {std::move(found), std::move(not_found)});
         },
         {},
         "value List(true, false)"},
        {"a record of another text, not found",
         [](B& b, Spec&) { return in_sent(b, message(b, "abort", b.name("x"))); },
         {},
         "value false"},
        {"a constant record, found and not",
         [](B& b, Spec&) {
             return b.app("and", {in_sent(b, message(b, "commit", b.integer(0))),
                                  b.app("not", {in_sent(b, message(b, "abort", b.integer(0)))})});
         },
         {},
         "value true"},
        {"records of each element, every one and some",
         [](B& b, Spec&) {
             return b.let(
                 "msgs", OpQualifier::Val, [](B& b) { return sent(b); },
                 [](B& b) {
                     // Used three times below, so the same membership is compiled at three places,
                     // in a forall, an exists and a filter.
                     auto body = [](B& b) {
                         return b.app("contains", {b.name("msgs"), message(b, "prepared", b.name("k"))});
                     };
                     // Of k = 0 to 4 the set holds prepared 0 and prepared 2. So not every element
                     // is found, some are, and the filter keeps 2.
                     return b.app("List", {each(b, "forall", body), each(b, "exists", body),
                                           b.app("size", {each(b, "filter", body)})});
                 });
         },
         {},
         "value List(false, true, 2)"},
        {"a constant looked for in the same set again and in other sets",
         [](B& b, Spec&) {
             return b.let(
                 "msgs", OpQualifier::Val, [](B& b) { return sent(b); },
                 [](B& b) {
                     auto again = [](B& b) {
                         return b.app("contains", {b.name("msgs"), message(b, "commit", b.integer(0))});
                     };
                     // The set changes with k while the record looked for is a constant. It is
                     // found for k = 2 alone, so an answer kept from one set must not be given for
                     // the next.
                     auto others = [](B& b) {
                         return b.app("contains", {b.app("Set", {message(b, "commit", b.name("k"))}),
                                                   message(b, "commit", b.integer(2))});
                     };
                     // The first item asks the same set five times and is true each time. The
                     // other two count 1 of 5 and deny that all are found.
                     return b.app("List", {each(b, "forall", again), b.app("size", {each(b, "filter", others)}),
                                           each(b, "forall", others)});
                 });
         },
         {},
         "value List(true, 1, false)"},
        {"the same names in another order",
         same_names_in_another_order,
         {},
         "value List(true, { type: \"prepared\", rm: 0 }, { type: \"prepared\", rm: 0 })"},
        {"a set built where it is asked",
         [](B& b, Spec&) {
             // x and y are both 0, so the set has a single element, and 0 + 0 is in it. The set is
             // built from variables at the place where the question is asked.
             return b.app("contains",
                          {b.app("Set", {b.name("x"), b.name("y")}), b.app("iadd", {b.name("x"), b.integer(0)})});
         },
         {},
         "value true"},
        {"a range",
         [](B& b, Spec&) {
             return b.app("contains", {b.app("to", {b.integer(0), b.integer(4)}), b.name("x")});
         },
         {},
         "value true"},
        {"a range and an integer outside it",
         [](B& b, Spec&) {
             // 0 + 5 is the first integer above the range 0..4, so an off-by-one at the upper end
             // would answer true.
             return b.app("contains",
                          {b.app("to", {b.integer(0), b.integer(4)}), b.app("iadd", {b.name("x"), b.integer(5)})});
         },
         {},
         "value false"},
        {"the set fails",
         [](B& b, Spec& s) {
             // The set operand fails before the record is looked at. l has three elements, so
             // nth(5) is out of bounds.
             return b.app("contains", {s.mark("n", b.app("nth", {b.name("l"), b.integer(5)})),
                                       message(b, "prepared", b.name("x"))});
         },
         {},
         "TVX510: Out of bounds, nth(5) #trace [{n}]"},
        {"the element fails",
         [](B& b, Spec& s) { return in_sent(b, message(b, "prepared", s.mark("z", b.name("z")))); },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"the element fails after an unset set",
         [](B& b, Spec& s) {
             // Both operands fail. The set comes first and is the variable without a value, so its
             // error is the answer and the out of bounds read is not reported.
             return b.app("contains",
                          {s.mark("z", b.name("z")), s.mark("n", b.app("nth", {b.name("l"), b.integer(5)}))});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"a guard of an action",
         [](B& b, Spec&) {
             return b.app("actionAll", {in_sent(b, message(b, "prepared", b.name("x"))), set_y(b, 4)});
         },
         {},
         "value true"},
    };
    expect_same_on_both_paths(cases);
}

// `l`'s third element is a text the test made, so it is never the literal's word. Computed
// values against literals are answered without the operator too.
TEST(FastPathsEquivalence, NegationsGiveWhatTheOperatorGives) {
    auto nt = [](B& b, ir::TavixEx e) { return b.app("not", {std::move(e)}); };
    const std::vector<Case> cases = {
        {"a comparison", [=](B& b, Spec&) { return nt(b, x_is(b, 0)); }, {}, "value false"},
        {"a negation", [=](B& b, Spec&) { return nt(b, nt(b, x_is(b, 1))); }, {}, "value false"},
        {"in a conjunction",
         [=](B& b, Spec&) {
             // The first negation holds and the second does not, so the conjunction is decided by
             // a negated comparison that is asked for its Boolean rather than for a value.
             return b.app("and", {nt(b, x_is(b, 1)), nt(b, x_is(b, 0))});
         },
         {},
         "value false"},
        {"a quantifier's body",
         [=](B& b, Spec&) {
             // The body is false at k = 2, so the forall is false. The other three elements pass.
             return b.app("forall", {b.app("to", {b.integer(0), b.integer(3)}), b.lambda({"k"}, [nt](B& b) {
                                         return nt(b, b.app("eq", {b.name("k"), b.integer(2)}));
                                     })});
         },
         {},
         "value false"},
        {"an operand that fails",
         [=](B& b, Spec& s) {
             // x is 0, so the division fails. The error must come out of the negation as it is,
             // not turned into an answer.
             return nt(b, b.app("eq", {s.mark("div", b.app("idiv", {b.integer(1), b.name("x")})), b.integer(3)}));
         },
         {},
         ""},
        {"an assignment", [=](B& b, Spec&) { return nt(b, set_y(b, 4)); }, {}, "value false"},
        {"a forced operand", [=](B& b, Spec& s) { return nt(b, s.mark("eq", x_is(b, 1))); },
         mutated_at("eq", kMutationForceTrue), ""},
        {"a negation that is a mutation site", [=](B& b, Spec& s) { return s.mark("not", nt(b, x_is(b, 0))); },
         mutated_at("not", kMutationForceTrue), ""},
    };
    expect_same_on_both_paths(cases);
    // A value that is not a Boolean is the operator's to refuse, on both paths.
    const auto refused = [](const Spec& spec, FastPaths paths) -> std::string {
        // The operator refuses by throwing, not by an error result, so run does not return. The
        // panic is turned into text here, which is why these operands stand outside the table that
        // expect_same_on_both_paths walks.
        try {
            return run(spec, {}, paths);
        } catch (const runtime::Panic& p) {
            return std::string("panic ") + p.what();
        }
    };
    // An integer, which is held in a word just as a Boolean may be, and a record. Both have to be
    // refused; an integer 0 in particular must not pass for false.
    for (const auto& operand : std::vector<B::Body>{[](B& b) { return b.name("x"); },
                                                    [](B& b) {
                                                        return b.app("Rec", {b.str("s"), b.name("x")});
                                                    }}) {
        Spec spec([&](B& b, Spec&) { return nt(b, operand(b)); });
        EXPECT_EQ(refused(spec, kFast), "panic Expected boolean");
        EXPECT_EQ(refused(spec, kGeneral), "panic Expected boolean");
    }
}

TEST(FastPathsEquivalence, EqualConstantsAreOneValueOfTheirOwnForm) {
    auto message = [](B& b, std::int64_t rm) {
        return b.app("Rec", {b.str("type"), b.str("commit"), b.str("rm"), b.integer(rm)});
    };
    auto range = [](B& b) { return b.app("to", {b.integer(0), b.integer(1)}); };
    auto pair = [](B& b) { return b.app("Set", {b.integer(0), b.integer(1)}); };
    const std::vector<Case> cases = {
        {"a message sent and looked for",
         [=](B& b, Spec&) {
             // The message is built at two places, once inside a union, and both are made of
             // constants only. They must count as the same element.
             return b.app("contains",
                          {b.app("union", {b.app("Set", {}), b.app("Set", {message(b, 0)})}), message(b, 0)});
         },
         {},
         "value true"},
        {"another message",
         [=](B& b, Spec&) {
             return b.app("contains", {b.app("Set", {message(b, 0)}), message(b, 1)});
         },
         {},
         "value false"},
        {"a range, then the set of its integers",
         [=](B& b, Spec&) {
             // The set {0, 1} and the range 0..1 have the same elements in different forms.
             // Sharing one value between equal constants must not replace one form by the other
             // where that could be seen, so both orders of the question are asked.
             return b.app("contains", {b.app("Set", {range(b)}), pair(b)});
         },
         {},
         ""},
        {"a set, then the range of its integers",
         [=](B& b, Spec&) {
             return b.app("contains", {b.app("Set", {pair(b)}), range(b)});
         },
         {},
         ""},
        {"a range and a set in one set",
         [=](B& b, Spec&) {
             // Puts both forms into one set. Whether they count as one element is left to the
             // general path; the fast one has to give the same size.
             return b.app("size", {b.app("Set", {range(b), pair(b)})});
         },
         {},
         ""},
    };
    expect_same_on_both_paths(cases);
}

TEST(FastPathsEquivalence, TextsCompareAsTheOperatorCompares) {
    auto third = [](B& b, Spec& s) { return s.mark("third", b.app("nth", {b.name("l"), b.integer(2)})); };
    // Longer than what the case tables otherwise use, so that the comparison of texts is also
    // tried on contents kept outside the value itself.
    const char* kLong = "a text long enough to live in a buffer";
    auto bound = [](B& b, ir::TavixEx value, const B::Body& in) {
        // The value is copied into the lambda and returned as the let's definition, so t holds it
        // under a name when `in` compares it.
        return b.let(
            "t", OpQualifier::Val, [value](B&) { return value; }, in);
    };
    const std::vector<Case> cases = {
        {"an element against the same text",
         [=](B& b, Spec& s) {
             return b.app("eq", {third(b, s), b.str("a")});
         },
         {},
         "value true"},
        {"a literal against an element",
         [=](B& b, Spec& s) {
             // Literal on the left and "neq" as the operator: the texts are equal, so the answer
             // is false.
             return b.app("neq", {b.str("a"), third(b, s)});
         },
         {},
         "value false"},
        {"another text",
         [=](B& b, Spec& s) {
             return b.app("eq", {third(b, s), b.str("b")});
         },
         {},
         "value false"},
        {"a prefix",
         [=](B& b, Spec& s) {
             return b.app("eq", {third(b, s), b.str("")});
         },
         {},
         "value false"},
        {"an integer against a text",
         [](B& b, Spec&) {
             // 3 against "a". Values of different kinds are unequal and comparing them is no
             // error, so a path that compares texts must check the kind first.
             return b.app("eq", {b.app("nth", {b.name("l"), b.integer(0)}), b.str("a")});
         },
         {},
         "value false"},
        {"a map's element against a text",
         [](B& b, Spec&) {
             // The integer 11 is not the text "11", so they differ even though they would print
             // alike without the quotes.
             return b.app("neq", {b.app("get", {b.name("m"), b.integer(1)}), b.str("11")});
         },
         {},
         "value true"},
        {"a text against a set",
         [=](B& b, Spec& s) {
             return b.app("eq", {third(b, s), b.app("Set", {})});
         },
         {},
         "value false"},
        {"a text against a lambda",
         [=](B& b, Spec& s) {
             return b.app("neq", {third(b, s), b.lambda({"k"}, [](B& b) { return b.name("k"); })});
         },
         {},
         "value true"},
        {"two literals of one long text, one bound",
         [=](B& b, Spec&) {
             // The two literals are separate expressions with the same characters, one reached
             // through the name t. Equality goes by the characters.
             return bound(b, b.str(kLong), [=](B& b) { return b.app("eq", {b.name("t"), b.str(kLong)}); });
         },
         {},
         "value true"},
        {"two long texts",
         [=](B& b, Spec&) {
             // The second text begins with the whole of the first and goes on, so a comparison
             // that stopped at the shorter length would call them equal.
             return bound(b, b.str(kLong), [](B& b) {
                 return b.app("eq", {b.name("t"), b.str("a text long enough to live in a buffer, too")});
             });
         },
         {},
         "value false"},
        {"a text against a record's field",
         [](B& b, Spec&) {
             return b.app("eq", {b.app("field", {b.app("Rec", {b.str("s"), b.str("x")}), b.str("s")}), b.str("x")});
         },
         {},
         "value true"},
        {"a computed integer against a literal",
         [](B& b, Spec&) {
             return b.app("eq", {b.app("iadd", {b.name("x"), b.integer(1)}), b.integer(1)});
         },
         {},
         "value true"},
        {"a computed set against a literal's set",
         [](B& b, Spec&) {
             // The right side is computed: the union of an empty set and {0}. It has one element,
             // so it differs from the empty literal.
             return b.app("neq", {b.app("Set", {}), b.app("union", {b.app("Set", {}), b.app("Set", {b.name("x")})})});
         },
         {},
         "value true"},
        {"a computed value that fails",
         [](B& b, Spec& s) {
             // Division by x, which is 0. The other operand is a literal, so the comparison could
             // be answered without the operator, but the failure has to come through.
             return b.app("eq", {s.mark("div", b.app("idiv", {b.integer(1), b.name("x")})), b.integer(3)});
         },
         {},
         ""},
        {"an element read that is a mutation site",
         [=](B& b, Spec& s) {
             return b.app("eq", {third(b, s), b.str("a")});
         },
         mutated_at("third", kMutationForceTrue), ""},
    };
    expect_same_on_both_paths(cases);
}

// The lists' cases written out.
namespace list_ends {

// [head((4, 5)), tail(tail(l)), append((4), 6)]
ir::TavixEx ends_of_tuple_and_built_list(B& b, Spec&) {
    // The items are 4, the list ["a"] after two elements of l are dropped, and [4, 6]. A tuple is
    // accepted by head and append, and the append gives a list.
    return b.app("List", {b.app("head", {b.app("Tup", {b.integer(4), b.integer(5)})}),
                          b.app("tail", {b.app("tail", {b.name("l")})}),
                          b.app("append", {b.app("Tup", {b.integer(4)}), b.integer(6)})});
}

// length(l) < 4 and y := append(l, x)
ir::TavixEx append_assigned(B& b, Spec&) {
    // The guard 3 < 4 holds, then y gets [3, 1, "a", 0]. l itself has to stay as it is, since its
    // current value is shared by whatever reads it.
    return b.app("actionAll", {b.app("ilt", {b.app("length", {b.name("l")}), b.integer(4)}),
                               b.app("assign", {b.name("y"), b.app("append", {b.name("l"), b.name("x")})})});
}

} // namespace list_ends

TEST(FastPathsEquivalence, ListLengthsAndEndsGiveWhatTheOperatorsGive) {
    using namespace list_ends;
    auto length = [](B& b, Spec& s, ir::TavixEx of) { return s.mark("len", b.app("length", {std::move(of)})); };
    auto empty = [](B& b) { return b.app("List", {}); };
    // The range 0..70 has 71 elements, so its powerset has 2^71, more than can be counted. The set
    // is built without trouble and the error arises when its size is asked.
    auto huge = [](B& b) { return b.app("powerset", {b.app("to", {b.integer(0), b.integer(70)})}); };
    // `ll`, the lists [1, 2] and [], bound around `body`; an element of it.
    auto lists = [](B& b, const B::Body& body) {
        // ll is held by a let, so `inner` reads lists that lie inside a held list: index 0 is [1,
        // 2], index 1 is empty, index 2 is out of range.
        return b.let(
            "ll", OpQualifier::Val,
            [](B& b) {
                return b.app("List", {b.app("List", {b.integer(1), b.integer(2)}), b.app("List", {})});
            },
            body);
    };
    auto inner = [](B& b, ir::TavixEx i) { return b.app("nth", {b.name("ll"), std::move(i)}); };
    const std::vector<Case> cases = {
        {"a held list's length against a literal",
         [=](B& b, Spec& s) {
             return b.app("ilt", {length(b, s, b.name("l")), b.integer(4)});
         },
         {},
         "value true"},
        {"a literal on the left",
         [=](B& b, Spec& s) {
             // 2 >= 3 is false. Exchanging the sides without turning the comparison round would
             // make it true.
             return b.app("igte", {b.integer(2), length(b, s, b.name("l"))});
         },
         {},
         "value false"},
        {"equal and not equal",
         [=](B& b, Spec& s) {
             // The first length is marked and the second is not, so the two are different
             // expressions, one on the left of its comparison and one on the right.
             return b.app("and", {b.app("eq", {length(b, s, b.name("l")), b.integer(3)}),
                                  b.app("neq", {b.integer(2), b.app("length", {b.name("l")})})});
         },
         {},
         "value true"},
        {"against a variable",
         [=](B& b, Spec& s) {
             return b.app("ilte", {length(b, s, b.name("l")), b.name("y")});
         },
         {},
         "value false"},
        {"against a Boolean",
         [=](B& b, Spec& s) {
             // 3 against true. The kinds differ, so the answer is false, even if both are held as
             // words.
             return b.app("eq", {length(b, s, b.name("l")), b.boolean(true)});
         },
         {},
         "value false"},
        {"in arithmetic",
         [=](B& b, Spec& s) {
             return b.app("isub", {length(b, s, b.name("l")), b.integer(1)});
         },
         {},
         "value 2"},
        {"a map's length goes to the operator",
         [=](B& b, Spec& s) {
             // m has five entries. A map is no list, so the length read in place does not apply
             // and the operator's answer is expected.
             return b.app("eq", {length(b, s, b.name("m")), b.integer(5)});
         },
         {},
         "value true"},
        {"a tuple's and a built list's length",
         [=](B& b, Spec& s) {
             // The tuple has 2 items and the tail of l has 2, so the sum is 4. Neither is a list
             // held in a variable.
             return b.app("iadd", {length(b, s, b.app("Tup", {b.integer(1), b.integer(2)})),
                                   b.app("length", {b.app("tail", {b.name("l")})})});
         },
         {},
         "value 4"},
        {"the length of a set too large to count is the operator's error",
         [=](B& b, Spec& s) {
             // The error belongs to the length, so its id is in the trace, and the comparison with
             // 1 never takes place.
             return b.app("eq", {length(b, s, huge(b)), b.integer(1)});
         },
         {},
         "TVX601: Integer overflow in cardinality computation: powerset size 2^71 exceeds the maximum supported size "
         "#trace [{len}]"},
        {"the length of a variable not set",
         [=](B& b, Spec& s) {
             return b.app("eq", {length(b, s, s.mark("z", b.name("z"))), b.integer(1)});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"the other operand fails after the length",
         [=](B& b, Spec& s) {
             return b.app("ilt", {length(b, s, b.name("l")), s.mark("z", b.name("z"))});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"the other operand fails before the length",
         [=](B& b, Spec& s) {
             // z stands on the left and fails first. If the length were taken first, the answer
             // would be the overflow error of the huge set.
             return b.app("ilt", {s.mark("z", b.name("z")), length(b, s, huge(b))});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"inside an operator, over its parameter",
         [](B& b, Spec& s) {
             // l has exactly 3 elements, so 3 < 3 is false. Inside the operator the list is
             // reached through the parameter q instead of the variable.
             b.def("short", OpQualifier::Def, {"q"}, [](B& b) {
                 return b.app("ilt", {b.app("length", {b.name("q")}), b.integer(3)});
             });
             return s.mark("call", b.app("short", {b.name("l")}));
         },
         {},
         "value false"},
        {"a length that is a mutation site",
         [=](B& b, Spec& s) {
             // Without the mutation 3 == 3 would hold. The changed length no longer equals 3, so
             // the expected answer is false.
             return b.app("eq", {length(b, s, b.name("l")), b.integer(3)});
         },
         mutated_at("len", kMutationForceTrue), "value false"},
        {"a list that is a soft guard site",
         [](B& b, Spec& s) {
             return b.app("eq", {b.app("length", {s.mark("list", b.name("l"))}), b.integer(3)});
         },
         soft_at("list"), "value true"},
        {"a literal that is a mutation site",
         [=](B& b, Spec& s) {
             // The site is the literal here. Since literals can be folded into the comparison when
             // it is compiled, the row checks that one which is a site is left out of that.
             return b.app("eq", {length(b, s, b.name("l")), s.mark("lit", b.integer(3))});
         },
         mutated_at("lit", kMutationForceFalse), "value false"},
        {"a standalone length", [=](B& b, Spec& s) { return length(b, s, b.name("l")); }, {}, "value 3"},
        {"head, tail and append of a held list",
         [](B& b, Spec&) {
             return b.app("List", {b.app("head", {b.name("l")}), b.app("tail", {b.name("l")}),
                                   b.app("append", {b.name("l"), b.name("x")})});
         },
         {},
         R"(value List(3, List(1, "a"), List(3, 1, "a", 0)))"},
        {"the ends of a tuple and of a built list",
         ends_of_tuple_and_built_list,
         {},
         R"(value List(4, List("a"), List(4, 6)))"},
        {"the head of an empty list",
         [=](B& b, Spec& s) { return s.mark("head", b.app("head", {empty(b)})); },
         {},
         "TVX505: Called 'head' on an empty list #trace [{head}]"},
        {"the tail of an empty list",
         [=](B& b, Spec& s) { return s.mark("tail", b.app("tail", {empty(b)})); },
         {},
         "TVX505: Called 'tail' on an empty list #trace [{tail}]"},
        {"appending to a variable not set",
         [=](B& b, Spec& s) {
             // Both operands fail, the list on an unset variable and the element on an empty list.
             // The list comes first.
             return b.app("append", {s.mark("z", b.name("z")), s.mark("bad", b.app("head", {empty(b)}))});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"appending an element that fails",
         [](B& b, Spec& s) {
             return b.app("append", {b.name("l"), s.mark("z", b.name("z"))});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"an append assigned", append_assigned, {}, "value true"},
        {"a tail that is a mutation site",
         [](B& b, Spec& s) {
             return b.app("assign", {b.name("y"), s.mark("tail", b.app("tail", {b.name("l")}))});
         },
         mutated_at("tail", kMutationForceFalse), "value true"},
        // Lists inside a held list, read in place.
        {"an inner list's length",
         [=](B& b, Spec& s) {
             // x is 0, so the list is [1, 2] and its length 2 > 1. The index is a variable, the
             // container a bound name.
             return lists(b, [&](B& b) { return b.app("igt", {length(b, s, inner(b, b.name("x"))), b.integer(1)}); });
         },
         {},
         "value true"},
        {"an empty inner list's length in arithmetic",
         [=](B& b, Spec& s) {
             return lists(b, [&](B& b) { return b.app("iadd", {length(b, s, inner(b, b.integer(1))), b.integer(3)}); });
         },
         {},
         "value 3"},
        {"an inner list's head and tail",
         [=](B& b, Spec&) {
             // Both ends come from ll[0] = [1, 2]: the head is 1 and the tail the list [2].
             return lists(b, [&](B& b) {
                 return b.app("Tup",
                              {b.app("head", {inner(b, b.integer(0))}), b.app("tail", {inner(b, b.integer(0))})});
             });
         },
         {},
         "value (1, List(2))"},
        {"the head of an empty inner list",
         [=](B& b, Spec& s) {
             return lists(b, [&](B& b) { return s.mark("head", b.app("head", {inner(b, b.integer(1))})); });
         },
         {},
         ""},
        {"an append to an inner list",
         [=](B& b, Spec&) {
             // ll[1] is empty, so the result is a list with x's value alone. The list inside ll
             // must not grow by it.
             return lists(b, [&](B& b) { return b.app("append", {inner(b, b.integer(1)), b.name("x")}); });
         },
         {},
         "value List(0)"},
        {"an inner list out of range",
         [=](B& b, Spec& s) {
             return lists(b, [&](B& b) {
                 return b.app("eq", {length(b, s, s.mark("n", inner(b, b.integer(2)))), b.integer(0)});
             });
         },
         {},
         "TVX510: Out of bounds, nth(2) #trace [{n}]"},
        {"the length of a map's element",
         [=](B& b, Spec& s) {
             // mm has one entry, 0 with the list [5], and x is 0, so the length is 1. The list is
             // reached through a map instead of a list.
             return b.let(
                 "mm", OpQualifier::Val,
                 [](B& b) {
                     return b.app("Map", {b.app("Tup", {b.integer(0), b.app("List", {b.integer(5)})})});
                 },
                 [&](B& b) {
                     return length(b, s, b.app("get", {b.name("mm"), b.name("x")}));
                 });
         },
         {},
         "value 1"},
    };
    expect_same_on_both_paths(cases);
}

// The records' cases: their pieces, and the longer cases written out.
namespace records {

// A record of x and m[1] under the names a and b, built where it is written.
ir::TavixEx rec(B& b, Spec& s) {
    // With run's values this is { a: 0, b: 11 }. The label is shared by every call, so a case that
    // calls this twice has "rec" on the last one built.
    return s.mark("rec",
                  b.app("Rec", {b.str("a"), b.name("x"), b.str("b"), b.app("get", {b.name("m"), b.integer(1)})}));
}
ir::TavixEx field(B& b, ir::TavixEx r, const char* name) {
    return b.app("field", {std::move(r), b.str(name)});
}
ir::TavixEx keys(B& b) {
    return b.app("keys", {b.name("m")});
}
ir::TavixEx one(B& b, ir::TavixEx e) {
    return b.app("Set", {std::move(e)});
}

// y := rec with b = 1, and rec.b == 11
ir::TavixEx changed_field_assigned(B& b, Spec& s) {
    // The updated record goes into y, and then the record's b is asked again and must still be 11.
    // An update made in place on a shared record would give 1.
    return b.app("actionAll", {b.app("assign", {b.name("y"), b.app("with", {rec(b, s), b.str("b"), b.integer(1)})}),
                               b.app("eq", {field(b, rec(b, s), "b"), b.integer(11)})});
}

// exclude(z, {m[6]}), z unset
ir::TavixEx set_failing_before_element(B& b, Spec& s) {
    // The key 6 is missing too, but the set comes before the element, so z's error is the one
    // expected.
    return b.app("exclude", {s.mark("z", b.name("z")), one(b, s.mark("g", b.app("get", {b.name("m"), b.integer(6)})))});
}

} // namespace records

TEST(FastPathsEquivalence, RecordsSetsAndTupleItemsGiveWhatTheOperatorsGive) {
    using namespace records;
    const std::vector<Case> cases = {
        {"a record built", [](B& b, Spec& s) { return rec(b, s); }, {}, "value { a: 0, b: 11 }"},
        {"a record of many fields",
         [](B& b, Spec&) {
             std::vector<ir::TavixEx> args;
             for (const char* n : {"state", "vote", "rm", "type", "seen", "next", "prev", "count"}) {
                 args.push_back(b.str(n));
                 // The size is taken after the name was pushed, so it is 1, 3, 5 and so on up to
                 // 15. The eight fields thus have eight different values.
                 args.push_back(b.app("iadd", {b.name("x"), b.integer(static_cast<std::int64_t>(args.size()))}));
             }
             return b.app("Rec", std::move(args));
         },
         {},
         ""},
        {"a record whose second value fails",
         [](B& b, Spec& s) {
             return b.app(
                 "Rec", {b.str("a"), b.name("x"), b.str("b"), s.mark("n", b.app("nth", {b.name("l"), b.integer(5)}))});
         },
         {},
         "TVX510: Out of bounds, nth(5) #trace [{n}]"},
        {"a record naming a field twice",
         [](B& b, Spec&) {
             // The same name is given twice and the later value wins, so the field is 2 and not x.
             return field(b, b.app("Rec", {b.str("a"), b.name("x"), b.str("a"), b.integer(2)}), "a");
         },
         {},
         "value 2"},
        {"a record of constants",
         [](B& b, Spec&) {
             return b.app("Rec", {b.str("a"), b.integer(1)});
         },
         {},
         "value { a: 1 }"},
        {"a field compared with a literal",
         [](B& b, Spec& s) {
             return b.app("eq", {field(b, rec(b, s), "b"), b.integer(11)});
         },
         {},
         "value true"},
        {"two fields compared",
         [](B& b, Spec& s) {
             // a is 0 and c is 3, so the comparison holds. The two fields belong to different
             // records with different names.
             return b.app("ilt", {field(b, rec(b, s), "a"), field(b, b.app("Rec", {b.str("c"), b.integer(3)}), "c")});
         },
         {},
         "value true"},
        {"a field of a bound record",
         [](B& b, Spec& s) {
             // The record is built once and bound to r, and then two of its fields are read: 11 +
             // 0.
             return b.let(
                 "r", OpQualifier::Val, [&](B& b) { return rec(b, s); },
                 [](B& b) {
                     return b.app("iadd", {field(b, b.name("r"), "b"), field(b, b.name("r"), "a")});
                 });
         },
         {},
         "value 11"},
        {"a field of a record in a list",
         [](B& b, Spec& s) {
             return b.app("eq", {field(b, b.app("nth", {b.app("List", {rec(b, s)}), b.integer(0)}), "a"), b.name("x")});
         },
         {},
         "value true"},
        {"a field of a record whose read fails",
         [](B& b, Spec& s) {
             // The record operand fails before any field can be looked up, so the trace names the
             // element read.
             return b.app("eq", {field(b, s.mark("g", b.app("get", {b.name("m"), b.integer(7)})), "a"), b.integer(0)});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"a field changed",
         [](B& b, Spec& s) {
             return b.app("with", {rec(b, s), b.str("a"), b.integer(5)});
         },
         {},
         "value { a: 5, b: 11 }"},
        {"a field added",
         [](B& b, Spec& s) {
             return b.app("with", {rec(b, s), b.str("c"), b.str("z")});
         },
         {},
         ""},
        {"a field changed twice",
         [](B& b, Spec& s) {
             // Both fields are replaced one after the other: a becomes 5 and b becomes y's value,
             // 0. Nothing of the first record's values is left.
             return b.app("with", {b.app("with", {rec(b, s), b.str("a"), b.integer(5)}), b.str("b"), b.name("y")});
         },
         {},
         "value { a: 5, b: 0 }"},
        {"a field changed to a value that fails",
         [](B& b, Spec& s) {
             return b.app("with", {rec(b, s), b.str("a"), s.mark("g", b.app("get", {b.name("m"), b.integer(8)}))});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 8. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"a changed field assigned and read back", changed_field_assigned, {}, "value true"},
        {"a tuple's item compared",
         [](B& b, Spec&) {
             // Items count from 1, so item 2 of ("…" as written, x and "a") is the text "a".
             return b.app("eq", {b.app("item", {b.app("Tup", {b.name("x"), b.str("a")}), b.integer(2)}), b.str("a")});
         },
         {},
         "value true"},
        {"a list's item against a variable",
         [](B& b, Spec&) {
             return b.app("igt", {b.app("item", {b.name("l"), b.integer(1)}), b.name("x")});
         },
         {},
         "value true"},
        {"an item out of range",
         [](B& b, Spec& s) {
             // 0 is below the first item, since items count from 1. It must not wrap round or give
             // the first element.
             return b.app("eq", {s.mark("i", b.app("item", {b.name("l"), b.integer(0)})), b.integer(3)});
         },
         {},
         ""},
        // A set of one element added or taken.
        {"an element added",
         [](B& b, Spec& s) {
             return b.app("union", {keys(b), one(b, rec(b, s))});
         },
         {},
         ""},
        {"an element added to an empty set",
         [](B& b, Spec&) {
             return b.app("union", {b.app("Set", {}), one(b, b.name("x"))});
         },
         {},
         "value Set(0)"},
        {"an element added again",
         [](B& b, Spec&) {
             // 3 is already a key, so the union is equal to the set it started from.
             return b.app("eq", {b.app("union", {keys(b), one(b, b.integer(3))}), keys(b)});
         },
         {},
         "value true"},
        {"an element added to a range",
         [](B& b, Spec&) {
             // The range 1..3 has three elements and 7 lies outside, so the size is 4. The left
             // operand is a range and has to become a set that can hold 7.
             return b.app("size", {b.app("union", {b.app("to", {b.integer(1), b.integer(3)}), one(b, b.integer(7))})});
         },
         {},
         "value 4"},
        {"an element taken",
         [](B& b, Spec&) {
             return b.app("exclude", {keys(b), one(b, b.integer(2))});
         },
         {},
         ""},
        {"an absent element taken",
         [](B& b, Spec&) {
             // 9 is no key of m, so taking it away changes nothing and the result equals the keys.
             return b.app("eq", {b.app("exclude", {keys(b), one(b, b.integer(9))}), keys(b)});
         },
         {},
         "value true"},
        {"an element that fails",
         [](B& b, Spec& s) {
             return b.app("union", {keys(b), one(b, s.mark("g", b.app("get", {b.name("m"), b.integer(6)})))});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 6. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"a set that fails before its element",
         set_failing_before_element,
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"a set of one element that is a site",
         [](B& b, Spec& s) {
             // The set of one element is a mutation site, so it may not be merged into the union
             // around it. y is 0, which is a key already.
             return b.app("union", {keys(b), s.mark("one", one(b, b.name("y")))});
         },
         mutated_at("one", kMutationDropWrite), ""},
    };
    expect_same_on_both_paths(cases);
}

// The tuples' cases: a set of one element, and a set's own elements taken out again.
namespace own_elements {

ir::TavixEx one(B& b, ir::TavixEx e) {
    return b.app("Set", {std::move(e)});
}

// s without {e} has five elements, and s with {e} again is s.
ir::TavixEx taken_and_put_back(B& b) {
    // The case uses a set of six elements, hence the 5. `e` comes from the walk over s, so the
    // element taken out is the very one the set holds and not an equal copy.
    ir::TavixEx without = b.app("exclude", {b.name("s"), one(b, b.name("e"))});
    return b.app("and", {b.app("eq", {b.app("size", {std::move(without)}), b.integer(5)}),
                         b.app("eq", {b.app("union", {b.name("s"), one(b, b.name("e"))}), b.name("s")})});
}

// forall e in s: taken and put back
ir::TavixEx each_taken_and_put_back(B& b) {
    return b.app("forall", {b.name("s"), b.lambda({"e"}, taken_and_put_back)});
}

} // namespace own_elements

// Messages as a protocol keeps them: tuples built at one place again and again, added to and
// taken from a set, the set's own elements taken out again.
TEST(FastPathsEquivalence, TuplesBuiltAgainAndElementsOfTheirOwnWordGiveWhatTheOperatorsGive) {
    using own_elements::one;
    // Walks 0..n-1, so n is the number of steps and not the upper bound.
    auto to = [](B& b, std::int64_t n) { return b.app("to", {b.integer(0), b.integer(n - 1)}); };
    auto mod = [](B& b, const char* k, std::int64_t m) { return b.app("imod", {b.name(k), b.integer(m)}); };
    // fold(0..n-1, from, (acc, k) => op(acc, Set(Tup("req", k % m, x)))): one place builds
    // every tuple, the same items again after m of them.
    auto sent = [=](B& b, const char* op, ir::TavixEx from, std::int64_t n, std::int64_t m) {
        // The number of different tuples is the smaller of n and m, since k % m repeats after m
        // steps. With n = 100 and m = 70 the set ends with 70 elements.
        return b.app(
            "fold",
            {to(b, n), std::move(from), b.lambda({"acc", "k"}, [=](B& b) {
                 return b.app(op, {b.name("acc"), one(b, b.app("Tup", {b.str("req"), mod(b, "k", m), b.name("x")}))});
             })});
    };
    auto with_sent = [=](std::int64_t n, std::int64_t m, const B::Body& in) {
        // Binds the finished set to s and builds `in` inside that binding. The captures are copies
        // because the returned function is stored in the table and called later.
        return [=](B& b, Spec&) {
            return b.let(
                "s", OpQualifier::Val, [=](B& b) { return sent(b, "union", b.app("Set", {}), n, m); }, in);
        };
    };
    const std::vector<Case> cases = {
        {"the same tuple sent again",
         with_sent(4, 2, [](B& b) { return b.app("size", {b.name("s")}); }),
         {},
         "value 2"},
        {"more tuples than a place keeps",
         with_sent(100, 70, [](B& b) { return b.app("size", {b.name("s")}); }),
         {},
         "value 70"},
        {"the set's own elements taken, one at a time",
         with_sent(6, 6, own_elements::each_taken_and_put_back),
         {},
         "value true"},
        {"the own elements of a set of 30 taken, entries of the top node and below it",
         with_sent(
             30, 30,
             [](B& b) {
                 // Collects thirty sets, each s without one of its elements, so that every removal
                 // is compared in full and not only by its size. s has to be intact for each of
                 // them.
                 return b.app(
                     "fold",
                     {b.name("s"), b.app("List", {}), b.lambda({"acc", "e"}, [](B& b) {
                          return b.app("append", {b.name("acc"), b.app("exclude", {b.name("s"), one(b, b.name("e"))})});
                      })});
             }),
         {},
         ""},
        {"equal tuples built elsewhere taken",
         with_sent(40, 40, [=](B& b) { return sent(b, "exclude", b.name("s"), 50, 35); }),
         {},
         ""},
        {"equal tuples built elsewhere added again",
         with_sent(40, 40, [=](B& b) { return b.app("size", {sent(b, "union", b.name("s"), 50, 45)}); }),
         {},
         "value 45"},
        {"tuples taken from a large set",
         with_sent(60, 60, [=](B& b) { return b.app("size", {sent(b, "exclude", b.name("s"), 60, 30)}); }),
         {},
         "value 30"},
        {"a tuple looked for",
         with_sent(4, 3,
                   [](B& b) {
                       // With m = 3 the numbers are 0, 1, 2 and 0 again, so ("req", 2, 0) is in
                       // the set. It is built at another place than the ones sent.
                       return b.app("contains", {b.name("s"), b.app("Tup", {b.str("req"), b.integer(2), b.name("x")})});
                   }),
         {},
         "value true"},
        {"a tuple whose item fails",
         [](B& b, Spec& s) {
             return b.app("Tup", {b.name("x"), s.mark("g", b.app("get", {b.name("m"), b.integer(6)}))});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 6. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"a tuple of five items",
         [](B& b, Spec&) {
             return b.app("Tup", {b.name("x"), b.name("y"), b.name("x"), b.name("y"), b.str("a")});
         },
         {},
         ""},
        {"an equal record added again",
         [](B& b, Spec&) {
             // The record is built twice, by two expressions of the same shape. Adding the second
             // must find the first, and the set keeps two elements, the record and y's 0.
             auto rec = [](B& b) { return b.app("Rec", {b.str("type"), b.str("commit"), b.str("rm"), b.name("x")}); };
             return b.app("union", {b.app("Set", {rec(b), b.name("y")}), one(b, rec(b))});
         },
         {},
         ""},
        {"an equal set and an equal range added again",
         [](B& b, Spec&) {
             // x is 0, so the pair and the range both have the elements 0 and 1. Each is added
             // again to a set that holds both forms already.
             auto pair = [](B& b) { return b.app("Set", {b.name("x"), b.integer(1)}); };
             auto range = [](B& b) { return b.app("to", {b.name("x"), b.integer(1)}); };
             return b.app("union",
                          {b.app("union", {b.app("Set", {pair(b), range(b)}), one(b, pair(b))}), one(b, range(b))});
         },
         {},
         ""},
        {"integers taken and added again",
         [](B& b, Spec&) {
             // Adding 2 changes nothing, as it is a key, and then x's value 0 is taken away. Small
             // integers go through the same updates as the tuples above.
             return b.app("exclude",
                          {b.app("union", {b.app("keys", {b.name("m")}), one(b, b.integer(2))}), one(b, b.name("x"))});
         },
         {},
         ""},
    };
    expect_same_on_both_paths(cases);
}

// The held set updates' cases: their set, and the longer bodies written out.
namespace held_sets {

ir::TavixEx one(B& b, ir::TavixEx e) {
    return b.app("Set", {std::move(e)});
}
// Set(Tup("req", x), 1, "a")
ir::TavixEx held_set(B& b) {
    // Three elements of three kinds, so an update has to find a tuple, an integer and a text in
    // the same set.
    return b.app("Set", {b.app("Tup", {b.str("req"), b.name("x")}), b.integer(1), b.str("a")});
}
// size(op(s, Set(e)))
ir::TavixEx size_of(B& b, const char* op, ir::TavixEx e) {
    return b.app("size", {b.app(op, {b.name("s"), b.app("Set", {std::move(e)})})});
}
ir::TavixEx sizes_after_each_update(B& b) {
    // With e equal to the tuple in s, the sizes are 2 without it, 3 when it is added again, 4 with
    // the new integer 2, and 3 when an absent 2 is taken. Every update starts from s, so none may
    // alter it.
    return b.app("List", {size_of(b, "exclude", b.name("e")), size_of(b, "union", b.name("e")),
                          size_of(b, "union", b.integer(2)), size_of(b, "exclude", b.integer(2))});
}
// exclude(acc, Set(k))
ir::TavixEx acc_without_k(B& b) {
    return b.app("exclude", {b.name("acc"), one(b, b.name("k"))});
}
// fold(s, s, (acc, k) => exclude(acc, Set(k)))
ir::TavixEx taken_one_by_one(B& b) {
    // s is both the set walked and the start value, while the accumulator loses one element at
    // each step. The walk has to finish over the untouched s, and the end result is the empty set.
    return b.app("fold", {b.name("s"), b.name("s"), b.lambda({"acc", "k"}, acc_without_k)});
}

} // namespace held_sets

// `union(s, Set(e))` and `exclude(s, Set(e))` whose set and element are held where they are
// (a bound name, a parameter, a variable): read in place where the set is one, by the
// operator's closures where it is not (another kind, a name not set, a site).
TEST(FastPathsEquivalence, HeldSetUpdatesGiveWhatTheOperatorsGive) {
    using namespace held_sets;
    // let s = Set(Tup("req", 0), 1, "a") in let e = <element> in body
    auto with_set = [](const B::Body& element, const B::Body& in) {
        // Nests two lets, so that the set and the element are both held under names when the
        // update in `in` reads them.
        return [=](B& b, Spec&) {
            return b.let("s", OpQualifier::Val, held_set,
                         [=](B& b) { return b.let("e", OpQualifier::Val, element, in); });
        };
    };
    // Equal to the tuple inside held_set but built by another expression, so it is found by its
    // content and not by being the same object.
    auto request = [](B& b) { return b.app("Tup", {b.str("req"), b.name("x")}); };
    auto integer = [](std::int64_t v) { return [v](B& b) { return b.integer(v); }; };
    // The updated set's size, and the set itself.
    auto update = [=](const char* op) {
        // The update is written twice, once inside `size` and once as a value, so the count and
        // the set are both compared.
        return [=](B& b) {
            auto updated = [=](B& b) { return b.app(op, {b.name("s"), one(b, b.name("e"))}); };
            return b.app("List", {b.app("size", {updated(b)}), updated(b)});
        };
    };
    const std::vector<Case> cases = {
        {"a held element taken", with_set(request, update("exclude")), {}, ""},
        {"a held element added", with_set(integer(2), update("union")), {}, ""},
        {"an element the set holds added again", with_set(integer(1), update("union")), {}, ""},
        {"an element the set does not hold taken", with_set(integer(5), update("exclude")), {}, ""},
        {"sizes after each update", with_set(request, sizes_after_each_update), {}, "value List(2, 3, 4, 3)"},
        {"the set's only element taken",
         [](B& b, Spec&) {
             // Taking the only element has to give a proper empty set. The element is written
             // again as x and not taken from s.
             return b.let(
                 "s", OpQualifier::Val, [](B& b) { return one(b, b.name("x")); },
                 [](B& b) {
                     return b.app("exclude", {b.name("s"), one(b, b.name("x"))});
                 });
         },
         {},
         "value Set()"},
        {"the set's elements taken one by one at a lambda's parameter",
         with_set(integer(0), taken_one_by_one),
         {},
         "value Set()"},
        {"a range in the set's place",
         [](B& b, Spec&) {
             // s is a range here, and a range can be held in another form than a set. 5 lies
             // outside it and 1 in its middle, so neither result is a range again.
             return b.let(
                 "s", OpQualifier::Val,
                 [](B& b) {
                     return b.app("to", {b.integer(0), b.integer(2)});
                 },
                 [](B& b) {
                     return b.app("List", {b.app("union", {b.name("s"), one(b, b.integer(5))}),
                                           b.app("exclude", {b.name("s"), one(b, b.integer(1))})});
                 });
         },
         {},
         ""},
        {"a set never set",
         [](B& b, Spec& s) {
             return b.app("union", {s.mark("z", b.name("z")), one(b, b.integer(1))});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"an element never set",
         [](B& b, Spec& s) {
             // The set is fine and the element has no value, so the update fails on its second
             // operand, with z as the whole trace.
             return b.let(
                 "s", OpQualifier::Val, [](B& b) { return one(b, b.name("x")); },
                 [=, &s](B& b) {
                     return b.app("exclude", {b.name("s"), one(b, s.mark("z", b.name("z")))});
                 });
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"a set that is a site",
         [](B& b, Spec& s) {
             // The site is listed but no mutation is active, so the answer is the ordinary one: x
             // and y are both 0 and the set stays {0}. The set's read goes through the wrapped
             // closure all the same.
             return b.let(
                 "s", OpQualifier::Val, [](B& b) { return one(b, b.name("x")); },
                 [=, &s](B& b) {
                     return b.app("union", {s.mark("set", b.name("s")), one(b, b.name("y"))});
                 });
         },
         sited_at("set"), "value Set(0)"},
        // The same update at three places: the second and third give the first's set, which
        // the union in between must not change where it is kept.
        {"one update again, its set updated further in between",
         with_set(request,
                  [](B& b) {
                      auto taken = [](B& b) { return b.app("exclude", {b.name("s"), one(b, b.name("e"))}); };
                      // `taken` appears four times, once as the start of a further union with 2.
                      // That union must work on a set of its own, or the third item and the size
                      // would include the 2.
                      return b.app("List", {taken(b), b.app("union", {taken(b), one(b, b.integer(2))}), taken(b),
                                            b.app("size", {taken(b)})});
                  }),
         {},
         ""},
        {"an element the set lacks taken at two places",
         with_set(integer(7),
                  [](B& b) {
                      auto taken = [](B& b) { return b.app("exclude", {b.name("s"), one(b, b.name("e"))}); };
                      // 7 is not in s, so each result equals s, which the last item states. Giving
                      // back s itself is as good as a copy as long as neither is changed later.
                      return b.app("List", {taken(b), taken(b), b.app("eq", {taken(b), b.name("s")})});
                  }),
         {},
         ""},
        {"equal elements of other words taken from the same set",
         with_set(request,
                  [=](B& b) {
                      auto taken = [=](B& b, ir::TavixEx e) {
                          return b.app("exclude", {b.name("s"), one(b, std::move(e))});
                      };
                      // The middle update takes an equal tuple built on the spot, the outer two
                      // the one bound to e. A result remembered for one must be right for the
                      // other, since the tuples are equal.
                      return b.app("List", {taken(b, b.name("e")), taken(b, request(b)), taken(b, b.name("e"))});
                  }),
         {},
         ""},
    };
    expect_same_on_both_paths(cases);
}

// The element reads' cases: their pieces, and the longer cases written out.
namespace held_reads {

ir::TavixEx item(B& b, const char* t, std::int64_t i) {
    return b.app("item", {b.name(t), b.integer(i)});
}
// Tup("req", x, "a")
ir::TavixEx request(B& b) {
    return b.app("Tup", {b.str("req"), b.name("x"), b.str("a")});
}
// let t = Tup("req", x, "a") in body
tavix::testing::Fn<ir::TavixEx(B&, Spec&)> with_message(const B::Body& in) {
    return [=](B& b, Spec&) { return b.let("t", OpQualifier::Val, request, in); };
}
// fold(0..n-1, List(), (acc, k) => append(acc, reply)): one place builds the reply again
// and again, from the same items where `reply` does not read k.
ir::TavixEx replies(B& b, std::int64_t n, const B::Body& reply) {
    // The list makes the replies and their order visible, and `reply` is built once as an
    // expression and evaluated n times. n must be at least 1 for the range to have elements.
    return b.app("fold",
                 {b.app("to", {b.integer(0), b.integer(n - 1)}), b.app("List", {}), b.lambda({"acc", "k"}, [=](B& b) {
                      return b.app("append", {b.name("acc"), reply(b)});
                  })});
}
// Tup("rep", t[2], l[0])
ir::TavixEx reply_of_held_items(B& b) {
    // With t = ("req", 0, "a") and l[0] = 3 this is ("rep", 0, 3) every time, so a tuple built
    // before can serve again.
    return b.app("Tup", {b.str("rep"), item(b, "t", 2), b.app("nth", {b.name("l"), b.integer(0)})});
}
// Tup(k, m[k], x)
ir::TavixEx reply_of_changing_items(B& b) {
    // The first two items change with k: (0, 10, 0), then (2, 10, 0), (3, 13, 0) and (1, 11, 0) in
    // the walk's order. A kept tuple may be given again only if all of its items agree, as 0 and 2
    // share the 10.
    return b.app("Tup", {b.name("k"), b.app("get", {b.name("m"), b.name("k")}), b.name("x")});
}

} // namespace held_reads

// Element reads as values and tuples of held items, as a step builds the reply to a message:
// read in place where their operands are held, by the operator's closure where nothing is
// found there (an absent key, an index out of range, another kind).
TEST(FastPathsEquivalence, HeldElementReadsAndTuplesOfHeldItemsGiveWhatTheOperatorsGive) {
    using namespace held_reads;
    const std::vector<Case> cases = {
        {"items of a held tuple",
         with_message([](B& b) {
             // The three items in order, which fixes that counting starts at 1 and ends at the
             // tuple's length.
             return b.app("List", {item(b, "t", 1), item(b, "t", 2), item(b, "t", 3)});
         }),
         {},
         "value List(\"req\", 0, \"a\")"},
        {"an item out of range, above and below",
         with_message([](B& b) {
             // 4 is one above the last item and 0 one below the first. The list is evaluated from
             // its first element, and both paths must report the same error.
             return b.app("List", {item(b, "t", 4), item(b, "t", 0)});
         }),
         {},
         ""},
        {"an item of a list",
         [](B& b, Spec&) {
             return b.app("item", {b.name("l"), b.integer(1)});
         },
         {},
         ""},
        {"nth and get of variables at held keys",
         [](B& b, Spec&) {
             // l[2] is "a", m[0] is 10 and l[0] is 3. Two of the keys come from x and one is a
             // literal.
             return b.app("List", {b.app("nth", {b.name("l"), b.integer(2)}), b.app("get", {b.name("m"), b.name("x")}),
                                   b.app("nth", {b.name("l"), b.name("x")})});
         },
         {},
         "value List(\"a\", 10, 3)"},
        {"a missing key and an index out of range",
         [](B& b, Spec& s) {
             // Both reads fail, in a list and in a map. Only the second is marked, and the row
             // asks that the two paths agree on which error is reported and with which trace.
             return b.app("List", {b.app("nth", {b.name("l"), b.integer(3)}),
                                   s.mark("g", b.app("get", {b.name("m"), b.integer(7)}))});
         },
         {},
         ""},
        {"a missing key",
         [](B& b, Spec& s) {
             return s.mark("g", b.app("get", {b.name("m"), b.integer(7)}));
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"an element read at a lambda's parameter",
         [](B& b, Spec&) {
             // Adds up 10, 11, 10, 13 and 10, in total 54. The map is a variable and the key a
             // parameter that changes at each step.
             return b.app("fold",
                          {b.app("to", {b.integer(0), b.integer(4)}), b.integer(0), b.lambda({"acc", "k"}, [](B& b) {
                               return b.app("iadd", {b.name("acc"), b.app("get", {b.name("m"), b.name("k")})});
                           })});
         },
         {},
         "value 54"},
        {"a read whose container is a site",
         [](B& b, Spec& s) {
             // Item 2 of l is 1. The variable under the read is a site, so it cannot be looked up
             // in place; as no mutation is active, the value is unchanged.
             return b.app("item", {s.mark("read", b.name("l")), b.integer(2)});
         },
         sited_at("read"), "value 1"},
        {"the reply built again from the same held items",
         with_message([](B& b) { return b.app("size", {replies(b, 3, reply_of_held_items)}); }),
         {},
         "value 3"},
        {"tuples of held items that change",
         [](B& b, Spec&) { return replies(b, 4, reply_of_changing_items); },
         {},
         "value List((0, 10, 0), (2, 10, 0), (3, 13, 0), (1, 11, 0))"},
        {"a tuple whose held item is not found",
         [](B& b, Spec& s) {
             return b.app("Tup", {b.name("x"), s.mark("g", b.app("get", {b.name("m"), b.integer(6)}))});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 6. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
    };
    expect_same_on_both_paths(cases);
}

// The negations' cases: their pieces, and the cases written out.
namespace negations {

// Each case is also asked for its Boolean inside a conjunction, the way guards are.
ir::TavixEx guard(B& b, ir::TavixEx e) {
    // The added literal true leaves the truth of e as it is. It changes how e is evaluated: as a
    // conjunct, whose Boolean is asked for, instead of as a value handed back.
    return b.app("and", {std::move(e), b.boolean(true)});
}
ir::TavixEx nth(B& b, ir::TavixEx list, std::int64_t i) {
    return b.app("nth", {std::move(list), b.integer(i)});
}
ir::TavixEx head(B& b, Spec& s, ir::TavixEx list) {
    return s.mark("head", b.app("head", {std::move(list)}));
}

// (x + 7) % 5 == 2 and x - total < -4
ir::TavixEx remainder_and_difference(B& b, Spec&) {
    // 7 % 5 is 2, and 0 - 5 is -5, which is below -4. The second part reads the memoised
    // definition total as an operand.
    return b.app(
        "and", {b.app("eq", {b.app("imod", {b.app("iadd", {b.name("x"), b.integer(7)}), b.integer(5)}), b.integer(2)}),
                b.app("ilt", {b.app("isub", {b.name("x"), b.name("total")}), b.integer(-4)})});
}

// not(x == 0)
ir::TavixEx not_of_comparison(B& b, Spec& s) {
    return s.mark("not", b.app("not", {b.app("eq", {b.name("x"), b.integer(0)})}));
}

// not(not(x == 1))
ir::TavixEx not_of_not(B& b, Spec&) {
    return b.app("not", {b.app("not", {b.app("eq", {b.name("x"), b.integer(1)})})});
}

// not(m[7])
ir::TavixEx not_of_error(B& b, Spec& s) {
    return b.app("not", {s.mark("get", b.app("get", {b.name("m"), b.integer(7)}))});
}

// not(x == 0), a soft guard
ir::TavixEx not_under_soft_guard(B& b, Spec& s) {
    return s.mark("soft", b.app("not", {b.app("eq", {b.name("x"), b.integer(0)})}));
}

// total == 5 and total < 6 and 9 > total
ir::TavixEx memoised_definition(B& b, Spec&) {
    // total is x + 5 = 5. It is read three times in one evaluation, on either side of a
    // comparison, so the first read computes it and the later ones can use what is kept.
    return b.app("and", {b.app("eq", {b.name("total"), b.integer(5)}), b.app("ilt", {b.name("total"), b.integer(6)}),
                         b.app("igt", {b.integer(9), b.name("total")})});
}

// x == 3 or missing == 1
ir::TavixEx failing_definition(B& b, Spec&) {
    // x == 3 is false, so the disjunction has to ask the second part, where the definition itself
    // fails on m[7].
    return b.app("or", {b.app("eq", {b.name("x"), b.integer(3)}), b.app("eq", {b.name("missing"), b.integer(1)})});
}

// ids[1] == 8 and x < ids[2]
ir::TavixEx element_of_constants(B& b, Spec&) {
    // ids is [7, 8, 9]: element 1 is 8 and 0 is less than element 2, which is 9.
    return b.app("and", {b.app("eq", {nth(b, b.name("ids"), 1), b.integer(8)}),
                         b.app("ilt", {b.name("x"), nth(b, b.name("ids"), 2)})});
}

// ids[5] == 8
ir::TavixEx index_past_constants(B& b, Spec& s) {
    return b.app("eq", {s.mark("past", nth(b, b.name("ids"), 5)), b.integer(8)});
}

// head(l) > x
ir::TavixEx head_of_held_list(B& b, Spec& s) {
    return b.app("igt", {head(b, s, b.name("l")), b.name("x")});
}

// nested[1] == nested[1] and head(nested[1]) == 4
ir::TavixEx head_inside_constants(B& b, Spec& s) {
    // nested[1] is [4, 5]. It is compared with itself first, each side a read of its own, and then
    // its head is 4.
    return b.app("and", {b.app("eq", {nth(b, b.name("nested"), 1), nth(b, b.name("nested"), 1)}),
                         b.app("eq", {head(b, s, nth(b, b.name("nested"), 1)), b.integer(4)})});
}

// head(nested[0]) == 4
ir::TavixEx head_of_empty_list(B& b, Spec& s) {
    return b.app("eq", {head(b, s, nth(b, b.name("nested"), 0)), b.integer(4)});
}

// head(z) == 4
ir::TavixEx head_of_unset(B& b, Spec& s) {
    return b.app("eq", {head(b, s, s.mark("z", b.name("z"))), b.integer(4)});
}

// m[x + 1] == 11
ir::TavixEx sum_as_key(B& b, Spec&) {
    // The key is computed, 0 + 1, so the read is m[1] = 11.
    return b.app("eq", {b.app("get", {b.name("m"), b.app("iadd", {b.name("x"), b.integer(1)})}), b.integer(11)});
}

// x % 0 == 0
ir::TavixEx remainder_by_zero(B& b, Spec& s) {
    return b.app("eq", {s.mark("mod", b.app("imod", {b.name("x"), b.integer(0)})), b.integer(0)});
}

// kInlineMax + (x + 1) > 0
ir::TavixEx sum_past_inline(B& b, Spec&) {
    // The inner sum is 1, so the outer one is one more than the largest inline integer. It has to
    // stay positive, which a sum that wrapped within the inline width would not.
    return b.app("igt", {b.app("iadd", {b.integer(Value::kInlineMax), b.app("iadd", {b.name("x"), b.integer(1)})}),
                         b.integer(0)});
}

// z + 1 == 1
ir::TavixEx sum_of_unset(B& b, Spec& s) {
    return b.app("eq", {b.app("iadd", {s.mark("z", b.name("z")), b.integer(1)}), b.integer(1)});
}

// head(l) == 3
ir::TavixEx head_under_mutation(B& b, Spec& s) {
    return b.app("eq", {head(b, s, b.name("l")), b.integer(3)});
}

} // namespace negations

TEST(FastPathsEquivalence, NegationsAndHeldDefinitionsGiveWhatTheOperatorsGive) {
    using namespace negations;
    std::vector<Case> cases = {
        {"not of a comparison", not_of_comparison, {}, "value false"},
        {"not of not", not_of_not, {}, "value false"},
        {"not of an error", not_of_error, {}, ""},
        {"not of an unset variable",
         [](B& b, Spec& s) { return b.app("not", {s.mark("z", b.name("z"))}); },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"not under a soft guard", not_under_soft_guard, soft_at("soft"), ""},
        {"a memoised definition read twice", memoised_definition, {}, "value true"},
        {"a definition that fails", failing_definition, {}, ""},
        {"an element of a collection of constants", element_of_constants, {}, "value true"},
        {"an index past the constants' end", index_past_constants, {}, ""},
        {"the head of a held list", head_of_held_list, {}, "value true"},
        {"the head of a list inside constants", head_inside_constants, {}, "value true"},
        {"the head of an empty list", head_of_empty_list, {}, ""},
        {"the head of an unset variable", head_of_unset, {}, "TVX502: Variable z not set #trace [{z}]"},
        {"a sum of held operands as a key", sum_as_key, {}, "value true"},
        {"a remainder and a difference of held operands", remainder_and_difference, {}, "value true"},
        {"a remainder by zero", remainder_by_zero, {}, ""},
        {"a sum past the inline integers", sum_past_inline, {}, "value true"},
        {"a sum of an unset variable", sum_of_unset, {}, "TVX502: Variable z not set #trace [{z}]"},
        {"the head of a list under a mutation", head_under_mutation, mutated_at("head", kMutationDropWrite), ""},
    };
    // Taken before the loop, which appends to the same vector. Using cases.size() as the bound
    // would make the loop run over its own additions and never end.
    const std::size_t plain = cases.size();
    // Given its full size at once. The cases keep pointers into these strings, and a vector that
    // grew would move the strings and leave the pointers of the earlier cases dangling.
    std::vector<std::string> names(plain);
    for (std::size_t i = 0; i < plain; ++i) {
        // A copy and not a reference, because the push_back at the end may reallocate the vector
        // and move its elements.
        Case asked = cases[i];
        names[i] = std::string(cases[i].name) + ", as a guard";
        asked.name = names[i].c_str();
        // The original expression is copied into the new lambda, which is needed once more when
        // the case is run. Each row of the table thus appears twice, plain and as a conjunct.
        asked.expr = [inner = cases[i].expr](B& b, Spec& s) { return guard(b, inner(b, s)); };
        // The rows' expected texts were written for the plain form, so the guard form relies on
        // the two paths agreeing with each other.
        asked.result = "";
        cases.push_back(std::move(asked));
    }
    expect_same_on_both_paths(cases);
}

TEST(FastPathsEquivalence, AQuantifierVisitsTheRangeInTheOrderOfItsSet) {
    Spec spec([](B& b, Spec&) {
        // "tv::debug" passes its value through and reports it on the way, which makes each visit
        // visible. The largest element is 40, so the comparison with 100 holds everywhere and the
        // walk cannot stop early.
        return b.app("forall",
                     {b.app("to", {b.integer(0), b.integer(40)}), b.lambda({"k"}, [](B& b) {
                          return b.app("ilte", {b.app("tv::debug", {b.str("k"), b.name("k")}), b.integer(100)});
                      })});
    });
    // The wanted order is taken from the set made of the same range, not written out, since a
    // set's order need not be ascending.
    const runtime::Outcome<runtime::ValueSet> range = Value::interval(0, 40).as_set();
    std::vector<Value> want(range->begin(), range->end());
    // Checks that the set really has the elements 0 to 40. An empty list on both sides would
    // otherwise pass the comparisons below without showing anything.
    ASSERT_EQ(want.size(), 41u);
    for (FastPaths paths : {kGeneral, kFast}) {
        ScopedFastPaths scope(paths);
        Compiled c(spec.b);
        // Set before the call so that the debug messages are kept in `pending_diagnostics`, from
        // which the visits are read afterwards.
        c.env.verbosity = 3;
        CompiledExpr f = c.compile(spec.root);
        EXPECT_EQ(result_text(call(f, c.env)), "value true");
        std::vector<Value> visited;
        for (const runtime::DebugMessage& m : c.env.pending_diagnostics) visited.push_back(m.value);
        // Compares the vectors element by element, so both a missing visit and a changed order are
        // caught. The first error of a walk depends on this order, which is why the cases above
        // can demand equal errors.
        EXPECT_EQ(visited, want) << "fused " << paths.fused;
    }
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test
