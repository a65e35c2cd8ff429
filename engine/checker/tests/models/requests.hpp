#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <cstdint>

namespace tavix::engine::checker::testing_models {

// Clients 0..1 send requests `Tup("req", c, seq[c])` into a set `net` (a request not in flight
// already), step their numbers by `stride` up to `last`, and the network drops any message: each
// new number makes requests the element table has not met, so a worker meets new elements all
// through the search. Numbers far apart (`stride` in the tens of thousands) spread the requests'
// words wide. `broken` adds the invariant "client 0 never asks with its last number", which
// fails mid-search.
struct Requests {
    Requests(std::int64_t stride, std::int64_t last, bool broken) {
        b.module("requests");
        b.var("net");
        b.var("seq");
        b.def("Clients", OpQualifier::Val, [](B& b) { return b.app("to", {b.integer(0), b.integer(1)}); });
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {b.app("assign", {b.name("net"), b.app("Set", {})}),
                                       b.app("assign", {b.name("seq"),
                                                        b.app("mapBy", {b.name("Clients"), b.lambda({"_"}, zero)})})});
        });
        b.def("step", OpQualifier::Action, [stride, last](B& b) {
            const auto moves = [stride, last](B& b) {
                ir::TavixEx send =
                    b.app("actionAll",
                          {b.app("not", {b.app("contains", {b.name("net"), request(b, b.name("c"))})}),
                           b.app("assign", {b.name("net"),
                                            b.app("union", {b.name("net"), b.app("Set", {request(b, b.name("c"))})})}),
                           b.app("assign", {b.name("seq"), b.name("seq")})});
                ir::TavixEx bump = b.app(
                    "actionAll",
                    {b.app("ilt", {number(b), b.integer(last)}),
                     b.app("assign", {b.name("seq"), b.app("set", {b.name("seq"), b.name("c"),
                                                                   b.app("iadd", {number(b), b.integer(stride)})})}),
                     b.app("assign", {b.name("net"), b.name("net")})});
                return b.app("actionAny", {std::move(send), std::move(bump)});
            };
            const auto drop = [](B& b) {
                return b.app(
                    "actionAll",
                    {b.app("assign", {b.name("net"), b.app("exclude", {b.name("net"), b.app("Set", {b.name("m")})})}),
                     b.app("assign", {b.name("seq"), b.name("seq")})});
            };
            return b.app("actionAny", {b.nondet(
                                           "c", [](B& b) { return b.name("Clients"); }, moves),
                                       b.nondet(
                                           "m", [](B& b) { return b.name("net"); }, drop)});
        });
        b.def("neverLast", OpQualifier::Val, [last](B& b) {
            return b.app("not", {b.app("contains",
                                       {b.name("net"), b.app("Tup", {b.str("req"), b.integer(0), b.integer(last)})})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        if (broken) parts.invariants.push_back(b.name("neverLast"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    static ir::TavixEx zero(B& b) { return b.integer(0); }
    static ir::TavixEx number(B& b) { return b.app("get", {b.name("seq"), b.name("c")}); }
    static ir::TavixEx request(B& b, ir::TavixEx c) {
        return b.app("Tup", {b.str("req"), std::move(c), b.app("get", {b.name("seq"), b.name("c")})});
    }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
