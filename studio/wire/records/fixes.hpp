/*
 * Each struct here is a plain value with memberwise equality, and a Record specialization in the
 * second half maps it onto JSON by naming its members in order. The structs are declared in the
 * inner namespace `fixing` and brought into `records` by using-declarations; both names mean the
 * same type, so the specializations for `records::FixRow` and the others apply to it. FixesView
 * gathers the three kinds of outcome rows, while FixedBugRow stands apart with its optional
 * FixedBugProof. A member may be missing from the JSON and take its default where its field says
 * Absent::Default.
 */
#pragma once
// What the fixing loop produced for a component (answer of "read.fixes") and the fixed bugs
// of a component (answer of "read.fixedBugs").
#include "common/json/codec.hpp"
#include "studio/wire/records/verified.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::records::fixing {

using records::Verified;

// One proposed fix; `patch` is unified diff text for git's apply command.
struct FixRow {
    std::string id{};
    std::string patch{};
    std::string explanation{};
    // The initializer serves rows built in code; the field is not marked Absent::Default, so a
    // missing "verified" is not filled from it.
    Verified verified = Verified::Unverified;
    // Three states: none when nothing was said, otherwise true or false. Test has_value() before
    // the value, since an optional holding false still converts to true.
    std::optional<bool> intent_checked{};
    std::optional<std::string> intent_unchecked{};
    std::vector<std::string> covers{}; // ids of issue rows
    bool active = false;
    bool operator==(const FixRow&) const = default;
};

// An issue the fixing loop left unfixed.
struct UnfixableRow {
    std::string issue{};
    std::string reason{};
    bool active = false;
    bool operator==(const UnfixableRow&) const = default;
};

// An issue whose proposed fix the review rejected.
struct DisputedRow {
    std::string issue{};
    std::string problem{};
    bool active = false;
    bool operator==(const DisputedRow&) const = default;
};

// An issue can show up through a fix's `covers` list or through the `issue` of an unfixable or
// disputed row; nothing in these types keeps the three lists disjoint.
struct FixesView {
    std::vector<FixRow> fixes{};
    std::vector<UnfixableRow> unfixable{};
    std::vector<DisputedRow> disputed{};
    bool operator==(const FixesView&) const = default;
};

// The test that proves a fix.
struct FixedBugProof {
    std::string path{};
    std::string test{};
    bool operator==(const FixedBugProof&) const = default;
};

struct FixedBugRow {
    std::string issue{};
    std::string finding{};
    std::string kind{};
    // Kept as raw JSON, unlike the typed subject of IssueRow, so a subject of an unfamiliar shape
    // does not make the row fail.
    std::optional<json::Json> subject{}; // carried unread
    std::string summary{};
    std::string via{};
    std::optional<std::string> at{};
    std::optional<FixedBugProof> proof{};
    bool closed = false;
    bool operator==(const FixedBugRow&) const = default;
};

} // namespace tavix::studio::records::fixing

namespace tavix::studio::records {
using fixing::DisputedRow;
using fixing::FixedBugProof;
using fixing::FixedBugRow;
using fixing::FixesView;
using fixing::FixRow;
using fixing::UnfixableRow;
} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Record<studio::records::FixRow> {
    using T = studio::records::FixRow;
    static constexpr std::string_view name = "FixRow";
    // The names are the wire's camelCase spellings, so renaming a C++ member leaves the JSON
    // unchanged as long as the string stays.
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::patch>("patch"), field<&T::explanation>("explanation"),
                field<&T::verified>("verified"), field<&T::intent_checked>("intentChecked", Absent::Default),
                field<&T::intent_unchecked>("intentUnchecked", Absent::Default), field<&T::covers>("covers"),
                field<&T::active>("active"));
};

template <> struct Record<studio::records::UnfixableRow> {
    using T = studio::records::UnfixableRow;
    static constexpr std::string_view name = "UnfixableRow";
    static constexpr auto fields =
        entries(field<&T::issue>("issue"), field<&T::reason>("reason"), field<&T::active>("active"));
};

template <> struct Record<studio::records::DisputedRow> {
    using T = studio::records::DisputedRow;
    static constexpr std::string_view name = "DisputedRow";
    static constexpr auto fields =
        entries(field<&T::issue>("issue"), field<&T::problem>("problem"), field<&T::active>("active"));
};

template <> struct Record<studio::records::FixesView> {
    using T = studio::records::FixesView;
    static constexpr std::string_view name = "FixesView";
    // An answer {"fixes": [], "unfixable": []} reads with `disputed` empty, so a missing list and
    // an empty one look the same afterwards.
    static constexpr auto fields = entries(field<&T::fixes>("fixes"), field<&T::unfixable>("unfixable"),
                                           field<&T::disputed>("disputed", Absent::Default));
};

template <> struct Record<studio::records::FixedBugProof> {
    using T = studio::records::FixedBugProof;
    static constexpr std::string_view name = "FixedBugProof";
    static constexpr auto fields = entries(field<&T::path>("path"), field<&T::test>("test"));
};

template <> struct Record<studio::records::FixedBugRow> {
    using T = studio::records::FixedBugRow;
    static constexpr std::string_view name = "FixedBugRow";
    // `subject`, `at` and `proof` may each be missing; the other six members have no default. None
    // of the fields asks for Write::SkipNone, as those of IssueRow do.
    static constexpr auto fields = entries(
        field<&T::issue>("issue"), field<&T::finding>("finding"), field<&T::kind>("kind"),
        field<&T::subject>("subject", Absent::Default), field<&T::summary>("summary"), field<&T::via>("via"),
        field<&T::at>("at", Absent::Default), field<&T::proof>("proof", Absent::Default), field<&T::closed>("closed"));
};

} // namespace tavix::json
