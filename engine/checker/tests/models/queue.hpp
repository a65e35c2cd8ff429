#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <vector>

namespace tavix::engine::checker::testing_models {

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

} // namespace tavix::engine::checker::testing_models
