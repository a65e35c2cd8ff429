#pragma once
// The two requests that open every connection: "hello" (who listens on the socket) and
// "project.open" (which project the connection works on).
#include "common/json/codec.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::loops_wire {

struct HelloResult {
    std::uint32_t protocol_version = 0;
    std::string instance_id{}; // the same text the server's descriptor publishes
    std::uint32_t pid = 0;
    bool operator==(const HelloResult&) const = default;
};

enum class SeedMode { ModelOnly };

struct Sibling {
    std::filesystem::path out{}; // the sibling's store folder
    bool operator==(const Sibling&) const = default;
};

struct ProjectOpenParams {
    std::filesystem::path repo{}; // the project folder as the user opened it
    std::filesystem::path out{};  // the store folder, where the server keeps state and publishes itself
    std::optional<std::filesystem::path> cache{};
    std::vector<Sibling> siblings{};
    std::optional<SeedMode> seed{};
    bool operator==(const ProjectOpenParams&) const = default;
};

struct SeededFrom {
    std::filesystem::path out{};
    double score = 0; // a fraction; shown as a rounded percentage
    bool operator==(const SeededFrom&) const = default;
};

struct ProjectOpenResult {
    std::string project_id{}; // the id of the "out" folder's server paths
    std::optional<SeededFrom> seeded_from{};
    bool operator==(const ProjectOpenResult&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Record<studio::loops_wire::HelloResult> {
    using T = studio::loops_wire::HelloResult;
    static constexpr std::string_view name = "HelloResult";
    static constexpr auto fields = entries(field<&T::protocol_version>("protocolVersion"),
                                           field<&T::instance_id>("instanceId"), field<&T::pid>("pid"));
};

template <> struct Words<studio::loops_wire::SeedMode> {
    using E = studio::loops_wire::SeedMode;
    static constexpr std::array<std::pair<std::string_view, E>, 1> words{{{"model-only", E::ModelOnly}}};
};

template <> struct Record<studio::loops_wire::Sibling> {
    using T = studio::loops_wire::Sibling;
    static constexpr std::string_view name = "Sibling";
    static constexpr auto fields = entries(field<&T::out>("out"));
};

template <> struct Record<studio::loops_wire::ProjectOpenParams> {
    using T = studio::loops_wire::ProjectOpenParams;
    static constexpr std::string_view name = "ProjectOpenParams";
    static constexpr auto fields = entries(field<&T::repo>("repo"), field<&T::out>("out"),
                                           field<&T::cache>("cache", Absent::Default, Write::SkipNone),
                                           field<&T::siblings>("siblings", Absent::Default, Write::SkipEmpty),
                                           field<&T::seed>("seed", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::SeededFrom> {
    using T = studio::loops_wire::SeededFrom;
    static constexpr std::string_view name = "SeededFrom";
    static constexpr auto fields = entries(field<&T::out>("out"), field<&T::score>("score"));
};

template <> struct Record<studio::loops_wire::ProjectOpenResult> {
    using T = studio::loops_wire::ProjectOpenResult;
    static constexpr std::string_view name = "ProjectOpenResult";
    static constexpr auto fields = entries(field<&T::project_id>("projectId"),
                                           field<&T::seeded_from>("seededFrom", Absent::Default, Write::SkipNone));
};

} // namespace tavix::json
