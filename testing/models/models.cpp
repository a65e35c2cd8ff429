/*
 * Builds small concurrent protocols as expression trees, ready for a model checker to search. Each
 * public function opens a module in the caller's builder, declares the state variables, defines
 * init and step, and returns a spec that refers to those definitions by name. The helpers above
 * them build the longer bodies: an actionAll joins guards and assignments into one move, and an
 * actionAny offers the moves as alternatives. Every move assigns each variable of its model,
 * unchanged ones to themselves. Helpers refer to names such as p, v, t and l that a nondet, let or
 * lambda elsewhere binds, so a binder and its readers must be renamed together.
 */
#include "testing/models/models.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::testing::models {

using engine::ir::OpQualifier;
using engine::ir::TavixEx;
using ir::numbered;
using B = IrBuilder;

namespace {

// A process id is a variant with an empty tuple as payload, so ids differ by label alone.
TavixEx proc(B& b, int i) {
    return b.app("variant", {b.str(numbered("P", i)), b.app("Tup", {})});
}

// The one source of the process set: the mutex step picks from it and the symmetry declaration
// permutes it. It must cover the same ids as the keys mutex_init gives pc, or a picked process
// would have no entry there.
TavixEx procs(B& b, int n) {
    std::vector<TavixEx> all;
    for (int i = 0; i < n; ++i) all.push_back(proc(b, i));
    return b.app("Set", std::move(all));
}

// The steps' longer bodies as functions of their own: clang-format lays out a lambda nested in a
// call again for every layout it tries for the call.

// The mutex: every process idle, and process p's three moves.
TavixEx mutex_init(B& b, int n) {
    std::vector<TavixEx> entries;
    // Each entry is a pair of key and value, here a process and its starting state 0.
    for (int i = 0; i < n; ++i) entries.push_back(b.app("Tup", {proc(b, i), b.integer(0)}));
    return b.app("actionAll", {b.app("assign", {b.name("pc"), b.app("Map", std::move(entries))}),
                               b.app("assign", {b.name("lock"), b.app("Set", {})})});
}
// Guard on the picked process. The name p is free here and gets its meaning from the nondet in the
// step of mutex.
TavixEx pc_at(B& b, int v) {
    return b.app("eq", {b.app("get", {b.name("pc"), b.name("p")}), b.integer(v)});
}
TavixEx set_pc(B& b, int v) {
    return b.app("assign", {b.name("pc"), b.app("put", {b.name("pc"), b.name("p"), b.integer(v)})});
}
TavixEx mutex_moves(B& b) {
    // The moves run 0 to 1, 1 to 2 and 2 to 0. Only the second needs the lock empty, and it then
    // stores p as the sole holder. That is why the third may reset the lock to the empty set
    // instead of removing p: nobody else can be in it.
    return b.app(
        "actionAny",
        {b.app("actionAll", {pc_at(b, 0), set_pc(b, 1), b.app("assign", {b.name("lock"), b.name("lock")})}),
         b.app("actionAll", {pc_at(b, 1), b.app("eq", {b.name("lock"), b.app("Set", {})}), set_pc(b, 2),
                             b.app("assign", {b.name("lock"), b.app("Set", {b.name("p")})})}),
         b.app("actionAll", {pc_at(b, 2), set_pc(b, 0), b.app("assign", {b.name("lock"), b.app("Set", {})})})});
}

// The queue: empty at first; a value sent while there is room; the oldest received.
TavixEx fifo_init(B& b) {
    // The -1 lies outside the values sent, which start at 0, so "nothing received yet" cannot be
    // mistaken for a received value.
    return b.app("actionAll", {b.app("assign", {b.name("queue"), b.app("List", {})}),
                               b.app("assign", {b.name("last"), b.integer(-1)})});
}
TavixEx fifo_append(B& b, int slots) {
    // The strict comparison leaves room for the value about to be added: with 2 slots, lengths 0
    // and 1 pass and length 2 blocks the send, so the queue never grows past slots.
    return b.app("actionAll", {b.app("ilt", {b.app("length", {b.name("queue")}), b.integer(slots)}),
                               b.app("assign", {b.name("queue"), b.app("append", {b.name("queue"), b.name("v")})}),
                               b.app("assign", {b.name("last"), b.name("last")})});
}
TavixEx fifo_send(B& b, int values, int slots) {
    // Both ends of the range belong to it, hence the minus one: 3 values give 0, 1 and 2.
    auto sendable = [values](B& b) { return b.app("to", {b.integer(0), b.integer(values - 1)}); };
    // The name v bound here is the one fifo_append reads.
    return b.nondet("v", sendable, [slots](B& b) { return fifo_append(b, slots); });
}
TavixEx fifo_receive(B& b) {
    // The length guard comes first because head and tail need a non-empty queue. The head goes to
    // last and the tail stays queued, so a value leaves the queue in the same step that records
    // it.
    return b.app("actionAll", {b.app("igt", {b.app("length", {b.name("queue")}), b.integer(0)}),
                               b.app("assign", {b.name("last"), b.app("head", {b.name("queue")})}),
                               b.app("assign", {b.name("queue"), b.app("tail", {b.name("queue")})})});
}

// The philosophers: each one's three moves, every other variable kept.
TavixEx philosophers_step(B& b, int n) {
    // Collects 3n alternatives, three for each philosopher. Once everyone has taken the left fork,
    // all are at 1 and every fork is held, so no alternative is enabled: the model has a deadlock
    // state.
    std::vector<TavixEx> alts;
    for (int i = 0; i < n; ++i) {
        // The ring closes through the modulo: with n = 3, philosopher 2 has left fork 2 and right
        // fork 0. n must be at least 2 for the two forks to differ, since the third move assigns
        // both.
        const int left = i, right = (i + 1) % n;
        // Completes a move with self-assignments for the variables not listed in changed. That
        // list must name exactly the variables parts assigns: a name left out would be assigned
        // twice, and one too many would get no assignment. For n = 3, philosopher 2 taking the
        // left fork changes ph2 and fork2, and ph0, fork0, ph1 and fork1 are kept.
        auto keep_all_but = [&](std::vector<TavixEx> parts, std::vector<std::string> changed) {
            for (int j = 0; j < n; ++j)
                for (const std::string& v : {numbered("ph", j), numbered("fork", j)})
                    if (std::find(changed.begin(), changed.end(), v) == changed.end())
                        parts.push_back(b.app("assign", {b.name(v), b.name(v)}));
            return b.app("actionAll", std::move(parts));
        };
        const std::string ph = numbered("ph", i), fl = numbered("fork", left), fr = numbered("fork", right);
        alts.push_back(
            keep_all_but({b.app("eq", {b.name(ph), b.integer(0)}), b.app("not", {b.name(fl)}),
                          b.app("assign", {b.name(ph), b.integer(1)}), b.app("assign", {b.name(fl), b.boolean(true)})},
                         {ph, fl}));
        alts.push_back(
            keep_all_but({b.app("eq", {b.name(ph), b.integer(1)}), b.app("not", {b.name(fr)}),
                          b.app("assign", {b.name(ph), b.integer(2)}), b.app("assign", {b.name(fr), b.boolean(true)})},
                         {ph, fr}));
        alts.push_back(keep_all_but(
            {b.app("eq", {b.name(ph), b.integer(2)}), b.app("assign", {b.name(ph), b.integer(0)}),
             b.app("assign", {b.name(fl), b.boolean(false)}), b.app("assign", {b.name(fr), b.boolean(false)})},
            {ph, fl, fr}));
    }
    return b.app("actionAny", std::move(alts));
}

// The tokens: token t taken, counted up, or given back at m.
TavixEx held_at_u(B& b) {
    return b.app("get", {b.name("held"), b.name("u")});
}
// For a held count within 1..m-1, exactly one of the three moves is enabled for the picked token.
// With m = 4 a count goes 0 to 1 (taken), 1 to 2 and 2 to 3 (counted), then 3 to 0 (given back),
// while the token goes in, out, in and out of odd. With m = 2 the middle move is never enabled.
TavixEx token_moves(B& b, int m) {
    auto held_t = [&b] { return b.app("contains", {b.app("keys", {b.name("held")}), b.name("t")}); };
    auto count = [&b] { return b.app("get", {b.name("held"), b.name("t")}); };
    auto just_t = [&b] { return b.app("Set", {b.name("t")}); };
    auto odd = [&b](TavixEx v) { return b.app("assign", {b.name("odd"), std::move(v)}); };
    auto held = [&b](TavixEx v) { return b.app("assign", {b.name("held"), std::move(v)}); };
    // Adding one flips the parity, so membership in odd is simply reversed, without computing a
    // remainder.
    TavixEx toggled =
        b.app("ite", {b.app("contains", {b.name("odd"), b.name("t")}), b.app("exclude", {b.name("odd"), just_t()}),
                      b.app("union", {b.name("odd"), just_t()})});
    // Removes the key by building a new map over the remaining keys, each with its old count. A
    // count of 0 is thus shown by absence and never stored.
    TavixEx without_t =
        b.app("mapBy", {b.app("exclude", {b.app("keys", {b.name("held")}), just_t()}), b.lambda({"u"}, held_at_u)});
    TavixEx taken =
        b.app("actionAll", {b.app("not", {held_t()}), held(b.app("put", {b.name("held"), b.name("t"), b.integer(1)})),
                            odd(b.app("union", {b.name("odd"), just_t()}))});
    // The check that t is held stands before the comparison because count reads held at t, which
    // needs the key. The bound m - 1 leaves the largest count to the next move.
    TavixEx counted =
        b.app("actionAll", {held_t(), b.app("ilt", {count(), b.integer(m - 1)}),
                            held(b.app("put", {b.name("held"), b.name("t"), b.app("iadd", {count(), b.integer(1)})})),
                            odd(std::move(toggled))});
    // Since m is even, the count m - 1 is odd and t is in the odd set here; it has to leave that
    // set together with its key.
    TavixEx given_back =
        b.app("actionAll", {held_t(), b.app("eq", {count(), b.integer(m - 1)}), held(std::move(without_t)),
                            odd(b.app("exclude", {b.name("odd"), just_t()}))});
    return b.app("actionAny", {std::move(taken), std::move(counted), std::move(given_back)});
}

// The filter lock's definitions (see filter() below).
struct FilterLock {
    int n;
    bool broken;
    bool lists;

