#pragma once
// The request record of smart-simulate-from-stdin: the observation-aware simulation of a
// compiled specification, with the folder that receives report.json.
#include "common/json/codec.hpp"
#include "engine/io/parsed_tavix.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::io {

// A worker count that must be a number when given (null is refused, as for every count of
// the record) and that the command fills with the engine's worker count when absent.
struct RequestedWorkers {
    std::optional<std::uint16_t> value;
    bool operator==(const RequestedWorkers&) const = default;
};

struct SmartSimulateInput {
    ParsedTavix parsed;
    std::string source;
    std::filesystem::path report_dir;
    std::uint64_t samples = 0;
    std::uint64_t steps = 0;
    std::uint64_t n_traces = 1;
    std::optional<std::uint64_t> seed; // null: none
    RequestedWorkers workers;
    std::uint64_t metrics_interval_ms = 0;
    bool mbt = false;
    bool random_steps = false;
    bool track_log = false;
    bool log_all_actions = false;
    std::vector<std::uint64_t> soft_guard_force;
    bool tolerate_errors = false;
    std::vector<std::string> observation_names;
};

} // namespace tavix::engine::io

namespace tavix::json {

template <> struct Codec<engine::io::RequestedWorkers> {
    static constexpr std::string_view expecting = Codec<std::uint16_t>::expecting;
    template <typename S> [[nodiscard]] static Step read(S& s, engine::io::RequestedWorkers& out) {
        std::uint16_t v = 0;
        TAVIX_TRY_VOID(Codec<std::uint16_t>::read(s, v));
        out.value = v;
        return {};
    }
    [[nodiscard]] static Status write(const engine::io::RequestedWorkers& v, Json& out) {
        out = v.value ? Json(*v.value) : Json(nullptr);
        return {};
    }
};

template <> struct Record<engine::io::SmartSimulateInput> {
    using T = engine::io::SmartSimulateInput;
    static constexpr std::string_view name = "SmartSimulateInput";
    static constexpr auto fields = entries(
        field<&T::parsed>("parsed"), field<&T::source>("source"), field<&T::report_dir>("report_dir"),
        field<&T::samples>("samples"), field<&T::steps>("steps"), field<&T::n_traces>("n_traces", Absent::Default),
        field<&T::seed>("seed", Absent::Default), field<&T::workers>("workers", Absent::Default),
        field<&T::metrics_interval_ms>("metrics_interval_ms", Absent::Default), field<&T::mbt>("mbt", Absent::Default),
        field<&T::random_steps>("random_steps", Absent::Default), field<&T::track_log>("track_log", Absent::Default),
        field<&T::log_all_actions>("log_all_actions", Absent::Default),
        field<&T::soft_guard_force>("soft_guard_force", Absent::Default),
        field<&T::tolerate_errors>("tolerate_errors", Absent::Default),
        field<&T::observation_names>("observation_names", Absent::Default));
};

} // namespace tavix::json
