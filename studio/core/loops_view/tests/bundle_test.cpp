// The component bundle of a rich fixture, its cards, findings, property checks and traces.
#include "studio/core/loops_view/bundle.hpp"

#include "studio/core/loops_view/cards.hpp"
#include "studio/core/loops_view/findings.hpp"
#include "studio/core/loops_view/tests/view_fixture.hpp"
#include "studio/core/loops_view/traces.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::testing {
namespace {

namespace lv = loops_view;
using json::Json;

// Names fx3 as the one fix the working tree holds and passes both fixture texts. Tests that need
// other texts or another set of applied fixes call component_bundle directly.
Json bundle_of(const loop_runner::LoopsView& view, const std::string& key) {
    return lv::component_bundle(view, key, tavix::testing::read_text(testdata("alpha_main.tvx")),
                                tavix::testing::read_text(testdata("triage-tests.patch")), {"fx3"});
}

TEST(Bundle, RichFixtureMatchesItsGoldenFile) {
    expect_golden("alpha_bundle.json", bundle_of(view_file("view.json"), "alpha"));
}

// The bundle's text, byte for byte, of every component of the fixture (and of a key it does
// not know), with the specification and patch texts and without them.
TEST(Bundle, EveryComponentIsWrittenByteForByte) {
    const auto view = view_file("view.json");
    for (const std::string key : {"alpha", "beta", "gamma", "delta", "missing"}) {
        for (const bool with_texts : {true, false}) {
            const std::string name = "bundles/" + key + (with_texts ? "" : "-bare") + ".json";
            // The bare variant drops three things at once: the specification text, the patch text
            // and the set of applied fixes.
            const Json bundle = with_texts ? bundle_of(view, key) : lv::component_bundle(view, key, {}, {}, {});
            const std::string text = json::to_pretty(bundle) + "\n";
            // With the variable set, the files are rewritten and nothing is compared, so such a
            // run passes whatever the bundle holds. The changed files have to be read by hand
            // before they are kept.
            if (std::getenv("TAVIX_UPDATE_GOLDENS")) {
                tavix::testing::write_text(testdata(name), text);
                continue;
            }
            // Comparing the text rather than parsed values makes the order of members, the
            // indentation and the final line feed count as well.
            EXPECT_EQ(tavix::testing::read_text(testdata(name)), text) << name;
        }
    }
}

TEST(Bundle, CardsCarryProofCodeHarmSubjectsAndCausesInOrder) {
    const Json bundle = bundle_of(view_file("view.json"), "alpha");
    const Json& cards = bundle["suggestions"];
    std::vector<std::string> ids;
    for (const auto& card : cards) ids.push_back(card["id"]);
    // The checks below reach the cards by position, so this order ties each index to its finding:
    // cards[2] is i3, cards[7] is i8.
    EXPECT_EQ(ids, (std::vector<std::string>{"i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8"}));

    const Json& first = cards[0];
    EXPECT_EQ(first["outcome"], "bug-reproduced");
    // The code comes from the patch: the test's leading comment and attribute belong to it, and it
    // stops at the closing brace without a line feed.
    EXPECT_EQ(first["proof"]["code"],
              "// A replayed put must keep the total.\n#[test]\nfn replayed_put_keeps_total() {\n"
              "    let mut s = Store::new();\n    s.put(1, 2);\n    assert_eq!(s.total(), 2);\n}");
    EXPECT_FALSE(first["proof"].contains("failure"));
    EXPECT_EQ(first["explanation"]["headline"], "It leaves the state wrong, and it stays wrong.");
    EXPECT_EQ(
        first["explanation"]["steps"][1],
        (Json{{"action", "src/alpha/lib.rs:14"}, {"changes", Json::array()}, {"note", "the second put overwrites"}}));
    // A comparison with nullptr asks for a member that is present and null; a member that must be
    // left out is checked with contains instead. The two cases are different JSON, and the tests
    // keep them apart throughout.
    EXPECT_EQ(first["explanation"]["breaks"], nullptr);
    EXPECT_EQ(first["subject"], (Json{{"kind", "property"}, {"property", "balanced"}}));
    // The proof comes first among the causes and the fixes follow. Each entry carries its kind as
    // a prefix, so a test and a fix cannot be mistaken for one another.
    EXPECT_EQ(first["causes"],
              (Json{"proof:tests/alpha/proof_test.rs::replayed_put_keeps_total", "fix:fx1", "fix:fx3"}));
    EXPECT_EQ(first["seed"], "42");

    const Json& guard = cards[2];
    EXPECT_EQ(guard["subject"], (Json{{"kind", "guard-missing"}, {"name", "put: k != null"}}));
    EXPECT_FALSE(guard.contains("outcome"));
    // A proof can carry a failure text and a null code together: this one has not been run, and
    // the patch holds nothing for it either.
    EXPECT_EQ(guard["proof"]["failure"], std::string(lv::kUnrunProof));
    EXPECT_EQ(guard["proof"]["code"], nullptr);  // the patch adds nothing to that file
    EXPECT_FALSE(guard.contains("explanation")); // an empty walk
    EXPECT_EQ(guard["skip"], "needs a database");
    EXPECT_EQ(guard["obstacle"], "untestable");
    EXPECT_FALSE(guard.contains("seed"));                    // a search basis carries no seed
    EXPECT_EQ(guard["disputed"], "The fix breaks callers."); // not the row naming the finding itself
    EXPECT_EQ(guard["disputedIssue"], "i3-bug");
    EXPECT_EQ(guard["unfixable"], "The guard lives in a vendored crate.");
    EXPECT_EQ(
        guard["reversal"],
        (Json{{"earlier", {{"issue", "i3-old"}, {"summary", "Null keys pass."}}},
              {"proposed", {{"verdict", "model"}, {"reasoning", "Upstream checks."}, {"summary", "Not a bug."}}}}));
    EXPECT_EQ(guard["causes"], (Json{"proof:tests/alpha/null_test.rs::null_key"})); // fx3 covers i3, not a child

    EXPECT_EQ(cards[3]["subject"], (Json{{"kind", "family-drift"}, {"name", "put, get, drain"}}));
    EXPECT_EQ(cards[4]["subject"], (Json{{"kind", "no-subject-here"}, {"name", "no subject here"}}));
    EXPECT_FALSE(cards[4].contains("reversal")); // proposed without earlier
    EXPECT_FALSE(cards[4].contains("causes"));
    EXPECT_EQ(cards[4]["triage"], nullptr);
    EXPECT_EQ(cards[7]["seed"], "7"); // no verdict, still the seed
}

// The last two rows pin the fallback: matching is case-sensitive, so "Crash" gets the general
// sentence, as does an empty harm.
TEST(Cards, OutcomeSentences) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"crash", "It crashes."},
        {"corruption", "It leaves the state wrong, and it stays wrong."},
        {"no-progress", "It stops making progress."},
        {"wrong-result", "It returns a wrong result."},
        {"wrongful-accept", "It lets through what it should stop."},
        {"wrongful-refusal", "It refuses what it should allow."},
        {"Crash", "It does what it should not."},
        {"", "It does what it should not."},
    };
    for (const auto& [harm, sentence] : table) EXPECT_EQ(lv::outcome_sentence(harm), sentence) << harm;
}

