// The second corpus: MSI cache coherence with a directory (testing/models/models.hpp).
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

namespace msi {

using blind::assign;
using blind::field;
using blind::just;
using blind::keep;
using blind::range;

// The call goes through the model's own "stateOf", which reads the cache map as it stands before
// the step. An action can therefore assign "cache" and still test or copy the old line in its
// other parts.
TavixEx state_of(B& b, TavixEx c) {
    return b.app("stateOf", {std::move(c)});
}

TavixEx data_of(B& b, TavixEx c) {
    return b.app("dataOf", {std::move(c)});
}

TavixEx is(B& b, TavixEx c, const char* state) {
    return b.app("eq", {state_of(b, std::move(c)), b.str(state)});
}

// This yields the whole map with one entry replaced, so the result has to be handed to an assign
// on "cache". State and data are written together; a caller that wants to keep the data must pass
// data_of for the same cache.
TavixEx line(B& b, TavixEx c, TavixEx state, TavixEx data) {
    return b.app("withLine", {b.name("cache"), std::move(c), std::move(state), std::move(data)});
}

// Shorthand for a fixed state name. The other overload is for a state that the model itself
// computes, as in upgrade and snoop.
TavixEx line(B& b, TavixEx c, const char* state, TavixEx data) {
    return line(b, std::move(c), b.str(state), std::move(data));
}

TavixEx texts(B& b, std::initializer_list<const char*> all) {
    std::vector<TavixEx> items;
    for (const char* t : all) items.push_back(b.str(t));
    return b.app("Set", std::move(items));
}

TavixEx sharers(B& b) {
    return field(b, b.name("dir"), "sharers");
}

// Owner 0 means that no cache owns the line. Caches are numbered from 1, so 0 can't be mistaken
// for one of them.
TavixEx owner(B& b) {
    return field(b, b.name("dir"), "owner");
}

// The caches that still have to answer the current transaction. served fills the set, snoop takes
// caches out of it, and granted waits until it is empty.
TavixEx acks(B& b) {
    return field(b, b.name("txn"), "acks");
}

TavixEx kind_is(B& b, const char* kind) {
    return b.app("eq", {field(b, b.name("txn"), "kind"), b.str(kind)});
}

// The idle transaction has the same three fields as a running one. That matters because grant
// binds "who" before granted tests for idle, so the field must exist even when nothing is being
// served.
TavixEx no_txn(B& b) {
    return b.app("Rec", {b.str("kind"), b.str("none"), b.str("who"), b.integer(0), b.str("acks"), b.app("Set", {})});
}

TavixEx invalid_line(B& b) {
    return b.app("Rec", {b.str("state"), b.str("I"), b.str("data"), b.integer(0)});
}

// Every cache starts invalid, with no sharers, no owner and an empty queue, so all four invariants
// hold in the first state. The line value 0 matches memory's initial 0.
TavixEx init(B& b) {
    return b.app("actionAll",
                 {assign(b, "cache", b.app("mapBy", {b.name("Caches"), b.lambda({"c"}, invalid_line)})),
                  assign(b, "mem", b.integer(0)),
                  assign(b, "dir", b.app("Rec", {b.str("sharers"), b.app("Set", {}), b.str("owner"), b.integer(0)})),
                  assign(b, "txn", no_txn(b)), assign(b, "reqs", b.app("List", {}))});
}

// Body of "withLine": m, c, st and d are that definition's parameters, not state variables. The
// field names must match those read by "stateOf" and "dataOf".
TavixEx with_line(B& b) {
    return b.app("set",
                 {b.name("m"), b.name("c"), b.app("Rec", {b.str("state"), b.name("st"), b.str("data"), b.name("d")})});
}

// The lines that hold a copy the directory knows of: the sharers and the owner.
TavixEx holders(B& b) {
    // Without the test for 0, a line nobody owns would add cache 0 to the set. Nobody could then
    // answer for it, since snoop runs for members of "Caches", and the transaction would stay
    // open.
    TavixEx owned = b.app("ite", {b.app("eq", {owner(b), b.integer(0)}), b.app("Set", {}), just(b, owner(b))});
    return b.app("union", {sharers(b), std::move(owned)});
}

// Appends at the tail while serve takes from the head, so requests are served in arrival order.
// The name c must be bound by the action that uses this.
TavixEx request(B& b, const char* kind) {
    return assign(
        b, "reqs",
        b.app("append", {b.name("reqs"), b.app("Rec", {b.str("kind"), b.str(kind), b.str("who"), b.name("c")})}));
}

// A read miss: the line waits ("IS") for the directory.
TavixEx load(B& b) {
    // The guard on "I" and the move to "IS" let a cache have one request outstanding: once
    // waiting, it passes neither this guard nor the one in upgrade.
    return b.app("actionAll", {is(b, b.name("c"), "I"), assign(b, "cache", line(b, b.name("c"), "IS", b.integer(0))),
                               request(b, "read"), keep(b, "mem"), keep(b, "dir"), keep(b, "txn")});
}

// A write miss ("IM") or an upgrade of a shared line ("SM", still readable meanwhile).
TavixEx upgrade(B& b) {
    // The old data is carried along because an "SM" line still counts as a readable copy and
    // cleanShared compares it with memory. The cache also stays among the directory's sharers
    // while it waits.
    TavixEx waiting = b.app("ite", {is(b, b.name("c"), "I"), b.str("IM"), b.str("SM")});
    return b.app("actionAll", {b.app("contains", {texts(b, {"I", "S"}), state_of(b, b.name("c"))}),
                               assign(b, "cache", line(b, b.name("c"), std::move(waiting), data_of(b, b.name("c")))),
                               request(b, "write"), keep(b, "mem"), keep(b, "dir"), keep(b, "txn")});
}

// Writing needs no message, as "M" already means sole ownership. Memory is left behind until the
// line is evicted or snooped. The value wraps to keep the state space finite: with values = 3,
// data 2 becomes (2 + 1) mod 3 = 0.
TavixEx store(B& b, int values) {
    TavixEx next = b.app("imod", {b.app("iadd", {data_of(b, b.name("c")), b.integer(1)}), b.integer(values)});
    return b.app("actionAll", {is(b, b.name("c"), "M"), assign(b, "cache", line(b, b.name("c"), "M", std::move(next))),
                               keep(b, "mem"), keep(b, "dir"), keep(b, "txn"), keep(b, "reqs")});
}

// A line dropped by its cache, unless the directory awaits its answer: a modified one is
// written back.
TavixEx evict(B& b) {
    // Memory already holds a shared line's value, so nothing is written back. The explicit keep of
    // "mem" makes this branch assign the same variables as the modified one: cache, mem and dir.
    TavixEx shared = b.app(
        "actionAll",
        {assign(b, "cache", line(b, b.name("c"), "I", b.integer(0))),
         assign(b, "dir",
                b.app("with", {b.name("dir"), b.str("sharers"), b.app("exclude", {sharers(b), just(b, b.name("c"))})})),
         keep(b, "mem")});
    // The line is reset to 0 in the same step that memory takes its data. This works because
    // data_of reads the line as it was before the step.
    TavixEx modified =
        b.app("actionAll",
              {assign(b, "cache", line(b, b.name("c"), "I", b.integer(0))), assign(b, "mem", data_of(b, b.name("c"))),
               assign(b, "dir", b.app("with", {b.name("dir"), b.str("owner"), b.integer(0)}))});
    // The guard on acks protects a pending read. If owner 2 dropped its line after being asked,
    // its data would be 0, and its later snoop would copy that 0 over the value just written back
    // and list 2 as a sharer.
    return b.app("actionAll", {b.app("contains", {texts(b, {"S", "M"}), state_of(b, b.name("c"))}),
                               b.app("not", {b.app("contains", {acks(b), b.name("c")})}),
                               b.app("ite", {is(b, b.name("c"), "S"), std::move(shared), std::move(modified)}),
                               keep(b, "txn"), keep(b, "reqs")});
}

// The directory takes the oldest request and asks the holders it must hear from: for a read
// the owner, for a write every other holder. The faulty directory asks only the sharers on a
// write and forgets the owner.
TavixEx served(B& b, bool forgets_owner) {
    TavixEx owned = b.app("ite", {b.app("eq", {owner(b), b.integer(0)}), b.app("Set", {}), just(b, owner(b))});
    // The requester is left out because an upgrading cache is itself a sharer. Were it asked, its
    // own snoop would turn "SM" into "IM" and discard its data. With cache 1 as owner and cache 2
    // writing, holders gives {1}, while the sharers alone give {}, so the grant needs no answer
    // and both caches end up in "M".
    TavixEx others = b.app("exclude", {forgets_owner ? sharers(b) : holders(b), just(b, b.name("who"))});
    // A read need not disturb sharers, as their copies equal memory. Both sets are built here in
    // C++; the model picks one when it evaluates the request's kind.
    TavixEx asked = b.app(
        "ite", {b.app("eq", {field(b, b.name("r"), "kind"), b.str("read")}), std::move(owned), std::move(others)});
    // The request leaves the queue in the step that opens the transaction, so its cache is counted
    // as queued before and as in service after, which queued_agree relies on.
    return b.app("actionAll", {assign(b, "txn",
                                      b.app("Rec", {b.str("kind"), field(b, b.name("r"), "kind"), b.str("who"),
                                                    b.name("who"), b.str("acks"), std::move(asked)})),
                               assign(b, "reqs", b.app("tail", {b.name("reqs")})), keep(b, "cache"), keep(b, "mem"),
                               keep(b, "dir")});
}

// One transaction runs at a time, hence the idle guard. The length guard stands ahead of the
// binding of r because an empty queue has no head. r is bound outside "who", whose value is read
// from r.
TavixEx serve(B& b, bool forgets_owner) {
    auto oldest = [](B& b) { return b.app("head", {b.name("reqs")}); };
    auto requester = [](B& b) { return field(b, b.name("r"), "who"); };
    auto take = [forgets_owner](B& b) { return served(b, forgets_owner); };
    return b.app("actionAll", {b.name("idle"), b.app("igt", {b.app("length", {b.name("reqs")}), b.integer(0)}),
                               b.let("r", OpQualifier::Val, oldest, [requester, take](B& b) {
                                   return b.let("who", OpQualifier::Val, requester, take);
                               })});
}

// Cache c answers the directory: the owner of a line another cache reads keeps a shared copy
// and writes it back; a holder of a line another cache writes gives it up (a shared line that
// waits to be upgraded then waits as a miss).
TavixEx snoop(B& b) {
    // Both outcomes remove c from acks. A lambda builds a fresh expression for each, since the
    // expressions are moved into their parents.
    auto acked = [&b] {
        return assign(b, "txn",
                      b.app("with", {b.name("txn"), b.str("acks"), b.app("exclude", {acks(b), just(b, b.name("c"))})}));
    };
    // For a read, the asked cache is the owner, and evict can't drop its line meanwhile. It may
    // still store before answering, so memory takes the data as it is at this moment. Clearing the
    // owner and adding c to the sharers must happen together with the move to "S", or
    // directoryAgrees would fail.
    TavixEx downgraded =
        b.app("actionAll", {assign(b, "cache", line(b, b.name("c"), "S", data_of(b, b.name("c")))),
                            assign(b, "mem", data_of(b, b.name("c"))),
                            assign(b, "dir",
                                   b.app("Rec", {b.str("sharers"), b.app("union", {sharers(b), just(b, b.name("c"))}),
                                                 b.str("owner"), b.integer(0)})),
                            acked()});
    // Just a modified line carries a value newer than memory; an "S" or "SM" line leaves memory as
    // it is.
    TavixEx written_back = b.app("ite", {is(b, b.name("c"), "M"), data_of(b, b.name("c")), b.name("mem")});
    TavixEx new_owner = b.app("ite", {b.app("eq", {owner(b), b.name("c")}), b.integer(0), owner(b)});
    // An upgrading cache still has its write request in the queue. Going to "IM" keeps it among
    // the waiting lines; going to "I" would break requestsAgree and let it queue a second request.
    TavixEx gone = b.app("ite", {is(b, b.name("c"), "SM"), b.str("IM"), b.str("I")});
    TavixEx invalidated =
        b.app("actionAll", {assign(b, "cache", line(b, b.name("c"), std::move(gone), b.integer(0))),
                            assign(b, "mem", std::move(written_back)),
                            assign(b, "dir",
                                   b.app("Rec", {b.str("sharers"), b.app("exclude", {sharers(b), just(b, b.name("c"))}),
                                                 b.str("owner"), std::move(new_owner)})),
                            acked()});
    return b.app("actionAll",
                 {b.app("contains", {acks(b), b.name("c")}),
                  b.app("ite", {kind_is(b, "read"), std::move(downgraded), std::move(invalidated)}), keep(b, "reqs")});
}

// Every answer in: the requester gets its line, shared or modified, with memory's value.
TavixEx granted(B& b) {
    // Any former owner has by now been downgraded or has evicted its line, so memory is current
    // and just the sharers need to change.
    TavixEx shared = b.app(
        "actionAll",
        {assign(b, "cache", line(b, b.name("w"), "S", b.name("mem"))),
         assign(b, "dir",
                b.app("with", {b.name("dir"), b.str("sharers"), b.app("union", {sharers(b), just(b, b.name("w"))})}))});
    // The sharers are emptied outright because a requester that upgraded from "S" may still be
    // listed there. It must appear as owner alone.
    TavixEx modified =
        b.app("actionAll",
              {assign(b, "cache", line(b, b.name("w"), "M", b.name("mem"))),
               assign(b, "dir", b.app("Rec", {b.str("sharers"), b.app("Set", {}), b.str("owner"), b.name("w")}))});
    // An idle transaction has empty acks too, so without the first guard this action would grant a
    // line to cache 0. Resetting txn makes "idle" true again and lets serve take the next request.
    return b.app("actionAll", {b.app("not", {b.name("idle")}), b.app("eq", {acks(b), b.app("Set", {})}),
                               b.app("ite", {kind_is(b, "read"), std::move(shared), std::move(modified)}),
                               assign(b, "txn", no_txn(b)), keep(b, "mem"), keep(b, "reqs")});
}

TavixEx grant(B& b) {
    return b.let(
        "w", OpQualifier::Val, [](B& b) { return field(b, b.name("txn"), "who"); }, granted);
}

TavixEx cache_moves(B& b) {
    return b.app("actionAny",
                 {b.app("load", {b.name("c")}), b.app("upgrade", {b.name("c")}), b.app("store", {b.name("c")}),
                  b.app("evict", {b.name("c")}), b.app("snoop", {b.name("c")})});
}

// Directory moves need no parameter, while a cache move first picks c. One alternative is taken
// per step, so the model explores every interleaving of requests, answers and evictions.
TavixEx step(B& b) {
    auto caches = [](B& b) { return b.name("Caches"); };
    return b.app("actionAny", {b.name("serve"), b.name("grant"), b.nondet("c", caches, cache_moves)});
}

// "SM" counts as a copy because it is still readable. "IS" and "IM" hold no data worth reading.
TavixEx valid(B& b, const char* c) {
    return b.app("contains", {texts(b, {"S", "M", "SM"}), state_of(b, b.name(c))});
}

TavixEx others_without_copy(B& b) {
    return b.app("forall", {b.app("exclude", {b.name("Caches"), just(b, b.name("c"))}),
                            b.lambda({"d"}, [](B& b) { return b.app("not", {valid(b, "d")}); })});
}

// A cache in "M" excludes other readers as well as other writers: cache 1 in "M" with cache 2 in
// "SM" already violates this.
TavixEx single_writer(B& b) {
    return b.app("forall", {b.name("Caches"), b.lambda({"c"}, [](B& b) {
                                return b.app("implies", {is(b, b.name("c"), "M"), others_without_copy(b)});
                            })});
}

TavixEx shared_states(B& b) {
    return texts(b, {"S", "SM"});
}

// Modified lines are left out, since store changes them without touching memory.
TavixEx clean_shared(B& b) {
    return b.app("forall", {b.name("Caches"), b.lambda({"c"}, [](B& b) {
                                return b.app("implies",
                                             {b.app("contains", {shared_states(b), state_of(b, b.name("c"))}),
                                              b.app("eq", {data_of(b, b.name("c")), b.name("mem")})});
                            })});
}

// The wanted states come as a builder so that they are written inside the lambda. This is why
// shared_states is a function that takes just the builder.
TavixEx in_states(B& b, const B::Body& states) {
    return b.app("filter", {b.name("Caches"), b.lambda({"c"}, [&states](B& b) {
                                return b.app("contains", {states(b), state_of(b, b.name("c"))});
                            })});
}

// These are equalities, so the directory may neither miss a copy nor list one that is gone. The
// second also limits "M" to one cache, as its right side has at most one member.
TavixEx directory_agrees(B& b) {
    TavixEx owned = b.app("ite", {b.app("eq", {owner(b), b.integer(0)}), b.app("Set", {}), just(b, owner(b))});
    return b.app("and", {b.app("eq", {sharers(b), in_states(b, shared_states)}),
                         b.app("eq", {in_states(b, [](B& b) { return texts(b, {"M"}); }), std::move(owned)})});
}

TavixEx add_requester(B& b) {
    return b.app("union", {b.name("s"), just(b, field(b, b.name("r"), "who"))});
}

// The lines waiting for the directory are those of the queued requests and of the one served.
TavixEx queued_agree(B& b) {
    TavixEx in_service = b.app("ite", {b.name("idle"), b.app("Set", {}), just(b, field(b, b.name("txn"), "who"))});
    TavixEx waiting = in_states(b, [](B& b) { return texts(b, {"IS", "IM", "SM"}); });
    // Equal length and size mean that no cache is queued twice, which the set alone would hide.
    // With requests from 2 and 3 queued and 1 in service, exactly caches 1, 2 and 3 must be
    // waiting.
    return b.app("and", {b.app("eq", {b.app("length", {b.name("reqs")}), b.app("size", {b.name("queued")})}),
                         b.app("eq", {b.app("union", {b.name("queued"), std::move(in_service)}), std::move(waiting)})});
}

// Folds the request list into the set of its requesters: requests from 2 and then 3 give {}, {2},
// {2, 3}. The set is bound once because queued_agree uses it twice.
TavixEx requests_agree(B& b) {
    auto queued = [](B& b) {
        return b.app("foldl", {b.name("reqs"), b.app("Set", {}), b.lambda({"s", "r"}, add_requester)});
    };
    return b.let("queued", OpQualifier::Val, queued, queued_agree);
}

} // namespace msi

} // namespace

