// Run pages: every page within its budget, every unit on exactly one page, large results cut
// into slices that join back to the original JSON text, and cursors that fit only their call.
#include "studio/core/mcp/run_pages/page_records.hpp"
#include "studio/core/mcp/run_pages/run_pages.hpp"
#include "studio/core/mcp/runs/store.hpp"

#include "common/crypto/crypto.hpp"
#include "common/json/codec.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

namespace tavix::studio::mcp::run_pages_test {
namespace {

using namespace tavix::studio::mcp::run_pages;
using tavix::json::Json;

// The records and the calls share this path, so a cursor from one page fits the next call; the
// cursor test passes "/elsewhere" instead to get the refusal.
const std::filesystem::path kProject = "/home/u/repo";

// `of` gets a copy, so a caller can take a fresh view of the same JSON for each page. When the run
// does not read, the failure is recorded with its message and an empty view is returned, so the
// caller goes on without touching an absent value.
RunView view_of(const Json& value) {
    auto view = RunView::of(value);
    EXPECT_TRUE(view) << view.error().message;
    return view ? std::move(*view) : RunView{};
}

// Text mixing ASCII, two-, three- and four-byte characters and characters JSON escapes.
std::string random_text(std::mt19937& rng, std::size_t length) {
    static const char* pieces[] = {"a", "Z", "0", " ", "é", "ß", "€", "中", "文", "😀", "\"", "\\", "\n", "\t", "ü"};
    // Both bounds of this distribution are included, hence the minus one. The length counts bytes
    // and a whole piece is appended while the text is short of it, so the result can run up to
    // three bytes over: at 39 of 40 bytes a four-byte character ends it at 43.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::string out;
    while (out.size() < length) out += pieces[pick(rng)];
    return out;
}

// Before escaping, the summary takes up to about 30'000 bytes and each of at most four items about
// 3'750. Results therefore range from a few bytes to well over a page of 16'384, so both the whole
// and the sliced form come up.
Json random_result(std::mt19937& rng) {
    std::uniform_int_distribution<std::size_t> size(0, 30'000);
    std::uniform_int_distribution<int> items(0, 4);
    Json result{{"summary", random_text(rng, size(rng))}, {"items", Json::array()}};
    for (int i = items(rng); i > 0; --i) result["items"].push_back(Json{{"text", random_text(rng, size(rng) / 8)}});
    return result;
}

// Every draw comes from the passed generator, so with the same standard library a seed gives the
// same run again and a failure can be repeated.
runs::RunRecord random_run(std::mt19937& rng) {
    runs::RunRecord r;
    r.tool = "run_workflow";
    r.project = kProject;
    r.created_at = 1000;
    r.project_scope = runs::ScopeRecord::queued_with("Preparing project");
    r.project_scope->status = runs::ScopeStatus::Completed;
    std::uniform_int_distribution<int> count(1, 6);
    std::uniform_int_distribution<int> coin(0, 3);
    for (int i = count(rng); i > 0; --i) {
        runs::ScopeRecord s = runs::ScopeRecord::queued_with(random_text(rng, 40));
        s.status = runs::ScopeStatus::Completed;
        // The result and the error are separate draws, three in four and one in four, so a scope
        // can hold both, either or neither.
        if (coin(rng) != 0) s.result = random_result(rng);
        if (coin(rng) == 0) {
            s.status = runs::ScopeStatus::Failed;
            s.error = Json{{"text", random_text(rng, 12'000)}};
        }
        // The number, a single digit from 1 to 6, keeps the names apart whatever the random tail
        // is; without it emplace could silently drop a second scope of the same name. The tail can
        // also put multi-byte and escaped characters into a name.
        r.components.emplace("c" + std::to_string(i) + random_text(rng, 3), std::move(s));
    }
    return r;
}

struct Read {
    std::vector<Json> pages;
    std::map<std::string, std::string> result_text; // component -> joined text or whole result
    std::map<std::string, std::string> error_text;
};

// Reads as a client would: first without a cursor, then with the `nextCursor` of the page before,
// until a page has none. The view is built anew for each page, since `run_page` takes it by value
// and nothing but the cursor links two calls.
Read read_all(const Json& value, std::uint64_t budget) {
    Read out;
    std::optional<std::string> cursor;
    // A cursor that does not advance would loop for ever; the bound turns that into a test
    // failure.
    for (int guard = 0; guard < 10'000; ++guard) {
        auto page = run_page(view_of(value), kProject, cursor, budget);
        EXPECT_TRUE(page) << page.error().message;
        if (!page) return out;
        out.pages.push_back(*page);
        for (const auto& c : (*page)["components"]) {
            const std::string name = c["component"].get<std::string>();
            // A result comes whole as `result` or in slices as `resultText`. The whole one is
            // turned into compact text so that both forms compare with the same string, and
            // appending makes a repeated unit show up as doubled text. A null leaves no entry,
            // which the check for scopes without a result relies on.
            if (c.contains("result") && !c["result"].is_null())
                out.result_text[name] += tavix::json::to_compact(c["result"]);
            if (c.contains("resultText")) out.result_text[name] += c["resultText"].get<std::string>();
            if (c.contains("error") && !c["error"].is_null())
                out.error_text[name] += tavix::json::to_compact(c["error"]);
            if (c.contains("errorText")) out.error_text[name] += c["errorText"].get<std::string>();
        }
        if (!page->contains("nextCursor")) return out;
        cursor = (*page)["nextCursor"].get<std::string>();
    }
    ADD_FAILURE() << "paging did not end";
    return out;
}

TEST(RunPages, RandomResultsJoinBackWithinTheBudget) {
    for (std::uint64_t budget : {16'384u, 32'768u}) {
        for (unsigned seed = 1; seed <= 25; ++seed) {
            std::mt19937 rng(seed);
            const runs::RunRecord record = random_run(rng);
            const Json value = record.value("run-1");
            const Read read = read_all(value, budget);
            for (const auto& page : read.pages) {
                // The size is that of the whole page: head, units and cursor together.
                EXPECT_LE(tavix::json::to_compact(page).size(), budget) << "seed " << seed;
                EXPECT_EQ(page["runId"], "run-1");
                EXPECT_EQ(page["status"], value["status"]);
                EXPECT_TRUE(page.contains("counts"));
            }
            for (const auto& [name, scope] : record.components) {
                if (scope.result) {
                    // Equal bytes show that no slice was lost, repeated or put out of order. `at`
                    // throws when no page held a result for the component, which fails the test as
                    // well.
                    EXPECT_EQ(read.result_text.at(name), tavix::json::to_compact(*scope.result))
                        << "seed " << seed << " component " << name;
                } else {
                    EXPECT_FALSE(read.result_text.contains(name));
                }
                if (scope.error) {
                    EXPECT_EQ(read.error_text.at(name), tavix::json::to_compact(*scope.error));
                }
            }
        }
    }
}

// A page read as its record and written again gives the same bytes: the record describes
// every member the pages hold.
template <typename Page> void expect_record_bytes(const Json& page) {
    // A member the record does not describe is either refused here or missing from the second
    // text, so pages and descriptions cannot drift apart unnoticed. ASSERT needs a function
    // returning void and leaves just this helper; the calling test goes on.
    auto record = tavix::json::from_json<Page>(page);
    ASSERT_TRUE(record) << record.error().message << " in " << tavix::json::to_compact(page).substr(0, 400);
    auto written = tavix::json::to_json(*record);
    ASSERT_TRUE(written);
    EXPECT_EQ(tavix::json::to_compact(*written), tavix::json::to_compact(page));
}

TEST(RunPages, PagesAreTheirRecordsByteForByte) {
    for (unsigned seed = 1; seed <= 10; ++seed) {
        std::mt19937 rng(seed);
        runs::RunRecord record = random_run(rng);
        // Seeds 3, 6 and 9 add members `random_run` leaves unset: folders gone without, a retry
        // and a step. The second folder's last list is empty, so that form is read back too.
        if (seed % 3 == 0) {
            record.unanswered.push_back(loops_wire::Unanswered{"/home/u/.cache", {"read x"}, {{"l", "s"}}});
            record.unanswered.push_back(loops_wire::Unanswered{"/srv", {"list /srv"}, {}});
            record.retried_by = "run-9";
            record.components.begin()->second.step =
                Json{{"kind", "attempt"}, {"loop", "checker"}, {"scope", "cart"}, {"attempt", 1}, {"of", 3}};
        }
        for (const auto& page : read_all(record.value("run-1"), 16'384).pages) expect_record_bytes<RunPage>(page);
    }
    std::vector<RunView> views;
    for (int i = 1; i <= 12; ++i) {
        runs::RunRecord r;
        r.tool = "run_stage";
        r.project = kProject;
        r.created_at = 100 + i;
        r.components.emplace("cart", runs::ScopeRecord::queued_with(std::string(300, 'x')));
        views.push_back(view_of(r.summary_value("run-" + std::to_string(i))));
    }
    std::optional<std::string> cursor;
    for (int guard = 0; guard < 100; ++guard) {
        // `answer` takes the views by value, so each call gets the full list again and the cursor
        // alone decides where its page starts.
        auto page = answer(Tool::ReadProjectRuns, views, kProject, cursor, 2'000);
        ASSERT_TRUE(page);
        expect_record_bytes<ProjectRunsPage>(*page);
        if (!page->contains("nextCursor")) break;
        cursor = (*page)["nextCursor"].get<std::string>();
    }
    auto empty = answer(Tool::ReadProjectRuns, {}, kProject, std::nullopt, 2'000);
    ASSERT_TRUE(empty);
    expect_record_bytes<ProjectRunsPage>(*empty);
}

// Fixed runs with every member a page can hold: a cut project scope and cut components
// (results with multi-byte and escaped characters), a failed scope with its failures, paused
// and cancelled scopes, folders gone without, the continuation and a retry.
std::string outcome_text(std::size_t length) {
    // The text is the same on each call, as the golden needs. Whole pieces are appended until the
    // length is reached, so it can be passed: for 20, pieces of 12, 7 and 7 bytes give 26. The
    // first and then every fifth piece holds a quote, a backslash and a newline, which JSON writes
    // as two bytes each.
    std::string out;
    for (std::size_t i = 0; out.size() < length; ++i)
        out += i % 5 == 0 ? "é€😀\"\\\n" : "line " + std::to_string(i) + " ";
    return out;
}

// Nothing here is random: the golden holds bytes made from these values, so changing a number or a
// text means writing the golden again.
runs::RunRecord paused_run() {
    runs::RunRecord r;
    r.tool = "run_workflow";
    r.project = kProject;
    r.created_at = 1700;
    r.args = Json{{"components", Json::array({"auth", "cart", "pay", "ship"})}};
    r.project_scope = runs::ScopeRecord::queued_with("Preparing project");
    r.project_scope->status = runs::ScopeStatus::Completed;
    r.project_scope->started_at = 1701;
    r.project_scope->result = Json{{"summary", outcome_text(700)}, {"skipped", Json::array()}};
    runs::ScopeRecord cart = runs::ScopeRecord::queued_with("Checked");
    cart.status = runs::ScopeStatus::Completed;
    cart.started_at = 1710;
    cart.step = Json{{"kind", "attempt"}, {"loop", "checker"}, {"scope", "cart"}, {"attempt", 2}, {"of", 3}};
    cart.result = Json{{"text", outcome_text(900)}, {"items", Json::array({1, 2.5, nullptr, true})}};
    r.components.emplace("cart", std::move(cart));
    runs::ScopeRecord pay = runs::ScopeRecord::queued_with("Checking failed");
    pay.status = runs::ScopeStatus::Failed;
    pay.started_at = 1711;
    pay.error = Json{{"text", outcome_text(500)}};
    pay.failures.push_back(
        runs::StepFailure{"checker", loops_wire::FailureClass::ToolFailed, loops_wire::FailureReason::ProviderError});
    // A failure that names just its loop. The record of `StepFailure` skips `failureClass` when it
    // is empty and gives `reason` no such option, so this entry has a different shape from the one
    // before.
    pay.failures.push_back(runs::StepFailure{"triage", std::nullopt, std::nullopt});
    pay.failure_class = loops_wire::FailureClass::ToolFailed;
    r.components.emplace("pay", std::move(pay));
    runs::ScopeRecord ship = runs::ScopeRecord::queued_with("Waiting");
    ship.status = runs::ScopeStatus::Paused;
    ship.ended_by = runs::CancelledBy::Slept;
    r.components.emplace("ship", std::move(ship));
    runs::ScopeRecord auth = runs::ScopeRecord::queued_with("Checked");
    auth.status = runs::ScopeStatus::Completed;
    // Eleven bytes of JSON, too small to be worth cutting: a whole `result` beside the long ones
    // of the project scope and cart.
    auth.result = Json{{"ok", true}};
    r.components.emplace("auth", std::move(auth));
    r.unanswered.push_back(loops_wire::Unanswered{"/home/u/.cache", {"read /home/u/.cache/x"}, {{"checker", "cart"}}});
    r.unanswered.push_back(loops_wire::Unanswered{"/srv/data", {"list /srv/data", "read /srv/data/y"}, {}});
    return r;
}

// Created at 1600 against 1700 for `paused_run`, so the project list puts it later. It sets the
// members the other run leaves out: `continues`, `retried_by` and a scope ended by a person.
runs::RunRecord cancelled_run() {
    runs::RunRecord r;
    r.tool = "run_stage";
    r.project = kProject;
    r.created_at = 1600;
    r.continues = std::vector<std::string>{"run-0"};
    r.retried_by = "run-9";
    runs::ScopeRecord cart = runs::ScopeRecord::queued_with("Stopped");
    cart.status = runs::ScopeStatus::Cancelled;
    cart.ended_by = runs::CancelledBy::Person;
    cart.error = Json{{"text", "stopped by the person"}};
    r.components.emplace("cart", std::move(cart));
    return r;
}

// `with_retried_by` takes the whole collection of runs, so the record is put into one first; the
// reference stays good because `all` lives to the end of the function. `full` is true for the
// `read_run` pages and false for the project list.
Json value_of(runs::RunRecord (*make)(), const std::string& id, bool full) {
    runs::Runs all;
    const runs::RunRecord& record = all.emplace(id, make()).first->second;
    return runs::with_retried_by(all, id, record.value(id, full));
}

// Every page of a read, one line each, cursors included.
void read_pages(std::string& out, const std::string& label,
                const std::function<std::expected<Json, ToolError>(const std::optional<std::string>&)>& read) {
    std::optional<std::string> cursor;
    for (int guard = 0; guard < 1000; ++guard) {
        auto page = read(cursor);
        ASSERT_TRUE(page) << page.error().message;
        // Compact JSON escapes line breaks inside strings, so each page stays on one line and a
        // difference in the golden points to one page.
        out += label + " " + tavix::json::to_compact(*page) + "\n";
        if (!page->contains("nextCursor")) return;
        cursor = (*page)["nextCursor"].get<std::string>();
    }
    ADD_FAILURE() << "paging did not end";
}

// The pages' bytes, their cut into slices and their cursors, as the tools answer them.
TEST(RunPages, PagesEqualTheirGolden) {
    std::string pages;
    // The same runs are read at two budgets because the cuts, and with them the cursors, depend on
    // the budget.
    for (std::uint64_t budget : {1'200u, 4'000u}) {
        for (const auto& [id, make] : {std::pair{"run-2", &paused_run}, std::pair{"run-1", &cancelled_run}}) {
            const Json value = value_of(make, id, true);
            read_pages(pages, "read_run " + std::string(id) + " " + std::to_string(budget),
                       [&](const std::optional<std::string>& cursor) {
                           return run_page(view_of(value), kProject, cursor, budget);
                       });
        }
    }
    std::vector<RunView> views;
    views.push_back(view_of(value_of(&paused_run, "run-2", false)));
    views.push_back(view_of(value_of(&cancelled_run, "run-1", false)));
    for (int i = 3; i <= 8; ++i) {
        runs::RunRecord r;
        r.tool = "run_stage";
        r.project = kProject;
        // Three creation times for six runs make ties that the run id must settle. Newest first,
        // the list is run-2 (1700), run-5 and run-8 (1652), run-4 and run-7 (1651), run-3 and
        // run-6 (1650), then run-1 (1600).
        r.created_at = 1650 + (i % 3);
        r.components.emplace("cart", runs::ScopeRecord::queued_with("Queued " + std::to_string(i)));
        views.push_back(view_of(r.summary_value("run-" + std::to_string(i))));
    }
    read_pages(pages, "read_project_runs 900", [&](const std::optional<std::string>& cursor) {
        return answer(Tool::ReadProjectRuns, views, kProject, cursor, 900);
    });

    const std::string path = std::string(TAVIX_RUN_PAGES_TESTDATA) + "/pages.txt";
    // With the variable set, even to an empty value, the golden is overwritten and then compared
    // with itself, so such a run proves nothing about the pages. The temporary stream is closed at
    // the end of this statement, before the file is opened for reading; binary mode keeps the line
    // ends as written.
    if (std::getenv("TAVIX_UPDATE_GOLDENS")) std::ofstream(path, std::ios::binary) << pages;
    // A golden that cannot be opened reads as empty text and so fails the comparison.
    std::ifstream in(path, std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(golden.str(), pages);
}

// A run the page records cannot hold is refused, naming what did not read, instead of paged
// as whatever it holds.
TEST(RunPages, ARunThatIsNoPageIsRefused) {
    runs::RunRecord record;
    record.tool = "run_stage";
    record.project = kProject;
    record.components.emplace("cart", runs::ScopeRecord::queued_with("Queued"));
    Json value = record.value("run-1");
    // The unchanged value must read first; that ties the refusal below to the one status replaced,
    // a word missing from the `ScopeStatus` table.
    ASSERT_TRUE(RunView::of(value));
    value["components"][0]["status"] = "lost";
    auto view = RunView::of(value);
    ASSERT_FALSE(view);
    // `rfind` from position 0 tests for a prefix, so the message may go on after the variant.
    EXPECT_EQ(view.error().tagged().rfind("[other] the run cannot be read as a page: unknown variant `lost`", 0), 0u)
        << view.error().tagged();
}

TEST(RunPages, SlicesEndOnCharacterBoundaries) {
    // With two bytes to a slice, "a" stays alone because "é" would make three, "é" fills a slice
    // exactly, and the three-byte "€" goes alone although it is over the size.
    EXPECT_EQ(chunks("aé€", 2), (std::vector<std::string>{"a", "é", "€"}));
    EXPECT_EQ(chunks("😀x", 1), (std::vector<std::string>{"😀", "x"}));
    // An empty text gives no slices, not one empty slice.
    EXPECT_EQ(chunks("", 4), std::vector<std::string>{});
    std::mt19937 rng(7);
    const std::string text = random_text(rng, 5000);
    std::string joined;
    // 97 is more than the longest character's four bytes, so the exception for a long character
    // does not apply and each slice must keep to the size.
    for (const auto& c : chunks(text, 97)) {
        EXPECT_LE(c.size(), 97u);
        EXPECT_TRUE(Json(c).is_string());
        joined += c;
    }
    EXPECT_EQ(joined, text);
}

TEST(RunPages, AProjectWithoutRunsAnswersAnEmptyList) {
    auto page = answer(Tool::ReadProjectRuns, {}, kProject, std::nullopt, 32'768);
    ASSERT_TRUE(page);
    EXPECT_EQ(tavix::json::to_compact(*page), R"({"runs":[]})");
}

TEST(RunPages, ProjectRunsAreNewestFirstAndEachOnce) {
    std::vector<RunView> views;
    for (int i = 1; i <= 40; ++i) {
        runs::RunRecord r;
        r.tool = "run_stage";
        r.project = kProject;
        // Forty runs share seven creation times (1, 8, 15, 22, 29 and 36 all get 101), so much of
        // the order rests on the run id.
        r.created_at = 100 + (i % 7);
        runs::ScopeRecord s = runs::ScopeRecord::queued_with(std::string(300, 'x'));
        r.components.emplace("cart", std::move(s));
        views.push_back(view_of(r.summary_value("run-" + std::to_string(i))));
    }
    std::vector<std::string> seen;
    std::optional<std::string> cursor;
    for (;;) {
        auto page = answer(Tool::ReadProjectRuns, views, kProject, cursor, 2'000);
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_LE(tavix::json::to_compact(*page).size(), 2'000u);
        // Each run has one component, so a run counts on the page that shows that component;
        // showing it twice would lift the total over 40.
        for (const auto& run : (*page)["runs"])
            if (!run["components"].empty()) seen.push_back(run["runId"].get<std::string>());
        if (!page->contains("nextCursor")) break;
        cursor = (*page)["nextCursor"].get<std::string>();
    }
    // Checked before the loop, which uses the positions of `seen` to index `sorted` and would run
    // past its end with more than 40.
    ASSERT_EQ(seen.size(), 40u);
    std::vector<RunView> sorted = views;
    std::sort(sorted.begin(), sorted.end(), before);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], sorted[i].run_id);
}

TEST(RunPages, ACursorFitsOnlyItsToolProjectRunAndCut) {
    // The fixed seed makes each call give the same record, so `changed` below differs from
    // `record` in the one result it replaces.
    auto make = [] {
        std::mt19937 rng(3);
        runs::RunRecord record = random_run(rng);
        for (auto& [name, scope] : record.components) {
            scope.status = runs::ScopeStatus::Completed;
            // 40'000 bytes cannot fit a page of 16'384, so the first page ends inside a cut scope,
            // the position the last check needs.
            scope.result = Json{{"text", std::string(40'000, 'r')}};
        }
        return record;
    };
    const runs::RunRecord record = make();
    const Json value = record.value("run-1");
    auto first = run_page(view_of(value), kProject, std::nullopt, 16'384);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->contains("nextCursor"));
    const std::string cursor = (*first)["nextCursor"].get<std::string>();

    // Each of these calls changes one thing and keeps the rest: here the same run and project go
    // to the other tool. The tag tells a readable cursor of another call, `rejected`, from one
    // that cannot be read, `malformed`.
    auto other_tool = answer(Tool::ReadProjectRuns, {view_of(value)}, kProject, cursor, 16'384);
    ASSERT_FALSE(other_tool);
    EXPECT_EQ(other_tool.error().tagged(), "[rejected] the cursor belongs to read_run, not read_project_runs; call "
                                           "read_project_runs again without cursor");
    auto other_project = run_page(view_of(value), "/elsewhere", cursor, 16'384);
    ASSERT_FALSE(other_project);
    EXPECT_EQ(other_project.error().message,
              "the cursor belongs to another project; call read_run again without cursor");
    auto other_run = run_page(view_of(record.value("run-2")), kProject, cursor, 16'384);
    ASSERT_FALSE(other_run);
    EXPECT_EQ(other_run.error().message, "the cursor belongs to another run; call read_run again without cursor");
    auto garbled = run_page(view_of(value), kProject, cursor + "A", 16'384);
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error().tagged(), "[malformed] the cursor is malformed; call read_run again without cursor");

    // The scope being cut changed between the pages.
    runs::RunRecord changed = make();
    // The new text is as long as the old one, so the size gives nothing away and the change has to
    // be noticed by content.
    changed.components.begin()->second.result = Json{{"text", std::string(40'000, 's')}};
    auto stale = run_page(view_of(changed.value("run-1")), kProject, cursor, 16'384);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message, "a scope this read was cutting changed; call read_run again without cursor");
}

TEST(RunPages, OnlyTheCanonicalSpellingOfACursorIsRead) {
    runs::RunRecord record;
    record.tool = "run_stage";
    record.project = kProject;
    // Thirty scopes with 200 bytes of text each make 6'000 bytes against a budget of 2'000, so the
    // first page has the `nextCursor` that is read below without a check.
    for (int i = 0; i < 30; ++i)
        record.components.emplace("c" + std::to_string(i), runs::ScopeRecord::queued_with(std::string(200, 'm')));
    auto first = run_page(view_of(record.value("run-1")), kProject, std::nullopt, 2'000);
    ASSERT_TRUE(first);
    std::string cursor = (*first)["nextCursor"].get<std::string>();
    auto bytes = tavix::crypto::base64url_decode(cursor);
    ASSERT_TRUE(bytes);
    // The same JSON with white space added is not a cursor this code wrote.
    std::string spaced = *bytes;
    // The space goes in after the first byte. Encoding the result again gives a canonical spelling
    // of different bytes, while the "=" added further down gives a different spelling of the same
    // bytes.
    spaced.insert(1, " ");
    auto respelled = run_page(view_of(record.value("run-1")), kProject, tavix::crypto::base64url_encode(spaced), 2'000);
    EXPECT_TRUE(respelled); // JSON of the same members is read whatever its spacing...
    auto padded = run_page(view_of(record.value("run-1")), kProject, cursor + "=", 2'000);
    ASSERT_FALSE(padded); // ...but not another spelling of the same bytes
}

} // namespace
} // namespace tavix::studio::mcp::run_pages_test
