// Reading the issue rows of a "read.issues" answer of about 1 MiB: from its parsed JSON value
// (what the loop runner does after the client parsed the message), parse and read together,
// and straight from the text (the mock model server's demo data). Rows per second.
#include "common/json/codec.hpp"
#include "common/json/json.hpp"
#include "studio/wire/records/issues.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

namespace wire = tavix::studio::records;
using tavix::json::Json;

// Rows in the demo data's shapes: findings with a model-trace basis and a trace, product
// bugs with a verdict, a walk and a proof, now and then a dispute.
tavix::studio::records::IssueRow make_row(int n) {
    // The row depends on n alone, so every run of the benchmark measures the same data.
    tavix::studio::records::IssueRow row{
        .id = "issue-" + std::to_string(n), .component = "returns", .kind = "invariant-violated"};
    // Remainders make values recur across rows: issue-3 and issue-10 both get
    // no_reopen_of_archived_3, and issue-10 to issue-19 share snap-1.
    row.subject = tavix::studio::records::issue_subject::Invariant{"no_reopen_of_archived_" + std::to_string(n % 7)};
    row.spec_snapshot = "snap-" + std::to_string(n / 10);
    row.basis = tavix::studio::records::issue_basis::ModelTrace{std::to_string(3922 + n), 20};
    Json states = Json::array();
    for (int s = 0; s < 4; ++s)
        states.push_back({{"action", "do_return"}, {"state", {{"status", "open"}, {"count", s}, {"ids", {1, 2, 3}}}}});
    row.trace = Json{{"format", "ktf"}, {"states", states}};
    // Odd rows become product bugs whose parent is the even row just before, so issue-3 points to
    // issue-2. Even rows keep the kind set above and carry no verdict.
    if (n % 2) {
        row.kind = "product-bug";
        row.consumer = tavix::studio::records::IssueConsumer::Fixing;
        row.parent = "issue-" + std::to_string(n - 1);
        tavix::studio::records::Bug bug{.harm = "wrong-result"};
        for (std::uint32_t step = 1; step <= 5; ++step)
            bug.walk.push_back({step, "The handler reopens the archived return without checking its state.",
                                "src/modules/returns/service.ts", 100 + step});
        bug.proof =
            tavix::studio::records::Proof{"src/modules/returns/__tests__/reopen.test.ts", "reopens an archived return",
                                          tavix::studio::records::ProofStatus::Failed};
        row.verdict =
            tavix::studio::records::IssueVerdict{"product-bug", "An archived return can be reopened.",
                                                 "The guard of do_reopen does not look at the archived flag.", bug};
    }
    // Independent of the odd and even split: row 5 has both a verdict and a dispute, row 10 a
    // dispute alone, which names issue-5 as the earlier bug.
    if (n % 5 == 0)
        row.dispute = tavix::studio::records::IssueDispute{
            "Triage now judges this differently.",
            tavix::studio::records::ProposedVerdict{"model", "The model lacks the archive step.", "Model fault"},
            tavix::studio::records::EarlierBug{"issue-" + std::to_string(n - 5), "Reopen of archived returns"}};
    return row;
}

// One set of rows in both forms the benchmarks read, with the row count that their rates are
// computed from.
struct Answer {
    std::string text;
    Json value;
    std::size_t rows = 0;
};

// Built on the first call and shared from then on. Each benchmark calls it before its timed loop,
// so building the rows is not measured.
const Answer& answer() {
    static const Answer a = [] {
        Answer out;
        Json rows = Json::array();
        // Tracks the length of the array's text: 2 for the brackets, then each row's text plus a
        // comma. With rows of 1000 bytes the loop would stop after 1048 of them, at 1049050, the
        // first total to reach 1048576.
        std::size_t size = 2;
        while (size < (1u << 20)) {
            Json row = tavix::json::to_json(make_row(static_cast<int>(out.rows))).value();
            size += tavix::json::to_compact(row).size() + 1;
            rows.push_back(std::move(row));
            ++out.rows;
        }
        out.text = tavix::json::to_compact(rows);
        // Parsed back from the text rather than kept from the rows built above, so reading from
        // the value starts from what the parser produces.
        out.value = tavix::json::parse(out.text).value();
        return out;
    }();
    return a;
}

// Called after the timed loop, when the iteration count is final. The library divides both totals
// by the measured time. The bytes are those of the text even where a benchmark reads only the
// parsed value, which keeps the three rates comparable.
void report(benchmark::State& state, const Answer& a) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * a.rows));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.text.size()));
    state.counters["rows"] = static_cast<double>(a.rows);
}

void BM_IssueRowsFromValue(benchmark::State& state) {
    const auto& a = answer();
    for (auto _ : state) {
        // The vector lives for one iteration, so freeing its rows is timed along with reading
        // them.
        auto rows = tavix::json::from_json<std::vector<tavix::studio::records::IssueRow>>(a.value);
        if (!rows) state.SkipWithError(rows.error().to_string().c_str());
        benchmark::DoNotOptimize(rows);
    }
    report(state, a);
}

void BM_IssueRowsParseAndRead(benchmark::State& state) {
    const auto& a = answer();
    for (auto _ : state) {
        // The intermediate value is built and freed in every iteration, a cost the other two
        // benchmarks don't have in their own loops.
        auto value = tavix::json::parse(a.text);
        auto rows = tavix::json::from_json<std::vector<tavix::studio::records::IssueRow>>(*value);
        if (!rows) state.SkipWithError(rows.error().to_string().c_str());
        benchmark::DoNotOptimize(rows);
    }
    report(state, a);
}

void BM_IssueRowsFromText(benchmark::State& state) {
    const auto& a = answer();
    for (auto _ : state) {
        auto rows = tavix::json::from_text<std::vector<tavix::studio::records::IssueRow>>(a.text);
        if (!rows) state.SkipWithError(rows.error().to_string().c_str());
        benchmark::DoNotOptimize(rows);
    }
    report(state, a);
}

} // namespace

BENCHMARK(BM_IssueRowsFromValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IssueRowsParseAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IssueRowsFromText)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
