// The second corpus: Single-decree Paxos (testing/models/models.hpp).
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

namespace synod {

using blind::assign;
using blind::field;
using blind::just;
using blind::keep;
using blind::range;

// Both arguments are names: key is a bound variable such as "a", not a literal acceptor number.
TavixEx at(B& b, const char* var, const char* key) {
    return b.app("get", {b.name(var), b.name(key)});
}

TavixEx set_at(B& b, const char* var, const char* key, TavixEx value) {
    return assign(b, var, b.app("set", {b.name(var), b.name(key), std::move(value)}));
}

// Messages live in a set that no action shrinks. They can be received late, repeatedly or in any
// order, and sending an equal one again changes nothing.
TavixEx send(B& b, const char* var, TavixEx message) {
    return assign(b, var, b.app("union", {b.name(var), just(b, std::move(message))}));
}

// Completes an action by adding x := x for each variable not in changed. That list must name
// exactly the variables assigned in parts, or one would be assigned twice or not at all. For
// phase1a, which changes "msgs1a", six assignments are added. The variable list must match the one
// declared in paxos.
TavixEx keep_all_but(B& b, std::vector<TavixEx> parts, std::initializer_list<const char*> changed) {
    for (const char* v : {"maxBal", "maxVBal", "maxVal", "msgs1a", "msgs1b", "msgs2a", "votes"}) {
        bool kept = true;
        // Converting to std::string compares the text; two const char* would be compared by
        // address.
        for (const char* c : changed) kept = kept && std::string(c) != v;
        if (kept) parts.push_back(keep(b, v));
    }
    return b.app("actionAll", std::move(parts));
}

TavixEx init(B& b) {
    auto every = [&b](const char* var, const B::Body& value) {
        return assign(b, var,
                      b.app("mapBy", {b.name("Acceptors"), b.lambda({"a"}, [&value](B& b) { return value(b); })}));
    };
    // Ballots start at 0, so -1 means "none yet": ballot 0 passes the strict test in joined, and a
    // report with -1 is dropped by voted_reports.
    auto none = [](B& b) { return b.integer(-1); };
    return b.app("actionAll",
                 {every("maxBal", none), every("maxVBal", none), every("maxVal", [](B& b) { return b.str("none"); }),
                  assign(b, "msgs1a", b.app("Set", {})), assign(b, "msgs1b", b.app("Set", {})),
                  assign(b, "msgs2a", b.app("Set", {})), assign(b, "votes", b.app("Map", {}))});
}

// Doubling avoids a division. With n = 3, two acceptors suffice (4 > 3); with n = 4, two don't (4
// > 4 fails) and three are needed. Any two such sets share an acceptor, which the argument for
// agreement rests on.
TavixEx majority(B& b, int n) {
    return b.app("igt", {b.app("imul", {b.integer(2), b.app("size", {b.name("q")})}), b.integer(n)});
}

// A leader asks the acceptors to join ballot b.
TavixEx phase1a(B& b) {
    // A 1a message is just the ballot number. The guard disables the action once that ballot has
    // been opened.
    return keep_all_but(
        b, {b.app("not", {b.app("contains", {b.name("msgs1a"), b.name("b")})}), send(b, "msgs1a", b.name("b"))},
        {"msgs1a"});
}

// Acceptor a joins a ballot above any it has joined and reports its last vote.
TavixEx joined(B& b) {
    TavixEx report = b.app("Rec", {b.str("acc"), b.name("a"), b.str("bal"), b.name("b"), b.str("mbal"),
                                   at(b, "maxVBal", "a"), b.str("mval"), at(b, "maxVal", "a")});
    // The comparison is strict, so an acceptor reports at most once per ballot. Raising maxBal is
    // its promise: voted will then refuse proposals of lower ballots. The vote fields are reported
    // but not changed.
    return keep_all_but(b,
                        {b.app("igt", {b.name("b"), at(b, "maxBal", "a")}), set_at(b, "maxBal", "a", b.name("b")),
                         send(b, "msgs1b", std::move(report))},
                        {"maxBal", "msgs1b"});
}

TavixEx phase1b(B& b) {
    return b.nondet(
        "b", [](B& b) { return b.name("msgs1a"); }, joined);
}

// The reports of quorum q's acceptors on ballot b.
TavixEx reported(B& b) {
    return b.app("filter", {b.name("msgs1b"), b.lambda({"m"}, [](B& b) {
                                return b.app("and", {b.app("eq", {field(b, b.name("m"), "bal"), b.name("b")}),
                                                     b.app("contains", {b.name("q"), field(b, b.name("m"), "acc")})});
                            })});
}

// Expects m bound by the caller and holds when no report in "voted" has a higher ballot. Equal
// ballots pass, and they carry the same value because a ballot has one proposal.
TavixEx highest(B& b) {
    return b.app("forall", {b.name("voted"), b.lambda({"o"}, [](B& b) {
                                return b.app("igte", {field(b, b.name("m"), "mbal"), field(b, b.name("o"), "mbal")});
                            })});
}

// v may be proposed in ballot b on quorum q's reports: none of them voted, or v is the value
// of the highest vote reported.
TavixEx free_or_highest(B& b) {
    TavixEx none_voted = b.app("eq", {b.name("voted"), b.app("Set", {})});
    // If the reports show v1 voted in ballot 0 and v2 in ballot 2, just v2 passes, because the
    // report for v1 fails the comparison with 2.
    TavixEx highest_is_v = b.app(
        "exists", {b.name("voted"), b.lambda({"m"}, [](B& b) {
                       return b.app("and", {b.app("eq", {field(b, b.name("m"), "mval"), b.name("v")}), highest(b)});
                   })});
    return b.app("or", {std::move(none_voted), std::move(highest_is_v)});
}

// Drops reports from acceptors that had not voted when they joined, recognised by mbal -1.
// Otherwise their placeholder value would take part in the choice.
TavixEx voted_reports(B& b) {
    return b.app("filter", {b.name("r"), b.lambda({"m"}, [](B& b) {
                                return b.app("igte", {field(b, b.name("m"), "mbal"), b.integer(0)});
                            })});
}

// reported keeps just q's members, so equality means that all of them answered. With q = {1, 2}
// and a report from 1 alone, {1} differs from q and the proposal must wait.
TavixEx from_whole_quorum(B& b) {
    return b.app("eq", {b.app("map", {b.name("r"), b.lambda({"m"}, [](B& b) { return field(b, b.name("m"), "acc"); })}),
                        b.name("q")});
}

// The flag is tested while the model is built, so with any_value the rule on earlier votes is
// absent from the model. The need for a full quorum of reports remains.
TavixEx safe_in(B& b, bool any_value) {
    if (any_value) return from_whole_quorum(b);
    return b.app("and", {from_whole_quorum(b), b.let("voted", OpQualifier::Val, voted_reports, free_or_highest)});
}

TavixEx safe_at(B& b, bool any_value) {
    return b.let("r", OpQualifier::Val, reported, [any_value](B& b) { return safe_in(b, any_value); });
}

// The leader of ballot b proposes v once a quorum has joined b. The faulty leader proposes any
// value, whatever the quorum reported.
TavixEx phase2a(B& b) {
    // The test looks at the ballot and ignores the value, so a ballot gets one proposal at most.
    // Otherwise two quorums could vote for different values in the same ballot.
    TavixEx fresh = b.app("not", {b.app("exists", {b.name("msgs2a"), b.lambda({"m"}, [](B& b) {
                                                       return b.app("eq", {field(b, b.name("m"), "bal"), b.name("b")});
                                                   })})});
    TavixEx quorum = b.app("exists", {b.name("Quorums"), b.lambda({"q"}, [](B& b) {
                                          return b.app("safeAt", {b.name("b"), b.name("q"), b.name("v")});
                                      })});
    return keep_all_but(b,
                        {std::move(fresh), std::move(quorum),
                         send(b, "msgs2a", b.app("Rec", {b.str("bal"), b.name("b"), b.str("val"), b.name("v")}))},
                        {"msgs2a"});
}

// Acceptor a votes for a proposal of a ballot at least as high as any it has joined.
TavixEx voted(B& b) {
    auto bal = [&b] { return field(b, b.name("m"), "bal"); };
    auto val = [&b] { return field(b, b.name("m"), "val"); };
    // Unlike joining, voting accepts an equal ballot, since an acceptor that joined b must be able
    // to vote in b. It may also vote without having joined, which raises maxBal to that ballot.
    // The votes map starts empty, so the entry is added with put, keyed by acceptor and ballot;
    // votes in older ballots are kept.
    return keep_all_but(b,
                        {b.app("igte", {bal(), at(b, "maxBal", "a")}), set_at(b, "maxBal", "a", bal()),
                         set_at(b, "maxVBal", "a", bal()), set_at(b, "maxVal", "a", val()),
                         assign(b, "votes",
                                b.app("put", {b.name("votes"),
                                              b.app("Rec", {b.str("acc"), b.name("a"), b.str("bal"), bal()}), val()}))},
                        {"maxBal", "maxVBal", "maxVal", "votes"});
}

TavixEx phase2b(B& b) {
    return b.nondet(
        "m", [](B& b) { return b.name("msgs2a"); }, voted);
}

// b is already bound by step. Opening the ballot needs no value, so v is picked for the proposal
// alone.
TavixEx leader_moves(B& b) {
    auto values = [](B& b) { return b.name("Values"); };
    return b.app("actionAny", {b.app("phase1a", {b.name("b")}), b.nondet("v", values, [](B& b) {
                                   return b.app("phase2a", {b.name("b"), b.name("v")});
                               })});
}

TavixEx acceptor_moves(B& b) {
    return b.app("actionAny", {b.app("phase1b", {b.name("a")}), b.app("phase2b", {b.name("a")})});
}

// There is no leader process: any ballot may move at any step, which lets ballots overlap and
// compete.
TavixEx step(B& b) {
    return b.app("actionAny", {b.nondet(
                                   "b", [](B& b) { return b.name("Ballots"); }, leader_moves),
                               b.nondet(
                                   "a", [](B& b) { return b.name("Acceptors"); }, acceptor_moves)});
}

// The key test comes before the lookup because most acceptor and ballot pairs may have no vote.
// The record must have the same fields as the key that voted writes.
TavixEx voted_for(B& b) {
    auto key = [&b] { return b.app("Rec", {b.str("acc"), b.name("a"), b.str("bal"), b.name("b")}); };
    return b.app("and", {b.app("contains", {b.app("keys", {b.name("votes")}), key()}),
                         b.app("eq", {b.app("get", {b.name("votes"), key()}), b.name("v")})});
}

// v is chosen when a quorum voted for it in one ballot.
TavixEx chosen(B& b) {
    auto all_voted = [](B& b) {
        return b.app("forall", {b.name("q"), b.lambda({"a"}, [](B& b) {
                                    return b.app("votedFor", {b.name("a"), b.name("b"), b.name("v")});
                                })});
    };
    // The ballot is fixed outside the quorum, so votes for v from different ballots don't add up
    // to a choice.
    auto in_ballot = [all_voted](B& b) { return b.app("exists", {b.name("Quorums"), b.lambda({"q"}, all_voted)}); };
    return b.app("exists", {b.name("Ballots"), b.lambda({"b"}, in_ballot)});
}

// Counts the chosen values instead of comparing pairs; 0 is fine while nothing is decided. With
// any_value, acceptors 1 and 2 can choose v1 in ballot 0 and then v2 in ballot 1, which makes the
// count 2.
TavixEx agreement(B& b) {
    TavixEx chosen_values =
        b.app("filter", {b.name("Values"), b.lambda({"v"}, [](B& b) { return b.app("chosen", {b.name("v")}); })});
    return b.app("ilte", {b.app("size", {std::move(chosen_values)}), b.integer(1)});
}

// Starts as -1 <= -1. Joining raises maxBal alone and voting sets both to the same ballot, so the
// order is kept.
TavixEx votes_behind_joins(B& b) {
    return b.app("forall", {b.name("Acceptors"), b.lambda({"a"}, [](B& b) {
                                return b.app("ilte", {at(b, "maxVBal", "a"), at(b, "maxBal", "a")});
                            })});
}

} // namespace synod

} // namespace

