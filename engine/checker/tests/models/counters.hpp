#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <map>
#include <string>
#include <vector>

namespace tavix::engine::checker::testing_models {

// The counters model (k counters x0..x(k-1) modulo m, m^k states, k successors each) with
// these named properties:
//   firstBelow2 x0 < 2 (false in m^(k-1) states once m > 2)
//   err111      divides by zero exactly in the state x0 = x1 = x2 = 1 (k >= 3)
//   stepErr110  `step`, and a step that divides by zero exactly in the state x0 = x1 = 1, x2 = 0 (k >= 3)
//   firstZero   x0 = 0
//   lastBelow2  x(k-1) < 2 (false in m^(k-1) states; depth first, the first of them is found deep)
//   notAllMax   not every counter at m - 1 (false in the one state farthest from the start)
//   pathShort   the recorded trace (`tv::lastTrace`) holds at most two states
//   sumBounded  the count of counters at 1, a sum of `ite`s, is at most k * 1 (never false)
//   never       false (an init that never fires)
//   stutter     a step that leaves every counter as it is
struct Counters {
    Counters(int k, int m) : k(k), m(m) {
        models::counters(b, k, m);
        b.def("stutter", OpQualifier::Action, [k](B& b) {
            std::vector<ir::TavixEx> parts;
            for (int j = 0; j < k; ++j) parts.push_back(b.app("assign", {b.name(var(j)), b.name(var(j))}));
            return b.app("actionAll", std::move(parts));
        });
        b.def("never", OpQualifier::Action, [](B& b) { return b.boolean(false); });
        b.def("firstBelow2", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("x0"), b.integer(2)}); });
        b.def("lastBelow2", OpQualifier::Val, [k](B& b) { return b.app("ilt", {b.name(var(k - 1)), b.integer(2)}); });
        b.def("firstZero", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("x0"), b.integer(0)}); });
        if (k >= 3)
            b.def("err111", OpQualifier::Val, [](B& b) {
                auto one = [&b](const char* v) { return b.app("eq", {b.name(v), b.integer(1)}); };
                ir::TavixEx hit = b.app("and", {b.app("and", {one("x0"), one("x1")}), one("x2")});
                ir::TavixEx divisor = b.app("ite", {std::move(hit), b.integer(0), b.integer(1)});
                return b.app("ilt", {b.app("idiv", {b.integer(1), std::move(divisor)}), b.integer(5)});
            });
        b.def("notAllMax", OpQualifier::Val, [k, m](B& b) {
            ir::TavixEx all = b.boolean(true);
            for (int i = 0; i < k; ++i)
                all = b.app("and", {std::move(all), b.app("eq", {b.name(var(i)), b.integer(m - 1)})});
            return b.app("not", {std::move(all)});
        });
        b.def("pathShort", OpQualifier::Val, [](B& b) {
            return b.app("ilte", {b.app("length", {b.builtin("tv::lastTrace")}), b.integer(2)});
        });
        b.def("sumBounded", OpQualifier::Val, [k](B& b) {
            auto at_one = [&b](int i) {
                return b.app("ite", {b.app("eq", {b.name(var(i)), b.integer(1)}), b.integer(1), b.integer(0)});
            };
            ir::TavixEx count = at_one(0);
            for (int i = 1; i < k; ++i) count = b.app("iadd", {std::move(count), at_one(i)});
            return b.app("ilte", {std::move(count), b.app("imul", {b.integer(k), b.integer(1)})});
        });
        if (k >= 3) {
            // A step that, beside `step`'s successors, divides by zero exactly in the state
            // x0 = x1 = 1, x2 = 0 (else it leaves every counter as it is).
            b.def("err110", OpQualifier::Action, [k](B& b) {
                auto is = [&b](const char* v, int n) { return b.app("eq", {b.name(v), b.integer(n)}); };
                ir::TavixEx hit = b.app("and", {b.app("and", {is("x0", 1), is("x1", 1)}), is("x2", 0)});
                ir::TavixEx divisor = b.app("ite", {std::move(hit), b.integer(0), b.integer(1)});
                std::vector<ir::TavixEx> parts = {
                    b.app("ilt", {b.app("idiv", {b.integer(1), std::move(divisor)}), b.integer(5)})};
                for (int j = 0; j < k; ++j) parts.push_back(b.app("assign", {b.name(var(j)), b.name(var(j))}));
                return b.app("actionAll", std::move(parts));
            });
            b.def("stepErr110", OpQualifier::Action, [](B& b) {
                return b.app("actionAny", {b.name("step"), b.name("err110")});
            });
        }
        for (const char* n : {"init", "step", "stutter", "never", "firstBelow2", "lastBelow2", "firstZero", "notAllMax",
                              "pathShort", "sumBounded"})
            refs.emplace(n, b.name(n));
        if (k >= 3)
            for (const char* n : {"err111", "stepErr110"}) refs.emplace(n, b.name(n));
    }

    static std::string var(int i) { return models::counter(i); }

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
