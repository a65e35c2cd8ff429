/*
 * Builds small specs that exercise evaluation errors and the replacement of records inside a map.
 * The error spec has two counters, x and y, and its shape decides whether the failing expression
 * sits in the initial states, in a step's choice or in a nested choice. It also decides whether y
 * is watched by an invariant or by an observation. The record spec has neither: it gives only an
 * init and a step, which update, restart or overwrite one participant's entry.
 */
#include "testing/models/models.hpp"

#include <utility>

namespace tavix::testing::models {

using engine::ir::OpQualifier;
using engine::ir::TavixEx;
using B = IrBuilder;

namespace {

// Takes the variable by name and the new value as an expression, which may read the variable's
// present value.
TavixEx assign(B& b, const char* var, TavixEx v) {
    return b.app("assign", {b.name(var), std::move(v)});
}
// Assigns a variable its present value, so that an action which leaves it alone still gives it a
// next value.
TavixEx kept(B& b, const char* var) {
    return assign(b, var, b.name(var));
}
TavixEx is(B& b, const char* var, int v) {
    return b.app("eq", {b.name(var), b.integer(v)});
}
// An index past a list's end: an evaluation error.
TavixEx past_the_end(B& b) {
    return b.app("eq", {b.app("nth", {b.app("List", {b.integer(1)}), b.integer(5)}), b.integer(0)});
}
// True where `var` is 0, the error otherwise.
TavixEx fails_unless_zero(B& b, const char* var) {
    // Only the chosen branch of the conditional is evaluated, so the bad index does no harm while
    // the variable is 0. This makes it usable as a guard that either holds or fails, but is never
    // false.
    return b.app("ite", {is(b, var, 0), b.boolean(true), past_the_end(b)});
}
// The two values of a choice: 0 goes on and 1 leads to the error wherever fails_unless_zero tests
// it.
TavixEx bit(B& b) {
    return b.app("to", {b.integer(0), b.integer(1)});
}
// Disabled once x reaches n, which keeps the number of states finite; y is left alone.
TavixEx count_up(B& b, int n) {
    return b.app("actionAll", {b.app("ilt", {b.name("x"), b.integer(n)}),
                               assign(b, "x", b.app("iadd", {b.name("x"), b.integer(1)})), kept(b, "y")});
}

// The step after the choice of p: p = 0 counts x up, p = 1 fails; then the alternative after
// them, which one worker never reaches.
TavixEx count_then_fail(B& b, int n, ErrorShape shape) {
    // The failing test comes before the bound on x, so p = 1 fails even in a state where x is
    // already n and p = 0 has no step.
    TavixEx first = b.nondet("p", bit, [n](B& b) {
        return b.app("actionAll", {fails_unless_zero(b, "p"), count_up(b, n)});
    });
    // Led by a division by zero where the shape asks for another finding.
    TavixEx lead = shape == ErrorShape::ThenError
                       ? b.app("eq", {b.app("idiv", {b.integer(1), b.name("y")}), b.integer(0)})
                       : is(b, "y", 0);
    // In the initial state y is 0, so the lead is either a division by zero or true. When true,
    // the step sets y to 1, which breaks yZero or, in the shape with an observation, makes yOne
    // true.
    TavixEx after = b.app("actionAll", {std::move(lead), assign(b, "y", b.integer(1)), kept(b, "x")});
    return b.app("actionAny", {std::move(first), std::move(after)});
}

// p picks the counter, and the choice of q inside it fails for q = 1.
TavixEx nested_choice(B& b, int n) {
    const auto counted = [n](B& b) {
        // Gives 1 for the picked counter and 0 for the other, so both can be assigned by the same
        // formula: with p = 1, x grows by 0 and y by 1.
        auto by = [&b](int when) { return b.app("ite", {is(b, "p", when), b.integer(1), b.integer(0)}); };
        auto below = [&b, n](const char* var) { return b.app("ilt", {b.name(var), b.integer(n)}); };
        TavixEx first = is(b, "p", 0);
        TavixEx x_below = below("x");
        // Only the picked counter is held below n; the other may already have reached it.
        TavixEx either = b.app("ite", {std::move(first), std::move(x_below), below("y")});
        // Comes first in the action, so q = 1 fails for either counter, even one that is at its
        // bound.
        TavixEx lead = fails_unless_zero(b, "q");
        TavixEx x = assign(b, "x", b.app("iadd", {b.name("x"), by(0)}));
        TavixEx y = assign(b, "y", b.app("iadd", {b.name("y"), by(1)}));
        return b.app("actionAll", {std::move(lead), std::move(either), std::move(x), std::move(y)});
    };
    // The choice of q is made inside that of p, so each p has one branch that can go on and one
    // that fails.
    return b.nondet("p", bit, [counted](B& b) { return b.nondet("q", bit, counted); });
}

// Three initial states by a, each chosen with c, whose second value fails.
TavixEx initial_states(B& b) {
    // c = 1 fails ahead of the assignments. With c = 0, y takes the value of a, which makes the
    // three states distinct; those with a of 1 or 2 already break yZero.
    const auto chosen = [](B& b) {
        TavixEx lead = fails_unless_zero(b, "c");
        TavixEx x = assign(b, "x", b.integer(0));
        return b.app("actionAll", {std::move(lead), std::move(x), assign(b, "y", b.name("a"))});
    };
    const auto values = [](B& b) { return b.app("to", {b.integer(0), b.integer(2)}); };
    return b.nondet("a", values, [chosen](B& b) { return b.nondet("c", bit, chosen); });
}

} // namespace

// Sets up the same variables and definitions for each shape; what differs is init, step and how y
// is watched.
ParsedSpec step_errors(B& b, ErrorShape shape, int n) {
    b.module("stepErrors");
    b.var("x");
    b.var("y");
    if (shape == ErrorShape::InInit) {
        b.def("init", OpQualifier::Action, initial_states);
    } else {
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {assign(b, "x", b.integer(0)), assign(b, "y", b.integer(0))});
        });
    }
    b.def("step", OpQualifier::Action, [shape, n](B& b) {
        switch (shape) {
        case ErrorShape::InInit:
            // The step has no error of its own here, so the only failure comes from the initial
            // states.
            return count_up(b, n);
        case ErrorShape::InNestedChoice:
            return nested_choice(b, n);
        // Takes the shapes that fail in the first choice of a step; count_then_fail tells them
        // apart by the shape passed on.
        default:
            return count_then_fail(b, n, shape);
        }
    });
    b.def("yZero", OpQualifier::Val, [](B& b) { return is(b, "y", 0); });
    b.def("yOne", OpQualifier::Val, [](B& b) { return is(b, "y", 1); });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    // The observed shape gets no invariant, so y becoming 1 is reported through yOne and not as a
    // violation.
    if (shape == ErrorShape::ThenObserved)
        spec.observations.push_back(b.name("yOne"));
    else
        spec.invariants.push_back(b.name("yZero"));
    return spec;
}

