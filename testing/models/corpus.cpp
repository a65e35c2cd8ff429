// The corpus of testing/models/models.hpp: protocols written as their descriptions read.
#include "testing/models/models.hpp"

#include <utility>
#include <vector>

namespace tavix::testing::models {

using engine::ir::OpQualifier;
using engine::ir::TavixEx;
using B = IrBuilder;

namespace {

// List(v, ..., v), n times.
TavixEx filled(B& b, int n, const B::Body& value) {
    std::vector<TavixEx> all;
    // `value` is called once per element, so each place gets an expression built for it; n = 0
    // gives the empty list.
    for (int i = 0; i < n; ++i) all.push_back(value(b));
    return b.app("List", std::move(all));
}

// Assigns a variable its current value. The branches of a step below give each state variable one
// assignment, changed or kept, so a new variable needs a keep in every branch that does not change
// it.
TavixEx keep(B& b, const char* var) {
    return b.app("assign", {b.name(var), b.name(var)});
}

// Both ends belong to the range: the models on lists use 0 to n - 1, those on maps or sets of
// processes 1 to n.
TavixEx range(B& b, int from, int to) {
    return b.app("to", {b.integer(from), b.integer(to)});
}

// Node i's id on the ring: 1, n, 2, n - 1, ..., so that the ids are not in order.
int ring_id(int n, int i) {
    // For n = 5 the nodes 0 to 4 get 1, 5, 2, 4, 3. The ids stay distinct, which the election
    // needs, since a node takes a message equal to its own id as its own come back.
    return i % 2 == 0 ? i / 2 + 1 : n - i / 2;
}

// The longer steps' bodies are functions of their own: clang-format lays out a lambda nested in
// a call again for every layout it tries for the call, and a deep one took it seconds.
TavixEx filter_inline_step_of(B& b, int n) {
    // One step of process p, chosen by its pc: 0 enters level 1, 1 makes p the victim of its
    // level, 2 waits and then climbs or enters, 3 is the critical section and leaves it. With n =
    // 3 a process passes pc 1 and 2 at level 1 and again at level 2 before it reaches 3. It needs
    // n of 2 or more, because level 1 is used as an index into `victim`.
    auto nth = [&b](const char* var, TavixEx i) { return b.app("nth", {b.name(var), std::move(i)}); };
    auto at_p = [&](const char* var) { return nth(var, b.name("p")); };
    auto set_p = [&](const char* var, TavixEx v) {
        // Only whole variables are assigned, so changing one entry means assigning a copy of the
        // list with entry p replaced.
        return b.app("assign", {b.name(var), b.app("replaceAt", {b.name(var), b.name("p"), std::move(v)})});
    };
    auto pc_is = [&](int v) { return b.app("eq", {at_p("pc"), b.integer(v)}); };
    // Every other process is below p's level, or p is no longer its level's victim.
    auto may_pass = [&] {
        // The test over the other processes is written out as n terms instead of a quantifier. The
        // process p is known only when the step is evaluated, so its own term is made true by p =
        // k rather than left out.
        std::vector<TavixEx> below;
        for (int k = 0; k < n; ++k)
            below.push_back(b.app("or", {b.app("eq", {b.name("p"), b.integer(k)}),
                                         b.app("ilt", {nth("level", b.integer(k)), at_p("level")})}));
        // The level read here is p's current one, so the same expression serves each level. All
        // the terms are read in one step, with no other process moving between them.
        return b.app("or", {b.app("and", std::move(below)), b.app("neq", {nth("victim", at_p("level")), b.name("p")})});
    };
    // The two branches at pc 2 split on level < n - 1 and level = n - 1, so at most one of them
    // applies. Climbing goes back to pc 1, because p must become the victim of the new level
    // before it waits there.
    return b.app(
        "actionAny",
        {b.app("actionAll", {pc_is(0), set_p("level", b.integer(1)), set_p("pc", b.integer(1)), keep(b, "victim")}),
         b.app("actionAll",
               {pc_is(1),
                b.app("assign", {b.name("victim"), b.app("replaceAt", {b.name("victim"), at_p("level"), b.name("p")})}),
                set_p("pc", b.integer(2)), keep(b, "level")}),
         b.app("actionAll", {pc_is(2), b.app("ilt", {at_p("level"), b.integer(n - 1)}), may_pass(),
                             set_p("level", b.app("iadd", {at_p("level"), b.integer(1)})), set_p("pc", b.integer(1)),
                             keep(b, "victim")}),
         b.app("actionAll", {pc_is(2), b.app("eq", {at_p("level"), b.integer(n - 1)}), may_pass(),
                             set_p("pc", b.integer(3)), keep(b, "level"), keep(b, "victim")}),
         b.app("actionAll", {pc_is(3), set_p("level", b.integer(0)), set_p("pc", b.integer(0)), keep(b, "victim")})});
}

// The lock's initial lists and its invariant, the count of processes in the critical section.
TavixEx filter_inline_init(B& b, int n) {
    auto zeros = [&b, n] { return filled(b, n, [](B& b) { return b.integer(0); }); };
    return b.app("actionAll", {b.app("assign", {b.name("level"), zeros()}),
                               b.app("assign", {b.name("victim"), zeros()}), b.app("assign", {b.name("pc"), zeros()})});
}

// Builds the sum term by term, so for n = 2 it reads ((0 + a) + b) <= 1, where a and b are 1 for a
// process at pc 3 and 0 otherwise.
TavixEx filter_inline_exclusive(B& b, int n) {
    TavixEx critical = b.integer(0);
    // `critical` is moved into the new sum and then assigned that sum, so it holds a valid
    // expression at the start of each round.
    for (int k = 0; k < n; ++k)
        critical = b.app("iadd", {std::move(critical),
                                  b.app("ite", {b.app("eq", {b.app("nth", {b.name("pc"), b.integer(k)}), b.integer(3)}),
                                                b.integer(1), b.integer(0)})});
    return b.app("ilte", {std::move(critical), b.integer(1)});
}

} // namespace

// The bodies capture n by value, so they do not depend on the lifetime of this call's argument.
// The lists are indexed from 0, hence p ranges over 0 to n - 1.
ParsedSpec filter_inline(B& b, int n) {
    b.module("filterInline");
    b.var("level");
    b.var("victim");
    b.var("pc");
    b.def("init", OpQualifier::Action, [n](B& b) { return filter_inline_init(b, n); });
    b.def("step", OpQualifier::Action, [n](B& b) {
        return b.nondet(
            "p", [n](B& b) { return range(b, 0, n - 1); }, [n](B& b) { return filter_inline_step_of(b, n); });
    });
    b.def("exclusive", OpQualifier::Val, [n](B& b) { return filter_inline_exclusive(b, n); });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants.push_back(b.name("exclusive"));
    return spec;
}

namespace {

// One step of process p, whose label runs ncs, choose, doorway, then checkChoosing and checkNumber
// in turn for each process, then cs and back to ncs. j[p] is p's own cursor over the processes it
// has to wait for.
TavixEx bakery_step_of(B& b, int n, int max_ticket) {
    auto get = [&b](const char* var, TavixEx key) { return b.app("get", {b.name(var), std::move(key)}); };
    auto set_p = [&](const char* var, TavixEx v) {
        return b.app("assign", {b.name(var), b.app("set", {b.name(var), b.name("p"), std::move(v)})});
    };
    auto at = [&](const char* label) { return b.app("eq", {get("pc", b.name("p")), b.str(label)}); };
    auto go = [&](const char* label) { return set_p("pc", b.str(label)); };
    // The process p is looking at now. It runs from 1 to n + 1, and n + 1 means that all have been
    // passed.
    auto q = [&b] { return b.app("get", {b.name("j"), b.name("p")}); };
    // (number[q], q) < (number[p], p): q goes first.
    TavixEx q_first = b.app("or", {b.app("ilt", {get("number", q()), get("number", b.name("p"))}),
                                   b.app("and", {b.app("eq", {get("number", q()), get("number", b.name("p"))}),
                                                 b.app("ilt", {q(), b.name("p")})})});
    // maxNumber is read and the ticket written in one step, and only below max_ticket, so no
    // number goes above that bound and the states stay finite. With max_ticket = 2 and a 2 still
    // held, a process waits at choose until the numbers drop. At checkChoosing the test q <= n
    // stands before the lookup, since the map has no key n + 1. With n = 2, j goes 1, 2, 3, and 3
    // > 2 leads to cs. The cursor needs no skip for q = p: equal numbers and p < p being false
    // mean p never waits for itself.
    return b.app(
        "actionAny",
        {b.app("actionAll",
               {at("ncs"), set_p("choosing", b.boolean(true)), go("choose"), keep(b, "number"), keep(b, "j")}),
         b.app("actionAll", {at("choose"), b.app("ilt", {b.name("maxNumber"), b.integer(max_ticket)}),
                             set_p("number", b.app("iadd", {b.name("maxNumber"), b.integer(1)})), go("doorway"),
                             keep(b, "choosing"), keep(b, "j")}),
         b.app("actionAll", {at("doorway"), set_p("choosing", b.boolean(false)), set_p("j", b.integer(1)),
                             go("checkChoosing"), keep(b, "number")}),
         b.app("actionAll",
               {at("checkChoosing"), b.app("ilte", {q(), b.integer(n)}), b.app("not", {get("choosing", q())}),
                go("checkNumber"), keep(b, "number"), keep(b, "choosing"), keep(b, "j")}),
         b.app("actionAll", {at("checkChoosing"), b.app("igt", {q(), b.integer(n)}), go("cs"), keep(b, "number"),
                             keep(b, "choosing"), keep(b, "j")}),
         b.app("actionAll",
               {at("checkNumber"),
                b.app("or", {b.app("eq", {get("number", q()), b.integer(0)}), b.app("not", {std::move(q_first)})}),
                set_p("j", b.app("iadd", {q(), b.integer(1)})), go("checkChoosing"), keep(b, "number"),
                keep(b, "choosing")}),
         b.app("actionAll", {at("cs"), set_p("number", b.integer(0)), go("ncs"), keep(b, "choosing"), keep(b, "j")})});
}

} // namespace

ParsedSpec bakery(B& b, int n, int max_ticket) {
    b.module("bakery");
    b.var("pc");
    b.var("number");
    b.var("choosing");
    b.var("j");
    b.def("Procs", OpQualifier::Val, [n](B& b) { return range(b, 1, n); });
    b.def("init", OpQualifier::Action, [](B& b) {
        // Builds a map with the same value for each process in Procs; the lambda's parameter is
        // the key, which is not used.
        auto all = [&b](const char* var, const B::Body& value) {
            return b.app("assign", {b.name(var), b.app("mapBy", {b.name("Procs"),
                                                                 b.lambda({"_"}, [&](B& b) { return value(b); })})});
        };
        return b.app("actionAll",
                     {all("pc", [](B& b) { return b.str("ncs"); }), all("number", [](B& b) { return b.integer(0); }),
                      all("choosing", [](B& b) { return b.boolean(false); }),
                      all("j", [](B& b) { return b.integer(1); })});
    });
    // The highest ticket held, 0 when there is none: tickets 0, 3, 1 take m through 0, 3, 3. A
    // maximum does not depend on the order in which the set is folded.
    b.def("maxNumber", OpQualifier::Val, [](B& b) {
        return b.app("fold", {b.name("Procs"), b.integer(0), b.lambda({"m", "q"}, [](B& b) {
                                  auto ticket = [&b] { return b.app("get", {b.name("number"), b.name("q")}); };
                                  return b.app("ite", {b.app("igt", {ticket(), b.name("m")}), ticket(), b.name("m")});
                              })});
    });
    b.def("step", OpQualifier::Action, [n, max_ticket](B& b) {
        return b.nondet(
            "p", [](B& b) { return b.name("Procs"); },
            [n, max_ticket](B& b) { return bakery_step_of(b, n, max_ticket); });
    });
    // Counts the processes whose label is "cs", so this string has to match the one bakery_step_of
    // writes on entry.
    b.def("mutex", OpQualifier::Val, [](B& b) {
        TavixEx in_cs =
            b.app("filter", {b.name("Procs"), b.lambda({"q"}, [](B& b) {
                                 return b.app("eq", {b.app("get", {b.name("pc"), b.name("q")}), b.str("cs")});
                             })});
        return b.app("ilte", {b.app("size", {std::move(in_cs)}), b.integer(1)});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants.push_back(b.name("mutex"));
    return spec;
}

namespace {

// One step of node i, which starts its own candidacy or takes the head of its inbox chans[i].
// Greater ids are passed on, smaller ones replaced or dropped, so only the greatest id gets all
// the way round. With ids 1, 3, 2 the 3 passes the nodes with 2 and 1 and comes back to make its
// node the leader.
TavixEx ring_step_of_node(B& b) {
    auto nth = [&b](const char* var, TavixEx i) { return b.app("nth", {b.name(var), std::move(i)}); };
    auto inbox = [&] { return nth("chans", b.name("i")); };
    auto id = [&] { return nth("Ids", b.name("i")); };
    auto m = [&] { return b.app("head", {inbox()}); };
    // Flags are only ever set to true. As `participant` is never reset, a node puts its own id on
    // the ring at most once, which keeps the channels finite.
    auto mark = [&](const char* var) {
        return b.app("assign", {b.name(var), b.app("replaceAt", {b.name(var), b.name("i"), b.boolean(true)})});
    };
    auto received = [&] { return b.app("replaceAt", {b.name("chans"), b.name("i"), b.app("tail", {inbox()})}); };
    // Taking from inbox i and appending to the next one are nested into one assignment, since both
    // change `chans`. The list appended to is read from the old `chans`, which is right only while
    // next differs from i, so n has to be 2 or more.
    auto pass_on = [&](TavixEx v) {
        return b.app("assign", {b.name("chans"),
                                b.app("replaceAt", {received(), b.name("next"),
                                                    b.app("append", {nth("chans", b.name("next")), std::move(v)})})});
    };
    auto nonempty = [&] { return b.app("igt", {b.app("length", {inbox()}), b.integer(0)}); };
    // The three comparisons of the head with the node's id exclude each other, and the smaller
    // case splits again on `participant`: a node not yet taking part sends its own id instead, one
    // already taking part drops the message. Every branch that reads the head tests nonempty
    // first, because an empty list has no head.
    return b.app(
        "actionAny",
        {b.app("actionAll",
               {b.app("not", {nth("participant", b.name("i"))}), mark("participant"),
                b.app("assign",
                      {b.name("chans"), b.app("replaceAt", {b.name("chans"), b.name("next"),
                                                            b.app("append", {nth("chans", b.name("next")), id()})})}),
                keep(b, "leader")}),
         b.app("actionAll",
               {nonempty(), b.app("igt", {m(), id()}), pass_on(m()), mark("participant"), keep(b, "leader")}),
         b.app("actionAll", {nonempty(), b.app("ilt", {m(), id()}), b.app("not", {nth("participant", b.name("i"))}),
                             pass_on(id()), mark("participant"), keep(b, "leader")}),
         b.app("actionAll",
               {nonempty(), b.app("ilt", {m(), id()}), nth("participant", b.name("i")),
                b.app("assign", {b.name("chans"), received()}), keep(b, "participant"), keep(b, "leader")}),
         b.app("actionAll", {nonempty(), b.app("eq", {m(), id()}), b.app("assign", {b.name("chans"), received()}),
                             mark("leader"), keep(b, "participant")})});
}

// The ring's initial channels and flags, node i's step with `next` the node after it, and the count
// of leaders.
TavixEx ring_init(B& b, int n) {
    auto no = [n](B& b) { return filled(b, n, [](B& b) { return b.boolean(false); }); };
    return b.app("actionAll",
                 {b.app("assign", {b.name("chans"), filled(b, n, [](B& b) { return b.app("List", {}); })}),
                  b.app("assign", {b.name("participant"), no(b)}), b.app("assign", {b.name("leader"), no(b)})});
}

TavixEx ring_step(B& b, int n) {
    // The node after the last is node 0: for n = 3, i = 2 gives (2 + 1) mod 3 = 0. The `let` binds
    // it under the name that ring_step_of_node reads.
    auto next = [n](B& b) { return b.app("imod", {b.app("iadd", {b.name("i"), b.integer(1)}), b.integer(n)}); };
    auto node = [next](B& b) { return b.let("next", OpQualifier::Val, next, ring_step_of_node); };
    return b.nondet(
        "i", [n](B& b) { return range(b, 0, n - 1); }, node);
}

// The accumulator comes first and the list's element second, as in the lambda of ring_one_leader:
// false, true, false takes the count through 0, 0, 1, 1.
TavixEx ring_count_leader(B& b) {
    return b.app("ite", {b.name("isLeader"), b.app("iadd", {b.name("count"), b.integer(1)}), b.name("count")});
}

TavixEx ring_one_leader(B& b) {
    TavixEx leaders =
        b.app("foldl", {b.name("leader"), b.integer(0), b.lambda({"count", "isLeader"}, ring_count_leader)});
    return b.app("ilte", {std::move(leaders), b.integer(1)});
}

} // namespace

ParsedSpec ring(B& b, int n) {
    b.module("ring");
    b.var("chans");
    b.var("participant");
    b.var("leader");
    // The ids never change, so they are a value and not a variable, and add nothing to the state.
    b.def("Ids", OpQualifier::Val, [n](B& b) {
        std::vector<TavixEx> ids;
        for (int i = 0; i < n; ++i) ids.push_back(b.integer(ring_id(n, i)));
        return b.app("List", std::move(ids));
    });
    b.def("init", OpQualifier::Action, [n](B& b) { return ring_init(b, n); });
    b.def("step", OpQualifier::Action, [n](B& b) { return ring_step(b, n); });
    b.def("oneLeader", OpQualifier::Val, ring_one_leader);
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants.push_back(b.name("oneLeader"));
    return spec;
}

namespace {

// The two-phase commit's messages, its participants' records and its actions.
namespace two_phase {

// All messages have the same two fields. The coordinator's commit and abort are for everyone and
// carry 0, which is no participant's number, as those run from 1 to n. Sender and receiver have to
// build the same record, because `contains` looks for the whole of it.
TavixEx message(B& b, const char* type, TavixEx rm) {
    return b.app("Rec", {b.str("type"), b.str(type), b.str("rm"), std::move(rm)});
}

// Messages are added and never taken out, so each participant can read the one decision whenever
// it moves, and sending the same message twice changes nothing.
TavixEx send(B& b, TavixEx m) {
    return b.app("assign", {b.name("msgs"), b.app("union", {b.name("msgs"), b.app("Set", {std::move(m)})})});
}

// Participant r's record with fields changed.
TavixEx updated(B& b, std::vector<std::pair<const char*, const char*>> fields) {
    // Each pair wraps the record in one more `with`, and the result is stored once. Fields not
    // listed keep their values: a received commit changes `state` and leaves `vote`.
    TavixEx rec = b.app("get", {b.name("rm"), b.name("r")});
    for (const auto& [name, value] : fields) rec = b.app("with", {std::move(rec), b.str(name), b.str(value)});
    return b.app("assign", {b.name("rm"), b.app("set", {b.name("rm"), b.name("r"), std::move(rec)})});
}

TavixEx state_is(B& b, const char* state) {
    return b.app("eq", {b.app("field", {b.app("get", {b.name("rm"), b.name("r")}), b.str("state")}), b.str(state)});
}

TavixEx working(B& b) {
    return b.app("Rec", {b.str("state"), b.str("working"), b.str("vote"), b.str("none")});
}

TavixEx init(B& b) {
    return b.app("actionAll",
                 {b.app("assign", {b.name("rm"), b.app("mapBy", {b.name("RMs"), b.lambda({"r"}, working)})}),
                  b.app("assign", {b.name("tm"), b.str("init")}), b.app("assign", {b.name("msgs"), b.app("Set", {})})});
}

TavixEx prepared(B& b) {
    return b.app("contains", {b.name("msgs"), message(b, "prepared", b.name("r"))});
}

TavixEx tm_commit(B& b, bool one_vote) {
    // With one_vote a single prepared message is enough. For n = 2, if 1 has prepared and 2 has
    // aborted, `forall` holds the commit back while `exists` lets it through; 1 can then commit
    // beside the aborted 2, which `consistent` forbids.
    TavixEx voted = b.app(one_vote ? "exists" : "forall", {b.name("RMs"), b.lambda({"r"}, prepared)});
    return b.app("actionAll", {b.app("eq", {b.name("tm"), b.str("init")}), std::move(voted),
                               b.app("assign", {b.name("tm"), b.str("committed")}),
                               send(b, message(b, "commit", b.integer(0))), keep(b, "rm")});
}

// Needs no vote and may happen at any time before a decision. Here and in tm_commit the test that
// tm is "init" lets only one of the two decisions ever be sent.
TavixEx tm_abort(B& b) {
    return b.app("actionAll",
                 {b.app("eq", {b.name("tm"), b.str("init")}), b.app("assign", {b.name("tm"), b.str("aborted")}),
                  send(b, message(b, "abort", b.integer(0))), keep(b, "rm")});
}

// The new state and the message belong to one step, so a prepared message never exists for a
// participant that is still working.
TavixEx rm_prepare(B& b) {
    return b.app("actionAll", {state_is(b, "working"), updated(b, {{"state", "prepared"}, {"vote", "yes"}}),
                               send(b, message(b, "prepared", b.name("r"))), keep(b, "tm")});
}

// Sends nothing. The coordinator sees no prepared message from this participant, so `forall` in
// tm_commit cannot hold, and tm_abort is open without being told.
TavixEx rm_choose_to_abort(B& b) {
    return b.app("actionAll", {state_is(b, "working"), updated(b, {{"state", "aborted"}, {"vote", "no"}}),
                               keep(b, "tm"), keep(b, "msgs")});
}

// There is no test of the participant's own state: the decision alone moves it, and receiving it
// again leaves the record as it is.
TavixEx rm_rcv_commit(B& b) {
    return b.app("actionAll", {b.app("contains", {b.name("msgs"), message(b, "commit", b.integer(0))}),
                               updated(b, {{"state", "committed"}}), keep(b, "tm"), keep(b, "msgs")});
}

TavixEx rm_rcv_abort(B& b) {
    return b.app("actionAll", {b.app("contains", {b.name("msgs"), message(b, "abort", b.integer(0))}),
                               updated(b, {{"state", "aborted"}}), keep(b, "tm"), keep(b, "msgs")});
}

TavixEx participant(B& b) {
    return b.app("actionAny", {b.app("rmPrepare", {b.name("r")}), b.app("rmChooseToAbort", {b.name("r")}),
                               b.app("rmRcvCommit", {b.name("r")}), b.app("rmRcvAbort", {b.name("r")})});
}

TavixEx step(B& b) {
    auto rms = [](B& b) { return b.name("RMs"); };
    return b.app("actionAny", {b.name("tmCommit"), b.name("tmAbort"), b.nondet("r", rms, participant)});
}

TavixEx state_of(B& b, const char* r) {
    return b.app("field", {b.app("get", {b.name("rm"), b.name(r)}), b.str("state")});
}

// Looks at one direction only, r committed and s aborted. The two nested `forall` take every
// ordered pair, so the opposite case is met with r and s exchanged.
TavixEx not_both(B& b) {
    return b.app("not", {b.app("and", {b.app("eq", {state_of(b, "r"), b.str("committed")}),
                                       b.app("eq", {state_of(b, "s"), b.str("aborted")})})});
}

TavixEx with_each_other(B& b) {
    return b.app("forall", {b.name("RMs"), b.lambda({"s"}, not_both)});
}

TavixEx consistent(B& b) {
    return b.app("forall", {b.name("RMs"), b.lambda({"r"}, with_each_other)});
}

} // namespace two_phase

} // namespace

// The participants' four actions take r as a parameter, and `step` calls them by these names, so a
// renamed definition has to change there too.
ParsedSpec commit(B& b, int n, bool one_vote) {
    b.module("twoPhaseCommit");
    b.var("rm");
    b.var("tm");
    b.var("msgs");
    b.def("RMs", OpQualifier::Val, [n](B& b) { return range(b, 1, n); });
    b.def("init", OpQualifier::Action, two_phase::init);
    b.def("tmCommit", OpQualifier::Action, [one_vote](B& b) { return two_phase::tm_commit(b, one_vote); });
    b.def("tmAbort", OpQualifier::Action, two_phase::tm_abort);
    b.def("rmPrepare", OpQualifier::Action, {"r"}, two_phase::rm_prepare);
    b.def("rmChooseToAbort", OpQualifier::Action, {"r"}, two_phase::rm_choose_to_abort);
    b.def("rmRcvCommit", OpQualifier::Action, {"r"}, two_phase::rm_rcv_commit);
    b.def("rmRcvAbort", OpQualifier::Action, {"r"}, two_phase::rm_rcv_abort);
    b.def("step", OpQualifier::Action, two_phase::step);
    b.def("consistent", OpQualifier::Val, two_phase::consistent);
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants.push_back(b.name("consistent"));
    return spec;
}

namespace {

// The network's messages and its clients' and server's actions.
namespace client_server {

// The messages in flight are a set: order is not kept and equal messages count once. The clients'
// numbers and waiting flags are lists indexed by client, hence clients 0 to k - 1.
TavixEx init(B& b, int k) {
    return b.app("actionAll",
                 {b.app("assign", {b.name("net"), b.app("Set", {})}),
                  b.app("assign", {b.name("seq"), filled(b, k, [](B& b) { return b.integer(0); })}),
                  b.app("assign", {b.name("waiting"), filled(b, k, [](B& b) { return b.boolean(false); })})});
}

TavixEx nth(B& b, const char* var, TavixEx i) {
    return b.app("nth", {b.name(var), std::move(i)});
}

// A request is the tuple of "req", the client and its current number. That number changes only
// when a reply is accepted, so a retry builds the very tuple that was sent.
TavixEx request(B& b) {
    return b.app("Set", {b.app("Tup", {b.str("req"), b.name("c"), nth(b, "seq", b.name("c"))})});
}

TavixEx send(B& b) {
    return b.app(
        "actionAll",
        {b.app("not", {nth(b, "waiting", b.name("c"))}),
         b.app("assign", {b.name("waiting"), b.app("replaceAt", {b.name("waiting"), b.name("c"), b.boolean(true)})}),
         b.app("assign", {b.name("net"), b.app("union", {b.name("net"), request(b)})}), keep(b, "seq")});
}

// Adds the request again while the client waits. If it is still in flight the set stays as it was;
// if it was lost or served, it is back in the network.
TavixEx retry(B& b) {
    return b.app("actionAll", {nth(b, "waiting", b.name("c")),
                               b.app("assign", {b.name("net"), b.app("union", {b.name("net"), request(b)})}),
                               keep(b, "seq"), keep(b, "waiting")});
}

// Tuple items count from 1, unlike list indices: 1 is the kind, 2 the client, 3 the number.
TavixEx item(B& b, int i) {
    return b.app("item", {b.name("msg"), b.integer(i)});
}

TavixEx received(B& b) {
    return b.app("exclude", {b.name("net"), b.app("Set", {b.name("msg")})});
}

// Takes the request out and puts the reply in with one assignment, copying client and number so
// that the client can match it. The server keeps no state, so a repeated request is answered
// again.
TavixEx serve(B& b) {
    return b.app(
        "actionAll",
        {b.app("eq", {item(b, 1), b.str("req")}),
         b.app("assign",
               {b.name("net"),
                b.app("union", {received(b), b.app("Set", {b.app("Tup", {b.str("rep"), item(b, 2), item(b, 3)})})})}),
         keep(b, "seq"), keep(b, "waiting")});
}

TavixEx client(B& b) {
    return item(b, 2);
}

// The reply to the client's request: the next request gets the next number.
TavixEx next_seq(B& b, int m) {
    // Numbers wrap at m, which keeps the states finite: with m = 2 a client uses 0, 1, 0, and so
    // on.
    return b.app("replaceAt",
                 {b.name("seq"), b.name("c"),
                  b.app("imod", {b.app("iadd", {nth(b, "seq", b.name("c")), b.integer(1)}), b.integer(m)})});
}

// Takes a reply only if the client waits and the number is that of its present request. Number and
// flag then change in the same step, so another copy of the reply no longer matches.
TavixEx accepted(B& b, int m) {
    return b.app(
        "actionAll",
        {b.app("eq", {item(b, 1), b.str("rep")}), nth(b, "waiting", b.name("c")),
         b.app("eq", {nth(b, "seq", b.name("c")), item(b, 3)}), b.app("assign", {b.name("net"), received(b)}),
         b.app("assign", {b.name("seq"), next_seq(b, m)}),
         b.app("assign", {b.name("waiting"), b.app("replaceAt", {b.name("waiting"), b.name("c"), b.boolean(false)})})});
}

TavixEx accept(B& b, int m) {
    return b.let("c", OpQualifier::Val, client, [m](B& b) { return accepted(b, m); });
}

// A reply the client no longer waits for (an answer to a retry, or to an earlier request).
TavixEx ignored(B& b) {
    TavixEx is_reply = b.app("eq", {item(b, 1), b.str("rep")});
    // The negation of the two conditions in `accepted`, so that each reply can be either accepted
    // or ignored, never both. A change to one has to be made in the other.
    TavixEx awaited =
        b.app("and", {nth(b, "waiting", b.name("c")), b.app("eq", {nth(b, "seq", b.name("c")), item(b, 3)})});
    return b.app("actionAll", {std::move(is_reply), b.app("not", {std::move(awaited)}),
                               b.app("assign", {b.name("net"), received(b)}), keep(b, "seq"), keep(b, "waiting")});
}

TavixEx ignore(B& b) {
    return b.let("c", OpQualifier::Val, client, ignored);
}

// Has no condition, so any message in flight, request or reply, may vanish at any time; `retry` is
// what lets a client go on afterwards.
TavixEx lose(B& b) {
    return b.app("actionAll", {b.app("assign", {b.name("net"), received(b)}), keep(b, "seq"), keep(b, "waiting")});
}

TavixEx client_moves(B& b) {
    return b.app("actionAny", {b.app("send", {b.name("c")}), b.app("retry", {b.name("c")})});
}

TavixEx delivery(B& b) {
    return b.app("actionAny", {b.app("serve", {b.name("msg")}), b.app("accept", {b.name("msg")}),
                               b.app("ignore", {b.name("msg")}), b.app("lose", {b.name("msg")})});
}

TavixEx step(B& b) {
    auto clients = [](B& b) { return b.name("Clients"); };
    auto in_flight = [](B& b) { return b.name("net"); };
    // Either a client moves or one message from the network is handled. The message is chosen
    // freely from the set, so messages can overtake each other.
    return b.app("actionAny", {b.nondet("c", clients, client_moves), b.nondet("msg", in_flight, delivery)});
}

} // namespace client_server

} // namespace

ParsedSpec network(B& b, int k, int m) {
    b.module("network");
    b.var("net");
    b.var("seq");
    b.var("waiting");
    b.def("Clients", OpQualifier::Val, [k](B& b) { return range(b, 0, k - 1); });
    b.def("init", OpQualifier::Action, [k](B& b) { return client_server::init(b, k); });
    b.def("send", OpQualifier::Action, {"c"}, client_server::send);
    b.def("retry", OpQualifier::Action, {"c"}, client_server::retry);
    b.def("serve", OpQualifier::Action, {"msg"}, client_server::serve);
    b.def("accept", OpQualifier::Action, {"msg"}, [m](B& b) { return client_server::accept(b, m); });
    b.def("ignore", OpQualifier::Action, {"msg"}, client_server::ignore);
    b.def("lose", OpQualifier::Action, {"msg"}, client_server::lose);
    b.def("step", OpQualifier::Action, client_server::step);
    // No invariant is set here: the spec has only init and step, and its list of invariants stays
    // empty.
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

namespace {

// The philosophers' initial lists, their moves and their invariant.
namespace dining {

TavixEx init(B& b, int n) {
    // A fork's flag is true while it is held, and fork i lies between philosopher i and the one
    // before, so all start free.
    return b.app("actionAll",
                 {b.app("assign", {b.name("state"), filled(b, n, [](B& b) { return b.str("thinking"); })}),
                  b.app("assign", {b.name("forks"), filled(b, n, [](B& b) { return b.boolean(false); })})});
}

// The moves of philosopher i, whose right-hand neighbour is `right`.
TavixEx moves(B& b) {
    auto nth = [&b](const char* var, TavixEx i) { return b.app("nth", {b.name(var), std::move(i)}); };
    auto is = [&](const char* s) { return b.app("eq", {nth("state", b.name("i")), b.str(s)}); };
    auto become = [&](const char* s) {
        return b.app("assign", {b.name("state"), b.app("replaceAt", {b.name("state"), b.name("i"), b.str(s)})});
    };
    // Takes the list as an expression rather than always the variable, so that two changes can be
    // nested into one assignment, as when both forks are put down.
    auto fork = [&](TavixEx forks, const char* at, bool held) {
        return b.app("replaceAt", {std::move(forks), b.name(at), b.boolean(held)});
    };
    // The forks are taken in two steps, i first and then `right`, so a hungry philosopher always
    // holds fork i. With n = 3 and all three hungry, each waits for a fork its neighbour holds and
    // no move is possible. Both forks go back in the one step that ends the meal.
    return b.app("actionAny",
                 {b.app("actionAll", {is("thinking"), b.app("not", {nth("forks", b.name("i"))}), become("hungry"),
                                      b.app("assign", {b.name("forks"), fork(b.name("forks"), "i", true)})}),
                  b.app("actionAll", {is("hungry"), b.app("not", {nth("forks", b.name("right"))}), become("eating"),
                                      b.app("assign", {b.name("forks"), fork(b.name("forks"), "right", true)})}),
                  b.app("actionAll", {is("eating"), become("thinking"),
                                      b.app("assign", {b.name("forks"),
                                                       fork(fork(b.name("forks"), "i", false), "right", false)})})});
}

TavixEx step(B& b, int n) {
    // Wraps round the table, so for n = 3 the right-hand neighbour of 2 is 0, and fork 0 is shared
    // by these two.
    auto right = [n](B& b) { return b.app("imod", {b.app("iadd", {b.name("i"), b.integer(1)}), b.integer(n)}); };
    auto philosopher = [right](B& b) { return b.let("right", OpQualifier::Val, right, moves); };
    return b.nondet(
        "i", [n](B& b) { return range(b, 0, n - 1); }, philosopher);
}

TavixEx apart(B& b, int n) {
    auto eating = [&b](TavixEx i) {
        return b.app("eq", {b.app("nth", {b.name("state"), std::move(i)}), b.str("eating")});
    };
    // Compares i with the next seat only. Over all i this covers each neighbouring pair; for n = 3
    // these are 0 and 1, 1 and 2, 2 and 0.
    TavixEx left = eating(b.name("i"));
    TavixEx right = eating(b.app("imod", {b.app("iadd", {b.name("i"), b.integer(1)}), b.integer(n)}));
    return b.app("not", {b.app("and", {std::move(left), std::move(right)})});
}

TavixEx neighbours_apart(B& b, int n) {
    auto apart_at_i = [n](B& b) { return apart(b, n); };
    return b.app("forall", {range(b, 0, n - 1), b.lambda({"i"}, apart_at_i)});
}

} // namespace dining

} // namespace

// n goes into all three definitions, as the length of the lists, the range of i and the wrap to
// seat 0, and these have to agree for the indices to stay inside the lists.
ParsedSpec philosophers_lists(B& b, int n) {
    b.module("philosophersLists");
    b.var("state");
    b.var("forks");
    b.def("init", OpQualifier::Action, [n](B& b) { return dining::init(b, n); });
    b.def("step", OpQualifier::Action, [n](B& b) { return dining::step(b, n); });
    b.def("neighboursApart", OpQualifier::Val, [n](B& b) { return dining::neighbours_apart(b, n); });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants.push_back(b.name("neighboursApart"));
    return spec;
}

} // namespace tavix::testing::models
