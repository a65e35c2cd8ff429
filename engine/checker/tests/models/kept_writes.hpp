#pragma once
#include "engine/checker/tests/models/parsed.hpp"

namespace tavix::engine::checker::testing_models {

// A binding whose first candidate writes `y` and is false (an `and` of actions keeps what it
// wrote), and whose second counts `x` up, appending to the list `q`, without writing `y`: every
// successor holds the `y` the first candidate wrote (x + 10), which invariant `yKept` reads. A
// layout learnt from the first state alone outgrows `q`'s capacity at lengths 3, 5 and 9, so the
// slot form leaves the tier there after the first candidate was tried.
struct KeptWrites {
    static constexpr int kSteps = 12;

    KeptWrites() {
        b.module("keptWrites");
        for (const char* v : {"x", "y", "q"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll",
                         {b.app("assign", {b.name("x"), b.integer(0)}), b.app("assign", {b.name("y"), b.integer(0)}),
                          b.app("assign", {b.name("q"), b.app("List", {})})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "i",
                [](B& b) {
                    return b.app("to", {b.integer(0), b.integer(1)});
                },
                [](B& b) {
                    ir::TavixEx write_then_fail =
                        b.app("and", {b.app("assign", {b.name("y"), b.app("iadd", {b.name("x"), b.integer(10)})}),
                                      b.boolean(false)});
                    ir::TavixEx count = b.app(
                        "actionAll", {b.app("ilt", {b.name("x"), b.integer(kSteps)}),
                                      b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})}),
                                      b.app("assign", {b.name("q"), b.app("append", {b.name("q"), b.name("x")})})});
                    return b.app("ite", {b.app("eq", {b.name("i"), b.integer(0)}), std::move(write_then_fail),
                                         std::move(count)});
                });
        });
        b.def("yKept", OpQualifier::Val, [](B& b) {
            return b.app("or", {b.app("eq", {b.name("x"), b.integer(0)}),
                                b.app("eq", {b.name("y"), b.app("iadd", {b.name("x"), b.integer(9)})})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("yKept"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
