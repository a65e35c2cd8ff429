#pragma once
// A dispute that holds an issue's new triage verdict back until a person settles it against
// the earlier product bug.
#include "common/json/codec.hpp"

#include <optional>
#include <string>

namespace tavix::studio::records::dispute {

// Triage's new verdict on the finding.
struct ProposedVerdict {
    std::string verdict{}; // a triage verdict word, open text
    std::string reasoning{};
    std::string summary{};
    bool operator==(const ProposedVerdict&) const = default;
};

// The product bug, judged on an earlier report, that the new verdict would overturn.
struct EarlierBug {
    std::string issue{};
    std::string summary{};
    bool operator==(const EarlierBug&) const = default;
};

struct IssueDispute {
    std::string problem{};
    std::optional<ProposedVerdict> proposed{};
    std::optional<EarlierBug> earlier{};
    bool operator==(const IssueDispute&) const = default;
};

// A person's answer, the `keep` of "issue.settleDispute".
enum class DisputeChoice {
    Earlier,  // keep the earlier product bug with its test and proposed fix
    Proposed, // accept the proposed verdict and clear the finding
};

} // namespace tavix::studio::records::dispute

namespace tavix::studio::records {
using dispute::DisputeChoice;
using dispute::EarlierBug;
using dispute::IssueDispute;
using dispute::ProposedVerdict;
} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Record<studio::records::ProposedVerdict> {
    using T = studio::records::ProposedVerdict;
    static constexpr std::string_view name = "ProposedVerdict";
    static constexpr auto fields =
        entries(field<&T::verdict>("verdict"), field<&T::reasoning>("reasoning"), field<&T::summary>("summary"));
};

template <> struct Record<studio::records::EarlierBug> {
    using T = studio::records::EarlierBug;
    static constexpr std::string_view name = "EarlierBug";
    static constexpr auto fields = entries(field<&T::issue>("issue"), field<&T::summary>("summary"));
};

template <> struct Record<studio::records::IssueDispute> {
    using T = studio::records::IssueDispute;
    static constexpr std::string_view name = "IssueDispute";
    // `proposed` is written as null when none, `earlier` left out.
    static constexpr auto fields =
        entries(field<&T::problem>("problem"), field<&T::proposed>("proposed", Absent::Default),
                field<&T::earlier>("earlier", Absent::Default, Write::SkipNone));
};

template <> struct Words<studio::records::DisputeChoice> {
    using E = studio::records::DisputeChoice;
    static constexpr std::array<std::pair<std::string_view, E>, 2> words{
        {{"earlier", E::Earlier}, {"proposed", E::Proposed}}};
};

} // namespace tavix::json
