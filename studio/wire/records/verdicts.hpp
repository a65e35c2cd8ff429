#pragma once
// Triage verdicts with their bugs, counterexample walks and proof tests, and the finding
// verdict rows of "read.verdicts".
#include "common/json/codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::records {

enum class ProofStatus {
    Failed, // ran and failed: the bug is reproduced
    Unrun,  // exists, but the project's tests cannot be run
};

struct Proof {
    std::string path{};
    std::string test{};
    ProofStatus status = ProofStatus::Failed;
    bool operator==(const Proof&) const = default;
};

// One step of the walk through the code along the counterexample.
struct WalkStep {
    std::optional<std::uint32_t> step{};
    std::string what{};
    std::string path{};
    std::uint32_t line = 0;
    bool operator==(const WalkStep&) const = default;
};

struct Bug {
    std::string harm{}; // open word: "crash", "corruption", "no-progress", ...
    std::vector<WalkStep> walk{};
    std::optional<Proof> proof{};
    std::optional<std::string> skip{};     // why no proof test reproduces it
    std::optional<std::string> obstacle{}; // open word: "untestable", "not-reproduced", ...
    bool operator==(const Bug&) const = default;
};

struct IssueVerdict {
    std::string verdict{}; // open word: "product-bug", "model", "harness", "benign", ...
    std::string summary{};
    std::string reasoning{};
    std::optional<Bug> bug{};
    bool operator==(const IssueVerdict&) const = default;
};

// A verdict given on a finding, keyed by the finding's subject; `verdict` is held unread
// (the dashboard reads it as a lock::FindingVerdict).
struct FindingVerdictRow {
    std::string component{};
    std::string subject{};
    json::Json verdict{};
    bool operator==(const FindingVerdictRow&) const = default;
};

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Words<studio::records::ProofStatus> {
    using E = studio::records::ProofStatus;
    static constexpr std::array<std::pair<std::string_view, E>, 2> words{{{"failed", E::Failed}, {"unrun", E::Unrun}}};
};

template <> struct Record<studio::records::Proof> {
    using T = studio::records::Proof;
    static constexpr std::string_view name = "Proof";
    static constexpr auto fields =
        entries(field<&T::path>("path"), field<&T::test>("test"), field<&T::status>("status"));
};

template <> struct Record<studio::records::WalkStep> {
    using T = studio::records::WalkStep;
    static constexpr std::string_view name = "WalkStep";
    static constexpr auto fields = entries(field<&T::step>("step", Absent::Default, Write::SkipNone),
                                           field<&T::what>("what"), field<&T::path>("path"), field<&T::line>("line"));
};

template <> struct Record<studio::records::Bug> {
    using T = studio::records::Bug;
    static constexpr std::string_view name = "Bug";
    static constexpr auto fields = entries(field<&T::harm>("harm"), field<&T::walk>("walk", Absent::Default),
                                           field<&T::proof>("proof", Absent::Default, Write::SkipNone),
                                           field<&T::skip>("skip", Absent::Default, Write::SkipNone),
                                           field<&T::obstacle>("obstacle", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::records::IssueVerdict> {
    using T = studio::records::IssueVerdict;
    static constexpr std::string_view name = "IssueVerdict";
    static constexpr auto fields =
        entries(field<&T::verdict>("verdict"), field<&T::summary>("summary"), field<&T::reasoning>("reasoning"),
                field<&T::bug>("bug", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::records::FindingVerdictRow> {
    using T = studio::records::FindingVerdictRow;
    static constexpr std::string_view name = "FindingVerdictRow";
    static constexpr auto fields =
        entries(field<&T::component>("component"), field<&T::subject>("subject"), field<&T::verdict>("verdict"));
};

} // namespace tavix::json