// Breaking agreement takes at least two values, so with values = 1 it holds whatever any_value
// says.
ParsedSpec paxos(B& b, int n, int ballots, int values, bool any_value) {
    b.module("paxos");
    for (const char* v : {"maxBal", "maxVBal", "maxVal", "msgs1a", "msgs1b", "msgs2a", "votes"}) b.var(v);
    b.def("Acceptors", OpQualifier::Val, [n](B& b) { return blind::range(b, 1, n); });
    // The upper bound is inclusive, hence the - 1: ballots = 3 gives 0, 1 and 2.
    b.def("Ballots", OpQualifier::Val, [ballots](B& b) { return blind::range(b, 0, ballots - 1); });
    b.def("Values", OpQualifier::Val, [values](B& b) {
        std::vector<TavixEx> all;
        for (int i = 1; i <= values; ++i) all.push_back(b.str(numbered("v", i)));
        return b.app("Set", std::move(all));
    });
    // Filters all subsets of the acceptors, so the work doubles with each one added. For n = 3,
    // four of the eight subsets remain: the three pairs and the full set.
    b.def("Quorums", OpQualifier::Val, [n](B& b) {
        return b.app("filter", {b.app("powerset", {b.name("Acceptors")}),
                                b.lambda({"q"}, [n](B& b) { return synod::majority(b, n); })});
    });
    b.def("init", OpQualifier::Action, synod::init);
    b.def("phase1a", OpQualifier::Action, {"b"}, synod::phase1a);
    b.def("phase1b", OpQualifier::Action, {"a"}, synod::phase1b);
    b.def("safeAt", OpQualifier::Def, {"b", "q", "v"}, [any_value](B& b) { return synod::safe_at(b, any_value); });
    b.def("phase2a", OpQualifier::Action, {"b", "v"}, synod::phase2a);
    b.def("phase2b", OpQualifier::Action, {"a"}, synod::phase2b);
    b.def("step", OpQualifier::Action, synod::step);
    b.def("votedFor", OpQualifier::Def, {"a", "b", "v"}, synod::voted_for);
    b.def("chosen", OpQualifier::Def, {"v"}, synod::chosen);
    b.def("agreement", OpQualifier::Val, synod::agreement);
    b.def("votesBehindJoins", OpQualifier::Val, synod::votes_behind_joins);
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants = {b.name("agreement"), b.name("votesBehindJoins")};
    return spec;
}

} // namespace tavix::testing::models
