#pragma once
// The standard-input record of oracle-replay-from-stdin: the validate request that configured
// a recorded run's simulation, the run's seed as text, its step count and the track under
// which the simulator kept its trace.
#include "common/json/codec.hpp"
#include "engine/io/validate_records.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavix::engine::io {

struct OracleReplayInput {
    ValidateInput payload;
    std::string seed; // "0x" and hex digits, or decimal digits
    std::size_t steps = 0;
    std::vector<std::uint32_t> track;
};

} // namespace tavix::engine::io

template <> struct tavix::json::Record<tavix::engine::io::OracleReplayInput> {
    using T = tavix::engine::io::OracleReplayInput;
    static constexpr std::string_view name = "OracleReplayInput";
    static constexpr auto fields = entries(field<&T::payload>("payload"), field<&T::seed>("seed"),
                                           field<&T::steps>("steps"), field<&T::track>("track", Absent::Default));
};
