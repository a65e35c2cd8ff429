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
            return b.app("actionAll",
                         {b.app("assign", {b.name("x"), b.integer(0)}), b.app("assign", {b.name("y"), b.integer(0)}),
                          b.app("assign", {b.name("g"), b.integer(0)}),
                          b.app("assign", {b.name("q"), b.app("List", {})})});
        });
        b.def("countX", OpQualifier::Action, [keep](B& b) {
            return keep(b,
                        {b.app("ilt", {b.name("x"), b.integer(3)}),
                         b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})})},
                        {"y", "g", "q"});
        });
        b.def("turnY", OpQualifier::Action, [keep](B& b) {
            return keep(b,
                        {b.app("assign", {b.name("y"),
                                          b.app("imod", {b.app("iadd", {b.name("y"), b.integer(1)}), b.integer(4)})})},
                        {"x", "g", "q"});
        });
        b.def("flipG", OpQualifier::Action, [keep](B& b) {
            return keep(b,
                        {b.app("assign", {b.name("g"), b.app("ite", {b.app("eq", {b.name("g"), b.integer(0)}),
                                                                     b.str("one"), b.integer(0)})})},
                        {"x", "y", "q"});
        });
        b.def("gather", OpQualifier::Action, [keep](B& b) {
            return keep(b,
                        {b.app("ilt", {b.app("length", {b.name("q")}), b.integer(3)}),
                         b.app("assign", {b.name("q"), b.app("append", {b.name("q"), b.name("x")})})},
                        {"x", "y", "g"});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.app("actionAny", {b.name("countX"), b.name("turnY"), b.name("flipG"), b.name("gather")});
        });
        b.def("sumBelow", OpQualifier::Val, [](B& b) {
            return b.app("ilt", {b.app("iadd", {b.name("x"), b.name("y")}), b.integer(6)});
        });
        b.def("generalApart", OpQualifier::Val, [](B& b) {
            return b.app("not", {b.app("and", {b.app("eq", {b.name("g"), b.str("one")}),
                                               b.app("eq", {b.name("y"), b.integer(3)})})});
        });
        b.def("gatheredBelow", OpQualifier::Val, [](B& b) {
            ir::TavixEx sum = b.app("foldl", {b.name("q"), b.integer(0), b.lambda({"s", "v"}, [](B& b) {
                                                  return b.app("iadd", {b.name("s"), b.name("v")});
                                              })});
            return b.app("ilt", {std::move(sum), b.integer(5)});
        });
        b.def("divides", OpQualifier::Val, [](B& b) {
            return b.app("ilt",
                         {b.app("idiv", {b.integer(6), b.app("isub", {b.name("x"), b.integer(2)})}), b.integer(10)});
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

} // namespace tavix::engine::checker::testing_models
