// The component page of the demo project's largest component ("order", served by the built-in
// mock model server after its scan and set-up), of a generated component with 500 findings
// (each with a proof, a walk, a fix and a violation trace) read from the scripted fake model
// server on a real Unix socket, and the bundle alone on a view already in memory. Peak memory
// is reported as the process's maximum resident set size; the model-server requests a page
// costs are counted on the fake.
#include "studio/core/caps/caps.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/loops_view/bundle.hpp"
#include "studio/core/loops_view/page.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/workspaces/trust.hpp"
#include "studio/mock/loops/server.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tavix;
using namespace tavix::studio;
using json::Json;
using tavix::testing::loops::FakeLoopsServer;

// Gives two rows per finding, so 500 findings make 1000 rows: the finding itself and a product bug
// that hangs from it. The ids made here are used again by fixes() and triage_patch(), so the three
// must change together.
Json issues(int findings) {
    Json rows = Json::array();
    for (int i = 0; i < findings; ++i) {
        const std::string id = fmt::format("f{}", i);
        Json walk = Json::array();
        for (int s = 0; s < 6; ++s)
            walk.push_back(
                Json{{"what", fmt::format("step {} of {}", s, id)}, {"path", "src/lib.rs"}, {"line", 10 + s}});
        // Subjects repeat after twenty names, so f7 and f27 both concern inv7. The proof's test
        // name is "proof_" and the id, which triage_patch() writes as a function of that name.
        rows.push_back(
            Json{{"id", id},
                 {"component", "big"},
                 {"kind", "invariant-violated"},
                 {"consumer", "triage"},
                 {"specSnapshot", "s"},
                 {"subject", {{"type", "invariant"}, {"name", fmt::format("inv{}", i % 20)}}},
                 {"basis", {{"type", "model-trace"}, {"seed", std::to_string(i)}, {"steps", 12}}},
                 {"trace", {{"states", Json::array({{{"x", i}}, {{"x", i + 1}}})}}},
                 {"verdict",
                  {{"verdict", "product-bug"},
                   {"summary", "summary " + id},
                   {"reasoning", "reasoning " + id},
                   {"bug",
                    {{"harm", "crash"},
                     {"walk", walk},
                     {"proof", {{"path", "tests/proof_test.rs"}, {"test", "proof_" + id}, {"status", "failed"}}}}}}}});
        // The parent must equal the id of the row above, since it is what ties f7-bug to f7.
        rows.push_back(Json{{"id", id + "-bug"},
                            {"component", "big"},
                            {"kind", "product-bug"},
                            {"consumer", "fixing"},
                            {"parent", id}});
    }
    return rows;
}

// One fix for each tenth finding: 500 give 50 fixes, for f0-bug, f10-bug, f20-bug and so on. Those
// with an index divisible by 20 are active, which is 25 of the 50.
Json fixes(int findings) {
    Json list = Json::array();
    for (int i = 0; i < findings; i += 10)
        list.push_back(Json{{"id", fmt::format("fx{}", i)},
                            {"patch", "--- a/none.txt\n+++ b/none.txt\n@@ -1 +1 @@\n-a\n+b\n"},
                            {"explanation", "e"},
                            {"verified", "passed"},
                            {"covers", {fmt::format("f{}-bug", i)}},
                            {"active", i % 20 == 0}});
    return Json{{"fixes", list}, {"unfixable", Json::array()}};
}

// Adds a four-line test per finding below the path that the proofs in issues() name, so 500
// findings give 2000 added lines. Both the path and the names proof_f0, proof_f1 and so on have to
// match the proofs there.
std::string triage_patch(int findings) {
    std::string patch = "+++ b/tests/proof_test.rs\n";
    for (int i = 0; i < findings; ++i)
        patch += fmt::format("+#[test]\n+fn proof_f{}() {{\n+    assert!(false);\n+}}\n", i);
    return patch;
}

// A context with a server that answers from a fixed table. Destruction runs upwards from the
// server to the temporary directory, so the directory outlives what was given paths into it.
struct Served {
    tavix::testing::TempDir tmp{"tavix-bench-views"};
    fs::path project = tmp / "project";
    std::optional<tavix::testing::ScopedEnv> xdg;
    std::shared_ptr<studio::testing::FakeHost> host;
    std::optional<Ctx> ctx;
    std::unique_ptr<FakeLoopsServer> server;

