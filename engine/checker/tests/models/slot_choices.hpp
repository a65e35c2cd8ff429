#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <cstdint>

namespace tavix::engine::checker::testing_models {

// Choices among actions whose alternatives bind a process from a range and lead with a guard
// on its slot of a flat row: program counters as texts in a map over `Procs` (1..3), `lvl` a
// list of three integers over `Idx` (0..2), `x` an integer. Under `p`: two actions on one
// label, one whose guard holds but whose next conjunct fails (`x < 2`), a choice inside a
// choice (an action that binds `k` for a write to `lvl`), a guard no process meets by `eq`,
// one by three `neq`, and the last alternative one no process meets, so that the choice's own
// point runs out after an alternative passed over. Beside it: a binding over an empty range,
// and under `i` guards on the list's integers, the last alternative raising a division by
// zero in the states where `x` is 2 and `lvl[i]` is 0 (an error after alternatives passed
// over).
struct SlotChoices {
    SlotChoices() {
        b.module("slotChoices");
        for (const char* v : {"pc", "lvl", "x"}) b.var(v);
        b.def("Procs", OpQualifier::Val, [](B& b) { return b.app("to", {b.integer(1), b.integer(3)}); });
        b.def("Idx", OpQualifier::Val, [](B& b) { return b.app("to", {b.integer(0), b.integer(2)}); });
        b.def("None", OpQualifier::Val, [](B& b) { return b.app("to", {b.integer(1), b.integer(0)}); });
        b.def("init", OpQualifier::Action, init);
        b.def("step", OpQualifier::Action, step);
        b.def("fewInC", OpQualifier::Val, [](B& b) { return b.app("ilte", {b.name("x"), b.integer(2)}); });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("fewInC"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    // The definitions' parts as functions of their own: clang-format lays out a lambda nested in
    // a call again for every layout it tries for the call.
    static ir::TavixEx at_a(B& b) { return b.str("a"); }
    static ir::TavixEx init(B& b) {
        return b.app("actionAll",
                     {b.app("assign", {b.name("pc"), b.app("mapBy", {b.name("Procs"), b.lambda({"_"}, at_a)})}),
                      b.app("assign", {b.name("lvl"), b.app("List", {b.integer(0), b.integer(0), b.integer(0)})}),
                      b.app("assign", {b.name("x"), b.integer(0)})});
    }
    static ir::TavixEx pc_is(B& b, const char* op, const char* label, const char* p) {
        return b.app(op, {b.app("get", {b.name("pc"), b.name(p)}), b.str(label)});
    }
    static ir::TavixEx go(B& b, const char* label) {
        return b.app("assign", {b.name("pc"), b.app("set", {b.name("pc"), b.name("p"), b.str(label)})});
    }
    static ir::TavixEx keep(B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); }
    static ir::TavixEx x_by(B& b, std::int64_t d) {
        return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(d)})});
    }
    static ir::TavixEx lvl_is(B& b, std::int64_t v) {
        return b.app("eq", {b.app("nth", {b.name("lvl"), b.name("i")}), b.integer(v)});
    }
    static ir::TavixEx lvl_to(B& b, const char* at, ir::TavixEx v) {
        return b.app("assign", {b.name("lvl"), b.app("replaceAt", {b.name("lvl"), b.name(at), std::move(v)})});
    }
    static ir::TavixEx bits(B& b) { return b.app("to", {b.integer(0), b.integer(1)}); }
    static ir::TavixEx flipped(B& b) {
        return lvl_to(b, "k", b.app("isub", {b.integer(1), b.app("nth", {b.name("lvl"), b.name("k")})}));
    }
    static ir::TavixEx moves(B& b) {
        ir::TavixEx flip = b.nondet("k", bits, flipped);
        return b.app("actionAny",
                     {b.app("actionAll", {pc_is(b, "eq", "a", "p"), go(b, "b"), keep(b, "lvl"), keep(b, "x")}),
                      b.app("actionAll", {pc_is(b, "eq", "b", "p"), b.app("ilt", {b.name("x"), b.integer(2)}),
                                          go(b, "c"), x_by(b, 1), keep(b, "lvl")}),
                      b.app("actionAll", {pc_is(b, "eq", "b", "p"), go(b, "a"), keep(b, "lvl"), keep(b, "x")}),
                      b.app("actionAll", {pc_is(b, "eq", "c", "p"), go(b, "a"), x_by(b, -1), std::move(flip)}),
                      b.app("actionAll", {pc_is(b, "eq", "never", "p"), go(b, "a"), keep(b, "lvl"), keep(b, "x")}),
                      b.app("actionAll", {pc_is(b, "neq", "a", "p"), pc_is(b, "neq", "b", "p"),
                                          pc_is(b, "neq", "c", "p"), go(b, "a"), keep(b, "lvl"), keep(b, "x")}),
                      b.app("actionAll", {pc_is(b, "eq", "gone", "p"), go(b, "a"), keep(b, "lvl"), keep(b, "x")})});
    }
    static ir::TavixEx none(B& b) {
        return b.app("actionAll", {pc_is(b, "eq", "a", "p"), go(b, "b"), keep(b, "lvl"), keep(b, "x")});
    }
    static ir::TavixEx halved(B& b) {
        return b.app("assign", {b.name("x"), b.app("idiv", {b.name("x"), b.app("isub", {b.name("x"), b.integer(2)})})});
    }
    static ir::TavixEx levels(B& b) {
        return b.app("actionAny",
                     {b.app("actionAll", {lvl_is(b, 1), lvl_to(b, "i", b.integer(0)), keep(b, "pc"), keep(b, "x")}),
                      b.app("actionAll", {lvl_is(b, 5), lvl_to(b, "i", b.integer(0)), keep(b, "pc"), keep(b, "x")}),
                      b.app("actionAll", {lvl_is(b, 0), b.app("eq", {b.name("x"), b.integer(2)}), halved(b),
                                          keep(b, "pc"), keep(b, "lvl")})});
    }
    static ir::TavixEx procs(B& b) { return b.name("Procs"); }
    static ir::TavixEx no_procs(B& b) { return b.name("None"); }
    static ir::TavixEx indices(B& b) { return b.name("Idx"); }
    static ir::TavixEx step(B& b) {
        ir::TavixEx moved = b.nondet("p", procs, moves);
        ir::TavixEx unmoved = b.nondet("p", no_procs, none);
        ir::TavixEx leveled = b.nondet("i", indices, levels);
        return b.app("actionAny", {std::move(moved), std::move(unmoved), std::move(leveled)});
    }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
