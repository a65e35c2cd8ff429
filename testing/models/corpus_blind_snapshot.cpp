// The second corpus: Chandy and Lamport's snapshot of a bank (testing/models/models.hpp).
#include "testing/models/models.hpp"

#include "testing/models/corpus_blind.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tavix::testing::models {

using engine::ir::OpQualifier;
using engine::ir::TavixEx;
using ir::numbered;
using B = IrBuilder;

namespace {

namespace bank {

using blind::assign;
using blind::field;
using blind::just;
using blind::keep;
using blind::range;

// Reads one entry of a map variable; the key is an expression, such as a process or a channel.
TavixEx at(B& b, const char* var, TavixEx key) {
    return b.app("get", {b.name(var), std::move(key)});
}

// A channel is a pair (sender, receiver) under the name c, with items counted from 1. Callers must
// have c bound.
TavixEx src(B& b) {
    return b.app("item", {b.name("c"), b.integer(1)});
}

TavixEx dst(B& b) {
    return b.app("item", {b.name("c"), b.integer(2)});
}

// -1 stands for no recording yet. It cannot be confused with a recorded balance as long as the
// starting balance is not negative, since a transfer never takes more than the sender holds; a
// recorded 0 counts as recorded.
TavixEx not_recorded(B& b, TavixEx p) {
    return b.app("eq", {at(b, "recorded", std::move(p)), b.integer(-1)});
}

// Carries an empty tuple, as a marker has no content; its place in the channel is what matters.
TavixEx marker(B& b) {
    return b.app("variant", {b.str("Marker"), b.app("Tup", {})});
}

// Gives each map variable the same value at every key of its domain. The body is captured by
// reference, so it has to be run while the expression is being built, not stored for later.
TavixEx init(B& b, int start) {
    auto every = [&b](const char* var, const char* over, const B::Body& value) {
        return assign(b, var, b.app("mapBy", {b.name(over), b.lambda({"x"}, [&value](B& b) { return value(b); })}));
    };
    return b.app("actionAll", {every("balance", "Procs", [start](B& b) { return b.integer(start); }),
                               every("chan", "Channels", [](B& b) { return b.app("List", {}); }),
                               every("recorded", "Procs", [](B& b) { return b.integer(-1); }),
                               every("inTransit", "Channels", [](B& b) { return b.integer(0); }),
                               assign(b, "closed", b.app("Set", {}))});
}

// Ordered pairs with two different ends, so each direction is a channel of its own: two processes
// give (1, 2) and (2, 1), three give six channels.
TavixEx channels(B& b) {
    return b.app("filter", {b.app("tuples", {b.name("Procs"), b.name("Procs")}), b.lambda({"c"}, [](B& b) {
                                return b.app("neq", {src(b), dst(b)});
                            })});
}

// The channels map ch with a marker sent on each channel out of p.
TavixEx with_markers(B& b) {
    // One folding step: m is the map so far, c the channel, l its present list. The marker goes to
    // the end, behind money already sent.
    auto add_marker = [](B& b) {
        return b.app("setBy", {b.name("m"), b.name("c"), b.lambda({"l"}, [](B& b) {
                                   return b.app("append", {b.name("l"), marker(b)});
                               })});
    };
    // The capacity is not tested for markers. A process records once and so sends one marker per
    // channel, which means a channel can hold one message more than the capacity.
    TavixEx out = b.app("filter", {b.name("Channels"), b.lambda({"c"}, [](B& b) {
                                       return b.app("eq", {src(b), b.name("p")});
                                   })});
    return b.app("fold", {std::move(out), b.name("ch"), b.lambda({"m", "c"}, add_marker)});
}

// Money sent on channel c, while the channel has room.
TavixEx sent(B& b, int capacity) {
    // Runs with l bound to the channel's present list and amt to the chosen amount.
    auto with_money = [](B& b) {
        return b.app("append", {b.name("l"), b.app("variant", {b.str("Money"), b.name("amt")})});
    };
    // The first guard keeps balances from going below zero: with a balance of 2, an amount of 3 is
    // not enabled. The debit and the append belong to one step, so the total of balances and
    // channels does not change.
    return b.app(
        "actionAll",
        {b.app("ilte", {b.name("amt"), at(b, "balance", src(b))}),
         b.app("ilt", {b.app("length", {at(b, "chan", b.name("c"))}), b.integer(capacity)}),
         assign(b, "balance",
                b.app("set", {b.name("balance"), src(b), b.app("isub", {at(b, "balance", src(b)), b.name("amt")})})),
         assign(b, "chan", b.app("setBy", {b.name("chan"), b.name("c"), b.lambda({"l"}, with_money)})),
         keep(b, "recorded"), keep(b, "inTransit"), keep(b, "closed")});
}

// Leaves the amount open, so each value in Amounts is a possible step of its own; c is the
// parameter of the transfer definition.
TavixEx transfer(B& b, int capacity) {
    return b.nondet(
        "amt", [](B& b) { return b.name("Amounts"); }, [capacity](B& b) { return sent(b, capacity); });
}

// Process p records its balance and sends a marker on each channel out of it.
TavixEx snapshot(B& b) {
    // The guard lets a process record once. Recording and sending the markers are one step, so
    // money sent before the recording is ahead of the marker in its channel and money sent later
    // is behind it.
    return b.app("actionAll",
                 {not_recorded(b, b.name("p")),
                  assign(b, "recorded", b.app("set", {b.name("recorded"), b.name("p"), at(b, "balance", b.name("p"))})),
                  assign(b, "chan", b.app("withMarkers", {b.name("chan"), b.name("p")})), keep(b, "balance"),
                  keep(b, "inTransit"), keep(b, "closed")});
}

// Money arriving at q after q recorded its state and before the marker on c is in transit in
// the snapshot. The faulty snapshot forgets it.
TavixEx money_arrived(B& b, bool forgets) {
    // True when q has recorded and c is still open. Money arriving before q records is already
    // part of the balance it will record, so counting it here would count it twice.
    TavixEx counted = b.app("and", {b.app("not", {not_recorded(b, b.name("q"))}),
                                    b.app("not", {b.app("contains", {b.name("closed"), b.name("c")})})});
    // If q recorded 5 and an amount of 2 then arrives on an open c, its balance becomes 7 and
    // inTransit for c grows by 2, while the recorded 5 stays.
    TavixEx in_transit =
        forgets ? b.name("inTransit")
                : b.app("ite", {std::move(counted),
                                b.app("setBy", {b.name("inTransit"), b.name("c"),
                                                b.lambda({"t"},
                                                         [](B& b) {
                                                             return b.app("iadd", {b.name("t"), b.name("amt")});
                                                         })}),
                                b.name("inTransit")});
    // The balance is credited whether or not the amount is forgotten, so the faulty variant still
    // satisfies moneyConserved and is caught by snapshotAddsUp alone.
    return b.app("actionAll", {assign(b, "balance",
                                      b.app("set", {b.name("balance"), b.name("q"),
                                                    b.app("iadd", {at(b, "balance", b.name("q")), b.name("amt")})})),
                               assign(b, "inTransit", std::move(in_transit)), assign(b, "chan", b.name("rest")),
                               keep(b, "recorded"), keep(b, "closed")});
}

// A marker on c ends the recording of c; the first one q sees makes q record its state.
TavixEx marker_arrived(B& b) {
    // The markers are added to rest, not to chan, because rest already lacks the marker just
    // received; starting from chan would leave it in the channel to be received again.
    TavixEx first =
        b.app("actionAll",
              {assign(b, "recorded", b.app("set", {b.name("recorded"), b.name("q"), at(b, "balance", b.name("q"))})),
               assign(b, "chan", b.app("withMarkers", {b.name("rest"), b.name("q")}))});
    TavixEx later = b.app("actionAll", {keep(b, "recorded"), assign(b, "chan", b.name("rest"))});
    // The channel is closed in both cases. If this marker made q record, c closes in the same step
    // and its inTransit stays 0.
    return b.app("actionAll", {b.app("ite", {not_recorded(b, b.name("q")), std::move(first), std::move(later)}),
                               assign(b, "closed", b.app("union", {b.name("closed"), just(b, b.name("c"))})),
                               keep(b, "balance"), keep(b, "inTransit")});
}

// The lambda parameter supplies the amt that money_arrived reads; u is the marker's empty content
// and is ignored.
TavixEx arrived(B& b, bool forgets) {
    return b.app("matchVariant", {b.app("head", {at(b, "chan", b.name("c"))}), b.str("Money"),
                                  b.lambda({"amt"}, [forgets](B& b) { return money_arrived(b, forgets); }),
                                  b.str("Marker"), b.lambda({"u"}, marker_arrived)});
}

// The oldest message on channel c reaches its receiver q.
TavixEx receive(B& b, bool forgets) {
    // The whole channels map with the head of c removed. Both kinds of message build the next chan
    // from it, which is what consumes the message.
    auto rest = [](B& b) {
        return b.app("set", {b.name("chan"), b.name("c"), b.app("tail", {at(b, "chan", b.name("c"))})});
    };
    // Binds rest inside the scope of q, since the code for both kinds of message uses the two
    // names.
    auto body = [forgets, rest](B& b) {
        return b.let("rest", OpQualifier::Val, rest, [forgets](B& b) { return arrived(b, forgets); });
    };
    // The guard disables the step on an empty channel, so head and tail are taken of a list with
    // at least one message.
    return b.app("actionAll", {b.app("igt", {b.app("length", {at(b, "chan", b.name("c"))}), b.integer(0)}),
                               b.let("q", OpQualifier::Val, dst, body)});
}

TavixEx channel_moves(B& b) {
    return b.app("actionAny", {b.app("transfer", {b.name("c")}), b.app("receive", {b.name("c")})});
}

// Any process that has not recorded may start a snapshot unprompted, so several can start before
// their markers meet.
TavixEx step(B& b) {
    return b.app("actionAny", {b.nondet(
                                   "c", [](B& b) { return b.name("Channels"); }, channel_moves),
                               b.nondet(
                                   "p", [](B& b) { return b.name("Procs"); },
                                   [](B& b) { return b.app("snapshot", {b.name("p")}); })});
}

// Folding step over a channel's messages, with t the sum so far and m the message; a marker adds
// 0.
TavixEx money_in(B& b) {
    return b.app("iadd",
                 {b.name("t"),
                  b.app("matchVariant", {b.name("m"), b.str("Money"), b.lambda({"a"}, [](B& b) { return b.name("a"); }),
                                         b.str("Marker"), b.lambda({"u"}, [](B& b) { return b.integer(0); })})});
}

// The sum over a set of keys of a map's values (of what `of` makes of each).
TavixEx sum_over(B& b, const char* over, const B::Body& of) {
    // The body must refer to the current key as x, and s is the running sum. Like the body in
    // init, it is captured by reference and must run during this call.
    return b.app("fold", {b.name(over), b.integer(0), b.lambda({"s", "x"}, [&of](B& b) {
                              return b.app("iadd", {b.name("s"), of(b)});
                          })});
}

// Counts the money in balances and in channels. With two processes starting at 3, sending 2 leaves
// balances of 1 and 3 with 2 on the way, still 6.
TavixEx money_conserved(B& b, int total) {
    TavixEx held = sum_over(b, "Procs", [](B& b) { return at(b, "balance", b.name("x")); });
    TavixEx moving = sum_over(b, "Channels", [](B& b) {
        return b.app("foldl", {at(b, "chan", b.name("x")), b.integer(0), b.lambda({"t", "m"}, money_in)});
    });
    return b.app("eq", {b.app("iadd", {std::move(held), std::move(moving)}), b.integer(total)});
}

// A finished snapshot (every process recorded, every channel closed) holds all the money.
TavixEx snapshot_adds_up(B& b, int total) {
    // Until both parts hold, the implication below is true whatever has been recorded so far, so
    // an unfinished snapshot is not judged.
    TavixEx done = b.app(
        "and", {b.app("forall", {b.name("Procs"),
                                 b.lambda({"p"}, [](B& b) { return b.app("not", {not_recorded(b, b.name("p"))}); })}),
                b.app("eq", {b.name("closed"), b.name("Channels")})});
    // Sums the recorded values, not the current balances, which may have moved on since.
    TavixEx recorded = sum_over(b, "Procs", [](B& b) { return at(b, "recorded", b.name("x")); });
    TavixEx in_transit = sum_over(b, "Channels", [](B& b) { return at(b, "inTransit", b.name("x")); });
    return b.app("implies", {std::move(done), b.app("eq", {b.app("iadd", {std::move(recorded), std::move(in_transit)}),
                                                           b.integer(total)})});
}

} // namespace bank

} // namespace

