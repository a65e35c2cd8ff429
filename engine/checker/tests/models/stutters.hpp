#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::engine::checker::testing_models {

// Successors that are the state again, one for each kind of store, beside ones that are not:
// a value `v` of 0..1 put into a set (`union` of an element it may hold), into a map's slot
// (`set` and `put` of the value it may hold), into a record's field (`with`) and into a list's
// item (`replaceAt`), each beside the other variables kept; a counter `c` up to 3 moves the
// search on. `Errs::AfterStutter` adds, where `c` is 3, a step that puts an element the set holds
// already (a write of nothing new) and then `set`s a key the map lacks (an error);
// `Errs::Invariant` an invariant that fails where the set holds both values at `c` 3.
struct Stutters {
    enum class Errs { None, Invariant, AfterStutter };

    explicit Stutters(Errs errs) {
        b.module("stutters");
        for (const char* v : {"s", "m", "r", "l", "c"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app(
                "actionAll",
                {b.app("assign", {b.name("s"), b.app("Set", {})}),
                 b.app("assign", {b.name("m"), b.app("mapBy", {b.app("to", {b.integer(0), b.integer(1)}),
                                                               b.lambda({"k"}, [](B& b) { return b.integer(0); })})}),
                 b.app("assign", {b.name("r"), b.app("Rec", {b.str("a"), b.integer(0), b.str("b"), b.integer(1)})}),
                 b.app("assign", {b.name("l"), b.app("List", {b.integer(0), b.integer(0)})}),
                 b.app("assign", {b.name("c"), b.integer(0)})});
        });
        b.def("stores", OpQualifier::Action, [](B& b) {
            return b.nondet("p", values, [](B& b) {
                return b.nondet("v", values, [](B& b) {
                    return b.app("actionAny",
                                 {only(b, "s", b.app("union", {b.name("s"), b.app("Set", {b.name("v")})}), early(b)),
                                  only(b, "m", b.app("set", {b.name("m"), b.name("p"), b.name("v")}), early(b)),
                                  only(b, "m", b.app("put", {b.name("m"), b.name("p"), b.name("v")}), early(b)),
                                  only(b, "r", b.app("with", {b.name("r"), b.str("a"), b.name("v")}), early(b)),
                                  only(b, "l", b.app("replaceAt", {b.name("l"), b.name("p"), b.name("v")}), early(b))});
                });
            });
        });
        b.def("tick", OpQualifier::Action, [](B& b) {
            return only(b, "c", b.app("iadd", {b.name("c"), b.integer(1)}), early(b));
        });
        b.def("lateStore", OpQualifier::Action, [](B& b) {
            return b.app("actionAll",
                         {b.app("eq", {b.name("c"), b.integer(3)}), b.app("contains", {b.name("s"), b.integer(1)}),
                          b.app("assign", {b.name("s"), b.app("union", {b.name("s"), b.app("Set", {b.integer(1)})})}),
                          b.app("assign", {b.name("m"), b.app("set", {b.name("m"), b.integer(2), b.integer(0)})}),
                          b.app("assign", {b.name("r"), b.name("r")}), b.app("assign", {b.name("l"), b.name("l")}),
                          b.app("assign", {b.name("c"), b.name("c")})});
        });
        b.def("step", OpQualifier::Action, [errs](B& b) {
            std::vector<ir::TavixEx> moves = {b.name("stores"), b.name("tick")};
            if (errs == Errs::AfterStutter) moves.push_back(b.name("lateStore"));
            return b.app("actionAny", std::move(moves));
        });
        b.def("notBothAtThree", OpQualifier::Val, [](B& b) {
            return b.app("not", {b.app("and", {b.app("eq", {b.name("c"), b.integer(3)}),
                                               b.app("eq", {b.app("size", {b.name("s")}), b.integer(2)})})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        if (errs == Errs::Invariant) parts.invariants.push_back(b.name("notBothAtThree"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    static ir::TavixEx values(B& b) { return b.app("to", {b.integer(0), b.integer(1)}); }
    static ir::TavixEx early(B& b) { return b.app("ilt", {b.name("c"), b.integer(3)}); }
    // `guard`, `changed` assigned `value`, every other variable kept.
    static ir::TavixEx only(B& b, const char* changed, ir::TavixEx value, ir::TavixEx guard) {
        std::vector<ir::TavixEx> parts;
        parts.push_back(std::move(guard));
        parts.push_back(b.app("assign", {b.name(changed), std::move(value)}));
        for (const char* v : {"s", "m", "r", "l", "c"})
            if (std::string_view(v) != changed) parts.push_back(b.app("assign", {b.name(v), b.name(v)}));
        return b.app("actionAll", std::move(parts));
    }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// Stores side by side into slots of maps, each keyed and valued by bound names alone: for a key
// `p` of 1..2 and a message `m` sent (a record of `f` and `g`, each 0..1, at most three sent,
// counted by `c`), `w[p]` given 1, `y[p]` and `x[p]` the message's fields and `z` the message's
// `g` at the record key (`p`, `m.f`), where `m.f` is at least `y[p]`. The same key and message give the
// same words each time, written where the maps hold others and the state again where they hold
// these. `Errs::AbsentKey` lets `x` lose key 2 once two messages are sent (`x` then holds key 1
// alone, after states where the same key and message found both): where `x` lacks the key, the
// `set` of `x` errs after the store of `y` (a stutter or not).
struct BoundStores {
    enum class Errs { None, AbsentKey };

    explicit BoundStores(Errs errs) {
        b.module("boundStores");
        for (const char* v : {"x", "y", "z", "w", "msgs", "c"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll",
                         {b.app("assign", {b.name("x"), zeros(b, 2)}), b.app("assign", {b.name("y"), zeros(b, 2)}),
                          b.app("assign", {b.name("z"), b.app("Map", {})}), b.app("assign", {b.name("w"), zeros(b, 2)}),
                          b.app("assign", {b.name("msgs"), b.app("Set", {})}),
                          b.app("assign", {b.name("c"), b.integer(0)})});
        });
        b.def("send", OpQualifier::Action, [](B& b) {
            return b.nondet("f", bits, [](B& b) {
                return b.nondet("g", bits, [](B& b) {
                    TavixEx message = b.app("Rec", {b.str("f"), b.name("f"), b.str("g"), b.name("g")});
                    return all_but(
                        b,
                        {b.app("ilt", {b.name("c"), b.integer(3)}),
                         b.app("assign",
                               {b.name("msgs"), b.app("union", {b.name("msgs"), b.app("Set", {std::move(message)})})}),
                         b.app("assign", {b.name("c"), b.app("iadd", {b.name("c"), b.integer(1)})})},
                        {"msgs", "c"});
                });
            });
        });
        b.def("shrink", OpQualifier::Action, [](B& b) {
            return all_but(b,
                           {b.app("eq", {b.name("c"), b.integer(2)}),
                            b.app("contains", {b.app("keys", {b.name("x")}), b.integer(2)}),
                            b.app("assign", {b.name("x"), zeros(b, 1)})},
                           {"x"});
        });
        b.def("apply", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "p",
                [](B& b) {
                    return b.app("to", {b.integer(1), b.integer(2)});
                },
                [](B& b) {
                    return b.nondet(
                        "m", [](B& b) { return b.name("msgs"); },
                        [](B& b) {
                            auto f = [&b] { return b.app("field", {b.name("m"), b.str("f")}); };
                            auto g = [&b] { return b.app("field", {b.name("m"), b.str("g")}); };
                            TavixEx key = b.app("Rec", {b.str("k"), b.name("p"), b.str("f"), f()});
                            return all_but(
                                b,
                                {b.app("igte", {f(), b.app("get", {b.name("y"), b.name("p")})}),
                                 b.app("assign", {b.name("w"), b.app("set", {b.name("w"), b.name("p"), b.integer(1)})}),
                                 b.app("assign", {b.name("y"), b.app("set", {b.name("y"), b.name("p"), g()})}),
                                 b.app("assign", {b.name("x"), b.app("set", {b.name("x"), b.name("p"), f()})}),
                                 b.app("assign", {b.name("z"), b.app("put", {b.name("z"), std::move(key), g()})})},
                                {"w", "x", "y", "z"});
                        });
                });
        });
        b.def("step", OpQualifier::Action, [errs](B& b) {
            std::vector<TavixEx> moves = {b.name("send"), b.name("apply")};
            if (errs == Errs::AbsentKey) moves.push_back(b.name("shrink"));
            return b.app("actionAny", std::move(moves));
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    using TavixEx = ir::TavixEx;
    static TavixEx bits(B& b) { return b.app("to", {b.integer(0), b.integer(1)}); }
    // Keys 1..`keys` each mapped to 0.
    static TavixEx zeros(B& b, int keys) {
        return b.app("mapBy", {b.app("to", {b.integer(1), b.integer(keys)}),
                               b.lambda({"k"}, [](B& b) { return b.integer(0); })});
    }
    // `parts`, then every variable not in `changed` kept.
    static TavixEx all_but(B& b, std::vector<TavixEx> parts, std::initializer_list<std::string_view> changed) {
        for (const char* v : {"x", "y", "z", "w", "msgs", "c"})
            if (std::find(changed.begin(), changed.end(), std::string_view(v)) == changed.end())
                parts.push_back(b.app("assign", {b.name(v), b.name(v)}));
        return b.app("actionAll", std::move(parts));
    }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// Three stores side by side into map slots, each keyed by `p` of 1..2 and valued by a field of
// `m`, one of the eight messages (`f`, `g`, `h`, each 0..1) of a constant set: `x[p]` given `m.f`,
// `y[p]` `m.g` (both `set`) and `z[p]` `m.h` (`put`). From each of the 64 states, for each key one
// message makes the state again and each of the others differs from it in one, two or all three
// stores, the first, the middle or the last among them. `Errs::Invariant` adds an invariant that
// fails where key 1 holds 1 in all three maps and key 2 holds 0 in `y`.
struct StoresOneApart {
    enum class Errs { None, Invariant };

    explicit StoresOneApart(Errs errs) {
        b.module("storesOneApart");
        for (const char* v : {"x", "y", "z"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {b.app("assign", {b.name("x"), BoundStores::zeros(b, 2)}),
                                       b.app("assign", {b.name("y"), BoundStores::zeros(b, 2)}),
                                       b.app("assign", {b.name("z"), BoundStores::zeros(b, 2)})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "p",
                [](B& b) {
                    return b.app("to", {b.integer(1), b.integer(2)});
                },
                [](B& b) {
                    return b.nondet("m", messages, [](B& b) {
                        auto part = [&b](const char* f) { return b.app("field", {b.name("m"), b.str(f)}); };
                        return b.app(
                            "actionAll",
                            {b.app("assign", {b.name("x"), b.app("set", {b.name("x"), b.name("p"), part("f")})}),
                             b.app("assign", {b.name("y"), b.app("set", {b.name("y"), b.name("p"), part("g")})}),
                             b.app("assign", {b.name("z"), b.app("put", {b.name("z"), b.name("p"), part("h")})})});
                    });
                });
        });
        b.def("notAllAtOne", OpQualifier::Val, [](B& b) {
            auto at = [&b](const char* v, int k) { return b.app("get", {b.name(v), b.integer(k)}); };
            return b.app(
                "not",
                {b.app("and", {b.app("eq", {at("x", 1), b.integer(1)}), b.app("eq", {at("y", 1), b.integer(1)}),
                               b.app("eq", {at("z", 1), b.integer(1)}), b.app("eq", {at("y", 2), b.integer(0)})})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        if (errs == Errs::Invariant) parts.invariants.push_back(b.name("notAllAtOne"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    // The eight records of `f`, `g` and `h`, each 0 or 1.
    static ir::TavixEx messages(B& b) {
        std::vector<ir::TavixEx> all;
        for (int i = 0; i < 8; ++i)
            all.push_back(b.app("Rec", {b.str("f"), b.integer(i & 1), b.str("g"), b.integer((i >> 1) & 1), b.str("h"),
                                        b.integer((i >> 2) & 1)}));
        return b.app("Set", std::move(all));
    }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// Stores side by side into map slots keyed by `p` and valued by bound names of 0..1 (`u`, `v`,
// `w`) and literals, in shapes that read one to four names and write two to four maps: `a[p]` and
// `b[p]` from `p` alone; all four maps from `p` and `u`; `a` and `b` from `p`, `u` and `v`; `a`,
// `b` and `c` from all four names (the last store a `put`, the others `set`). Every successor
// binds all four names, so that each state is met again by its own stores under most bindings
// and differs from itself under the others; the maps not written are kept. `p` ranges over 1..2,
// or 1..3 with `Errs::AbsentKey` (the first `set` errs for key 3, which no map holds);
// `Errs::Invariant` adds an invariant that fails where `a[1]` and `b[1]` both hold 1.
struct StoresOfShapes {
    enum class Shape { OneRead, TwoReads, ThreeReads, FourReads };
    enum class Errs { None, Invariant, AbsentKey };

    StoresOfShapes(Shape shape, Errs errs) {
        b.module("storesOfShapes");
        for (const char* v : {"a", "b", "c", "d"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            std::vector<TavixEx> all;
            for (const char* v : {"a", "b", "c", "d"})
                all.push_back(b.app("assign", {b.name(v), BoundStores::zeros(b, 2)}));
            return b.app("actionAll", std::move(all));
        });
        const int keys = errs == Errs::AbsentKey ? 3 : 2;
        b.def("step", OpQualifier::Action, [shape, keys](B& b) {
            return b.nondet(
                "p",
                [keys](B& b) {
                    return b.app("to", {b.integer(1), b.integer(keys)});
                },
                [shape](B& b) {
                    return b.nondet("u", BoundStores::bits, [shape](B& b) {
                        return b.nondet("v", BoundStores::bits, [shape](B& b) {
                            return b.nondet("w", BoundStores::bits, [shape](B& b) { return stores(b, shape); });
                        });
                    });
                });
        });
        b.def("notBothAtOne", OpQualifier::Val, [](B& b) {
            auto at = [&b](const char* v) { return b.app("get", {b.name(v), b.integer(1)}); };
            return b.app("not",
                         {b.app("and", {b.app("eq", {at("a"), b.integer(1)}), b.app("eq", {at("b"), b.integer(1)})})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        if (errs == Errs::Invariant) parts.invariants.push_back(b.name("notBothAtOne"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    using TavixEx = ir::TavixEx;
    // The stores of `shape` side by side, then every map they do not write kept.
    static TavixEx stores(B& b, Shape shape) {
        auto set = [&b](const char* v, TavixEx value) {
            return b.app("assign", {b.name(v), b.app("set", {b.name(v), b.name("p"), std::move(value)})});
        };
        auto put = [&b](const char* v, TavixEx value) {
            return b.app("assign", {b.name(v), b.app("put", {b.name(v), b.name("p"), std::move(value)})});
        };
        std::vector<TavixEx> parts;
        std::vector<std::string_view> written;
        switch (shape) {
        case Shape::OneRead:
            parts = {set("a", b.integer(1)), put("b", b.name("p"))};
            written = {"a", "b"};
            break;
        case Shape::TwoReads:
            parts = {set("a", b.name("u")), set("b", b.name("u")), set("c", b.integer(0)), put("d", b.name("u"))};
            written = {"a", "b", "c", "d"};
            break;
        case Shape::ThreeReads:
            parts = {set("a", b.name("u")), put("b", b.name("v"))};
            written = {"a", "b"};
            break;
        case Shape::FourReads:
            parts = {set("a", b.name("u")), set("b", b.name("v")), put("c", b.name("w"))};
            written = {"a", "b", "c"};
            break;
        }
        for (const char* v : {"a", "b", "c", "d"})
            if (std::find(written.begin(), written.end(), std::string_view(v)) == written.end())
                parts.push_back(b.app("assign", {b.name(v), b.name(v)}));
        return b.app("actionAll", std::move(parts));
    }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// A step's guard that is a loop with no loop inside, reading a state set and a bound name alone:
// for a ballot `b` of 1..3 and a value `v` of 0..1, a message (`bal`, `val`) is sent where none
// sent has `bal` equal to `b`; any message sent may be withdrawn, so the same set and ballot come
// back in later states. `Errs::ZeroDivisor` compares `6 / (m.bal - 2)` with `b` instead, which
// errs in every state whose set holds a message of ballot 2 (and only there).
struct FlatGuards {
    enum class Errs { None, ZeroDivisor };

    explicit FlatGuards(Errs errs) {
        b.module("flatGuards");
        b.var("sent");
        b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("sent"), b.app("Set", {})}); });
        b.def("send", OpQualifier::Action, [errs](B& b) {
            return b.nondet(
                "b",
                [](B& b) {
                    return b.app("to", {b.integer(1), b.integer(3)});
                },
                [errs](B& b) {
                    return b.nondet(
                        "v",
                        [](B& b) {
                            return b.app("to", {b.integer(0), b.integer(1)});
                        },
                        [errs](B& b) {
                            auto same = [errs](B& b) {
                                TavixEx bal = b.app("field", {b.name("m"), b.str("bal")});
                                if (errs == Errs::ZeroDivisor)
                                    bal = b.app("idiv", {b.integer(6), b.app("isub", {std::move(bal), b.integer(2)})});
                                return b.app("eq", {std::move(bal), b.name("b")});
                            };
                            TavixEx message = b.app("Rec", {b.str("bal"), b.name("b"), b.str("val"), b.name("v")});
                            return b.app("actionAll",
                                         {b.app("not", {b.app("exists", {b.name("sent"), b.lambda({"m"}, same)})}),
                                          b.app("assign", {b.name("sent"),
                                                           b.app("union", {b.name("sent"),
                                                                           b.app("Set", {std::move(message)})})})});
                        });
                });
        });
        b.def("withdraw", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "w", [](B& b) { return b.name("sent"); },
                [](B& b) {
                    return b.app("assign",
                                 {b.name("sent"), b.app("exclude", {b.name("sent"), b.app("Set", {b.name("w")})})});
                });
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.app("actionAny", {b.name("send"), b.name("withdraw")});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    using TavixEx = ir::TavixEx;
    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// A loop over the keys of a map `mx` (a range 1..2, or the texts "p", "q") whose whole body is a
// loop over the messages sent, led by a comparison of the message's ballot with the key's slot
// (`m.bal > mx[p]`, then `mx[p]` set to it): the messages (`bal` 0..1, `val` 0..1) sent and
// withdrawn, a key's slot reset to -1, so that the same set and slots come back in many states.
// `Errs::InBody` stores `6 / (m.bal - 1)` instead, which errs for the first key and message of
// ballot 1 that pass the comparison; `Errs::AbsentKey` adds a step that leaves `mx` with its
// first key alone, so that the comparison's `get` errs at the second key.
struct NestedLeads {
    enum class Errs { None, InBody, AbsentKey };

    NestedLeads(Errs errs, bool texts) {
        b.module("nestedLeads");
        for (const char* v : {"mx", "sent"}) b.var(v);
        auto keys = [texts](B& b) {
            return texts ? b.app("Set", {b.str("p"), b.str("q")}) : b.app("to", {b.integer(1), b.integer(2)});
        };
        b.def("init", OpQualifier::Action, [keys](B& b) {
            return b.app(
                "actionAll",
                {b.app("assign",
                       {b.name("mx"), b.app("mapBy", {keys(b), b.lambda({"k"}, [](B& b) { return b.integer(-1); })})}),
                 b.app("assign", {b.name("sent"), b.app("Set", {})})});
        });
        b.def("send", OpQualifier::Action, [](B& b) {
            return b.nondet("b", ballots, [](B& b) {
                return b.nondet(
                    "v",
                    [](B& b) {
                        return b.app("to", {b.integer(0), b.integer(1)});
                    },
                    [](B& b) {
                        TavixEx message = b.app("Rec", {b.str("bal"), b.name("b"), b.str("val"), b.name("v")});
                        return b.app(
                            "actionAll",
                            {b.app("assign", {b.name("sent"),
                                              b.app("union", {b.name("sent"), b.app("Set", {std::move(message)})})}),
                             b.app("assign", {b.name("mx"), b.name("mx")})});
                    });
            });
        });
        b.def("withdraw", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "w", [](B& b) { return b.name("sent"); },
                [](B& b) {
                    return b.app("actionAll",
                                 {b.app("assign", {b.name("sent"),
                                                   b.app("exclude", {b.name("sent"), b.app("Set", {b.name("w")})})}),
                                  b.app("assign", {b.name("mx"), b.name("mx")})});
                });
        });
        b.def("reset", OpQualifier::Action, [keys](B& b) {
            return b.nondet("p", keys, [](B& b) {
                return b.app("actionAll",
                             {b.app("contains", {b.app("keys", {b.name("mx")}), b.name("p")}),
                              b.app("assign", {b.name("mx"), b.app("set", {b.name("mx"), b.name("p"), b.integer(-1)})}),
                              b.app("assign", {b.name("sent"), b.name("sent")})});
            });
        });
        b.def("join", OpQualifier::Action, [keys, errs](B& b) {
            return b.nondet("p", keys, [errs](B& b) {
                return b.nondet(
                    "m", [](B& b) { return b.name("sent"); },
                    [errs](B& b) {
                        auto bal = [&b] { return b.app("field", {b.name("m"), b.str("bal")}); };
                        TavixEx stored = bal();
                        if (errs == Errs::InBody)
                            stored = b.app("idiv", {b.integer(6), b.app("isub", {bal(), b.integer(1)})});
                        return b.app("actionAll",
                                     {b.app("igt", {bal(), b.app("get", {b.name("mx"), b.name("p")})}),
                                      b.app("assign", {b.name("mx"),
                                                       b.app("set", {b.name("mx"), b.name("p"), std::move(stored)})}),
                                      b.app("assign", {b.name("sent"), b.name("sent")})});
                    });
            });
        });
        b.def("shrink", OpQualifier::Action, [texts](B& b) {
            TavixEx first = texts ? b.app("Set", {b.str("p")}) : b.app("Set", {b.integer(1)});
            return b.app(
                "actionAll",
                {b.app("eq", {b.app("size", {b.name("sent")}), b.integer(2)}),
                 b.app("assign", {b.name("mx"), b.app("mapBy", {std::move(first),
                                                                b.lambda({"k"}, [](B& b) { return b.integer(-1); })})}),
                 b.app("assign", {b.name("sent"), b.name("sent")})});
        });
        b.def("step", OpQualifier::Action, [errs](B& b) {
            std::vector<TavixEx> moves = {b.name("send"), b.name("withdraw"), b.name("reset"), b.name("join")};
            if (errs == Errs::AbsentKey) moves.push_back(b.name("shrink"));
            return b.app("actionAny", std::move(moves));
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    using TavixEx = ir::TavixEx;
    static TavixEx ballots(B& b) { return b.app("to", {b.integer(0), b.integer(1)}); }
    B b;
    tavix::testing::ir::ParsedSpec parts;
};

// Stores side by side into map slots keyed and valued by bound names (`x[p]` given `v`, `y[p]`
// given 1, for `p` of 1..2 and `v` of 0..1), which make the state again where both maps hold
// those values, beside a counter `c` up to `top` (3 unless told) whose step keeps the maps; the
// stores' guard (`Guard`) is `v >= 0`; or `c >= v`, which reads a word no store writes (so that
// whether a candidate makes the state again or none at all turns on `c` as well); or `y[p] = 0`,
// a test of the slot a store gives 1, so that no successor by the stores is the state again and
// the guard shows it at each; or `v >= x[p]`, the inner candidate against a slot at the outer one
// (the bindings then walk together, each `p`'s passing `v` found first, and the conjunction may
// be told the state again before its walk). A `top` of 99 gives every told conjunction more ends than its
// trial's. How the stores' step ends:
// `Ends::AllKept` keeps `c` and `k` after the stores (the state again told where they write what
// is held); `Ends::OneLeft` keeps `k` alone, so that `c` has no value in the successor (never the
// state again); `Ends::CheckedAfter` gives `x[p]` 1 and follows the binding with a conjunct that
// divides by zero where `c` is `top`, so that a state there whose maps hold 1 everywhere, all of
// whose successors by the stores are the state again, errs there.
struct StoresEndingInKeeps {
    enum class Ends { AllKept, OneLeft, CheckedAfter };
    enum class Guard { Bound, OnCounter, OnStored, AgainstSlot };

    explicit StoresEndingInKeeps(Ends ends, int top = 3, Guard guard = Guard::Bound) {
        b.module("storesEndingInKeeps");
        for (const char* v : {"x", "y", "c", "k"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll",
                         {b.app("assign", {b.name("x"), BoundStores::zeros(b, 2)}),
                          b.app("assign", {b.name("y"), BoundStores::zeros(b, 2)}),
                          b.app("assign", {b.name("c"), b.integer(0)}), b.app("assign", {b.name("k"), b.integer(0)})});
        });
        b.def("apply", OpQualifier::Action, [ends, top, guard](B& b) {
            ir::TavixEx bound = b.nondet("p", keys, [ends, guard](B& b) {
                return b.nondet("v", BoundStores::bits, [ends, guard](B& b) {
                    ir::TavixEx to_x = ends == Ends::CheckedAfter ? b.integer(1) : b.name("v");
                    std::vector<ir::TavixEx> parts = {
                        guard == Guard::OnCounter ? b.app("igte", {b.name("c"), b.name("v")})
                        : guard == Guard::OnStored
                            ? b.app("eq", {b.app("get", {b.name("y"), b.name("p")}), b.integer(0)})
                        : guard == Guard::AgainstSlot
                            ? b.app("igte", {b.name("v"), b.app("get", {b.name("x"), b.name("p")})})
                            : b.app("igte", {b.name("v"), b.integer(0)}),
                        b.app("assign", {b.name("x"), b.app("set", {b.name("x"), b.name("p"), std::move(to_x)})}),
                        b.app("assign", {b.name("y"), b.app("set", {b.name("y"), b.name("p"), b.integer(1)})})};
                    if (ends != Ends::OneLeft) parts.push_back(b.app("assign", {b.name("c"), b.name("c")}));
                    parts.push_back(b.app("assign", {b.name("k"), b.name("k")}));
                    return b.app("actionAll", std::move(parts));
                });
            });
            if (ends != Ends::CheckedAfter) return bound;
            return b.app("actionAll",
                         {std::move(bound),
                          b.app("igte", {b.app("idiv", {b.integer(1), b.app("isub", {b.integer(top), b.name("c")})}),
                                         b.integer(0)})});
        });
        b.def("tick", OpQualifier::Action, [top](B& b) {
            return b.app("actionAll",
                         {b.app("ilt", {b.name("c"), b.integer(top)}),
                          b.app("assign", {b.name("c"), b.app("iadd", {b.name("c"), b.integer(1)})}),
                          b.app("assign", {b.name("x"), b.name("x")}), b.app("assign", {b.name("y"), b.name("y")}),
                          b.app("assign", {b.name("k"), b.name("k")})});
        });
        b.def("step", OpQualifier::Action, [](B& b) { return b.app("actionAny", {b.name("apply"), b.name("tick")}); });
        parts.init = b.name("init");
        parts.step = b.name("step");
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    static ir::TavixEx keys(B& b) { return b.app("to", {b.integer(1), b.integer(2)}); }
    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
