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
#include "testing/ir_builder/fn.hpp"
#include "testing/models/models.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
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
    tavix::testing::Fn<io::ParsedTavix()> spec;
    // The least share of compared evaluations the slot closures decide themselves (an answer, or a
    // leave where the general closure errs), in percent.
    int covered = 0;
};

// One closure type for every case: the builder is held as a plain function, so the cases share
// one std::function handler instead of each compiling its own.
tavix::testing::Fn<io::ParsedTavix()> built(ParsedSpec (*f)(B&)) {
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
    const auto turn_is = [&b](const char* t) { return b.app("eq", {b.name("turn"), b.str(t)}); };
    const auto procs = [](B& b) { return b.app("to", {b.integer(0), b.integer(2)}); };
    b.def("init", OpQualifier::Action, [&](B& b) {
        const auto all = [&b, procs](TavixEx v) {
            return b.app("mapBy", {procs(b), b.lambda({"_"}, [v](B&) { return v; })});
        };
        TavixEx pc = assign("pc", all(b.str("a")));
        TavixEx count = assign("count", all(b.integer(0)));
        TavixEx log = assign("log", b.app("List", {b.integer(0), b.integer(0), b.integer(0)}));
        TavixEx none =
            b.app("mapBy", {b.app("Set", {b.integer(0)}), b.lambda({"_"}, [](B& b) { return b.integer(0); })});
        TavixEx seen = assign("seen", std::move(none));
        return b.app("actionAll",
                     {std::move(pc), std::move(count), std::move(log), std::move(seen), assign("turn", b.str("x"))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        const auto moves = [&](B& b) {
            TavixEx counted = b.app("set", {b.name("count"), p(), b.app("iadd", {get("count", p()), b.integer(1)})});
            TavixEx passed = assign("count", b.app("set", {std::move(counted), next_p(), get("count", next_p())}));
            TavixEx a_to_b = b.app("actionAll", {at("a"), b.app("ilt", {get("count", p()), b.integer(2)}), go("b"),
                                                 std::move(passed), keep("log"), keep("seen"), keep("turn")});
            TavixEx logged = b.app("replaceAt", {b.name("log"), p(), get("count", p())});
            TavixEx relogged = assign(
                "log", b.app("replaceAt", {std::move(logged), b.integer(0), b.app("nth", {b.name("log"), p()})}));
            TavixEx put = assign("seen", b.app("put", {b.name("seen"), get("count", p()), p()}));
            TavixEx b_to_c = b.app(
                "actionAll", {at("b"), go("c"), std::move(relogged), std::move(put), keep("count"), keep("turn")});
            TavixEx zeroed = assign("count", b.app("set", {b.name("count"), p(), b.integer(0)}));
            TavixEx oned = assign("count", b.app("set", {b.name("count"), next_p(), b.integer(1)}));
            TavixEx c_to_a = b.app("actionAll", {at("c"), go("a"), std::move(zeroed), std::move(oned), keep("log"),
                                                 keep("seen"), keep("turn")});
            TavixEx logged_two = b.app("eq", {b.app("nth", {b.name("log"), b.integer(0)}), b.integer(2)});
            TavixEx counted_two = b.app("eq", {get("count", p()), b.integer(2)});
            TavixEx missing = assign("seen", b.app("set", {b.name("seen"), b.integer(7), p()}));
            TavixEx at_c =
                b.app("actionAll", {at("c"), std::move(logged_two), std::move(counted_two), std::move(missing),
                                    keep("pc"), keep("count"), keep("log"), keep("turn")});
            TavixEx label = b.app("ite", {b.app("eq", {get("count", p()), b.integer(0)}), b.str("b"), b.str("c")});
            TavixEx relabelled = assign("pc", b.app("relabel", {b.name("pc"), p(), std::move(label)}));
            TavixEx bumped = assign("count", b.app("bump", {b.name("count"), p()}));
            TavixEx noted = assign("seen", b.app("note", {b.name("seen"), get("count", p()), p()}));
            TavixEx called_a = b.app("actionAll", {at("a"), turn_is("y"), std::move(relabelled), std::move(bumped),
                                                   std::move(noted), keep("log"), keep("turn")});
            TavixEx quotient = b.app("idiv", {b.integer(6), b.app("isub", {get("count", p()), b.integer(1)})});
            TavixEx relog = assign("log", b.app("relog", {b.name("log"), p(), std::move(quotient)}));
            TavixEx bumped_p = assign("count", b.app("bump", {b.name("count"), p()}));
            TavixEx bumped_next = assign("count", b.app("bump", {b.name("count"), next_p()}));
            TavixEx inner = b.app("relabel", {b.name("pc"), p(), b.str("c")});
            TavixEx twice = assign("pc", b.app("relabel", {std::move(inner), next_p(), get("pc", next_p())}));
            TavixEx called_b =
                b.app("actionAll", {at("b"), turn_is("y"), std::move(relog), std::move(bumped_p),
                                    std::move(bumped_next), std::move(twice), keep("seen"), keep("turn")});
            return b.app("actionAny", {std::move(a_to_b), std::move(b_to_c), std::move(c_to_a), std::move(at_c),
                                       std::move(called_a), std::move(called_b)});
        };
        TavixEx moved = b.nondet("p", procs, moves);
        const auto flip = [&](const char* from, const char* to) {
            return b.app("actionAll", {turn_is(from), assign("turn", b.str(to)), keep("pc"), keep("count"), keep("log"),
                                       keep("seen")});
        };
        // Bindings whose bodies a guard of another form than `e == k` leads: one true for some
        // candidates, one false but where two counts reach 2, where it divides by zero.
        const auto leads = [&](B& b) {
            TavixEx below = b.app("ilt", {get("count", b.name("q")), b.integer(1)});
            TavixEx other = b.app("neq", {b.name("turn"), b.str("z")});
            return b.app("actionAll", {std::move(below), std::move(other), assign("turn", b.str("z")), keep("pc"),
                                       keep("count"), keep("log"), keep("seen")});
        };
        TavixEx led = b.nondet("q", procs, leads);
        const auto erring = [&](B& b) {
            TavixEx after = b.app("imod", {b.app("iadd", {b.name("r"), b.integer(1)}), b.integer(3)});
            TavixEx sum = b.app("iadd", {get("count", b.name("r")), get("count", std::move(after))});
            TavixEx quotient = b.app("idiv", {b.integer(6), b.app("isub", {std::move(sum), b.integer(4)})});
            return b.app("actionAll", {b.app("igt", {std::move(quotient), b.integer(0)}), keep("pc"), keep("count"),
                                       keep("log"), keep("seen"), keep("turn")});
        };
        TavixEx errs = b.nondet("r", procs, erring);
        return b.app("actionAny", {flip("x", "y"), std::move(moved), flip("y", "x"), std::move(led), std::move(errs)});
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
    const auto t_is = [&b](std::int64_t v) { return b.app("eq", {b.name("t"), b.integer(v)}); };
    b.def("init", OpQualifier::Action, [&](B& b) {
        const auto all = [&b, procs](TavixEx v) {
            return b.app("mapBy", {procs(b), b.lambda({"_"}, [v](B&) { return v; })});
        };
        return b.app("actionAll",
                     {assign("q", all(b.app("List", {}))), assign("n", all(b.integer(0))), assign("t", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        const auto moves = [&](B& b) {
            const auto up = [](B& b) { return b.app("iadd", {b.name("v"), b.integer(1)}); };
            const auto down = [](B& b) { return b.app("isub", {b.name("v"), b.integer(1)}); };
            TavixEx raised = b.app("setBy", {b.name("n"), p(), b.lambda({"v"}, up)});
            const TavixEx counted = assign(
                "n", b.app("ite", {b.app("ilt", {get("n", p()), b.integer(2)}), std::move(raised), b.name("n")}));
            TavixEx room = b.app("ilt", {length(get("q", p())), b.integer(2)});
            TavixEx sent = assign("q", b.app("setBy", {b.name("q"), p(), push(msg(get("n", p())))}));
            TavixEx send = b.app("actionAll", {std::move(room), std::move(sent), counted, keep("t")});
            TavixEx held = b.app("igt", {length(get("q", p())), b.integer(0)});
            TavixEx taken = b.app("set", {b.name("q"), p(), b.app("tail", {get("q", p())})});
            TavixEx stop = b.app("variant", {b.str("Stop"), b.name("t")});
            TavixEx stopped = assign("q", b.app("setBy", {std::move(taken), p(), push(std::move(stop))}));
            TavixEx ticked = b.app("ite", {b.app("ilt", {b.name("t"), b.integer(3)}),
                                           b.app("iadd", {b.name("t"), b.integer(1)}), b.integer(0)});
            TavixEx resend =
                b.app("actionAll", {std::move(held), std::move(stopped), keep("n"), assign("t", std::move(ticked))});
            TavixEx counts = b.app("igt", {get("n", p()), b.integer(0)});
            TavixEx zeroed = assign("n", b.app("set", {b.name("n"), p(), b.integer(0)}));
            TavixEx lowered = assign("n", b.app("setBy", {b.name("n"), p(), b.lambda({"v"}, down)}));
            TavixEx reset = b.app(
                "actionAll", {t_is(3), std::move(counts), std::move(zeroed), std::move(lowered), keep("q"), keep("t")});
            const auto pushed = [&](B& b) { return b.app("setBy", {b.name("q"), p(), push(msg(b.integer(0)))}); };
            const auto grown = [&](B& b) {
                TavixEx three = b.app("eq", {length(get("r", p())), b.integer(3)});
                return b.app("actionAll", {std::move(three), assign("q", b.name("r")), keep("n"), keep("t")});
            };
            TavixEx full = b.app("eq", {length(get("q", p())), b.integer(2)});
            TavixEx outgrow =
                b.app("actionAll", {t_is(2), std::move(full), b.let("r", OpQualifier::Val, pushed, grown)});
            TavixEx two = b.app("eq", {get("n", p()), b.integer(2)});
            TavixEx absent = assign(
                "n", b.app("setBy", {b.name("n"), b.integer(5), b.lambda({"v"}, [](B& b) { return b.name("v"); })}));
            TavixEx missing = b.app("actionAll", {t_is(1), std::move(two), std::move(absent), keep("q"), keep("t")});
            return b.app("actionAny", {std::move(send), std::move(resend), std::move(reset), std::move(outgrow),
                                       std::move(missing)});
        };
        return b.nondet("p", procs, moves);
    });
    // The money in a queue: each message's integer, a stop's none.
    b.def("sent", OpQualifier::Val, [&](B& b) {
        const auto worth = [](B& b) {
            TavixEx of_msg = b.lambda({"a"}, [](B& b) { return b.name("a"); });
            TavixEx of_stop = b.lambda({"u"}, [](B& b) { return b.integer(0); });
            TavixEx value = b.app("matchVariant",
                                  {b.name("m"), b.str("Msg"), std::move(of_msg), b.str("Stop"), std::move(of_stop)});
            return b.app("iadd", {b.name("s"), std::move(value)});
        };
        return b.app("foldl", {get("q", b.integer(0)), b.integer(0), b.lambda({"s", "m"}, worth)});
    });
    b.def("bounded", OpQualifier::Val, [&](B& b) { return b.app("ilte", {b.name("sent"), b.integer(6)}); });
    // Lists of two capacities joined: the shorter carried into the longer's words.
    b.def("joined", OpQualifier::Val, [&](B& b) {
        TavixEx longer = b.app("append", {get("q", b.integer(1)), msg(b.integer(1))});
        TavixEx either = b.app("ite", {t_is(0), std::move(longer), get("q", b.integer(2))});
        return b.app("ilte", {length(std::move(either)), b.integer(3)});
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
        const auto appended = [first](B& b) {
            return b.app("append", {b.name("l"), b.app("Tup", {first, b.app("length", {b.name("l")})})});
        };
        return b.app("setBy", {b.name("q"), std::move(key), b.lambda({"l"}, appended)});
    };
    const auto empty = [](B& b) { return b.app("List", {}); };
    b.def("init", OpQualifier::Action, [&](B& b) {
        TavixEx q = assign("q", b.app("mapBy", {procs(b), b.lambda({"_"}, empty)}));
        return b.app("actionAll", {std::move(q), assign("t", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        const auto moves = [&](B& b) {
            TavixEx room = b.app("ilt", {length(get(p())), b.integer(4)});
            TavixEx pushed = b.app("actionAll", {std::move(room), assign("q", push(p(), p())), keep("t")});
            TavixEx ticked = assign("t", b.app("iadd", {b.name("t"), b.integer(1)}));
            TavixEx tick =
                b.app("actionAll", {b.app("ilt", {b.name("t"), b.integer(2)}), std::move(ticked), keep("q")});
            return b.app("actionAny", {std::move(pushed), std::move(tick)});
        };
        return b.nondet("p", procs, moves);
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
        const auto tail = [](B& b) { return b.app("tail", {b.name("l")}); };
        if (how == 2) return assign("q", b.app("setBy", {b.name("q"), p(), b.lambda({"l"}, tail)}));
        const auto rest = [&](B& b) { return b.app("set", {b.name("q"), p(), b.app("tail", {get(p())})}); };
        if (how == 0) return assign("q", rest(b));
        return b.let("r", OpQualifier::Val, rest, [&](B& b) { return assign("q", b.name("r")); });
    };
    const auto empty = [](B& b) { return b.app("List", {}); };
    b.def("init", OpQualifier::Action, [&](B& b) {
        TavixEx q = assign("q", b.app("mapBy", {procs(b), b.lambda({"_"}, empty)}));
        return b.app("actionAll", {std::move(q), assign("t", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        const auto steps = [&](B& b) {
            const auto appended = [](B& b) {
                return b.app("append", {b.name("l"), b.app("Tup", {b.name("t"), b.name("p")})});
            };
            const TavixEx pushed = b.app("setBy", {b.name("q"), p(), b.lambda({"l"}, appended)});
            TavixEx room = b.app("ilt", {length(get(p())), b.integer(3)});
            TavixEx ticked = assign("t", b.app("imod", {b.app("iadd", {b.name("t"), b.integer(1)}), b.integer(4)}));
            std::vector<TavixEx> moves = {
                b.app("actionAll", {std::move(room), assign("q", pushed), std::move(ticked)})};
            for (int how = 0; how < 3; ++how) {
                moves.push_back(b.app("actionAll", {is_t(how), filled(true), taken(how), keep("t")}));
                // The tail of an empty list, once the other process has pushed.
                TavixEx after = is_t(how + 1);
                TavixEx second = b.app("eq", {p(), b.integer(1)});
                moves.push_back(
                    b.app("actionAll", {std::move(after), std::move(second), filled(false), taken(how), keep("t")}));
            }
            return b.app("actionAny", std::move(moves));
        };
        return b.nondet("p", procs, steps);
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
        TavixEx n = assign("n", all(b.integer(0)));
        TavixEx t = assign("t", all(b.str("none")));
        return b.app("actionAll",
                     {std::move(n), std::move(t), assign("c", b.integer(0)), assign("votes", b.app("Map", {}))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        const auto moves = [&](B& b) {
            const auto acc = [&b, part] { return b.app("Rec", {b.str("acc"), b.name("p"), b.str("s"), part(b, "s")}); };
            const auto pair = [&b, part](bool swapped) {
                return swapped ? b.app("Tup", {part(b, "s"), b.name("p")}) : b.app("Tup", {b.name("p"), part(b, "s")});
            };
            // 0: both puts; 1: kept; 2: `set` of a key never put.
            const auto votes = [&](int how) {
                if (how == 0) {
                    TavixEx first = b.app("put", {b.name("votes"), acc(), part(b, "k")});
                    return b.app("put", {std::move(first), pair(true), part(b, "k")});
                }
                if (how == 1) return b.name("votes");
                return b.app("set", {b.name("votes"), pair(false), b.integer(0)});
            };
            const auto store = [&](TavixEx guard, TavixEx records, const char* op, TavixEx count, int how) {
                const auto stored = [&](B& b) {
                    TavixEx n = assign("n", b.app(op, {b.name("n"), b.name("p"), part(b, "k")}));
                    TavixEx t = assign("t", b.app("put", {b.name("t"), b.name("p"), part(b, "s")}));
                    return b.app("actionAll",
                                 {guard, std::move(n), std::move(t), assign("c", count), assign("votes", votes(how))});
                };
                return b.nondet(
                    "m", [records](B&) { return records; }, stored);
            };
            TavixEx early = b.app("ilt", {b.name("c"), b.integer(3)});
            TavixEx two = b.app("Set", {rec(b, b.integer(1), "a"), rec(b, b.integer(2), "b")});
            TavixEx counted =
                store(std::move(early), std::move(two), "set", b.app("iadd", {b.name("c"), b.integer(1)}), 0);
            TavixEx misfit = store(b.app("eq", {b.name("c"), b.integer(3)}), b.app("Set", {rec(b, b.str("z"), "c")}),
                                   "put", b.name("c"), 1);
            TavixEx never_put = store(b.app("eq", {b.name("c"), b.integer(3)}),
                                      b.app("Set", {rec(b, b.integer(1), "a")}), "set", b.name("c"), 2);
            return b.app("actionAny", {std::move(counted), std::move(misfit), std::move(never_put)});
        };
        return b.nondet("p", procs, moves);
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

// Variables kept one at a time (`x' = x` beside assignments, in no run of keeps): kept where not
// assigned yet; kept after its own assignment in the same step (the state's value copied over
// that assignment, as the general conjunct does), before and after a choice; in a binding's body
// and in the conjunction's rest after the binding; and a run of keeps after a binding, one of its
// variables assigned in the binding's body.
ParsedSpec lone_keeps(B& b) {
    b.module("loneKeeps");
    for (const char* v : {"a", "b", "c"}) b.var(v);
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto keep = [&b](const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto bump = [&b](const char* v) { return b.app("iadd", {b.name(v), b.integer(1)}); };
    const auto below = [&b](const char* v) { return b.app("ilt", {b.name(v), b.integer(2)}); };
    const auto upto = [](B& b) { return b.app("to", {b.integer(0), b.integer(1)}); };
    b.def("init", OpQualifier::Action, [&](B& b) {
        return b.app("actionAll", {assign("a", b.integer(0)), assign("b", b.integer(0)), assign("c", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        TavixEx lone = b.app("actionAll", {below("a"), assign("a", bump("a")), keep("b"),
                                           assign("c", b.app("imul", {b.name("c"), b.integer(1)}))});
        TavixEx again = b.app("actionAll", {below("b"), assign("b", bump("b")), keep("b"),
                                            assign("a", b.app("iadd", {b.name("a"), b.integer(0)})), keep("c")});
        TavixEx chosen =
            b.app("actionAll", {b.nondet("k", upto,
                                         [&](B& b) {
                                             return b.app("actionAll", {assign("c", b.name("k")), keep("a")});
                                         }),
                                keep("b")});
        TavixEx after =
            b.app("actionAll", {below("c"),
                                b.nondet("j", upto,
                                         [&](B& b) {
                                             return b.app("actionAll",
                                                          {assign("b", b.app("iadd", {b.name("b"), b.name("j")})),
                                                           assign("c", bump("c"))});
                                         }),
                                keep("c"), keep("a"), keep("b")});
        return b.app("actionAny", {std::move(lone), std::move(again), std::move(chosen), std::move(after)});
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
    const auto n_is = [&](const char* op, std::int64_t v) { return b.app(op, {n(), b.integer(v)}); };
    b.def("removeAt", OpQualifier::Def, {"l", "i"}, [](B& b) {
        TavixEx after = b.app("iadd", {b.name("i"), b.integer(1)});
        TavixEx tail = b.app("slice", {b.name("l"), std::move(after), b.app("length", {b.name("l")})});
        return b.app("concat", {b.app("slice", {b.name("l"), b.integer(0), b.name("i")}), std::move(tail)});
    });
    b.def("noted", OpQualifier::Def, {"x"}, [](B& b) {
        TavixEx held = b.app("field", {b.name("r"), b.str("notes")});
        TavixEx room = b.app("ilt", {b.app("length", {held}), b.integer(2)});
        return b.app("ite", {std::move(room), b.app("append", {held, b.name("x")}), held});
    });
    b.def("init", OpQualifier::Action, [&](B& b) {
        TavixEx q = assign("q", b.app("List", {}));
        TavixEx r = assign("r", b.app("Rec", {b.str("n"), b.integer(0), b.str("notes"), b.app("List", {})}));
        return b.app("actionAll",
                     {std::move(q), std::move(r), assign("s", b.app("List", {b.integer(0), b.integer(1)}))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        const TavixEx item = b.app("Rec", {b.str("id"), n(), b.str("v"), b.app("imul", {n(), b.integer(2)})});
        TavixEx below = n_is("ilt", 4);
        TavixEx sent = assign("q", b.app("append", {b.name("q"), item}));
        TavixEx counted = assign("r", b.app("with", {b.name("r"), b.str("n"), b.app("iadd", {n(), b.integer(1)})}));
        const TavixEx send = b.app("actionAll", {std::move(below), std::move(sent), std::move(counted), keep("s")});
        const auto dropped = [&](B& b) {
            return b.app("actionAll",
                         {assign("q", b.app("removeAt", {b.name("q"), b.name("i")})), keep("r"), keep("s")});
        };
        const TavixEx drop = b.nondet(
            "i", [](B& b) { return b.app("indices", {b.name("q")}); }, dropped);
        // Past the end: `slice(q, length + 1, length)` is an error.
        TavixEx three = n_is("eq", 3);
        TavixEx held = b.app("igt", {length(b.name("q")), b.integer(0)});
        TavixEx removed = assign("q", b.app("removeAt", {b.name("q"), length(b.name("q"))}));
        const TavixEx drop_past =
            b.app("actionAll", {std::move(three), std::move(held), std::move(removed), keep("r"), keep("s")});
        // Once two were sent, `tail` of the queue as it is, empty too.
        TavixEx two = n_is("igte", 2);
        TavixEx tail = assign("q", b.app("tail", {b.name("q")}));
        TavixEx renoted = assign("r", b.app("Rec", {b.str("n"), n(), b.str("notes"), b.app("noted", {n()})}));
        const TavixEx take = b.app("actionAll", {std::move(two), std::move(tail), std::move(renoted), keep("s")});
        TavixEx any = b.app("igt", {length(b.name("s")), b.integer(0)});
        TavixEx rest = b.app("slice", {b.name("s"), b.integer(1), length(b.name("s"))});
        TavixEx rotated = assign("s", b.app("concat", {std::move(rest), b.app("List", {n()})}));
        const TavixEx rotate = b.app("actionAll", {std::move(any), std::move(rotated), keep("q"), keep("r")});
        TavixEx room = b.app("ilt", {length(b.name("s")), b.integer(4)});
        const TavixEx grow = b.app(
            "actionAll", {std::move(room), assign("s", b.app("append", {b.name("s"), n()})), keep("q"), keep("r")});
        const TavixEx copied = b.app("actionAll", {n_is("eq", 1), assign("s", notes()), keep("q"), keep("r")});
        TavixEx at_two = n_is("eq", 2);
        TavixEx appended = assign("s", b.app("append", {b.name("s"), n()}));
        const TavixEx twice = b.app("actionAll", {std::move(at_two), std::move(appended),
                                                  assign("s", b.app("tail", {b.name("s")})), keep("q"), keep("r")});
        return b.app("actionAny", {send, drop, drop_past, take, rotate, grow, copied, twice});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Bindings over the indices of lists: of a state variable (empty at first, then of up to three
// items), of a record's field, of a list computed in the step (`tail(q)`), nested with the inner
// binding led by a comparison with the outer candidate, as a guard's and an invariant's
// quantifier, and one whose body reads past the list's end (an error, once `n` is 3).
ParsedSpec indexed_bindings(B& b) {
    b.module("indexedBindings");
    for (const char* v : {"q", "r", "n"}) b.var(v);
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto keep = [&b](const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto notes = [](B& b) { return b.app("field", {b.name("r"), b.str("l")}); };
    const auto nth = [](B& b, TavixEx l, const char* i) { return b.app("nth", {std::move(l), b.name(i)}); };
    const auto over = [](TavixEx (*list)(B&)) { return [list](B& b) { return b.app("indices", {list(b)}); }; };
    const auto q = [](B& b) { return b.name("q"); };
    b.def("removeAt", OpQualifier::Def, {"l", "i"}, [](B& b) {
        TavixEx after = b.app("iadd", {b.name("i"), b.integer(1)});
        TavixEx tail = b.app("slice", {b.name("l"), std::move(after), b.app("length", {b.name("l")})});
        return b.app("concat", {b.app("slice", {b.name("l"), b.integer(0), b.name("i")}), std::move(tail)});
    });
    b.def("init", OpQualifier::Action, [&](B& b) {
        TavixEx r = assign("r", b.app("Rec", {b.str("k"), b.integer(0), b.str("l"), b.app("List", {})}));
        return b.app("actionAll", {assign("q", b.app("List", {})), std::move(r), assign("n", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        TavixEx below = b.app("ilt", {b.name("n"), b.integer(4)});
        TavixEx room = b.app("ilt", {b.app("length", {b.name("q")}), b.integer(3)});
        TavixEx sent = assign("q", b.app("append", {b.name("q"), b.app("imod", {b.name("n"), b.integer(3)})}));
        TavixEx noted = b.app("ite", {b.app("ilt", {b.app("length", {notes(b)}), b.integer(2)}),
                                      b.app("append", {notes(b), b.name("n")}), notes(b)});
        TavixEx renoted = assign("r", b.app("with", {b.name("r"), b.str("l"), std::move(noted)}));
        const TavixEx send = b.app("actionAll", {std::move(below), std::move(room), std::move(sent), std::move(renoted),
                                                 assign("n", b.app("iadd", {b.name("n"), b.integer(1)}))});
        const TavixEx drop = b.nondet("i", over(q), [&](B& b) {
            return b.app("actionAll",
                         {assign("q", b.app("removeAt", {b.name("q"), b.name("i")})), keep("r"), keep("n")});
        });
        // Of the record's list, led by its item.
        const TavixEx forget = b.nondet("i", over(notes), [&](B& b) {
            TavixEx positive = b.app("igt", {nth(b, notes(b), "i"), b.integer(0)});
            TavixEx cut = b.app("with", {b.name("r"), b.str("l"), b.app("removeAt", {notes(b), b.name("i")})});
            return b.app("actionAll", {std::move(positive), assign("r", std::move(cut)), keep("q"), keep("n")});
        });
        // Over the indices of `tail(q)`, a list computed in the step: those of `q` but its last.
        const TavixEx shift = b.nondet(
            "i", [](B& b) { return b.app("indices", {b.app("tail", {b.name("q")})}); },
            [&](B& b) {
                TavixEx at = b.app("imod", {b.app("iadd", {nth(b, b.name("q"), "i"), b.integer(1)}), b.integer(3)});
                return b.app("actionAll", {assign("q", b.app("replaceAt", {b.name("q"), b.name("i"), std::move(at)})),
                                           keep("r"), keep("n")});
            });
        // Two indices i < j whose items are out of order: swapped.
        const TavixEx sort = b.nondet("i", over(q), [&](B& b) {
            return b.nondet("j", over(q), [&](B& b) {
                TavixEx later = b.app("ilt", {b.name("i"), b.name("j")});
                TavixEx unordered = b.app("igt", {nth(b, b.name("q"), "i"), nth(b, b.name("q"), "j")});
                TavixEx one = b.app("replaceAt", {b.name("q"), b.name("i"), nth(b, b.name("q"), "j")});
                TavixEx swapped = b.app("replaceAt", {std::move(one), b.name("j"), nth(b, b.name("q"), "i")});
                return b.app("actionAll", {std::move(later), std::move(unordered), assign("q", std::move(swapped)),
                                           keep("r"), keep("n")});
            });
        });
        // A guard quantified over the indices.
        TavixEx twos = b.app("exists", {over(q)(b), b.lambda({"i"}, [&](B& b) {
                                            return b.app("eq", {nth(b, b.name("q"), "i"), b.integer(2)});
                                        })});
        const TavixEx count = b.app("actionAll", {std::move(twos), b.app("ilt", {b.name("n"), b.integer(6)}), keep("q"),
                                                  keep("r"), assign("n", b.app("iadd", {b.name("n"), b.integer(1)}))});
        // Past the end: `nth(q, i + 1)` at the last index.
        const TavixEx past = b.nondet("i", over(q), [&](B& b) {
            TavixEx three = b.app("eq", {b.name("n"), b.integer(3)});
            TavixEx next = b.app("nth", {b.name("q"), b.app("iadd", {b.name("i"), b.integer(1)})});
            return b.app("actionAll", {std::move(three), b.app("igte", {std::move(next), b.integer(0)}), keep("q"),
                                       keep("r"), keep("n")});
        });
        return b.app("actionAny", {send, drop, forget, shift, sort, count, past});
    });
    b.def("small", OpQualifier::Val, [&](B& b) {
        return b.app("forall", {over(q)(b), b.lambda({"i"}, [&](B& b) {
                                    return b.app("ilt", {nth(b, b.name("q"), "i"), b.integer(3)});
                                })});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants = {b.name("small")};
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
    // Every variable but q kept.
    const auto q_only = [&](std::vector<TavixEx> parts) {
        return with_kept(std::move(parts), {"t", "n", "pc", "marks", "top", "sum"});
    };
    b.def("removeAt", OpQualifier::Def, {"l", "i"}, [](B& b) {
        TavixEx after = b.app("iadd", {b.name("i"), b.integer(1)});
        TavixEx tail = b.app("slice", {b.name("l"), std::move(after), b.app("length", {b.name("l")})});
        return b.app("concat", {b.app("slice", {b.name("l"), b.integer(0), b.name("i")}), std::move(tail)});
    });
    const auto labelled = [](B& b, int last) {
        auto at_b = [](B& b) { return b.app("eq", {b.app("get", {b.name("pc"), b.name("p")}), b.str("b")}); };
        return b.app("filter", {b.app("to", {b.integer(1), b.integer(last)}), b.lambda({"p"}, at_b)});
    };
    b.def("init", OpQualifier::Action, [&](B& b) {
        TavixEx q = assign("q", b.app("List", {}));
        TavixEx t = assign("t", b.app("List", {b.integer(7)}));
        TavixEx n = assign("n", b.integer(0));
        TavixEx labels = b.app(
            "mapBy", {b.app("to", {b.integer(1), b.integer(3)}), b.lambda({"_"}, [](B& b) { return b.str("a"); })});
        TavixEx pc = assign("pc", std::move(labels));
        return b.app("actionAll",
                     {std::move(q), std::move(t), std::move(n), std::move(pc), assign("marks", b.app("Set", {})),
                      assign("top", b.integer(0)), assign("sum", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        const TavixEx later = b.lambda({"m", "k"}, [](B& b) {
            return b.app("ite", {b.app("igt", {b.name("k"), b.name("m")}), b.name("k"), b.name("m")});
        });
        const TavixEx even = b.lambda({"k"}, [](B& b) {
            return b.app("eq", {b.app("imod", {b.name("k"), b.integer(2)}), b.integer(0)});
        });
        TavixEx below = b.app("ilt", {b.name("n"), b.integer(4)});
        TavixEx sent = assign("q", b.app("append", {b.name("q"), b.name("n")}));
        TavixEx counted = assign("n", b.app("iadd", {b.name("n"), b.integer(1)}));
        TavixEx who = b.app("iadd", {b.app("imod", {b.name("n"), b.integer(3)}), b.integer(1)});
        TavixEx labelled_b = assign("pc", b.app("set", {b.name("pc"), std::move(who), b.str("b")}));
        TavixEx marked = assign("marks", b.app("union", {b.name("marks"), b.app("Set", {b.name("n")})}));
        const TavixEx send =
            with_kept({std::move(below), std::move(sent), std::move(counted), std::move(labelled_b), std::move(marked)},
                      {"t", "top", "sum"});
        const auto dropped = [&](B& b) { return q_only({assign("q", b.app("removeAt", {b.name("q"), b.name("i")}))}); };
        const TavixEx drop = b.nondet(
            "i", [](B& b) { return b.app("indices", {b.name("q")}); }, dropped);
        TavixEx two = b.app("igte", {length("q"), b.integer(2)});
        const TavixEx second =
            q_only({std::move(two), assign("q", cut("q", b.integer(0), b.integer(1), b.integer(2)))});
        TavixEx short_q = b.app("ilte", {length("q"), b.integer(2)});
        const TavixEx doubled =
            q_only({std::move(short_q), assign("q", cut("q", length("q"), b.integer(0), length("q")))});
        TavixEx past_end = b.app("iadd", {length("q"), b.integer(1)});
        const TavixEx past = q_only({at_n(2), assign("q", cut("q", std::move(past_end), b.integer(0), b.integer(0)))});
        TavixEx at_n_one = at_n(1);
        TavixEx minus_one = b.app("isub", {b.integer(0), b.integer(1)});
        const TavixEx before =
            q_only({std::move(at_n_one), assign("q", cut("q", std::move(minus_one), b.integer(0), b.integer(0)))});
        TavixEx at_n_three = at_n(3);
        TavixEx held = b.app("igt", {length("q"), b.integer(0)});
        const TavixEx beyond = q_only(
            {std::move(at_n_three), std::move(held), assign("q", b.app("removeAt", {b.name("q"), length("q")}))});
        TavixEx any = b.app("igt", {length("q"), b.integer(0)});
        TavixEx heads =
            b.app("concat", {slice("q", b.integer(0), b.integer(1)), slice("t", b.integer(0), b.integer(1))});
        const TavixEx into =
            with_kept({std::move(any), assign("t", std::move(heads))}, {"q", "n", "pc", "marks", "top", "sum"});
        TavixEx evens = b.app("filter", {b.app("to", {length("q"), b.name("n")}), even});
        TavixEx top = assign("top", b.app("fold", {std::move(evens), b.integer(0), later}));
        TavixEx plus = b.lambda({"a", "k"}, [](B& b) { return b.app("iadd", {b.name("a"), b.name("k")}); });
        TavixEx sum = assign("sum", b.app("fold", {b.name("marks"), b.integer(0), std::move(plus)}));
        const TavixEx folds = with_kept({std::move(top), std::move(sum)}, {"q", "t", "n", "pc", "marks"});
        return b.app("actionAny", {send, drop, second, doubled, past, before, beyond, into, folds});
    });
    b.def("fewLabelled", OpQualifier::Val, [&](B& b) {
        return b.app("ilte", {b.app("size", {labelled(b, 3)}), b.integer(3)});
    });
    b.def("lackingKey", OpQualifier::Val, [&](B& b) {
        TavixEx few = b.app("ilte", {b.app("size", {labelled(b, 4)}), b.integer(4)});
        return b.app("implies", {b.app("eq", {b.name("n"), b.integer(3)}), std::move(few)});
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
    using Body = tavix::testing::Fn<TavixEx(B&)>;
    b.module("fusedFolds");
    for (const char* v : {"n", "w", "r"}) b.var(v);
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto keep = [&b](const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto range = [](int low) { return [low](B& b) { return b.app("to", {b.integer(low), b.name("n")}); }; };
    const auto fold = [](B& b, const Body& over, const Body& keep_if, const Body& init, const Body& step) {
        TavixEx kept = b.app("filter", {over(b), b.lambda({"k"}, keep_if)});
        return b.app("fold", {std::move(kept), init(b), b.lambda({"m", "k"}, step)});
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
            TavixEx asked = b.app("eq", {b.name("w"), b.integer(next++)});
            return b.app("actionAll", {std::move(asked), assign("r", std::move(value)), keep("n"), keep("w")});
        };
        const auto below = [&b](const char* v, int bound) { return b.app("ilt", {b.name(v), b.integer(bound)}); };
        const auto bump = [&](const char* v) { return assign(v, b.app("iadd", {b.name(v), b.integer(1)})); };
        const TavixEx tick = b.app("actionAll", {below("n", 4), bump("n"), keep("w"), keep("r")});
        const TavixEx turn = b.app("actionAll", {below("w", 8), bump("w"), keep("n"), keep("r")});
        const auto quantified = [&](const char* op, const Body& keep_if, const Body& ask) {
            TavixEx kept = b.app("filter", {range(1)(b), b.lambda({"k"}, keep_if)});
            TavixEx asked = b.app(op, {std::move(kept), b.lambda({"k"}, ask)});
            return setting(b.app("ite", {std::move(asked), b.integer(1), b.integer(2)}));
        };
        const Body odd = [](B& b) { return b.app("eq", {b.app("imod", {b.name("k"), b.integer(2)}), b.integer(1)}); };
        const TavixEx some = quantified("exists", above(1), odd);
        const Body below_twelve = [](B& b) {
            return b.app("ilt", {b.app("idiv", {b.integer(12), b.name("k")}), b.integer(12)});
        };
        const TavixEx every = quantified("forall", above(0), below_twelve);
        // `6 / (k - 2) > -100`: fails at 2.
        const Body past_two = [&](B& b) {
            return b.app("igt", {b.app("idiv", {b.integer(6), minus(b, b.name("k"), 2)}), b.integer(-100)});
        };
        const Body one = [](B& b) { return b.app("eq", {b.name("k"), b.integer(1)}); };
        const TavixEx past_answer = quantified("exists", past_two, one);
        // The predicate is total; the step divides by `k - 2` (an error once 2 is kept).
        const Body twelve = [](B& b) { return b.integer(12); };
        const Body by_k_less_two = [&](B& b) { return b.app("idiv", {b.name("m"), minus(b, b.name("k"), 2)}); };
        const TavixEx failing_step = setting(fold(b, range(0), above(0), twelve, by_k_less_two));
        // The initial value divides by `n - 2`: none kept, and some.
        const Body failing_init = [&](B& b) { return b.app("idiv", {b.integer(1), minus(b, b.name("n"), 2)}); };
        const TavixEx failing_init_none = setting(fold(b, range(1), above(5), failing_init, later));
        const TavixEx failing_init_some = setting(fold(b, range(1), above(1), failing_init, later));
        // A constant set filtered by a state variable, summed onto one.
        const Body constants = [](B& b) { return b.app("Set", {b.integer(1), b.integer(2), b.integer(3)}); };
        const Body below_n = [](B& b) { return b.app("ilt", {b.name("k"), b.name("n")}); };
        const Body from_r = [](B& b) { return b.name("r"); };
        const Body sum = [](B& b) { return b.app("iadd", {b.name("m"), b.name("k")}); };
        const TavixEx by_state = setting(fold(b, constants, below_n, from_r, sum));
        // Neither proved: `6 / (k - 2) > -100` fails at 2; the step fails at 1, which it keeps.
        const Body from_one = [](B& b) { return b.integer(1); };
        const Body by_k_less_one = [&](B& b) { return b.app("idiv", {b.name("m"), minus(b, b.name("k"), 1)}); };
        const TavixEx unproved = setting(fold(b, range(1), past_two, from_one, by_k_less_one));
        return b.app("actionAny", {tick, turn, failing_step, failing_init_none, failing_init_some, by_state, unproved,
                                   some, every, past_answer});
    });
    b.def("bounded", OpQualifier::Val, [&](B& b) {
        const Body at_most_two = [](B& b) { return b.app("ilte", {b.name("k"), b.integer(2)}); };
        const Body zero = [](B& b) { return b.integer(0); };
        return b.app("ilte", {fold(b, range(0), at_most_two, zero, later), b.integer(2)});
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
        TavixEx labels = b.app(
            "mapBy", {b.app("to", {b.integer(0), b.integer(1)}), b.lambda({"_"}, [](B& b) { return b.str("a"); })});
        return b.app("actionAll", {assign("pc", std::move(labels)), assign("n", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        const auto moves = [&](B& b) {
            const auto go = [&](const char* label) {
                return assign("pc", b.app("set", {b.name("pc"), b.name("p"), b.str(label)}));
            };
            const auto count = [&] {
                return assign("n", b.app("imod", {b.app("iadd", {b.name("n"), b.integer(1)}), b.integer(3)}));
            };
            TavixEx first = b.app("actionAll", {b.app("at", {b.name("p"), b.str("a")}), go("b"), count()});
            TavixEx second = b.app("actionAll", {b.app("at", {b.name("p"), b.str("b")}), go("c"), keep("n")});
            TavixEx third = b.app("actionAll", {b.app("isAt", {b.str("c"), b.name("p")}), go("a"), count()});
            TavixEx computed = b.app("at", {b.app("iadd", {b.name("p"), b.integer(0)}), b.str("b")});
            TavixEx fourth =
                b.app("actionAll", {std::move(computed), b.app("eq", {b.name("n"), b.integer(2)}), go("a"), keep("n")});
            return b.app("actionAny", {std::move(first), std::move(second), std::move(third), std::move(fourth)});
        };
        return b.nondet(
            "p",
            [](B& b) {
                return b.app("to", {b.integer(0), b.name("n")});
            },
            moves);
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
    auto range = [](B& b, std::int64_t from, std::int64_t to) { return b.app("to", {b.integer(from), b.integer(to)}); };
    auto n_is = [](B& b, const char* op, std::int64_t v) { return b.app(op, {b.name("n"), b.integer(v)}); };
    b.def("init", OpQualifier::Action, [=](B& b) {
        TavixEx pc = b.app("assign", {b.name("pc"), b.app("List", {b.integer(0), b.integer(0), b.integer(0)})});
        TavixEx labels = b.app("mapBy", {range(b, 0, 2), b.lambda({"_"}, [](B& b) { return b.str("a"); })});
        TavixEx h = b.app("assign", {b.name("h"), std::move(labels)});
        return b.app("actionAll", {std::move(pc), std::move(h), b.app("assign", {b.name("n"), b.integer(0)})});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        auto p = [](B& b) { return b.name("p"); };
        auto at = [=](B& b, std::int64_t v) { return b.app("eq", {nth(b, "pc", p(b)), b.integer(v)}); };
        auto held = [=](B& b, TavixEx k, const char* v) { return b.app("eq", {get(b, "h", std::move(k)), b.str(v)}); };
        auto relabel = [=](B& b, std::int64_t v) {
            return b.app("assign", {b.name("pc"), b.app("replaceAt", {b.name("pc"), p(b), b.integer(v)})});
        };
        auto count = [](B& b) {
            TavixEx next = b.app("iadd", {b.name("n"), b.integer(1)});
            return b.app("assign", {b.name("n"), b.app("imod", {std::move(next), b.integer(5)})});
        };
        auto keep_all = [=](B& b, TavixEx guard) {
            return b.app("actionAll", {std::move(guard), keep(b, "pc"), keep(b, "h"), keep(b, "n")});
        };
        auto zero = [](B& b) { return b.app("assign", {b.name("n"), b.integer(0)}); };
        auto moves = [=](B& b) {
            TavixEx first = b.app("actionAll", {at(b, 0), relabel(b, 1), keep(b, "h"), count(b)});
            TavixEx at_one = at(b, 1);
            TavixEx either = b.app("or", {held(b, p(b), "a"), n_is(b, "ilt", 2)});
            TavixEx moved = relabel(b, 2);
            TavixEx marked = b.app("assign", {b.name("h"), b.app("set", {b.name("h"), p(b), b.str("b")})});
            TavixEx second = b.app(
                "actionAll", {std::move(at_one), std::move(either), std::move(moved), std::move(marked), keep(b, "n")});
            TavixEx at_two = at(b, 2);
            TavixEx both = b.app("and", {n_is(b, "ilt", 4), held(b, p(b), "b")});
            TavixEx third =
                b.app("actionAll", {std::move(at_two), std::move(both), relabel(b, 0), keep(b, "h"), keep(b, "n")});
            TavixEx fourth = keep_all(b, held(b, p(b), "c"));
            TavixEx fifth = keep_all(b, at(b, 7));
            TavixEx among = b.app("contains", {b.app("Set", {b.integer(1), b.integer(7)}), nth(b, "pc", p(b))});
            TavixEx sixth =
                b.app("actionAll", {std::move(among), n_is(b, "ilt", 3), relabel(b, 0), keep(b, "h"), count(b)});
            return b.app("actionAny", {std::move(first), std::move(second), std::move(third), std::move(fourth),
                                       std::move(fifth), std::move(sixth)});
        };
        TavixEx processes = b.nondet(
            "p", [=](B& b) { return range(b, 0, 2); }, moves);
        // Led by a membership of the item that no candidate's holds: passed over.
        auto outside_moves = [=](B& b) {
            TavixEx among = b.app("contains", {b.app("Set", {b.integer(5), b.integer(6)}), nth(b, "pc", b.name("q"))});
            return b.app("actionAll", {std::move(among), keep(b, "pc"), keep(b, "h"), zero(b)});
        };
        TavixEx outside = b.nondet(
            "q", [=](B& b) { return range(b, 0, 2); }, outside_moves);
        auto past_moves = [=](B& b) {
            return b.app("actionAll", {held(b, b.name("q"), "b"), keep(b, "pc"), keep(b, "h"), zero(b)});
        };
        TavixEx at_four = n_is(b, "eq", 4);
        TavixEx past_keys = b.nondet(
            "q", [=](B& b) { return range(b, 1, 3); }, past_moves);
        TavixEx past = b.app("actionAll", {std::move(at_four), std::move(past_keys)});
        return b.app("actionAny", {std::move(processes), std::move(outside), std::move(past)});
    });
    auto k = [](B& b) { return b.name("k"); };
    // Not two processes at 2 while n is 3 (or the first of them while n is 1).
    b.def("quiet", OpQualifier::Val, [=](B& b) {
        auto body = [=](B& b) {
            TavixEx three = n_is(b, "eq", 3);
            TavixEx at_two = b.app("eq", {nth(b, "pc", k(b)), b.integer(2)});
            TavixEx held = b.app("eq", {get(b, "h", k(b)), b.str("a")});
            return b.app("not", {b.app("and", {std::move(three), std::move(at_two), std::move(held)})});
        };
        return b.app("forall", {range(b, 0, 2), b.lambda({"k"}, body)});
    });
    b.def("some", OpQualifier::Val, [=](B& b) {
        auto any = [=](B& b) { return b.app("or", {n_is(b, "ilt", 2), b.app("eq", {get(b, "h", k(b)), b.str("b")})}); };
        auto all = [=](B& b) {
            return b.app("implies", {n_is(b, "igt", 3), b.app("eq", {nth(b, "pc", k(b)), b.integer(0)})});
        };
        TavixEx exists = b.app("exists", {range(b, 0, 2), b.lambda({"k"}, any)});
        return b.app("or", {std::move(exists), b.app("forall", {range(b, 0, 2), b.lambda({"k"}, all)})});
    });
    // Over no element the lead is never evaluated (it errs where n is 0); over 0..2 it errs first.
    b.def("erring", OpQualifier::Val, [=](B& b) {
        auto body = [=](B& b) {
            TavixEx once = b.app("eq", {b.app("idiv", {b.integer(4), b.name("n")}), b.integer(1)});
            return b.app("and", {std::move(once), b.app("eq", {nth(b, "pc", k(b)), b.integer(1)})});
        };
        TavixEx none = b.app("exists", {range(b, 1, 0), b.lambda({"k"}, body)});
        TavixEx first = b.app("not", {b.app("exists", {range(b, 0, 2), b.lambda({"k"}, body)})});
        return b.app("or", {std::move(none), std::move(first)});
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
    auto held = [=](B& b, const char* x, const char* v) { return b.app("eq", {get(b, "h", b.name(x)), b.str(v)}); };
    auto processes = [](B& b) { return b.app("to", {b.integer(0), b.integer(2)}); };
    auto over = [](B& b, std::int64_t last, const char* x, auto body) {
        return b.app("forall", {b.app("to", {b.integer(0), b.integer(last)}), b.lambda({x}, body)});
    };
    auto pairs = [=](B& b, std::int64_t last, const char* first, const char* other) {
        auto inner = [=](B& b) { return b.app("not", {b.app("and", {held(b, "k", first), held(b, "j", other)})}); };
        return over(b, 2, "k", [=](B& b) { return over(b, last, "j", inner); });
    };
    b.def("apart", OpQualifier::Val, [=](B& b) { return pairs(b, 2, "b", "c"); });
    b.def("apartPast", OpQualifier::Val, [=](B& b) { return pairs(b, 3, "b", "a"); });
    b.def("reached", OpQualifier::Val, [=](B& b) {
        auto inner = [=](B& b) { return b.app("or", {held(b, "k", "c"), b.app("not", {held(b, "j", "a")})}); };
        auto outer = [=](B& b) { return b.app("exists", {processes(b), b.lambda({"j"}, inner)}); };
        return b.app("exists", {processes(b), b.lambda({"k"}, outer)});
    });
    b.def("outside", OpQualifier::Val, [=](B& b) {
        auto inner = [=](B& b) {
            TavixEx among = b.app("contains", {b.app("Set", {b.str("c"), b.str("d")}), get(b, "h", b.name("j"))});
            return b.app("implies", {held(b, "k", "b"), b.app("not", {std::move(among)})});
        };
        return over(b, 2, "k", [=](B& b) { return over(b, 2, "j", inner); });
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
    auto assign = [](B& b, const char* var, TavixEx e) { return b.app("assign", {b.name(var), std::move(e)}); };
    auto is = [](B& b, const char* var, const char* op, std::int64_t v) {
        return b.app(op, {b.name(var), b.integer(v)});
    };
    b.def("init", OpQualifier::Action, [=](B& b) {
        TavixEx zeros = b.app(
            "mapBy", {b.app("to", {b.integer(1), b.integer(3)}), b.lambda({"_"}, [](B& b) { return b.integer(0); })});
        TavixEx pc = assign(b, "pc", std::move(zeros));
        TavixEx lv = assign(b, "lv", b.app("List", {b.integer(0), b.integer(0), b.integer(0)}));
        return b.app("actionAll", {std::move(pc), std::move(lv), assign(b, "n", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        auto at = [](B& b, std::int64_t v) {
            return b.app("eq", {b.app("get", {b.name("pc"), b.name("p")}), b.integer(v)});
        };
        auto go = [=](B& b, std::int64_t v) {
            return assign(b, "pc", b.app("set", {b.name("pc"), b.name("p"), b.integer(v)}));
        };
        auto before_p = [](B& b) { return b.app("isub", {b.name("p"), b.integer(1)}); };
        auto level = [=](B& b) { return b.app("nth", {b.name("lv"), before_p(b)}); };
        auto scoped = [=](B& b, const B::Body& body) { return b.let("l", OpQualifier::Val, level, body); };
        auto climb = [=](B& b) {
            TavixEx raised =
                b.app("replaceAt", {b.name("lv"), before_p(b), b.app("iadd", {b.name("l"), b.integer(1)})});
            return b.app("actionAll",
                         {at(b, 0), is(b, "l", "ilt", 2), go(b, 1), assign(b, "lv", std::move(raised)), keep(b, "n")});
        };
        auto count = [=](B& b) {
            TavixEx next = b.app("imod", {b.app("iadd", {b.name("n"), b.integer(1)}), b.integer(3)});
            return b.app("actionAll", {is(b, "l", "ilt", 1), go(b, 2), keep(b, "lv"), assign(b, "n", std::move(next))});
        };
        auto back = [=](B& b) {
            TavixEx either = b.app("or", {is(b, "l", "igt", 1), is(b, "n", "eq", 0)});
            return b.app("actionAll", {at(b, 1), std::move(either), go(b, 0), keep(b, "lv"), keep(b, "n")});
        };
        auto moves = [=](B& b) { return b.app("actionAny", {scoped(b, climb), scoped(b, count), scoped(b, back)}); };
        return b.nondet(
            "p",
            [](B& b) {
                return b.app("to", {b.integer(1), b.integer(3)});
            },
            moves);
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
        TavixEx inner = b.app("Rec", {b.str("few"), std::move(few), b.str("last"), std::move(last)});
        return b.app(
            "Rec", {b.str("held"), std::move(held), b.str("inner"), std::move(inner), b.str("none"), b.app("Set", {})});
    };
    const auto copy = [&b](TavixEx s, TavixEx k) {
        return b.app("Rec", {b.str("s"), std::move(s), b.str("k"), std::move(k)});
    };
    b.def("init", OpQualifier::Action, [&](B& b) {
        TavixEx n = assign("n", b.integer(0));
        TavixEx empty = assign("dir", dir(b.app("Set", {}), b.app("Set", {}), b.integer(0)));
        return b.app("actionAll",
                     {std::move(n), std::move(empty), assign("copy", copy(b.app("Set", {}), b.integer(0)))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        const TavixEx held = f(b.name("dir"), "held");
        const TavixEx few = f(f(b.name("dir"), "inner"), "few");
        // Every counter's element kept; only the last two in the inner record's set.
        TavixEx below = b.app("ilt", {b.name("n"), b.integer(80)});
        TavixEx counted = assign("n", b.app("iadd", {b.name("n"), b.integer(1)}));
        TavixEx all = b.app("union", {held, one(b.name("n"))});
        TavixEx older = one(b.app("isub", {b.name("n"), b.integer(2)}));
        TavixEx last_two = b.app("exclude", {b.app("union", {few, one(b.name("n"))}), std::move(older)});
        TavixEx grown = assign("dir", dir(std::move(all), std::move(last_two), b.name("n")));
        TavixEx grow = b.app("actionAll", {std::move(below), std::move(counted), std::move(grown),
                                           assign("copy", copy(held, b.name("n")))});
        // The record stored again from its own mask and a built one of two elements.
        TavixEx late = b.app("ilt", {b.integer(75), b.name("n")});
        TavixEx stored = assign("dir", dir(held, b.app("Set", {b.name("n"), b.integer(3)}), b.integer(0)));
        TavixEx copied = assign("copy", copy(f(b.name("copy"), "s"), b.integer(1)));
        TavixEx again =
            b.app("actionAll", {std::move(late), assign("n", b.name("n")), std::move(stored), std::move(copied)});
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
    auto assign = [](B& b, const char* var, TavixEx e) { return b.app("assign", {b.name(var), std::move(e)}); };
    auto get = [](B& b, const char* var, const char* key) { return b.app("get", {b.name(var), b.name(key)}); };
    auto bal = [](B& b) { return b.app("field", {b.name("m"), b.str("bal")}); };
    auto just = [](B& b, TavixEx e) { return b.app("Set", {std::move(e)}); };
    // `var' = var \union {e}`.
    auto add = [=](B& b, const char* var, TavixEx e) {
        return assign(b, var, b.app("union", {b.name(var), just(b, std::move(e))}));
    };
    auto rec = [](B& b, TavixEx bal, const char* v) {
        return b.app("Rec", {b.str("bal"), std::move(bal), b.str("v"), b.str(v)});
    };
    auto raised = [=](B& b, TavixEx to) {
        return assign(b, "hi", b.app("set", {b.name("hi"), b.name("a"), std::move(to)}));
    };
    b.def("note", OpQualifier::Action, {"k", "x"}, [=](B& b) {
        TavixEx low = b.app("ilte", {get(b, "hi", "k"), b.integer(0)});
        TavixEx noted = add(b, "r", rec(b, b.name("x"), "n"));
        return b.app("actionAll", {std::move(low), std::move(noted), keep(b, "hi"), keep(b, "s")});
    });
    b.def("raise", OpQualifier::Action, {"k", "x"}, [=](B& b) {
        TavixEx below = b.app("ilt", {get(b, "hi", "k"), b.name("x")});
        TavixEx set = assign(b, "hi", b.app("set", {b.name("hi"), b.name("k"), b.name("x")}));
        return b.app("actionAll", {std::move(below), std::move(set), keep(b, "s"), keep(b, "r")});
    });
    b.def("init", OpQualifier::Action, [=](B& b) {
        TavixEx none = b.app(
            "mapBy", {b.app("to", {b.integer(1), b.integer(2)}), b.lambda({"_"}, [](B& b) { return b.integer(-1); })});
        TavixEx hi = assign(b, "hi", std::move(none));
        TavixEx s = assign(b, "s", b.app("Set", {b.integer(0)}));
        return b.app("actionAll", {std::move(hi), std::move(s), assign(b, "r", just(b, rec(b, b.integer(0), "x")))});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        auto acceptors = [](B& b) { return b.app("to", {b.integer(1), b.integer(2)}); };
        auto integers = [](B& b) { return b.name("s"); };
        auto records = [](B& b) { return b.name("r"); };
        // A new integer, from a range led by `hi[a] < k` (the candidate on the right).
        auto fresh = [=](B& b) {
            TavixEx below = b.app("ilt", {get(b, "hi", "a"), b.name("k")});
            TavixEx unseen = b.app("not", {b.app("contains", {b.name("s"), b.name("k")})});
            return b.app("actionAll",
                         {std::move(below), std::move(unseen), add(b, "s", b.name("k")), keep(b, "hi"), keep(b, "r")});
        };
        auto keys = [](B& b) { return b.app("to", {b.integer(0), b.integer(3)}); };
        auto fresh_of = [=](B& b) { return b.nondet("k", keys, fresh); };
        TavixEx grow = b.nondet("a", acceptors, fresh_of);
        // Joins: `b > hi[a]` over the integers, each sending a record.
        auto joins = [=](B& b) {
            TavixEx above = b.app("igt", {b.name("c"), get(b, "hi", "a")});
            TavixEx raise = raised(b, b.name("c"));
            return b.app("actionAll",
                         {std::move(above), std::move(raise), add(b, "r", rec(b, b.name("c"), "y")), keep(b, "s")});
        };
        TavixEx join = b.nondet("a", acceptors, [=](B& b) { return b.nondet("c", integers, joins); });
        // Votes: `m.bal >= hi[a]` over the records.
        auto votes = [=](B& b) {
            TavixEx at_least = b.app("igte", {bal(b), get(b, "hi", "a")});
            TavixEx other = b.app("not", {b.app("eq", {bal(b), get(b, "hi", "a")})});
            return b.app("actionAll",
                         {std::move(at_least), std::move(other), raised(b, bal(b)), keep(b, "s"), keep(b, "r")});
        };
        TavixEx vote = b.nondet("a", acceptors, [=](B& b) { return b.nondet("m", records, votes); });
        // Led by a guard that reads no candidate (`size(r) < 3`, and with `erring` `hi[size(s)] > 0`,
        // whose key is absent once `s` holds three).
        auto size = [](B& b, const char* var) { return b.app("size", {b.name(var)}); };
        auto past_size = [=](B& b) { return b.app("get", {b.name("hi"), size(b, "s")}); };
        auto mores = [=](B& b) {
            TavixEx lead =
                erring ? b.app("igt", {past_size(b), b.integer(-2)}) : b.app("ilt", {size(b, "r"), b.integer(3)});
            return b.app("actionAll",
                         {std::move(lead), add(b, "r", rec(b, b.name("c"), "z")), keep(b, "hi"), keep(b, "s")});
        };
        TavixEx more = b.nondet("c", integers, mores);
        // Calls of action definitions under a binding of `c`: one led by a guard that reads only the
        // parameter given `a`, one by a guard that reads the parameter given the candidate.
        auto over = [=](B& b, const char* name, const char* op) {
            return b.nondet(name, integers, [name, op](B& b) { return b.app(op, {b.name("a"), b.name(name)}); });
        };
        auto calls = [=](B& b) { return b.app("actionAny", {over(b, "c", "note"), over(b, "d", "raise")}); };
        TavixEx called = b.nondet("a", acceptors, calls);
        std::vector<TavixEx> all{std::move(grow), std::move(join), std::move(vote), std::move(more), std::move(called)};
        if (erring) {
            // A text among the integers, a record without `bal` among the records.
            auto high = [](B& b, std::int64_t key) {
                return b.app("igte", {b.app("get", {b.name("hi"), b.integer(key)}), b.integer(2)});
            };
            TavixEx no_text = b.app("not", {b.app("contains", {b.name("s"), b.str("t")})});
            all.push_back(b.app(
                "actionAll", {high(b, 1), std::move(no_text), add(b, "s", b.str("t")), keep(b, "hi"), keep(b, "r")}));
            TavixEx no_bal = b.app("Rec", {b.str("v"), b.str("z")});
            all.push_back(
                b.app("actionAll", {high(b, 2), add(b, "r", std::move(no_bal)), keep(b, "hi"), keep(b, "s")}));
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
// `told_first`: the choice opens with a run of alternatives no candidate ever passes, one of
// them lies between two that pass in some states, and the last is one that some states pass
// (the first alternatives' words are read before its point is made, and a run after one that
// was walked is passed over with the step past that one).
ParsedSpec same_slot_leads(B& b, bool told_first) {
    b.module("sameSlotLeads");
    for (const char* v : {"pc", "n"}) b.var(v);
    auto keep = [](B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); };
    b.def("init", OpQualifier::Action, [](B& b) {
        TavixEx zeros = b.app(
            "mapBy", {b.app("to", {b.integer(1), b.integer(3)}), b.lambda({"_"}, [](B& b) { return b.integer(0); })});
        TavixEx pc = b.app("assign", {b.name("pc"), std::move(zeros)});
        return b.app("actionAll", {std::move(pc), b.app("assign", {b.name("n"), b.integer(0)})});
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
        auto at = [=](B& b, std::int64_t v, tavix::testing::Fn<std::vector<TavixEx>(B&)> rest) {
            auto body = [=](B& b) {
                std::vector<TavixEx> all;
                all.push_back(b.app("eq", {slot(b), b.integer(v)}));
                for (TavixEx& e : rest(b)) all.push_back(std::move(e));
                return b.app("actionAll", std::move(all));
            };
            return each(b, body);
        };
        auto counted = [=](B& b) {
            std::vector<TavixEx> r;
            r.push_back(go(b, 1));
            r.push_back(n_to(b, b.app("imod", {b.app("iadd", {b.name("n"), b.integer(1)}), b.integer(4)})));
            return r;
        };
        // A move to `label` that leaves n as it is.
        auto to = [=](std::int64_t label) {
            return [=](B& b) {
                std::vector<TavixEx> r;
                r.push_back(go(b, label));
                r.push_back(keep(b, "n"));
                return r;
            };
        };
        auto kept = [=](B& b) {
            std::vector<TavixEx> r;
            r.push_back(keep(b, "pc"));
            r.push_back(keep(b, "n"));
            return r;
        };
        auto among = [=](B& b) {
            TavixEx in = b.app("contains", {b.app("Set", {b.integer(2), b.integer(5)}), slot(b)});
            return b.app("actionAll",
                         {std::move(in), b.app("ilt", {b.name("n"), b.integer(2)}), go(b, 3), keep(b, "n")});
        };
        auto reset = [=](B& b) {
            std::vector<TavixEx> r;
            r.push_back(b.app("not", {b.app("ilt", {b.name("n"), b.integer(2)})}));
            r.push_back(go(b, 0));
            r.push_back(n_to(b, b.integer(0)));
            return r;
        };
        std::vector<TavixEx> alternatives;
        if (told_first) {
            for (const std::int64_t never : {6, 7}) alternatives.push_back(at(b, never, kept));
            alternatives.push_back(at(b, 0, counted));
            alternatives.push_back(at(b, 8, kept));
            alternatives.push_back(at(b, 1, to(2)));
            alternatives.push_back(at(b, 4, kept));
            alternatives.push_back(at(b, 6, kept));
            alternatives.push_back(at(b, 3, to(0)));
            alternatives.push_back(each(b, among));
            alternatives.push_back(at(b, 2, reset));
            return b.app("actionAny", std::move(alternatives));
        }
        alternatives.push_back(at(b, 0, counted));
        alternatives.push_back(at(b, 1, to(2)));
        alternatives.push_back(at(b, 4, kept));
        alternatives.push_back(each(b, among));
        alternatives.push_back(at(b, 3, to(0)));
        alternatives.push_back(at(b, 2, reset));
        for (const std::int64_t never : {6, 7, 8}) alternatives.push_back(at(b, never, kept));
        return b.app("actionAny", std::move(alternatives));
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Bindings over 1..3 led by `pc[p]`, as alternatives led by the same slots and alone (over 2..3),
// whose bodies go on with guards: of the candidate's own slot (`m[p] < 2`, `m[p] # 2`), of no
// candidate (`n < 3`), two in a row where the first fails for some candidates and the second
// errs where the first holds (`n > 1` then `m[p + 1] > 0`, no key 4 at p = 3), and a guard
// after the first conjunct that is no guard (never asked before the body). Candidates failing
// a guard lie before, between and after those that pass, after a successor of an earlier one.
ParsedSpec guards_after_leads(B& b, bool erring) {
    b.module("guardsAfterLeads");
    for (const char* v : {"pc", "m", "n"}) b.var(v);
    b.def("init", OpQualifier::Action, [](B& b) {
        auto zeros = [](B& b) {
            return b.app("mapBy", {b.app("to", {b.integer(1), b.integer(3)}),
                                   b.lambda({"_"}, [](B& b) { return b.integer(0); })});
        };
        return b.app("actionAll", {b.app("assign", {b.name("pc"), zeros(b)}), b.app("assign", {b.name("m"), zeros(b)}),
                                   b.app("assign", {b.name("n"), b.integer(0)})});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        auto get = [](B& b, const char* var, TavixEx key) { return b.app("get", {b.name(var), std::move(key)}); };
        auto at_p = [=](B& b, const char* var) { return get(b, var, b.name("p")); };
        auto set_p = [](B& b, const char* var, TavixEx v) {
            return b.app("assign", {b.name(var), b.app("set", {b.name(var), b.name("p"), std::move(v)})});
        };
        auto keep = [](B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); };
        auto is = [=](B& b, std::int64_t v) { return b.app("eq", {at_p(b, "pc"), b.integer(v)}); };
        auto over = [](B& b, std::int64_t low, const B::Body& body) {
            return b.nondet(
                "p",
                [low](B& b) {
                    return b.app("to", {b.integer(low), b.integer(3)});
                },
                body);
        };
        auto all = [](B& b, std::vector<TavixEx> parts) { return b.app("actionAll", std::move(parts)); };
        std::vector<TavixEx> alternatives;
        alternatives.push_back(over(b, 1, [=](B& b) {
            return all(b, {is(b, 0), b.app("ilt", {at_p(b, "m"), b.integer(2)}),
                           b.app("ilt", {b.name("n"), b.integer(3)}), set_p(b, "pc", b.integer(1)),
                           set_p(b, "m", b.app("iadd", {at_p(b, "m"), b.integer(1)})), keep(b, "n")});
        }));
        alternatives.push_back(over(b, 1, [=](B& b) {
            return all(b, {is(b, 1), b.app("not", {b.app("eq", {at_p(b, "m"), b.integer(2)})}),
                           set_p(b, "pc", b.integer(2)), keep(b, "m"),
                           b.app("assign", {b.name("n"), b.app("imod", {b.app("iadd", {b.name("n"), b.integer(1)}),
                                                                        b.integer(4)})})});
        }));
        alternatives.push_back(over(b, 1, [=](B& b) {
            // `m[p + 1]` errs at p = 3 where `n > 1` holds (`erring`), else reads `m[p]` again.
            TavixEx key = erring ? b.app("iadd", {b.name("p"), b.integer(1)}) : b.name("p");
            return all(b, {is(b, 2), b.app("igt", {b.name("n"), b.integer(1)}),
                           b.app("igte", {get(b, "m", std::move(key)), b.integer(0)}), set_p(b, "pc", b.integer(0)),
                           keep(b, "m"), b.app("assign", {b.name("n"), b.integer(0)})});
        }));
        // A guard after a conjunct that is no guard: never asked ahead of the body.
        alternatives.push_back(over(b, 1, [=](B& b) {
            return all(b, {is(b, 1), set_p(b, "pc", b.integer(0)), b.app("ilt", {at_p(b, "m"), b.integer(2)}),
                           keep(b, "m"), keep(b, "n")});
        }));
        TavixEx choice = b.app("actionAny", std::move(alternatives));
        // Alone, over part of the keys.
        TavixEx alone = over(b, 2, [=](B& b) {
            return all(b, {is(b, 2), b.app("ilte", {b.name("n"), b.integer(1)}),
                           b.app("ilt", {at_p(b, "m"), b.integer(2)}), set_p(b, "pc", b.integer(1)), keep(b, "m"),
                           keep(b, "n")});
        });
        return b.app("actionAny", {std::move(choice), std::move(alone)});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Bindings over 1..3 led by tests of `pc[p]`, alone and as alternatives led by the same slots,
// where the map drops key 2 in some states and takes it back: there the slots' presence tells
// the lead's candidates apart no longer (the general `get` errs at p = 2, after any successor
// of p = 1), and a binding over 2..3 reads a part of the keys only; one body reads no slot
// after its lead.
ParsedSpec keys_that_come_and_go(B& b) {
    b.module("keysThatComeAndGo");
    for (const char* v : {"pc", "n"}) b.var(v);
    auto keep = [](B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); };
    auto zeros_over = [](B& b, TavixEx keys) {
        return b.app("mapBy", {std::move(keys), b.lambda({"_"}, [](B& b) { return b.integer(0); })});
    };
    b.def("init", OpQualifier::Action, [=](B& b) {
        return b.app("actionAll",
                     {b.app("assign", {b.name("pc"), zeros_over(b, b.app("to", {b.integer(1), b.integer(3)}))}),
                      b.app("assign", {b.name("n"), b.integer(0)})});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        auto slot = [](B& b) { return b.app("get", {b.name("pc"), b.name("p")}); };
        auto go = [](B& b, std::int64_t v) {
            return b.app("assign", {b.name("pc"), b.app("set", {b.name("pc"), b.name("p"), b.integer(v)})});
        };
        auto over = [=](B& b, std::int64_t from, tavix::testing::Fn<TavixEx(B&)> lead, std::int64_t to) {
            // (A negative `to` keeps the map: a body that reads no slot after its lead.)
            auto body = [=](B& b) {
                return b.app("actionAll", {lead(b), to < 0 ? keep(b, "pc") : go(b, to), keep(b, "n")});
            };
            return b.nondet(
                "p",
                [from](B& b) {
                    return b.app("to", {b.integer(from), b.integer(3)});
                },
                body);
        };
        auto is = [=](std::int64_t v) { return [=](B& b) { return b.app("eq", {slot(b), b.integer(v)}); }; };
        auto among = [=](B& b) { return b.app("contains", {b.app("Set", {b.integer(2), b.integer(5)}), slot(b)}); };
        std::vector<TavixEx> alternatives;
        alternatives.push_back(over(b, 1, is(0), -1));
        alternatives.push_back(over(b, 1, is(0), 1));
        alternatives.push_back(over(b, 1, is(1), 2));
        alternatives.push_back(over(b, 1, among, 0));
        alternatives.push_back(over(b, 2, is(2), 0));
        // Key 2 dropped while n is 0 (the others to 0), and given back as 0.
        alternatives.push_back(b.app(
            "actionAll", {b.app("eq", {b.name("n"), b.integer(0)}),
                          b.app("assign", {b.name("pc"), zeros_over(b, b.app("Set", {b.integer(1), b.integer(3)}))}),
                          b.app("assign", {b.name("n"), b.integer(1)})}));
        alternatives.push_back(b.app(
            "actionAll", {b.app("eq", {b.name("n"), b.integer(1)}),
                          b.app("assign", {b.name("pc"), zeros_over(b, b.app("to", {b.integer(1), b.integer(3)}))}),
                          b.app("assign", {b.name("n"), b.integer(0)})}));
        return b.app("actionAny", std::move(alternatives));
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Processes 1..3 whose moves are `or`s of actions led by guards on one value: `pc[p]` compared
// with literals (written out, and through a called guard) with an alternative led by another
// value between them and one that walks a binding; `h[n]` where the map lacks the key `n` holds
// in some states (the general `get` errs there, before any alternative); an `or` whose two
// alternatives are led by different values (each runs with its own guard); and a conjunction
// that starts with an `or` led by `pc[p]` alone, which the binding over p tests per candidate.
ParsedSpec led_disjunctions(B& b) {
    b.module("ledDisjunctions");
    for (const char* v : {"pc", "h", "n"}) b.var(v);
    auto keep = [](B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); };
    auto zeros = [](B& b, std::int64_t from, std::int64_t to) {
        return b.app("mapBy", {b.app("to", {b.integer(from), b.integer(to)}),
                               b.lambda({"_"}, [](B& b) { return b.integer(0); })});
    };
    b.def("at", OpQualifier::Def, {"q", "l"}, [](B& b) {
        return b.app("eq", {b.app("get", {b.name("pc"), b.name("q")}), b.name("l")});
    });
    b.def("init", OpQualifier::Action, [=](B& b) {
        return b.app("actionAll",
                     {b.app("assign", {b.name("pc"), zeros(b, 1, 3)}), b.app("assign", {b.name("h"), zeros(b, 0, 1)}),
                      b.app("assign", {b.name("n"), b.integer(0)})});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        auto slot = [](B& b) { return b.app("get", {b.name("pc"), b.name("p")}); };
        auto is = [=](B& b, std::int64_t v) { return b.app("eq", {slot(b), b.integer(v)}); };
        auto go = [](B& b, TavixEx v) {
            return b.app("assign", {b.name("pc"), b.app("set", {b.name("pc"), b.name("p"), std::move(v)})});
        };
        auto n_to = [](B& b, TavixEx v) { return b.app("assign", {b.name("n"), std::move(v)}); };
        auto all = [](B& b, std::vector<TavixEx> parts) { return b.app("actionAll", std::move(parts)); };
        auto moves = [=](B& b) {
            TavixEx counted = n_to(b, b.app("imod", {b.app("iadd", {b.name("n"), b.integer(1)}), b.integer(3)}));
            TavixEx walked = b.nondet(
                "v",
                [](B& b) {
                    return b.app("to", {b.integer(2), b.integer(3)});
                },
                [=](B& b) { return go(b, b.name("v")); });
            std::vector<TavixEx> by_pc;
            by_pc.push_back(all(b, {is(b, 0), go(b, b.integer(1)), std::move(counted), keep(b, "h")}));
            by_pc.push_back(
                all(b, {b.app("eq", {b.name("n"), b.integer(2)}), go(b, b.integer(3)), keep(b, "n"), keep(b, "h")}));
            by_pc.push_back(all(b, {is(b, 1), std::move(walked), keep(b, "n"), keep(b, "h")}));
            by_pc.push_back(
                all(b, {b.app("at", {b.name("p"), b.integer(2)}), go(b, b.integer(0)), keep(b, "n"), keep(b, "h")}));
            by_pc.push_back(all(b, {is(b, 3), go(b, b.integer(0)), n_to(b, b.integer(0)), keep(b, "h")}));
            auto h_is = [](B& b, std::int64_t v) {
                return b.app("eq", {b.app("get", {b.name("h"), b.name("n")}), b.integer(v)});
            };
            auto h_to = [](B& b, std::int64_t v) {
                return b.app("assign", {b.name("h"), b.app("set", {b.name("h"), b.name("n"), b.integer(v)})});
            };
            TavixEx late = b.app("igt", {b.name("p"), b.integer(2)});
            TavixEx later = b.app("igt", {b.name("p"), b.integer(2)});
            TavixEx by_h =
                all(b, {b.app("or", {all(b, {h_is(b, 0), std::move(late), h_to(b, 1), keep(b, "n")}),
                                     all(b, {h_is(b, 1), std::move(later), h_to(b, 0), n_to(b, b.integer(1))})}),
                        keep(b, "pc")});
            // Led as a whole by `pc[p]` among its literals: a binding over p tests it per candidate.
            TavixEx released =
                all(b, {b.app("or", {all(b, {is(b, 2), n_to(b, b.integer(0))}),
                                     all(b, {b.app("at", {b.name("p"), b.integer(3)}), n_to(b, b.integer(2))})}),
                        go(b, b.integer(1)), keep(b, "h")});
            TavixEx apart = b.app("or", {all(b, {is(b, 2), n_to(b, b.integer(1)), keep(b, "pc"), keep(b, "h")}),
                                         all(b, {b.app("eq", {b.name("n"), b.integer(1)}), n_to(b, b.integer(2)),
                                                 keep(b, "pc"), keep(b, "h")})});
            return b.app("actionAny",
                         {b.app("or", std::move(by_pc)), std::move(by_h), std::move(apart), std::move(released)});
        };
        return b.nondet(
            "p",
            [](B& b) {
                return b.app("to", {b.integer(1), b.integer(3)});
            },
            moves);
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
    auto assign = [](B& b, const char* var, TavixEx e) { return b.app("assign", {b.name(var), std::move(e)}); };
    auto field = [](B& b, TavixEx r, const char* f) { return b.app("field", {std::move(r), b.str(f)}); };
    b.def("init", OpQualifier::Action, [=](B& b) {
        TavixEx fresh = b.app("mapBy", {b.app("to", {b.integer(0), b.integer(1)}),
                                        b.lambda({"_"}, [=](B& b) { return rec(b, 0, "x"); })});
        TavixEx rs = assign(b, "rs", std::move(fresh));
        return b.app("actionAll", {std::move(rs), assign(b, "ls", b.app("List", {rec(b, 0, "x"), rec(b, 1, "x")}))});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        auto at = [](B& b) { return b.app("get", {b.name("rs"), b.name("p")}); };
        auto item = [](B& b) { return b.app("nth", {b.name("ls"), b.name("p")}); };
        auto stored = [=](B& b, TavixEx r) {
            return assign(b, "rs", b.app("set", {b.name("rs"), b.name("p"), std::move(r)}));
        };
        auto moves = [=](B& b) {
            TavixEx plus = b.app("iadd", {field(b, at(b), "a"), b.integer(1)});
            TavixEx counted =
                b.app("with", {b.app("with", {at(b), b.str("a"), std::move(plus)}), b.str("b"), b.str("y")});
            TavixEx below = b.app("ilt", {field(b, at(b), "a"), b.integer(2)});
            TavixEx count = b.app("actionAll", {std::move(below), stored(b, std::move(counted)), keep(b, "ls")});
            TavixEx unmarked = b.app("eq", {field(b, item(b), "b"), b.str("x")});
            TavixEx marked =
                b.app("replaceAt", {b.name("ls"), b.name("p"), b.app("with", {item(b), b.str("b"), b.str("z")})});
            TavixEx mark = b.app("actionAll", {std::move(unmarked), assign(b, "ls", std::move(marked)), keep(b, "rs")});
            TavixEx two = b.app("eq", {field(b, at(b), "a"), b.integer(2)});
            TavixEx widened = stored(b, b.app("with", {at(b), b.str("c"), b.integer(1)}));
            TavixEx widen = b.app("actionAll", {std::move(two), std::move(widened), keep(b, "ls")});
            return b.app("actionAny", {std::move(count), std::move(mark), std::move(widen)});
        };
        TavixEx each = b.nondet(
            "p",
            [](B& b) {
                return b.app("to", {b.integer(0), b.integer(1)});
            },
            moves);
        TavixEx second = b.app("eq", {field(b, b.app("get", {b.name("rs"), b.integer(1)}), "a"), b.integer(2)});
        TavixEx third = b.app("with", {b.app("get", {b.name("rs"), b.integer(2)}), b.str("a"), b.integer(0)});
        TavixEx put = assign(b, "rs", b.app("put", {b.name("rs"), b.integer(2), std::move(third)}));
        TavixEx absent = b.app("actionAll", {std::move(second), std::move(put), keep(b, "ls")});
        return b.app("actionAny", {std::move(each), std::move(absent)});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// Records of an integer, a Boolean and a text updated by literals: each kind alone, all three at
// once (`with` chains and whole records), a literal beside a value read from the record, a
// literal the field holds already (nothing to write), and a `set` at a key the map lacks (the
// general error) after a few steps.
ParsedSpec literal_field_updates(B& b) {
    b.module("literalFieldUpdates");
    for (const char* v : {"rs", "c"}) b.var(v);
    auto rec = [](B& b, TavixEx n, TavixEx f, const char* t) {
        return b.app("Rec", {b.str("n"), std::move(n), b.str("f"), std::move(f), b.str("t"), b.str(t)});
    };
    auto assign = [](B& b, const char* var, TavixEx e) { return b.app("assign", {b.name(var), std::move(e)}); };
    auto field = [](B& b, TavixEx r, const char* f) { return b.app("field", {std::move(r), b.str(f)}); };
    b.def("init", OpQualifier::Action, [=](B& b) {
        TavixEx fresh =
            b.app("mapBy", {b.app("to", {b.integer(0), b.integer(2)}),
                            b.lambda({"_"}, [=](B& b) { return rec(b, b.integer(0), b.boolean(false), "idle"); })});
        return b.app("actionAll", {assign(b, "rs", std::move(fresh)), assign(b, "c", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [=](B& b) {
        auto at = [](B& b) { return b.app("get", {b.name("rs"), b.name("p")}); };
        auto with = [](B& b, TavixEx r, const char* f, TavixEx v) {
            return b.app("with", {std::move(r), b.str(f), std::move(v)});
        };
        auto stored = [=](B& b, TavixEx r) {
            return b.app("actionAll", {assign(b, "rs", b.app("set", {b.name("rs"), b.name("p"), std::move(r)})),
                                       assign(b, "c", b.app("iadd", {b.name("c"), b.integer(1)}))});
        };
        auto is = [=](B& b, const char* t) { return b.app("eq", {field(b, at(b), "t"), b.str(t)}); };
        auto moves = [=](B& b) {
            TavixEx texts = b.app("actionAll", {is(b, "idle"), stored(b, with(b, at(b), "t", b.str("busy")))});
            TavixEx numbers = b.app("actionAll", {is(b, "busy"), stored(b, with(b, at(b), "n", b.integer(-7)))});
            TavixEx flags = b.app("actionAll", {is(b, "busy"), stored(b, with(b, at(b), "f", b.boolean(true)))});
            TavixEx all =
                with(b, with(b, with(b, at(b), "n", b.integer(3)), "f", b.boolean(false)), "t", b.str("done"));
            TavixEx every =
                b.app("actionAll", {b.app("eq", {field(b, at(b), "f"), b.boolean(true)}), stored(b, std::move(all))});
            TavixEx read = b.app("iadd", {field(b, at(b), "n"), b.integer(1)});
            TavixEx mixed = with(b, with(b, at(b), "t", b.str("idle")), "n", std::move(read));
            TavixEx again = b.app("actionAll", {is(b, "done"), stored(b, std::move(mixed))});
            TavixEx same = b.app("actionAll", {is(b, "done"), stored(b, with(b, at(b), "f", b.boolean(false)))});
            TavixEx whole =
                b.app("actionAll", {is(b, "idle"), stored(b, rec(b, b.integer(9), b.boolean(true), "busy"))});
            return b.app("actionAny", {std::move(texts), std::move(numbers), std::move(flags), std::move(every),
                                       std::move(again), std::move(same), std::move(whole)});
        };
        TavixEx each = b.nondet(
            "p",
            [](B& b) {
                return b.app("to", {b.integer(0), b.integer(2)});
            },
            moves);
        // Past three steps, a `set` at key 4, which no state holds: the general error.
        TavixEx absent = b.nondet(
            "q",
            [](B& b) {
                return b.app("to", {b.integer(4), b.integer(4)});
            },
            [=](B& b) {
                TavixEx late = b.app("ilt", {b.integer(3), b.name("c")});
                TavixEx missing = b.app("with", {b.app("get", {b.name("rs"), b.name("q")}), b.str("t"), b.str("busy")});
                return b.app("actionAll",
                             {std::move(late),
                              assign(b, "rs", b.app("set", {b.name("rs"), b.name("q"), std::move(missing)})),
                              assign(b, "c", b.name("c"))});
            });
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
        const auto from = [&b](TavixEx set, const char* name, const tavix::testing::Fn<TavixEx()>& body) {
            return b.nondet(
                name, [set](B&) { return set; }, [&body](B&) { return body(); });
        };
        const auto pair = [&b](TavixEx first, const char* second) {
            return b.app("Tup", {std::move(first), b.str(second)});
        };
        const TavixEx tuples = b.app("Set", {pair(b.integer(1), "a"), pair(b.integer(2), "b")});
        const TavixEx late = b.app("Set", {pair(b.integer(1), "a"), pair(b.str("z"), "c")});
        const TavixEx records =
            b.app("Set", {b.app("Rec", {b.str("k"), b.integer(3)}), b.app("Rec", {b.str("j"), b.integer(4)})});
        const auto moves = [&](B& b) {
            const auto p = [&b] { return b.name("p"); };
            const auto from_tuples = [&] {
                TavixEx second = assign("t", b.app("put", {b.name("t"), p(), item(2)}));
                TavixEx first = assign("n", b.app("set", {b.name("n"), p(), item(1)}));
                return b.app("actionAll", {early(), std::move(second), std::move(first), count()});
            };
            const auto from_records = [&] {
                const TavixEx k = b.app("field", {b.name("m"), b.str("k")});
                return b.app("actionAll", {early(), assign("n", b.app("set", {b.name("n"), p(), k})),
                                           assign("t", b.name("t")), count()});
            };
            const auto from_texts = [&] {
                TavixEx stored = assign("t", b.app("set", {b.name("t"), p(), b.name("e")}));
                return b.app("actionAll", {early(), assign("n", b.name("n")), std::move(stored), count()});
            };
            const auto from_late = [&] {
                TavixEx six = b.app("eq", {b.name("c"), b.integer(6)});
                TavixEx first = assign("n", b.app("set", {b.name("n"), p(), item(1)}));
                return b.app("actionAll",
                             {std::move(six), std::move(first), assign("t", b.name("t")), assign("c", b.name("c"))});
            };
            TavixEx of_tuples = from(tuples, "m", from_tuples);
            TavixEx of_records = from(records, "m", from_records);
            TavixEx of_texts = from(b.app("Set", {b.str("x"), b.str("y")}), "e", from_texts);
            return b.app("actionAny", {std::move(of_tuples), std::move(of_records), std::move(of_texts),
                                       from(late, "m", from_late)});
        };
        return b.nondet(
            "p",
            [](B& b) {
                return b.app("to", {b.integer(0), b.integer(2)});
            },
            moves);
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// A map over the integers -1..1 whose key is read where it lies, stored in place: by a state
// variable `at` (`set`, stepping -1, 0, 1, then 2, a key the map lacks: an error) and by a bound
// name `p` over -2..1 (`put`; -2, put only once the counter is at 4, a key the map lacks: a misfit
// that widens the map where the layout was learnt before), its value a counter. The slots of the
// keys the map held when compiled are found in line, the rest by the key's code.
ParsedSpec near_keys(B& b) {
    b.module("nearKeys");
    for (const char* v : {"m", "at", "c"}) b.var(v);
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto early = [&b] { return b.app("ilt", {b.name("c"), b.integer(5)}); };
    const auto count = [&b, assign] { return assign("c", b.app("iadd", {b.name("c"), b.integer(1)})); };
    b.def("init", OpQualifier::Action, [&](B& b) {
        TavixEx zeros = b.app(
            "mapBy", {b.app("to", {b.integer(-1), b.integer(1)}), b.lambda({"_"}, [](B& b) { return b.integer(0); })});
        return b.app("actionAll",
                     {assign("m", std::move(zeros)), assign("at", b.integer(-1)), assign("c", b.integer(0))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        TavixEx by_state =
            b.app("actionAll", {early(), assign("m", b.app("set", {b.name("m"), b.name("at"), b.name("c")})),
                                assign("at", b.app("iadd", {b.name("at"), b.integer(1)})), count()});
        TavixEx by_name = b.nondet(
            "p",
            [](B& b) {
                return b.app("to", {b.integer(-2), b.integer(1)});
            },
            [&](B& b) {
                // -2 only once the counter is at 4: past the states a layout is first learnt from.
                TavixEx late =
                    b.app("or", {b.app("igt", {b.name("p"), b.integer(-2)}), b.app("eq", {b.name("c"), b.integer(4)})});
                return b.app("actionAll", {early(), std::move(late),
                                           assign("m", b.app("put", {b.name("m"), b.name("p"), b.name("c")})),
                                           assign("at", b.name("at")), count()});
            });
        return b.app("actionAny", {std::move(by_state), std::move(by_name)});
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
        {"integer keys found where they lie", built(near_keys), 100},
        {"updates by lambdas", built(lambda_updates), 100},
        {"lists appended in place", built(list_appends), 100},
        {"lists' heads taken in place", built(list_tails), 100},
        {"variables kept", built(keeps), 100},
        {"variables kept one at a time", built(lone_keeps), 100},
        {"lists written in place", built(list_writes), 100},
        {"guards called", built(called_guards), 100},
        {"list prefixes kept", built(kept_prefixes), 100},
        {"bindings over indices", built(indexed_bindings), 100},
        {"folds over filters in one walk", built(fused_folds), 100},
        {"bindings led by slots", built(led_bindings), 100},
        {"quantifiers led by a known part", built(known_leads), 100},
        {"bindings led into scopes", built(scoped_leads), 100},
        {"alternatives led by the same slots", built([](B& b) { return same_slot_leads(b, false); }), 100},
        {"alternatives led by the same slots, told first", built([](B& b) { return same_slot_leads(b, true); }), 100},
        {"slot leads over keys that come and go", built(keys_that_come_and_go), 90},
        {"guards after slot leads", built([](B& b) { return guards_after_leads(b, false); }), 100},
        {"guards after slot leads that err", built([](B& b) { return guards_after_leads(b, true); }), 90},
        {"disjunctions led by one value", built(led_disjunctions), 90},
        {"bindings led by comparisons", built([](B& b) { return compared_leads(b, false); }), 100},
        {"bindings led by comparisons that err", built([](B& b) { return compared_leads(b, true); }), 50},
        {"record fields updated in place", built(field_updates), 100},
        {"record fields given literals in place", built(literal_field_updates), 100},
        {"records holding sets stored whole", built(record_sets), 100},
    };
}

// Each case compared on the layout of every state explored and on layouts that widen, over one
// general exploration and one general evaluation of each of its states (the two tests below
// read their halves; the first to run makes both).
const std::vector<testing::Tally>& tallies(const Case& c) {
    static std::map<std::string, std::vector<testing::Tally>> made;
    auto it = made.find(c.name);
    if (it == made.end()) it = made.emplace(c.name, testing::compare(c.spec(), 300, {0, 16})).first;
    return it->second;
}

TEST(SlotCompiler, AnswersAsTheGeneralClosuresOnEveryModel) {
    for (const Case& c : cases()) {
        const testing::Tally& t = tallies(c)[0];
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
        const testing::Tally& t = tallies(c)[1];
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
