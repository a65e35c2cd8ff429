/*
 * Checks how dashboard pages, component summaries and issue briefs are read, how a page counts its
 * issues, and how card rows are written. The read types keep a small part of the input: a page
 * keeps its components, a component its issues and an issue its id, and other keys are dropped.
 * The types nest, so one brief without an id fails the whole page.
 */
#include "studio/wire/records/cards.hpp"
#include "studio/wire/records/reads.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::records {
namespace {

using namespace tavix::testing::records;
using reads::ComponentReadSummary;
using reads::IssueBrief;
using reads::ProjectDashboardPage;

TEST(ReadPages, Dashboard) {
    // Array forms nest too: in [[{"issues":[["a"]]}]] the outer array is the page, the next its
    // component list, and ["a"] a brief with the id a. A surplus element is counted in a parsed
    // value but met as trailing characters in text.
    check_table<ProjectDashboardPage>({
        {R"({"components":[]})", R"(ok {"components":[]})"},
        {R"({"components":[{"issues":[]}],"runs":[{"id":1}],"unmatchedPaths":["x"],"nextCursor":"c2"})",
         R"(ok {"components":[{"issues":[]}]})"},
        {R"({})", "missing field `components`"},
        {R"({"components":null})", "invalid type: null, expected a sequence"},
        {R"([])", "invalid length 0, expected struct ProjectDashboardPage with 1 element"},
        {R"([[],1])", "invalid length 2, expected fewer elements in array", "trailing characters"},
        {R"([[{"issues":[["a"]]}]])", R"(ok {"components":[{"issues":[{"id":"a"}]}]})"},
        {R"("page")", R"(invalid type: string "page", expected struct ProjectDashboardPage)"},
        {R"({"components":[{"issues":[{"kind":"k"}]}]})", "missing field `id`"},
    });
}

TEST(ReadPages, ComponentSummary) {
    check_table<ComponentReadSummary>({
        {R"({"component":{"key":"k"},"model":null,"issues":[{"id":"i","kind":"k","verdict":null,"summary":"s"}],)"
         R"("coverage":{"mapped":true},"fixedBugs":2})",
         R"(ok {"issues":[{"id":"i"}]})"},
        // Briefs may come in array form too.
        {R"([[["a"],{"id":"b"}]])", R"(ok {"issues":[{"id":"a"},{"id":"b"}]})"},
        {R"([])", "invalid length 0, expected struct ComponentReadSummary with 1 element"},
        {R"([[],[]])", "invalid length 2, expected fewer elements in array", "trailing characters"},
        {R"({})", "missing field `issues`"},
        {R"({"issues":[{"id":5}]})", "invalid type: integer `5`, expected a string"},
        {R"({"issues":[{"id":"a"},{}]})", "missing field `id`"},
    });
    check_table<IssueBrief>({
        {R"([])", "invalid length 0, expected struct IssueBrief with 1 element"},
        {R"(null)", "invalid type: null, expected struct IssueBrief"},
    });
}

TEST(ReadPages, IssueCount) {
    auto page = json::from_text<ProjectDashboardPage>(
        R"({"components":[{"issues":[]},{"issues":[{"id":"a"},{"id":"b"}]},{"issues":[{"id":"a"}]}]})");
    ASSERT_TRUE(page);
    // The sum is 0 + 2 + 1. The id a stands under two components and counts twice, so this is not
    // a number of distinct issues.
    EXPECT_EQ(page->issues(), 3u);
    EXPECT_EQ(ProjectDashboardPage{}.issues(), 0u);
}

TEST(CardRecords, Writing) {
    // A card row writes its empty id and null card, unlike an issue row, which omits empty
    // optionals.
    CardRow hazard{.component = "c", .kind = CardKind::Hazard, .id = "", .card = nullptr};
    EXPECT_EQ(written(hazard), R"({"card":null,"component":"c","id":"","kind":"hazard"})");
    CardRow goal{.component = "c", .kind = CardKind::Goal, .id = "g1", .card = json::Json{{"text", "t"}}};
    EXPECT_EQ(written(goal), R"({"card":{"text":"t"},"component":"c","id":"g1","kind":"goal"})");
    EXPECT_EQ(written(std::vector<CardRow>{goal, hazard}),
              R"([{"card":{"text":"t"},"component":"c","id":"g1","kind":"goal"},)"
              R"({"card":null,"component":"c","id":"","kind":"hazard"}])");
    EXPECT_EQ(written(std::vector<CardRow>{}), "[]");
    expect_round_trip(goal, "goal card");
}

} // namespace
} // namespace tavix::studio::records