TEST(Cards, ProofCodeWithoutPatchOrDeclaration) {
    loop_runner::LoopsView view = view_file("view.json");
    const auto& finding = view.issues["alpha"][0];
    // Without a patch the card still has its proof; only the code in it is missing.
    EXPECT_FALSE(lv::card(finding, std::nullopt).proof->code.has_value());
    // A patch that adds the file but not a test of that name: every added line.
    const std::string patch = "+++ b/tests/alpha/proof_test.rs\n+fn other() {}\n+fn more() {}\n";
    // The leading plus signs are gone, the "+++" header is not taken for an added line, and the
    // lines are joined without a line feed at the end.
    EXPECT_EQ(lv::card(finding, patch).proof->code, "fn other() {}\nfn more() {}");
}

// A default Explanation and a step without a note still write all their members, as null or an
// empty array, so a reader need not test for absence. The change {"x", "1", "2"} shows the order
// name, from, to.
TEST(Cards, ExplanationMembersWithoutValuesAreNull) {
    EXPECT_EQ(lv::to_json(lv::Explanation{}),
              (Json{{"headline", nullptr}, {"steps", Json::array()}, {"breaks", nullptr}}));
    EXPECT_EQ(lv::to_json(lv::ExplainedStep{"a:1", {{"x", "1", "2"}}, std::nullopt}),
              (Json{{"action", "a:1"}, {"changes", {{{"name", "x"}, {"from", "1"}, {"to", "2"}}}}, {"note", nullptr}}));
}

