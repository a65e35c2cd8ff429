#pragma once
// The settings of the `run` command, as its command line gives them: the specification source
// file, the names of its initial action, step and invariant, and the simulation's bounds. One
// record for the command line's parser and the command, so the two cannot drift apart.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavix::engine::simulator {

struct RunCommandSettings {
    std::string file;
    std::string init = "init";
    std::string step = "step";
    std::optional<std::string> inv;
    std::optional<std::string> main;
    std::size_t max_steps = 10;
    std::size_t max_samples = 10000;
    std::size_t n_traces = 1;
    std::optional<std::uint64_t> seed;
    bool mbt = false;
    friend bool operator==(const RunCommandSettings&, const RunCommandSettings&) = default;
};

} // namespace tavix::engine::simulator
