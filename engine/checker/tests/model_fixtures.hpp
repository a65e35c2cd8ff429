#pragma once
// The models of the model checker's tests: those of testing/models (the benchmark's), with the
// properties the tests check declared beside them, as engine records.
#include "engine/io/parsed_tavix.hpp"
#include "testing/ir_builder/fn.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/models/models.hpp"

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
        b.def("init", OpQualifier::Action, init_of);
        b.def("send", OpQualifier::Action,
              [=](B& b) { return sending(b, values, [slots](B& b) { return send_of(b, slots); }); });
        b.def("sendTwo", OpQualifier::Action,
              [=](B& b) { return sending(b, values, [slots](B& b) { return send_two_of(b, slots); }); });
        b.def("receive", OpQualifier::Action, receive_of);
        b.def("receiveTwo", OpQualifier::Action, receive_two_of);
        // Receive and send in one step: the first element goes and one is appended.
        b.def("pass", OpQualifier::Action, [=](B& b) { return sending(b, values, pass_of); });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.app("actionAny",
                         {b.name("send"), b.name("sendTwo"), b.name("receive"), b.name("receiveTwo"), b.name("pass")});
        });
        b.def("sameQueue", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("queue"), shadowed(b)}); });
        b.def("full", OpQualifier::Val, [=](B& b) { return length_is(b, "eq", slots); });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("sameQueue"));
        parts.observations.push_back(b.name("full"));
    }

    // The actions' parts as functions of their own, which clang-format lays out once.
    static ir::TavixEx shadowed(B& b) { return b.app("field", {b.name("shadow"), b.str("q")}); }
    // The three assignments of a step: the queue and its shadow from the same change.
    static std::vector<ir::TavixEx> assign(B& b, const tavix::testing::Fn<ir::TavixEx(B&, ir::TavixEx)>& change,
                                           ir::TavixEx last) {
        return std::vector<ir::TavixEx>{
            b.app("assign", {b.name("queue"), change(b, b.name("queue"))}),
            b.app("assign", {b.name("shadow"), b.app("with", {b.name("shadow"), b.str("q"), change(b, shadowed(b))})}),
            b.app("assign", {b.name("last"), std::move(last)})};
    }
    static ir::TavixEx length_is(B& b, const char* op, int n) {
        return b.app(op, {b.app("length", {b.name("queue")}), b.integer(n)});
    }
    static ir::TavixEx guarded(B& b, ir::TavixEx guard, std::vector<ir::TavixEx> assigns) {
        assigns.insert(assigns.begin(), std::move(guard));
        return b.app("actionAll", std::move(assigns));
    }
    static ir::TavixEx sending(B& b, int values, const B::Body& body) {
        auto sendable = [values](B& b) { return b.app("to", {b.integer(0), b.integer(values - 1)}); };
        return b.nondet("v", sendable, body);
    }
    static ir::TavixEx init_of(B& b) {
        return b.app("actionAll", {b.app("assign", {b.name("queue"), b.app("List", {})}),
                                   b.app("assign", {b.name("last"), b.integer(-1)}),
                                   b.app("assign", {b.name("shadow"), b.app("Rec", {b.str("q"), b.app("List", {})})})});
    }
    static ir::TavixEx send_of(B& b, int slots) {
        auto appended = [](B& b, ir::TavixEx q) { return b.app("append", {std::move(q), b.name("v")}); };
        return guarded(b, length_is(b, "ilt", slots), assign(b, appended, b.name("last")));
    }
    static ir::TavixEx send_two_of(B& b, int slots) {
        auto appended = [](B& b, ir::TavixEx q) {
            return b.app("append", {b.app("append", {std::move(q), b.name("v")}), b.name("v")});
        };
        return guarded(b, length_is(b, "ilt", slots - 1), assign(b, appended, b.name("last")));
    }
    static ir::TavixEx receive_of(B& b) {
        auto rest = [](B& b, ir::TavixEx q) { return b.app("tail", {std::move(q)}); };
        return guarded(b, length_is(b, "igt", 0), assign(b, rest, b.app("head", {b.name("queue")})));
    }
    static ir::TavixEx receive_two_of(B& b) {
        auto rest = [](B& b, ir::TavixEx q) { return b.app("tail", {b.app("tail", {std::move(q)})}); };
        return guarded(b, length_is(b, "igt", 1), assign(b, rest, b.app("head", {b.app("tail", {b.name("queue")})})));
    }
    static ir::TavixEx pass_of(B& b) {
        auto passed = [](B& b, ir::TavixEx q) { return b.app("append", {b.app("tail", {std::move(q)}), b.name("v")}); };
        return guarded(b, length_is(b, "igt", 0), assign(b, passed, b.app("head", {b.name("queue")})));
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

// Choices among actions of every kind: two counters a and b modulo m, and a step that chooses
// among a reset of a judged with `expect` (which moves the current state while the step runs,
// so every later alternative must start again from the state the step left), an increment of
// a (a conjunction), an increment of b that writes before its guard fails when a is not 0 (an
// `and`, which does not put back what it wrote), and a nested choice whose alternatives put
// back what they wrote. Every pair is reachable: m^2 states.
// Invariant `notCorner`: not both at m - 1 (one violating state).
struct Choices {
    explicit Choices(int m) {
        b.module("choices");
        b.var("a");
        b.var("b");
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {assign(b, "a", b.integer(0)), assign(b, "b", b.integer(0))});
        });
        b.def("step", OpQualifier::Action, [m](B& b) { return step_of(b, m); });
        b.def("notCorner", OpQualifier::Val, [m](B& b) {
            return b.app("not", {b.app("and", {is(b, "a", m - 1), is(b, "b", m - 1)})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("notCorner"));
    }

    static ir::TavixEx assign(B& b, const char* var, ir::TavixEx v) {
        return b.app("assign", {b.name(var), std::move(v)});
    }
    static ir::TavixEx keep(B& b, const char* var) { return assign(b, var, b.name(var)); }
    static ir::TavixEx is(B& b, const char* var, int v) { return b.app("eq", {b.name(var), b.integer(v)}); }
    // The step's body as a function of its own, which clang-format lays out once.
    static ir::TavixEx step_of(B& b, int m) {
        ir::TavixEx next_b = b.app("imod", {b.app("iadd", {b.name("b"), b.integer(1)}), b.integer(m)});
        return b.app(
            "actionAny",
            {b.app("expect", {b.app("actionAll", {assign(b, "a", b.integer(0)), keep(b, "b")}), is(b, "a", 0)}),
             b.app("actionAll", {b.app("ilt", {b.name("a"), b.integer(m - 1)}),
                                 assign(b, "a", b.app("iadd", {b.name("a"), b.integer(1)})), keep(b, "b")}),
             b.app("and", {assign(b, "b", std::move(next_b)), keep(b, "a"), is(b, "a", 0)}),
             b.app("actionAny", {b.app("actionAll", {is(b, "b", m - 1), assign(b, "b", b.integer(0)), keep(b, "a")}),
                                 b.app("actionAll", {keep(b, "a"), keep(b, "b"), is(b, "a", m)})})});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// Texts and records: `pc` maps processes 0..2 to texts of three lengths (one too long to be
// held inline), `rm` maps participants 1 and 2 to records whose `state` is a text, and `msgs`
// is the set of the records sent, which grows and shrinks. A process enters and leaves its
// critical section; a participant prepares (sending a message), aborts while its message is
// out, and starts over (taking it back, its `tries` counted modulo 2). Invariant `oneInside`: at most one process in
// its critical section (holds); invariant `notBothAborted` fails.
struct Texts {
    static constexpr const char* kInside = "in the critical section";

    Texts() {
        b.module("texts");
        for (const char* v : {"pc", "rm", "msgs"}) b.var(v);
        b.def("init", OpQualifier::Action, init_of);
        b.def("step", OpQualifier::Action, [](B& b) {
            auto procs = [](B& b) { return range(b, 0, 2); };
            return b.nondet("p", procs, step_of);
        });
        b.def("oneInside", OpQualifier::Val, one_inside);
        b.def("notBothAborted", OpQualifier::Val, not_both_aborted);
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("oneInside"));
        parts.invariants.push_back(b.name("notBothAborted"));
    }

    // The definitions' bodies as functions of their own, which clang-format lays out once.
    static ir::TavixEx range(B& b, int from, int to) { return b.app("to", {b.integer(from), b.integer(to)}); }
    static ir::TavixEx idle(B& b) { return b.str("idle"); }
    static ir::TavixEx working(B& b) {
        return b.app("Rec", {b.str("state"), b.str("working"), b.str("tries"), b.integer(0)});
    }
    static ir::TavixEx init_of(B& b) {
        ir::TavixEx idle_all = b.app("mapBy", {range(b, 0, 2), b.lambda({"_"}, idle)});
        ir::TavixEx working_all = b.app("mapBy", {range(b, 1, 2), b.lambda({"_"}, working)});
        return b.app("actionAll", {b.app("assign", {b.name("pc"), std::move(idle_all)}),
                                   b.app("assign", {b.name("rm"), std::move(working_all)}),
                                   b.app("assign", {b.name("msgs"), b.app("Set", {})})});
    }
    static ir::TavixEx is_inside(B& b) {
        return b.app("eq", {b.app("get", {b.name("pc"), b.name("q")}), b.str(kInside)});
    }
    static ir::TavixEx one_inside(B& b) {
        ir::TavixEx inside = b.app("filter", {range(b, 0, 2), b.lambda({"q"}, is_inside)});
        return b.app("ilte", {b.app("size", {std::move(inside)}), b.integer(1)});
    }
    static ir::TavixEx is_aborted(B& b) {
        return b.app("eq",
                     {b.app("field", {b.app("get", {b.name("rm"), b.name("r")}), b.str("state")}), b.str("aborted")});
    }
    static ir::TavixEx not_both_aborted(B& b) {
        return b.app("not", {b.app("forall", {range(b, 1, 2), b.lambda({"r"}, is_aborted)})});
    }
    static ir::TavixEx step_of(B& b) {
        auto assign = [&b](const char* var, ir::TavixEx v) { return b.app("assign", {b.name(var), std::move(v)}); };
        auto keep = [&](const char* var) { return assign(var, b.name(var)); };
        auto pc_is = [&b](const char* text) {
            return b.app("eq", {b.app("get", {b.name("pc"), b.name("p")}), b.str(text)});
        };
        auto set_pc = [&](const char* text) {
            return assign("pc", b.app("set", {b.name("pc"), b.name("p"), b.str(text)}));
        };
        auto mine = [&b] { return b.app("get", {b.name("rm"), b.name("p")}); };
        auto state_is = [&](const char* text) {
            return b.app("eq", {b.app("field", {mine(), b.str("state")}), b.str(text)});
        };
        auto set_state = [&](const char* text) {
            return assign(
                "rm", b.app("set", {b.name("rm"), b.name("p"), b.app("with", {mine(), b.str("state"), b.str(text)})}));
        };
        auto message = [&b] { return b.app("Rec", {b.str("type"), b.str("Prepared"), b.str("rm"), b.name("p")}); };
        ir::TavixEx nobody_inside =
            b.app("forall", {b.app("keys", {b.name("pc")}), b.lambda({"q"}, [](B& b) {
                                 return b.app("neq", {b.app("get", {b.name("pc"), b.name("q")}), b.str(kInside)});
                             })});
        ir::TavixEx participant = b.app("igt", {b.name("p"), b.integer(0)});
        return b.app(
            "actionAny",
            {b.app("actionAll", {pc_is("idle"), set_pc("waiting"), keep("rm"), keep("msgs")}),
             b.app("actionAll",
                   {pc_is("waiting"), std::move(nobody_inside), set_pc(kInside), keep("rm"), keep("msgs")}),
             b.app("actionAll", {pc_is(kInside), set_pc("idle"), keep("rm"), keep("msgs")}),
             b.app("actionAll",
                   {participant, state_is("working"), set_state("prepared"),
                    assign("msgs", b.app("union", {b.name("msgs"), b.app("Set", {message()})})), keep("pc")}),
             b.app("actionAll",
                   {b.app("igt", {b.name("p"), b.integer(0)}), state_is("prepared"),
                    b.app("contains", {b.name("msgs"), message()}), set_state("aborted"), keep("pc"), keep("msgs")}),
             b.app("actionAll",
                   {b.app("igt", {b.name("p"), b.integer(0)}), state_is("aborted"),
                    assign("rm",
                           b.app("set",
                                 {b.name("rm"), b.name("p"),
                                  b.app("Rec", {b.str("state"), b.str("working"), b.str("tries"),
                                                b.app("imod", {b.app("iadd", {b.app("field", {mine(), b.str("tries")}),
                                                                              b.integer(1)}),
                                                               b.integer(2)})})})),
                    assign("msgs", b.app("exclude", {b.name("msgs"), b.app("Set", {message()})})), keep("pc")})});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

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

// Program counters as texts in a map over a set of process ids (2, 5, 7), a choice among
// actions under one binding of the process: guards on the counter that reject every process
// (a label no process holds), two actions on the same label, one that writes before its guard,
// the last one rarely enabled. `x` counts the processes in "crit"; the invariant `x < 2` fails.
struct Labels {
    Labels() {
        b.module("labels");
        for (const char* v : {"pc", "x"}) b.var(v);
        b.def("Ids", OpQualifier::Val, [](B& b) { return b.app("Set", {b.integer(2), b.integer(5), b.integer(7)}); });
        b.def("init", OpQualifier::Action, init_of);
        b.def("step", OpQualifier::Action, [](B& b) {
            auto ids = [](B& b) { return b.name("Ids"); };
            return b.nondet("p", ids, step_of);
        });
        b.def("fewInCrit", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("x"), b.integer(2)}); });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("fewInCrit"));
    }

    // The init's and the step's bodies as functions of their own, which clang-format lays out once.
    static ir::TavixEx idle(B& b) { return b.str("idle"); }
    static ir::TavixEx init_of(B& b) {
        return b.app("actionAll",
                     {b.app("assign", {b.name("pc"), b.app("mapBy", {b.name("Ids"), b.lambda({"_"}, idle)})}),
                      b.app("assign", {b.name("x"), b.integer(0)})});
    }
    static ir::TavixEx step_of(B& b) {
        auto at = [&b](const char* label) {
            return b.app("eq", {b.app("get", {b.name("pc"), b.name("p")}), b.str(label)});
        };
        auto go = [&b](const char* label) {
            return b.app("assign", {b.name("pc"), b.app("set", {b.name("pc"), b.name("p"), b.str(label)})});
        };
        auto x_to = [&b](ir::TavixEx v) { return b.app("assign", {b.name("x"), std::move(v)}); };
        auto x_by = [&](std::int64_t d) { return x_to(b.app("iadd", {b.name("x"), b.integer(d)})); };
        return b.app("actionAny",
                     {b.app("actionAll", {at("idle"), go("try"), x_to(b.name("x"))}),
                      b.app("actionAll", {at("gone"), go("idle"), x_to(b.name("x"))}),
                      b.app("actionAll", {at("try"), b.app("ilt", {b.name("x"), b.integer(2)}), go("crit"), x_by(1)}),
                      b.app("actionAll", {x_to(b.name("x")), at("try"), go("idle")}),
                      b.app("actionAll", {at("crit"), go("idle"), x_by(-1)}),
                      b.app("actionAll",
                            {at("idle"), b.app("eq", {b.name("x"), b.integer(2)}), go("gone"), x_to(b.name("x"))})});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// Choices among actions whose alternatives bind a process from a range and lead with a guard
// on its slot of a flat row: program counters as texts in a map over `Procs` (1..3), `lvl` a
// list of three integers over `Idx` (0..2), `x` an integer. Under `p`: two actions on one
// label, one whose guard holds but whose next conjunct fails (`x < 2`), a choice inside a
// choice (an action that binds `k` for a write to `lvl`), a guard no process meets by `eq`,
// one by three `neq`, and the last alternative one no process meets, so that the choice's own
// point runs out after an alternative passed over. Beside it: a binding over an empty range,
// and under `i` guards on the list's integers, the last alternative raising a division by
// zero in the states where `x` is 2 and `lvl[i]` is 0 (an error after alternatives passed
// over).
struct SlotChoices {
    SlotChoices() {
        b.module("slotChoices");
        for (const char* v : {"pc", "lvl", "x"}) b.var(v);
        b.def("Procs", OpQualifier::Val, [](B& b) { return b.app("to", {b.integer(1), b.integer(3)}); });
        b.def("Idx", OpQualifier::Val, [](B& b) { return b.app("to", {b.integer(0), b.integer(2)}); });
        b.def("None", OpQualifier::Val, [](B& b) { return b.app("to", {b.integer(1), b.integer(0)}); });
        b.def("init", OpQualifier::Action, init);
        b.def("step", OpQualifier::Action, step);
        b.def("fewInC", OpQualifier::Val, [](B& b) { return b.app("ilte", {b.name("x"), b.integer(2)}); });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("fewInC"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    // The definitions' parts as functions of their own: clang-format lays out a lambda nested in
    // a call again for every layout it tries for the call.
    static ir::TavixEx at_a(B& b) { return b.str("a"); }
    static ir::TavixEx init(B& b) {
        return b.app("actionAll",
                     {b.app("assign", {b.name("pc"), b.app("mapBy", {b.name("Procs"), b.lambda({"_"}, at_a)})}),
                      b.app("assign", {b.name("lvl"), b.app("List", {b.integer(0), b.integer(0), b.integer(0)})}),
                      b.app("assign", {b.name("x"), b.integer(0)})});
    }
    static ir::TavixEx pc_is(B& b, const char* op, const char* label, const char* p) {
        return b.app(op, {b.app("get", {b.name("pc"), b.name(p)}), b.str(label)});
    }
    static ir::TavixEx go(B& b, const char* label) {
        return b.app("assign", {b.name("pc"), b.app("set", {b.name("pc"), b.name("p"), b.str(label)})});
    }
    static ir::TavixEx keep(B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); }
    static ir::TavixEx x_by(B& b, std::int64_t d) {
        return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(d)})});
    }
    static ir::TavixEx lvl_is(B& b, std::int64_t v) {
        return b.app("eq", {b.app("nth", {b.name("lvl"), b.name("i")}), b.integer(v)});
    }
    static ir::TavixEx lvl_to(B& b, const char* at, ir::TavixEx v) {
        return b.app("assign", {b.name("lvl"), b.app("replaceAt", {b.name("lvl"), b.name(at), std::move(v)})});
    }
    static ir::TavixEx bits(B& b) { return b.app("to", {b.integer(0), b.integer(1)}); }
    static ir::TavixEx flipped(B& b) {
        return lvl_to(b, "k", b.app("isub", {b.integer(1), b.app("nth", {b.name("lvl"), b.name("k")})}));
    }
    static ir::TavixEx moves(B& b) {
        ir::TavixEx flip = b.nondet("k", bits, flipped);
        return b.app("actionAny",
                     {b.app("actionAll", {pc_is(b, "eq", "a", "p"), go(b, "b"), keep(b, "lvl"), keep(b, "x")}),
                      b.app("actionAll", {pc_is(b, "eq", "b", "p"), b.app("ilt", {b.name("x"), b.integer(2)}),
                                          go(b, "c"), x_by(b, 1), keep(b, "lvl")}),
                      b.app("actionAll", {pc_is(b, "eq", "b", "p"), go(b, "a"), keep(b, "lvl"), keep(b, "x")}),
                      b.app("actionAll", {pc_is(b, "eq", "c", "p"), go(b, "a"), x_by(b, -1), std::move(flip)}),
                      b.app("actionAll", {pc_is(b, "eq", "never", "p"), go(b, "a"), keep(b, "lvl"), keep(b, "x")}),
                      b.app("actionAll", {pc_is(b, "neq", "a", "p"), pc_is(b, "neq", "b", "p"),
                                          pc_is(b, "neq", "c", "p"), go(b, "a"), keep(b, "lvl"), keep(b, "x")}),
                      b.app("actionAll", {pc_is(b, "eq", "gone", "p"), go(b, "a"), keep(b, "lvl"), keep(b, "x")})});
    }
    static ir::TavixEx none(B& b) {
        return b.app("actionAll", {pc_is(b, "eq", "a", "p"), go(b, "b"), keep(b, "lvl"), keep(b, "x")});
    }
    static ir::TavixEx halved(B& b) {
        return b.app("assign", {b.name("x"), b.app("idiv", {b.name("x"), b.app("isub", {b.name("x"), b.integer(2)})})});
    }
    static ir::TavixEx levels(B& b) {
        return b.app("actionAny",
                     {b.app("actionAll", {lvl_is(b, 1), lvl_to(b, "i", b.integer(0)), keep(b, "pc"), keep(b, "x")}),
                      b.app("actionAll", {lvl_is(b, 5), lvl_to(b, "i", b.integer(0)), keep(b, "pc"), keep(b, "x")}),
                      b.app("actionAll", {lvl_is(b, 0), b.app("eq", {b.name("x"), b.integer(2)}), halved(b),
                                          keep(b, "pc"), keep(b, "lvl")})});
    }
    static ir::TavixEx procs(B& b) { return b.name("Procs"); }
    static ir::TavixEx no_procs(B& b) { return b.name("None"); }
    static ir::TavixEx indices(B& b) { return b.name("Idx"); }
    static ir::TavixEx step(B& b) {
        ir::TavixEx moved = b.nondet("p", procs, moves);
        ir::TavixEx unmoved = b.nondet("p", no_procs, none);
        ir::TavixEx leveled = b.nondet("i", indices, levels);
        return b.app("actionAny", {std::move(moved), std::move(unmoved), std::move(leveled)});
    }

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
        b.def("init", OpQualifier::Action, init);
        b.def("step", OpQualifier::Action, [](B& b) {
            auto nodes = [](B& b) { return b.app("to", {b.integer(0), b.integer(1)}); };
            return b.nondet("i", nodes, moves);
        });
        b.def("deliver", OpQualifier::Action, [](B& b) {
            auto messages = [](B& b) { return b.name("net"); };
            return b.nondet("m", messages, delivered);
        });
        b.def("next", OpQualifier::Action, [](B& b) {
            return b.app("actionAny", {b.name("step"), b.name("deliver")});
        });
        b.def("fewMessages", OpQualifier::Val, [](B& b) {
            return b.app("ilte", {b.app("size", {b.name("net")}), b.integer(4)});
        });
        b.def("bothBusy", OpQualifier::Val, [](B& b) {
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

    // The definitions' parts as functions of their own: clang-format lays out a lambda nested in
    // a call again for every layout it tries for the call.
    static ir::TavixEx node(B& b) { return b.app("get", {b.name("nodes"), b.name("i")}); }
    static ir::TavixEx field(B& b, ir::TavixEx r, const char* f) { return b.app("field", {std::move(r), b.str(f)}); }
    static ir::TavixEx chan(B& b) { return b.app("nth", {b.name("chans"), b.name("i")}); }
    static ir::TavixEx assign(B& b, const char* var, ir::TavixEx v) {
        return b.app("assign", {b.name(var), std::move(v)});
    }
    static std::vector<ir::TavixEx> keep(B& b, std::vector<const char*> vars) {
        std::vector<ir::TavixEx> out;
        for (const char* v : vars) out.push_back(assign(b, v, b.name(v)));
        return out;
    }
    static ir::TavixEx all(B& b, std::vector<ir::TavixEx> first, std::vector<ir::TavixEx> rest) {
        for (ir::TavixEx& e : rest) first.push_back(std::move(e));
        return b.app("actionAll", std::move(first));
    }
    static ir::TavixEx init(B& b) {
        auto record = [&b](const char* f, ir::TavixEx a, const char* g, ir::TavixEx c) {
            return b.app("Rec", {b.str(f), std::move(a), b.str(g), std::move(c)});
        };
        auto idle = [=](B& b) { return record("state", b.str("idle"), "seen", b.integer(0)); };
        return b.app(
            "actionAll",
            {assign(b, "chans", b.app("List", {b.app("List", {}), b.app("List", {})})),
             assign(b, "nodes", b.app("mapBy", {b.app("to", {b.integer(0), b.integer(1)}), b.lambda({"_"}, idle)})),
             assign(b, "net", b.app("Set", {})), assign(b, "cfg", record("round", b.integer(0), "note", b.str("x")))});
    }
    // Node i's moves: send what it has seen, receive into it, or post a message.
    static ir::TavixEx moves(B& b) {
        auto with_node = [&](const char* f, ir::TavixEx v) {
            return assign(
                b, "nodes",
                b.app("set", {b.name("nodes"), b.name("i"), b.app("with", {node(b), b.str(f), std::move(v)})}));
        };
        ir::TavixEx send = all(b,
                               {b.app("eq", {b.app("length", {chan(b)}), b.integer(0)}),
                                assign(b, "chans",
                                       b.app("replaceAt", {b.name("chans"), b.name("i"),
                                                           b.app("append", {chan(b), field(b, node(b), "seen")})}))},
                               keep(b, {"nodes", "net", "cfg"}));
        ir::TavixEx receive = all(
            b,
            {b.app("igt", {b.app("length", {chan(b)}), b.integer(0)}),
             with_node("seen", b.app("imod", {b.app("iadd", {b.app("head", {chan(b)}), b.integer(1)}), b.integer(2)})),
             assign(b, "chans", b.app("replaceAt", {b.name("chans"), b.name("i"), b.app("tail", {chan(b)})}))},
            keep(b, {"net", "cfg"}));
        ir::TavixEx message = b.app("Rec", {b.str("to"), b.name("i"), b.str("v"), field(b, node(b), "seen")});
        ir::TavixEx post =
            all(b,
                {assign(b, "net", b.app("union", {b.name("net"), b.app("Set", {std::move(message)})})),
                 with_node("state", b.app("ite", {b.app("eq", {field(b, node(b), "state"), b.str("idle")}),
                                                  b.str("busy"), b.str("idle")}))},
                keep(b, {"chans", "cfg"}));
        return b.app("actionAny", {std::move(send), std::move(receive), std::move(post)});
    }
    static ir::TavixEx delivered(B& b) {
        return all(b,
                   {assign(b, "net", b.app("exclude", {b.name("net"), b.app("Set", {b.name("m")})})),
                    assign(b, "cfg",
                           b.app("with", {b.name("cfg"), b.str("round"),
                                          b.app("isub", {b.integer(1), field(b, b.name("cfg"), "round")})}))},
                   keep(b, {"chans", "nodes"}));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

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

// Choices over sets the state's definitions give: `below`, the range 0..x, and `around`, a set
// of x, its successor modulo 4 and y; each memoised per state and read for every successor the
// state has. A pair of choices makes the step; the pair's sum bounds it.
struct HeldDomains {
    HeldDomains() {
        b.module("heldDomains");
        for (const char* v : {"x", "y"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {assign(b, "x", b.integer(0)), assign(b, "y", b.integer(0))});
        });
        b.def("below", OpQualifier::Val, [](B& b) { return b.app("to", {b.integer(0), b.name("x")}); });
        b.def("around", OpQualifier::Val, [](B& b) {
            return b.app("Set", {b.name("x"), b.app("imod", {b.app("iadd", {b.name("x"), b.integer(1)}), b.integer(4)}),
                                 b.name("y")});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "v", [](B& b) { return b.name("below"); }, choose_w);
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    static ir::TavixEx assign(B& b, const char* var, ir::TavixEx v) {
        return b.app("assign", {b.name(var), std::move(v)});
    }
    // The step's bodies as functions of their own, which clang-format lays out once.
    static ir::TavixEx choose_w(B& b) {
        return b.nondet(
            "w", [](B& b) { return b.name("around"); }, step_of);
    }
    static ir::TavixEx step_of(B& b) {
        return b.app("actionAll",
                     {b.app("ilt", {b.app("iadd", {b.name("v"), b.name("w")}), b.integer(5)}),
                      assign(b, "x",
                             b.app("imod", {b.app("iadd", {b.name("x"), b.app("iadd", {b.name("v"), b.integer(1)})}),
                                            b.integer(4)})),
                      assign(b, "y", b.name("w"))});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// Memoised definitions read by several alternatives of one state's step: `sum` reads the state
// only; `flip` makes a choice (its binding's point is one of the step's), and `wide` reads
// `flip`, so its value follows that choice too. Most successors are states seen before, after
// which the next evaluation is of the same state; `notCorner` fails in the state x = 3, y = 0.
struct MemoChoices {
    MemoChoices() {
        b.module("memoChoices");
        for (const char* v : {"x", "y"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {assign(b, "x", b.integer(0)), assign(b, "y", b.integer(0))});
        });
        b.def("sum", OpQualifier::Val, [](B& b) {
            return b.app("imod", {b.app("iadd", {b.name("x"), b.name("y")}), b.integer(4)});
        });
        b.def("flip", OpQualifier::Val, [](B& b) {
            return b.nondet(
                "v",
                [](B& b) {
                    return b.app("Set", {b.integer(0), b.integer(1), b.integer(2)});
                },
                flip_body);
        });
        b.def("wide", OpQualifier::Val, [](B& b) {
            return b.app("or", {b.name("flip"), b.app("eq", {b.name("x"), b.integer(2)})});
        });
        b.def("step", OpQualifier::Action, step);
        b.def("notCorner", OpQualifier::Val, [](B& b) {
            return b.app("or", {b.app("ilt", {b.name("x"), b.integer(3)}), b.app("igt", {b.name("y"), b.integer(0)})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("notCorner"));
    }

    static ir::TavixEx assign(B& b, const char* var, ir::TavixEx v) {
        return b.app("assign", {b.name(var), std::move(v)});
    }
    static ir::TavixEx next(B& b, const char* var, int by) {
        return b.app("imod", {b.app("iadd", {b.name(var), b.integer(by)}), b.integer(4)});
    }
    // The picked value against the state: true for some of the candidates only.
    static ir::TavixEx flip_body(B& b) {
        return b.app("ilte", {b.name("v"), b.app("imod", {b.app("iadd", {b.name("x"), b.name("y")}), b.integer(2)})});
    }
    static ir::TavixEx step(B& b) {
        return b.app(
            "actionAny",
            {b.app("actionAll", {b.app("ilt", {b.name("sum"), b.integer(3)}), assign(b, "x", next(b, "x", 1)),
                                 assign(b, "y", b.name("y"))}),
             b.app("actionAll", {b.name("flip"), assign(b, "x", b.name("x")), assign(b, "y", next(b, "y", 1))}),
             b.app("actionAll", {b.app("eq", {b.name("sum"), b.integer(0)}), assign(b, "x", b.integer(0)),
                                 assign(b, "y", b.integer(0))}),
             b.app("actionAll",
                   {b.app("not", {b.name("wide")}), assign(b, "x", next(b, "x", 2)), assign(b, "y", b.name("y"))}),
             b.app("actionAll", {b.name("wide"), b.app("eq", {b.name("sum"), b.integer(1)}),
                                 assign(b, "x", b.name("y")), assign(b, "y", b.name("x"))})});
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// Records set again (models::records_set_again), participants 1 and 2 unless told: chains of
// `with`s setting a row's records to what they hold (the step then a stutter), and failing on
// an integer put in a participant's place (error findings).
struct RecordsSetAgain {
    explicit RecordsSetAgain(int participants = 2) : parts(models::records_set_again(b, participants)) {}

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// A step that meets an evaluation error between its successors (models::step_errors).
struct StepErrors {
    StepErrors(models::ErrorShape shape, int n) : parts(models::step_errors(b, shape, n)) {}

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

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

// A path 600 levels deep on which the state's shape grows past what its first states show: `n`
// counts up, `v` follows it as an integer and becomes a text from n = 300 on, the list `q`
// takes each n up to 40 items and the set `s` each n below 100, while `b` flips beside them.
// Invariant `deepFlip`: not n = 550 with b; the flip divides by zero at n = 590. A layout learnt
// from the first few states widens mid-run (a kind change, a longer list, a set past a mask's
// word), with more than one checkpoint's worth of path to carry along.
struct Widening {
    static constexpr int kDepth = 600;

    Widening() {
        b.module("widening");
        for (const char* v : {"n", "v", "q", "s", "b"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll",
                         {b.app("assign", {b.name("n"), b.integer(0)}), b.app("assign", {b.name("v"), b.integer(0)}),
                          b.app("assign", {b.name("q"), b.app("List", {})}),
                          b.app("assign", {b.name("s"), b.app("Set", {})}),
                          b.app("assign", {b.name("b"), b.boolean(false)})});
        });
        b.def("advance", OpQualifier::Action, [](B& b) {
            auto n = [&b] { return b.name("n"); };
            ir::TavixEx next = b.app("iadd", {n(), b.integer(1)});
            return b.app(
                "actionAll",
                {b.app("ilt", {n(), b.integer(kDepth)}), b.app("assign", {b.name("n"), next}),
                 b.app("assign",
                       {b.name("v"), b.app("ite", {b.app("ilt", {n(), b.integer(299)}), next, b.str("late")})}),
                 b.app("assign",
                       {b.name("q"), b.app("ite", {b.app("ilt", {b.app("length", {b.name("q")}), b.integer(40)}),
                                                   b.app("append", {b.name("q"), n()}), b.name("q")})}),
                 b.app("assign",
                       {b.name("s"), b.app("ite", {b.app("ilt", {n(), b.integer(100)}),
                                                   b.app("union", {b.name("s"), b.app("Set", {n()})}), b.name("s")})}),
                 b.app("assign", {b.name("b"), b.name("b")})});
        });
        b.def("flip", OpQualifier::Action, [](B& b) {
            ir::TavixEx divisor =
                b.app("ite", {b.app("eq", {b.name("n"), b.integer(590)}), b.integer(0), b.integer(1)});
            std::vector<ir::TavixEx> parts = {
                b.app("ilt", {b.app("idiv", {b.integer(1), std::move(divisor)}), b.integer(5)})};
            for (const char* v : {"n", "v", "q", "s"}) parts.push_back(b.app("assign", {b.name(v), b.name(v)}));
            parts.push_back(b.app("assign", {b.name("b"), b.app("not", {b.name("b")})}));
            return b.app("actionAll", std::move(parts));
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.app("actionAny", {b.name("advance"), b.name("flip")});
        });
        b.def("deepFlip", OpQualifier::Val, [](B& b) {
            return b.app("not", {b.app("and", {b.app("eq", {b.name("n"), b.integer(550)}), b.name("b")})});
        });
        b.def("sevens", OpQualifier::Val, [](B& b) {
            return b.app("eq", {b.app("imod", {b.name("n"), b.integer(7)}), b.integer(0)});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("deepFlip"));
        parts.observations.push_back(b.name("sevens"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