// Among these rows only an invariant changes the kind, to "property"; the others keep the
// finding's own "k-1". A guard joins its action and condition with a colon, a family joins its
// members with commas, and a finding without a subject is named after its kind with the hyphen
// turned into a space: "k-1" gives "k 1".
TEST(Cards, SubjectsOfEveryKind) {
    namespace is = records::issue_subject;
    const std::vector<std::pair<std::optional<records::IssueSubject>, Json>> table = {
        {is::Invariant{"inv"}, Json{{"kind", "property"}, {"property", "inv"}}},
        {is::Observation{"obs"}, Json{{"kind", "k-1"}, {"name", "obs"}}},
        {is::Action{"act"}, Json{{"kind", "k-1"}, {"name", "act"}}},
        {is::Guard{"act", "x > 0"}, Json{{"kind", "k-1"}, {"name", "act: x > 0"}}},
        {is::Family{{"a", "b", "c"}}, Json{{"kind", "k-1"}, {"name", "a, b, c"}}},
        {std::nullopt, Json{{"kind", "k-1"}, {"name", "k 1"}}},
    };
    for (const auto& [subject, expected] : table) {
        records::IssueRow finding;
        finding.id = "f";
        finding.kind = "k-1";
        finding.subject = subject;
        EXPECT_EQ(lv::written(lv::card(finding, std::nullopt).subject), expected);
    }
}

// The parent "nobody" is not in the view, so having a parent at all is enough to keep an issue
// from becoming a card or a finding. It is not promoted when its parent is missing.
TEST(Cards, ParentedIssuesNeverGetCards) {
    loop_runner::LoopsView view;
    records::IssueRow orphan;
    orphan.id = "x";
    orphan.parent = "nobody";
    view.issues["c"] = {orphan};
    EXPECT_TRUE(lv::cards(view, "c", std::nullopt).empty());
    EXPECT_TRUE(lv::findings(view, "c").empty());
}

TEST(Bundle, UnknownKey) {
    // A key the view does not know gives a complete bundle of empty values instead of an error,
    // and the key itself serves as the system's fallback name.
    const Json bundle = lv::component_bundle(view_file("view.json"), "nope", std::nullopt, std::nullopt, {});
    const Json expected{
        {"source", "loops"},
        {"report", {{"families", Json::array()}, {"tests", Json::array()}}},
        {"systemFallback", "nope"},
        {"description", nullptr},
        {"spec", nullptr},
        {"oracleConfig", {{"path", nullptr}, {"raw", {{"observations", Json::array()}}}}},
        {"observations", {{"format", "tavix-observations"}, {"version", 1}, {"observations", nullptr}}},
        {"observationTraces", nullptr},
        {"suggestions", Json::array()},
        {"fixDiagnoses", nullptr},
        {"fixedFindings", Json::array()},
        {"unfixedBugs", 0},
        {"declaredProperties", Json::array()},
        {"propertyDocs", nullptr},
        {"invariants", nullptr},
        {"invariantTraces", nullptr},
        {"coverage", nullptr},
        {"coverageOutdated", nullptr},
        {"triageDue", 0},
        {"proofsDue", 0},
    };
    // The whole object is compared, so a member added to the bundle, or one changed from null to
    // absent, fails here and has to be entered above.
    EXPECT_EQ(bundle, expected);
}

TEST(Bundle, UncheckedSpecAndMissingText) {
    loop_runner::LoopsView view = view_file("view.json");
    // With this checked snapshot the specification no longer counts as checked, which must
    // withdraw the observation results and traces that rest on the check.
    view.specs["alpha"].checked_snapshot = "s1";
    const Json bundle = lv::component_bundle(view, "alpha", std::nullopt, std::nullopt, {});
    EXPECT_EQ(bundle["observationTraces"], nullptr);
    EXPECT_EQ(bundle["propertyDocs"], nullptr);
    EXPECT_EQ(bundle["observations"]["observations"], nullptr);
    // The declared properties are still listed although no specification text was passed in, so
    // they do not depend on it, while propertyDocs does and is null.
    EXPECT_EQ(bundle["declaredProperties"], (Json{"balanced", "bounded", "ordered"}));
    // Unchecked: no "holds" entries, only the violations.
    EXPECT_EQ(bundle["invariants"]["invariants"].size(), 2u);
    EXPECT_FALSE(bundle["invariants"]["invariants"].contains("bounded"));
}

