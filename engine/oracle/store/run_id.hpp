#pragma once
// The identifier of one logged run: the test's name and the run's number among the runs of
// that test (1 for its first attempt). Keys the per-run maps of replay and validation.
#include <cstdint>
#include <functional>
#include <string>

namespace tavix::engine::oracle::store {

struct RunId {
    std::string test_name;
    std::uint32_t run = 1;

    bool operator==(const RunId&) const = default;
    auto operator<=>(const RunId&) const = default;
};

// The name alone for run 1, else "{name} (run {n})": the form diagnostics and labels use.
std::string to_string(const RunId& id);

struct RunIdHash {
    std::size_t operator()(const RunId& id) const noexcept;
};

} // namespace tavix::engine::oracle::store

template <> struct std::hash<tavix::engine::oracle::store::RunId> : tavix::engine::oracle::store::RunIdHash {};
