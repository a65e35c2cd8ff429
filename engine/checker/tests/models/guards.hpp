#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <cstdint>
#include <vector>

namespace tavix::engine::checker::testing_models {

// Guards that reject runs of candidates: `lvl` maps processes 0..n-1 to 0, 1 or 2 (a flat row),
// `mark` maps the texts "a", "b", "c" to Booleans (a map no row holds). A step picks a process
// i and moves it 0 -> 1 or 2 (a second choice after i's), 1 -> 2, 2 -> 0, or picks a text t and
// sets its mark, or clears a set mark while process 0 is at 2; each alternative is led by a
// guard on the picked element. Invariant `notAll`: not every mark set while the last process
// is at 2 (violated).
struct Guards {
    explicit Guards(int n) {
        b.module("guards");
        for (const char* v : {"lvl", "mark"}) b.var(v);
        b.def("Texts", OpQualifier::Val, [](B& b) { return b.app("Set", {b.str("a"), b.str("b"), b.str("c")}); });
        b.def("init", OpQualifier::Action, [n](B& b) { return init_of(b, n); });
        b.def("step", OpQualifier::Action, [n](B& b) { return step_of(b, n); });
        b.def("notAll", OpQualifier::Val, [n](B& b) {
            std::vector<ir::TavixEx> all;
            for (const char* t : {"a", "b", "c"}) all.push_back(at(b, "mark", b.str(t)));
            all.push_back(b.app("eq", {at(b, "lvl", b.integer(n - 1)), b.integer(2)}));
            return b.app("not", {b.app("and", std::move(all))});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("notAll"));
    }

    // The definitions' parts as functions of their own, which clang-format lays out once.
    static ir::TavixEx at(B& b, const char* var, ir::TavixEx key) {
        return b.app("get", {b.name(var), std::move(key)});
    }
    static ir::TavixEx set(B& b, const char* var, const char* key, ir::TavixEx v) {
        return b.app("assign", {b.name(var), b.app("set", {b.name(var), b.name(key), std::move(v)})});
    }
    static ir::TavixEx keep(B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); }

    static ir::TavixEx init_of(B& b, int n) {
        auto zero = [](B& b) { return b.integer(0); };
        auto unmarked = [](B& b) { return b.boolean(false); };
        return b.app("actionAll",
                     {b.app("assign", {b.name("lvl"), b.app("mapBy", {b.app("to", {b.integer(0), b.integer(n - 1)}),
                                                                      b.lambda({"_"}, zero)})}),
                      b.app("assign", {b.name("mark"), b.app("mapBy", {b.name("Texts"), b.lambda({"_"}, unmarked)})})});
    }

    // Process i's moves: 0 -> 1 or 2 (the second choice, k), 1 -> 2, 2 -> 0.
    static ir::TavixEx level_moves(B& b) {
        auto lvl_is = [&b](std::int64_t v) { return b.app("eq", {at(b, "lvl", b.name("i")), b.integer(v)}); };
        auto one_or_two = [](B& b) { return b.app("to", {b.integer(1), b.integer(2)}); };
        auto to_k = [](B& b) { return set(b, "lvl", "i", b.name("k")); };
        return b.app("actionAny", {b.app("actionAll", {lvl_is(0), b.nondet("k", one_or_two, to_k), keep(b, "mark")}),
                                   b.app("actionAll", {lvl_is(1), set(b, "lvl", "i", b.integer(2)), keep(b, "mark")}),
                                   b.app("actionAll", {lvl_is(2), set(b, "lvl", "i", b.integer(0)), keep(b, "mark")})});
    }

    // Text t's mark set (`on`), or cleared while process 0 is at 2.
    static ir::TavixEx marks(B& b, bool on) {
        auto texts = [](B& b) { return b.name("Texts"); };
        auto mark = [on](B& b) {
            std::vector<ir::TavixEx> parts = {b.app("eq", {at(b, "mark", b.name("t")), b.boolean(!on)})};
            if (!on) parts.push_back(b.app("eq", {at(b, "lvl", b.integer(0)), b.integer(2)}));
            parts.push_back(set(b, "mark", "t", b.boolean(on)));
            parts.push_back(keep(b, "lvl"));
            return b.app("actionAll", std::move(parts));
        };
        return b.nondet("t", texts, mark);
    }

    static ir::TavixEx step_of(B& b, int n) {
        auto procs = [n](B& b) { return b.app("to", {b.integer(0), b.integer(n - 1)}); };
        ir::TavixEx moves = b.nondet("i", procs, level_moves);
        return b.app("actionAny", {std::move(moves), marks(b, true), marks(b, false)});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