// The C++ parameters are fixed into the model as it is built. Each definition comes after the ones
// it names, and the strings here must match those used by the builders above. forgets_owner
// affects just the set of caches asked on a write.
ParsedSpec msi_directory(B& b, int n, int values, bool forgets_owner) {
    b.module("msiDirectory");
    b.var("cache");
    b.var("mem");
    b.var("dir");
    b.var("txn");
    b.var("reqs");
    b.def("Caches", OpQualifier::Val, [n](B& b) { return blind::range(b, 1, n); });
    b.def("stateOf", OpQualifier::Def, {"c"}, [](B& b) {
        return blind::field(b, b.app("get", {b.name("cache"), b.name("c")}), "state");
    });
    b.def("dataOf", OpQualifier::Def, {"c"}, [](B& b) {
        return blind::field(b, b.app("get", {b.name("cache"), b.name("c")}), "data");
    });
    b.def("withLine", OpQualifier::Def, {"m", "c", "st", "d"}, msi::with_line);
    b.def("idle", OpQualifier::Val, [](B& b) { return msi::kind_is(b, "none"); });
    b.def("init", OpQualifier::Action, msi::init);
    b.def("load", OpQualifier::Action, {"c"}, msi::load);
    b.def("upgrade", OpQualifier::Action, {"c"}, msi::upgrade);
    b.def("store", OpQualifier::Action, {"c"}, [values](B& b) { return msi::store(b, values); });
    b.def("evict", OpQualifier::Action, {"c"}, msi::evict);
    b.def("serve", OpQualifier::Action, [forgets_owner](B& b) { return msi::serve(b, forgets_owner); });
    b.def("snoop", OpQualifier::Action, {"c"}, msi::snoop);
    b.def("grant", OpQualifier::Action, msi::grant);
    b.def("step", OpQualifier::Action, msi::step);
    b.def("singleWriter", OpQualifier::Val, msi::single_writer);
    b.def("cleanShared", OpQualifier::Val, msi::clean_shared);
    b.def("directoryAgrees", OpQualifier::Val, msi::directory_agrees);
    b.def("requestsAgree", OpQualifier::Val, msi::requests_agree);
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    // The invariants are listed by name, so a new one needs both a definition above and an entry
    // here.
    spec.invariants = {b.name("singleWriter"), b.name("cleanShared"), b.name("directoryAgrees"),
                       b.name("requestsAgree")};
    return spec;
}

} // namespace tavix::testing::models
