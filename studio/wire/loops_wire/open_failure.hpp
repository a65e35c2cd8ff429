#pragma once
// Why a model server could not open a project: the "data" of a refused "project.open". Only
// read on this side; a refusal whose data does not read is one without failure data.
#include "common/json/codec.hpp"

#include <optional>
#include <string>
#include <variant>

namespace tavix::jsonrpc {
struct Error;
}

namespace tavix::studio::loops_wire::open_failure {

struct GitUnavailable {
    bool operator==(const GitUnavailable&) const = default;
};
struct GitFailed {
    std::string git_version{}; // as the server found it
    bool operator==(const GitFailed&) const = default;
};
struct SqliteTooOld {
    std::string sqlite_version{};
    bool operator==(const SqliteTooOld&) const = default;
};
struct DatabaseFailed {
    bool operator==(const DatabaseFailed&) const = default;
};

} // namespace tavix::studio::loops_wire::open_failure

namespace tavix::studio::loops_wire {

using OpenFailureData = std::variant<open_failure::GitUnavailable, open_failure::GitFailed, open_failure::SqliteTooOld,
                                     open_failure::DatabaseFailed>;

// The code word of a kind, as the tag carries it.
std::string_view code_of(const OpenFailureData& data);

using RpcError = jsonrpc::Error;

// The failure data of a refused "project.open": none when the data does not read as one, and
// never for the refusal that says another model server holds the project (that one is asked
// again instead).
std::optional<OpenFailureData> open_failure_of(const RpcError& error);

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Record<studio::loops_wire::open_failure::GitUnavailable> {
    static constexpr std::string_view name = "GitUnavailable";
    static constexpr auto fields = entries();
};

template <> struct Record<studio::loops_wire::open_failure::GitFailed> {
    using T = studio::loops_wire::open_failure::GitFailed;
    static constexpr std::string_view name = "GitFailed";
    static constexpr auto fields = entries(field<&T::git_version>("gitVersion"));
};

template <> struct Record<studio::loops_wire::open_failure::SqliteTooOld> {
    using T = studio::loops_wire::open_failure::SqliteTooOld;
    static constexpr std::string_view name = "SqliteTooOld";
    static constexpr auto fields = entries(field<&T::sqlite_version>("sqliteVersion"));
};

template <> struct Record<studio::loops_wire::open_failure::DatabaseFailed> {
    static constexpr std::string_view name = "DatabaseFailed";
    static constexpr auto fields = entries();
};

template <> struct Tagged<studio::loops_wire::OpenFailureData> {
    static constexpr std::string_view name = "OpenFailureData";
    static constexpr std::string_view tag = "code";
    static constexpr auto variants =
        entries(variant_of<studio::loops_wire::open_failure::GitUnavailable>("git-unavailable", "GitUnavailable"),
                variant_of<studio::loops_wire::open_failure::GitFailed>("git-failed", "GitFailed"),
                variant_of<studio::loops_wire::open_failure::SqliteTooOld>("sqlite-too-old", "SqliteTooOld"),
                variant_of<studio::loops_wire::open_failure::DatabaseFailed>("database-failed", "DatabaseFailed"));
};

} // namespace tavix::json
