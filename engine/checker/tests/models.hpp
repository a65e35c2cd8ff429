#pragma once
// The models of the model checker's tests: those of testing/models (the benchmark's), with the
// properties the tests check declared beside them, as engine records.
#include "engine/io/parsed_tavix.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/models/models.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavix::engine::checker::testing_models {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;
namespace models = tavix::testing::models;

// The record the engine reads for the parts and the builder's table (the models make no
// transition rules).
inline io::ParsedTavix parsed(const tavix::testing::ir::ParsedSpec& parts, const B& b) {
    io::ParsedTavix p;
    p.init = parts.init;
    p.step = parts.step;
    p.invariants = parts.invariants;
    p.observations = parts.observations;
    p.state_constraints = parts.state_constraints;
    p.symmetry = parts.symmetry;
    p.action_observations = parts.action_observations;
    p.table = b.table();
    return p;
}

// The counters model (k counters x0..x(k-1) modulo m, m^k states, k successors each) with
// these named properties:
//   firstBelow2 x0 < 2 (false in m^(k-1) states once m > 2)
//   err111      divides by zero exactly in the state x0 = x1 = x2 = 1 (k >= 3)
//   firstZero   x0 = 0
//   lastBelow2  x(k-1) < 2 (false in m^(k-1) states; depth first, the first of them is found deep)
//   notAllMax   not every counter at m - 1 (false in the one state farthest from the start)
//   pathShort   the recorded trace (`tv::lastTrace`) holds at most two states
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
        for (const char* n :
             {"init", "step", "stutter", "never", "firstBelow2", "lastBelow2", "firstZero", "notAllMax", "pathShort"})
            refs.emplace(n, b.name(n));
        if (k >= 3) refs.emplace("err111", b.name("err111"));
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

