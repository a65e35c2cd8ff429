#pragma once
// Issue rows of "read.issues": what a finding or product bug is about (its subject), the
// evidence it rests on (its basis), which loop takes it up next, its verdict and dispute.
#include "common/json/codec.hpp"
#include "studio/wire/records/disputes.hpp"
#include "studio/wire/records/verdicts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::records {

namespace issue_subject {

struct Invariant {
    std::string name{};
    bool operator==(const Invariant&) const = default;
};
struct Observation {
    std::string name{};
    bool operator==(const Observation&) const = default;
};
struct Action {
    std::string name{};
    bool operator==(const Action&) const = default;
};
// One guard of an action.
struct Guard {
    std::string action{};
    std::string text{};
    bool operator==(const Guard&) const = default;
};
// A family of tracks, in order.
struct Family {
    std::vector<std::string> tracks{};
    bool operator==(const Family&) const = default;
};

} // namespace issue_subject

// Tagged by "type"; equal when of the same variant with equal members.
using IssueSubject = std::variant<issue_subject::Invariant, issue_subject::Observation, issue_subject::Action,
                                  issue_subject::Guard, issue_subject::Family>;

namespace issue_basis {

// One run of the model, reproducible from `seed`, of at most `steps` steps.
struct ModelTrace {
    std::string seed{};
    std::uint32_t steps = 0;
    bool operator==(const ModelTrace&) const = default;
};
// A search over `samples` sampled runs of at most `steps` steps each.
struct ModelSearch {
    std::uint64_t samples = 0;
    std::uint32_t steps = 0;
    bool operator==(const ModelSearch&) const = default;
};
// Any other evidence; every tag the program does not know reads as this and keeps nothing.
struct Other {
    bool operator==(const Other&) const = default;
};

} // namespace issue_basis

// Tagged by "type": "model-trace", "model-search", anything else "other".
using IssueBasis = std::variant<issue_basis::ModelTrace, issue_basis::ModelSearch, issue_basis::Other>;

// Which loop takes an issue up next.
enum class IssueConsumer { Triage, Remodeling, Instrumentation, Fixing };

struct IssueRow {
    std::string id{};
    std::string component{};
    std::string kind{}; // open text; the program acts on "invariant-violated" and "product-bug"
    std::optional<IssueSubject> subject{};
    std::optional<std::string> spec_snapshot{};
    std::optional<IssueBasis> basis{};
    IssueConsumer consumer = IssueConsumer::Triage;
    std::optional<IssueVerdict> verdict{};
    std::optional<json::Json> trace{}; // held unread (a KTF trace document)
    std::optional<std::string> parent{};
    std::optional<IssueDispute> dispute{};
    bool operator==(const IssueRow&) const = default;
};

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Record<studio::records::issue_subject::Invariant> {
    using T = studio::records::issue_subject::Invariant;
    static constexpr std::string_view name = "Invariant";
    static constexpr auto fields = entries(field<&T::name>("name"));
};

template <> struct Record<studio::records::issue_subject::Observation> {
    using T = studio::records::issue_subject::Observation;
    static constexpr std::string_view name = "Observation";
    static constexpr auto fields = entries(field<&T::name>("name"));
};

template <> struct Record<studio::records::issue_subject::Action> {
    using T = studio::records::issue_subject::Action;
    static constexpr std::string_view name = "Action";
    static constexpr auto fields = entries(field<&T::name>("name"));
};

template <> struct Record<studio::records::issue_subject::Guard> {
    using T = studio::records::issue_subject::Guard;
    static constexpr std::string_view name = "Guard";
    static constexpr auto fields = entries(field<&T::action>("action"), field<&T::text>("text"));
};

template <> struct Record<studio::records::issue_subject::Family> {
    using T = studio::records::issue_subject::Family;
    static constexpr std::string_view name = "Family";
    static constexpr auto fields = entries(field<&T::tracks>("tracks"));
};

template <> struct Tagged<studio::records::IssueSubject> {
    static constexpr std::string_view name = "IssueSubject";
    static constexpr std::string_view tag = "type";
    static constexpr auto variants =
        entries(variant_of<studio::records::issue_subject::Invariant>("invariant", "Invariant"),
                variant_of<studio::records::issue_subject::Observation>("observation", "Observation"),
                variant_of<studio::records::issue_subject::Action>("action", "Action"),
                variant_of<studio::records::issue_subject::Guard>("guard", "Guard"),
                variant_of<studio::records::issue_subject::Family>("family", "Family"));
};

