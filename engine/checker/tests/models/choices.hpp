#pragma once
#include "engine/checker/tests/models/parsed.hpp"

namespace tavix::engine::checker::testing_models {

// Choices among actions of every kind: two counters a and b modulo m, and a step that chooses
// among a reset of a judged with `expect` (which moves the current state while the step runs,
// so every later alternative must start again from the state the step left), an increment of
// a (a conjunction), an increment of b that writes before its guard fails when a is not 0 (an
// `and`, which does not put back what it wrote), and a nested choice whose alternatives put
// back what they wrote. Every pair is reachable: m^2 states.
// Invariant `notCorner`: not both at m - 1 (one violating state).
struct Choices {
    explicit Choices(int m) {
        b.module("choices");
        b.var("a");
        b.var("b");
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {assign(b, "a", b.integer(0)), assign(b, "b", b.integer(0))});
        });
        b.def("step", OpQualifier::Action, [m](B& b) { return step_of(b, m); });
        b.def("notCorner", OpQualifier::Val, [m](B& b) {
            return b.app("not", {b.app("and", {is(b, "a", m - 1), is(b, "b", m - 1)})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("notCorner"));
    }

    static ir::TavixEx assign(B& b, const char* var, ir::TavixEx v) {
        return b.app("assign", {b.name(var), std::move(v)});
    }
    static ir::TavixEx keep(B& b, const char* var) { return assign(b, var, b.name(var)); }
    static ir::TavixEx is(B& b, const char* var, int v) { return b.app("eq", {b.name(var), b.integer(v)}); }
    // The step's body as a function of its own, which clang-format lays out once.
    static ir::TavixEx step_of(B& b, int m) {
        ir::TavixEx next_b = b.app("imod", {b.app("iadd", {b.name("b"), b.integer(1)}), b.integer(m)});
        return b.app(
            "actionAny",
            {b.app("expect", {b.app("actionAll", {assign(b, "a", b.integer(0)), keep(b, "b")}), is(b, "a", 0)}),
             b.app("actionAll", {b.app("ilt", {b.name("a"), b.integer(m - 1)}),
                                 assign(b, "a", b.app("iadd", {b.name("a"), b.integer(1)})), keep(b, "b")}),
             b.app("and", {assign(b, "b", std::move(next_b)), keep(b, "a"), is(b, "a", 0)}),
             b.app("actionAny", {b.app("actionAll", {is(b, "b", m - 1), assign(b, "b", b.integer(0)), keep(b, "a")}),
                                 b.app("actionAll", {keep(b, "a"), keep(b, "b"), is(b, "a", m)})})});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
