#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <string>

// Models the differential audit by random models found the slot tier, or the general
// evaluator, wrong on (doc/differential-audit.md), each as small as it shows the fault.
namespace tavix::engine::checker::testing_models {

// `s` starts as the range 0..1 and a union makes it the set {0, 1}: equal values of two kinds,
// which the fingerprint tells apart, so a successor that changes `n` and makes `s` a set is a
// state of its own, reached again by the step that only clears `f`. Six states; the observations
// count the states of each `n` and `f`.
struct RangeMadeASet {
    RangeMadeASet() {
        b.module("rangeMadeASet");
        for (const char* v : {"s", "n", "f"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            ir::TavixEx s = b.app("assign", {b.name("s"), b.app("to", {b.integer(0), b.integer(1)})});
            ir::TavixEx n = b.app("assign", {b.name("n"), b.integer(0)});
            ir::TavixEx f = b.app("assign", {b.name("f"), b.boolean(true)});
            return b.app("actionAll", {std::move(s), std::move(n), std::move(f)});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            ir::TavixEx below = b.app("ilt", {b.name("n"), b.integer(2)});
            ir::TavixEx counted = b.app("assign", {b.name("n"), b.app("iadd", {b.name("n"), b.integer(1)})});
            ir::TavixEx joined =
                b.app("assign", {b.name("s"), b.app("union", {b.name("s"), b.app("Set", {b.integer(0)})})});
            ir::TavixEx flag = b.app("assign", {b.name("f"), b.name("f")});
            ir::TavixEx count =
                b.app("actionAll", {std::move(below), std::move(counted), std::move(joined), std::move(flag)});
            ir::TavixEx s = b.app("assign", {b.name("s"), b.name("s")});
            ir::TavixEx n = b.app("assign", {b.name("n"), b.name("n")});
            ir::TavixEx cleared = b.app("assign", {b.name("f"), b.boolean(false)});
            ir::TavixEx clear = b.app("actionAll", {std::move(s), std::move(n), std::move(cleared)});
            return b.app("actionAny", {std::move(count), std::move(clear)});
        });
        for (int n = 0; n <= 2; ++n)
            for (const bool f : {true, false}) {
                const std::string name = "n" + std::to_string(n) + (f ? "Set" : "Clear");
                b.def(name, OpQualifier::Val, [n, f](B& b) {
                    ir::TavixEx flag = f ? b.name("f") : b.app("not", {b.name("f")});
                    return b.app("and", {b.app("eq", {b.name("n"), b.integer(n)}), std::move(flag)});
                });
                parts.observations.push_back(b.name(name));
            }
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// `x` counts round 0..3 while it is in the set of 0 and itself, and the observation asks whether
// it is in its own singleton: the element is looked up before the set that holds it is made.
// Four states, each observed.
struct MemberOfItsSingleton {
    MemberOfItsSingleton() {
        b.module("memberOfItsSingleton");
        b.var("x");
        b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(3)}); });
        b.def("step", OpQualifier::Action, [](B& b) {
            ir::TavixEx both = b.app("union", {b.app("Set", {b.integer(0)}), b.app("Set", {b.name("x")})});
            ir::TavixEx in = b.app("in", {b.name("x"), std::move(both)});
            ir::TavixEx x = b.name("x");
            ir::TavixEx next = b.app("imod", {b.app("iadd", {b.name("x"), b.integer(1)}), b.integer(4)});
            return b.app("actionAll", {std::move(in), b.app("assign", {std::move(x), std::move(next)})});
        });
        b.def("inItsSingleton", OpQualifier::Val, [](B& b) {
            return b.app("in", {b.name("x"), b.app("Set", {b.name("x")})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.observations.push_back(b.name("inItsSingleton"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// `s` starts as the range 0..2 and is a set after its first union or filter: a variable of two
// kinds, held as a general value, filtered by an element's predicate (the filter's answer is a
// set of its own). Five states; the observation counts those holding 0.
struct FilterOfAGeneralSet {
    FilterOfAGeneralSet() {
        b.module("filterOfAGeneralSet");
        for (const char* v : {"s", "n"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            ir::TavixEx s = b.app("assign", {b.name("s"), b.app("to", {b.integer(0), b.integer(2)})});
            return b.app("actionAll", {std::move(s), b.app("assign", {b.name("n"), b.integer(0)})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            const auto other = [](B& b) { return b.app("neq", {b.name("e"), b.name("n")}); };
            ir::TavixEx below = b.app("ilt", {b.name("n"), b.integer(3)});
            ir::TavixEx counted = b.app("assign", {b.name("n"), b.app("iadd", {b.name("n"), b.integer(1)})});
            ir::TavixEx s = b.name("s");
            ir::TavixEx filtered = b.app("filter", {b.name("s"), b.lambda({"e"}, other)});
            ir::TavixEx dropped = b.app("assign", {std::move(s), std::move(filtered)});
            ir::TavixEx drop = b.app("actionAll", {std::move(below), std::move(counted), std::move(dropped)});
            ir::TavixEx joined =
                b.app("assign", {b.name("s"), b.app("union", {b.name("s"), b.app("Set", {b.name("n")})})});
            ir::TavixEx add = b.app("actionAll", {std::move(joined), b.app("assign", {b.name("n"), b.name("n")})});
            return b.app("actionAny", {std::move(drop), std::move(add)});
        });
        b.def("holdsZero", OpQualifier::Val, [](B& b) { return b.app("contains", {b.name("s"), b.integer(0)}); });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.observations.push_back(b.name("holdsZero"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// An initial state that keeps the variable it assigns (x' = x): before init every variable is
// unset, so the evaluation errs and there is no initial state.
struct InitReadsItsVariable {
    InitReadsItsVariable() {
        b.module("initReadsItsVariable");
        b.var("x");
        b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.name("x")}); });
        b.def("step", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.name("x")}); });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// `held` is the range 0..3 and then, once `free` is taken, the set of its integers (a general
// value); the counter steps while the map's value 2, an integer no literal names, is not in it,
// which is never. Two states.
struct MemberOfAGeneralSet {
    MemberOfAGeneralSet() {
        b.module("memberOfAGeneralSet");
        for (const char* v : {"m", "held", "n", "free"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            ir::TavixEx m = b.app("Map", {b.app("Tup", {b.str("busy"), b.integer(2)})});
            ir::TavixEx map = b.app("assign", {b.name("m"), std::move(m)});
            ir::TavixEx held = b.app("assign", {b.name("held"), b.app("to", {b.integer(0), b.integer(3)})});
            ir::TavixEx n = b.app("assign", {b.name("n"), b.integer(0)});
            return b.app("actionAll", {std::move(map), std::move(held), std::move(n),
                                       b.app("assign", {b.name("free"), b.boolean(true)})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            const auto busy = [](B& b) { return b.app("get", {b.name("m"), b.str("busy")}); };
            const auto keep = [](B& b, const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
            ir::TavixEx out = b.app("not", {b.app("contains", {b.name("held"), busy(b)})});
            ir::TavixEx below = b.app("ilt", {b.name("n"), b.integer(3)});
            ir::TavixEx counted = b.app("assign", {b.name("n"), b.app("iadd", {b.name("n"), b.integer(1)})});
            ir::TavixEx count = b.app("actionAll", {std::move(out), std::move(below), std::move(counted),
                                                    keep(b, "held"), keep(b, "m"), keep(b, "free")});
            ir::TavixEx free = b.name("free");
            ir::TavixEx taken =
                b.app("assign", {b.name("held"), b.app("union", {b.name("held"), b.app("Set", {busy(b)})})});
            ir::TavixEx take =
                b.app("actionAll", {std::move(free), std::move(taken),
                                    b.app("assign", {b.name("free"), b.boolean(false)}), keep(b, "n"), keep(b, "m")});
            return b.app("actionAny", {std::move(count), std::move(take)});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// An `or` of two choices whose first holds at its first alternative: in (1, 1) that choice's
// second alternative fails, and the second choice's alternatives are still to be tried, the
// second making y 2. Three states: (0, 0), (1, 1) and (1, 2).
struct OrAfterAWrappedChoice {
    OrAfterAWrappedChoice() {
        b.module("orAfterAWrappedChoice");
        for (const char* v : {"x", "y"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            ir::TavixEx x = b.app("assign", {b.name("x"), b.integer(0)});
            return b.app("actionAll", {std::move(x), b.app("assign", {b.name("y"), b.integer(0)})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            const auto keep = [](B& b) {
                ir::TavixEx x = b.app("assign", {b.name("x"), b.name("x")});
                return b.app("actionAll", {std::move(x), b.app("assign", {b.name("y"), b.name("y")})});
            };
            ir::TavixEx kept = keep(b);
            ir::TavixEx zero = b.app("eq", {b.name("x"), b.integer(0)});
            ir::TavixEx x_one = b.app("assign", {b.name("x"), b.integer(1)});
            ir::TavixEx y_one = b.app("assign", {b.name("y"), b.integer(1)});
            ir::TavixEx first =
                b.app("actionAny",
                      {std::move(kept), b.app("actionAll", {std::move(zero), std::move(x_one), std::move(y_one)})});
            ir::TavixEx kept_too = keep(b);
            ir::TavixEx x = b.app("assign", {b.name("x"), b.name("x")});
            ir::TavixEx y_two = b.app("assign", {b.name("y"), b.integer(2)});
            ir::TavixEx second =
                b.app("actionAny", {std::move(kept_too), b.app("actionAll", {std::move(x), std::move(y_two)})});
            return b.app("or", {std::move(first), std::move(second)});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// An `or` whose first disjunct binds over the empty set (no choice at all) and whose second is a
// choice: the second's alternatives make x 1 and 2. Three states (x = 0, 1, 2), no error.
struct OrBindingOverEmptySet {
    OrBindingOverEmptySet() {
        b.module("orBindingOverEmptySet");
        for (const char* v : {"x", "s"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            ir::TavixEx x = b.app("assign", {b.name("x"), b.integer(0)});
            return b.app("actionAll", {std::move(x), b.app("assign", {b.name("s"), b.app("Set", {})})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            const auto to = [](B& b, int x) {
                ir::TavixEx moved = b.app("assign", {b.name("x"), b.integer(x)});
                return b.app("actionAll", {std::move(moved), b.app("assign", {b.name("s"), b.name("s")})});
            };
            const auto over = [](B& b) { return b.name("s"); };
            ir::TavixEx bound = b.nondet("b", over, [to](B& b) { return to(b, 1); });
            return b.app("or", {std::move(bound), b.app("actionAny", {to(b, 1), to(b, 2)})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// `s` is the set {0} and then the range 0..1 (a general value), `t` the set {0, 1} (a mask): the
// invariant s /= t fails where `s` is the range, equal by value to the set of its integers though
// the two feed other bytes. Two states, one violation.
struct RangeEqualsItsSet {
    RangeEqualsItsSet() {
        b.module("rangeEqualsItsSet");
        for (const char* v : {"s", "t"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            ir::TavixEx s = b.app("assign", {b.name("s"), b.app("Set", {b.integer(0)})});
            ir::TavixEx t = b.app("assign", {b.name("t"), b.app("Set", {b.integer(0), b.integer(1)})});
            return b.app("actionAll", {std::move(s), std::move(t)});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            ir::TavixEx s = b.app("assign", {b.name("s"), b.app("to", {b.integer(0), b.integer(1)})});
            return b.app("actionAll", {std::move(s), b.app("assign", {b.name("t"), b.name("t")})});
        });
        b.def("apart", OpQualifier::Val, [](B& b) { return b.app("neq", {b.name("s"), b.name("t")}); });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("apart"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// `s` is the set {0} and then the range 0..2 (a general value), and a filter of it whose
// predicate compares the empty set with what the general `exclude` makes of `s`: the empty set
// is looked up before `exclude` makes it, so it has no element id yet where the answer has one.
// Three states, each holding 0 (the filter keeps 0).
struct FilterReadingItsSet {
    FilterReadingItsSet() {
        b.module("filterReadingItsSet");
        for (const char* v : {"s", "n"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            ir::TavixEx s = b.app("assign", {b.name("s"), b.app("Set", {b.integer(0)})});
            return b.app("actionAll", {std::move(s), b.app("assign", {b.name("n"), b.integer(0)})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            const auto next = [](B& b, ir::TavixEx s) {
                ir::TavixEx below = b.app("ilt", {b.name("n"), b.integer(1)});
                ir::TavixEx set = b.app("assign", {b.name("s"), std::move(s)});
                ir::TavixEx counted = b.app("assign", {b.name("n"), b.app("iadd", {b.name("n"), b.integer(1)})});
                return b.app("actionAll", {std::move(below), std::move(set), std::move(counted)});
            };
            const auto empty_rest = [](B& b) {
                ir::TavixEx empty = b.app("Set", {});
                return b.app("eq", {std::move(empty), b.app("exclude", {b.name("s"), b.app("Set", {b.integer(0)})})});
            };
            ir::TavixEx kept = b.app("filter", {b.name("s"), b.lambda({"e"}, empty_rest)});
            ir::TavixEx filtered = next(b, std::move(kept));
            ir::TavixEx range = next(b, b.app("to", {b.integer(0), b.integer(2)}));
            return b.app("actionAny", {std::move(filtered), std::move(range)});
        });
        b.def("holdsZero", OpQualifier::Val, [](B& b) { return b.app("contains", {b.name("s"), b.integer(0)}); });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.observations.push_back(b.name("holdsZero"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// The first alternative keeps `x` and leaves `y` unset, the second keeps `y` and leaves `x` unset;
// each such state's step fails reading its unset variable after the first alternative wrote `x`.
// The error's write is no part of the sibling that follows it: three states ((0, 0), (0, -),
// (-, 0)), two errors.
struct UnsetThenSibling {
    UnsetThenSibling() {
        b.module("unsetThenSibling");
        for (const char* v : {"x", "y"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            ir::TavixEx x = b.app("assign", {b.name("x"), b.integer(0)});
            return b.app("actionAll", {std::move(x), b.app("assign", {b.name("y"), b.integer(0)})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            ir::TavixEx x = b.app("assign", {b.name("x"), b.name("x")});
            ir::TavixEx keep_x = b.app("actionAll", {std::move(x), b.app("eq", {b.name("y"), b.integer(0)})});
            ir::TavixEx keep_y = b.app("actionAll", {b.app("assign", {b.name("y"), b.name("y")})});
            return b.app("actionAny", {std::move(keep_x), std::move(keep_y)});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// As `UnsetThenSibling` with the first choice under a let that reads `y`: in (0, -) the slot
// tier's step goes on in today's closures, which fail after writing `x`, and the sibling (-, 0)
// is still made without that write. Three states, two errors.
struct UnsetThenSiblingUnderALet {
    UnsetThenSiblingUnderALet() {
        b.module("unsetThenSiblingUnderALet");
        for (const char* v : {"x", "y"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            ir::TavixEx x = b.app("assign", {b.name("x"), b.integer(0)});
            return b.app("actionAll", {std::move(x), b.app("assign", {b.name("y"), b.integer(0)})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            const auto map = [](B& b) {
                ir::TavixEx keys = b.app("to", {b.integer(0), b.integer(1)});
                return b.app("mapBy", {std::move(keys), b.lambda({"e"}, [](B& b) { return b.name("y"); })});
            };
            const auto choice = [](B& b) {
                ir::TavixEx x = b.app("assign", {b.name("x"), b.name("x")});
                ir::TavixEx keep_x = b.app("actionAll", {std::move(x), b.app("eq", {b.name("y"), b.integer(0)})});
                ir::TavixEx read = b.app("assign", {b.name("x"), b.app("get", {b.name("m"), b.integer(1)})});
                ir::TavixEx no = b.app("eq", {b.integer(1), b.integer(0)});
                ir::TavixEx never =
                    b.app("actionAll", {std::move(read), std::move(no), b.app("assign", {b.name("y"), b.name("y")})});
                return b.app("actionAny", {std::move(keep_x), std::move(never)});
            };
            ir::TavixEx chosen = b.let("m", OpQualifier::Val, map, choice);
            ir::TavixEx keep_y = b.app("actionAll", {b.app("assign", {b.name("y"), b.name("y")})});
            return b.app("actionAny", {std::move(chosen), std::move(keep_y)});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// `t` gains 2 and then `s` takes `t` through an `ite` whose first branch is `s` itself: the two
// sets' element lists differ where the layout was learnt from the first state ({1} each), and the
// `ite`'s value was said to be of its first branch's list, so `s` took a mask holding an element
// its list lacked, which the fingerprint does not feed: ({1, 2}, {1, 2}) was fingerprinted as ({1}, {1, 2})
// and lost (with several workers, a thief's layout is learnt from one state; the same state fed
// both ways was counted twice). Three states: ({1}, {1}), ({1}, {1, 2}), ({1, 2}, {1, 2}).
struct SetOfAnotherList {
    SetOfAnotherList() {
        b.module("setOfAnotherList");
        for (const char* v : {"s", "t"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            ir::TavixEx s = b.app("assign", {b.name("s"), b.app("Set", {b.integer(1)})});
            return b.app("actionAll", {std::move(s), b.app("assign", {b.name("t"), b.app("Set", {b.integer(1)})})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            ir::TavixEx s = b.app("assign", {b.name("s"), b.name("s")});
            ir::TavixEx grown =
                b.app("assign", {b.name("t"), b.app("union", {b.name("t"), b.app("Set", {b.integer(2)})})});
            ir::TavixEx grow = b.app("actionAll", {std::move(s), std::move(grown)});
            ir::TavixEx target = b.name("s");
            ir::TavixEx either = b.app("ite", {b.app("in", {b.integer(3), b.name("s")}), b.name("s"), b.name("t")});
            ir::TavixEx taken = b.app("assign", {std::move(target), std::move(either)});
            ir::TavixEx take = b.app("actionAll", {std::move(taken), b.app("assign", {b.name("t"), b.name("t")})});
            return b.app("actionAny", {std::move(grow), std::move(take)});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
