// The loop runner against the scripted fake model server on a real Unix socket: a full
// project read by component count, a drive fed many run.step events, and many refreshes
// asked for while the first read is held open.
#include "studio/core/caps/caps.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/connect.hpp"
#include "studio/core/loops/rpc/channels.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/workspaces/trust.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tavix;
using namespace tavix::studio;
using json::Json;
using tavix::testing::loops::FakeLoopsServer;

// A studio context with its own fake server, all kept under one temporary directory. Members are
// destroyed in reverse order, so the server goes first, then the context and the host, and the
// directory that they hold paths into goes last. Keep that order when adding a member.
struct Bench {
    tavix::testing::TempDir tmp{"tavix-bench-runner"};
    fs::path project = tmp / "project";
    std::optional<tavix::testing::ScopedEnv> xdg;
    std::shared_ptr<studio::testing::FakeHost> host;
    std::optional<Ctx> ctx;
    std::unique_ptr<FakeLoopsServer> server;

    explicit Bench(const std::string& script) {
        fs::create_directories(tmp / "run");
        fs::create_directories(project);
        // Set before the context and the server are created, so that both come up with the bench's
        // own runtime directory in place.
        xdg.emplace("XDG_RUNTIME_DIR", (tmp / "run").string());
        caps::replace_state_for_tests(nullptr);
        host = std::make_shared<studio::testing::FakeHost>(tmp / "data");
        ctx.emplace(Ctx::create(host));
        (void)workspaces::trust::remember_trusted_workspace(tmp / "data", project);
        auto parsed = tavix::testing::loops::parse_script(script);
        if (!parsed) throw std::runtime_error(parsed.error());
        tavix::testing::loops::FakeServerOptions options;
        // The runner is handed no endpoint here: what the two sides share is the data directory
        // given to the host and the runtime directory. This path therefore has to stay under the
        // same tmp / "data", in the folder named by this process's id.
        options.state_dir = tmp / "data" / "instances" / std::to_string(::getpid());
        options.script = std::move(*parsed);
        auto started = FakeLoopsServer::start(std::move(options));
        // A constructor has no error result, so a bad script or a failed start is thrown; the
        // members already built are still destroyed.
        if (!started) throw std::runtime_error(started.error());
        server = std::move(*started);
    }
    loop_runner::LoopRunner& runner() { return (*ctx)->loop_runner(); }
    // Counts over the server's whole log since it started, so a caller that wants a difference
    // must take a count before and after. Messages without a "method", such as replies, are passed
    // over.
    std::size_t received(std::string_view method) {
        std::size_t n = 0;
        for (auto& m : server->received())
            if (m.is_object() && m.contains("method") && m["method"] == method) ++n;
        return n;
    }
};

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux this is in KiB and is the high-water mark of the whole process: it never falls, so
    // a small run made after a large one reports the large one's peak.
    return usage.ru_maxrss;
}

// Builds a script of one JSON object per line. The component count changes just the
// read.components reply (2 gives the keys c0 and c1); the other replies are fixed and name no
// particular key.
std::string read_script(std::size_t components) {
    Json rows = Json::array();
    for (std::size_t i = 0; i < components; ++i)
        rows.push_back(Json{{"key", fmt::format("c{}", i)}, {"name", "c"}, {"description", ""}, {"role", "central"}});
    // dump() without an indent puts no line breaks in the text, which keeps this entry on its
    // single line however many rows it has.
    std::string script = Json{{"on", "read.components"}, {"reply", rows}}.dump() + "\n";
    script += R"({"on": "read.spec", "reply": {"component": "c", "main": "c.tvx"}})"
              "\n";
    script += R"({"on": "read.coverage", "reply": {"transitions": []}})"
              "\n";
    script += R"({"on": "read.fixes", "reply": {"fixes": [], "unfixable": []}})"
              "\n";
    script += R"({"on": "read.fixedBugs", "reply": []})"
              "\n";
    script += R"({"on": "read.issues", "reply": []})"
              "\n";
    return script;
}