    explicit Served(int findings) {
        fs::create_directories(tmp / "run");
        fs::create_directories(project);
        // In place before the context and the server exist, as both are meant to run with this
        // directory.
        xdg.emplace("XDG_RUNTIME_DIR", (tmp / "run").string());
        caps::replace_state_for_tests(nullptr);
        host = std::make_shared<studio::testing::FakeHost>(tmp / "data");
        ctx.emplace(Ctx::create(host));
        (void)workspaces::trust::remember_trusted_workspace(tmp / "data", project);
        // One answer per method, whatever the parameters. That is enough because the project has
        // the single component "big", the name that the issue rows and the benchmarks also use.
        std::map<std::string, Json> answers{
            {"read.components",
             Json::array({Json{{"key", "big"}, {"name", "Big"}, {"description", ""}, {"role", "central"}}})},
            {"read.spec", Json{{"component", "big"},
                               {"main", "big/main.tvx"},
                               {"specSnapshot", "s"},
                               {"checkedSnapshot", "s"},
                               {"invariants", {"inv0", "inv1", "inv2"}}}},
            {"read.coverage", Json{{"transitions", Json::array()}}},
            {"read.fixes", fixes(findings)},
            {"read.fixedBugs", Json::array()},
            {"read.issues", issues(findings)},
            {"read.tavixFile", nullptr},
            {"read.verdicts", Json::array()},
        };
        tavix::testing::loops::FakeServerOptions options;
        // Lies under the data directory given to the host. No endpoint is passed to the runner, so
        // moving one of these paths means moving the other.
        options.state_dir = tmp / "data" / "instances" / std::to_string(::getpid());
        // The table is captured by value, because the server calls this function long after the
        // constructor's local has gone.
        options.answerer = [answers](const std::string& method, const Json&) -> std::optional<Json> {
            auto it = answers.find(method);
            // -32601 is JSON-RPC's "method not found". A method missing from the table, such as
            // read.modelDrift, gets this error as its reply instead of leaving the caller waiting.
            if (it == answers.end()) return Json{{"error", {{"code", -32601}, {"message", method}}}};
            // A null entry is still wrapped as a result, so read.tavixFile counts as answered with
            // null and not as an error.
            return Json{{"result", it->second}};
        };
        auto started = FakeLoopsServer::start(std::move(options));
        if (!started) throw std::runtime_error(started.error());
        server = std::move(*started);
    }
};

