/*
 * Value types for the drafted entries, with `Words` tables that spell the enums and `Record`
 * tables that name the members. Entries refer to one another by plain strings: verdicts, proof
 * runs and unfixable notes carry an issue, while names, claims and answers carry a transition's
 * fingerprint. Nothing here checks that the other end exists, so a reader has to cope with a
 * reference that finds no partner. No table entry here sets a default for an absent member; the
 * initialisers in the structs serve objects built in code and do not fill gaps in what is read.
 */
#pragma once
// The entries of an agent loop's draft: what a running step has drafted and not yet landed.
// They are read only from buffered content, as the enclosing LoopDraft took them apart.
#include "common/json/codec.hpp"
#include "studio/wire/records/test_answer.hpp"
#include "studio/wire/records/transition_name.hpp"
#include "studio/wire/records/verified.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::records {

// The wire words are in the `Words` table below; the last two are hyphenated there, "must-enforce"
// and "caller-assumption", so they cannot be derived by lower-casing the enumerators.
enum class DraftIntentKind { Safety, Reachability, Liveness, MustEnforce, CallerAssumption };

// One place an intent was drawn from.
struct DraftIntentSource {
    std::string path{};
    // Unsigned 64-bit, so a negative line cannot be held; 0 is also what an unfilled object shows.
    std::uint64_t line = 0;
    std::string excerpt{};
    bool operator==(const DraftIntentSource&) const = default;
};

// The kind is a closed set of words, while the statement and the operation are open text.
struct DraftIntentStatement {
    std::string id{};
    std::string statement{};
    DraftIntentKind kind = DraftIntentKind::Safety;
    // None differs from an empty string, both in comparison and on the wire, where none is null.
    std::optional<std::string> operation{};
    // May be empty, but the list itself has to be sent.
    std::vector<DraftIntentSource> sources{};
    bool operator==(const DraftIntentStatement&) const = default;
};

// Kept apart from the state below, so a reader needs both to say what a result means.
enum class DraftPropertyKind { Invariant, Observation };
// `Checking` is the one state without an outcome; the other four each report a result.
enum class DraftPropertyState { Checking, Holds, Violated, Reached, Unreached };

// A property and how far its check has come; state and type are not checked against each
// other.
struct DraftProperty {
    std::string name{};
    DraftPropertyKind type = DraftPropertyKind::Invariant;
    // As the pairing is unchecked, an invariant marked "reached" is accepted, and code that
    // switches on the type must still handle all five states.
    DraftPropertyState state = DraftPropertyState::Checking;
    bool operator==(const DraftProperty&) const = default;
};

// Where a proof test lies.
struct DraftProof {
    std::string path{};
    std::string test{};
    bool operator==(const DraftProof&) const = default;
};

// The verdict word is not limited to a set here, so code that acts on it needs a branch for words
// it does not know.
struct DraftVerdict {
    std::string issue{};
    std::string verdict{}; // a triage verdict word, open text
    std::string summary{};
    // None means no proof test was given; a `DraftProof` with empty strings is a different value.
    std::optional<DraftProof> proof{};
    bool operator==(const DraftVerdict&) const = default;
};

// One run of an issue's proof test; `status` is open text ("pending", "running", ...).
struct DraftProofRun {
    // Names the issue by text, and a run carries no path: unlike `DraftProof` it has just the
    // test's name.
    std::string issue{};
    std::string test{};
    std::string status{};
    bool operator==(const DraftProofRun&) const = default;
};

// One fix can cover several entries, hence a list, where `DraftUnfixable` speaks of a single
// issue.
struct DraftFix {
    std::string id{};
    std::vector<std::string> covers{};
    std::string explanation{};
    std::string patch{};
    // A fix built in code starts as unverified, but one that is read must state the member itself.
    Verified verified = Verified::Unverified;
    bool operator==(const DraftFix&) const = default;
};

// Has a reason in place of a patch, so giving up on an issue is an entry of its own and not a fix
// with an empty patch.
struct DraftUnfixable {
    std::string issue{};
    std::string reason{};
    bool operator==(const DraftUnfixable&) const = default;
};

// A named transition: on the wire one flat object, the name's members beside `fingerprint`.
struct DraftTransitionName {
    std::string fingerprint{};
    // Its members share one object with `fingerprint`, so `TransitionName` must not get a member
    // of that wire name: the two would claim the same key.
    TransitionName name{};
    bool operator==(const DraftTransitionName&) const = default;
};

// Ties one test, given by file and name, to a transition. Several claims may carry the same
// fingerprint, as nothing here makes it unique.
struct DraftClaim {
    std::string fingerprint{};
    std::string file{};
    std::string test{};
    std::string reason{};
    bool operator==(const DraftClaim&) const = default;
};

// The answer stays a nested object under "answer", unlike the flattened name above, so its member
// names cannot collide with `fingerprint`.
struct DraftAnswer {
    std::string fingerprint{};
    TestAnswer answer{};
    bool operator==(const DraftAnswer&) const = default;
};

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Words<studio::records::DraftIntentKind> {
    using E = studio::records::DraftIntentKind;
    // The array size has to follow the number of rows. Too small does not compile, but too large
    // does: the spare row would be an empty word standing for the enumerator with value 0, here
    // `Safety`.
    static constexpr std::array<std::pair<std::string_view, E>, 5> words{{
        {"safety", E::Safety},
        {"reachability", E::Reachability},
        {"liveness", E::Liveness},
        {"must-enforce", E::MustEnforce},
        {"caller-assumption", E::CallerAssumption},
    }};
};

