#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <vector>

namespace tavix::engine::checker::testing_models {

// Containers of a fixed shape that sometimes leave it: `m` maps 0..2 to "idle" or "busy", `l`
// is a list of three Booleans. A step picks i in 0..2 and toggles m[i] or l[i]; with m[0]
// busy a list of three grows by one (and `m` gains key 3), a list of four loses its head. Three
// actions fail in some states: `set` of an absent key, `get` of one (its error lists the map's
// keys; with key 3 present and i = 0 it succeeds) and `nth` past the end. Invariant `shortOrLastFalse`: a list of four
// ends with false; observation `firstTwoAlike`: m[0] = m[1].
struct Containers {
    Containers() {
        b.module("containers");
        b.var("m");
        b.var("l");
        b.def("init", OpQualifier::Action, init_of);
        b.def("step", OpQualifier::Action, [](B& b) {
            auto indices = [](B& b) { return b.app("to", {b.integer(0), b.integer(2)}); };
            return b.nondet("i", indices, step_of);
        });
        b.def("shortOrLastFalse", OpQualifier::Val, short_or_last_false);
        b.def("firstTwoAlike", OpQualifier::Val, [](B& b) {
            return b.app("eq", {b.app("get", {b.name("m"), b.integer(0)}), b.app("get", {b.name("m"), b.integer(1)})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("shortOrLastFalse"));
        parts.observations.push_back(b.name("firstTwoAlike"));
    }

    // The definitions' bodies as functions of their own, which clang-format lays out once.
    static ir::TavixEx init_of(B& b) {
        std::vector<ir::TavixEx> falses;
        for (int i = 0; i < 3; ++i) falses.push_back(b.boolean(false));
        auto idle = [](B& b) { return b.str("idle"); };
        ir::TavixEx idle_all = b.app("mapBy", {b.app("to", {b.integer(0), b.integer(2)}), b.lambda({"_"}, idle)});
        return b.app("actionAll", {b.app("assign", {b.name("m"), std::move(idle_all)}),
                                   b.app("assign", {b.name("l"), b.app("List", std::move(falses))})});
    }
    static ir::TavixEx short_or_last_false(B& b) {
        return b.app("or", {b.app("ilt", {b.app("length", {b.name("l")}), b.integer(4)}),
                            b.app("not", {b.app("nth", {b.name("l"), b.integer(3)})})});
    }
    static ir::TavixEx step_of(B& b) {
        auto m_at = [&b](ir::TavixEx key) { return b.app("get", {b.name("m"), std::move(key)}); };
        auto l_at = [&b](ir::TavixEx index) { return b.app("nth", {b.name("l"), std::move(index)}); };
        auto is = [&b](ir::TavixEx v, const char* text) { return b.app("eq", {std::move(v), b.str(text)}); };
        auto assign = [&b](const char* var, ir::TavixEx v) { return b.app("assign", {b.name(var), std::move(v)}); };
        auto keep = [&](const char* var) { return assign(var, b.name(var)); };
        auto length_is = [&b](int n) { return b.app("eq", {b.app("length", {b.name("l")}), b.integer(n)}); };
        ir::TavixEx toggled = b.app("ite", {is(m_at(b.name("i")), "idle"), b.str("busy"), b.str("idle")});
        return b.app(
            "actionAny",
            {b.app("actionAll", {assign("m", b.app("set", {b.name("m"), b.name("i"), std::move(toggled)})), keep("l")}),
             b.app("actionAll",
                   {assign("l", b.app("replaceAt", {b.name("l"), b.name("i"), b.app("not", {l_at(b.name("i"))})})),
                    keep("m")}),
             b.app("actionAll", {length_is(3), is(m_at(b.integer(0)), "busy"),
                                 assign("l", b.app("append", {b.name("l"), l_at(b.name("i"))})),
                                 assign("m", b.app("put", {b.name("m"), b.integer(3), b.str("idle")}))}),
             b.app("actionAll", {length_is(4), assign("l", b.app("tail", {b.name("l")})), keep("m")}),
             b.app("actionAll",
                   {is(m_at(b.integer(1)), "busy"), is(m_at(b.integer(2)), "busy"),
                    assign("m", b.app("set", {b.name("m"), b.app("iadd", {b.name("i"), b.integer(5)}), b.str("idle")})),
                    keep("l")}),
             b.app("actionAll", {l_at(b.integer(1)), is(m_at(b.integer(2)), "busy"),
                                 assign("m", b.app("set", {b.name("m"), b.integer(0),
                                                           m_at(b.app("iadd", {b.name("i"), b.integer(3)}))})),
                                 keep("l")}),
             b.app("actionAll", {l_at(b.integer(0)), l_at(b.integer(1)), l_at(b.integer(2)),
                                 assign("l", b.app("append", {b.app("tail", {b.name("l")}),
                                                              l_at(b.app("iadd", {b.name("i"), b.integer(4)}))})),
                                 keep("m")})});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
