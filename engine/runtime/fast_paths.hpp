#pragma once
// The switches of the fast paths, made from their one list (fast_paths.def: each path's switch,
// family, the switches it needs and its contract). Each path gives exactly what the general one
// gives; the equivalence tests run cases and models with every path off, on, and one off at a
// time (doc/fast-paths.md, "Adding a path").
//
// When they are read: a specification's compile and a search's set-up read the switches they use
// and keep the answer (a closure holds what it was compiled with, a worker its copy), so a state
// reads none of them; the value layer, which has no compile step (hashing, normalizing, joining
// lists, comparing keys), reads its few at each operation, one load of a process-wide Boolean; the
// pool once per thread. Only tests change them, before compiling. Read by the files that set or
// read switches; a path's counts (fast_path_counts.hpp) need it only in the counting build.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace tavix::engine::runtime {

// A path, by its switch.
enum class Path : std::uint8_t {
#define TAVIX_FAST_PATH(name, family, needs, contract) name,
#include "engine/runtime/fast_paths.def"
};

inline constexpr std::size_t kPathCount = 0
#define TAVIX_FAST_PATH(name, family, needs, contract) +1
#include "engine/runtime/fast_paths.def"
    ;

enum class PathFamily : std::uint8_t {
#define TAVIX_FAST_PATH_FAMILY(id, name, doc) id,
#include "engine/runtime/fast_paths.def"
};

inline constexpr std::size_t kPathFamilyCount = 0
#define TAVIX_FAST_PATH_FAMILY(id, name, doc) +1
#include "engine/runtime/fast_paths.def"
    ;

// The switches, each on unless set off. A path is taken only where its switch and every switch
// it needs are on: `fast_paths()` gives them as they count (`effective`).
struct FastPaths {
#define TAVIX_FAST_PATH(name, family, needs, contract) bool name = true;
#include "engine/runtime/fast_paths.def"

    [[nodiscard]] constexpr bool on(Path p) const noexcept;
    constexpr void set(Path p, bool on) noexcept;
};

// The switch of each path, in the table's order.
inline constexpr std::array<bool FastPaths::*, kPathCount> kSwitches = {
#define TAVIX_FAST_PATH(name, family, needs, contract) &FastPaths::name,
#include "engine/runtime/fast_paths.def"
};

constexpr bool FastPaths::on(Path p) const noexcept {
    return this->*kSwitches[static_cast<std::size_t>(p)];
}
constexpr void FastPaths::set(Path p, bool on) noexcept {
    this->*kSwitches[static_cast<std::size_t>(p)] = on;
}

// A row of the table.
struct PathRow {
    static constexpr std::size_t kMostNeeds = 4;
    Path path;
    std::string_view name;
    PathFamily family;
    std::array<Path, kMostNeeds> needs;
    std::size_t need_count;
    std::string_view contract;

    [[nodiscard]] constexpr const Path* needs_begin() const noexcept { return needs.data(); }
    [[nodiscard]] constexpr const Path* needs_end() const noexcept { return needs.data() + need_count; }
};

struct PathFamilyRow {
    PathFamily family;
    std::string_view name;
    std::string_view doc; // the doc under doc/ whose section describes the family
};

namespace path_table {

constexpr PathRow row(Path p, std::string_view name, PathFamily family, std::initializer_list<Path> needs,
                      std::string_view contract) {
    PathRow r{p, name, family, {}, 0, contract};
    for (Path n : needs) r.needs[r.need_count++] = n;
    return r;
}

#define TAVIX_FAST_PATH_NEEDS(...)                                                                                     \
    { __VA_ARGS__ }
using enum Path;
inline constexpr std::array<PathRow, kPathCount> kRows = {
#define TAVIX_FAST_PATH(name, family, needs, contract)                                                                 \
    row(name, #name, PathFamily::family, TAVIX_FAST_PATH_NEEDS needs, contract),
#include "engine/runtime/fast_paths.def"
};
#undef TAVIX_FAST_PATH_NEEDS

inline constexpr std::array<PathFamilyRow, kPathFamilyCount> kFamilies = {
#define TAVIX_FAST_PATH_FAMILY(id, name, doc) PathFamilyRow{PathFamily::id, name, doc},
#include "engine/runtime/fast_paths.def"
};

// A need comes earlier in the list than the path that needs it (so the needs have no circle,
// and one pass in the list's order turns off all that needs a switch that is off).
constexpr bool needs_come_first() {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (static_cast<std::size_t>(kRows[i].path) != i) return false;
        for (const Path* n = kRows[i].needs_begin(); n != kRows[i].needs_end(); ++n)
            if (static_cast<std::size_t>(*n) >= i) return false;
    }
    return true;
}
static_assert(needs_come_first(), "fast_paths.def: a path's needs come before it in the list");
static_assert(sizeof(FastPaths) == kPathCount, "FastPaths holds one Boolean a path");

} // namespace path_table

inline constexpr const std::array<PathRow, kPathCount>& kPathRows = path_table::kRows;
inline constexpr const std::array<PathFamilyRow, kPathFamilyCount>& kPathFamilies = path_table::kFamilies;

[[nodiscard]] constexpr const PathRow& path_row(Path p) noexcept {
    return kPathRows[static_cast<std::size_t>(p)];
}

// The path of that switch's name, if there is one.
[[nodiscard]] constexpr std::optional<Path> path_named(std::string_view name) noexcept {
    for (const PathRow& r : kPathRows)
        if (r.name == name) return r.path;
    return std::nullopt;
}

// The switches as they count: a path on where its switch and every switch it needs are on.
[[nodiscard]] constexpr FastPaths effective(FastPaths paths) noexcept {
    for (const PathRow& r : kPathRows)
        for (const Path* n = r.needs_begin(); n != r.needs_end(); ++n)
            if (!paths.on(*n)) paths.set(r.path, false);
    return paths;
}

// Every switch off: the general paths alone.
inline constexpr FastPaths kNoFastPaths = [] {
    FastPaths paths;
    for (bool FastPaths::*s : kSwitches) paths.*s = false;
    return paths;
}();

// The process's switches, as they count.
[[nodiscard]] const FastPaths& fast_paths() noexcept;
// Sets them (tests): `effective(paths)` from then on.
void set_fast_paths(const FastPaths& paths) noexcept;

// Sets the switches for a scope and puts the previous ones back at its end (tests).
class ScopedFastPaths {
public:
    explicit ScopedFastPaths(const FastPaths& paths) noexcept : saved_(fast_paths()) { set_fast_paths(paths); }
    ~ScopedFastPaths() { set_fast_paths(saved_); }
    ScopedFastPaths(const ScopedFastPaths&) = delete;
    ScopedFastPaths& operator=(const ScopedFastPaths&) = delete;

private:
    FastPaths saved_;
};

} // namespace tavix::engine::runtime
