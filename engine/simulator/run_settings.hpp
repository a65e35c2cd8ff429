#pragma once
// What the `run` command takes: the command line's argument record, read by the command as
// it stands.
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