TEST(Bundle, FixDiagnosesAndUnfixedBugs) {
    loop_runner::LoopsView view = view_file("view.json");
    auto diagnoses = lv::fix_diagnoses(view.fixes["alpha"], view.issues["alpha"], {"fx1"});
    ASSERT_EQ(diagnoses.size(), 2u);
    // Bugs are reported by their parent finding. fx1 covers i1-bug and i1-bug2, which both belong
    // to i1, so i1 stands there twice: the list is not freed of duplicates. The set {"fx1"} passed
    // in is what makes the first entry applied and the second not.
    EXPECT_EQ(diagnoses[0].bugs, (std::vector<std::string>{"i1", "i1"}));
    EXPECT_TRUE(diagnoses[0].applied);
    EXPECT_EQ(diagnoses[1].bugs, (std::vector<std::string>{"i1"})); // "nobody" and the parentless i3 add nothing
    EXPECT_FALSE(diagnoses[1].applied);

    // i1-bug and i1-bug2 are covered by fx1, i3-bug is unfixable: nothing is left.
    EXPECT_EQ(lv::unfixed_bugs(view, "alpha"), 0u);
    // From here on the steps build on one another in the same view. Switching off these two fixes
    // uncovers i1-bug and i1-bug2, so the count goes from 0 to 2; it rises to 3 only when i3-bug
    // has lost both its unfixable and its disputed row.
    view.fixes["alpha"].fixes[0].active = false;
    view.fixes["alpha"].fixes[2].active = false;
    EXPECT_EQ(lv::unfixed_bugs(view, "alpha"), 2u); // the inactive unfixable row does not count
    view.fixes["alpha"].unfixable[0].active = false;
    EXPECT_EQ(lv::unfixed_bugs(view, "alpha"), 2u); // i3-bug is still named by an active disputed row
    view.fixes["alpha"].disputed[1].active = false;
    EXPECT_EQ(lv::unfixed_bugs(view, "alpha"), 3u);
    // With no active fix left, the member is null and not an empty array.
    for (auto& fix : view.fixes["alpha"].fixes) fix.active = false;
    const Json bundle = lv::component_bundle(view, "alpha", std::nullopt, std::nullopt, {});
    EXPECT_EQ(bundle["fixDiagnoses"], nullptr);
}

TEST(Bundle, FixedFindingsAndIsFixed) {
    const loop_runner::LoopsView view = view_file("view.json");
    std::vector<Json> fixed;
    // The findings are compared in their written form, so the second one shows that a missing
    // subject, test name or time comes out as null.
    for (const auto& finding : lv::fixed_findings(view, "alpha")) fixed.push_back(lv::written(finding));
    ASSERT_EQ(fixed.size(), 2u);
    EXPECT_EQ(fixed[0]["subject"], (Json{{"kind", "property"}, {"property", "bounded"}}));
    EXPECT_EQ(fixed[1]["subject"], nullptr);
    EXPECT_EQ(fixed[1]["testName"], nullptr);
    EXPECT_EQ(fixed[1]["at"], nullptr);
    EXPECT_TRUE(lv::is_fixed(view, "alpha", "i10-bug")); // not closed, still fixed
    // The id has to match as it stands: a fixed i10-bug does not make i10 fixed.
    EXPECT_FALSE(lv::is_fixed(view, "alpha", "i10"));
}

// The fixture holds more than one trace for "balanced" with seed 42. The bundle and the single
// lookup must choose the same one, or the page would show one trace and explain another. Other
// seeds of the property keep their own entries.
TEST(BundleTraces, SameInvariantAndSeedPickTheLaterTraceEverywhere) {
    const loop_runner::LoopsView view = view_file("view.json");
    const Json bundle = lv::component_bundle(view, "alpha", std::nullopt, std::nullopt, {});
    const Json later{{"states", {"second"}}};
    EXPECT_EQ(bundle["invariantTraces"]["invariants"]["balanced"]["42"]["trace"], later);
    EXPECT_EQ(lv::invariant_trace(view, "alpha", "balanced", "42"), later);
    EXPECT_EQ(bundle["invariantTraces"]["invariants"]["balanced"]["7"]["trace"], (Json{{"states", {"other seed"}}}));
    // A seed without a trace yields none; the lookup does not fall back to another seed of the
    // same property.
    EXPECT_EQ(lv::invariant_trace(view, "alpha", "balanced", "8"), std::nullopt);
    EXPECT_FALSE(bundle["invariantTraces"]["invariants"].contains("ordered")); // a search, no seed
}

