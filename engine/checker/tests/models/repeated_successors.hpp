#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <utility>

namespace tavix::engine::checker::testing_models {

// Successors of one state that are the same state again, and ones that differ from it only in
// values: a lossy channel `q` of bits (at most 4), whose equal items taken out one after the
// other give the same list, and a counter `x` stepped by 1 or 2 (the same word written with two
// values), and by 1 again by an alternative of its own (the same successor by another action).
// `broken` adds the invariant "not a full channel with x at 5", which fails; `bits` is the
// channel's room.
struct RepeatedSuccessors {
    explicit RepeatedSuccessors(bool broken, int bits = 4) {
        b.module("repeatedSuccessors");
        for (const char* v : {"q", "x"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {b.app("assign", {b.name("q"), b.app("List", {})}),
                                       b.app("assign", {b.name("x"), b.integer(0)})});
        });
        b.def("send", OpQualifier::Action, [bits](B& b) {
            return b.nondet(
                "v",
                [](B& b) {
                    return b.app("to", {b.integer(0), b.integer(1)});
                },
                [bits](B& b) {
                    return b.app("actionAll",
                                 {b.app("ilt", {b.app("length", {b.name("q")}), b.integer(bits)}),
                                  b.app("assign", {b.name("q"), b.app("append", {b.name("q"), b.name("v")})}),
                                  b.app("assign", {b.name("x"), b.name("x")})});
                });
        });
        b.def("lose", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "i", [](B& b) { return b.app("indices", {b.name("q")}); },
                [](B& b) {
                    ir::TavixEx rest =
                        b.app("concat", {b.app("slice", {b.name("q"), b.integer(0), b.name("i")}),
                                         b.app("slice", {b.name("q"), b.app("iadd", {b.name("i"), b.integer(1)}),
                                                         b.app("length", {b.name("q")})})});
                    return b.app("actionAll", {b.app("assign", {b.name("q"), std::move(rest)}),
                                               b.app("assign", {b.name("x"), b.name("x")})});
                });
        });
        b.def("bump", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "d",
                [](B& b) {
                    return b.app("to", {b.integer(1), b.integer(2)});
                },
                [](B& b) {
                    return b.app("actionAll",
                                 {b.app("ilt", {b.name("x"), b.integer(6)}),
                                  b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.name("d")})}),
                                  b.app("assign", {b.name("q"), b.name("q")})});
                });
        });
        b.def("step1", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {b.app("ilt", {b.name("x"), b.integer(6)}),
                                       b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})}),
                                       b.app("assign", {b.name("q"), b.name("q")})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.app("actionAny", {b.name("send"), b.name("lose"), b.name("bump"), b.name("step1")});
        });
        b.def("notFullAtFive", OpQualifier::Val, [bits](B& b) {
            return b.app("not", {b.app("and", {b.app("eq", {b.app("length", {b.name("q")}), b.integer(bits)}),
                                               b.app("eq", {b.name("x"), b.integer(5)})})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        if (broken) parts.invariants.push_back(b.name("notFullAtFive"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
