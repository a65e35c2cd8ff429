#pragma once
#include "engine/checker/tests/models/parsed.hpp"

namespace tavix::engine::checker::testing_models {

// Choices over sets the state's definitions give: `below`, the range 0..x, and `around`, a set
// of x, its successor modulo 4 and y; each memoised per state and read for every successor the
// state has. A pair of choices makes the step; the pair's sum bounds it.
struct HeldDomains {
    HeldDomains() {
        b.module("heldDomains");
        for (const char* v : {"x", "y"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {assign(b, "x", b.integer(0)), assign(b, "y", b.integer(0))});
        });
        b.def("below", OpQualifier::Val, [](B& b) { return b.app("to", {b.integer(0), b.name("x")}); });
        b.def("around", OpQualifier::Val, [](B& b) {
            return b.app("Set", {b.name("x"), b.app("imod", {b.app("iadd", {b.name("x"), b.integer(1)}), b.integer(4)}),
                                 b.name("y")});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "v", [](B& b) { return b.name("below"); }, choose_w);
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    static ir::TavixEx assign(B& b, const char* var, ir::TavixEx v) {
        return b.app("assign", {b.name(var), std::move(v)});
    }
    // The step's bodies as functions of their own, which clang-format lays out once.
    static ir::TavixEx choose_w(B& b) {
        return b.nondet(
            "w", [](B& b) { return b.name("around"); }, step_of);
    }
    static ir::TavixEx step_of(B& b) {
        return b.app("actionAll",
                     {b.app("ilt", {b.app("iadd", {b.name("v"), b.name("w")}), b.integer(5)}),
                      assign(b, "x",
                             b.app("imod", {b.app("iadd", {b.name("x"), b.app("iadd", {b.name("v"), b.integer(1)})}),
                                            b.integer(4)})),
                      assign(b, "y", b.name("w"))});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
