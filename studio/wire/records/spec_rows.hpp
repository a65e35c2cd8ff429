#pragma once
// A component's specification row (answer of "read.spec") and the location of one
// specification file's text (answer of "read.tavixFile").
#include "common/json/codec.hpp"
#include "studio/wire/records/git_object_id.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::records {

// Where the trace that witnesses an observation lies.
struct TraceFileRef {
    std::filesystem::path file{};
    bool operator==(const TraceFileRef&) const = default;
};

// The paths listed by a `codeBasis` text: JSON of the form [[path, target-or-null], ...].
// Any other text gives no paths.
std::vector<std::string> code_basis_paths(std::string_view code_basis);

// `Trace` is a TraceFileRef on the wire; once the files are loaded, the trace document.
template <typename Trace = TraceFileRef> struct SpecRow {
    std::string component{};
    std::string main{};
    std::vector<std::string> paths{};
    std::string code_basis{};
    std::vector<std::string> observations{};
    std::vector<std::string> invariants{};
    std::string spec_snapshot{};
    std::optional<std::string> checked_snapshot{};
    std::map<std::string, Trace> observation_traces{};

    std::vector<std::string> modelled_paths() const { return code_basis_paths(code_basis); }
    bool operator==(const SpecRow&) const = default;
};

// A specification file's text as a git blob: the repository that holds it and the blob.
struct TavixFileRef {
    std::filesystem::path repo{};
    GitObjectId blob{};
    bool operator==(const TavixFileRef&) const = default;
};

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Record<studio::records::TraceFileRef> {
    using T = studio::records::TraceFileRef;
    static constexpr std::string_view name = "TraceFileRef";
    static constexpr auto fields = entries(field<&T::file>("file"));
};

template <typename Trace> struct Record<studio::records::SpecRow<Trace>> {
    using T = studio::records::SpecRow<Trace>;
    static constexpr std::string_view name = "SpecRow";
    static constexpr auto fields = entries(
        field<&T::component>("component"), field<&T::main>("main"), field<&T::paths>("paths", Absent::Default),
        field<&T::code_basis>("codeBasis", Absent::Default), field<&T::observations>("observations", Absent::Default),
        field<&T::invariants>("invariants", Absent::Default), field<&T::spec_snapshot>("specSnapshot", Absent::Default),
        field<&T::checked_snapshot>("checkedSnapshot", Absent::Default),
        field<&T::observation_traces>("observationTraces", Absent::Default));
};

template <> struct Record<studio::records::TavixFileRef> {
    using T = studio::records::TavixFileRef;
    static constexpr std::string_view name = "TavixFileRef";
    static constexpr auto fields = entries(field<&T::repo>("repo"), field<&T::blob>("blob"));
};

} // namespace tavix::json
