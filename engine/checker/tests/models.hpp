#pragma once
// Small specifications for the model checker's tests, built as the compiler would.
#include "engine/io/parsed_tavix.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <map>
#include <string>
#include <vector>

namespace tavix::engine::checker::testing_models {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;

// k counters x1..xk, each from 0 and by one modulo m; each step increments one of them
// (actionAny over k alternatives), so there are m^k states and every state has k
// successors. Named properties:
//   x1Below2  x1 < 2 (false in m^(k-1) states once m > 2)
//   err111    divides by zero exactly in the state x1 = x2 = x3 = 1 (k >= 3)
//   x1Zero    x1 = 0
//   notAllMax not every counter at m - 1 (false in the one state farthest from the start)
//   pathShort the recorded trace (`tv::lastTrace`) holds at most two states
//   never     false (an init that never fires)
//   stutter   a step that leaves every counter as it is
struct Counters {
    Counters(int k, int m) : k(k), m(m) {
        b.module("counters");
        for (int i = 1; i <= k; ++i) b.var(var(i));
        b.def("init", OpQualifier::Action, [this](B& b) {
            std::vector<ir::TavixEx> parts;
            for (int i = 1; i <= this->k; ++i) parts.push_back(b.app("assign", {b.name(var(i)), b.integer(0)}));
            return b.app("actionAll", std::move(parts));
        });
        for (int i = 1; i <= k; ++i)
            b.def("incr" + std::to_string(i), OpQualifier::Action, [this, i](B& b) {
                std::vector<ir::TavixEx> parts;
                for (int j = 1; j <= this->k; ++j) {
                    ir::TavixEx value =
                        j == i ? b.app("imod", {b.app("iadd", {b.name(var(j)), b.integer(1)}), b.integer(this->m)})
                               : b.name(var(j));
                    parts.push_back(b.app("assign", {b.name(var(j)), std::move(value)}));
                }
                return b.app("actionAll", std::move(parts));
            });
        b.def("step", OpQualifier::Action, [this](B& b) {
            std::vector<ir::TavixEx> alts;
            for (int i = 1; i <= this->k; ++i) alts.push_back(b.name("incr" + std::to_string(i)));
            return b.app("actionAny", std::move(alts));
        });
        b.def("stutter", OpQualifier::Action, [this](B& b) {
            std::vector<ir::TavixEx> parts;
            for (int j = 1; j <= this->k; ++j) parts.push_back(b.app("assign", {b.name(var(j)), b.name(var(j))}));
            return b.app("actionAll", std::move(parts));
        });
        b.def("never", OpQualifier::Action, [](B& b) { return b.boolean(false); });
        b.def("x1Below2", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("x1"), b.integer(2)}); });
        b.def("x1Zero", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("x1"), b.integer(0)}); });
        if (k >= 3)
            b.def("err111", OpQualifier::Val, [](B& b) {
                auto one = [&b](const char* v) { return b.app("eq", {b.name(v), b.integer(1)}); };
                ir::TavixEx hit = b.app("and", {b.app("and", {one("x1"), one("x2")}), one("x3")});
                ir::TavixEx divisor = b.app("ite", {std::move(hit), b.integer(0), b.integer(1)});
                return b.app("ilt", {b.app("idiv", {b.integer(1), std::move(divisor)}), b.integer(5)});
            });
        b.def("notAllMax", OpQualifier::Val, [this](B& b) {
            ir::TavixEx all = b.boolean(true);
            for (int i = 1; i <= this->k; ++i)
                all = b.app("and", {std::move(all), b.app("eq", {b.name(var(i)), b.integer(this->m - 1)})});
            return b.app("not", {std::move(all)});
        });
        b.def("pathShort", OpQualifier::Val, [](B& b) {
            return b.app("ilte", {b.app("length", {b.builtin("tv::lastTrace")}), b.integer(2)});
        });
        b.def("number", OpQualifier::Val, [](B& b) { return b.name("x1"); });
        for (const char* n :
             {"init", "step", "stutter", "never", "x1Below2", "x1Zero", "notAllMax", "pathShort", "number"})
            refs.emplace(n, b.name(n));
        if (k >= 3) refs.emplace("err111", b.name("err111"));
    }

    static std::string var(int i) { return "x" + std::to_string(i); }

    io::ParsedTavix spec(const std::vector<std::string>& invariants = {},
                         const std::vector<std::string>& observations = {}, const char* init = "init",
                         const char* step = "step") const {
        io::ParsedTavix p;
        p.init = refs.at(init);
        p.step = refs.at(step);
        for (const auto& n : invariants) p.invariants.push_back(refs.at(n));
        for (const auto& n : observations) p.observations.push_back(refs.at(n));
        p.table = b.table();
        return p;
    }

    int k;
    int m;
    B b;
    std::map<std::string, ir::TavixEx> refs;
};

} // namespace tavix::engine::checker::testing_models
