#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <vector>

namespace tavix::engine::checker::testing_models {

// Containers inside containers, as protocols hold them: `chans` is a list of two lists (the
// values in flight to node 0 and 1), `nodes` maps 0 and 1 to a record { state, seen }, `net`
// is a set of message records { to, v } and `cfg` a record. A step picks a node i and sends
// its `seen` into its channel (at most one in flight), receives from it (`seen` becomes the
// value plus one, modulo 2), posts a message to the network while toggling its state, or
// delivers a message of the network picked by position (`cfg`'s round turns). Each update
// is nested (`replaceAt` of an `append` to an `nth`, `set` of a `with` of a `get`), sets gain
// and lose records, and a post of a message already in flight stores an equal record again.
// Invariant `fewMessages`: at most four in flight (always true); observation `bothBusy`.
struct Nested {
    Nested() {
        b.module("nested");
        for (const char* v : {"chans", "nodes", "net", "cfg"}) b.var(v);
        b.def("init", OpQualifier::Action, init);
        b.def("step", OpQualifier::Action, [](B& b) {
            auto nodes = [](B& b) { return b.app("to", {b.integer(0), b.integer(1)}); };
            return b.nondet("i", nodes, moves);
        });
        b.def("deliver", OpQualifier::Action, [](B& b) {
            auto messages = [](B& b) { return b.name("net"); };
            return b.nondet("m", messages, delivered);
        });
        b.def("next", OpQualifier::Action, [](B& b) {
            return b.app("actionAny", {b.name("step"), b.name("deliver")});
        });
        b.def("fewMessages", OpQualifier::Val, [](B& b) {
            return b.app("ilte", {b.app("size", {b.name("net")}), b.integer(4)});
        });
        b.def("bothBusy", OpQualifier::Val, [](B& b) {
            auto busy = [&](int k) {
                return b.app("eq", {field(b, b.app("get", {b.name("nodes"), b.integer(k)}), "state"), b.str("busy")});
            };
            return b.app("and", {busy(0), busy(1)});
        });
        parts.init = b.name("init");
        parts.step = b.name("next");
        parts.invariants.push_back(b.name("fewMessages"));
        parts.observations.push_back(b.name("bothBusy"));
    }

    // The definitions' parts as functions of their own: clang-format lays out a lambda nested in
    // a call again for every layout it tries for the call.
    static ir::TavixEx node(B& b) { return b.app("get", {b.name("nodes"), b.name("i")}); }
    static ir::TavixEx field(B& b, ir::TavixEx r, const char* f) { return b.app("field", {std::move(r), b.str(f)}); }
    static ir::TavixEx chan(B& b) { return b.app("nth", {b.name("chans"), b.name("i")}); }
    static ir::TavixEx assign(B& b, const char* var, ir::TavixEx v) {
        return b.app("assign", {b.name(var), std::move(v)});
    }
    static std::vector<ir::TavixEx> keep(B& b, std::vector<const char*> vars) {
        std::vector<ir::TavixEx> out;
        for (const char* v : vars) out.push_back(assign(b, v, b.name(v)));
        return out;
    }
    static ir::TavixEx all(B& b, std::vector<ir::TavixEx> first, std::vector<ir::TavixEx> rest) {
        for (ir::TavixEx& e : rest) first.push_back(std::move(e));
        return b.app("actionAll", std::move(first));
    }
    static ir::TavixEx init(B& b) {
        auto record = [&b](const char* f, ir::TavixEx a, const char* g, ir::TavixEx c) {
            return b.app("Rec", {b.str(f), std::move(a), b.str(g), std::move(c)});
        };
        auto idle = [=](B& b) { return record("state", b.str("idle"), "seen", b.integer(0)); };
        return b.app(
            "actionAll",
            {assign(b, "chans", b.app("List", {b.app("List", {}), b.app("List", {})})),
             assign(b, "nodes", b.app("mapBy", {b.app("to", {b.integer(0), b.integer(1)}), b.lambda({"_"}, idle)})),
             assign(b, "net", b.app("Set", {})), assign(b, "cfg", record("round", b.integer(0), "note", b.str("x")))});
    }
    // Node i's moves: send what it has seen, receive into it, or post a message.
    static ir::TavixEx moves(B& b) {
        auto with_node = [&](const char* f, ir::TavixEx v) {
            return assign(
                b, "nodes",
                b.app("set", {b.name("nodes"), b.name("i"), b.app("with", {node(b), b.str(f), std::move(v)})}));
        };
        ir::TavixEx send = all(b,
                               {b.app("eq", {b.app("length", {chan(b)}), b.integer(0)}),
                                assign(b, "chans",
                                       b.app("replaceAt", {b.name("chans"), b.name("i"),
                                                           b.app("append", {chan(b), field(b, node(b), "seen")})}))},
                               keep(b, {"nodes", "net", "cfg"}));
        ir::TavixEx receive = all(
            b,
            {b.app("igt", {b.app("length", {chan(b)}), b.integer(0)}),
             with_node("seen", b.app("imod", {b.app("iadd", {b.app("head", {chan(b)}), b.integer(1)}), b.integer(2)})),
             assign(b, "chans", b.app("replaceAt", {b.name("chans"), b.name("i"), b.app("tail", {chan(b)})}))},
            keep(b, {"net", "cfg"}));
        ir::TavixEx message = b.app("Rec", {b.str("to"), b.name("i"), b.str("v"), field(b, node(b), "seen")});
        ir::TavixEx post =
            all(b,
                {assign(b, "net", b.app("union", {b.name("net"), b.app("Set", {std::move(message)})})),
                 with_node("state", b.app("ite", {b.app("eq", {field(b, node(b), "state"), b.str("idle")}),
                                                  b.str("busy"), b.str("idle")}))},
                keep(b, {"chans", "cfg"}));
        return b.app("actionAny", {std::move(send), std::move(receive), std::move(post)});
    }
    static ir::TavixEx delivered(B& b) {
        return all(b,
                   {assign(b, "net", b.app("exclude", {b.name("net"), b.app("Set", {b.name("m")})})),
                    assign(b, "cfg",
                           b.app("with", {b.name("cfg"), b.str("round"),
                                          b.app("isub", {b.integer(1), field(b, b.name("cfg"), "round")})}))},
                   keep(b, {"chans", "nodes"}));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
