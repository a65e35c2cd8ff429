#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <cstdint>
#include <string>

namespace tavix::engine::checker::testing_models {

// Processes 1..n (n at most 9) whose counters `pc[p]` run through 0..4 and back to 0, each move
// an alternative led by `pc[p]` (four by a literal, the last by a membership of {4}, one that
// never holds between them), so that the alternatives read every process's slot together and
// every tuple of the counters is a state: 5^n states, most of their tuples met once or twice, far
// more of them than the tuples kept of those reads. `broken` adds the invariant "not every
// counter at 3", which fails in the farthest state.
struct SlotTuples {
    SlotTuples(int n, bool broken) {
        b.module("slotTuples");
        b.var("pc");
        b.def("Procs", OpQualifier::Val, [n](B& b) { return b.app("to", {b.integer(1), b.integer(n)}); });
        b.def("init", OpQualifier::Action, init);
        b.def("step", OpQualifier::Action, step);
        b.def("notAllAt3", OpQualifier::Val, [n](B& b) {
            ir::TavixEx all = b.boolean(true);
            for (int p = 1; p <= n; ++p) all = b.app("and", {std::move(all), at(b, 3, b.integer(p))});
            return b.app("not", {std::move(all)});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        if (broken) parts.invariants.push_back(b.name("notAllAt3"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    static ir::TavixEx zero(B& b) { return b.integer(0); }
    static ir::TavixEx init(B& b) {
        return b.app("assign", {b.name("pc"), b.app("mapBy", {b.name("Procs"), b.lambda({"_"}, zero)})});
    }
    static ir::TavixEx at(B& b, std::int64_t v, ir::TavixEx p) {
        return b.app("eq", {b.app("get", {b.name("pc"), std::move(p)}), b.integer(v)});
    }
    static ir::TavixEx go(B& b, std::int64_t v) {
        return b.app("assign", {b.name("pc"), b.app("set", {b.name("pc"), b.name("p"), b.integer(v)})});
    }
    static ir::TavixEx procs(B& b) { return b.name("Procs"); }
    static ir::TavixEx moves(B& b) {
        ir::TavixEx last = b.app("contains", {b.app("Set", {b.integer(4)}), b.app("get", {b.name("pc"), b.name("p")})});
        return b.app("actionAny", {b.app("actionAll", {at(b, 0, b.name("p")), go(b, 1)}),
                                   b.app("actionAll", {at(b, 1, b.name("p")), go(b, 2)}),
                                   b.app("actionAll", {at(b, 7, b.name("p")), go(b, 0)}),
                                   b.app("actionAll", {at(b, 2, b.name("p")), go(b, 3)}),
                                   b.app("actionAll", {at(b, 3, b.name("p")), go(b, 4)}),
                                   b.app("actionAll", {std::move(last), go(b, 0)})});
    }
    static ir::TavixEx step(B& b) { return b.nondet("p", procs, moves); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
