#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <vector>

namespace tavix::engine::checker::testing_models {

// Two counters `x` and `y` stepped up to `kTop` by two actions that commute, so that nearly every
// state is reached again by the other order of its last two steps, lately (its sibling's child):
// `t` follows `x` as a third word. `Shape::List`: `t` is the list 0..x-1, which outgrows a short
// pre-pass's layout mid-run; `Shape::General`: `t` is an integer below x = 2 and a text from
// there, a general word. Invariant `farCorner`: not x = kTop with y = kTop - 1, which fails.
struct SeenByWords {
    static constexpr int kTop = 9;
    enum class Shape { Plain, List, General };

    explicit SeenByWords(Shape shape) {
        b.module("seenByWords");
        for (const char* v : {"x", "y", "t"}) b.var(v);
        b.def("init", OpQualifier::Action, [shape](B& b) {
            ir::TavixEx t = shape == Shape::List ? b.app("List", {}) : b.integer(0);
            return b.app("actionAll",
                         {b.app("assign", {b.name("x"), b.integer(0)}), b.app("assign", {b.name("y"), b.integer(0)}),
                          b.app("assign", {b.name("t"), std::move(t)})});
        });
        b.def("incX", OpQualifier::Action, [shape](B& b) {
            ir::TavixEx t;
            if (shape == Shape::List) {
                t = b.app("append", {b.name("t"), b.name("x")});
            } else if (shape == Shape::General) {
                t = b.app("ite", {b.app("ilt", {b.name("x"), b.integer(1)}), b.app("iadd", {b.name("x"), b.integer(1)}),
                                  b.str("far")});
            } else {
                t = b.app("iadd", {b.name("x"), b.integer(1)});
            }
            return b.app("actionAll",
                         {b.app("ilt", {b.name("x"), b.integer(kTop)}),
                          b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})}),
                          b.app("assign", {b.name("y"), b.name("y")}), b.app("assign", {b.name("t"), std::move(t)})});
        });
        b.def("incY", OpQualifier::Action, [](B& b) {
            return b.app("actionAll",
                         {b.app("ilt", {b.name("y"), b.integer(kTop)}),
                          b.app("assign", {b.name("y"), b.app("iadd", {b.name("y"), b.integer(1)})}),
                          b.app("assign", {b.name("x"), b.name("x")}), b.app("assign", {b.name("t"), b.name("t")})});
        });
        b.def("step", OpQualifier::Action, [](B& b) { return b.app("actionAny", {b.name("incX"), b.name("incY")}); });
        b.def("farCorner", OpQualifier::Val, [](B& b) {
            return b.app("not", {b.app("and", {b.app("eq", {b.name("x"), b.integer(kTop)}),
                                               b.app("eq", {b.name("y"), b.integer(kTop - 1)})})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("farCorner"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
