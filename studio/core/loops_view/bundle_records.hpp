#pragma once
// The component bundle as records: the document the component page starts from, described
// once so that its JSON and the page's TypeScript (studio/typegen) come from one description.
// Members that the bundle always writes, even empty or null, are written as such
// (Write::Always); the card leaves out what it does not know.
#include "common/json/codec.hpp"
#include "studio/core/loops_view/trace_explain.hpp"
#include "studio/wire/lock/subject.hpp"
#include "studio/wire/lock/verdict.hpp"
#include "studio/wire/pipeline/invariants.hpp"
#include "studio/wire/records/component_model.hpp"
#include "studio/wire/records/coverage.hpp"
#include "studio/wire/records/disputes.hpp"
#include "studio/wire/records/fixes.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::loops_view {

// What a finding is about when it names no property: its kind and a name made of its subject
// ("put: k != null"), or of its kind without dashes when it has no subject.
struct NamedSubject {
    std::string kind;
    std::string name;
};
using CardSubject = std::variant<lock::Subject, NamedSubject>;

struct CardTriage {
    std::string verdict;
    std::string summary;
    std::string reasoning;
};

// A dispute that proposes to reverse an earlier bug.
struct CardReversal {
    records::EarlierBug earlier;
    records::ProposedVerdict proposed;
};

struct ProofTest {
    std::string name;
    std::string file;
    std::optional<std::string> code; // null when it cannot be cut from the patch
    std::optional<std::string> failure;
    bool generated = true; // the test came from the triage-tests patch
};

struct Card {
    std::string id;
    std::string subject_key;
    CardSubject subject;
    std::optional<CardTriage> triage; // null without a verdict
    std::optional<std::string> outcome;
    std::optional<ProofTest> proof;
    std::optional<std::string> skip;
    std::optional<std::string> obstacle;
    std::optional<std::string> seed;
    std::optional<Explanation> explanation;
    std::optional<std::string> unfixable;
    std::optional<std::string> disputed;
    std::optional<std::string> disputed_issue;
    std::optional<CardReversal> reversal;
    std::vector<std::string> causes;
    std::optional<lock::FindingVerdict> decision; // the person's, added by the component page
};

// The engine's report has no part in a loops bundle: both lists stay empty.
struct BundleReport {
    std::vector<json::Json> families;
    std::vector<json::Json> tests;
};

struct BundleSpec {
    std::string path;
    std::optional<std::string> source; // null when the text was not read
};

struct OracleObservations {
    std::vector<std::string> observations;
};

struct OracleConfig {
    std::optional<std::string> path; // a loops bundle has no oracle file: always null
    OracleObservations raw;
};

// A definition cut from the specification text (its lines without their indentation), with
// its doc comment's lines joined by one blank.
struct DefinitionDoc {
    std::vector<std::string> definition;
    std::optional<std::string> description;
};
using DefinitionDocs = std::map<std::string, DefinitionDoc>;

struct ObservationDocs {
    std::string format = "tavix-observations";
    std::uint32_t version = 1;
    std::optional<DefinitionDocs> observations; // null without the specification text
};

struct FixDiagnosisEntry {
    std::string id;
    std::string patch;
    std::string explanation;
    std::vector<std::string> bugs;
    records::Verified verified = records::Verified::Unverified;
    std::optional<bool> intent_checked;
    std::optional<std::string> intent_unchecked;
    bool applied = false;
};

struct FixDiagnoses {
    std::vector<FixDiagnosisEntry> diagnoses;
};

struct FixedFinding {
    std::string subject_key;
    std::string issue;
    std::string via;
    std::optional<std::string> at;
    std::string title;
    std::optional<std::string> test_name;
    std::optional<std::string> file;
    std::optional<lock::Subject> subject; // a property's only
    bool closed = false;
    // The checkout's branch (null when detached) and its pull request as gh reports it (null
    // without one), added by the component page when it could ask git.
    std::optional<std::optional<std::string>> branch;
    std::optional<json::Json> pr;
};

struct TraceEntry {
    json::Json trace;
};

// The traces of the invariants violated from a seed: invariant name, then seed.
struct InvariantTraces {
    std::map<std::string, std::map<std::string, TraceEntry>> invariants;
};

