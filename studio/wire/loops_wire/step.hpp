/*
 * Gives a run's steps their C++ and JSON shapes. Each kind of step is its own struct, StepEvent
 * holds one of them, and RunStepParams ties that step to a request by id. The specialisations in
 * tavix::json describe the same members to the codec: Words maps an enum to text, Record lists an
 * object's keys, and Tagged picks the alternative by the word under "kind". A new member or kind
 * has to be added in both halves, since nothing here derives one from the other.
 */
#pragma once
// The steps of a run, one "run.step" notification each. For one loop on one scope a run
// reports "started", any number of "attempt", "progress" and "call" steps, then "ended".
#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/auth_type.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"
#include "studio/wire/loops_wire/model.hpp"
#include "studio/wire/loops_wire/usage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::loops_wire {

enum class StepOutcome { Skipped, NoWork, Done, Failed, Limited };

namespace step {

struct Started {
    std::string loop{};
    std::string scope{}; // a component's key, or "repo" for the whole project
    std::optional<std::string> model{};
    std::optional<ModelTier> tier{};
    bool operator==(const Started&) const = default;
};

struct Attempt {
    std::string loop{};
    std::string scope{};
    std::uint32_t attempt = 0; // the attempt that begins, the first being 1
    std::uint32_t of = 0;      // the attempts the loop allows
    bool operator==(const Attempt&) const = default;
};

struct Progress {
    std::string loop{};
    std::string scope{};
    std::string note{};
    std::optional<std::string> by{}; // the stage or tool that wrote the note
    bool operator==(const Progress&) const = default;
};

struct Call {
    std::string loop{};
    std::string scope{};
    std::string model{};
    AuthType auth = AuthType::Oauth;
    bool catalogued = false;
    ModelTier tier = ModelTier::Cheap;
    CallUsage usage{};
    // usage holds a double and is compared exactly: costs of 0.1 + 0.2 and 0.3 differ, and a NaN
    // cost makes a call unequal even to itself.
    bool operator==(const Call&) const = default;
};

// The two usage kinds concern the run as a whole and hold nothing but the standing.
struct UsageWarning : UsageStanding {
    // Compares the inherited standing too. A warning and a limit with the same amounts still
    // differ as StepEvents, because std::variant first compares which alternative each holds.
    bool operator==(const UsageWarning&) const = default;
};
// A type of its own, though it adds no member: the variant tells the two kinds apart by type
// alone. The nested namespace also keeps it distinct from the loops_wire::UsageLimit that
// usage_report.hpp uses.
struct UsageLimit : UsageStanding {
    bool operator==(const UsageLimit&) const = default;
};

struct Ended {
    std::string loop{};
    std::string scope{};
    StepOutcome outcome = StepOutcome::Done;
    CallUsage usage{};
    // An empty list is dropped when writing, so a reader cannot tell "no problems" from a missing
    // key.
    std::vector<std::string> problems{};
    std::optional<FailureReason> reason{};
    std::optional<FailureClass> failure_class{};
    bool operator==(const Ended&) const = default;
};

} // namespace step

using StepEvent = std::variant<step::Started, step::Attempt, step::Progress, step::Call, step::UsageWarning,
                               step::UsageLimit, step::Ended>;