void report_peak(benchmark::State& state) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB, so 204800 is reported as 200. It is the peak of the whole
    // process, with the fixture and any benchmark that ran earlier included.
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ComponentPage(benchmark::State& state) {
    Served served(static_cast<int>(state.range(0)));
    // No client has been opened yet, so the requests that the first page needs to connect are
    // counted too and are spread over the iterations.
    const std::size_t before = served.server->received().size();
    for (auto _ : state) {
        auto page = rt::block_on(loops_view::component_page(*served.ctx, served.project, "big"));
        if (!page) {
            state.SkipWithError(page.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(page->size());
    }
    // One copy of the log serves the total and the counts per method, so the figures agree with
    // each other.
    const auto received = served.server->received();
    const double pages = static_cast<double>(state.iterations());
    state.counters["requests_per_page"] = static_cast<double>(received.size() - before) / pages;
    // Counted one by one, from the same starting index as the total. read.modelDrift is counted
    // although the server refuses it, since the request itself is what is logged.
    for (const char* method : {"read.tavixFile", "read.modelDrift", "read.verdicts"}) {
        double n = 0;
        for (std::size_t i = before; i < received.size(); ++i)
            if (received[i].is_object() && received[i].value("method", "") == method) n += 1;
        // substr(5) drops "read.", so read.verdicts becomes the counter verdicts_per_page.
        state.counters[std::string(method).substr(5) + "_per_page"] = n / pages;
    }
    report_peak(state);
}
BENCHMARK(BM_ComponentPage)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_Bundle(benchmark::State& state) {
    Served served(static_cast<int>(state.range(0)));
    // Read once, ahead of the loop, so fetching the view from the server is not in the measured
    // time.
    auto view = rt::block_on((*served.ctx)->loop_runner().refreshed_view(*served.ctx, served.project));
    if (!view) {
        state.SkipWithError(view.error().c_str());
        return;
    }
    // Made with the same count as the view, so each finding's proof has its test in the patch.
    const std::string patch = triage_patch(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto bundle = loops_view::component_bundle(*view, "big", std::nullopt, patch, {});
        benchmark::DoNotOptimize(bundle.size());
    }
    report_peak(state);
}
BENCHMARK(BM_Bundle)->Arg(500)->Unit(benchmark::kMillisecond);

// The demo project as the built-in mock serves it, with "order" scanned and set up.
struct Demo {
    tavix::testing::TempDir tmp{"tavix-bench-demo"};
    fs::path project = tmp / "project";
    std::optional<tavix::testing::ScopedEnv> xdg;
    std::optional<tavix::testing::ScopedEnv> beats;
    std::shared_ptr<studio::testing::FakeHost> host;
    std::optional<Ctx> ctx;
    std::unique_ptr<tavix_studio_mock::loops::Running> running;

    explicit Demo(const std::string& component) {
        namespace mock = tavix_studio_mock::loops;
        fs::create_directories(tmp / "run");
        fs::create_directories(project);
        xdg.emplace("XDG_RUNTIME_DIR", (tmp / "run").string());
        // Both variables are set before the mock server starts below, and they stay in force as
        // long as this object lives.
        beats.emplace("TAVIX_STUDIO_DEMO_BEAT_MS", "0");
        caps::replace_state_for_tests(nullptr);
        host = std::make_shared<studio::testing::FakeHost>(tmp / "data");
        ctx.emplace(Ctx::create(host));
        (void)workspaces::trust::remember_trusted_workspace(tmp / "data", project);
        // The mock takes the place of the scripted fake, under the same kind of directory: the
        // host's data, "instances" and this process's id.
        auto served = mock::serve_each(tmp / "data" / "instances" / std::to_string(::getpid()), mock::demo_project,
                                       mock::kCurrentProtocol, {});
        if (!served) throw std::runtime_error(served.error());
        running = std::move(*served);
        // The set-up goes through the context's own runner, the context that the page is later
        // asked from.
        auto client = rt::block_on((*ctx)->loop_runner().client(*ctx, project));
        if (!client) throw std::runtime_error(client.error());
        // The order matters to the loop below, which sends one command at a time. The scan covers
        // the project and has no scope; the others name the component.
        const std::vector<Json> setup = {
            {{"name", "scan"}},
            {{"name", "intent"}, {"scope", component}},
            {{"name", "modeling"}, {"scope", component}},
            {{"name", "checker"}, {"scope", component}},
            {{"name", "triage"}, {"scope", component}},
        };
        for (const auto& command : setup) {
            // Waits for the reply before the next command is sent. A reply that is not a Json
            // stops the set-up with an exception, so no page is measured on a half-prepared
            // project; otherwise the request is finished under its id.
            auto [id, reply] = rt::block_on((*client)->answer("run", command));
            if (!std::holds_alternative<Json>(reply)) throw std::runtime_error("run refused: " + command.dump());
            (*client)->finish(id, loops::rpc::kSucceeded);
        }
    }
};

void BM_DemoComponentPage(benchmark::State& state) {
    // Built once before the loop, so starting the mock and the five set-up runs are not timed.
    Demo demo("order");
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto page = rt::block_on(loops_view::component_page(*demo.ctx, demo.project, "order"));
        if (!page) {
            state.SkipWithError(page.error().c_str());
            return;
        }
        // Zero means not measured yet. The page is turned into text once, on the first pass, with
        // the timer paused because that work is no part of building a page.
        if (bytes == 0) {
            state.PauseTiming();
            bytes = page->dump().size();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(page->size());
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
    report_peak(state);
}
BENCHMARK(BM_DemoComponentPage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
