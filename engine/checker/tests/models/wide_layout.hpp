#pragma once
#include "engine/checker/tests/models/parsed.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tavix::engine::checker::testing_models {

// More than 64 variables, so that the journal's assigned flags take more than one word and those
// of the variables past the 64th are entries of their own: a counter `a` up to 2 and bits `v00`
// to `v69`, of which `v00`, `v40` and `v69` flip, each move beside every other variable kept;
// where `a` is 2, a step that keeps every variable (the state again, its journal holding the far
// variables' flags alone). `Errs::Invariant` adds an invariant that fails where `a` is 2 and
// `v00` and `v69` are both set. 3 x 2^3 states.
struct WideLayout {
    enum class Errs { None, Invariant };
    static constexpr std::size_t kBits = 70;

    explicit WideLayout(Errs errs) {
        b.module("wideLayout");
        b.var("a");
        for (std::size_t i = 0; i < kBits; ++i) b.var(bit(i));
        b.def("init", OpQualifier::Action, [](B& b) {
            std::vector<ir::TavixEx> all{b.app("assign", {b.name("a"), b.integer(0)})};
            for (std::size_t i = 0; i < kBits; ++i) all.push_back(b.app("assign", {b.name(bit(i)), b.integer(0)}));
            return b.app("actionAll", std::move(all));
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            std::vector<ir::TavixEx> moves;
            moves.push_back(
                only(b, "a", b.app("iadd", {b.name("a"), b.integer(1)}), b.app("ilt", {b.name("a"), b.integer(2)})));
            for (const std::size_t i : {std::size_t{0}, std::size_t{40}, kBits - 1}) {
                const std::string v = bit(i);
                moves.push_back(only(b, v, b.app("isub", {b.integer(1), b.name(v)}), b.boolean(true)));
            }
            moves.push_back(only(b, "a", b.name("a"), b.app("eq", {b.name("a"), b.integer(2)})));
            return b.app("actionAny", std::move(moves));
        });
        b.def("notBothAtTwo", OpQualifier::Val, [](B& b) {
            ir::TavixEx ends = b.app("and", {b.app("eq", {b.name(bit(0)), b.integer(1)}),
                                             b.app("eq", {b.name(bit(kBits - 1)), b.integer(1)})});
            return b.app("not", {b.app("and", {b.app("eq", {b.name("a"), b.integer(2)}), std::move(ends)})});
        });
        parts.init = b.name("init");
        parts.step = b.name("step");
        if (errs == Errs::Invariant) parts.invariants.push_back(b.name("notBothAtTwo"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    static std::string bit(std::size_t i) { return (i < 10 ? "v0" : "v") + std::to_string(i); }
    // `guard`, `changed` assigned `value`, every other variable kept.
    static ir::TavixEx only(B& b, const std::string& changed, ir::TavixEx value, ir::TavixEx guard) {
        std::vector<ir::TavixEx> parts;
        parts.push_back(std::move(guard));
        parts.push_back(b.app("assign", {b.name(changed), std::move(value)}));
        if (changed != "a") parts.push_back(b.app("assign", {b.name("a"), b.name("a")}));
        for (std::size_t i = 0; i < kBits; ++i)
            if (bit(i) != changed) parts.push_back(b.app("assign", {b.name(bit(i)), b.name(bit(i))}));
        return b.app("actionAll", std::move(parts));
    }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
