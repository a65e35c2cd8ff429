/*
 * Holds the model-check command's request and its final statistics, together with the tables that
 * tie their members to JSON keys. The request is only read, under keys equal to the member names;
 * the statistics go out under camelCase keys, inside the "done" object built by
 * model_check_done_json.
 */
#pragma once
// The model-check command's request record and its result object.
#include "common/json/codec.hpp"
#include "engine/io/parsed_tavix.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::io {

struct ModelCheckInput {
    ParsedTavix parsed;
    std::string source;
    // The shift is done in 64 bits because the result, 8589934592, does not fit in a 32-bit int.
    std::uint64_t set_bytes = std::uint64_t{8} << 30; // 8 GiB
    std::filesystem::path output_dir;
    std::uint64_t metrics_interval_ms = 0;
    // Optional, so that a request without the member stays distinct from one that gives a number,
    // 0 included.
    std::optional<std::uint16_t> workers; // absent: the engine's worker cap, at most 65535
    bool slot_tier = true;                // the model checker's slot tier (doc/slot-tier.md)
    bool native_code = false;             // the slot tier's native code (doc/native-code.md)
};

struct ModelCheckStatistics {
    std::uint64_t states_seen = 0;
    std::uint64_t states_visited = 0;
    std::uint64_t errors_found = 0;
    std::vector<std::uint64_t> invariants_counts;
    std::vector<std::uint64_t> observations_counts;

    friend bool operator==(const ModelCheckStatistics&, const ModelCheckStatistics&) = default;
};

// {"type":"done","statistics":{...}} in that member order, compact.
std::string model_check_done_json(const ModelCheckStatistics& statistics);
// {"type":"fatal","message":"..."}, compact.
std::string model_check_fatal_json(const std::string& message);

} // namespace tavix::engine::io

namespace tavix::json {

// A request must bring parsed, source and output_dir. The other members may be missing and then
// keep the initial values given in ModelCheckInput, so changing an initializer there changes what
// a short request means. Write::Never keeps each member out of written text.
template <> struct Record<engine::io::ModelCheckInput> {
    using T = engine::io::ModelCheckInput;
    static constexpr std::string_view name = "ModelCheckInput";
    static constexpr auto fields =
        entries(field<&T::parsed>("parsed", Absent::Required, Write::Never),
                field<&T::source>("source", Absent::Required, Write::Never),
                field<&T::set_bytes>("set_bytes", Absent::Default, Write::Never),
                field<&T::output_dir>("output_dir", Absent::Required, Write::Never),
                field<&T::metrics_interval_ms>("metrics_interval_ms", Absent::Default, Write::Never),
                field<&T::workers>("workers", Absent::Default, Write::Never),
                field<&T::slot_tier>("slot_tier", Absent::Default, Write::Never),
                field<&T::native_code>("native_code", Absent::Default, Write::Never));
};

// The order of entries is the order in the written text, and the quoted keys are what readers of
// the result see: a C++ member can be renamed freely, a key cannot.
template <> struct Record<engine::io::ModelCheckStatistics> {
    using T = engine::io::ModelCheckStatistics;
    static constexpr std::string_view name = "ModelCheckStatistics";
    static constexpr auto fields =
        entries(field<&T::states_seen>("statesSeen"), field<&T::states_visited>("statesVisited"),
                field<&T::errors_found>("errorsFound"), field<&T::invariants_counts>("invariantsCounts"),
                field<&T::observations_counts>("observationsCounts"));
};

} // namespace tavix::json