// rm: participant -> record of a "state" and an "n"; t counts the integers put in place of a
// record, at most one.
ParsedSpec records_set_again(B& b, int participants) {
    auto all = [participants](B& b) { return b.app("to", {b.integer(1), b.integer(participants)}); };
    // The entry of p, which the choice at the end of step must have bound.
    auto mine = [](B& b) { return b.app("get", {b.name("rm"), b.name("p")}); };
    auto with = [](B& b, TavixEx r, const char* name, TavixEx v) {
        return b.app("with", {std::move(r), b.str(name), std::move(v)});
    };
    // Replaces the entry of p in rm and leaves the other participants as they are.
    auto set_mine = [](B& b, TavixEx v) {
        return assign(b, "rm", b.app("set", {b.name("rm"), b.name("p"), std::move(v)}));
    };
    b.module("recordsSetAgain");
    for (const char* v : {"rm", "t"}) b.var(v);
    b.def("init", OpQualifier::Action, [all](B& b) {
        auto working = [](B& b) { return b.app("Rec", {b.str("state"), b.str("working"), b.str("n"), b.integer(0)}); };
        // The key is ignored, as all participants start with the same record.
        return b.app("actionAll", {assign(b, "rm", b.app("mapBy", {all(b), b.lambda({"_"}, working)})),
                                   assign(b, "t", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [all, mine, with, set_mine](B& b) {
        const auto moves = [mine, with, set_mine](B& b) {
            TavixEx done = b.app("eq", {b.app("field", {mine(b), b.str("state")}), b.str("done")});
            // Both fields are changed, one on top of the other: a record with state done and n 0
            // becomes working with n 1. Nothing sets n back to 0.
            TavixEx again = with(b, with(b, mine(b), "state", b.str("working")), "n", b.integer(1));
            // Has no guard on the state, so finishing a record that is already done writes an
            // equal record again.
            TavixEx finished = set_mine(b, with(b, mine(b), "state", b.str("done")));
            TavixEx finish = b.app("actionAll", {std::move(finished), kept(b, "t")});
            TavixEx restart = b.app("actionAll", {std::move(done), set_mine(b, std::move(again)), kept(b, "t")});
            // Lets a single replacement happen in a run, over all participants, since t is shared
            // and goes from 0 to 1.
            TavixEx below = b.app("ilt", {b.name("t"), b.integer(1)});
            // Puts a plain integer where a record was, so the values in rm are no longer all of
            // one kind.
            TavixEx integer = set_mine(b, b.integer(7));
            TavixEx counted = assign(b, "t", b.app("iadd", {b.name("t"), b.integer(1)}));
            TavixEx replace = b.app("actionAll", {std::move(below), std::move(integer), std::move(counted)});
            return b.app("actionAny", {std::move(finish), std::move(restart), std::move(replace)});
        };
        return b.nondet("p", all, moves);
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

} // namespace tavix::testing::models
