#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <vector>

namespace tavix::engine::checker::testing_models {

// Lamport's bakery lock for processes 1..n, given as a set (not a range): `pc` maps each
// process to a text, `num` to its ticket and `flag` to whether it is choosing one, all made with
// `mapBy`. A process takes the largest ticket (a `fold` over a lambda of two parameters) plus
// one, while that stays at most `cap`; it waits until no other process is choosing and every
// other one holds no ticket or comes after it (`before`, an operator of two parameters, orders
// them by ticket, then by id). Invariants: `exclusive` (a `fold` counting the processes in
// "cs" gives at most 1) and, with `failing`, `share`, which divides by `cap - num[q]` for every
// process (an operator of two parameters inside the fold's lambda) and so fails with a division
// by zero in the first state where a process holds the last ticket. `broken` enters once some
// other process is not choosing and holds no ticket or comes after it (`exists` in place of
// `forall`), which lets two processes into "cs".
struct Tickets {
    Tickets(int n, int cap, bool broken, bool failing) {
        b.module("tickets");
        for (const char* v : {"pc", "num", "flag"}) b.var(v);
        b.def("Procs", OpQualifier::Val, [n](B& b) {
            std::vector<ir::TavixEx> ids;
            for (int i = 1; i <= n; ++i) ids.push_back(b.integer(i));
            return b.app("Set", std::move(ids));
        });
        b.def("init", OpQualifier::Action, init_of);
        b.def("largest", OpQualifier::Def, largest);
        b.def("before", OpQualifier::Def, {"p", "q"}, before);
        b.def("step", OpQualifier::Action, [cap, broken](B& b) {
            auto procs = [](B& b) { return b.name("Procs"); };
            return b.nondet("p", procs, [cap, broken](B& b) { return moves(b, cap, broken); });
        });
        b.def("exclusive", OpQualifier::Val, exclusive);
        b.def("part", OpQualifier::Def, {"q", "whole"}, [](B& b) {
            return b.app("idiv",
                         {at(b, "num", b.name("q")), b.app("isub", {b.name("whole"), at(b, "num", b.name("q"))})});
        });
        b.def("share", OpQualifier::Val, [cap](B& b) {
            auto add_part = [cap](B& b) {
                return b.app("iadd", {b.name("s"), b.app("part", {b.name("q"), b.integer(cap)})});
            };
            ir::TavixEx sum = b.app("fold", {b.name("Procs"), b.integer(0), b.lambda({"s", "q"}, add_part)});
            return b.app("igte", {std::move(sum), b.integer(0)});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("exclusive"));
        if (failing) parts.invariants.push_back(b.name("share"));
    }

    static ir::TavixEx at(B& b, const char* var, ir::TavixEx key) {
        return b.app("get", {b.name(var), std::move(key)});
    }
    // The longer definitions' bodies as functions of their own, which clang-format lays out once.
    static ir::TavixEx init_of(B& b) {
        auto all = [&b](ir::TavixEx v) {
            return b.app("mapBy", {b.name("Procs"), b.lambda({"_"}, [v](B&) { return v; })});
        };
        return b.app("actionAll", {b.app("assign", {b.name("pc"), all(b.str("ncs"))}),
                                   b.app("assign", {b.name("num"), all(b.integer(0))}),
                                   b.app("assign", {b.name("flag"), all(b.boolean(false))})});
    }
    static ir::TavixEx larger(B& b) {
        return b.app("ite", {b.app("igt", {at(b, "num", b.name("q")), b.name("most")}), at(b, "num", b.name("q")),
                             b.name("most")});
    }
    static ir::TavixEx largest(B& b) {
        return b.app("fold", {b.name("Procs"), b.integer(0), b.lambda({"most", "q"}, larger)});
    }
    static ir::TavixEx add_if_in_cs(B& b) {
        return b.app("iadd", {b.name("c"), b.app("ite", {b.app("eq", {at(b, "pc", b.name("q")), b.str("cs")}),
                                                         b.integer(1), b.integer(0)})});
    }
    static ir::TavixEx before(B& b) {
        ir::TavixEx np = at(b, "num", b.name("p"));
        ir::TavixEx nq = at(b, "num", b.name("q"));
        return b.app("or", {b.app("ilt", {np, nq}),
                            b.app("and", {b.app("eq", {np, nq}), b.app("ilt", {b.name("p"), b.name("q")})})});
    }
    static ir::TavixEx exclusive(B& b) {
        ir::TavixEx count = b.app("fold", {b.name("Procs"), b.integer(0), b.lambda({"c", "q"}, add_if_in_cs)});
        return b.app("ilte", {std::move(count), b.integer(1)});
    }
    // Whether p may pass process q: q is not choosing and holds no ticket or comes after p, or q
    // is p (with `broken`, q must be another process).
    static ir::TavixEx done_or_after(B& b, bool broken) {
        ir::TavixEx ok = b.app("or", {b.app("eq", {at(b, "num", b.name("q")), b.integer(0)}),
                                      b.app("before", {b.name("p"), b.name("q")})});
        ok = b.app("and", {b.app("not", {at(b, "flag", b.name("q"))}), ok});
        if (broken) return b.app("and", {b.app("neq", {b.name("q"), b.name("p")}), ok});
        return b.app("or", {b.app("eq", {b.name("q"), b.name("p")}), ok});
    }
    // The moves of process p.
    static ir::TavixEx moves(B& b, int cap, bool broken) {
        auto set = [&b](const char* var, ir::TavixEx v) {
            return b.app("assign", {b.name(var), b.app("set", {b.name(var), b.name("p"), std::move(v)})});
        };
        auto keep = [&b](const char* var) { return b.app("assign", {b.name(var), b.name(var)}); };
        auto pc_is = [&](const char* text) { return b.app("eq", {at(b, "pc", b.name("p")), b.str(text)}); };
        auto q_done_or_after = [broken](B& b) { return done_or_after(b, broken); };
        ir::TavixEx others_done =
            b.app(broken ? "exists" : "forall", {b.name("Procs"), b.lambda({"q"}, q_done_or_after)});
        return b.app(
            "actionAny",
            {b.app("actionAll", {pc_is("ncs"), set("flag", b.boolean(true)), set("pc", b.str("choose")), keep("num")}),
             b.app("actionAll", {pc_is("choose"), b.app("ilt", {b.name("largest"), b.integer(cap)}),
                                 set("num", b.app("iadd", {b.name("largest"), b.integer(1)})),
                                 set("flag", b.boolean(false)), set("pc", b.str("wait"))}),
             b.app("actionAll",
                   {pc_is("wait"), std::move(others_done), set("pc", b.str("cs")), keep("num"), keep("flag")}),
             b.app("actionAll", {pc_is("cs"), set("num", b.integer(0)), set("pc", b.str("ncs")), keep("flag")})});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