struct ComponentBundle {
    std::string source = "loops";
    BundleReport report;
    std::string system_fallback; // the component's name, or its key when it has no row
    std::optional<std::string> description;
    std::optional<BundleSpec> spec;
    OracleConfig oracle_config;
    ObservationDocs observations;
    std::optional<std::map<std::string, json::Json>> observation_traces; // null unless checked
    std::vector<Card> suggestions;
    std::optional<FixDiagnoses> fix_diagnoses;
    std::vector<FixedFinding> fixed_findings;
    std::uint64_t unfixed_bugs = 0;
    std::vector<std::string> declared_properties;
    std::optional<DefinitionDocs> property_docs;
    std::optional<pipeline::Invariants> invariants;
    std::optional<InvariantTraces> invariant_traces;
    std::optional<records::CoverageView> coverage;
    std::optional<records::CoverageOutdated> coverage_outdated;
    std::uint32_t triage_due = 0;
    std::uint32_t proofs_due = 0;
};

} // namespace tavix::studio::loops_view

namespace tavix::json {

template <> struct Record<studio::loops_view::NamedSubject> {
    using T = studio::loops_view::NamedSubject;
    static constexpr std::string_view name = "NamedSubject";
    static constexpr auto fields = entries(field<&T::kind>("kind"), field<&T::name>("name"));
};

template <> struct Untagged<studio::loops_view::CardSubject> {
    static constexpr std::string_view name = "CardSubject";
};

template <> struct Record<studio::loops_view::CardTriage> {
    using T = studio::loops_view::CardTriage;
    static constexpr std::string_view name = "CardTriage";
    static constexpr auto fields =
        entries(field<&T::verdict>("verdict"), field<&T::summary>("summary"), field<&T::reasoning>("reasoning"));
};

template <> struct Record<studio::loops_view::CardReversal> {
    using T = studio::loops_view::CardReversal;
    static constexpr std::string_view name = "CardReversal";
    static constexpr auto fields = entries(field<&T::earlier>("earlier"), field<&T::proposed>("proposed"));
};

template <> struct Record<studio::loops_view::ProofTest> {
    using T = studio::loops_view::ProofTest;
    static constexpr std::string_view name = "ProofTest";
    static constexpr auto fields = entries(field<&T::name>("name"), field<&T::file>("file"), field<&T::code>("code"),
                                           field<&T::failure>("failure", Absent::Default, Write::SkipNone),
                                           field<&T::generated>("generated", Absent::Default));
};

template <> struct Record<studio::loops_view::Card> {
    using T = studio::loops_view::Card;
    static constexpr std::string_view name = "Card";
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::subject_key>("subjectKey"), field<&T::subject>("subject"),
                field<&T::triage>("triage"), field<&T::outcome>("outcome", Absent::Default, Write::SkipNone),
                field<&T::proof>("proof", Absent::Default, Write::SkipNone),
                field<&T::skip>("skip", Absent::Default, Write::SkipNone),
                field<&T::obstacle>("obstacle", Absent::Default, Write::SkipNone),
                field<&T::seed>("seed", Absent::Default, Write::SkipNone),
                field<&T::explanation>("explanation", Absent::Default, Write::SkipNone),
                field<&T::unfixable>("unfixable", Absent::Default, Write::SkipNone),
                field<&T::disputed>("disputed", Absent::Default, Write::SkipNone),
                field<&T::disputed_issue>("disputedIssue", Absent::Default, Write::SkipNone),
                field<&T::reversal>("reversal", Absent::Default, Write::SkipNone),
                field<&T::causes>("causes", Absent::Default, Write::SkipEmpty),
                field<&T::decision>("decision", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_view::BundleReport> {
    using T = studio::loops_view::BundleReport;
    static constexpr std::string_view name = "BundleReport";
    static constexpr auto fields = entries(field<&T::families>("families"), field<&T::tests>("tests"));
};

template <> struct Record<studio::loops_view::BundleSpec> {
    using T = studio::loops_view::BundleSpec;
    static constexpr std::string_view name = "BundleSpec";
    static constexpr auto fields = entries(field<&T::path>("path"), field<&T::source>("source"));
};

template <> struct Record<studio::loops_view::OracleObservations> {
    using T = studio::loops_view::OracleObservations;
    static constexpr std::string_view name = "OracleObservations";
    static constexpr auto fields = entries(field<&T::observations>("observations"));
};

template <> struct Record<studio::loops_view::OracleConfig> {
    using T = studio::loops_view::OracleConfig;
    static constexpr std::string_view name = "OracleConfig";
    static constexpr auto fields = entries(field<&T::path>("path"), field<&T::raw>("raw"));
};

template <> struct Record<studio::loops_view::DefinitionDoc> {
    using T = studio::loops_view::DefinitionDoc;
    static constexpr std::string_view name = "DefinitionDoc";
    static constexpr auto fields = entries(field<&T::definition>("definition"),
                                           field<&T::description>("description", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_view::ObservationDocs> {
    using T = studio::loops_view::ObservationDocs;
    static constexpr std::string_view name = "ObservationDocs";
    static constexpr auto fields =
        entries(field<&T::format>("format"), field<&T::version>("version"), field<&T::observations>("observations"));
};

template <> struct Record<studio::loops_view::FixDiagnosisEntry> {
    using T = studio::loops_view::FixDiagnosisEntry;
    static constexpr std::string_view name = "FixDiagnosis";
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::patch>("patch"), field<&T::explanation>("explanation"),
                field<&T::bugs>("bugs"), field<&T::verified>("verified"), field<&T::intent_checked>("intentChecked"),
                field<&T::intent_unchecked>("intentUnchecked"), field<&T::applied>("applied"));
};

template <> struct Record<studio::loops_view::FixDiagnoses> {
    using T = studio::loops_view::FixDiagnoses;
    static constexpr std::string_view name = "FixDiagnoses";
    static constexpr auto fields = entries(field<&T::diagnoses>("diagnoses"));
};

template <> struct Record<studio::loops_view::FixedFinding> {
    using T = studio::loops_view::FixedFinding;
    static constexpr std::string_view name = "FixedFinding";
    static constexpr auto fields =
        entries(field<&T::subject_key>("subjectKey"), field<&T::issue>("issue"), field<&T::via>("via"),
                field<&T::at>("at"), field<&T::title>("title"), field<&T::test_name>("testName"),
                field<&T::file>("file"), field<&T::subject>("subject"), field<&T::closed>("closed"),
                field<&T::branch>("branch", Absent::Default, Write::SkipNone),
                field<&T::pr>("pr", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_view::TraceEntry> {
    using T = studio::loops_view::TraceEntry;
    static constexpr std::string_view name = "TraceEntry";
    static constexpr auto fields = entries(field<&T::trace>("trace"));
};

template <> struct Record<studio::loops_view::InvariantTraces> {
    using T = studio::loops_view::InvariantTraces;
    static constexpr std::string_view name = "InvariantTraces";
    static constexpr auto fields = entries(field<&T::invariants>("invariants"));
};

template <> struct Record<studio::loops_view::ComponentBundle> {
    using T = studio::loops_view::ComponentBundle;
    static constexpr std::string_view name = "ComponentBundle";
    static constexpr auto fields = entries(
        field<&T::source>("source"), field<&T::report>("report"), field<&T::system_fallback>("systemFallback"),
        field<&T::description>("description"), field<&T::spec>("spec"), field<&T::oracle_config>("oracleConfig"),
        field<&T::observations>("observations"), field<&T::observation_traces>("observationTraces"),
        field<&T::suggestions>("suggestions"), field<&T::fix_diagnoses>("fixDiagnoses"),
        field<&T::fixed_findings>("fixedFindings"), field<&T::unfixed_bugs>("unfixedBugs"),
        field<&T::declared_properties>("declaredProperties"), field<&T::property_docs>("propertyDocs"),
        field<&T::invariants>("invariants"), field<&T::invariant_traces>("invariantTraces"),
        field<&T::coverage>("coverage"), field<&T::coverage_outdated>("coverageOutdated"),
        field<&T::triage_due>("triageDue"), field<&T::proofs_due>("proofsDue"));
};

} // namespace tavix::json