    static TavixEx range(B& b, int from, int to) { return b.app("to", {b.integer(from), b.integer(to)}); }
    static TavixEx keep(B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); }
    // Along with assign_at, the place where reads and writes choose between list and map
    // operators. Other definitions go through the pair, which keeps both forms of the model in
    // step.
    TavixEx at(B& b, const char* var, TavixEx key) const {
        return b.app(lists ? "nth" : "get", {b.name(var), std::move(key)});
    }
    TavixEx assign_at(B& b, const char* var, TavixEx key, TavixEx value) const {
        return b.app("assign", {b.name(var),
                                b.app(lists ? "replaceAt" : "set", {b.name(var), std::move(key), std::move(value)})});
    }
    TavixEx pc_is(B& b, int v) const { return b.app("eq", {at(b, "pc", b.name("p")), b.integer(v)}); }
    static TavixEx zero_value(B& b) { return b.integer(0); }
    // The list form ignores from and starts at index 0, so that a level is also its index. For
    // victim with n = 4 that gives a list of four zeros, but a map with keys 1, 2 and 3.
    TavixEx zero(B& b, int from, int to) const {
        if (lists) {
            std::vector<TavixEx> zeros;
            for (int i = 0; i <= to; ++i) zeros.push_back(b.integer(0));
            return b.app("List", std::move(zeros));
        }
        return b.app("mapBy", {range(b, from, to), b.lambda({"_"}, zero_value)});
    }
    // The zeros in victim also happen to be the id of process 0. This does not affect the guard,
    // because a process writes its own id at a level before it reads victim there.
    TavixEx init(B& b) const {
        return b.app("actionAll", {b.app("assign", {b.name("level"), zero(b, 0, n - 1)}),
                                   b.app("assign", {b.name("victim"), zero(b, 1, n - 1)}),
                                   b.app("assign", {b.name("pc"), zero(b, 0, n - 1)})});
    }
    TavixEx enter(B& b) const {
        return b.app("actionAll", {pc_is(b, 0), assign_at(b, "level", b.name("p"), b.integer(1)),
                                   assign_at(b, "pc", b.name("p"), b.integer(1)), keep(b, "victim")});
    }
    // Level and victim are written in two separate steps, so other processes can move in between.
    // The entry written is the one for p's current level, which is why level itself is kept.
    TavixEx announce(B& b) const {
        return b.app("actionAll", {pc_is(b, 1), assign_at(b, "victim", at(b, "level", b.name("p")), b.name("p")),
                                   assign_at(b, "pc", b.name("p"), b.integer(2)), keep(b, "level")});
    }
    // Holds for p itself, so the forall in advanced speaks only of the others. For l = 1 and
    // another process on level 1, the normal test 1 < 1 fails and p waits, while the broken test 1
    // <= 1 lets it pass. On the last level no one can be higher, so the broken form holds nobody
    // back there.
    TavixEx below(B& b) const {
        return b.app("or", {b.app("eq", {b.name("k"), b.name("p")}),
                            b.app(broken ? "ilte" : "ilt", {at(b, "level", b.name("k")), b.name("l")})});
    }
    // Up one level, or into the critical section from the last one.
    TavixEx next(B& b) const {
        TavixEx below_last = b.app("ilt", {b.name("l"), b.integer(n - 1)});
        TavixEx up = b.app("actionAll", {assign_at(b, "level", b.name("p"), b.app("iadd", {b.name("l"), b.integer(1)})),
                                         assign_at(b, "pc", b.name("p"), b.integer(1))});
        TavixEx in = b.app("actionAll", {keep(b, "level"), assign_at(b, "pc", b.name("p"), b.integer(3))});
        return b.app("ite", {std::move(below_last), std::move(up), std::move(in)});
    }
    // The pc guard comes first: a process outside has l = 0, and the map form of victim has no key
    // 0. One of the two conditions is enough to go on.
    TavixEx advanced(B& b) const {
        TavixEx others_below =
            b.app("forall", {b.name("Procs"), b.lambda({"k"}, [self = *this](B& b) { return self.below(b); })});
        TavixEx passed = b.app("neq", {at(b, "victim", b.name("l")), b.name("p")});
        return b.app("actionAll", {pc_is(b, 2), b.app("or", {std::move(others_below), std::move(passed)}), next(b),
                                   keep(b, "victim")});
    }
    // Binds l to p's level once, for below, next and the victim test, which all read it by that
    // name.
    TavixEx advance(B& b) const {
        return b.let(
            "l", OpQualifier::Val, [self = *this](B& b) { return self.at(b, "level", b.name("p")); },
            [self = *this](B& b) { return self.advanced(b); });
    }
    // Level 0 is lower than any level waited on, so leaving stops p from holding back the others.
    TavixEx leave(B& b) const {
        return b.app("actionAll", {pc_is(b, 3), assign_at(b, "level", b.name("p"), b.integer(0)),
                                   assign_at(b, "pc", b.name("p"), b.integer(0)), keep(b, "victim")});
    }
    // Calls the four operators by name, so filter must define them with one parameter each. The
    // argument p comes from the nondet in its step.
    static TavixEx moves(B& b) {
        return b.app("actionAny", {b.app("enter", {b.name("p")}), b.app("announce", {b.name("p")}),
                                   b.app("advance", {b.name("p")}), b.app("leave", {b.name("p")})});
    }
    TavixEx in_critical(B& b) const { return b.app("eq", {at(b, "pc", b.name("q")), b.integer(3)}); }
    // Counts the processes at pc 3 instead of comparing pairs; zero or one is allowed.
    TavixEx exclusive(B& b) const {
        TavixEx critical =
            b.app("filter", {b.name("Procs"), b.lambda({"q"}, [self = *this](B& b) { return self.in_critical(b); })});
        return b.app("ilte", {b.app("size", {std::move(critical)}), b.integer(1)});
    }
};

} // namespace

