#pragma once
#include "engine/checker/tests/models/parsed.hpp"

namespace tavix::engine::checker::testing_models {

// The mutex model (n processes and a lock: 2^n + n * 2^(n-1) states, 2n + 1 with the process
// ids symmetric), with observation `someoneCritical`: the lock has a holder.
struct Mutex {
    Mutex(int n, bool symmetric) {
        parts = models::mutex(b, n, symmetric);
        b.def("someoneCritical", OpQualifier::Val, [](B& b) {
            return b.app("eq", {b.app("size", {b.name("lock")}), b.integer(1)});
        });
        parts.observations.push_back(b.name("someoneCritical"));
    }

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
