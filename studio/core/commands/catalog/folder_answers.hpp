#pragma once
// The answer records of the folder commands: a path's facts, a folder's listing, its trust, a
// project's allowed and denied folders and whether a folder holds a project of the older tool.
// The bodies build them and the command table writes them with the codec, so the page's types
// of these answers come from the descriptions that write them.
#include "common/json/codec.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::commands::catalog {

// stat_path: the facts of one path; never a failure.
struct PathFacts {
    bool exists = false;
    bool is_dir = false;
    bool is_file = false;
    std::optional<std::string> name; // the last name; none for "/"
    std::string path;                // canonical where it exists
};

struct DirEntry {
    bool is_dir = false;
    std::string name;
    std::string path;
};

// list_dir: a folder's visible entries, folders first.
struct DirListing {
    std::vector<DirEntry> entries;
    std::optional<std::string> home;
    std::optional<std::string> parent;
    std::string path;
};

// workspace_trust_status: the folder asked about, or the pending or open project.
struct TrustStatus {
    std::string dir;
    std::optional<std::string> name;
    bool trusted = false;
};

// project_folders_get: a project's two folder lists, in the order added.
struct ProjectFolders {
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
};

// legacy_project_state: whether the project has the older lock shape with no component the
// model server knows, and what moving on needs: the launcher, the store and a free archive
// folder in it.
struct LegacyProject {
    bool legacy = false;
    bool lock_tracked = false;
    std::filesystem::path repo;
    std::filesystem::path launcher;
    std::filesystem::path store;
    std::filesystem::path archive;
};

} // namespace tavix::studio::commands::catalog

namespace tavix::json {

#define TAVIX_FOLDER_ANSWER(Type, ...)                                                                                 \
    template <> struct Record<tavix::studio::commands::catalog::Type> {                                                \
        using T = tavix::studio::commands::catalog::Type;                                                              \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = entries(__VA_ARGS__);                                                           \
    }

TAVIX_FOLDER_ANSWER(PathFacts, field<&T::exists>("exists"), field<&T::is_dir>("isDir"), field<&T::is_file>("isFile"),
                    field<&T::name>("name"), field<&T::path>("path"));
TAVIX_FOLDER_ANSWER(DirEntry, field<&T::is_dir>("isDir"), field<&T::name>("name"), field<&T::path>("path"));
TAVIX_FOLDER_ANSWER(DirListing, field<&T::entries>("entries"), field<&T::home>("home"), field<&T::parent>("parent"),
                    field<&T::path>("path"));
TAVIX_FOLDER_ANSWER(TrustStatus, field<&T::dir>("dir"), field<&T::name>("name"), field<&T::trusted>("trusted"));
TAVIX_FOLDER_ANSWER(ProjectFolders, field<&T::allowed>("allowed"), field<&T::denied>("denied"));
TAVIX_FOLDER_ANSWER(LegacyProject, field<&T::legacy>("legacy"), field<&T::lock_tracked>("lockTracked"),
                    field<&T::repo>("repo"), field<&T::launcher>("launcher"), field<&T::store>("store"),
                    field<&T::archive>("archive"));

#undef TAVIX_FOLDER_ANSWER

} // namespace tavix::json
