// The slot compiler against the general evaluator (every fast path off) on the states of both
// corpora's models and the checker's test models at small sizes (differential.hpp says what is
// compared); and the expressions' edge cases the models do not reach.
#include "engine/checker/spec.hpp"
#include "engine/checker/tests/models/counters.hpp"
#include "engine/checker/tests/models/mutex.hpp"
#include "engine/checker/tests/models/parsed.hpp"
#include "engine/checker/tests/models/records_set_again.hpp"
#include "engine/checker/tests/models/tokens.hpp"
#include "engine/slots/program.hpp"
#include "engine/slots/tests/differential.hpp"
#include "engine/slots/tests/slots_test_support.hpp"
#include "testing/models/models.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace tavix::engine::slots::compiler_test {
namespace {

namespace models = tavix::testing::models;
namespace fixtures = tavix::engine::checker::testing_models;
using B = tavix::testing::ir::IrBuilder;
using tavix::testing::ir::ParsedSpec;

struct Case {
    std::string name;
    std::function<io::ParsedTavix()> spec;
    // The least share of compared evaluations the slot closures decide themselves (an answer, or a
    // leave where the general closure errs), in percent.
    int covered = 0;
};

template <typename F> std::function<io::ParsedTavix()> built(F f) {
    return [f] {
        B b;
        ParsedSpec parts = f(b);
        return fixtures::parsed(parts, b);
    };
}

using engine::ir::OpQualifier;
using engine::ir::TavixEx;

// Three processes that move through labels a, b, c, each step updating the maps and the list it
// reads: a chain of `set`s on one map, `put` of keys the map has not held (the layout widens),
// `replaceAt` twice on one list, a map assigned twice in one step (the second from the state's
// value), a `set` of a key the map lacks (an error), and guards on `pc[p]` and on `turn` that
// lead the alternatives. The same updates written in user operators' bodies (`relabel(pc, p, l)`,
// one calling another), their arguments computed first (a division by zero among them), a
// variable updated so twice in one step, and an operator's update of a value that is no state
// variable (`relabel(relabel(pc, ...), ...)`); and bindings led by guards of other forms, one
// erring.
ParsedSpec updates(B& b) {
    b.module("updates");
    for (const char* v : {"pc", "count", "log", "seen", "turn"}) b.var(v);
    b.def("relabel", OpQualifier::Def, {"m", "q", "l"}, [](B& b) {
        return b.app("set", {b.name("m"), b.name("q"), b.name("l")});
    });
    b.def("bump", OpQualifier::Def, {"m", "q"}, [](B& b) {
        TavixEx up =
            b.app("imod", {b.app("iadd", {b.app("get", {b.name("m"), b.name("q")}), b.integer(1)}), b.integer(3)});
        return b.app("relabel", {b.name("m"), b.name("q"), std::move(up)});
    });
    b.def("note", OpQualifier::Def, {"m", "k", "v"}, [](B& b) {
        return b.app("put", {b.name("m"), b.name("k"), b.name("v")});
    });
    b.def("relog", OpQualifier::Def, {"l", "i", "v"}, [](B& b) {
        return b.app("replaceAt", {b.name("l"), b.name("i"), b.name("v")});
    });
    const auto get = [&b](const char* v, TavixEx k) { return b.app("get", {b.name(v), std::move(k)}); };
    const auto p = [&b] { return b.name("p"); };
    const auto next_p = [&b] { return b.app("imod", {b.app("iadd", {b.name("p"), b.integer(1)}), b.integer(3)}); };
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto keep = [&b](const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto at = [&](const char* label) { return b.app("eq", {get("pc", p()), b.str(label)}); };
    const auto go = [&](const char* label) { return assign("pc", b.app("set", {b.name("pc"), p(), b.str(label)})); };
    const auto procs = [](B& b) { return b.app("to", {b.integer(0), b.integer(2)}); };
    b.def("init", OpQualifier::Action, [&](B& b) {
        const auto all = [&b, procs](TavixEx v) {
            return b.app("mapBy", {procs(b), b.lambda({"_"}, [v](B&) { return v; })});
        };
        return b.app("actionAll", {assign("pc", all(b.str("a"))), assign("count", all(b.integer(0))),
                                   assign("log", b.app("List", {b.integer(0), b.integer(0), b.integer(0)})),
                                   assign("seen", b.app("mapBy", {b.app("Set", {b.integer(0)}),
                                                                  b.lambda({"_"}, [](B& b) { return b.integer(0); })})),
                                   assign("turn", b.str("x"))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        TavixEx moves = b.nondet("p", procs, [&](B& b) {
            return b.app(
                "actionAny",
                {b.app("actionAll",
                       {at("a"), b.app("ilt", {get("count", p()), b.integer(2)}), go("b"),
                        assign("count", b.app("set", {b.app("set", {b.name("count"), p(),
                                                                    b.app("iadd", {get("count", p()), b.integer(1)})}),
                                                      next_p(), get("count", next_p())})),
                        keep("log"), keep("seen"), keep("turn")}),
                 b.app("actionAll",
                       {at("b"), go("c"),
                        assign("log", b.app("replaceAt", {b.app("replaceAt", {b.name("log"), p(), get("count", p())}),
                                                          b.integer(0), b.app("nth", {b.name("log"), p()})})),
                        assign("seen", b.app("put", {b.name("seen"), get("count", p()), p()})), keep("count"),
                        keep("turn")}),
                 b.app("actionAll",
                       {at("c"), go("a"), assign("count", b.app("set", {b.name("count"), p(), b.integer(0)})),
                        assign("count", b.app("set", {b.name("count"), next_p(), b.integer(1)})), keep("log"),
                        keep("seen"), keep("turn")}),
                 b.app("actionAll", {at("c"), b.app("eq", {b.app("nth", {b.name("log"), b.integer(0)}), b.integer(2)}),
                                     b.app("eq", {get("count", p()), b.integer(2)}),
                                     assign("seen", b.app("set", {b.name("seen"), b.integer(7), p()})), keep("pc"),
                                     keep("count"), keep("log"), keep("turn")}),
                 b.app("actionAll",
                       {at("a"), b.app("eq", {b.name("turn"), b.str("y")}),
                        assign("pc", b.app("relabel", {b.name("pc"), p(),
                                                       b.app("ite", {b.app("eq", {get("count", p()), b.integer(0)}),
                                                                     b.str("b"), b.str("c")})})),
                        assign("count", b.app("bump", {b.name("count"), p()})),
                        assign("seen", b.app("note", {b.name("seen"), get("count", p()), p()})), keep("log"),
                        keep("turn")}),
                 b.app("actionAll",
                       {at("b"), b.app("eq", {b.name("turn"), b.str("y")}),
                        assign("log", b.app("relog", {b.name("log"), p(),
                                                      b.app("idiv", {b.integer(6), b.app("isub", {get("count", p()),
                                                                                                  b.integer(1)})})})),
                        assign("count", b.app("bump", {b.name("count"), p()})),
                        assign("count", b.app("bump", {b.name("count"), next_p()})),
                        assign("pc", b.app("relabel", {b.app("relabel", {b.name("pc"), p(), b.str("c")}), next_p(),
                                                       get("pc", next_p())})),
                        keep("seen"), keep("turn")})});
        });
        const auto flip = [&](const char* from, const char* to) {
            return b.app("actionAll", {b.app("eq", {b.name("turn"), b.str(from)}), assign("turn", b.str(to)),
                                       keep("pc"), keep("count"), keep("log"), keep("seen")});
        };
        // Bindings whose bodies a guard of another form than `e == k` leads: one true for some
        // candidates, one false but where two counts reach 2, where it divides by zero.
        TavixEx led = b.nondet("q", procs, [&](B& b) {
            return b.app("actionAll", {b.app("ilt", {get("count", b.name("q")), b.integer(1)}),
                                       b.app("neq", {b.name("turn"), b.str("z")}), assign("turn", b.str("z")),
                                       keep("pc"), keep("count"), keep("log"), keep("seen")});
        });
        TavixEx errs = b.nondet("r", procs, [&](B& b) {
            TavixEx after = b.app("imod", {b.app("iadd", {b.name("r"), b.integer(1)}), b.integer(3)});
            TavixEx sum = b.app("iadd", {get("count", b.name("r")), get("count", std::move(after))});
            return b.app("actionAll",
                         {b.app("igt", {b.app("idiv", {b.integer(6), b.app("isub", {std::move(sum), b.integer(4)})}),
                                        b.integer(0)}),
                          keep("pc"), keep("count"), keep("log"), keep("seen"), keep("turn")});
        });
        return b.app("actionAny", {flip("x", "y"), std::move(moves), flip("y", "x"), std::move(led), std::move(errs)});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Three queues of messages (`Msg` and `Stop` of an integer each) and a count per queue,
// updated by lambdas: `setBy` appending a variant to a queue (lowered in place, the variant
// carried into the queue's tags), `setBy` after a `set` of the same key (its lambda reads what the
// `set` wrote), `ite` of a `setBy` and of the variable kept as the value assigned, a count set
// twice in one step (the second from the state's value), a `setBy` of a key the map lacks (an
// error), a queue that outgrows its node (a misfit that widens it) through a `let` of the
// update read and assigned (the assignment written in place), and invariants that read a
// queue through `matchVariant` and join lists of two capacities in an `ite`.
ParsedSpec lambda_updates(B& b) {
    b.module("lambdaUpdates");
    for (const char* v : {"q", "n", "t"}) b.var(v);
    const auto get = [&b](const char* v, TavixEx k) { return b.app("get", {b.name(v), std::move(k)}); };
    const auto p = [&b] { return b.name("p"); };
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto keep = [&b](const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto length = [&](TavixEx l) { return b.app("length", {std::move(l)}); };
    const auto msg = [&b](TavixEx v) { return b.app("variant", {b.str("Msg"), std::move(v)}); };
    const auto procs = [](B& b) { return b.app("to", {b.integer(0), b.integer(2)}); };
    const auto push = [&](TavixEx item) {
        return b.lambda({"l"}, [item](B& b) { return b.app("append", {b.name("l"), item}); });
    };
    b.def("init", OpQualifier::Action, [&](B& b) {
        const auto all = [&b, procs](TavixEx v) {
            return b.app("mapBy", {procs(b), b.lambda({"_"}, [v](B&) { return v; })});
        };
        return b.app("actionAll",
                     {assign("q", all(b.app("List", {}))), assign("n", all(b.integer(0))), assign("t", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        TavixEx moves = b.nondet("p", procs, [&](B& b) {
            const TavixEx counted = assign(
                "n",
                b.app("ite", {b.app("ilt", {get("n", p()), b.integer(2)}),
                              b.app("setBy",
                                    {b.name("n"), p(),
                                     b.lambda({"v"}, [](B& b) { return b.app("iadd", {b.name("v"), b.integer(1)}); })}),
                              b.name("n")}));
            return b.app(
                "actionAny",
                {b.app("actionAll",
                       {b.app("ilt", {length(get("q", p())), b.integer(2)}),
                        assign("q", b.app("setBy", {b.name("q"), p(), push(msg(get("n", p())))})), counted, keep("t")}),
                 b.app("actionAll",
                       {b.app("igt", {length(get("q", p())), b.integer(0)}),
                        assign("q", b.app("setBy", {b.app("set", {b.name("q"), p(), b.app("tail", {get("q", p())})}),
                                                    p(), push(b.app("variant", {b.str("Stop"), b.name("t")}))})),
                        keep("n"),
                        assign("t", b.app("ite", {b.app("ilt", {b.name("t"), b.integer(3)}),
                                                  b.app("iadd", {b.name("t"), b.integer(1)}), b.integer(0)}))}),
                 b.app("actionAll",
                       {b.app("eq", {b.name("t"), b.integer(3)}), b.app("igt", {get("n", p()), b.integer(0)}),
                        assign("n", b.app("set", {b.name("n"), p(), b.integer(0)})),
                        assign("n", b.app("setBy",
                                          {b.name("n"), p(),
                                           b.lambda({"v"},
                                                    [](B& b) { return b.app("isub", {b.name("v"), b.integer(1)}); })})),
                        keep("q"), keep("t")}),
                 b.app("actionAll",
                       {b.app("eq", {b.name("t"), b.integer(2)}), b.app("eq", {length(get("q", p())), b.integer(2)}),
                        b.let(
                            "r", OpQualifier::Val,
                            [&](B& b) {
                                return b.app("setBy", {b.name("q"), p(), push(msg(b.integer(0)))});
                            },
                            [&](B& b) {
                                return b.app("actionAll", {b.app("eq", {length(get("r", p())), b.integer(3)}),
                                                           assign("q", b.name("r")), keep("n"), keep("t")});
                            })}),
                 b.app("actionAll",
                       {b.app("eq", {b.name("t"), b.integer(1)}), b.app("eq", {get("n", p()), b.integer(2)}),
                        assign("n", b.app("setBy", {b.name("n"), b.integer(5),
                                                    b.lambda({"v"}, [](B& b) { return b.name("v"); })})),
                        keep("q"), keep("t")})});
        });
        return moves;
    });
    // The money in a queue: each message's integer, a stop's none.
    b.def("sent", OpQualifier::Val, [&](B& b) {
        return b.app("foldl",
                     {get("q", b.integer(0)), b.integer(0), b.lambda({"s", "m"}, [](B& b) {
                          return b.app("iadd", {b.name("s"),
                                                b.app("matchVariant",
                                                      {b.name("m"), b.str("Msg"),
                                                       b.lambda({"a"}, [](B& b) { return b.name("a"); }), b.str("Stop"),
                                                       b.lambda({"u"}, [](B& b) { return b.integer(0); })})});
                      })});
    });
    b.def("bounded", OpQualifier::Val, [&](B& b) { return b.app("ilte", {b.name("sent"), b.integer(6)}); });
    // Lists of two capacities joined: the shorter carried into the longer's words.
    b.def("joined", OpQualifier::Val, [&](B& b) {
        return b.app("ilte", {length(b.app("ite", {b.app("eq", {b.name("t"), b.integer(0)}),
                                                   b.app("append", {get("q", b.integer(1)), msg(b.integer(1))}),
                                                   get("q", b.integer(2))})),
                              b.integer(3)});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants = {b.name("bounded"), b.name("joined")};
    return spec;
}

// Two lists of pairs, one per process, appended to by `setBy` in place: the new pair reads the
// list it joins (its length, as the lambda's parameter is bound), up to four items each.
ParsedSpec list_appends(B& b) {
    b.module("listAppends");
    for (const char* v : {"q", "t"}) b.var(v);
    const auto get = [&b](TavixEx k) { return b.app("get", {b.name("q"), std::move(k)}); };
    const auto p = [&b] { return b.name("p"); };
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto keep = [&b](const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto length = [&b](TavixEx l) { return b.app("length", {std::move(l)}); };
    const auto procs = [](B& b) { return b.app("to", {b.integer(0), b.integer(1)}); };
    const auto push = [&b](TavixEx key, TavixEx first) {
        return b.app("setBy",
                     {b.name("q"), std::move(key), b.lambda({"l"}, [first](B& b) {
                          return b.app("append", {b.name("l"), b.app("Tup", {first, b.app("length", {b.name("l")})})});
                      })});
    };
    b.def("init", OpQualifier::Action, [&](B& b) {
        return b.app("actionAll",
                     {assign("q", b.app("mapBy", {procs(b), b.lambda({"_"}, [](B& b) { return b.app("List", {}); })})),
                      assign("t", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        return b.nondet("p", procs, [&](B& b) {
            return b.app("actionAny",
                         {b.app("actionAll", {b.app("ilt", {length(get(p())), b.integer(4)}),
                                              assign("q", push(p(), p())), keep("t")}),
                          b.app("actionAll", {b.app("ilt", {b.name("t"), b.integer(2)}),
                                              assign("t", b.app("iadd", {b.name("t"), b.integer(1)})), keep("q")})});
        });
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Lists of pairs, one per process, appended to and taken from the front in place, items of two
// words moved down: `set` of the key's `tail` written out, named by a `let` (as a receiver takes
// the head of its channel) and as a `setBy`'s lambda; at last the tail of an empty list (an error)
// in each form.
ParsedSpec list_tails(B& b) {
    b.module("listTails");
    for (const char* v : {"q", "t"}) b.var(v);
    const auto get = [&b](TavixEx k) { return b.app("get", {b.name("q"), std::move(k)}); };
    const auto p = [&b] { return b.name("p"); };
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto keep = [&b](const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto length = [&b](TavixEx l) { return b.app("length", {std::move(l)}); };
    const auto procs = [](B& b) { return b.app("to", {b.integer(0), b.integer(1)}); };
    const auto is_t = [&b](int v) { return b.app("eq", {b.name("t"), b.integer(v)}); };
    const auto filled = [&](bool any) {
        return any ? b.app("igt", {length(get(p())), b.integer(0)}) : b.app("eq", {length(get(p())), b.integer(0)});
    };
    // 0: written out; 1: named by a let; 2: a setBy.
    const auto taken = [&](int how) {
        if (how == 2)
            return assign("q", b.app("setBy", {b.name("q"), p(),
                                               b.lambda({"l"}, [](B& b) { return b.app("tail", {b.name("l")}); })}));
        const auto rest = [&](B& b) { return b.app("set", {b.name("q"), p(), b.app("tail", {get(p())})}); };
        if (how == 0) return assign("q", rest(b));
        return b.let("r", OpQualifier::Val, rest, [&](B& b) { return assign("q", b.name("r")); });
    };
    b.def("init", OpQualifier::Action, [&](B& b) {
        return b.app("actionAll",
                     {assign("q", b.app("mapBy", {procs(b), b.lambda({"_"}, [](B& b) { return b.app("List", {}); })})),
                      assign("t", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        return b.nondet("p", procs, [&](B& b) {
            const TavixEx pushed =
                b.app("setBy", {b.name("q"), p(), b.lambda({"l"}, [](B& b) {
                                    return b.app("append", {b.name("l"), b.app("Tup", {b.name("t"), b.name("p")})});
                                })});
            std::vector<TavixEx> moves = {b.app(
                "actionAll", {b.app("ilt", {length(get(p())), b.integer(3)}), assign("q", pushed),
                              assign("t", b.app("imod", {b.app("iadd", {b.name("t"), b.integer(1)}), b.integer(4)}))})};
            for (int how = 0; how < 3; ++how) {
                moves.push_back(b.app("actionAll", {is_t(how), filled(true), taken(how), keep("t")}));
                // The tail of an empty list, once the other process has pushed.
                moves.push_back(b.app("actionAll", {is_t(how + 1), b.app("eq", {p(), b.integer(1)}), filled(false),
                                                    taken(how), keep("t")}));
            }
            return b.app("actionAny", std::move(moves));
        });
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Two processes storing the parts of records chosen from a set (elements, their parts elements
// too) into a map of integers and a map of texts, and into a map keyed by records and tuples of
// them, each update in place, three steps in all; after them, a record whose integer part is a
// text: stored into the map of integers, it does not fit (a layout learnt from the first states
// widens to general values), and a `set` of a tuple key the map never held is an error.
ParsedSpec element_updates(B& b) {
    b.module("elementUpdates");
    for (const char* v : {"n", "t", "c", "votes"}) b.var(v);
    const auto procs = [](B& b) { return b.app("to", {b.integer(0), b.integer(1)}); };
    const auto rec = [](B& b, TavixEx k, const char* s) {
        return b.app("Rec", {b.str("k"), std::move(k), b.str("s"), b.str(s)});
    };
    const auto part = [](B& b, const char* f) { return b.app("field", {b.name("m"), b.str(f)}); };
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    b.def("init", OpQualifier::Action, [&](B& b) {
        const auto all = [&b, procs](TavixEx v) {
            return b.app("mapBy", {procs(b), b.lambda({"_"}, [v](B&) { return v; })});
        };
        return b.app("actionAll", {assign("n", all(b.integer(0))), assign("t", all(b.str("none"))),
                                   assign("c", b.integer(0)), assign("votes", b.app("Map", {}))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        return b.nondet("p", procs, [&](B& b) {
            const auto acc = [&b, part] { return b.app("Rec", {b.str("acc"), b.name("p"), b.str("s"), part(b, "s")}); };
            const auto pair = [&b, part](bool swapped) {
                return swapped ? b.app("Tup", {part(b, "s"), b.name("p")}) : b.app("Tup", {b.name("p"), part(b, "s")});
            };
            // 0: both puts; 1: kept; 2: `set` of a key never put.
            const auto votes = [&](int how) {
                if (how == 0)
                    return b.app("put",
                                 {b.app("put", {b.name("votes"), acc(), part(b, "k")}), pair(true), part(b, "k")});
                if (how == 1) return b.name("votes");
                return b.app("set", {b.name("votes"), pair(false), b.integer(0)});
            };
            const auto store = [&](TavixEx guard, TavixEx records, const char* op, TavixEx count, int how) {
                return b.nondet(
                    "m", [records](B&) { return records; },
                    [&](B& b) {
                        return b.app("actionAll",
                                     {guard, assign("n", b.app(op, {b.name("n"), b.name("p"), part(b, "k")})),
                                      assign("t", b.app("put", {b.name("t"), b.name("p"), part(b, "s")})),
                                      assign("c", count), assign("votes", votes(how))});
                    });
            };
            return b.app("actionAny", {store(b.app("ilt", {b.name("c"), b.integer(3)}),
                                             b.app("Set", {rec(b, b.integer(1), "a"), rec(b, b.integer(2), "b")}),
                                             "set", b.app("iadd", {b.name("c"), b.integer(1)}), 0),
                                       store(b.app("eq", {b.name("c"), b.integer(3)}),
                                             b.app("Set", {rec(b, b.str("z"), "c")}), "put", b.name("c"), 1),
                                       store(b.app("eq", {b.name("c"), b.integer(3)}),
                                             b.app("Set", {rec(b, b.integer(1), "a")}), "set", b.name("c"), 2)});
        });
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Variables kept (`x' = x`) side by side: a run of them among the first 64 variables, one whose
// variable was assigned before it in the same step (it copies the state's value over that
// assignment, as the general conjunct does), and a run that holds variables past the 64th, each
// beside an assignment that moves one of three counters.
ParsedSpec keeps(B& b) {
    b.module("keeps");
    std::vector<std::string> wide;
    for (int i = 0; i < 64; ++i) wide.push_back("w" + std::to_string(i));
    for (const char* v : {"a", "b", "c"}) b.var(v);
    for (const std::string& w : wide) b.var(w.c_str());
    const auto assign = [&b](const std::string& v, TavixEx e) {
        return b.app("assign", {b.name(v.c_str()), std::move(e)});
    };
    const auto keep = [&b](const std::string& v) { return b.app("assign", {b.name(v.c_str()), b.name(v.c_str())}); };
    const auto bump = [&b](const char* v) { return b.app("iadd", {b.name(v), b.integer(1)}); };
    const auto below = [&b](const char* v) { return b.app("ilt", {b.name(v), b.integer(2)}); };
    b.def("init", OpQualifier::Action, [&](B& b) {
        std::vector<TavixEx> all;
        for (const char* v : {"a", "b", "c"}) all.push_back(assign(v, b.integer(0)));
        for (const std::string& w : wide) all.push_back(assign(w, b.integer(0)));
        return b.app("actionAll", std::move(all));
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        // The keeps past the 64th variable in one run with b and c.
        std::vector<TavixEx> far{below("a"), assign("a", bump("a")), keep("b"), keep("c")};
        for (const std::string& w : wide) far.push_back(keep(w));
        // a and c kept in a run of their own; the wide ones each moved by nothing.
        std::vector<TavixEx> near{below("b"), keep("a"), keep("c"), assign("b", bump("b"))};
        for (const std::string& w : wide) near.push_back(assign(w, b.app("iadd", {b.name(w.c_str()), b.integer(0)})));
        // c assigned, then kept in a run with a and b.
        std::vector<TavixEx> again{below("c"), assign("c", bump("c")), keep("a"), keep("c"), keep("b")};
        for (const std::string& w : wide) again.push_back(assign(w, b.app("imul", {b.name(w.c_str()), b.integer(1)})));
        return b.app("actionAny", {b.app("actionAll", std::move(far)), b.app("actionAll", std::move(near)),
                                   b.app("actionAll", std::move(again))});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// A queue of records, a record holding a list and a list of integers, each assigned a value
// the slot closures write into the variable's own words: `append` of a record (the queue full at
// its third, so a layout learnt from the first states widens), an item removed by `concat` of
// two slices in a user operator (one removal past the end, a slice out of range: an error),
// `tail` (of an empty queue too: an error), `with` of a field, `Rec` of a field kept and a field
// appended to in a user operator's `ite`, a rotation by `concat` of a slice and a new list, a
// list taken from another variable's items, and a list assigned twice in one step (the second
// from the state's value).
ParsedSpec list_writes(B& b) {
    b.module("listWrites");
    for (const char* v : {"q", "r", "s"}) b.var(v);
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto keep = [&b](const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto length = [&b](TavixEx l) { return b.app("length", {std::move(l)}); };
    const auto n = [&b] { return b.app("field", {b.name("r"), b.str("n")}); };
    const auto notes = [&b] { return b.app("field", {b.name("r"), b.str("notes")}); };
    b.def("removeAt", OpQualifier::Def, {"l", "i"}, [](B& b) {
        return b.app("concat", {b.app("slice", {b.name("l"), b.integer(0), b.name("i")}),
                                b.app("slice", {b.name("l"), b.app("iadd", {b.name("i"), b.integer(1)}),
                                                b.app("length", {b.name("l")})})});
    });
    b.def("noted", OpQualifier::Def, {"x"}, [](B& b) {
        TavixEx held = b.app("field", {b.name("r"), b.str("notes")});
        return b.app(
            "ite", {b.app("ilt", {b.app("length", {held}), b.integer(2)}), b.app("append", {held, b.name("x")}), held});
    });
    b.def("init", OpQualifier::Action, [&](B& b) {
        return b.app("actionAll",
                     {assign("q", b.app("List", {})),
                      assign("r", b.app("Rec", {b.str("n"), b.integer(0), b.str("notes"), b.app("List", {})})),
                      assign("s", b.app("List", {b.integer(0), b.integer(1)}))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        const TavixEx item = b.app("Rec", {b.str("id"), n(), b.str("v"), b.app("imul", {n(), b.integer(2)})});
        const TavixEx send = b.app(
            "actionAll",
            {b.app("ilt", {n(), b.integer(4)}), assign("q", b.app("append", {b.name("q"), item})),
             assign("r", b.app("with", {b.name("r"), b.str("n"), b.app("iadd", {n(), b.integer(1)})})), keep("s")});
        const TavixEx drop = b.nondet(
            "i", [](B& b) { return b.app("indices", {b.name("q")}); },
            [&](B& b) {
                return b.app("actionAll",
                             {assign("q", b.app("removeAt", {b.name("q"), b.name("i")})), keep("r"), keep("s")});
            });
        // Past the end: `slice(q, length + 1, length)` is an error.
        const TavixEx drop_past = b.app(
            "actionAll", {b.app("eq", {n(), b.integer(3)}), b.app("igt", {length(b.name("q")), b.integer(0)}),
                          assign("q", b.app("removeAt", {b.name("q"), length(b.name("q"))})), keep("r"), keep("s")});
        // Once two were sent, `tail` of the queue as it is, empty too.
        const TavixEx take =
            b.app("actionAll",
                  {b.app("igte", {n(), b.integer(2)}), assign("q", b.app("tail", {b.name("q")})),
                   assign("r", b.app("Rec", {b.str("n"), n(), b.str("notes"), b.app("noted", {n()})})), keep("s")});
        const TavixEx rotate = b.app(
            "actionAll", {b.app("igt", {length(b.name("s")), b.integer(0)}),
                          assign("s", b.app("concat", {b.app("slice", {b.name("s"), b.integer(1), length(b.name("s"))}),
                                                       b.app("List", {n()})})),
                          keep("q"), keep("r")});
        const TavixEx grow =
            b.app("actionAll", {b.app("ilt", {length(b.name("s")), b.integer(4)}),
                                assign("s", b.app("append", {b.name("s"), n()})), keep("q"), keep("r")});
        const TavixEx copied =
            b.app("actionAll", {b.app("eq", {n(), b.integer(1)}), assign("s", notes()), keep("q"), keep("r")});
        const TavixEx twice =
            b.app("actionAll", {b.app("eq", {n(), b.integer(2)}), assign("s", b.app("append", {b.name("s"), n()})),
                                assign("s", b.app("tail", {b.name("s")})), keep("q"), keep("r")});
        return b.app("actionAny", {send, drop, drop_past, take, rotate, grow, copied, twice});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// A list cut into itself by `concat(slice(q, 0, k), slice(q, s, e))`: a removal (its end the
// length), a cut whose end is not the length, a prefix doubled (past the items held), a first
// slice past the length and one before 0 and a second past its end (errors), and a cut into
// another variable (no prefix in place); a `fold` over `filter(to(a, b), ..)` for ranges empty,
// of one and of several integers, and one over a set of the state; invariants filtering constant
// integers by a map's slot, where the map holds every key and where it lacks one (an error).
ParsedSpec kept_prefixes(B& b) {
    b.module("keptPrefixes");
    for (const char* v : {"q", "t", "n", "pc", "marks", "top", "sum"}) b.var(v);
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto keep = [&b](const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto length = [&b](const char* l) { return b.app("length", {b.name(l)}); };
    const auto slice = [&b](const char* l, TavixEx from, TavixEx to) {
        return b.app("slice", {b.name(l), std::move(from), std::move(to)});
    };
    const auto cut = [&](const char* l, TavixEx k, TavixEx from, TavixEx to) {
        return b.app("concat", {slice(l, b.integer(0), std::move(k)), slice(l, std::move(from), std::move(to))});
    };
    const auto at_n = [&b](int k) { return b.app("eq", {b.name("n"), b.integer(k)}); };
    const auto others = [&](std::vector<const char*> kept) {
        std::vector<TavixEx> parts;
        for (const char* v : kept) parts.push_back(keep(v));
        return parts;
    };
    const auto with_kept = [&](std::vector<TavixEx> parts, std::vector<const char*> kept) {
        for (TavixEx& k : others(std::move(kept))) parts.push_back(std::move(k));
        return b.app("actionAll", std::move(parts));
    };
    b.def("removeAt", OpQualifier::Def, {"l", "i"}, [](B& b) {
        return b.app("concat", {b.app("slice", {b.name("l"), b.integer(0), b.name("i")}),
                                b.app("slice", {b.name("l"), b.app("iadd", {b.name("i"), b.integer(1)}),
                                                b.app("length", {b.name("l")})})});
    });
    const auto labelled = [](B& b, int last) {
        return b.app("filter", {b.app("to", {b.integer(1), b.integer(last)}), b.lambda({"p"}, [](B& b) {
                                    return b.app("eq", {b.app("get", {b.name("pc"), b.name("p")}), b.str("b")});
                                })});
    };
    b.def("init", OpQualifier::Action, [&](B& b) {
        return b.app("actionAll",
                     {assign("q", b.app("List", {})), assign("t", b.app("List", {b.integer(7)})),
                      assign("n", b.integer(0)),
                      assign("pc", b.app("mapBy", {b.app("to", {b.integer(1), b.integer(3)}),
                                                   b.lambda({"_"}, [](B& b) { return b.str("a"); })})),
                      assign("marks", b.app("Set", {})), assign("top", b.integer(0)), assign("sum", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        const TavixEx later = b.lambda({"m", "k"}, [](B& b) {
            return b.app("ite", {b.app("igt", {b.name("k"), b.name("m")}), b.name("k"), b.name("m")});
        });
        const TavixEx even = b.lambda({"k"}, [](B& b) {
            return b.app("eq", {b.app("imod", {b.name("k"), b.integer(2)}), b.integer(0)});
        });
        const TavixEx send = with_kept(
            {b.app("ilt", {b.name("n"), b.integer(4)}), assign("q", b.app("append", {b.name("q"), b.name("n")})),
             assign("n", b.app("iadd", {b.name("n"), b.integer(1)})),
             assign("pc", b.app("set", {b.name("pc"),
                                        b.app("iadd", {b.app("imod", {b.name("n"), b.integer(3)}), b.integer(1)}),
                                        b.str("b")})),
             assign("marks", b.app("union", {b.name("marks"), b.app("Set", {b.name("n")})}))},
            {"t", "top", "sum"});
        const TavixEx drop = b.nondet(
            "i", [](B& b) { return b.app("indices", {b.name("q")}); },
            [&](B& b) {
                return with_kept({assign("q", b.app("removeAt", {b.name("q"), b.name("i")}))},
                                 {"t", "n", "pc", "marks", "top", "sum"});
            });
        const TavixEx second = with_kept({b.app("igte", {length("q"), b.integer(2)}),
                                          assign("q", cut("q", b.integer(0), b.integer(1), b.integer(2)))},
                                         {"t", "n", "pc", "marks", "top", "sum"});
        const TavixEx doubled = with_kept(
            {b.app("ilte", {length("q"), b.integer(2)}), assign("q", cut("q", length("q"), b.integer(0), length("q")))},
            {"t", "n", "pc", "marks", "top", "sum"});
        const TavixEx past = with_kept(
            {at_n(2), assign("q", cut("q", b.app("iadd", {length("q"), b.integer(1)}), b.integer(0), b.integer(0)))},
            {"t", "n", "pc", "marks", "top", "sum"});
        const TavixEx before = with_kept(
            {at_n(1), assign("q", cut("q", b.app("isub", {b.integer(0), b.integer(1)}), b.integer(0), b.integer(0)))},
            {"t", "n", "pc", "marks", "top", "sum"});
        const TavixEx beyond = with_kept({at_n(3), b.app("igt", {length("q"), b.integer(0)}),
                                          assign("q", b.app("removeAt", {b.name("q"), length("q")}))},
                                         {"t", "n", "pc", "marks", "top", "sum"});
        const TavixEx into = with_kept({b.app("igt", {length("q"), b.integer(0)}),
                                        assign("t", b.app("concat", {slice("q", b.integer(0), b.integer(1)),
                                                                     slice("t", b.integer(0), b.integer(1))}))},
                                       {"q", "n", "pc", "marks", "top", "sum"});
        const TavixEx folds =
            with_kept({assign("top", b.app("fold", {b.app("filter", {b.app("to", {length("q"), b.name("n")}), even}),
                                                    b.integer(0), later})),
                       assign("sum", b.app("fold", {b.name("marks"), b.integer(0),
                                                    b.lambda({"a", "k"},
                                                             [](B& b) {
                                                                 return b.app("iadd", {b.name("a"), b.name("k")});
                                                             })}))},
                      {"q", "t", "n", "pc", "marks"});
        return b.app("actionAny", {send, drop, second, doubled, past, before, beyond, into, folds});
    });
    b.def("fewLabelled", OpQualifier::Val, [&](B& b) {
        return b.app("ilte", {b.app("size", {labelled(b, 3)}), b.integer(3)});
    });
    b.def("lackingKey", OpQualifier::Val, [&](B& b) {
        return b.app("implies", {b.app("eq", {b.name("n"), b.integer(3)}),
                                 b.app("ilte", {b.app("size", {labelled(b, 4)}), b.integer(4)})});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants = {b.name("fewLabelled"), b.name("lackingKey")};
    return spec;
}

// Folds and quantifiers over filters of ranges and of constant sets, walked once: a fold whose
// step fails on a kept integer, whose initial value fails (kept integers and none), whose
// predicate fails after a step that fails first, one filtered by a state variable; `exists` and
// `forall` whose predicate cannot fail, and an `exists` whose predicate fails past the answer
// (at 2, the answer at 1: the filter's error, which a walk ending at the answer never meets).
ParsedSpec fused_folds(B& b) {
    using Body = std::function<TavixEx(B&)>;
    b.module("fusedFolds");
    for (const char* v : {"n", "w", "r"}) b.var(v);
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto keep = [&b](const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto range = [](int low) { return [low](B& b) { return b.app("to", {b.integer(low), b.name("n")}); }; };
    const auto fold = [](B& b, const Body& over, const Body& keep_if, const Body& init, const Body& step) {
        return b.app("fold",
                     {b.app("filter", {over(b), b.lambda({"k"}, keep_if)}), init(b), b.lambda({"m", "k"}, step)});
    };
    const Body later = [](B& b) {
        return b.app("ite", {b.app("igt", {b.name("k"), b.name("m")}), b.name("k"), b.name("m")});
    };
    const auto minus = [](B& b, TavixEx a, int by) { return b.app("isub", {std::move(a), b.integer(by)}); };
    const auto above = [](int low) { return [low](B& b) { return b.app("igt", {b.name("k"), b.integer(low)}); }; };
    b.def("init", OpQualifier::Action, [&](B& b) {
        return b.app("actionAll", {assign("n", b.integer(0)), assign("w", b.integer(0)), assign("r", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        // Each alternative asked at its own `w` (a failing one ends the step).
        int next = 0;
        const auto setting = [&](TavixEx value) {
            return b.app("actionAll", {b.app("eq", {b.name("w"), b.integer(next++)}), assign("r", std::move(value)),
                                       keep("n"), keep("w")});
        };
        const TavixEx tick =
            b.app("actionAll", {b.app("ilt", {b.name("n"), b.integer(4)}),
                                assign("n", b.app("iadd", {b.name("n"), b.integer(1)})), keep("w"), keep("r")});
        const TavixEx turn =
            b.app("actionAll", {b.app("ilt", {b.name("w"), b.integer(8)}),
                                assign("w", b.app("iadd", {b.name("w"), b.integer(1)})), keep("n"), keep("r")});
        const auto quantified = [&](const char* op, const Body& keep_if, const Body& ask) {
            return setting(b.app(
                "ite", {b.app(op, {b.app("filter", {range(1)(b), b.lambda({"k"}, keep_if)}), b.lambda({"k"}, ask)}),
                        b.integer(1), b.integer(2)}));
        };
        const Body odd = [](B& b) { return b.app("eq", {b.app("imod", {b.name("k"), b.integer(2)}), b.integer(1)}); };
        const TavixEx some = quantified("exists", above(1), odd);
        const TavixEx every = quantified("forall", above(0), [](B& b) {
            return b.app("ilt", {b.app("idiv", {b.integer(12), b.name("k")}), b.integer(12)});
        });
        const TavixEx past_answer = quantified(
            "exists",
            [&](B& b) {
                return b.app("igt", {b.app("idiv", {b.integer(6), minus(b, b.name("k"), 2)}), b.integer(-100)});
            },
            [](B& b) {
                return b.app("eq", {b.name("k"), b.integer(1)});
            });
        // The predicate is total; the step divides by `k - 2` (an error once 2 is kept).
        const TavixEx failing_step = setting(fold(
            b, range(0), above(0), [](B& b) { return b.integer(12); },
            [&](B& b) {
                return b.app("idiv", {b.name("m"), minus(b, b.name("k"), 2)});
            }));
        // The initial value divides by `n - 2`: none kept, and some.
        const Body failing_init = [&](B& b) { return b.app("idiv", {b.integer(1), minus(b, b.name("n"), 2)}); };
        const TavixEx failing_init_none = setting(fold(b, range(1), above(5), failing_init, later));
        const TavixEx failing_init_some = setting(fold(b, range(1), above(1), failing_init, later));
        // A constant set filtered by a state variable, summed onto one.
        const TavixEx by_state = setting(fold(
            b,
            [](B& b) {
                return b.app("Set", {b.integer(1), b.integer(2), b.integer(3)});
            },
            [](B& b) {
                return b.app("ilt", {b.name("k"), b.name("n")});
            },
            [](B& b) { return b.name("r"); },
            [](B& b) {
                return b.app("iadd", {b.name("m"), b.name("k")});
            }));
        // Neither proved: `6 / (k - 2) > -100` fails at 2; the step fails at 1, which it keeps.
        const TavixEx unproved = setting(fold(
            b, range(1),
            [&](B& b) {
                return b.app("igt", {b.app("idiv", {b.integer(6), minus(b, b.name("k"), 2)}), b.integer(-100)});
            },
            [](B& b) { return b.integer(1); },
            [&](B& b) {
                return b.app("idiv", {b.name("m"), minus(b, b.name("k"), 1)});
            }));
        return b.app("actionAny", {tick, turn, failing_step, failing_init_none, failing_init_some, by_state, unproved,
                                   some, every, past_answer});
    });
    b.def("bounded", OpQualifier::Val, [&](B& b) {
        return b.app("ilte", {fold(
                                  b, range(0),
                                  [](B& b) {
                                      return b.app("ilte", {b.name("k"), b.integer(2)});
                                  },
                                  [](B& b) { return b.integer(0); }, later),
                              b.integer(2)});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants = {b.name("bounded")};
    return spec;
}

// Processes 0..n (n counting 0, 1, 2) over a map of labels holding 0 and 1 only, their
// alternatives guarded by calls of a value operator (`at(p, "a")`, whose body compares `pc[p]`
// with its parameter): the guards on one process's label lead its alternatives together,
// process 2's has no key (an error), one
// guard's argument is computed (`at(p + 0, "b")`, the call evaluated as it is), and one
// operator's literal is on the left.
ParsedSpec called_guards(B& b) {
    b.module("calledGuards");
    b.var("pc");
    b.var("n");
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto keep = [&b](const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    b.def("at", OpQualifier::Def, {"q", "l"}, [](B& b) {
        return b.app("eq", {b.app("get", {b.name("pc"), b.name("q")}), b.name("l")});
    });
    b.def("isAt", OpQualifier::Def, {"l", "q"}, [](B& b) {
        return b.app("eq", {b.name("l"), b.app("get", {b.name("pc"), b.name("q")})});
    });
    b.def("init", OpQualifier::Action, [&](B& b) {
        return b.app("actionAll", {assign("pc", b.app("mapBy", {b.app("to", {b.integer(0), b.integer(1)}),
                                                                b.lambda({"_"}, [](B& b) { return b.str("a"); })})),
                                   assign("n", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        return b.nondet(
            "p",
            [](B& b) {
                return b.app("to", {b.integer(0), b.name("n")});
            },
            [&](B& b) {
                const auto go = [&](const char* label) {
                    return assign("pc", b.app("set", {b.name("pc"), b.name("p"), b.str(label)}));
                };
                const auto count = [&] {
                    return assign("n", b.app("imod", {b.app("iadd", {b.name("n"), b.integer(1)}), b.integer(3)}));
                };
                return b.app("actionAny",
                             {b.app("actionAll", {b.app("at", {b.name("p"), b.str("a")}), go("b"), count()}),
                              b.app("actionAll", {b.app("at", {b.name("p"), b.str("b")}), go("c"), keep("n")}),
                              b.app("actionAll", {b.app("isAt", {b.str("c"), b.name("p")}), go("a"), count()}),
                              b.app("actionAll", {b.app("at", {b.app("iadd", {b.name("p"), b.integer(0)}), b.str("b")}),
                                                  b.app("eq", {b.name("n"), b.integer(2)}), go("a"), keep("n")})});
            });
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Processes 0..2 moving through labels held in a list (`pc`) and a map (`h`), the step one binding
// over them whose alternatives are each led by a guard on the candidate's own item or slot: read
// in the state by the binding (an equality or a membership), an alternative none of whose
// candidates holds (the last of one process's, and a binding led by a membership of the item)
// passed over with its point; guards that are `or` and `and` of guards alone; a binding
// over 1..3, one past the map's keys (the general operator errs there); and invariants whose
// quantifiers' bodies lead with a part that reads nothing of the element, one over no element
// with a lead that errs, one whose lead errs on the first element.
ParsedSpec led_bindings(B& b) {
    b.module("ledBindings");
    for (const char* v : {"pc", "h", "n"}) b.var(v);
    auto nth = [](B& b, const char* var, TavixEx i) { return b.app("nth", {b.name(var), std::move(i)}); };
    auto get = [](B& b, const char* var, TavixEx k) { return b.app("get", {b.name(var), std::move(k)}); };
    auto keep = [](B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); };
    b.def("init", OpQualifier::Action, [](B& b) {
        return b.app(
            "actionAll",
            {b.app("assign", {b.name("pc"), b.app("List", {b.integer(0), b.integer(0), b.integer(0)})}),
             b.app("assign", {b.name("h"), b.app("mapBy", {b.app("to", {b.integer(0), b.integer(2)}),
                                                           b.lambda({"_"}, [](B& b) { return b.str("a"); })})}),
             b.app("assign", {b.name("n"), b.integer(0)})});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        auto p = [](B& b) { return b.name("p"); };
        auto at = [=](B& b, std::int64_t v) { return b.app("eq", {nth(b, "pc", p(b)), b.integer(v)}); };
        auto relabel = [=](B& b, std::int64_t v) {
            return b.app("assign", {b.name("pc"), b.app("replaceAt", {b.name("pc"), p(b), b.integer(v)})});
        };
        auto count = [](B& b) {
            return b.app("assign",
                         {b.name("n"), b.app("imod", {b.app("iadd", {b.name("n"), b.integer(1)}), b.integer(5)})});
        };
        TavixEx processes = b.nondet(
            "p",
            [](B& b) {
                return b.app("to", {b.integer(0), b.integer(2)});
            },
            [=](B& b) {
                return b.app(
                    "actionAny",
                    {b.app("actionAll", {at(b, 0), relabel(b, 1), keep(b, "h"), count(b)}),
                     b.app("actionAll", {at(b, 1),
                                         b.app("or", {b.app("eq", {get(b, "h", p(b)), b.str("a")}),
                                                      b.app("ilt", {b.name("n"), b.integer(2)})}),
                                         relabel(b, 2),
                                         b.app("assign", {b.name("h"), b.app("set", {b.name("h"), p(b), b.str("b")})}),
                                         keep(b, "n")}),
                     b.app("actionAll", {at(b, 2),
                                         b.app("and", {b.app("ilt", {b.name("n"), b.integer(4)}),
                                                       b.app("eq", {get(b, "h", p(b)), b.str("b")})}),
                                         relabel(b, 0), keep(b, "h"), keep(b, "n")}),
                     b.app("actionAll",
                           {b.app("eq", {get(b, "h", p(b)), b.str("c")}), keep(b, "pc"), keep(b, "h"), keep(b, "n")}),
                     b.app("actionAll", {at(b, 7), keep(b, "pc"), keep(b, "h"), keep(b, "n")}),
                     b.app("actionAll",
                           {b.app("contains", {b.app("Set", {b.integer(1), b.integer(7)}), nth(b, "pc", p(b))}),
                            b.app("ilt", {b.name("n"), b.integer(3)}), relabel(b, 0), keep(b, "h"), count(b)})});
            });
        // Led by a membership of the item that no candidate's holds: passed over.
        TavixEx outside = b.nondet(
            "q",
            [](B& b) {
                return b.app("to", {b.integer(0), b.integer(2)});
            },
            [=](B& b) {
                return b.app("actionAll", {b.app("contains", {b.app("Set", {b.integer(5), b.integer(6)}),
                                                              nth(b, "pc", b.name("q"))}),
                                           keep(b, "pc"), keep(b, "h"), b.app("assign", {b.name("n"), b.integer(0)})});
            });
        TavixEx past =
            b.app("actionAll", {b.app("eq", {b.name("n"), b.integer(4)}),
                                b.nondet(
                                    "q",
                                    [](B& b) {
                                        return b.app("to", {b.integer(1), b.integer(3)});
                                    },
                                    [=](B& b) {
                                        return b.app("actionAll", {b.app("eq", {get(b, "h", b.name("q")), b.str("b")}),
                                                                   keep(b, "pc"), keep(b, "h"),
                                                                   b.app("assign", {b.name("n"), b.integer(0)})});
                                    })});
        return b.app("actionAny", {std::move(processes), std::move(outside), std::move(past)});
    });
    auto k = [](B& b) { return b.name("k"); };
    // Not two processes at 2 while n is 3 (or the first of them while n is 1).
    b.def("quiet", OpQualifier::Val, [=](B& b) {
        return b.app("forall", {b.app("to", {b.integer(0), b.integer(2)}), b.lambda({"k"}, [=](B& b) {
                                    return b.app("not", {b.app("and", {b.app("eq", {b.name("n"), b.integer(3)}),
                                                                       b.app("eq", {nth(b, "pc", k(b)), b.integer(2)}),
                                                                       b.app("eq", {get(b, "h", k(b)), b.str("a")})})});
                                })});
    });
    b.def("some", OpQualifier::Val, [=](B& b) {
        return b.app("or", {b.app("exists", {b.app("to", {b.integer(0), b.integer(2)}),
                                             b.lambda({"k"},
                                                      [=](B& b) {
                                                          return b.app("or",
                                                                       {b.app("ilt", {b.name("n"), b.integer(2)}),
                                                                        b.app("eq", {get(b, "h", k(b)), b.str("b")})});
                                                      })}),
                            b.app("forall", {b.app("to", {b.integer(0), b.integer(2)}), b.lambda({"k"}, [=](B& b) {
                                                 return b.app("implies",
                                                              {b.app("igt", {b.name("n"), b.integer(3)}),
                                                               b.app("eq", {nth(b, "pc", k(b)), b.integer(0)})});
                                             })})});
    });
    // Over no element the lead is never evaluated (it errs where n is 0); over 0..2 it errs first.
    b.def("erring", OpQualifier::Val, [=](B& b) {
        auto body = [=](B& b) {
            return b.app("and", {b.app("eq", {b.app("idiv", {b.integer(4), b.name("n")}), b.integer(1)}),
                                 b.app("eq", {nth(b, "pc", k(b)), b.integer(1)})});
        };
        return b.app(
            "or",
            {b.app("exists", {b.app("to", {b.integer(1), b.integer(0)}), b.lambda({"k"}, body)}),
             b.app("not", {b.app("exists", {b.app("to", {b.integer(0), b.integer(2)}), b.lambda({"k"}, body)})})});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants = {b.name("quiet"), b.name("some"), b.name("erring")};
    return spec;
}

// Nested quantifiers over the processes whose inner bodies lead with a part that reads only the
// outer element (known where the inner loop is reached): the rest is a test of a map's slot, its
// negation, a disjunct after a false lead, a membership negated, and a key past the map's (the
// general operator errs there, where the lead lets the body reach it).
ParsedSpec known_leads(B& b) {
    ParsedSpec spec = led_bindings(b);
    auto get = [](B& b, const char* var, TavixEx k) { return b.app("get", {b.name(var), std::move(k)}); };
    auto over = [](B& b, std::int64_t last, const char* x, auto body) {
        return b.app("forall", {b.app("to", {b.integer(0), b.integer(last)}), b.lambda({x}, body)});
    };
    auto pairs = [=](B& b, std::int64_t last, const char* first, const char* other) {
        return over(b, 2, "k", [=](B& b) {
            return over(b, last, "j", [=](B& b) {
                return b.app("not", {b.app("and", {b.app("eq", {get(b, "h", b.name("k")), b.str(first)}),
                                                   b.app("eq", {get(b, "h", b.name("j")), b.str(other)})})});
            });
        });
    };
    b.def("apart", OpQualifier::Val, [=](B& b) { return pairs(b, 2, "b", "c"); });
    b.def("apartPast", OpQualifier::Val, [=](B& b) { return pairs(b, 3, "b", "a"); });
    b.def("reached", OpQualifier::Val, [=](B& b) {
        return b.app("exists",
                     {b.app("to", {b.integer(0), b.integer(2)}), b.lambda({"k"}, [=](B& b) {
                          return b.app("exists",
                                       {b.app("to", {b.integer(0), b.integer(2)}), b.lambda({"j"}, [=](B& b) {
                                            return b.app(
                                                "or",
                                                {b.app("eq", {get(b, "h", b.name("k")), b.str("c")}),
                                                 b.app("not", {b.app("eq", {get(b, "h", b.name("j")), b.str("a")})})});
                                        })});
                      })});
    });
    b.def("outside", OpQualifier::Val, [=](B& b) {
        return over(b, 2, "k", [=](B& b) {
            return over(b, 2, "j", [=](B& b) {
                return b.app("implies", {b.app("eq", {get(b, "h", b.name("k")), b.str("b")}),
                                         b.app("not", {b.app("contains", {b.app("Set", {b.str("c"), b.str("d")}),
                                                                          get(b, "h", b.name("j"))})})});
            });
        });
    });
    for (const char* name : {"apart", "apartPast", "reached", "outside"}) spec.invariants.push_back(b.name(name));
    return spec;
}

// Bindings whose alternatives are scopes of a computed name (`let l = nth(lv, p - 1) in ...`):
// led by a test of the candidate's map slot that does not read the name (the binding tests it
// before it enters the scope), or by a guard on the name itself (which only the scope can
// answer, the name computed anew per candidate).
ParsedSpec scoped_leads(B& b) {
    b.module("scopedLeads");
    for (const char* v : {"pc", "lv", "n"}) b.var(v);
    auto keep = [](B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); };
    b.def("init", OpQualifier::Action, [](B& b) {
        return b.app(
            "actionAll",
            {b.app("assign", {b.name("pc"), b.app("mapBy", {b.app("to", {b.integer(1), b.integer(3)}),
                                                            b.lambda({"_"}, [](B& b) { return b.integer(0); })})}),
             b.app("assign", {b.name("lv"), b.app("List", {b.integer(0), b.integer(0), b.integer(0)})}),
             b.app("assign", {b.name("n"), b.integer(0)})});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        auto at = [](B& b, std::int64_t v) {
            return b.app("eq", {b.app("get", {b.name("pc"), b.name("p")}), b.integer(v)});
        };
        auto go = [](B& b, std::int64_t v) {
            return b.app("assign", {b.name("pc"), b.app("set", {b.name("pc"), b.name("p"), b.integer(v)})});
        };
        auto scoped = [](B& b, const B::Body& body) {
            return b.let(
                "l", OpQualifier::Val,
                [](B& b) {
                    return b.app("nth", {b.name("lv"), b.app("isub", {b.name("p"), b.integer(1)})});
                },
                body);
        };
        return b.nondet(
            "p",
            [](B& b) {
                return b.app("to", {b.integer(1), b.integer(3)});
            },
            [=](B& b) {
                return b.app(
                    "actionAny",
                    {scoped(b,
                            [=](B& b) {
                                return b.app(
                                    "actionAll",
                                    {at(b, 0), b.app("ilt", {b.name("l"), b.integer(2)}), go(b, 1),
                                     b.app("assign", {b.name("lv"),
                                                      b.app("replaceAt",
                                                            {b.name("lv"), b.app("isub", {b.name("p"), b.integer(1)}),
                                                             b.app("iadd", {b.name("l"), b.integer(1)})})}),
                                     keep(b, "n")});
                            }),
                     scoped(b,
                            [=](B& b) {
                                return b.app(
                                    "actionAll",
                                    {b.app("ilt", {b.name("l"), b.integer(1)}), go(b, 2), keep(b, "lv"),
                                     b.app("assign",
                                           {b.name("n"), b.app("imod", {b.app("iadd", {b.name("n"), b.integer(1)}),
                                                                        b.integer(3)})})});
                            }),
                     scoped(b, [=](B& b) {
                         return b.app("actionAll", {at(b, 1),
                                                    b.app("or", {b.app("igt", {b.name("l"), b.integer(1)}),
                                                                 b.app("eq", {b.name("n"), b.integer(0)})}),
                                                    go(b, 0), keep(b, "lv"), keep(b, "n")});
                     })});
            });
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Records holding sets assigned whole, their masks built in the step (`union` with the
// counter's element, `exclude` of an older one) over another list than the node's: each new
// integer an element the node's list lacks when the code is made, so its list grows as the search
// goes (a record whose set takes a new element does not fit, then does), and the counter runs
// past the 64th element, so a mask takes a word the node lacks. A record inside the record, a
// field that stays empty, and a record whose mask is the state's own.
ParsedSpec record_sets(B& b) {
    b.module("record_sets");
    for (const char* v : {"n", "dir", "copy"}) b.var(v);
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto f = [&b](TavixEx r, const char* name) { return b.app("field", {std::move(r), b.str(name)}); };
    const auto one = [&b](TavixEx e) { return b.app("Set", {std::move(e)}); };
    const auto dir = [&](TavixEx held, TavixEx few, TavixEx last) {
        return b.app("Rec", {b.str("held"), std::move(held), b.str("inner"),
                             b.app("Rec", {b.str("few"), std::move(few), b.str("last"), std::move(last)}),
                             b.str("none"), b.app("Set", {})});
    };
    b.def("init", OpQualifier::Action, [&](B& b) {
        return b.app("actionAll",
                     {assign("n", b.integer(0)), assign("dir", dir(b.app("Set", {}), b.app("Set", {}), b.integer(0))),
                      assign("copy", b.app("Rec", {b.str("s"), b.app("Set", {}), b.str("k"), b.integer(0)}))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        const TavixEx held = f(b.name("dir"), "held");
        const TavixEx few = f(f(b.name("dir"), "inner"), "few");
        // Every counter's element kept; only the last two in the inner record's set.
        TavixEx grow =
            b.app("actionAll",
                  {b.app("ilt", {b.name("n"), b.integer(80)}), assign("n", b.app("iadd", {b.name("n"), b.integer(1)})),
                   assign("dir", dir(b.app("union", {held, one(b.name("n"))}),
                                     b.app("exclude", {b.app("union", {few, one(b.name("n"))}),
                                                       one(b.app("isub", {b.name("n"), b.integer(2)}))}),
                                     b.name("n"))),
                   assign("copy", b.app("Rec", {b.str("s"), held, b.str("k"), b.name("n")}))});
        // The record stored again from its own mask and a built one of two elements.
        TavixEx again =
            b.app("actionAll",
                  {b.app("ilt", {b.integer(75), b.name("n")}), assign("n", b.name("n")),
                   assign("dir", dir(held, b.app("Set", {b.name("n"), b.integer(3)}), b.integer(0))),
                   assign("copy", b.app("Rec", {b.str("s"), f(b.name("copy"), "s"), b.str("k"), b.integer(1)}))});
        return b.app("actionAny", {std::move(grow), std::move(again)});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Bindings led by an integer comparison of the candidate, or of its field, with a value that reads
// no candidate (`b > hi[a]`, `m.bal >= hi[a]`, `hi[a] < k` over a range), or by a guard that reads
// no candidate at all: over sets of integers and of records that grow as the search goes. With
// `erring`, a text joins the integers and a record without the field joins the records once some
// counter is high: there the comparison errs on one candidate, after others passed; and the
// guard reads a key the map lacks.
ParsedSpec compared_leads(B& b, bool erring) {
    b.module(erring ? "comparedLeadsErring" : "comparedLeads");
    for (const char* v : {"hi", "s", "r"}) b.var(v);
    auto keep = [](B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); };
    auto get = [](B& b, const char* var, const char* key) { return b.app("get", {b.name(var), b.name(key)}); };
    auto bal = [](B& b) { return b.app("field", {b.name("m"), b.str("bal")}); };
    auto just = [](B& b, TavixEx e) { return b.app("Set", {std::move(e)}); };
    auto rec = [](B& b, TavixEx bal, const char* v) {
        return b.app("Rec", {b.str("bal"), std::move(bal), b.str("v"), b.str(v)});
    };
    b.def("note", OpQualifier::Action, {"k", "x"}, [=](B& b) {
        return b.app("actionAll",
                     {b.app("ilte", {get(b, "hi", "k"), b.integer(0)}),
                      b.app("assign", {b.name("r"), b.app("union", {b.name("r"), just(b, rec(b, b.name("x"), "n"))})}),
                      keep(b, "hi"), keep(b, "s")});
    });
    b.def("raise", OpQualifier::Action, {"k", "x"}, [=](B& b) {
        return b.app("actionAll",
                     {b.app("ilt", {get(b, "hi", "k"), b.name("x")}),
                      b.app("assign", {b.name("hi"), b.app("set", {b.name("hi"), b.name("k"), b.name("x")})}),
                      keep(b, "s"), keep(b, "r")});
    });
    b.def("init", OpQualifier::Action, [=](B& b) {
        return b.app(
            "actionAll",
            {b.app("assign", {b.name("hi"), b.app("mapBy", {b.app("to", {b.integer(1), b.integer(2)}),
                                                            b.lambda({"_"}, [](B& b) { return b.integer(-1); })})}),
             b.app("assign", {b.name("s"), b.app("Set", {b.integer(0)})}),
             b.app("assign", {b.name("r"), just(b, rec(b, b.integer(0), "x"))})});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        auto acceptors = [](B& b) { return b.app("to", {b.integer(1), b.integer(2)}); };
        // A new integer, from a range led by `hi[a] < k` (the candidate on the right).
        TavixEx grow = b.nondet("a", acceptors, [=](B& b) {
            return b.nondet(
                "k",
                [](B& b) {
                    return b.app("to", {b.integer(0), b.integer(3)});
                },
                [=](B& b) {
                    return b.app("actionAll",
                                 {b.app("ilt", {get(b, "hi", "a"), b.name("k")}),
                                  b.app("not", {b.app("contains", {b.name("s"), b.name("k")})}),
                                  b.app("assign", {b.name("s"), b.app("union", {b.name("s"), just(b, b.name("k"))})}),
                                  keep(b, "hi"), keep(b, "r")});
                });
        });
        // Joins: `b > hi[a]` over the integers, each sending a record.
        TavixEx join = b.nondet("a", acceptors, [=](B& b) {
            return b.nondet(
                "c", [](B& b) { return b.name("s"); },
                [=](B& b) {
                    return b.app(
                        "actionAll",
                        {b.app("igt", {b.name("c"), get(b, "hi", "a")}),
                         b.app("assign", {b.name("hi"), b.app("set", {b.name("hi"), b.name("a"), b.name("c")})}),
                         b.app("assign",
                               {b.name("r"), b.app("union", {b.name("r"), just(b, rec(b, b.name("c"), "y"))})}),
                         keep(b, "s")});
                });
        });
        // Votes: `m.bal >= hi[a]` over the records.
        TavixEx vote = b.nondet("a", acceptors, [=](B& b) {
            return b.nondet(
                "m", [](B& b) { return b.name("r"); },
                [=](B& b) {
                    return b.app("actionAll",
                                 {b.app("igte", {bal(b), get(b, "hi", "a")}),
                                  b.app("not", {b.app("eq", {bal(b), get(b, "hi", "a")})}),
                                  b.app("assign", {b.name("hi"), b.app("set", {b.name("hi"), b.name("a"), bal(b)})}),
                                  keep(b, "s"), keep(b, "r")});
                });
        });
        // Led by a guard that reads no candidate (`size(r) < 3`, and with `erring` `hi[size(s)] > 0`,
        // whose key is absent once `s` holds three).
        TavixEx more = b.nondet(
            "c", [](B& b) { return b.name("s"); },
            [=](B& b) {
                TavixEx lead =
                    erring ? b.app("igt", {b.app("get", {b.name("hi"), b.app("size", {b.name("s")})}), b.integer(-2)})
                           : b.app("ilt", {b.app("size", {b.name("r")}), b.integer(3)});
                return b.app(
                    "actionAll",
                    {std::move(lead),
                     b.app("assign", {b.name("r"), b.app("union", {b.name("r"), just(b, rec(b, b.name("c"), "z"))})}),
                     keep(b, "hi"), keep(b, "s")});
            });
        // Calls of action definitions under a binding of `c`: one led by a guard that reads only the
        // parameter given `a`, one by a guard that reads the parameter given the candidate.
        TavixEx called = b.nondet("a", acceptors, [](B& b) {
            auto over = [](B& b, const char* name, const char* op) {
                return b.nondet(
                    name, [](B& b) { return b.name("s"); },
                    [name, op](B& b) {
                        return b.app(op, {b.name("a"), b.name(name)});
                    });
            };
            return b.app("actionAny", {over(b, "c", "note"), over(b, "d", "raise")});
        });
        std::vector<TavixEx> all{std::move(grow), std::move(join), std::move(vote), std::move(more), std::move(called)};
        if (erring) {
            // A text among the integers, a record without `bal` among the records.
            auto high = [](B& b, std::int64_t key) {
                return b.app("igte", {b.app("get", {b.name("hi"), b.integer(key)}), b.integer(2)});
            };
            all.push_back(
                b.app("actionAll", {high(b, 1), b.app("not", {b.app("contains", {b.name("s"), b.str("t")})}),
                                    b.app("assign", {b.name("s"), b.app("union", {b.name("s"), just(b, b.str("t"))})}),
                                    keep(b, "hi"), keep(b, "r")}));
            all.push_back(b.app(
                "actionAll",
                {high(b, 2),
                 b.app("assign",
                       {b.name("r"), b.app("union", {b.name("r"), just(b, b.app("Rec", {b.str("v"), b.str("z")}))})}),
                 keep(b, "hi"), keep(b, "s")}));
        }
        return b.app("actionAny", std::move(all));
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// An `actionAny` of bindings over one range, each led by a test of the same map slot at the
// candidate (`pc[p] == 0`, `pc[p] == 1`, ...): those no candidate passes are passed over at once,
// a run of them ended by one led otherwise (a membership, which the shared words do not answer)
// or by the last alternative, itself never passed (its point then left past its last value).
ParsedSpec same_slot_leads(B& b) {
    b.module("sameSlotLeads");
    for (const char* v : {"pc", "n"}) b.var(v);
    auto keep = [](B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); };
    b.def("init", OpQualifier::Action, [](B& b) {
        return b.app(
            "actionAll",
            {b.app("assign", {b.name("pc"), b.app("mapBy", {b.app("to", {b.integer(1), b.integer(3)}),
                                                            b.lambda({"_"}, [](B& b) { return b.integer(0); })})}),
             b.app("assign", {b.name("n"), b.integer(0)})});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        auto slot = [](B& b) { return b.app("get", {b.name("pc"), b.name("p")}); };
        auto go = [](B& b, std::int64_t v) {
            return b.app("assign", {b.name("pc"), b.app("set", {b.name("pc"), b.name("p"), b.integer(v)})});
        };
        auto n_to = [](B& b, TavixEx v) { return b.app("assign", {b.name("n"), std::move(v)}); };
        // `\E p \in 1..3: lead /\ rest`.
        auto each = [](B& b, const B::Body& body) {
            return b.nondet(
                "p",
                [](B& b) {
                    return b.app("to", {b.integer(1), b.integer(3)});
                },
                body);
        };
        auto at = [=](B& b, std::int64_t v, std::function<std::vector<TavixEx>(B&)> rest) {
            return each(b, [=](B& b) {
                std::vector<TavixEx> all;
                all.push_back(b.app("eq", {slot(b), b.integer(v)}));
                for (TavixEx& e : rest(b)) all.push_back(std::move(e));
                return b.app("actionAll", std::move(all));
            });
        };
        std::vector<TavixEx> alternatives;
        alternatives.push_back(at(b, 0, [=](B& b) {
            std::vector<TavixEx> r;
            r.push_back(go(b, 1));
            r.push_back(n_to(b, b.app("imod", {b.app("iadd", {b.name("n"), b.integer(1)}), b.integer(4)})));
            return r;
        }));
        alternatives.push_back(at(b, 1, [=](B& b) {
            std::vector<TavixEx> r;
            r.push_back(go(b, 2));
            r.push_back(keep(b, "n"));
            return r;
        }));
        alternatives.push_back(at(b, 4, [=](B& b) {
            std::vector<TavixEx> r;
            r.push_back(keep(b, "pc"));
            r.push_back(keep(b, "n"));
            return r;
        }));
        alternatives.push_back(each(b, [=](B& b) {
            return b.app("actionAll", {b.app("contains", {b.app("Set", {b.integer(2), b.integer(5)}), slot(b)}),
                                       b.app("ilt", {b.name("n"), b.integer(2)}), go(b, 3), keep(b, "n")});
        }));
        alternatives.push_back(at(b, 3, [=](B& b) {
            std::vector<TavixEx> r;
            r.push_back(go(b, 0));
            r.push_back(keep(b, "n"));
            return r;
        }));
        alternatives.push_back(at(b, 2, [=](B& b) {
            std::vector<TavixEx> r;
            r.push_back(b.app("not", {b.app("ilt", {b.name("n"), b.integer(2)})}));
            r.push_back(go(b, 0));
            r.push_back(n_to(b, b.integer(0)));
            return r;
        }));
        for (const std::int64_t never : {6, 7, 8})
            alternatives.push_back(at(b, never, [=](B& b) {
                std::vector<TavixEx> r;
                r.push_back(keep(b, "pc"));
                r.push_back(keep(b, "n"));
                return r;
            }));
        return b.app("actionAny", std::move(alternatives));
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Records in a map's slots and a list's items updated a field or two at a time
// (`rs.set(p, rs[p].with(a, ...).with(b, ...))`, `replaceAt` of `nth`), a field's new value read
// from the state's record, one update of a field the record lacks, and a `put` whose read of the
// record errs (the key absent).
ParsedSpec field_updates(B& b) {
    b.module("fieldUpdates");
    for (const char* v : {"rs", "ls"}) b.var(v);
    auto rec = [](B& b, std::int64_t a, const char* t) {
        return b.app("Rec", {b.str("a"), b.integer(a), b.str("b"), b.str(t)});
    };
    auto keep = [](B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); };
    b.def("init", OpQualifier::Action, [=](B& b) {
        return b.app(
            "actionAll",
            {b.app("assign", {b.name("rs"), b.app("mapBy", {b.app("to", {b.integer(0), b.integer(1)}),
                                                            b.lambda({"_"}, [=](B& b) { return rec(b, 0, "x"); })})}),
             b.app("assign", {b.name("ls"), b.app("List", {rec(b, 0, "x"), rec(b, 1, "x")})})});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        auto at = [](B& b) { return b.app("get", {b.name("rs"), b.name("p")}); };
        auto item = [](B& b) { return b.app("nth", {b.name("ls"), b.name("p")}); };
        TavixEx each = b.nondet(
            "p",
            [](B& b) {
                return b.app("to", {b.integer(0), b.integer(1)});
            },
            [=](B& b) {
                TavixEx counted =
                    b.app("with", {b.app("with", {at(b), b.str("a"),
                                                  b.app("iadd", {b.app("field", {at(b), b.str("a")}), b.integer(1)})}),
                                   b.str("b"), b.str("y")});
                return b.app(
                    "actionAny",
                    {b.app("actionAll", {b.app("ilt", {b.app("field", {at(b), b.str("a")}), b.integer(2)}),
                                         b.app("assign", {b.name("rs"), b.app("set", {b.name("rs"), b.name("p"),
                                                                                      std::move(counted)})}),
                                         keep(b, "ls")}),
                     b.app("actionAll",
                           {b.app("eq", {b.app("field", {item(b), b.str("b")}), b.str("x")}),
                            b.app("assign", {b.name("ls"),
                                             b.app("replaceAt", {b.name("ls"), b.name("p"),
                                                                 b.app("with", {item(b), b.str("b"), b.str("z")})})}),
                            keep(b, "rs")}),
                     b.app("actionAll",
                           {b.app("eq", {b.app("field", {at(b), b.str("a")}), b.integer(2)}),
                            b.app("assign",
                                  {b.name("rs"), b.app("set", {b.name("rs"), b.name("p"),
                                                               b.app("with", {at(b), b.str("c"), b.integer(1)})})}),
                            keep(b, "ls")})});
            });
        TavixEx absent = b.app(
            "actionAll",
            {b.app("eq", {b.app("field", {b.app("get", {b.name("rs"), b.integer(1)}), b.str("a")}), b.integer(2)}),
             b.app("assign", {b.name("rs"), b.app("put", {b.name("rs"), b.integer(2),
                                                          b.app("with", {b.app("get", {b.name("rs"), b.integer(2)}),
                                                                         b.str("a"), b.integer(0)})})}),
             keep(b, "ls")});
        return b.app("actionAny", {std::move(each), std::move(absent)});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Parts of chosen elements stored into a map of integers and a map of texts, each store kept per
// element: a tuple's items, a record's field that one of the set's records lacks (an error), an
// element stored whole, a key the maps lack (`set`: an error; `put`: a misfit that widens the map),
// and after six steps a tuple whose first item is a text, stored into the map of integers (a
// value of another kind: a misfit that widens it).
ParsedSpec element_part_edges(B& b) {
    b.module("elementPartEdges");
    for (const char* v : {"n", "t", "c"}) b.var(v);
    const auto keys = [](B& b) { return b.app("to", {b.integer(0), b.integer(1)}); };
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto item = [&b](int i) { return b.app("item", {b.name("m"), b.integer(i)}); };
    const auto count = [&b, assign] { return assign("c", b.app("iadd", {b.name("c"), b.integer(1)})); };
    const auto early = [&b] { return b.app("ilt", {b.name("c"), b.integer(6)}); };
    b.def("init", OpQualifier::Action, [&](B& b) {
        const auto all = [&b, keys](TavixEx v) {
            return b.app("mapBy", {keys(b), b.lambda({"_"}, [v](B&) { return v; })});
        };
        return b.app("actionAll",
                     {assign("n", all(b.integer(0))), assign("t", all(b.str("none"))), assign("c", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        // The body built inside the binding of `name`, where its names resolve.
        const auto from = [&b](TavixEx set, const char* name, const std::function<TavixEx()>& body) {
            return b.nondet(
                name, [set](B&) { return set; }, [&body](B&) { return body(); });
        };
        const TavixEx tuples =
            b.app("Set", {b.app("Tup", {b.integer(1), b.str("a")}), b.app("Tup", {b.integer(2), b.str("b")})});
        const TavixEx late =
            b.app("Set", {b.app("Tup", {b.integer(1), b.str("a")}), b.app("Tup", {b.str("z"), b.str("c")})});
        const TavixEx records =
            b.app("Set", {b.app("Rec", {b.str("k"), b.integer(3)}), b.app("Rec", {b.str("j"), b.integer(4)})});
        return b.nondet(
            "p",
            [](B& b) {
                return b.app("to", {b.integer(0), b.integer(2)});
            },
            [&](B& b) {
                const auto p = [&b] { return b.name("p"); };
                return b.app(
                    "actionAny",
                    {from(tuples, "m",
                          [&] {
                              return b.app("actionAll",
                                           {early(), assign("t", b.app("put", {b.name("t"), p(), item(2)})),
                                            assign("n", b.app("set", {b.name("n"), p(), item(1)})), count()});
                          }),
                     from(records, "m",
                          [&] {
                              const TavixEx k = b.app("field", {b.name("m"), b.str("k")});
                              return b.app("actionAll", {early(), assign("n", b.app("set", {b.name("n"), p(), k})),
                                                         assign("t", b.name("t")), count()});
                          }),
                     from(b.app("Set", {b.str("x"), b.str("y")}), "e",
                          [&] {
                              return b.app("actionAll",
                                           {early(), assign("n", b.name("n")),
                                            assign("t", b.app("set", {b.name("t"), p(), b.name("e")})), count()});
                          }),
                     from(late, "m", [&] {
                         return b.app("actionAll", {b.app("eq", {b.name("c"), b.integer(6)}),
                                                    assign("n", b.app("set", {b.name("n"), p(), item(1)})),
                                                    assign("t", b.name("t")), assign("c", b.name("c"))});
                     })});
            });
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

std::vector<Case> cases() {
    return {
        {"counters",
         [] {
             return fixtures::Counters(3, 3).spec({"firstBelow2", "err111"}, {"firstZero"});
         },
         100},
        {"philosophers", built([](B& b) { return models::philosophers(b, 3); }), 100},
        {"mutex", [] { return fixtures::Mutex(3, false).spec(); }, 100},
        {"fifo", built([](B& b) { return models::fifo(b, 2, 2, true); }), 100},
        {"filter maps", built([](B& b) { return models::filter(b, 3, false, true); }), 100},
        {"filter lists", built([](B& b) { return models::filter(b, 3, true, true, models::Indexing::Lists); }), 100},
        {"tokens", built([](B& b) { return models::tokens(b, 3, 4); }), 100},
        {"filter inline", built([](B& b) { return models::filter_inline(b, 3); }), 100},
        {"bakery", built([](B& b) { return models::bakery(b, 2, 3); }), 100},
        {"ring", built([](B& b) { return models::ring(b, 3); }), 100},
        {"commit", built([](B& b) { return models::commit(b, 2, true); }), 100},
        {"network", built([](B& b) { return models::network(b, 2, 2); }), 100},
        {"philosophers lists", built([](B& b) { return models::philosophers_lists(b, 3); }), 100},
        {"msi", built([](B& b) { return models::msi_directory(b, 2, 2, true); }), 100},
        {"window", built([](B& b) { return models::sliding_window(b, 2, 2, 2, true); }), 100},
        {"paxos", built([](B& b) { return models::paxos(b, 2, 2, 2, true); }), 100},
        {"readers writers", built([](B& b) { return models::readers_writers(b, 2, true); }), 100},
        {"snapshot", built([](B& b) { return models::snapshot(b, 2, 1, 1, 1, true); }), 100},
        {"errors then violation",
         built([](B& b) { return models::step_errors(b, models::ErrorShape::ThenViolation, 3); }), 100},
        {"errors then error", built([](B& b) { return models::step_errors(b, models::ErrorShape::ThenError, 3); }),
         100},
        {"errors in init", built([](B& b) { return models::step_errors(b, models::ErrorShape::InInit, 3); }), 100},
        {"errors nested", built([](B& b) { return models::step_errors(b, models::ErrorShape::InNestedChoice, 3); }),
         100},
        {"records set again", [] { return fixtures::RecordsSetAgain(2).spec(); }, 100},
        {"tokens fixture", [] { return fixtures::Tokens(2, 4).spec(); }, 100},
        {"updates in place", built(updates), 100},
        {"elements stored in place", built(element_updates), 100},
        {"element parts stored in place", built(element_part_edges), 100},
        {"updates by lambdas", built(lambda_updates), 100},
        {"lists appended in place", built(list_appends), 100},
        {"lists' heads taken in place", built(list_tails), 100},
        {"variables kept", built(keeps), 100},
        {"lists written in place", built(list_writes), 100},
        {"guards called", built(called_guards), 100},
        {"list prefixes kept", built(kept_prefixes), 100},
        {"folds over filters in one walk", built(fused_folds), 100},
        {"bindings led by slots", built(led_bindings), 100},
        {"quantifiers led by a known part", built(known_leads), 100},
        {"bindings led into scopes", built(scoped_leads), 100},
        {"alternatives led by the same slots", built(same_slot_leads), 100},
        {"bindings led by comparisons", built([](B& b) { return compared_leads(b, false); }), 100},
        {"bindings led by comparisons that err", built([](B& b) { return compared_leads(b, true); }), 50},
        {"record fields updated in place", built(field_updates), 100},
        {"records holding sets stored whole", built(record_sets), 100},
    };
}

TEST(SlotCompiler, AnswersAsTheGeneralClosuresOnEveryModel) {
    for (const Case& c : cases()) {
        const testing::Tally t = testing::compare(c.spec(), 300);
        std::string why;
        for (const auto& [w, n] : t.why) why += " " + w + "=" + std::to_string(n);
        for (const auto& [w, n] : t.uncovered_at) why += " [" + w + "]=" + std::to_string(n);
        std::cout << c.name << ": " << t.states << " states (" << t.unencoded << " not held), " << t.combinations
                  << " evaluations, " << t.successors << " successors, " << t.left << " left; " << t.predicates
                  << " judgements, " << t.predicate_left << " left; cursor " << t.cursor_states << " states, "
                  << t.cursor_successors << " successors;" << why << "\n";
        for (const std::string& m : t.mismatches) ADD_FAILURE() << c.name << ": " << m;
        EXPECT_GT(t.states, 0u) << c.name;
        const std::size_t all = t.combinations + t.predicates;
        const std::size_t answered = all - t.uncovered;
        EXPECT_GE(answered * 100, all * static_cast<std::size_t>(c.covered)) << c.name;
    }
}

// The same on layouts learnt as the search learns them: from a pre-pass of 16 states, widened by
// every later state that does not fit (the slot program compiled again each time), so the slot
// closures meet the layouts a search meets, general nodes included.
TEST(SlotCompiler, AnswersAsTheGeneralClosuresOnLayoutsThatWiden) {
    for (const Case& c : cases()) {
        const testing::Tally t = testing::compare(c.spec(), 300, 16);
        const std::size_t all = t.combinations + t.predicates;
        const std::size_t decided = all - t.uncovered;
        std::cout << c.name << ": " << t.states << " states, " << t.widenings << " widenings, " << all
                  << " evaluations, " << (all == 0 ? 100 : decided * 100 / all) << "% decided; general nodes:";
        for (const std::string& g : t.general_nodes) std::cout << " " << g;
        std::cout << "\n";
        for (const auto& [at, n] : t.left_at) std::cout << "    " << n << " " << at << "\n";
        for (const std::string& m : t.mismatches) ADD_FAILURE() << c.name << ": " << m;
        EXPECT_GT(t.states, 0u) << c.name;
        // The leaves of misfits widen the layout, after which those states fit: only constructs not
        // covered keep a share out.
        EXPECT_GE(decided * 100, all * static_cast<std::size_t>(c.covered)) << c.name;
    }
}

// A record holding a set stored whole where the set node's list holds an element whose id is
// past the node's bits (a list grows as elements are met, before the code of a wider layout is
// made): the stored set holding it does not fit the node, a misfit of its capacity, where writing
// the node's words alone would give a successor without the element.
TEST(SlotCompiler, ASetStoredPastItsNodesBitsIsAMisfit) {
    using test::I;
    B b;
    b.module("wideSet");
    b.var("n");
    b.var("r");
    b.def("init", OpQualifier::Action, [](B& b) {
        return b.app("actionAll", {b.app("assign", {b.name("n"), b.integer(0)}),
                                   b.app("assign", {b.name("r"), b.app("Rec", {b.str("s"), b.app("Set", {})})})});
    });
    b.def("step", OpQualifier::Action, [](B& b) {
        TavixEx grown = b.app("union", {b.app("field", {b.name("r"), b.str("s")}), b.app("Set", {b.name("n")})});
        return b.app("actionAll", {b.app("assign", {b.name("n"), b.name("n")}),
                                   b.app("assign", {b.name("r"), b.app("Rec", {b.str("s"), std::move(grown)})})});
    });
    ParsedSpec parts;
    parts.init = b.name("init");
    parts.step = b.name("step");
    const io::ParsedTavix parsed = fixtures::parsed(parts, b);
    evaluator::Env env = evaluator::Env::new_with_picker(evaluator::Picker::backtracking(), 0);
    env.storage->flat_state = true;
    ASSERT_TRUE(checker::CompiledSpec::compile(env, parsed).has_value());
    const std::vector<VariableName> names = storage_variables(*env.storage);
    ASSERT_EQ(names.size(), 2u);
    const std::size_t rv = names[0].name.view() == "r" ? 0 : 1;
    auto family = std::make_shared<LayoutFamily>();
    Learner learner(names, family);
    std::vector<std::optional<Value>> state(2);
    state[1 - rv] = I(0);
    state[rv] = test::Rec({{Name("s"), test::Set({I(0)})}});
    learner.observe(state);
    LayoutRef layout = learner.layout();
    const Node& record = layout->node(layout->variables()[rv].root);
    ASSERT_EQ(record.kind, NodeKind::Record);
    const Node& set = layout->node(record.children[0]);
    ASSERT_EQ(set.kind, NodeKind::Set);
    ASSERT_EQ(set.capacity, 64u);
    // An integer whose element id is past the node's bits, in the node's list.
    std::int64_t big = 1000;
    std::uint32_t id = 0;
    for (; big < 1200; ++big) {
        id = *family->elements.intern(I(big));
        if (id >= set.capacity) break;
    }
    ASSERT_GE(id, set.capacity);
    ASSERT_NE(set.list->add(family->elements, id), ElementList::Added::Collides);

    const SlotProgram program = compile(parsed, layout);
    ASSERT_TRUE(program.step.has_value());
    state[1 - rv] = I(big);
    SlotState from = test::held(layout, state);
    SlotState next = from;
    Journal journal;
    journal.start(layout->variables().size());
    nondet::BacktrackingPicker picker;
    Scratch scratch;
    Frame frame{&from, &next, &journal, &picker, &scratch, {}};
    EXPECT_EQ(program.step->evaluate(frame), Answer::Leave);
    EXPECT_EQ(frame.leave.why, LeaveWhy::Misfit);
    ASSERT_TRUE(frame.leave.misfit.has_value());
    EXPECT_EQ(frame.leave.misfit->why, MisfitWhy::Capacity);
    EXPECT_GT(frame.leave.misfit->needed, set.capacity);
}

} // namespace
} // namespace tavix::engine::slots::compiler_test