template <> struct Record<studio::records::issue_basis::ModelTrace> {
    using T = studio::records::issue_basis::ModelTrace;
    static constexpr std::string_view name = "ModelTrace";
    static constexpr auto fields = entries(field<&T::seed>("seed"), field<&T::steps>("steps"));
};

template <> struct Record<studio::records::issue_basis::ModelSearch> {
    using T = studio::records::issue_basis::ModelSearch;
    static constexpr std::string_view name = "ModelSearch";
    static constexpr auto fields = entries(field<&T::samples>("samples"), field<&T::steps>("steps"));
};

template <> struct Record<studio::records::issue_basis::Other> {
    static constexpr std::string_view name = "Other";
    static constexpr auto fields = entries();
};

template <> struct Tagged<studio::records::IssueBasis> {
    static constexpr std::string_view name = "IssueBasis";
    static constexpr std::string_view tag = "type";
    static constexpr auto variants =
        entries(variant_of<studio::records::issue_basis::ModelTrace>("model-trace", "ModelTrace"),
                variant_of<studio::records::issue_basis::ModelSearch>("model-search", "ModelSearch"),
                variant_of<studio::records::issue_basis::Other>("other", "Other"));
    static constexpr std::size_t other = 2;
};

template <> struct Words<studio::records::IssueConsumer> {
    using E = studio::records::IssueConsumer;
    static constexpr std::array<std::pair<std::string_view, E>, 4> words{{
        {"triage", E::Triage},
        {"remodeling", E::Remodeling},
        {"instrumentation", E::Instrumentation},
        {"fixing", E::Fixing},
    }};
};

// The mock model server reads issue rows straight from JSON text, and its readers must name
// the same failures as when the rows arrive as values. The text reader's own texts differ for a
// consumer of the wrong shape ("expected value"), so from text the consumer is parsed first and
// then read as a value.
template <> struct Codec<studio::records::IssueConsumer> {
    using E = studio::records::IssueConsumer;
    template <typename S> [[nodiscard]] static Step read(S& s, E& out) {
        auto on_word = [&](std::string_view w) { return word_from(w, out); };
        if constexpr (std::is_same_v<S, TextSource>) {
            Json value;
            TAVIX_TRY_VOID(s.json(value));
            ValueSource from_value(value);
            return from_value.word(on_word);
        } else {
            return s.word(on_word);
        }
    }
    [[nodiscard]] static Status write(E v, Json& out) {
        out = std::string(word_of(v));
        return {};
    }
};

template <> struct Record<studio::records::IssueRow> {
    using T = studio::records::IssueRow;
    static constexpr std::string_view name = "IssueRow";
    // Optional members are left out when none, never written as null.
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::component>("component"), field<&T::kind>("kind"),
                field<&T::subject>("subject", Absent::Default, Write::SkipNone),
                field<&T::spec_snapshot>("specSnapshot", Absent::Default, Write::SkipNone),
                field<&T::basis>("basis", Absent::Default, Write::SkipNone), field<&T::consumer>("consumer"),
                field<&T::verdict>("verdict", Absent::Default, Write::SkipNone),
                field<&T::trace>("trace", Absent::Default, Write::SkipNone),
                field<&T::parent>("parent", Absent::Default, Write::SkipNone),
                field<&T::dispute>("dispute", Absent::Default, Write::SkipNone));
};

// As for the consumer: an array form with too many elements fails from text with its length
// ("invalid length 12, ..."), not the text reader's "trailing characters", so from text the
// array form is parsed first and read as a value. The object form is read from the text
// itself, which alone can see a member given twice.
template <> struct Codec<studio::records::IssueRow> {
    using T = studio::records::IssueRow;
    template <typename S> [[nodiscard]] static Step read(S& s, T& out) {
        static const std::string expecting = struct_expecting(record_name<T>());
        if constexpr (std::is_same_v<S, TextSource>) {
            auto peek = TAVIX_TRY(s.reader().parse_whitespace());
            if (peek && *peek == '[') {
                Json value;
                TAVIX_TRY_VOID(s.json(value));
                ValueSource from_value(value);
                return read_record(from_value, out, expecting);
            }
        }
        return read_record(s, out, expecting);
    }
    [[nodiscard]] static Status write(const T& v, Json& out) {
        out = Json::object();
        return write_record_into(v, out);
    }
};

} // namespace tavix::json