TEST(BundleTraces, ObservationTraceOnlyFromTheCheckedSpec) {
    loop_runner::LoopsView view = view_file("view.json");
    EXPECT_EQ(lv::observation_trace(view, "alpha", "drained"), (Json{{"states", {{{"n", 0}}, {{"n", 1}}}}}));
    EXPECT_EQ(lv::observation_trace(view, "alpha", "other"), std::nullopt);
    // The trace itself is still in the view; clearing the checked snapshot alone is enough to
    // withhold it.
    view.specs["alpha"].checked_snapshot.reset();
    EXPECT_EQ(lv::observation_trace(view, "alpha", "drained"), std::nullopt);
}

TEST(BundleTraces, UnexpectedFindings) {
    const loop_runner::LoopsView view = view_file("view.json");
    // Without a key, the components are gone through in the view's order. gamma belongs to the
    // fixture but is not listed, so a component has to qualify to appear.
    const Json all = lv::written(lv::unexpected_findings(view, std::nullopt));
    std::vector<std::string> keys;
    for (const auto& entry : all["components"]) keys.push_back(entry["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "beta", "delta"}));
    EXPECT_EQ(all["components"][0]["name"], "Alpha store");
    // The nested bundle is the plain one, built without texts and with no fix marked as applied.
    EXPECT_EQ(all["components"][0]["bundle"], lv::component_bundle(view, "alpha", std::nullopt, std::nullopt, {}));
    // An unknown key gives an empty list, not an error.
    EXPECT_EQ(lv::written(lv::unexpected_findings(view, "nope")), (Json{{"components", Json::array()}}));
}

// One row of the table below. The snapshot is the one the finding was made on, to be compared with
// the specification's "now"; trace_basis chooses between a recorded trace and a search; closed_fix
// sets the closed flag of the finding's fixed-bug row.
struct MisbehaviourCase {
    const char* name;
    const char* kind;
    std::optional<std::string> verdict;
    std::optional<std::string> snapshot;
    bool trace_basis;
    bool closed_fix;
    bool expected;
};

TEST(BundleFindings, MisbehavesTable) {
    // Two ways lead to true. A product-bug verdict counts whatever the snapshot, unless its fix is
    // closed. Without that verdict, a violation counts when it comes from a trace of the current
    // snapshot and is not judged model, benign, harness or out-of-scope; "unclear" excuses
    // nothing. Each false row breaks one of these conditions.
    const std::vector<MisbehaviourCase> cases = {
        {"product bug of an older snapshot", "x", "product-bug", "old", false, false, true},
        {"current violation without verdict", "invariant-violated", {}, "now", true, false, true},
        {"current violation judged otherwise", "invariant-violated", "unclear", "now", true, false, true},
        {"current violation judged model", "invariant-violated", "model", "now", true, false, false},
        {"current violation judged benign", "invariant-violated", "benign", "now", true, false, false},
        {"current violation judged harness", "invariant-violated", "harness", "now", true, false, false},
        {"current violation judged out of scope", "invariant-violated", "out-of-scope", "now", true, false, false},
        {"older violation", "invariant-violated", {}, "old", true, false, false},
        {"older violation judged product bug", "invariant-violated", "product-bug", "old", true, false, true},
        {"current violation from a search", "invariant-violated", {}, "now", false, false, false},
        {"product bug with a closed fix", "x", "product-bug", "now", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loop_runner::LoopsView view;
        records::SpecRow<Json> spec;
        // This is the current snapshot: findings made on "now" match it and those made on "old" do
        // not.
        spec.spec_snapshot = "now";
        view.specs["k"] = spec;
        records::IssueRow issue;
        issue.id = "f";
        issue.kind = c.kind;
        issue.spec_snapshot = c.snapshot;
        if (c.trace_basis)
            issue.basis = records::issue_basis::ModelTrace{"1", 3};
        else
            issue.basis = records::issue_basis::ModelSearch{10, 3};
        if (c.verdict) issue.verdict = records::IssueVerdict{*c.verdict, "", "", std::nullopt};
        view.issues["k"] = {issue};
        // The row is there in every case, so the true rows also show that a fixed-bug row that is
        // not closed does not hide the finding.
        records::FixedBugRow fixed;
        fixed.finding = "f";
        fixed.closed = c.closed_fix;
        view.fixed_bugs["k"] = {fixed};
        EXPECT_EQ(lv::misbehaves(view, "k", [](const records::IssueRow&) { return true; }), c.expected);
        // The predicate selects which findings are considered. With one that rejects all of them,
        // even the true rows must give false.
        EXPECT_FALSE(lv::misbehaves(view, "k", [](const records::IssueRow&) { return false; }));
    }
}

} // namespace
} // namespace tavix::studio::testing