std::string counter(int i) {
    return numbered("x", i);
}

// The k and m given here are captured by value in the bodies. The spec lists no invariants or
// observations, so a search only walks the states.
ParsedSpec counters(B& b, int k, int m) {
    b.module("counters");
    for (int i = 0; i < k; ++i) b.var(counter(i));
    b.def("init", OpQualifier::Action, [k](B& b) {
        std::vector<TavixEx> parts;
        for (int i = 0; i < k; ++i) parts.push_back(b.app("assign", {b.name(counter(i)), b.integer(0)}));
        return b.app("actionAll", std::move(parts));
    });
    b.def("step", OpQualifier::Action, [k, m](B& b) {
        std::vector<TavixEx> alts;
        for (int i = 0; i < k; ++i) {
            std::vector<TavixEx> parts;
            for (int j = 0; j < k; ++j) {
                // Only counter i moves in alternative i, and it wraps: with m = 3, 2 becomes (2 +
                // 1) mod 3 = 0. The others are assigned their own value.
                TavixEx v = j == i ? b.app("imod", {b.app("iadd", {b.name(counter(j)), b.integer(1)}), b.integer(m)})
                                   : b.name(counter(j));
                parts.push_back(b.app("assign", {b.name(counter(j)), std::move(v)}));
            }
            alts.push_back(b.app("actionAll", std::move(parts)));
        }
        return b.app("actionAny", std::move(alts));
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// pc: process -> 0 idle, 1 waiting, 2 critical; lock: the set of holders.
ParsedSpec mutex(B& b, int n, bool symmetric) {
    b.module("mutex");
    b.var("pc");
    b.var("lock");
    b.def("init", OpQualifier::Action, [n](B& b) { return mutex_init(b, n); });
    b.def("step", OpQualifier::Action, [n](B& b) {
        auto all = [n](B& b) { return procs(b, n); };
        return b.nondet("p", all, mutex_moves);
    });
    // Looks at the size of the holder set, not at pc, so it relies on the moves changing both
    // together.
    b.def("exclusive", OpQualifier::Val, [](B& b) {
        return b.app("ilte", {b.app("size", {b.name("lock")}), b.integer(1)});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants.push_back(b.name("exclusive"));
    if (symmetric) spec.symmetry.push_back(b.app("permutations", {procs(b, n)}));
    return spec;
}

// phil i: 0 thinking, 1 holding the left fork, 2 eating; fork i: held or not.
ParsedSpec philosophers(B& b, int n) {
    b.module("philosophers");
    // Fork i is the left fork of philosopher i, so there are as many forks as philosophers.
    for (int i = 0; i < n; ++i) {
        b.var(numbered("ph", i));
        b.var(numbered("fork", i));
    }
    b.def("init", OpQualifier::Action, [n](B& b) {
        std::vector<TavixEx> parts;
        for (int i = 0; i < n; ++i) {
            parts.push_back(b.app("assign", {b.name(numbered("ph", i)), b.integer(0)}));
            parts.push_back(b.app("assign", {b.name(numbered("fork", i)), b.boolean(false)}));
        }
        return b.app("actionAll", std::move(parts));
    });
    b.def("step", OpQualifier::Action, [n](B& b) { return philosophers_step(b, n); });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

// queue: the values sent and not yet received, oldest first; last: the value received last,
// -1 before the first.
ParsedSpec fifo(B& b, int values, int slots, bool observed) {
    b.module("fifo");
    b.var("queue");
    b.var("last");
    b.def("init", OpQualifier::Action, fifo_init);
    b.def("send", OpQualifier::Action, [values, slots](B& b) { return fifo_send(b, values, slots); });
    b.def("receive", OpQualifier::Action, fifo_receive);
    b.def("step", OpQualifier::Action, [](B& b) { return b.app("actionAny", {b.name("send"), b.name("receive")}); });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    // The two properties are defined only on request; otherwise the module holds just the
    // behaviour. Neither changes the states, as they only read the queue.
    if (observed) {
        b.def("bounded", OpQualifier::Val, [slots](B& b) {
            return b.app("ilte", {b.app("length", {b.name("queue")}), b.integer(slots)});
        });
        b.def("full", OpQualifier::Val, [slots](B& b) {
            return b.app("eq", {b.app("length", {b.name("queue")}), b.integer(slots)});
        });
        spec.invariants.push_back(b.name("bounded"));
        spec.observations.push_back(b.name("full"));
    }
    return spec;
}

// Peterson's filter lock. level: process -> the level it has reached (0 outside); victim:
// level 1..N-1 -> the process that arrived there last; pc: process -> 0 outside, 1 about to
// name itself victim of its level, 2 waiting on its level, 3 critical.
// With lists, `level` and `pc` hold one entry per process and `victim` one per level, read with
// `nth` and written with `replaceAt` (victim's entry 0 is never used, as in an array indexed by
// level); with maps, `get` and `set` on maps over the processes and over levels 1..N-1.
ParsedSpec filter(B& b, int n, bool broken, bool checked, Indexing indexing) {
    const FilterLock lock{n, broken, indexing == Indexing::Lists};
    b.module("filter");
    b.var("level");
    b.var("victim");
    b.var("pc");
    // Shared by the step, the waiting guard and the invariant, so all three range over the same
    // ids 0..n-1.
    b.def("Procs", OpQualifier::Val, [n](B& b) { return FilterLock::range(b, 0, n - 1); });
    b.def("init", OpQualifier::Action, [lock](B& b) { return lock.init(b); });
    b.def("enter", OpQualifier::Action, {"p"}, [lock](B& b) { return lock.enter(b); });
    b.def("announce", OpQualifier::Action, {"p"}, [lock](B& b) { return lock.announce(b); });
    // Waiting on level l ends when no other process is on level l or higher, or another
    // process has become the victim of level l since.
    b.def("advance", OpQualifier::Action, {"p"}, [lock](B& b) { return lock.advance(b); });
    b.def("leave", OpQualifier::Action, {"p"}, [lock](B& b) { return lock.leave(b); });
    b.def("step", OpQualifier::Action, [](B& b) {
        return b.nondet(
            "p", [](B& b) { return b.name("Procs"); }, FilterLock::moves);
    });
    b.def("exclusive", OpQualifier::Val, [checked, lock](B& b) {
        // The definition stays in place with a constant body, so the spec names the same invariant
        // either way and only the work of evaluating it goes away.
        if (!checked) return b.boolean(true);
        return lock.exclusive(b);
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants.push_back(b.name("exclusive"));
    return spec;
}

// m must be even and at least 2, since the moves treat the count m - 1 as odd. For k = 2 and m = 4
// there are 4^2 = 16 states, and both tokens are held in 3^2 = 9 of them.
ParsedSpec tokens(B& b, int k, int m) {
    b.module("tokens");
    b.var("held");
    b.var("odd");
    b.def("init", OpQualifier::Action, [](B& b) {
        // Both start empty: every token has count 0, which is stored nowhere and is even.
        return b.app("actionAll", {b.app("assign", {b.name("held"), b.app("Map", {})}),
                                   b.app("assign", {b.name("odd"), b.app("Set", {})})});
    });
    b.def("step", OpQualifier::Action, [k, m](B& b) {
        return b.nondet(
            "t",
            [k](B& b) {
                return b.app("to", {b.integer(1), b.integer(k)});
            },
            [m](B& b) { return token_moves(b, m); });
    });
    // Comparing the number of keys is enough, because the step only ever adds tokens from 1..k as
    // keys.
    b.def("allHeld", OpQualifier::Val, [k](B& b) {
        return b.app("eq", {b.app("size", {b.app("keys", {b.name("held")})}), b.integer(k)});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.observations.push_back(b.name("allHeld"));
    return spec;
}

} // namespace tavix::testing::models