struct RunStepParams {
    std::string id{}; // the "run" request's id
    // A default-made value holds step::Started, the first alternative, with empty loop and scope;
    // reordering the variant would change that.
    StepEvent step{};
    bool operator==(const RunStepParams&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Words<studio::loops_wire::StepOutcome> {
    using E = studio::loops_wire::StepOutcome;
    // The size is set by hand: a sixth row fails to compile until 5 is raised, while a row too few
    // would leave a value-initialised pair whose enum is Skipped.
    static constexpr std::array<std::pair<std::string_view, E>, 5> words{{
        {"skipped", E::Skipped},
        {"no-work", E::NoWork},
        {"done", E::Done},
        {"failed", E::Failed},
        {"limited", E::Limited},
    }};
};

template <> struct Record<studio::loops_wire::step::Started> {
    using T = studio::loops_wire::step::Started;
    static constexpr std::string_view name = "Started";
    // Absent::Default and Write::SkipNone belong together: a key that is skipped when writing has
    // to be accepted as missing when reading.
    static constexpr auto fields = entries(field<&T::loop>("loop"), field<&T::scope>("scope"),
                                           field<&T::model>("model", Absent::Default, Write::SkipNone),
                                           field<&T::tier>("tier", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::step::Attempt> {
    using T = studio::loops_wire::step::Attempt;
    static constexpr std::string_view name = "Attempt";
    static constexpr auto fields =
        entries(field<&T::loop>("loop"), field<&T::scope>("scope"), field<&T::attempt>("attempt"), field<&T::of>("of"));
};

template <> struct Record<studio::loops_wire::step::Progress> {
    using T = studio::loops_wire::step::Progress;
    static constexpr std::string_view name = "Progress";
    static constexpr auto fields = entries(field<&T::loop>("loop"), field<&T::scope>("scope"), field<&T::note>("note"),
                                           field<&T::by>("by", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::step::Call> {
    using T = studio::loops_wire::step::Call;
    static constexpr std::string_view name = "Call";
    static constexpr auto fields =
        entries(field<&T::loop>("loop"), field<&T::scope>("scope"), field<&T::model>("model"), field<&T::auth>("auth"),
                field<&T::catalogued>("catalogued"), field<&T::tier>("tier"), field<&T::usage>("usage"));
};

// Record is specialised by exact type, so the one for UsageStanding does not serve a struct
// derived from it. Its field list can be reused because a pointer to a base member also works on
// the derived object.
template <> struct Record<studio::loops_wire::step::UsageWarning> {
    static constexpr std::string_view name = "UsageWarning";
    static constexpr auto fields = Record<studio::loops_wire::UsageStanding>::fields;
};

template <> struct Record<studio::loops_wire::step::UsageLimit> {
    static constexpr std::string_view name = "UsageLimit";
    static constexpr auto fields = Record<studio::loops_wire::UsageStanding>::fields;
};

template <> struct Record<studio::loops_wire::step::Ended> {
    using T = studio::loops_wire::step::Ended;
    static constexpr std::string_view name = "Ended";
    static constexpr auto fields =
        entries(field<&T::loop>("loop"), field<&T::scope>("scope"), field<&T::outcome>("outcome"),
                field<&T::usage>("usage"), field<&T::problems>("problems", Absent::Default, Write::SkipEmpty),
                field<&T::reason>("reason", Absent::Default, Write::SkipNone),
                field<&T::failure_class>("failureClass", Absent::Default, Write::SkipNone));
};

template <> struct Tagged<studio::loops_wire::StepEvent> {
    static constexpr std::string_view name = "StepEvent";
    static constexpr std::string_view tag = "kind";
    // The first text is the word sent under "kind", the second repeats the name from that type's
    // Record. StepEvent and this list must name the same kinds: an alternative added only to the
    // variant has no word here.
    static constexpr auto variants =
        entries(variant_of<studio::loops_wire::step::Started>("started", "Started"),
                variant_of<studio::loops_wire::step::Attempt>("attempt", "Attempt"),
                variant_of<studio::loops_wire::step::Progress>("progress", "Progress"),
                variant_of<studio::loops_wire::step::Call>("call", "Call"),
                variant_of<studio::loops_wire::step::UsageWarning>("usage-warning", "UsageWarning"),
                variant_of<studio::loops_wire::step::UsageLimit>("usage-limit", "UsageLimit"),
                variant_of<studio::loops_wire::step::Ended>("ended", "Ended"));
};

template <> struct Record<studio::loops_wire::RunStepParams> {
    using T = studio::loops_wire::RunStepParams;
    static constexpr std::string_view name = "RunStepParams";
    static constexpr auto fields = entries(field<&T::id>("id"), field<&T::step>("step"));
};

} // namespace tavix::json
