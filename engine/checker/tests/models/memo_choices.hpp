#pragma once
#include "engine/checker/tests/models/parsed.hpp"

namespace tavix::engine::checker::testing_models {

// Memoised definitions read by several alternatives of one state's step: `sum` reads the state
// only; `flip` makes a choice (its binding's point is one of the step's), and `wide` reads
// `flip`, so its value follows that choice too. Most successors are states seen before, after
// which the next evaluation is of the same state; `notCorner` fails in the state x = 3, y = 0.
struct MemoChoices {
    MemoChoices() {
        b.module("memoChoices");
        for (const char* v : {"x", "y"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {assign(b, "x", b.integer(0)), assign(b, "y", b.integer(0))});
        });
        b.def("sum", OpQualifier::Val, [](B& b) {
            return b.app("imod", {b.app("iadd", {b.name("x"), b.name("y")}), b.integer(4)});
        });
        b.def("flip", OpQualifier::Val, [](B& b) {
            return b.nondet(
                "v",
                [](B& b) {
                    return b.app("Set", {b.integer(0), b.integer(1), b.integer(2)});
                },
                flip_body);
        });
        b.def("wide", OpQualifier::Val, [](B& b) {
            return b.app("or", {b.name("flip"), b.app("eq", {b.name("x"), b.integer(2)})});
        });
        b.def("step", OpQualifier::Action, step);
        b.def("notCorner", OpQualifier::Val, [](B& b) {
            return b.app("or", {b.app("ilt", {b.name("x"), b.integer(3)}), b.app("igt", {b.name("y"), b.integer(0)})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("notCorner"));
    }

    static ir::TavixEx assign(B& b, const char* var, ir::TavixEx v) {
        return b.app("assign", {b.name(var), std::move(v)});
    }
    static ir::TavixEx next(B& b, const char* var, int by) {
        return b.app("imod", {b.app("iadd", {b.name(var), b.integer(by)}), b.integer(4)});
    }
    // The picked value against the state: true for some of the candidates only.
    static ir::TavixEx flip_body(B& b) {
        return b.app("ilte", {b.name("v"), b.app("imod", {b.app("iadd", {b.name("x"), b.name("y")}), b.integer(2)})});
    }
    static ir::TavixEx step(B& b) {
        return b.app(
            "actionAny",
            {b.app("actionAll", {b.app("ilt", {b.name("sum"), b.integer(3)}), assign(b, "x", next(b, "x", 1)),
                                 assign(b, "y", b.name("y"))}),
             b.app("actionAll", {b.name("flip"), assign(b, "x", b.name("x")), assign(b, "y", next(b, "y", 1))}),
             b.app("actionAll", {b.app("eq", {b.name("sum"), b.integer(0)}), assign(b, "x", b.integer(0)),
                                 assign(b, "y", b.integer(0))}),
             b.app("actionAll",
                   {b.app("not", {b.name("wide")}), assign(b, "x", next(b, "x", 2)), assign(b, "y", b.name("y"))}),
             b.app("actionAll", {b.name("wide"), b.app("eq", {b.name("sum"), b.integer(1)}),
                                 assign(b, "x", b.name("y")), assign(b, "y", b.name("x"))})});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