// Builds the spec for processes 1 to k, each starting with the same balance. Only receive depends
// on forgets_transit.
ParsedSpec snapshot(B& b, int k, int start, int amounts, int capacity, bool forgets_transit) {
    b.module("snapshot");
    for (const char* v : {"balance", "chan", "recorded", "inTransit", "closed"}) b.var(v);
    b.def("Procs", OpQualifier::Val, [k](B& b) { return blind::range(b, 1, k); });
    b.def("Amounts", OpQualifier::Val, [amounts](B& b) { return blind::range(b, 1, amounts); });
    b.def("Channels", OpQualifier::Val, bank::channels);
    b.def("withMarkers", OpQualifier::Def, {"ch", "p"}, bank::with_markers);
    b.def("init", OpQualifier::Action, [start](B& b) { return bank::init(b, start); });
    b.def("transfer", OpQualifier::Action, {"c"}, [capacity](B& b) { return bank::transfer(b, capacity); });
    b.def("snapshot", OpQualifier::Action, {"p"}, bank::snapshot);
    b.def("receive", OpQualifier::Action, {"c"}, [forgets_transit](B& b) { return bank::receive(b, forgets_transit); });
    b.def("step", OpQualifier::Action, bank::step);
    // The expected total is computed here in int arithmetic, so k times start must fit in an int.
    // Both invariants are held to the same figure.
    b.def("moneyConserved", OpQualifier::Val, [k, start](B& b) { return bank::money_conserved(b, k * start); });
    b.def("snapshotAddsUp", OpQualifier::Val, [k, start](B& b) { return bank::snapshot_adds_up(b, k * start); });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants = {b.name("moneyConserved"), b.name("snapshotAddsUp")};
    return spec;
}

} // namespace tavix::testing::models
