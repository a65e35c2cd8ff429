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
//   lastBelow2 xk < 2 (false in m^(k-1) states; depth first, the first of them is found deep)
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
        b.def("lastBelow2", OpQualifier::Val, [k](B& b) { return b.app("ilt", {b.name(var(k)), b.integer(2)}); });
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
        for (const char* n : {"init", "step", "stutter", "never", "x1Below2", "lastBelow2", "x1Zero", "notAllMax",
                              "pathShort", "number"})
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

// n processes and a lock: pc maps each process (a unit variant P1..Pn) to 0 idle, 1 waiting
// or 2 critical; lock is the set of holders. A step picks a process (`oneOf`) and then one of
// three guarded actions (actionAny), so each level has two choice points and the state holds
// a map and a set. 2^n + n * 2^(n-1) states; with the process ids symmetric, 2n + 1.
struct Mutex {
    Mutex(int n, bool symmetric) : n(n) {
        b.module("mutex");
        b.var("pc");
        b.var("lock");
        b.def("init", OpQualifier::Action, [this](B& b) {
            std::vector<ir::TavixEx> entries;
            for (int i = 1; i <= this->n; ++i) entries.push_back(b.app("Tup", {proc(b, i), b.integer(0)}));
            return b.app("actionAll", {b.app("assign", {b.name("pc"), b.app("Map", std::move(entries))}),
                                       b.app("assign", {b.name("lock"), b.app("Set", {})})});
        });
        b.def("step", OpQualifier::Action, [this](B& b) {
            return b.nondet(
                "p", [this](B& b) { return procs(b); },
                [](B& b) {
                    auto at = [&b](int v) {
                        return b.app("eq", {b.app("get", {b.name("pc"), b.name("p")}), b.integer(v)});
                    };
                    auto set_pc = [&b](int v) {
                        return b.app("assign", {b.name("pc"), b.app("put", {b.name("pc"), b.name("p"), b.integer(v)})});
                    };
                    return b.app(
                        "actionAny",
                        {b.app("actionAll", {at(0), set_pc(1), b.app("assign", {b.name("lock"), b.name("lock")})}),
                         b.app("actionAll", {at(1), b.app("eq", {b.name("lock"), b.app("Set", {})}), set_pc(2),
                                             b.app("assign", {b.name("lock"), b.app("Set", {b.name("p")})})}),
                         b.app("actionAll", {at(2), set_pc(0), b.app("assign", {b.name("lock"), b.app("Set", {})})})});
                });
        });
        b.def("exclusive", OpQualifier::Val, [](B& b) {
            return b.app("ilte", {b.app("size", {b.name("lock")}), b.integer(1)});
        });
        b.def("someoneCritical", OpQualifier::Val, [](B& b) {
            return b.app("eq", {b.app("size", {b.name("lock")}), b.integer(1)});
        });
        spec_.init = b.name("init");
        spec_.step = b.name("step");
        spec_.invariants.push_back(b.name("exclusive"));
        spec_.observations.push_back(b.name("someoneCritical"));
        if (symmetric) spec_.symmetry.push_back(b.app("permutations", {procs(b)}));
    }

    ir::TavixEx proc(B& b, int i) const { return b.app("variant", {b.str("P" + std::to_string(i)), b.app("Tup", {})}); }
    ir::TavixEx procs(B& b) const {
        std::vector<ir::TavixEx> all;
        for (int i = 1; i <= n; ++i) all.push_back(proc(b, i));
        return b.app("Set", std::move(all));
    }

    io::ParsedTavix spec() const {
        io::ParsedTavix p;
        p.init = spec_.init;
        p.step = spec_.step;
        p.invariants = spec_.invariants;
        p.observations = spec_.observations;
        p.symmetry = spec_.symmetry;
        p.table = b.table();
        return p;
    }

    int n;
    B b;
    struct {
        ir::TavixEx init, step;
        std::vector<ir::TavixEx> invariants, observations, symmetry;
    } spec_;
};

// k tokens 1..k, each with a count modulo m (m even): `held` maps each token whose count is
// not 0 to its count, so a count leaving 0 adds a key and one coming back removes it (the map
// is rebuilt without it); `odd` is the set of tokens with an odd count, so elements come and
// go as well. A step picks a token and counts it up: m^k states, k successors each, paths
// hundreds of levels deep. Observation `allHeld`: every token held, in (m-1)^k states.
struct Tokens {
    Tokens(int k, int m) : k(k), m(m) {
        b.module("tokens");
        b.var("held");
        b.var("odd");
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {b.app("assign", {b.name("held"), b.app("Map", {})}),
                                       b.app("assign", {b.name("odd"), b.app("Set", {})})});
        });
        b.def("step", OpQualifier::Action, [this](B& b) {
            return b.nondet(
                "t",
                [this](B& b) {
                    return b.app("to", {b.integer(1), b.integer(this->k)});
                },
                [this](B& b) {
                    auto held_t = [&b] { return b.app("contains", {b.app("keys", {b.name("held")}), b.name("t")}); };
                    auto count = [&b] { return b.app("get", {b.name("held"), b.name("t")}); };
                    auto just_t = [&b] { return b.app("Set", {b.name("t")}); };
                    auto odd = [&b](ir::TavixEx v) { return b.app("assign", {b.name("odd"), std::move(v)}); };
                    auto held = [&b](ir::TavixEx v) { return b.app("assign", {b.name("held"), std::move(v)}); };
                    ir::TavixEx toggled = b.app("ite", {b.app("contains", {b.name("odd"), b.name("t")}),
                                                        b.app("exclude", {b.name("odd"), just_t()}),
                                                        b.app("union", {b.name("odd"), just_t()})});
                    ir::TavixEx without_t =
                        b.app("mapBy",
                              {b.app("exclude", {b.app("keys", {b.name("held")}), just_t()}), b.lambda({"u"}, [](B& b) {
                                   return b.app("get", {b.name("held"), b.name("u")});
                               })});
                    return b.app("actionAny",
                                 {b.app("actionAll", {b.app("not", {held_t()}),
                                                      held(b.app("put", {b.name("held"), b.name("t"), b.integer(1)})),
                                                      odd(b.app("union", {b.name("odd"), just_t()}))}),
                                  b.app("actionAll", {held_t(), b.app("ilt", {count(), b.integer(this->m - 1)}),
                                                      held(b.app("put", {b.name("held"), b.name("t"),
                                                                         b.app("iadd", {count(), b.integer(1)})})),
                                                      odd(std::move(toggled))}),
                                  b.app("actionAll", {held_t(), b.app("eq", {count(), b.integer(this->m - 1)}),
                                                      held(std::move(without_t)),
                                                      odd(b.app("exclude", {b.name("odd"), just_t()}))})});
                });
        });
        b.def("allHeld", OpQualifier::Val, [this](B& b) {
            return b.app("eq", {b.app("size", {b.app("keys", {b.name("held")})}), b.integer(this->k)});
        });
        init = b.name("init");
        step = b.name("step");
        all_held = b.name("allHeld");
    }

    io::ParsedTavix spec() const {
        io::ParsedTavix p;
        p.init = init;
        p.step = step;
        p.observations.push_back(all_held);
        p.table = b.table();
        return p;
    }

    int k;
    int m;
    B b;
    ir::TavixEx init, step, all_held;
};

} // namespace tavix::engine::checker::testing_models