void BM_FullProjectRead(benchmark::State& state) {
    const auto components = static_cast<std::size_t>(state.range(0));
    Bench bench(read_script(components));
    (void)rt::block_on(bench.runner().client(*bench.ctx, bench.project));
    // Taken after the client has been opened, so the requests of connecting are left out of
    // requests_per_read.
    const std::size_t before = bench.server->received().size();
    std::size_t reads = 0;
    for (auto _ : state) {
        auto view = rt::block_on(
            bench.runner().read_over(*bench.ctx, bench.project, bench.runner().stored_client(bench.project)));
        if (!view) state.SkipWithError(view.error().c_str());
        ++reads;
    }
    // The log's growth divided by the reads made: from 4 to 304 messages over 3 reads gives 100.
    // The lower bound of 1 keeps the division defined when no read was made.
    state.counters["requests_per_read"] = static_cast<double>(bench.server->received().size() - before) /
                                          static_cast<double>(std::max<std::size_t>(reads, 1));
    state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
}
// Wall time is used because the read waits for a server on other threads, which the CPU time of
// the benchmark's thread would not show.
BENCHMARK(BM_FullProjectRead)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fixture is built inside the timed loop, since the script holds one expected run and a new
// server is needed for each pass. Start-up is therefore part of the measured time.
void BM_DriveManySteps(benchmark::State& state) {
    const auto steps = static_cast<std::size_t>(state.range(0));
    std::string script = R"({"on": "models", "reply": []})"
                         "\n"
                         R"({"on": "read.components", "reply": []})"
                         "\n"
                         R"({"on": "session.close", "reply": null})"
                         "\n"
                         R"({"expect": "run", "as": "r"})"
                         "\n";
    // Doubled braces are fmt's escape for single ones, so the last {} alone takes i and the notes
    // differ: "note 0", "note 1" and so on. "$id" passes through as plain text for the server.
    for (std::size_t i = 0; i < steps; ++i)
        script += fmt::format(
            R"({{"notify": "run.step", "params": {{"id": "$id", "step": {{"kind": "progress", "loop": "triage", "scope": "auth", "note": "note {}"}}}}}})"
            "\n",
            i);
    // Answers the request kept above under the name "r". It comes after the notify lines, so the
    // run is not answered before its steps.
    script += R"({"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "r"})"
              "\n";
    double updates = 0;
    for (auto _ : state) {
        Bench bench(script);
        // Subscribed before the run starts; an event sent between the start and a later
        // subscription would be missed and the loop below could wait forever for "agent-exit".
        auto subscriber = (*bench.ctx)->subscribe();
        auto id = bench.runner().start(
            *bench.ctx, bench.project, {loops_wire::RunCommand::make("triage", "auth", {})},
            loop_runner::LoopTask{"Triage auth", "#", std::nullopt, controller::TaskKind::Remodel});
        if (!id) {
            state.SkipWithError(id.error().c_str());
            // SkipWithError does not leave a range-based loop by itself.
            break;
        }
        bool ended = false;
        // Ends on "agent-exit" or on a closed subscription. Any other result of recv() is passed
        // over and the loop waits again.
        while (!ended) {
            auto got = subscriber.recv();
            if (auto* event = std::get_if<Event>(&got)) {
                if (event->name == "task-update") ++updates;
                ended = event->name == "agent-exit";
            } else if (std::holds_alternative<rt::Closed>(got)) {
                break;
            }
        }
    }
    // kIsRate divides by the measured time: 10,000 steps in 2 seconds show as 5,000. The updates
    // below are already a total over the iterations, so they are not multiplied.
    state.counters["events_per_s"] = benchmark::Counter(
        static_cast<double>(steps) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["task_updates_per_s"] = benchmark::Counter(updates, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DriveManySteps)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ManyRefreshesShareReads(benchmark::State& state) {
    const int callers = static_cast<int>(state.range(0));
    double reads = 0;
    for (auto _ : state) {
        Bench bench(read_script(10));
        // Held by a shared pointer because the connector keeps its own reference and may run on
        // another thread than this loop.
        struct Gate {
            std::atomic<int> entered{0};
            loops::rpc::Doorbell bell;
        };
        auto gate = std::make_shared<Gate>();
        bench.runner().set_connector_for_tests(
            [gate](Ctx c, fs::path dir) -> rt::Task<std::expected<loop_runner::ClientPtr, loops::ConnectError>> {
                gate->entered.fetch_add(1);
                co_await gate->bell.wait();
                // Rings again on the way through, so that the single ring below also serves a
                // further connector call that is waiting at the gate.
                gate->bell.ring();
                auto made = co_await loops::connect(c, dir);
                if (!made) co_return std::unexpected(made.error());
                co_return made->first;
            });
        std::vector<rt::JoinHandle<Result<loop_runner::LoopsView>>> handles;
        // The first refresh goes alone, and the wait below lasts until it is inside the connector.
        // The other callers then arrive while a read is surely under way.
        handles.push_back(rt::spawn(bench.runner().refresh_view(*bench.ctx, bench.project)));
        while (gate->entered.load() == 0) std::this_thread::yield();
        for (int i = 1; i < callers; ++i)
            handles.push_back(rt::spawn(bench.runner().refresh_view(*bench.ctx, bench.project)));
        // The gate stays shut until the count of askers reaches all callers, the first included.
        // Opened sooner, a late caller could find the read finished and start another, and the
        // counter would depend on thread timing.
        auto queued = bench.runner().checks().reads(bench.project);
        while (queued->asked.load() < static_cast<std::uint64_t>(callers)) std::this_thread::yield();
        gate->bell.ring();
        for (auto& handle : handles) (void)handle.join();
        // Counted after the joins, when no refresh is still running, and before this pass's server
        // is destroyed. With 100 callers, a result far below 100 means that reads were shared.
        reads += static_cast<double>(bench.received("read.components"));
    }
    state.counters["reads"] = reads / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ManyRefreshesShareReads)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
