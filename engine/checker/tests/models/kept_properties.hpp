#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <vector>

namespace tavix::engine::checker::testing_models {

// State checks whose answers the slot tier keeps by the words they read, each broken by a step
// that changes only some of those words after states where it held. `x` counts to 3, `y` goes
// round 0..3, `g` is 0 or the text "one" (a general word: two kinds), `q` gathers up to 3 of the
// `x` met (a list that outgrows a short pre-pass's layout). Invariants: `x + y < 7` (always
// held), then the one `broken` names: `x + y < 6` (the step that breaks it changes one of the
// two), `not(g == "one" and y == 3)` (read through the general word), the fold of `q` below 5
// (only `q` breaks it, as it grows), or a division by `x - 2` (the general evaluator's error,
// met where `x` becomes 2); the observation `y == 0`.
struct KeptProperties {
    static constexpr const char* kBroken[] = {"sumBelow", "generalApart", "gatheredBelow", "divides"};

    explicit KeptProperties(int broken) {
        b.module("keptProperties");
        for (const char* v : {"x", "y", "g", "q"}) b.var(v);
        auto keep = [](B& b, std::vector<ir::TavixEx> parts, std::initializer_list<const char*> kept) {
            for (const char* v : kept) parts.push_back(b.app("assign", {b.name(v), b.name(v)}));
            return b.app("actionAll", std::move(parts));
        };
        b.def("init", OpQualifier::Action, [](B& b) {
            ir::TavixEx x = b.app("assign", {b.name("x"), b.integer(0)});
            ir::TavixEx y = b.app("assign", {b.name("y"), b.integer(0)});
            ir::TavixEx g = b.app("assign", {b.name("g"), b.integer(0)});
            ir::TavixEx q = b.app("assign", {b.name("q"), b.app("List", {})});
            return b.app("actionAll", {std::move(x), std::move(y), std::move(g), std::move(q)});
        });
        b.def("countX", OpQualifier::Action, [keep](B& b) {
            ir::TavixEx below = b.app("ilt", {b.name("x"), b.integer(3)});
            ir::TavixEx counted = b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})});
            return keep(b, {std::move(below), std::move(counted)}, {"y", "g", "q"});
        });
        b.def("turnY", OpQualifier::Action, [keep](B& b) {
            ir::TavixEx y = b.name("y");
            ir::TavixEx next = b.app("imod", {b.app("iadd", {b.name("y"), b.integer(1)}), b.integer(4)});
            return keep(b, {b.app("assign", {std::move(y), std::move(next)})}, {"x", "g", "q"});
        });
        b.def("flipG", OpQualifier::Action, [keep](B& b) {
            ir::TavixEx g = b.name("g");
            ir::TavixEx flipped = b.app("ite", {b.app("eq", {b.name("g"), b.integer(0)}), b.str("one"), b.integer(0)});
            return keep(b, {b.app("assign", {std::move(g), std::move(flipped)})}, {"x", "y", "q"});
        });
        b.def("gather", OpQualifier::Action, [keep](B& b) {
            ir::TavixEx room = b.app("ilt", {b.app("length", {b.name("q")}), b.integer(3)});
            ir::TavixEx gathered = b.app("assign", {b.name("q"), b.app("append", {b.name("q"), b.name("x")})});
            return keep(b, {std::move(room), std::move(gathered)}, {"x", "y", "g"});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.app("actionAny", {b.name("countX"), b.name("turnY"), b.name("flipG"), b.name("gather")});
        });
        b.def("sumBelow", OpQualifier::Val, [](B& b) {
            return b.app("ilt", {b.app("iadd", {b.name("x"), b.name("y")}), b.integer(6)});
        });
        b.def("generalApart", OpQualifier::Val, [](B& b) {
            ir::TavixEx one = b.app("eq", {b.name("g"), b.str("one")});
            return b.app("not", {b.app("and", {std::move(one), b.app("eq", {b.name("y"), b.integer(3)})})});
        });
        b.def("gatheredBelow", OpQualifier::Val, [](B& b) {
            const auto add = [](B& b) { return b.app("iadd", {b.name("s"), b.name("v")}); };
            ir::TavixEx sum = b.app("foldl", {b.name("q"), b.integer(0), b.lambda({"s", "v"}, add)});
            return b.app("ilt", {std::move(sum), b.integer(5)});
        });
        b.def("divides", OpQualifier::Val, [](B& b) {
            ir::TavixEx quotient = b.app("idiv", {b.integer(6), b.app("isub", {b.name("x"), b.integer(2)})});
            return b.app("ilt", {std::move(quotient), b.integer(10)});
        });
        b.def("sumHeld", OpQualifier::Val, [](B& b) {
            return b.app("ilt", {b.app("iadd", {b.name("x"), b.name("y")}), b.integer(7)});
        });
        b.def("yZero", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("y"), b.integer(0)}); });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants = {b.name("sumHeld"), b.name(kBroken[broken])};
        parts.observations.push_back(b.name("yZero"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// State checks over a map's keys, kept by the words they read: `m` starts as `{1: 0}`, each of
// its values goes round 0..2 (`bump`, one key at a time), `grow` puts the key 2 (a map whose
// keys change), `push` appends the number of keys to the list `l` (up to 3 items: a list that
// grows, and outgrows a short pre-pass's layout). Invariants: every value below 3 (always
// held), then the one `broken` names: a division by `m[k] - 2` for each key (the general
// evaluator's error, met on one element only), the sum over the keys below 3 (broken once both
// keys are there), or each key's value beside the fold of `l` below 5 (a loop inside a loop).
struct KeptElementChecks {
    static constexpr const char* kBroken[] = {"eachDivides", "keysSumBelow", "eachBesideList"};

    explicit KeptElementChecks(int broken) {
        b.module("keptElementChecks");
        for (const char* v : {"m", "l"}) b.var(v);
        auto keys = [](B& b) { return b.app("keys", {b.name("m")}); };
        auto at = [](B& b) { return b.app("get", {b.name("m"), b.name("k")}); };
        b.def("init", OpQualifier::Action, [](B& b) {
            ir::TavixEx m = b.name("m");
            ir::TavixEx zeros =
                b.app("mapBy", {b.app("Set", {b.integer(1)}), b.lambda({"_"}, [](B& b) { return b.integer(0); })});
            ir::TavixEx map = b.app("assign", {std::move(m), std::move(zeros)});
            return b.app("actionAll", {std::move(map), b.app("assign", {b.name("l"), b.app("List", {})})});
        });
        const auto bumped = [at](B& b) {
            ir::TavixEx m = b.name("m");
            ir::TavixEx held = b.name("m");
            ir::TavixEx k = b.name("k");
            ir::TavixEx next = b.app("imod", {b.app("iadd", {at(b), b.integer(1)}), b.integer(3)});
            ir::TavixEx set =
                b.app("assign", {std::move(m), b.app("set", {std::move(held), std::move(k), std::move(next)})});
            return b.app("actionAll", {std::move(set), b.app("assign", {b.name("l"), b.name("l")})});
        };
        b.def("bump", OpQualifier::Action, [keys, bumped](B& b) { return b.nondet("k", keys, bumped); });
        b.def("grow", OpQualifier::Action, [keys](B& b) {
            ir::TavixEx absent = b.app("not", {b.app("contains", {keys(b), b.integer(2)})});
            ir::TavixEx put = b.app("assign", {b.name("m"), b.app("put", {b.name("m"), b.integer(2), b.integer(0)})});
            return b.app("actionAll", {std::move(absent), std::move(put), b.app("assign", {b.name("l"), b.name("l")})});
        });
        b.def("push", OpQualifier::Action, [keys](B& b) {
            ir::TavixEx room = b.app("ilt", {b.app("length", {b.name("l")}), b.integer(3)});
            ir::TavixEx pushed =
                b.app("assign", {b.name("l"), b.app("append", {b.name("l"), b.app("size", {keys(b)})})});
            return b.app("actionAll",
                         {std::move(room), std::move(pushed), b.app("assign", {b.name("m"), b.name("m")})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.app("actionAny", {b.name("bump"), b.name("grow"), b.name("push")});
        });
        auto each = [keys](B& b, const B::Body& body) { return b.app("forall", {keys(b), b.lambda({"k"}, body)}); };
        b.def("valuesSmall", OpQualifier::Val, [each, at](B& b) {
            return each(b, [at](B& b) { return b.app("ilt", {at(b), b.integer(3)}); });
        });
        const auto divides = [at](B& b) {
            ir::TavixEx quotient = b.app("idiv", {b.integer(6), b.app("isub", {at(b), b.integer(2)})});
            return b.app("ilt", {std::move(quotient), b.integer(10)});
        };
        b.def("eachDivides", OpQualifier::Val, [each, divides](B& b) { return each(b, divides); });
        b.def("keysSumBelow", OpQualifier::Val, [keys, at](B& b) {
            const auto add = [at](B& b) { return b.app("iadd", {b.name("s"), at(b)}); };
            ir::TavixEx sum = b.app("fold", {keys(b), b.integer(0), b.lambda({"s", "k"}, add)});
            return b.app("ilt", {std::move(sum), b.integer(3)});
        });
        const auto beside = [at](B& b) {
            const auto add = [](B& b) { return b.app("iadd", {b.name("s"), b.name("v")}); };
            ir::TavixEx listed = b.app("foldl", {b.name("l"), b.integer(0), b.lambda({"s", "v"}, add)});
            return b.app("ilt", {b.app("iadd", {at(b), std::move(listed)}), b.integer(5)});
        };
        b.def("eachBesideList", OpQualifier::Val, [each, beside](B& b) { return each(b, beside); });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants = {b.name("valuesSmall"), b.name(kBroken[broken])};
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// State checks each reading one variable while every step writes one: a child whose step left a
// check's variable alone answers it as its parent did. `n` counts to 3; `m` maps 1 and 2 to 0..2
// (`bump` one key at a time); `s` starts as {0} and gains one of 1..3 (`add`); `l` gathers up to
// 3 of the `n` met (`push`), states whose `l` holds 3 items not gone on from (a constraint on `l`
// and `n`, a conjunction).
// Invariants: `n < 4` (always held), then the one `broken` names: every value of `m` below 2
// (broken through one key's value), every element of `s` below 3 (a bound name's domain, broken
// by a bit of the mask), the sum of `l`'s items below 5 (broken by an item), or a division by
// `n - 2` (the general evaluator's error, met where `n` becomes 2, deep in a path whose other
// checks were answered from the parents); or, of parts: a conjunction of tests of
// `n`, `m[1]` and `m[2]` (broken by `m[2]` alone), a `forall` over the constant {1, 2} whose
// instances test `m[k]` and `n` (broken by one key's value), or one whose instances divide by
// `2 - m[k]` (the error met in one instance). Observations: `s` is {0} (reads `s` alone), `m[1]`
// is 0. Or a sum over the keys 1..5 of a fifth variable `q` of the sums of their lists
// (`sumsBelow`, kept per level: a child's from its parent's and the lists it changed), where the
// steps are `count` and a key's `send` (1 appended, up to 2 items) and `recv` (its head taken);
// or the same sum where a step `drop` makes `q` the map of keys 1..4 (`sumsDropped`: the sum
// then meets the general evaluator's error at the key 5), or `drop` makes it the map of keys 1..4
// to empty lists (`sumsCleared`: a step in slots that changes the map's presence word alone where
// the key 5's list was empty, so the kept sum must add every key again to meet that error).
struct CarriedChecks {
    static constexpr const char* kBroken[] = {"valuesBelow", "elementsBelow",  "itemsBelow",      "divides",
                                              "conjuncts",   "instancesBelow", "instanceDivides", "sumsBelow",
                                              "sumsDropped", "sumsCleared"};
    static constexpr int kErrs[] = {3, 6, 8, 9};
    static constexpr int kSums = 7, kDropped = 8, kCleared = 9;

    explicit CarriedChecks(int broken) {
        b.module("carriedChecks");
        for (const char* v : {"n", "m", "s", "l"}) b.var(v);
        const bool cleared = broken == kCleared, dropped = broken == kDropped || cleared,
                   sums = broken == kSums || dropped;
        if (sums) b.var("q");
        auto keep = [sums](B& b, std::vector<ir::TavixEx> parts, std::initializer_list<const char*> kept) {
            for (const char* v : kept) parts.push_back(b.app("assign", {b.name(v), b.name(v)}));
            if (sums) parts.push_back(b.app("assign", {b.name("q"), b.name("q")}));
            return b.app("actionAll", std::move(parts));
        };
        auto keys = [](B& b) { return b.app("keys", {b.name("m")}); };
        b.def("init", OpQualifier::Action, [sums](B& b) {
            ir::TavixEx zeros = b.app("mapBy", {b.app("Set", {b.integer(1), b.integer(2)}),
                                                b.lambda({"_"}, [](B& b) { return b.integer(0); })});
            std::vector<ir::TavixEx> all = {b.app("assign", {b.name("n"), b.integer(0)}),
                                            b.app("assign", {b.name("m"), std::move(zeros)}),
                                            b.app("assign", {b.name("s"), b.app("Set", {b.integer(0)})}),
                                            b.app("assign", {b.name("l"), b.app("List", {})})};
            if (sums) {
                ir::TavixEx empty = b.app(
                    "mapBy", {b.app("Set", {b.integer(1), b.integer(2), b.integer(3), b.integer(4), b.integer(5)}),
                              b.lambda({"_"}, [](B& b) { return b.app("List", {}); })});
                all.push_back(b.app("assign", {b.name("q"), std::move(empty)}));
            }
            return b.app("actionAll", std::move(all));
        });
        b.def("count", OpQualifier::Action, [keep](B& b) {
            ir::TavixEx below = b.app("ilt", {b.name("n"), b.integer(3)});
            ir::TavixEx counted = b.app("assign", {b.name("n"), b.app("iadd", {b.name("n"), b.integer(1)})});
            return keep(b, {std::move(below), std::move(counted)}, {"m", "s", "l"});
        });
        const auto bumped = [keep](B& b) {
            ir::TavixEx at = b.app("get", {b.name("m"), b.name("k")});
            ir::TavixEx next = b.app("imod", {b.app("iadd", {std::move(at), b.integer(1)}), b.integer(3)});
            ir::TavixEx set = b.app("assign", {b.name("m"), b.app("set", {b.name("m"), b.name("k"), std::move(next)})});
            return keep(b, {std::move(set)}, {"n", "s", "l"});
        };
        b.def("bump", OpQualifier::Action, [keys, bumped](B& b) { return b.nondet("k", keys, bumped); });
        const auto added = [keep](B& b) {
            ir::TavixEx absent = b.app("not", {b.app("contains", {b.name("s"), b.name("e")})});
            ir::TavixEx grown =
                b.app("assign", {b.name("s"), b.app("union", {b.name("s"), b.app("Set", {b.name("e")})})});
            return keep(b, {std::move(absent), std::move(grown)}, {"n", "m", "l"});
        };
        b.def("add", OpQualifier::Action, [added](B& b) {
            return b.nondet(
                "e",
                [](B& b) {
                    return b.app("Set", {b.integer(1), b.integer(2), b.integer(3)});
                },
                added);
        });
        b.def("push", OpQualifier::Action, [keep](B& b) {
            ir::TavixEx pushed = b.app("assign", {b.name("l"), b.app("append", {b.name("l"), b.name("n")})});
            return keep(b, {std::move(pushed)}, {"n", "m", "s"});
        });
        const auto queue = [](B& b) { return b.app("get", {b.name("q"), b.name("k")}); };
        const auto put = [queue](B& b, ir::TavixEx guard, ir::TavixEx list) {
            ir::TavixEx set = b.app("assign", {b.name("q"), b.app("set", {b.name("q"), b.name("k"), std::move(list)})});
            std::vector<ir::TavixEx> all = {std::move(guard), std::move(set)};
            for (const char* v : {"n", "m", "s", "l"}) all.push_back(b.app("assign", {b.name(v), b.name(v)}));
            return b.app("actionAll", std::move(all));
        };
        const auto keys12 = [](B& b) { return b.app("Set", {b.integer(1), b.integer(2)}); };
        const auto keys5 = [](B& b) {
            return b.app("Set", {b.integer(1), b.integer(2), b.integer(3), b.integer(4), b.integer(5)});
        };
        if (sums) {
            b.def("send", OpQualifier::Action, [put, queue, keys5](B& b) {
                return b.nondet("k", keys5, [put, queue](B& b) {
                    ir::TavixEx room = b.app("ilt", {b.app("length", {queue(b)}), b.integer(2)});
                    return put(b, std::move(room), b.app("append", {queue(b), b.integer(1)}));
                });
            });
            b.def("recv", OpQualifier::Action, [put, queue, keys5](B& b) {
                return b.nondet("k", keys5, [put, queue](B& b) {
                    ir::TavixEx held = b.app("igt", {b.app("length", {queue(b)}), b.integer(0)});
                    return put(b, std::move(held), b.app("tail", {queue(b)}));
                });
            });
        }
        if (dropped)
            b.def("drop", OpQualifier::Action, [queue, cleared](B& b) {
                ir::TavixEx held = b.app("contains", {b.app("keys", {b.name("q")}), b.integer(5)});
                ir::TavixEx four =
                    b.app("mapBy",
                          {b.app("Set", {b.integer(1), b.integer(2), b.integer(3), b.integer(4)}),
                           b.lambda({"k"}, [queue, cleared](B& b) { return cleared ? b.app("List", {}) : queue(b); })});
                std::vector<ir::TavixEx> all = {std::move(held), b.app("assign", {b.name("q"), std::move(four)})};
                for (const char* v : {"n", "m", "s", "l"}) all.push_back(b.app("assign", {b.name(v), b.name(v)}));
                return b.app("actionAll", std::move(all));
            });
        b.def("step", OpQualifier::Action, [sums, dropped](B& b) {
            if (dropped) return b.app("actionAny", {b.name("count"), b.name("send"), b.name("recv"), b.name("drop")});
            if (sums) return b.app("actionAny", {b.name("count"), b.name("send"), b.name("recv")});
            return b.app("actionAny", {b.name("count"), b.name("bump"), b.name("add"), b.name("push")});
        });
        if (sums)
            b.def(cleared   ? "sumsCleared"
                  : dropped ? "sumsDropped"
                            : "sumsBelow",
                  OpQualifier::Val, [keys5, queue](B& b) {
                      const auto add = [queue](B& b) {
                          const auto item = [](B& b) { return b.app("iadd", {b.name("u"), b.name("v")}); };
                          ir::TavixEx held = b.app("foldl", {queue(b), b.integer(0), b.lambda({"u", "v"}, item)});
                          return b.app("iadd", {b.name("t"), std::move(held)});
                      };
                      ir::TavixEx sum = b.app("fold", {keys5(b), b.integer(0), b.lambda({"t", "k"}, add)});
                      return b.app("ilt", {std::move(sum), b.integer(5)});
                  });
        b.def("nSmall", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("n"), b.integer(4)}); });
        b.def("valuesBelow", OpQualifier::Val, [keys](B& b) {
            const auto below = [](B& b) {
                return b.app("ilt", {b.app("get", {b.name("m"), b.name("k")}), b.integer(2)});
            };
            return b.app("forall", {keys(b), b.lambda({"k"}, below)});
        });
        b.def("elementsBelow", OpQualifier::Val, [](B& b) {
            const auto below = [](B& b) { return b.app("ilt", {b.name("e"), b.integer(3)}); };
            return b.app("forall", {b.name("s"), b.lambda({"e"}, below)});
        });
        b.def("itemsBelow", OpQualifier::Val, [](B& b) {
            const auto add = [](B& b) { return b.app("iadd", {b.name("t"), b.name("v")}); };
            ir::TavixEx sum = b.app("foldl", {b.name("l"), b.integer(0), b.lambda({"t", "v"}, add)});
            return b.app("ilt", {std::move(sum), b.integer(5)});
        });
        b.def("divides", OpQualifier::Val, [](B& b) {
            ir::TavixEx quotient = b.app("idiv", {b.integer(6), b.app("isub", {b.name("n"), b.integer(2)})});
            return b.app("ilt", {std::move(quotient), b.integer(10)});
        });
        b.def("conjuncts", OpQualifier::Val, [](B& b) {
            return b.app("and", {b.app("ilt", {b.name("n"), b.integer(4)}),
                                 b.app("ilt", {b.app("get", {b.name("m"), b.integer(1)}), b.integer(3)}),
                                 b.app("ilt", {b.app("get", {b.name("m"), b.integer(2)}), b.integer(2)})});
        });
        b.def("instancesBelow", OpQualifier::Val, [keys12](B& b) {
            const auto below = [](B& b) {
                return b.app("and", {b.app("ilt", {b.app("get", {b.name("m"), b.name("k")}), b.integer(2)}),
                                     b.app("ilt", {b.name("n"), b.integer(4)})});
            };
            return b.app("forall", {keys12(b), b.lambda({"k"}, below)});
        });
        b.def("instanceDivides", OpQualifier::Val, [keys12](B& b) {
            const auto divides = [](B& b) {
                ir::TavixEx by = b.app("isub", {b.integer(2), b.app("get", {b.name("m"), b.name("k")})});
                return b.app("ilt", {b.app("idiv", {b.integer(6), std::move(by)}), b.integer(10)});
            };
            return b.app("forall", {keys12(b), b.lambda({"k"}, divides)});
        });
        b.def("short", OpQualifier::Val, [](B& b) {
            return b.app("and", {b.app("ilt", {b.app("length", {b.name("l")}), b.integer(3)}),
                                 b.app("ilt", {b.name("n"), b.integer(5)})});
        });
        b.def("onlyZero", OpQualifier::Val, [](B& b) {
            return b.app("eq", {b.name("s"), b.app("Set", {b.integer(0)})});
        });
        b.def("firstZero", OpQualifier::Val, [](B& b) {
            return b.app("eq", {b.app("get", {b.name("m"), b.integer(1)}), b.integer(0)});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.state_constraints = {b.name("short")};
        parts.invariants = {b.name("nSmall"), b.name(kBroken[broken])};
        parts.observations = {b.name("onlyZero"), b.name("firstZero")};
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
