#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <cstdint>
#include <vector>

namespace tavix::engine::checker::testing_models {

// A counter `n` up to `last` and the old values the undo log names by code or keeps as words:
// `msg` a message naming n, `big` an integer in a cell, `row` a list of a small integer
// (negative too), a Boolean and a message, `net` a set of one message replaced each step, `dir`
// a record holding a set and a list of sets, and `flip` a Boolean that a second step turns over. Every state is reached
// going deeper and every level is stepped back from, so an old value put back wrongly breaks invariant `consistent` or
// the count, 2 * (last + 1) states. Invariant `notLast` fails in the two states at n = last.
// Values in cells get codes from level 256 on, a few new ones a level: searched with a table
// of 600 values (more distinct ones than that), `last` = 700 takes it past the 512 that a
// slot's code names (a slot's old value of a later index is kept as a word) and fills it, and
// goes on with it full: old values found in it, and others refused.
struct Codes {
    explicit Codes(int last) {
        b.module("codes");
        for (const char* v : {"n", "flip", "msg", "big", "row", "net", "dir"}) b.var(v);
        b.def("init", OpQualifier::Action, init_of);
        b.def("step", OpQualifier::Action, [last](B& b) { return step_of(b, last); });
        b.def("consistent", OpQualifier::Val, consistent);
        b.def("notLast", OpQualifier::Val, [last](B& b) { return b.app("ilt", {b.name("n"), b.integer(last)}); });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("consistent"));
        parts.invariants.push_back(b.name("notLast"));
    }

    static constexpr std::int64_t kCell = std::int64_t{1} << 61;

    // The definitions' parts as functions of their own, which clang-format lays out once.
    static ir::TavixEx assign(B& b, const char* var, ir::TavixEx v) {
        return b.app("assign", {b.name(var), std::move(v)});
    }
    static ir::TavixEx keep(B& b, const char* var) { return assign(b, var, b.name(var)); }
    static ir::TavixEx mod(B& b, ir::TavixEx v, int m) { return b.app("imod", {std::move(v), b.integer(m)}); }
    static ir::TavixEx tup(B& b, const char* tag, ir::TavixEx v) { return b.app("Tup", {b.str(tag), std::move(v)}); }
    // The values of every variable but `flip` for counter value `k`.
    static std::vector<ir::TavixEx> values(B& b, const B::Body& k, ir::TavixEx flip) {
        return std::vector<ir::TavixEx>{assign(b, "n", k(b)),
                                        assign(b, "msg", tup(b, "m", k(b))),
                                        assign(b, "big", b.app("iadd", {b.integer(kCell), k(b)})),
                                        assign(b, "row",
                                               b.app("List", {b.app("isub", {mod(b, k(b), 300), b.integer(150)}),
                                                              std::move(flip), tup(b, "r", mod(b, k(b), 600))})),
                                        assign(b, "dir", dir(b, k(b))),
                                        assign(b, "net", b.app("Set", {tup(b, "e", mod(b, k(b), 5))}))};
    }
    // A record holding a set of one or two integers and a queue (a list of sets): a code of its
    // own only where sets of plain values have one (`coded_collections`), and fed part by part
    // where its parts were fed before (`kept_nested_feeds`).
    static ir::TavixEx dir(B& b, ir::TavixEx k) {
        ir::TavixEx sharers = b.app("Set", {mod(b, k, 4), mod(b, k, 3)});
        ir::TavixEx queue = b.app("List", {b.app("Set", {}), b.app("Set", {mod(b, k, 2)})});
        return b.app("Rec", {b.str("sharers"), std::move(sharers), b.str("owner"), mod(b, k, 600), b.str("queue"),
                             std::move(queue)});
    }
    static ir::TavixEx init_of(B& b) {
        auto zero = [](B& b) { return b.integer(0); };
        std::vector<ir::TavixEx> all = values(b, zero, b.boolean(false));
        all.push_back(assign(b, "flip", b.boolean(false)));
        return b.app("actionAll", std::move(all));
    }
    static ir::TavixEx step_of(B& b, int last) {
        auto next = [](B& b) { return b.app("iadd", {b.name("n"), b.integer(1)}); };
        std::vector<ir::TavixEx> advance = values(b, next, b.name("flip"));
        // The set loses its element and gains the next one (kept as its own assignment).
        advance.pop_back();
        advance.push_back(assign(
            b, "net",
            b.app("union", {b.app("exclude", {b.name("net"), b.app("Set", {tup(b, "e", mod(b, b.name("n"), 5))})}),
                            b.app("Set", {tup(b, "e", mod(b, next(b), 5))})})));
        advance.insert(advance.begin(), b.app("ilt", {b.name("n"), b.integer(last)}));
        advance.push_back(keep(b, "flip"));
        ir::TavixEx flipped = b.app("not", {b.name("flip")});
        return b.app(
            "actionAny",
            {b.app("actionAll", std::move(advance)),
             b.app("actionAll",
                   {assign(b, "flip", flipped),
                    assign(b, "row", b.app("replaceAt", {b.name("row"), b.integer(1), b.app("not", {b.name("flip")})})),
                    keep(b, "n"), keep(b, "msg"), keep(b, "big"), keep(b, "net"), keep(b, "dir")})});
    }
    static ir::TavixEx consistent(B& b) {
        auto eq = [](B& b, ir::TavixEx x, ir::TavixEx y) { return b.app("eq", {std::move(x), std::move(y)}); };
        auto slot = [](B& b, int k) { return b.app("nth", {b.name("row"), b.integer(k)}); };
        auto n = [](B& b) { return b.name("n"); };
        return b.app("and", {eq(b, b.name("msg"), tup(b, "m", n(b))),
                             eq(b, b.name("big"), b.app("iadd", {b.integer(kCell), n(b)})),
                             eq(b, slot(b, 0), b.app("isub", {mod(b, n(b), 300), b.integer(150)})),
                             eq(b, slot(b, 1), b.name("flip")), eq(b, slot(b, 2), tup(b, "r", mod(b, n(b), 600))),
                             eq(b, b.name("net"), b.app("Set", {tup(b, "e", mod(b, n(b), 5))})),
                             eq(b, b.name("dir"), dir(b, n(b)))});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
