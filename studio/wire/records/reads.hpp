#pragma once
// The program's typed view of the paged answers of "read.projectDashboard" and
// "read.componentSummary": only the issue entries, so the operator can count the issues an
// agent was shown. Everything else in those answers is handed to the agent untouched.
#include "common/json/codec.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::studio::records::reads {

struct IssueBrief {
    std::string id{};
    bool operator==(const IssueBrief&) const = default;
};

struct ComponentReadSummary {
    std::vector<IssueBrief> issues{};
    bool operator==(const ComponentReadSummary&) const = default;
};

struct ProjectDashboardPage {
    std::vector<ComponentReadSummary> components{};

    // The issue entries on this page, over all its components.
    std::uint64_t issues() const;
    bool operator==(const ProjectDashboardPage&) const = default;
};

} // namespace tavix::studio::records::reads

namespace tavix::json {

template <> struct Record<studio::records::reads::IssueBrief> {
    using T = studio::records::reads::IssueBrief;
    static constexpr std::string_view name = "IssueBrief";
    static constexpr auto fields = entries(field<&T::id>("id"));
};

template <> struct Record<studio::records::reads::ComponentReadSummary> {
    using T = studio::records::reads::ComponentReadSummary;
    static constexpr std::string_view name = "ComponentReadSummary";
    static constexpr auto fields = entries(field<&T::issues>("issues"));
};

template <> struct Record<studio::records::reads::ProjectDashboardPage> {
    using T = studio::records::reads::ProjectDashboardPage;
    static constexpr std::string_view name = "ProjectDashboardPage";
    static constexpr auto fields = entries(field<&T::components>("components"));
};

} // namespace tavix::json
