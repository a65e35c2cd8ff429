#pragma once
// The explanation of a trace as the page shows it: a headline, the steps with the state they
// changed, and what the trace breaks. Written only; a member without a value is null.
#include "common/json/codec.hpp"
#include "common/json/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::loops_view {

struct StateChange {
    std::string name;
    std::string from;
    std::string to;
};

struct ExplainedStep {
    std::string action;
    std::vector<StateChange> changes;
    std::optional<std::string> note;
};

struct Explanation {
    std::optional<std::string> headline;
    std::vector<ExplainedStep> steps;
    std::optional<std::string> breaks;
};

json::Json to_json(const StateChange& change);
json::Json to_json(const ExplainedStep& step);
json::Json to_json(const Explanation& explanation);

} // namespace tavix::studio::loops_view

namespace tavix::json {

template <> struct Record<studio::loops_view::StateChange> {
    using T = studio::loops_view::StateChange;
    static constexpr std::string_view name = "StateChange";
    static constexpr auto fields = entries(field<&T::name>("name"), field<&T::from>("from"), field<&T::to>("to"));
};

template <> struct Record<studio::loops_view::ExplainedStep> {
    using T = studio::loops_view::ExplainedStep;
    static constexpr std::string_view name = "ExplainedStep";
    static constexpr auto fields =
        entries(field<&T::action>("action"), field<&T::changes>("changes"), field<&T::note>("note"));
};

template <> struct Record<studio::loops_view::Explanation> {
    using T = studio::loops_view::Explanation;
    static constexpr std::string_view name = "Explanation";
    static constexpr auto fields =
        entries(field<&T::headline>("headline"), field<&T::steps>("steps"), field<&T::breaks>("breaks"));
};

} // namespace tavix::json
