#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <vector>

namespace tavix::engine::checker::testing_models {

// A path 300 levels deep on which the state's shape grows past what its first states show: `n`
// counts up, `v` follows it as an integer and becomes a text from n = 150 on, the list `q`
// takes each n up to 40 items and the set `s` each n below 100, while `b` flips beside them.
// Invariant `deepFlip`: not n = 250 with b; the flip divides by zero at n = 290. A layout learnt
// from the first few states widens mid-run (a kind change, a longer list, a set past a mask's
// word), with more than one checkpoint's worth of path to carry along.
struct Widening {
    static constexpr int kDepth = 300;

    Widening() {
        b.module("widening");
        for (const char* v : {"n", "v", "q", "s", "b"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            ir::TavixEx n = b.app("assign", {b.name("n"), b.integer(0)});
            ir::TavixEx v = b.app("assign", {b.name("v"), b.integer(0)});
            ir::TavixEx q = b.app("assign", {b.name("q"), b.app("List", {})});
            ir::TavixEx s = b.app("assign", {b.name("s"), b.app("Set", {})});
            return b.app("actionAll", {std::move(n), std::move(v), std::move(q), std::move(s),
                                       b.app("assign", {b.name("b"), b.boolean(false)})});
        });
        b.def("advance", OpQualifier::Action, [](B& b) {
            auto n = [&b] { return b.name("n"); };
            ir::TavixEx next = b.app("iadd", {n(), b.integer(1)});
            ir::TavixEx below = b.app("ilt", {n(), b.integer(kDepth)});
            ir::TavixEx counted = b.app("assign", {b.name("n"), next});
            ir::TavixEx v = b.name("v");
            ir::TavixEx followed = b.app("ite", {b.app("ilt", {n(), b.integer(149)}), next, b.str("late")});
            ir::TavixEx v_set = b.app("assign", {std::move(v), std::move(followed)});
            ir::TavixEx q = b.name("q");
            ir::TavixEx room = b.app("ilt", {b.app("length", {b.name("q")}), b.integer(40)});
            ir::TavixEx taken = b.app("ite", {std::move(room), b.app("append", {b.name("q"), n()}), b.name("q")});
            ir::TavixEx q_set = b.app("assign", {std::move(q), std::move(taken)});
            ir::TavixEx s = b.name("s");
            ir::TavixEx early = b.app("ilt", {n(), b.integer(100)});
            ir::TavixEx joined =
                b.app("ite", {std::move(early), b.app("union", {b.name("s"), b.app("Set", {n()})}), b.name("s")});
            ir::TavixEx s_set = b.app("assign", {std::move(s), std::move(joined)});
            ir::TavixEx kept = b.app("assign", {b.name("b"), b.name("b")});
            return b.app("actionAll", {std::move(below), std::move(counted), std::move(v_set), std::move(q_set),
                                       std::move(s_set), std::move(kept)});
        });
        b.def("flip", OpQualifier::Action, [](B& b) {
            ir::TavixEx divisor =
                b.app("ite", {b.app("eq", {b.name("n"), b.integer(290)}), b.integer(0), b.integer(1)});
            std::vector<ir::TavixEx> parts = {
                b.app("ilt", {b.app("idiv", {b.integer(1), std::move(divisor)}), b.integer(5)})};
            for (const char* v : {"n", "v", "q", "s"}) parts.push_back(b.app("assign", {b.name(v), b.name(v)}));
            parts.push_back(b.app("assign", {b.name("b"), b.app("not", {b.name("b")})}));
            return b.app("actionAll", std::move(parts));
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.app("actionAny", {b.name("advance"), b.name("flip")});
        });
        b.def("deepFlip", OpQualifier::Val, [](B& b) {
            return b.app("not", {b.app("and", {b.app("eq", {b.name("n"), b.integer(250)}), b.name("b")})});
        });
        b.def("sevens", OpQualifier::Val, [](B& b) {
            return b.app("eq", {b.app("imod", {b.name("n"), b.integer(7)}), b.integer(0)});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("deepFlip"));
        parts.observations.push_back(b.name("sevens"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// A fold whose accumulator only learns late that it carries a set of another element list. `n`
// counts to 20 before anything else happens, so a layout learnt from the first states knows `x`
// as {1} only; `y` holds 2..70, so its sets take two mask words where `x`'s take one. At n = 20
// `x` becomes {} or the fold over 1..10 of (s, q1, ..., q8), which puts {2} (a subset of `y`) into
// q1, moves each qi to q(i+1), and makes s the head of q8 once q8 is not empty: the shape of s is
// `x`'s until the eighth widening of the accumulator, which is where its rounds end. Its answer
// {2} is not of `x`'s list, so storing it into `x` checks the element and widens the list; said to
// be of `x`'s list, it was fed without 2 and the state fingerprinted as x = {}. 23 states.
struct FoldOfALateSetOfAnotherList {
    static constexpr int kChain = 8;

    FoldOfALateSetOfAnotherList() {
        b.module("foldOfALateSetOfAnotherList");
        for (const char* v : {"n", "x", "y"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            std::vector<ir::TavixEx> many;
            for (int i = 2; i <= 70; ++i) many.push_back(b.integer(i));
            ir::TavixEx n = b.app("assign", {b.name("n"), b.integer(0)});
            ir::TavixEx x = b.app("assign", {b.name("x"), b.app("Set", {b.integer(1)})});
            ir::TavixEx y = b.app("assign", {b.name("y"), b.app("Set", std::move(many))});
            return b.app("actionAll", {std::move(n), std::move(x), std::move(y)});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            auto keep = [&b](const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
            auto at_twenty = [&b] { return b.app("eq", {b.name("n"), b.integer(20)}); };
            ir::TavixEx below = b.app("ilt", {b.name("n"), b.integer(20)});
            ir::TavixEx counted = b.app("assign", {b.name("n"), b.app("iadd", {b.name("n"), b.integer(1)})});
            ir::TavixEx count = b.app("actionAll", {std::move(below), std::move(counted), keep("x"), keep("y")});
            ir::TavixEx twenty = at_twenty();
            ir::TavixEx n = keep("n");
            ir::TavixEx x = b.name("x");
            ir::TavixEx x_folded = b.app("assign", {std::move(x), fold_of(b)});
            ir::TavixEx folded = b.app("actionAll", {std::move(twenty), std::move(n), std::move(x_folded), keep("y")});
            ir::TavixEx twenty_too = at_twenty();
            ir::TavixEx n_too = keep("n");
            ir::TavixEx x_emptied = b.app("assign", {b.name("x"), b.app("Set", {})});
            ir::TavixEx emptied =
                b.app("actionAll", {std::move(twenty_too), std::move(n_too), std::move(x_emptied), keep("y")});
            return b.app("actionAny", {std::move(count), std::move(folded), std::move(emptied)});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    static ir::TavixEx fold_of(B& b) {
        std::vector<ir::TavixEx> init = {b.name("x")};
        for (int i = 0; i < kChain; ++i) init.push_back(b.app("tail", {b.app("List", {b.name("x")})}));
        ir::TavixEx body = b.lambda({"a", "e"}, [](B& b) {
            auto part = [&b](int i) { return b.app("item", {b.name("a"), b.integer(i)}); };
            std::vector<ir::TavixEx> next;
            ir::TavixEx empty = b.app("eq", {b.app("length", {part(kChain + 1)}), b.integer(0)});
            ir::TavixEx first = part(1);
            next.push_back(b.app("ite", {std::move(empty), std::move(first), b.app("head", {part(kChain + 1)})}));
            const auto is_two = [](B& b) { return b.app("eq", {b.name("z"), b.integer(2)}); };
            ir::TavixEx two = b.app("filter", {b.name("y"), b.lambda({"z"}, is_two)});
            next.push_back(b.app("List", {std::move(two)}));
            for (int i = 2; i <= kChain; ++i) next.push_back(part(i));
            return b.app("Tup", std::move(next));
        });
        ir::TavixEx fold =
            b.app("fold", {b.app("to", {b.integer(1), b.integer(10)}), b.app("Tup", std::move(init)), std::move(body)});
        return b.app("item", {std::move(fold), b.integer(1)});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