template <> struct Record<studio::records::DraftIntentSource> {
    using T = studio::records::DraftIntentSource;
    static constexpr std::string_view name = "DraftIntentSource";
    // An excerpt is required even if empty, as are the path and the line.
    static constexpr auto fields =
        entries(field<&T::path>("path"), field<&T::line>("line"), field<&T::excerpt>("excerpt"));
};

template <> struct Record<studio::records::DraftIntentStatement> {
    using T = studio::records::DraftIntentStatement;
    static constexpr std::string_view name = "DraftIntentStatement";
    // `operation` has no default: the array form needs its element (null for none).
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::statement>("statement"), field<&T::kind>("kind"),
                field<&T::operation>("operation"), field<&T::sources>("sources"));
};

template <> struct Words<studio::records::DraftPropertyKind> {
    using E = studio::records::DraftPropertyKind;
    static constexpr std::array<std::pair<std::string_view, E>, 2> words{
        {{"invariant", E::Invariant}, {"observation", E::Observation}}};
};

template <> struct Words<studio::records::DraftPropertyState> {
    using E = studio::records::DraftPropertyState;
    // These words are what the wire carries, so renaming an enumerator is harmless while changing
    // a string alters the format.
    static constexpr std::array<std::pair<std::string_view, E>, 5> words{{
        {"checking", E::Checking},
        {"holds", E::Holds},
        {"violated", E::Violated},
        {"reached", E::Reached},
        {"unreached", E::Unreached},
    }};
};

template <> struct Record<studio::records::DraftProperty> {
    using T = studio::records::DraftProperty;
    static constexpr std::string_view name = "DraftProperty";
    // The two enums travel as words under "type" and "state"; a property still being checked has
    // to say "checking", since a missing state is not filled in.
    static constexpr auto fields = entries(field<&T::name>("name"), field<&T::type>("type"), field<&T::state>("state"));
};

template <> struct Record<studio::records::DraftProof> {
    using T = studio::records::DraftProof;
    static constexpr std::string_view name = "DraftProof";
    // This object is what "proof" holds inside a verdict when there is one.
    static constexpr auto fields = entries(field<&T::path>("path"), field<&T::test>("test"));
};

template <> struct Record<studio::records::DraftVerdict> {
    using T = studio::records::DraftVerdict;
    static constexpr std::string_view name = "DraftVerdict";
    // `proof` has no default: the array form needs its element (null for none).
    static constexpr auto fields = entries(field<&T::issue>("issue"), field<&T::verdict>("verdict"),
                                           field<&T::summary>("summary"), field<&T::proof>("proof"));
};

template <> struct Record<studio::records::DraftProofRun> {
    using T = studio::records::DraftProofRun;
    static constexpr std::string_view name = "DraftProofRun";
    // The status passes through as text, so a new status word needs no change here.
    static constexpr auto fields =
        entries(field<&T::issue>("issue"), field<&T::test>("test"), field<&T::status>("status"));
};

template <> struct Record<studio::records::DraftFix> {
    using T = studio::records::DraftFix;
    static constexpr std::string_view name = "DraftFix";
    // An empty `covers` must be sent as [], and an empty explanation or patch as "".
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::covers>("covers"), field<&T::explanation>("explanation"),
                field<&T::patch>("patch"), field<&T::verified>("verified"));
};

template <> struct Record<studio::records::DraftUnfixable> {
    using T = studio::records::DraftUnfixable;
    static constexpr std::string_view name = "DraftUnfixable";
    static constexpr auto fields = entries(field<&T::issue>("issue"), field<&T::reason>("reason"));
};

template <> struct Record<studio::records::DraftTransitionName> {
    using T = studio::records::DraftTransitionName;
    // This constant belongs to the table; `T::name` below is the struct's member, which is what
    // gets flattened.
    static constexpr std::string_view name = "DraftTransitionName";
    // `fingerprint` comes first: it is reported missing before any member of the name.
    static constexpr auto fields = entries(field<&T::fingerprint>("fingerprint"), flatten<&T::name>());
};

template <> struct Record<studio::records::DraftClaim> {
    using T = studio::records::DraftClaim;
    static constexpr std::string_view name = "DraftClaim";
    static constexpr auto fields = entries(field<&T::fingerprint>("fingerprint"), field<&T::file>("file"),
                                           field<&T::test>("test"), field<&T::reason>("reason"));
};

template <> struct Record<studio::records::DraftAnswer> {
    using T = studio::records::DraftAnswer;
    static constexpr std::string_view name = "DraftAnswer";
    // `TestAnswer` brings its own wire form from its header; this table only decides the key it
    // sits under.
    static constexpr auto fields = entries(field<&T::fingerprint>("fingerprint"), field<&T::answer>("answer"));
};

} // namespace tavix::json
