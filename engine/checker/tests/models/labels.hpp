#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <cstdint>

namespace tavix::engine::checker::testing_models {

// Program counters as texts in a map over a set of process ids (2, 5, 7), a choice among
// actions under one binding of the process: guards on the counter that reject every process
// (a label no process holds), two actions on the same label, one that writes before its guard,
// the last one rarely enabled. `x` counts the processes in "crit"; the invariant `x < 2` fails.
struct Labels {
    Labels() {
        b.module("labels");
        for (const char* v : {"pc", "x"}) b.var(v);
        b.def("Ids", OpQualifier::Val, [](B& b) { return b.app("Set", {b.integer(2), b.integer(5), b.integer(7)}); });
        b.def("init", OpQualifier::Action, init_of);
        b.def("step", OpQualifier::Action, [](B& b) {
            auto ids = [](B& b) { return b.name("Ids"); };
            return b.nondet("p", ids, step_of);
        });
        b.def("fewInCrit", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("x"), b.integer(2)}); });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("fewInCrit"));
    }

    // The init's and the step's bodies as functions of their own, which clang-format lays out once.
    static ir::TavixEx idle(B& b) { return b.str("idle"); }
    static ir::TavixEx init_of(B& b) {
        return b.app("actionAll",
                     {b.app("assign", {b.name("pc"), b.app("mapBy", {b.name("Ids"), b.lambda({"_"}, idle)})}),
                      b.app("assign", {b.name("x"), b.integer(0)})});
    }
    static ir::TavixEx step_of(B& b) {
        auto at = [&b](const char* label) {
            return b.app("eq", {b.app("get", {b.name("pc"), b.name("p")}), b.str(label)});
        };
        auto go = [&b](const char* label) {
            return b.app("assign", {b.name("pc"), b.app("set", {b.name("pc"), b.name("p"), b.str(label)})});
        };
        auto x_to = [&b](ir::TavixEx v) { return b.app("assign", {b.name("x"), std::move(v)}); };
        auto x_by = [&](std::int64_t d) { return x_to(b.app("iadd", {b.name("x"), b.integer(d)})); };
        return b.app("actionAny",
                     {b.app("actionAll", {at("idle"), go("try"), x_to(b.name("x"))}),
                      b.app("actionAll", {at("gone"), go("idle"), x_to(b.name("x"))}),
                      b.app("actionAll", {at("try"), b.app("ilt", {b.name("x"), b.integer(2)}), go("crit"), x_by(1)}),
                      b.app("actionAll", {x_to(b.name("x")), at("try"), go("idle")}),
                      b.app("actionAll", {at("crit"), go("idle"), x_by(-1)}),
                      b.app("actionAll",
                            {at("idle"), b.app("eq", {b.name("x"), b.integer(2)}), go("gone"), x_to(b.name("x"))})});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
