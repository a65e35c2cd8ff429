#pragma once
// The mutate command's records: the mutation list read from its request, and the per-mutant
// progress events it writes to standard error (one compact line each).
#include "common/json/codec.hpp"
#include "engine/ir/ir_id.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tavix::engine::io {

// What a mutant changes at its site; the numbers are those the storage holds.
enum class SiteChange : std::uint8_t {
    DropWrite = 0,  // an assignment there writes the variable's current value
    ForceTrue = 1,  // the boolean expression there yields true
    ForceFalse = 2, // ... false
};

struct Mutation {
    ir::IrId site = 0;
    SiteChange change = SiteChange::DropWrite;

    friend bool operator==(const Mutation&, const Mutation&) = default;
};

// Why a mutant's run ended, in this order.
enum class MutantEnd : std::uint8_t {
    Sampled = 0,   // every sample ran
    Emptied = 1,   // every watched invariant broke (at once for an empty watch list)
    OutOfTime = 2, // the command's deadline passed
    Failed = 3,    // the mutant's simulation ended with an error (not part of the event)
};

struct MutantStarted {
    std::uint64_t index = 0;
    friend bool operator==(const MutantStarted&, const MutantStarted&) = default;
};

struct MutantFinished {
    std::uint64_t index = 0;
    std::vector<std::uint64_t> broke;            // ascending, no repeats
    std::vector<std::uint64_t> observing_traces; // one per observation
    std::uint64_t samples = 0;
    MutantEnd end = MutantEnd::Sampled;

    // `broken` in any order and with repeats, as the samples found them.
    static MutantFinished of(std::uint64_t index, std::vector<std::uint64_t> broken,
                             std::vector<std::uint64_t> observing_traces, std::uint64_t samples, MutantEnd end);

    friend bool operator==(const MutantFinished&, const MutantFinished&) = default;
};

struct MutantEvent {
    using Variant = std::variant<MutantStarted, MutantFinished>;
    Variant event;
    friend bool operator==(const MutantEvent&, const MutantEvent&) = default;
};

// The event's line without its line end: "type" first, then the members in order.
std::string mutant_event_text(const MutantEvent& event);

} // namespace tavix::engine::io

namespace tavix::json {

template <> struct Words<engine::io::SiteChange> {
    static constexpr std::array<std::pair<std::string_view, engine::io::SiteChange>, 3> words{{
        {"drop-write", engine::io::SiteChange::DropWrite},
        {"force-true", engine::io::SiteChange::ForceTrue},
        {"force-false", engine::io::SiteChange::ForceFalse},
    }};
};

template <> struct Words<engine::io::MutantEnd> {
    static constexpr std::array<std::pair<std::string_view, engine::io::MutantEnd>, 4> words{{
        {"sampled", engine::io::MutantEnd::Sampled},
        {"emptied", engine::io::MutantEnd::Emptied},
        {"out-of-time", engine::io::MutantEnd::OutOfTime},
        {"failed", engine::io::MutantEnd::Failed},
    }};
};

template <> struct Record<engine::io::Mutation> {
    using T = engine::io::Mutation;
    static constexpr std::string_view name = "Mutation";
    static constexpr auto fields = entries(field<&T::site>("site"), field<&T::change>("change"));
};

template <> struct Record<engine::io::MutantStarted> {
    using T = engine::io::MutantStarted;
    static constexpr std::string_view name = "MutantStarted";
    static constexpr auto fields = entries(field<&T::index>("index"));
};

template <> struct Record<engine::io::MutantFinished> {
    using T = engine::io::MutantFinished;
    static constexpr std::string_view name = "MutantFinished";
    static constexpr auto fields =
        entries(field<&T::index>("index"), field<&T::broke>("broke"), field<&T::observing_traces>("observingTraces"),
                field<&T::samples>("samples"), field<&T::end>("end"));
};

template <> struct Tagged<engine::io::MutantEvent::Variant> {
    static constexpr std::string_view name = "MutantEvent";
    static constexpr std::string_view tag = "type";
    static constexpr auto variants = entries(variant_of<engine::io::MutantStarted>("mutant-started", "Started"),
                                             variant_of<engine::io::MutantFinished>("mutant", "Finished"));
};

template <> struct Codec<engine::io::MutantEvent> {
    template <typename S> [[nodiscard]] static Step read(S& s, engine::io::MutantEvent& out) {
        return Codec<engine::io::MutantEvent::Variant>::read(s, out.event);
    }
    [[nodiscard]] static Status write(const engine::io::MutantEvent& v, Json& out) {
        return Codec<engine::io::MutantEvent::Variant>::write(v.event, out);
    }
};

} // namespace tavix::json
