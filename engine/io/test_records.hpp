/*
 * Describes two plain request structs to the json codec through `Record` specializations, so that
 * JSON can fill them without hand-written parsing. Each entry ties a struct member to its JSON key
 * and says whether the key must be present. The structs and their entry lists have to change
 * together, because the codec learns of a member only through its entry. All entries carry
 * `Write::Never`, as the records serve as input.
 */
#pragma once
// The request records of the two testing commands: test-from-stdin (the test run in the
// evaluator itself) and smart-test-from-stdin (the observation-aware tester).
#include "common/json/codec.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/trace/verbosity.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavix::engine::io {

struct TestInput {
    std::string name;
    ir::LookupDefinition test_def;
    ir::LookupTable table;
    // Stays empty when the request names no seed, which keeps "no seed" apart from a seed of 0.
    std::optional<std::uint64_t> seed;
    // The 0 is only a starting value: the entry below makes the key required.
    std::size_t max_samples = 0;
    trace::Verbosity verbosity{2};
};

struct SmartTestInput {
    ParsedTavix parsed;
    std::string source;
    ir::LookupDefinition test_def;
    std::string test_name;
    std::string output_dir;
    std::size_t max_samples = 0;
    // Starts at 1 and its key is optional, while `max_samples` has to be given.
    std::size_t n_traces = 1;
    std::optional<std::uint64_t> seed;
    std::uint64_t metrics_interval_ms = 0;
    trace::Verbosity verbosity{2};
};

} // namespace tavix::engine::io

namespace tavix::json {

template <> struct Record<engine::io::TestInput> {
    using T = engine::io::TestInput;
    static constexpr std::string_view name = "TestInput";
    static constexpr auto fields = entries(field<&T::name>("name", Absent::Required, Write::Never),
                                           field<&T::test_def>("test_def", Absent::Required, Write::Never),
                                           field<&T::table>("table", Absent::Required, Write::Never),
                                           field<&T::seed>("seed", Absent::Default, Write::Never),
                                           field<&T::max_samples>("max_samples", Absent::Required, Write::Never),
                                           field<&T::verbosity>("verbosity", Absent::Default, Write::Never));
};

template <> struct Record<engine::io::SmartTestInput> {
    using T = engine::io::SmartTestInput;
    static constexpr std::string_view name = "SmartTestInput";
    // A member added to the struct also needs an entry here, with `Absent::Default` if requests
    // that lack the key must still be accepted.
    static constexpr auto fields =
        entries(field<&T::parsed>("parsed", Absent::Required, Write::Never),
                field<&T::source>("source", Absent::Required, Write::Never),
                field<&T::test_def>("test_def", Absent::Required, Write::Never),
                field<&T::test_name>("test_name", Absent::Required, Write::Never),
                field<&T::output_dir>("output_dir", Absent::Required, Write::Never),
                field<&T::max_samples>("max_samples", Absent::Required, Write::Never),
                field<&T::n_traces>("n_traces", Absent::Default, Write::Never),
                field<&T::seed>("seed", Absent::Default, Write::Never),
                field<&T::metrics_interval_ms>("metrics_interval_ms", Absent::Default, Write::Never),
                field<&T::verbosity>("verbosity", Absent::Default, Write::Never));
};

} // namespace tavix::json
