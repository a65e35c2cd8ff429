#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tavix::engine::checker::testing_models {

// Alternatives that give nothing in a state and something in a successor only through a word that
// successor's action wrote, each beside a counter `y` whose steps change nothing they read (after
// which their "nothing here" holds again). The step's alternatives, `tick` last:
//   - `mark` sets a slot `m[k]` from 0 to 1, `useKey` takes one from 1 to 2 (through a map key);
//   - `addBit` puts `x` into the set `s` and steps `x`, `useBit` appends 2 to `q` once 2 is in `s`
//     (through a set's bit);
//   - `useIndex` steps `z` where `m` at the key `x` computes is 1 (through a computed index);
//   - `inDomain` binds `k` over `s` and, for a candidate whose slot `m[k]` is 1 (the binding's
//     domain grown by `addBit`), steps `w` (through an enclosing binding's domain);
//   - `tick` steps `y` up to 2.
// `kind` keeps one of the first five ("all", else the name of one), so that each path is a model
// of its own whose other alternatives cannot make up for a wrong answer.
struct CarriedAnswers {
    static inline const std::vector<std::string> kKinds = {"all", "useKey", "useBit", "useIndex", "inDomain"};

    explicit CarriedAnswers(const std::string& kind = "all") {
        b.module("carriedAnswers");
        for (const char* v : {"m", "s", "q", "x", "y", "z", "w"}) b.var(v);
        b.def("Keys", OpQualifier::Val, [](B& b) { return b.app("to", {b.integer(1), b.integer(3)}); });
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll",
                         {b.app("assign", {b.name("m"), b.app("mapBy", {b.name("Keys"), b.lambda({"_"}, zero)})}),
                          b.app("assign", {b.name("s"), b.app("Set", {})}),
                          b.app("assign", {b.name("q"), b.app("List", {})}),
                          b.app("assign", {b.name("x"), b.integer(1)}), b.app("assign", {b.name("y"), b.integer(0)}),
                          b.app("assign", {b.name("z"), b.integer(0)}), b.app("assign", {b.name("w"), b.integer(0)})});
        });
        b.def("mark", OpQualifier::Action, [](B& b) {
            return b.nondet("k", keys, [](B& b) { return slot_step(b, 0, 1, {"s", "q", "x", "y", "z", "w"}); });
        });
        b.def("useKey", OpQualifier::Action, [](B& b) {
            return b.nondet("k", keys, [](B& b) { return slot_step(b, 1, 2, {"s", "q", "x", "y", "z", "w"}); });
        });
        b.def("addBit", OpQualifier::Action, [](B& b) {
            return b.app("actionAll",
                         {b.app("ilt", {b.name("x"), b.integer(3)}),
                          b.app("assign", {b.name("s"), b.app("union", {b.name("s"), b.app("Set", {b.name("x")})})}),
                          b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})}),
                          keeps(b, {"m", "q", "y", "z", "w"})});
        });
        b.def("useBit", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {b.app("contains", {b.name("s"), b.integer(2)}),
                                       b.app("ilt", {b.app("length", {b.name("q")}), b.integer(2)}),
                                       b.app("assign", {b.name("q"), b.app("append", {b.name("q"), b.integer(2)})}),
                                       keeps(b, {"m", "s", "x", "y", "z", "w"})});
        });
        b.def("useIndex", OpQualifier::Action, [](B& b) {
            // The key 1 + (x - 1) mod 3: one of `Keys` whatever `x` is.
            ir::TavixEx key = b.app(
                "iadd", {b.integer(1), b.app("imod", {b.app("isub", {b.name("x"), b.integer(1)}), b.integer(3)})});
            return b.app("actionAll", {b.app("eq", {b.app("get", {b.name("m"), std::move(key)}), b.integer(1)}),
                                       b.app("ilt", {b.name("z"), b.integer(2)}),
                                       b.app("assign", {b.name("z"), b.app("iadd", {b.name("z"), b.integer(1)})}),
                                       keeps(b, {"m", "s", "q", "x", "y", "w"})});
        });
        b.def("inDomain", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "k", [](B& b) { return b.name("s"); },
                [](B& b) {
                    return b.app("actionAll",
                                 {b.app("eq", {b.app("get", {b.name("m"), b.name("k")}), b.integer(1)}),
                                  b.app("ilt", {b.name("w"), b.integer(2)}),
                                  b.app("assign", {b.name("w"), b.app("iadd", {b.name("w"), b.integer(1)})}),
                                  keeps(b, {"m", "s", "q", "x", "y", "z"})});
                });
        });
        b.def("tick", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {b.app("ilt", {b.name("y"), b.integer(2)}),
                                       b.app("assign", {b.name("y"), b.app("iadd", {b.name("y"), b.integer(1)})}),
                                       keeps(b, {"m", "s", "q", "x", "z", "w"})});
        });
        std::vector<ir::TavixEx> alternatives;
        for (const char* a : {"mark", "addBit"}) alternatives.push_back(b.name(a));
        for (std::size_t k = 1; k < kKinds.size(); ++k)
            if (kind == "all" || kind == kKinds[k]) alternatives.push_back(b.name(kKinds[k]));
        alternatives.push_back(b.name("tick"));
        b.def("step", OpQualifier::Action,
              [alternatives = std::move(alternatives)](B& b) { return b.app("actionAny", alternatives); });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    static ir::TavixEx zero(B& b) { return b.integer(0); }
    static ir::TavixEx keys(B& b) { return b.name("Keys"); }
    static ir::TavixEx keeps(B& b, std::initializer_list<const char*> names) {
        std::vector<ir::TavixEx> all;
        for (const char* n : names) all.push_back(b.app("assign", {b.name(n), b.name(n)}));
        return b.app("actionAll", std::move(all));
    }
    // `m[k]` from `from` to `to`, the rest kept.
    static ir::TavixEx slot_step(B& b, std::int64_t from, std::int64_t to, std::initializer_list<const char*> kept) {
        return b.app("actionAll",
                     {b.app("eq", {b.app("get", {b.name("m"), b.name("k")}), b.integer(from)}),
                      b.app("assign", {b.name("m"), b.app("set", {b.name("m"), b.name("k"), b.integer(to)})}),
                      keeps(b, kept)});
    }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
