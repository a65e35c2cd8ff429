#pragma once
#include "engine/checker/tests/models/parsed.hpp"

namespace tavix::engine::checker::testing_models {

// `p` holds the range 0..1 and `q` the set {0, 1} under one field: equal records whose fields
// hash differently. The invariant puts both in a set (two elements, as each is stored in its
// own form) and asks p = q; the step counts `n` to 2 while p = q. Three states, no finding.
struct RecordsOfEqualForms {
    RecordsOfEqualForms() {
        b.module("recordsOfEqualForms");
        for (const char* v : {"p", "q", "n"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app(
                "actionAll",
                {b.app("assign", {b.name("p"), b.app("Rec", {b.str("a"), b.app("to", {b.integer(0), b.integer(1)})})}),
                 b.app("assign", {b.name("q"), b.app("Rec", {b.str("a"), b.app("Set", {b.integer(0), b.integer(1)})})}),
                 b.app("assign", {b.name("n"), b.integer(0)})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.app("actionAll",
                         {b.app("ilt", {b.name("n"), b.integer(2)}), b.app("eq", {b.name("p"), b.name("q")}),
                          b.app("assign", {b.name("p"), b.name("p")}), b.app("assign", {b.name("q"), b.name("q")}),
                          b.app("assign", {b.name("n"), b.app("iadd", {b.name("n"), b.integer(1)})})});
        });
        b.def("equalRecords", OpQualifier::Val, [](B& b) {
            return b.app("and", {b.app("eq", {b.app("size", {b.app("Set", {b.name("p"), b.name("q")})}), b.integer(2)}),
                                 b.app("eq", {b.name("p"), b.name("q")})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("equalRecords"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
