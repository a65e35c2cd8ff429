/*
 * Describes work in progress as value types and maps them onto JSON. Each struct in `loop_draft`
 * holds the entry lists of one kind of loop, and LoopDraft is the variant over them, chosen by the
 * "kind" member. StepDraft joins the loop word with two optional parts: a DraftRef that only
 * points to a specification file, and a LoopDraft that carries its entries inline. The Record and
 * Tagged specializations in the second half have to follow any change to the structs, since they
 * list members and alternatives by hand.
 */
#pragma once
// The answers of the two draft reads: a running step's draft ("read.stepDraft") and the
// location of a specification draft file ("read.draft").
#include "common/json/codec.hpp"
#include "studio/wire/records/drafts.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::records {

// The kinds of a loop draft, each with its own lists of entries.
namespace loop_draft {

struct Intents {
    std::vector<DraftIntentStatement> intents{};
    bool operator==(const Intents&) const = default;
};
struct Properties {
    std::vector<DraftProperty> properties{};
    bool operator==(const Properties&) const = default;
};
// `open` holds the questions and `verdicts` the answers so far. The type does not tie the two
// together, so their lengths may differ.
struct Verdicts {
    std::vector<std::string> open{}; // ids of the issues to judge
    std::vector<DraftVerdict> verdicts{};
    bool operator==(const Verdicts&) const = default;
};
struct Proofs {
    std::vector<DraftProofRun> runs{};
    bool operator==(const Proofs&) const = default;
};
// Answers come in two lists, so progress on `open` has to be judged from `fixes` and `unfixable`
// together.
struct Fixes {
    std::vector<std::string> open{}; // ids of the bugs to answer
    std::vector<DraftFix> fixes{};
    std::vector<DraftUnfixable> unfixable{};
    bool operator==(const Fixes&) const = default;
};
// Unlike Verdicts, Fixes and Answers, this kind has no `open` list of work to be answered.
struct Coverage {
    std::vector<DraftTransitionName> named{};
    std::vector<DraftClaim> claims{};
    bool operator==(const Coverage&) const = default;
};
struct Answers {
    std::vector<std::string> open{}; // fingerprints of the test requests to answer
    std::vector<DraftAnswer> answers{};
    bool operator==(const Answers&) const = default;
};

} // namespace loop_draft

// Tagged by "kind".
using LoopDraft = std::variant<loop_draft::Intents, loop_draft::Properties, loop_draft::Verdicts, loop_draft::Proofs,
                               loop_draft::Fixes, loop_draft::Coverage, loop_draft::Answers>;

// A specification draft: the specification it will become and the file holding its text.
struct DraftRef {
    std::string path{};
    // Only the location: the draft's text is not part of the answer, so a reader has to open this
    // file to get it.
    std::filesystem::path file{};
    bool operator==(const DraftRef&) const = default;
};

struct StepDraft {
    std::string loop{}; // the loop word of the running step ("intent", "checker", ...)
    // Independent of `made`: the type allows either, both or neither to be set.
    std::optional<DraftRef> spec{};
    // The optional matters because a default-constructed LoopDraft already holds an empty Intents,
    // its first alternative; none is what says that no loop draft exists.
    std::optional<LoopDraft> made{};
    bool operator==(const StepDraft&) const = default;
};

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Record<studio::records::loop_draft::Intents> {
    using T = studio::records::loop_draft::Intents;
    static constexpr std::string_view name = "Intents";
    // The list stays wrapped in an object under its own name, which leaves room for the "kind"
    // member that LoopDraft adds.
    static constexpr auto fields = entries(field<&T::intents>("intents"));
};

template <> struct Record<studio::records::loop_draft::Properties> {
    using T = studio::records::loop_draft::Properties;
    static constexpr std::string_view name = "Properties";
    static constexpr auto fields = entries(field<&T::properties>("properties"));
};

template <> struct Record<studio::records::loop_draft::Verdicts> {
    using T = studio::records::loop_draft::Verdicts;
    static constexpr std::string_view name = "Verdicts";
    // Neither list has a default, so a draft without any verdict yet still carries an empty
    // "verdicts" list.
    static constexpr auto fields = entries(field<&T::open>("open"), field<&T::verdicts>("verdicts"));
};

template <> struct Record<studio::records::loop_draft::Proofs> {
    using T = studio::records::loop_draft::Proofs;
    static constexpr std::string_view name = "Proofs";
    static constexpr auto fields = entries(field<&T::runs>("runs"));
};

template <> struct Record<studio::records::loop_draft::Fixes> {
    using T = studio::records::loop_draft::Fixes;
    static constexpr std::string_view name = "Fixes";
    static constexpr auto fields =
        entries(field<&T::open>("open"), field<&T::fixes>("fixes"), field<&T::unfixable>("unfixable"));
};

template <> struct Record<studio::records::loop_draft::Coverage> {
    using T = studio::records::loop_draft::Coverage;
    static constexpr std::string_view name = "Coverage";
    static constexpr auto fields = entries(field<&T::named>("named"), field<&T::claims>("claims"));
};

template <> struct Record<studio::records::loop_draft::Answers> {
    using T = studio::records::loop_draft::Answers;
    static constexpr std::string_view name = "Answers";
    static constexpr auto fields = entries(field<&T::open>("open"), field<&T::answers>("answers"));
};

// {"kind": "verdicts", "open": ["i1"], "verdicts": []} reads as a Verdicts with one open issue. No
// `other` index is given, unlike for IssueBasis, so no alternative stands in for an unknown kind.
template <> struct Tagged<studio::records::LoopDraft> {
    static constexpr std::string_view name = "LoopDraft";
    static constexpr std::string_view tag = "kind";
    // The entries stand in the same order as the alternatives of the std::variant; keep both in
    // step when adding a kind.
    static constexpr auto variants =
        entries(variant_of<studio::records::loop_draft::Intents>("intents", "Intents"),
                variant_of<studio::records::loop_draft::Properties>("properties", "Properties"),
                variant_of<studio::records::loop_draft::Verdicts>("verdicts", "Verdicts"),
                variant_of<studio::records::loop_draft::Proofs>("proofs", "Proofs"),
                variant_of<studio::records::loop_draft::Fixes>("fixes", "Fixes"),
                variant_of<studio::records::loop_draft::Coverage>("coverage", "Coverage"),
                variant_of<studio::records::loop_draft::Answers>("answers", "Answers"));
};

template <> struct Record<studio::records::DraftRef> {
    using T = studio::records::DraftRef;
    static constexpr std::string_view name = "DraftRef";
    static constexpr auto fields = entries(field<&T::path>("path"), field<&T::file>("file"));
};

// In array form ["intent", null, null] is a step of the intent loop with neither a specification
// draft nor a loop draft.
template <> struct Record<studio::records::StepDraft> {
    using T = studio::records::StepDraft;
    static constexpr std::string_view name = "StepDraft";
    // No defaults: the array form is always [loop, spec, made], null for none.
    static constexpr auto fields = entries(field<&T::loop>("loop"), field<&T::spec>("spec"), field<&T::made>("made"));
};

} // namespace tavix::json
