/*
 * Builds a small state machine as expression trees for the checker to explore. The constructor
 * registers the definitions with the builder and records in `parts` which of them are the initial
 * action, the step and the invariants; `spec()` turns both into a parsed specification. The static
 * functions are bodies handed to `def`, `lambda` or `nondet`, so the names they use, such as `p`,
 * `q` and `r`, have meaning only under the binder that introduces them.
 */
#pragma once
#include "engine/checker/tests/models/parsed.hpp"

namespace tavix::engine::checker::testing_models {

// Texts and records: `pc` maps processes 0..2 to texts of three lengths (one too long to be
// held inline), `rm` maps participants 1 and 2 to records whose `state` is a text, and `msgs`
// is the set of the records sent, which grows and shrinks. A process enters and leaves its
// critical section; a participant prepares (sending a message), aborts while its message is
// out, and starts over (taking it back, its `tries` counted modulo 2). Invariant `oneInside`: at most one process in
// its critical section (holds); invariant `notBothAborted` fails.
struct Texts {
    // Shared by the guards, the update and `is_inside`, so all of them compare the same text. At
    // 23 characters it is the longest `pc` value, beside "idle" (4) and "waiting" (7).
    static constexpr const char* kInside = "in the critical section";

    Texts() {
        b.module("texts");
        for (const char* v : {"pc", "rm", "msgs"}) b.var(v);
        b.def("init", OpQualifier::Action, init_of);
        // One `p` from 0..2 serves both roles: each value is a process, and 1 and 2 are also
        // participants.
        b.def("step", OpQualifier::Action, [](B& b) {
            auto procs = [](B& b) { return range(b, 0, 2); };
            return b.nondet("p", procs, step_of);
        });
        b.def("oneInside", OpQualifier::Val, one_inside);
        b.def("notBothAborted", OpQualifier::Val, not_both_aborted);
        // These refer to definitions by name, so the strings must match those given to `def`
        // above.
        parts.init = b.name("init");
        parts.step = b.name("step");
        parts.invariants.push_back(b.name("oneInside"));
        parts.invariants.push_back(b.name("notBothAborted"));
    }

    // The definitions' bodies as functions of their own, which clang-format lays out once.
    static ir::TavixEx range(B& b, int from, int to) { return b.app("to", {b.integer(from), b.integer(to)}); }
    static ir::TavixEx idle(B& b) { return b.str("idle"); }
    // The restart branch in `step_of` rebuilds a record with these same two fields; keep the two
    // in line.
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
        // Collects the processes inside and bounds their number: with two inside, the size is 2
        // and `2 <= 1` is false.
        ir::TavixEx inside = b.app("filter", {range(b, 0, 2), b.lambda({"q"}, is_inside)});
        return b.app("ilte", {b.app("size", {std::move(inside)}), b.integer(1)});
    }
    static ir::TavixEx is_aborted(B& b) {
        return b.app("eq",
                     {b.app("field", {b.app("get", {b.name("rm"), b.name("r")}), b.str("state")}), b.str("aborted")});
    }
    // False only when participants 1 and 2 are both aborted. The shortest way there is four steps:
    // each one prepares, then aborts.
    static ir::TavixEx not_both_aborted(B& b) {
        return b.app("not", {b.app("forall", {range(b, 1, 2), b.lambda({"r"}, is_aborted)})});
    }
    static ir::TavixEx step_of(B& b) {
        auto assign = [&b](const char* var, ir::TavixEx v) { return b.app("assign", {b.name(var), std::move(v)}); };
        // Every branch below assigns `pc`, `rm` and `msgs` once each, using this for a variable
        // that stays as it is.
        auto keep = [&](const char* var) { return assign(var, b.name(var)); };
        auto pc_is = [&b](const char* text) {
            return b.app("eq", {b.app("get", {b.name("pc"), b.name("p")}), b.str(text)});
        };
        auto set_pc = [&](const char* text) {
            return assign("pc", b.app("set", {b.name("pc"), b.name("p"), b.str(text)}));
        };
        // `rm` has no key 0, so the branches that use this also require `p > 0`.
        auto mine = [&b] { return b.app("get", {b.name("rm"), b.name("p")}); };
        auto state_is = [&](const char* text) {
            return b.app("eq", {b.app("field", {mine(), b.str("state")}), b.str(text)});
        };
        // Replaces `state` alone, so `tries` survives preparing and aborting.
        auto set_state = [&](const char* text) {
            return assign(
                "rm", b.app("set", {b.name("rm"), b.name("p"), b.app("with", {mine(), b.str("state"), b.str(text)})}));
        };
        // Depends only on `p`, so the record that `union` adds equals the one that `contains` and
        // `exclude` look for later.
        auto message = [&b] { return b.app("Rec", {b.str("type"), b.str("Prepared"), b.str("rm"), b.name("p")}); };
        // Ranges over `p` too, which does no harm because the branch using it requires `p` to be
        // waiting.
        ir::TavixEx nobody_inside =
            b.app("forall", {b.app("keys", {b.name("pc")}), b.lambda({"q"}, [](B& b) {
                                 return b.app("neq", {b.app("get", {b.name("pc"), b.name("q")}), b.str(kInside)});
                             })});
        ir::TavixEx participant = b.app("igt", {b.name("p"), b.integer(0)});
        // Three branches move a process, three a participant. A participant's message is in `msgs`
        // exactly while its state is "prepared" or "aborted". Restarting takes `tries` from 0 to
        // (0 + 1) mod 2 = 1, then from 1 back to 0, which keeps the number of states finite.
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

    // Needs no call beforehand, since the constructor has already filled `parts` and `b`.
    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