// The mutex model (n processes and a lock: 2^n + n * 2^(n-1) states, 2n + 1 with the process
// ids symmetric), with observation `someoneCritical`: the lock has a holder.
struct Mutex {
    Mutex(int n, bool symmetric) {
        parts = models::mutex(b, n, symmetric);
        b.def("someoneCritical", OpQualifier::Val, [](B& b) {
            return b.app("eq", {b.app("size", {b.name("lock")}), b.integer(1)});
        });
        parts.observations.push_back(b.name("someoneCritical"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// The tokens model: m^k states, changing a few keys of a map and elements of a set per step.
struct Tokens {
    Tokens(int k, int m) : parts(models::tokens(b, k, m)) {}

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// A queue of at most `slots` values out of `values`, with `last` the value received last (-1
// before the first), and `shadow` a record holding the same queue, changed by the same steps
// from its own old value: its undo entry is always the whole old record, so the invariant
// `sameQueue` fails if stepping back rebuilds the queue wrongly. The steps append, take the
// first element (down to the empty list), do both in one step, and append or take two at once;
// every (queue, last) pair is reachable: (values + 1) * (values^(slots + 1) - 1) / (values - 1)
// states. Observation `full`: the queue has `slots` values.
struct Queue {
    Queue(int values, int slots) {
        b.module("queue");
        b.var("queue");
        b.var("last");
        b.var("shadow");
        auto shadowed = [](B& b) { return b.app("field", {b.name("shadow"), b.str("q")}); };
        // The three assignments of a step: the queue and its shadow from the same change.
        auto assign = [shadowed](B& b, const std::function<ir::TavixEx(B&, ir::TavixEx)>& change, ir::TavixEx last) {
            return std::vector<ir::TavixEx>{
                b.app("assign", {b.name("queue"), change(b, b.name("queue"))}),
                b.app("assign",
                      {b.name("shadow"), b.app("with", {b.name("shadow"), b.str("q"), change(b, shadowed(b))})}),
                b.app("assign", {b.name("last"), std::move(last)})};
        };
        auto length_is = [](B& b, const char* op, int n) {
            return b.app(op, {b.app("length", {b.name("queue")}), b.integer(n)});
        };
        auto guarded = [](B& b, ir::TavixEx guard, std::vector<ir::TavixEx> assigns) {
            assigns.insert(assigns.begin(), std::move(guard));
            return b.app("actionAll", std::move(assigns));
        };
        auto sending = [values](B& b, const B::Body& body) {
            return b.nondet(
                "v",
                [values](B& b) {
                    return b.app("to", {b.integer(0), b.integer(values - 1)});
                },
                body);
        };
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll",
                         {b.app("assign", {b.name("queue"), b.app("List", {})}),
                          b.app("assign", {b.name("last"), b.integer(-1)}),
                          b.app("assign", {b.name("shadow"), b.app("Rec", {b.str("q"), b.app("List", {})})})});
        });
        b.def("send", OpQualifier::Action, [=](B& b) {
            return sending(b, [=](B& b) {
                return guarded(b, length_is(b, "ilt", slots),
                               assign(
                                   b,
                                   [](B& b, ir::TavixEx q) {
                                       return b.app("append", {std::move(q), b.name("v")});
                                   },
                                   b.name("last")));
            });
        });
        b.def("sendTwo", OpQualifier::Action, [=](B& b) {
            return sending(b, [=](B& b) {
                return guarded(
                    b, length_is(b, "ilt", slots - 1),
                    assign(
                        b,
                        [](B& b, ir::TavixEx q) {
                            return b.app("append", {b.app("append", {std::move(q), b.name("v")}), b.name("v")});
                        },
                        b.name("last")));
            });
        });
        b.def("receive", OpQualifier::Action, [=](B& b) {
            return guarded(b, length_is(b, "igt", 0),
                           assign(
                               b, [](B& b, ir::TavixEx q) { return b.app("tail", {std::move(q)}); },
                               b.app("head", {b.name("queue")})));
        });
        b.def("receiveTwo", OpQualifier::Action, [=](B& b) {
            return guarded(b, length_is(b, "igt", 1),
                           assign(
                               b, [](B& b, ir::TavixEx q) { return b.app("tail", {b.app("tail", {std::move(q)})}); },
                               b.app("head", {b.app("tail", {b.name("queue")})})));
        });
        // Receive and send in one step: the first element goes and one is appended.
        b.def("pass", OpQualifier::Action, [=](B& b) {
            return sending(b, [=](B& b) {
                return guarded(b, length_is(b, "igt", 0),
                               assign(
                                   b,
                                   [](B& b, ir::TavixEx q) {
                                       return b.app("append", {b.app("tail", {std::move(q)}), b.name("v")});
                                   },
                                   b.app("head", {b.name("queue")})));
            });
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.app("actionAny",
                         {b.name("send"), b.name("sendTwo"), b.name("receive"), b.name("receiveTwo"), b.name("pass")});
        });
        b.def("sameQueue", OpQualifier::Val, [shadowed](B& b) { return b.app("eq", {b.name("queue"), shadowed(b)}); });
        b.def("full", OpQualifier::Val, [=](B& b) { return length_is(b, "eq", slots); });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("sameQueue"));
        parts.observations.push_back(b.name("full"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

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
        b.def("init", OpQualifier::Action, [](B& b) {
            std::vector<ir::TavixEx> falses;
            for (int i = 0; i < 3; ++i) falses.push_back(b.boolean(false));
            ir::TavixEx idle = b.app("mapBy", {b.app("to", {b.integer(0), b.integer(2)}),
                                               b.lambda({"_"}, [](B& b) { return b.str("idle"); })});
            return b.app("actionAll", {b.app("assign", {b.name("m"), std::move(idle)}),
                                       b.app("assign", {b.name("l"), b.app("List", std::move(falses))})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "i",
                [](B& b) {
                    return b.app("to", {b.integer(0), b.integer(2)});
                },
                [](B& b) {
                    auto m_at = [&b](ir::TavixEx key) { return b.app("get", {b.name("m"), std::move(key)}); };
                    auto l_at = [&b](ir::TavixEx index) { return b.app("nth", {b.name("l"), std::move(index)}); };
                    auto is = [&b](ir::TavixEx v, const char* text) {
                        return b.app("eq", {std::move(v), b.str(text)});
                    };
                    auto assign = [&b](const char* var, ir::TavixEx v) {
                        return b.app("assign", {b.name(var), std::move(v)});
                    };
                    auto keep = [&](const char* var) { return assign(var, b.name(var)); };
                    auto length_is = [&b](int n) {
                        return b.app("eq", {b.app("length", {b.name("l")}), b.integer(n)});
                    };
                    ir::TavixEx toggled = b.app("ite", {is(m_at(b.name("i")), "idle"), b.str("busy"), b.str("idle")});
                    return b.app(
                        "actionAny",
                        {b.app("actionAll",
                               {assign("m", b.app("set", {b.name("m"), b.name("i"), std::move(toggled)})), keep("l")}),
                         b.app("actionAll", {assign("l", b.app("replaceAt", {b.name("l"), b.name("i"),
                                                                             b.app("not", {l_at(b.name("i"))})})),
                                             keep("m")}),
                         b.app("actionAll", {length_is(3), is(m_at(b.integer(0)), "busy"),
                                             assign("l", b.app("append", {b.name("l"), l_at(b.name("i"))})),
                                             assign("m", b.app("put", {b.name("m"), b.integer(3), b.str("idle")}))}),
                         b.app("actionAll", {length_is(4), assign("l", b.app("tail", {b.name("l")})), keep("m")}),
                         b.app("actionAll",
                               {is(m_at(b.integer(1)), "busy"), is(m_at(b.integer(2)), "busy"),
                                assign("m", b.app("set", {b.name("m"), b.app("iadd", {b.name("i"), b.integer(5)}),
                                                          b.str("idle")})),
                                keep("l")}),
                         b.app("actionAll",
                               {l_at(b.integer(1)), is(m_at(b.integer(2)), "busy"),
                                assign("m", b.app("set", {b.name("m"), b.integer(0),
                                                          m_at(b.app("iadd", {b.name("i"), b.integer(3)}))})),
                                keep("l")}),
                         b.app("actionAll",
                               {l_at(b.integer(0)), l_at(b.integer(1)), l_at(b.integer(2)),
                                assign("l", b.app("append", {b.app("tail", {b.name("l")}),
                                                             l_at(b.app("iadd", {b.name("i"), b.integer(4)}))})),
                                keep("m")})});
                });
        });
        b.def("shortOrLastFalse", OpQualifier::Val, [](B& b) {
            return b.app("or", {b.app("ilt", {b.app("length", {b.name("l")}), b.integer(4)}),
                                b.app("not", {b.app("nth", {b.name("l"), b.integer(3)})})});
        });
        b.def("firstTwoAlike", OpQualifier::Val, [](B& b) {
            return b.app("eq", {b.app("get", {b.name("m"), b.integer(0)}), b.app("get", {b.name("m"), b.integer(1)})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("shortOrLastFalse"));
        parts.observations.push_back(b.name("firstTwoAlike"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// Containers inside containers, as protocols hold them: `chans` is a list of two lists (the
// values in flight to node 0 and 1), `nodes` maps 0 and 1 to a record { state, seen }, `net`
// is a set of message records { to, v } and `cfg` a record. A step picks a node i and sends
// its `seen` into its channel (at most one in flight), receives from it (`seen` becomes the
// value plus one, modulo 2), posts a message to the network while toggling its state, or
// delivers a message of the network picked by position (`cfg`'s round turns). Each update
// is nested (`replaceAt` of an `append` to an `nth`, `set` of a `with` of a `get`), sets gain
// and lose records, and a post of a message already in flight stores an equal record again.
// Invariant `fewMessages`: at most four in flight (always true); observation `bothBusy`.
struct Nested {
    Nested() {
        b.module("nested");
        for (const char* v : {"chans", "nodes", "net", "cfg"}) b.var(v);
        auto node = [](B& b) { return b.app("get", {b.name("nodes"), b.name("i")}); };
        auto field = [](B& b, ir::TavixEx r, const char* f) { return b.app("field", {std::move(r), b.str(f)}); };
        auto chan = [](B& b) { return b.app("nth", {b.name("chans"), b.name("i")}); };
        auto assign = [](B& b, const char* var, ir::TavixEx v) { return b.app("assign", {b.name(var), std::move(v)}); };
        auto keep = [assign](B& b, std::vector<const char*> vars) {
            std::vector<ir::TavixEx> out;
            for (const char* v : vars) out.push_back(assign(b, v, b.name(v)));
            return out;
        };
        auto all = [](B& b, std::vector<ir::TavixEx> first, std::vector<ir::TavixEx> rest) {
            for (ir::TavixEx& e : rest) first.push_back(std::move(e));
            return b.app("actionAll", std::move(first));
        };
        b.def("init", OpQualifier::Action, [assign](B& b) {
            auto record = [&b](const char* f, ir::TavixEx a, const char* g, ir::TavixEx c) {
                return b.app("Rec", {b.str(f), std::move(a), b.str(g), std::move(c)});
            };
            return b.app("actionAll", {assign(b, "chans", b.app("List", {b.app("List", {}), b.app("List", {})})),
                                       assign(b, "nodes",
                                              b.app("mapBy", {b.app("to", {b.integer(0), b.integer(1)}),
                                                              b.lambda({"_"},
                                                                       [=](B& b) {
                                                                           return record("state", b.str("idle"), "seen",
                                                                                         b.integer(0));
                                                                       })})),
                                       assign(b, "net", b.app("Set", {})),
                                       assign(b, "cfg", record("round", b.integer(0), "note", b.str("x")))});
        });
        b.def("step", OpQualifier::Action, [=](B& b) {
            return b.nondet(
                "i",
                [](B& b) {
                    return b.app("to", {b.integer(0), b.integer(1)});
                },
                [=](B& b) {
                    auto with_node = [&](const char* f, ir::TavixEx v) {
                        return assign(b, "nodes",
                                      b.app("set", {b.name("nodes"), b.name("i"),
                                                    b.app("with", {node(b), b.str(f), std::move(v)})}));
                    };
                    ir::TavixEx send =
                        all(b,
                            {b.app("eq", {b.app("length", {chan(b)}), b.integer(0)}),
                             assign(b, "chans",
                                    b.app("replaceAt", {b.name("chans"), b.name("i"),
                                                        b.app("append", {chan(b), field(b, node(b), "seen")})}))},
                            keep(b, {"nodes", "net", "cfg"}));
                    ir::TavixEx receive =
                        all(b,
                            {b.app("igt", {b.app("length", {chan(b)}), b.integer(0)}),
                             with_node("seen", b.app("imod", {b.app("iadd", {b.app("head", {chan(b)}), b.integer(1)}),
                                                              b.integer(2)})),
                             assign(b, "chans",
                                    b.app("replaceAt", {b.name("chans"), b.name("i"), b.app("tail", {chan(b)})}))},
                            keep(b, {"net", "cfg"}));
                    ir::TavixEx message =
                        b.app("Rec", {b.str("to"), b.name("i"), b.str("v"), field(b, node(b), "seen")});
                    ir::TavixEx post =
                        all(b,
                            {assign(b, "net", b.app("union", {b.name("net"), b.app("Set", {std::move(message)})})),
                             with_node("state", b.app("ite", {b.app("eq", {field(b, node(b), "state"), b.str("idle")}),
                                                              b.str("busy"), b.str("idle")}))},
                            keep(b, {"chans", "cfg"}));
                    return b.app("actionAny", {std::move(send), std::move(receive), std::move(post)});
                });
        });
        b.def("deliver", OpQualifier::Action, [=](B& b) {
            return b.nondet(
                "m", [](B& b) { return b.name("net"); },
                [=](B& b) {
                    return all(
                        b,
                        {assign(b, "net", b.app("exclude", {b.name("net"), b.app("Set", {b.name("m")})})),
                         assign(b, "cfg",
                                b.app("with", {b.name("cfg"), b.str("round"),
                                               b.app("isub", {b.integer(1), field(b, b.name("cfg"), "round")})}))},
                        keep(b, {"chans", "nodes"}));
                });
        });
        b.def("next", OpQualifier::Action, [](B& b) {
            return b.app("actionAny", {b.name("step"), b.name("deliver")});
        });
        b.def("fewMessages", OpQualifier::Val, [](B& b) {
            return b.app("ilte", {b.app("size", {b.name("net")}), b.integer(4)});
        });
        b.def("bothBusy", OpQualifier::Val, [=](B& b) {
            auto busy = [&](int k) {
                return b.app("eq", {field(b, b.app("get", {b.name("nodes"), b.integer(k)}), "state"), b.str("busy")});
            };
            return b.app("and", {busy(0), busy(1)});
        });
        parts.init = b.name("init");
        parts.step = b.name("next");
        parts.invariants.push_back(b.name("fewMessages"));
        parts.observations.push_back(b.name("bothBusy"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
