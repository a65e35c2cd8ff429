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
            return b.app("actionAll",
                         {b.app("assign", {b.name("n"), b.integer(0)}), b.app("assign", {b.name("v"), b.integer(0)}),
                          b.app("assign", {b.name("q"), b.app("List", {})}),
                          b.app("assign", {b.name("s"), b.app("Set", {})}),
                          b.app("assign", {b.name("b"), b.boolean(false)})});
        });
        b.def("advance", OpQualifier::Action, [](B& b) {
            auto n = [&b] { return b.name("n"); };
            ir::TavixEx next = b.app("iadd", {n(), b.integer(1)});
            return b.app(
                "actionAll",
                {b.app("ilt", {n(), b.integer(kDepth)}), b.app("assign", {b.name("n"), next}),
                 b.app("assign",
                       {b.name("v"), b.app("ite", {b.app("ilt", {n(), b.integer(149)}), next, b.str("late")})}),
                 b.app("assign",
                       {b.name("q"), b.app("ite", {b.app("ilt", {b.app("length", {b.name("q")}), b.integer(40)}),
                                                   b.app("append", {b.name("q"), n()}), b.name("q")})}),
                 b.app("assign",
                       {b.name("s"), b.app("ite", {b.app("ilt", {n(), b.integer(100)}),
                                                   b.app("union", {b.name("s"), b.app("Set", {n()})}), b.name("s")})}),
                 b.app("assign", {b.name("b"), b.name("b")})});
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

} // namespace tavix::engine::checker::testing_models
