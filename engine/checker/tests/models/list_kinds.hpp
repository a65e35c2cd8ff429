#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <vector>

namespace tavix::engine::checker::testing_models {

// A list variable that takes lists of every element kind in turn, each of another length, with
// a counter fed after it: empty, integers, records, an integer before a record and a record
// before an integer, a text and an inner list, and lists of two leaves (40 integers, and 39
// with a record last). Its fed bytes are a list of integers' where they can be and the
// general feed's elsewhere; the counter's part moves with each change of length.
struct ListKinds {
    static constexpr int kLists = 8;

    ListKinds() {
        b.module("listKinds");
        b.var("l");
        b.var("n");
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {b.app("assign", {b.name("l"), b.app("List", {})}),
                                       b.app("assign", {b.name("n"), b.integer(0)})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            auto which = [](B& b) { return b.app("to", {b.integer(0), b.integer(kLists - 1)}); };
            return b.nondet("i", which, step_of);
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    static ir::TavixEx rec(B& b, int a) { return b.app("Rec", {b.str("a"), b.integer(a)}); }
    static ir::TavixEx ints(B& b, int count) {
        std::vector<ir::TavixEx> all;
        for (int k = 0; k < count; ++k) all.push_back(b.integer(k));
        return b.app("List", std::move(all));
    }
    // List i of the kinds above.
    static ir::TavixEx list(B& b, int i) {
        switch (i) {
        case 0:
            return b.app("List", {});
        case 1:
            return ints(b, 3);
        case 2:
            return b.app("List", {rec(b, 1), rec(b, 2)});
        case 3:
            return b.app("List", {b.integer(1), rec(b, 1)});
        case 4:
            return b.app("List", {rec(b, 1), b.integer(1)});
        case 5:
            return b.app("List", {b.str("x"), b.app("List", {b.integer(1)})});
        case 6:
            return ints(b, 40);
        default: {
            std::vector<ir::TavixEx> all;
            for (int k = 0; k < 39; ++k) all.push_back(b.integer(k));
            all.push_back(rec(b, 3));
            return b.app("List", std::move(all));
        }
        }
    }
    static ir::TavixEx step_of(B& b) {
        std::vector<ir::TavixEx> alternatives;
        for (int i = 0; i < kLists; ++i) {
            ir::TavixEx chosen = b.app("eq", {b.name("i"), b.integer(i)});
            alternatives.push_back(b.app("actionAll", {std::move(chosen), b.app("assign", {b.name("l"), list(b, i)})}));
        }
        ir::TavixEx next = b.app("imod", {b.app("iadd", {b.name("n"), b.integer(1)}), b.integer(2)});
        return b.app("actionAll",
                     {b.app("actionAny", std::move(alternatives)), b.app("assign", {b.name("n"), std::move(next)})});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
