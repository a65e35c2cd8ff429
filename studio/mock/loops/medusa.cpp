/*
 * Plays a project's loops from fixtures: a run steps through scripted beats, then records that its
 * loop landed for its scope. The read methods keep no views of their own but decide on each call,
 * from those landings and from marker files in the project folder, how much fixture material to
 * show. Models come first, since findings, coverage and fixes stay empty until modeling has
 * landed. Drafts exist only while a run's beats are playing. The methods are const yet change
 * shared state, with a separate mutex for each group of it.
 */
#include "studio/mock/loops/medusa.hpp"

#include "common/sys.hpp"
#include "studio/mock/loops/catalogue.hpp"
#include "studio/mock/loops/checks.hpp"
#include "studio/mock/loops/components.hpp"
#include "studio/mock/loops/server.hpp"

#include <algorithm>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

namespace tavix::studio::tavix_studio_mock::loops {
namespace fs = std::filesystem;

namespace {

// The longest sleep between two looks at the stop check, so a cancel during a beat is noticed
// within about this time.
constexpr auto kStopPoll = std::chrono::milliseconds(10);

// Lets marker files end in a newline and still compare equal to a key. The range from tab to
// carriage return also takes in newline, vertical tab and form feed.
std::string trim(std::string s) {
    auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && space(static_cast<unsigned char>(s[b]))) ++b;
    return s.substr(b);
}

// A missing file and an unreadable one look the same to callers, which treat both as nothing
// recorded.
std::optional<std::string> read_text(const fs::path& p) {
    auto t = sys::read_file(p.string());
    if (!t) return std::nullopt;
    return std::move(*t);
}

// The error code overload does not throw on a filesystem error, so a marker that cannot be removed
// does not end the run.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Truncate and write in place, as the ledger is written.
[[nodiscard]] Status write_in_place(const fs::path& p, std::string_view text) {
    // The mode applies only when the file is created and is narrowed by the process's umask.
    auto fd = sys::open(p.string(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd) return fail(sys::error_text(fd.error()));
    if (auto w = sys::write_all(fd->get(), text); !w) return fail(sys::error_text(w.error()));
    return {};
}

// The Call step, the usage entry and the closing step all take these figures, so they agree with
// each other.
wire::CallUsage demo_usage() {
    return {.calls = 1,
            .input = 12000,
            .output = 1500,
            .cache_read = 30000,
            .cache_write = 2000,
            .reasoning = 400,
            .cost_usd = 0.08};
}

// Both views point at string literals, so a beat may be copied freely and outlive the list it came
// from.
struct Beat {
    std::string_view note;
    std::optional<std::string_view> by;
};

// The length of a list also sets how fast drafts grow, since beat n of count reveals that share of
// the material. Modeling has eight beats, so its fourth shows half the spec. Loops not named here,
// such as "checker" and "proof", get the single beat at the end.
std::vector<Beat> beats_of(const std::string& loop) {
    if (loop == "scan")
        return {{"Reading part of the code", {}},
                {"Reading part of the code", {}},
                {"Assigning files to components", {}},
                {"Ranking the components", {}}};
    if (loop == "intent")
        return {{"Reading the component's documentation", "intent"},
                {"Capturing the component's requirements", "intent"},
                {"Grading the captured intents", "intent"}};
    if (loop == "modeling")
        return {{"Reading src/modules/returns/service.ts", {}}, {"The author is working on the spec", {}},
                {"Reviewing the spec against the code", {}},    {"Review round 1: 2 finding(s) to answer", {}},
                {"The author is working on the spec", {}},      {"Repaired round 1 in 41s", {}},
                {"Reviewing the spec against the code", {}},    {"Review round 2 came back clean", {}}};
    if (loop == "coverage") return {{"Naming the spec's transitions", {}}, {"Reading the component's tests", {}}};
    if (loop == "triage") return {{"Judging a finding", {}}, {"Double-checking a verdict", {}}};
    if (loop == "fixing") return {{"Replaying a trace against the spec", "show_trace"}, {"Running a test", "run_test"}};
    if (loop == "testing")
        return {{"Writing the requested tests", "write-tests"},
                {"Running a test", "run_test"},
                {"Reviewing the written tests", "review-tests"}};
    return {{"Checking the spec's properties", {}}};
}

// Returns the first n/of of the list, rounded down: 5 items at beat 2 of 3 give 10 / 3 = 3. A zero
// total is treated as 1 to avoid dividing by zero, and the result is capped at the whole list when
// n exceeds the total.
template <typename T> std::vector<T> share(const std::vector<T>& list, std::uint32_t n, std::uint32_t of) {
    const std::size_t k = list.size() * n / std::max<std::uint32_t>(of, 1);
    return std::vector<T>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(k, list.size())));
}

// Gives the subject's name only when the subject is of the wanted kind, and null otherwise. The
// pointer leads into the issue, so it must not outlive it.
const std::string* subject_name(const records::IssueRow& issue, bool invariant) {
    if (!issue.subject) return nullptr;
    if (invariant) {
        if (auto* s = std::get_if<records::issue_subject::Invariant>(&*issue.subject)) return &s->name;
    } else if (auto* s = std::get_if<records::issue_subject::Observation>(&*issue.subject)) {
        return &s->name;
    }
    return nullptr;
}

} // namespace

MedusaLoops::MedusaLoops(fs::path project, fs::path out) : project_(std::move(project)), out_(std::move(out)) {}

// Callers receive a const Behaviour, which is why even the methods that record something are const
// and work on mutable members.
std::shared_ptr<const Behaviour> demo_project(const wire::ProjectOpenParams& params) {
    return std::make_shared<MedusaLoops>(params.repo, params.out);
}

// ---- ledger and markers -------------------------------------------------------------------

MedusaLoops::Landings MedusaLoops::persisted_landings() const {
    // Without an output folder nothing is persisted, and landings live only in this object.
    if (out_.empty()) return {};
    auto text = read_text(out_ / kLedgerFile);
    if (!text) return {};
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object()) return {};
    Landings out;
    for (const auto& [scope, loops] : parsed->items()) {
        // The ledger is taken whole or not at all: one entry of the wrong type discards the scopes
        // already read.
        if (!loops.is_array()) return {};
        auto& set = out[scope];
        for (const auto& l : loops) {
            if (!l.is_string()) return {};
            set.insert(l.get<std::string>());
        }
    }
    return out;
}

bool MedusaLoops::has_landed(const std::string& loop, const std::string& scope) const {
    std::lock_guard lock(ledger_mutex_);
    // The file is read only while the map is empty. Once it holds an entry, later edits to the
    // file on disk go unnoticed by this object.
    if (ledger_.empty()) ledger_ = persisted_landings();
    auto it = ledger_.find(scope);
    return it != ledger_.end() && it->second.contains(loop);
}

// Memory is updated before the file, so the landing counts for this object even when the write
// fails and the caller gets an error. The whole ledger is written out each time, not just the new
// entry.
Status MedusaLoops::record_landing(const std::string& loop, const std::string& scope) const {
    std::lock_guard lock(ledger_mutex_);
    if (ledger_.empty()) ledger_ = persisted_landings();
    ledger_[scope].insert(loop);
    if (out_.empty()) return {};
    Json doc = Json::object();
    for (const auto& [s, loops] : ledger_) doc[s] = Json(std::vector<std::string>(loops.begin(), loops.end()));
    const fs::path file = out_ / kLedgerFile;
    if (auto w = write_in_place(file, json::to_compact(doc)); !w)
        return fail(fmt::format("record {}: {}", file.string(), w.error()));
    return {};
}

// A marker file names one component as its whole content, so it can apply to only one key at a
// time. A missing file marks nothing.
bool MedusaLoops::marked(std::string_view marker_file, const std::string& key) const {
    auto text = read_text(project_ / marker_file);
    return text && trim(*text) == key;
}

// The marker alone is not enough: until the checker has landed there are no findings to triage.
bool MedusaLoops::untriaged(const std::string& key) const {
    return has_landed("checker", key) && marked(marker::kUntriaged, key);
}

// An empty beat removes the scope's entry, which makes draft and step_draft report that nothing is
// running.
void MedusaLoops::drafted(const std::string& scope, std::optional<LiveBeat> beat) const {
    std::lock_guard lock(beats_mutex_);
    if (beat)
        beats_[scope] = *beat;
    else
        beats_.erase(scope);
}

// ---- components ---------------------------------------------------------------------------

MedusaLoops::SourceBasis MedusaLoops::source_basis(const std::string& key) const {
    // An unknown key has an empty basis, which compares equal to itself and so never looks
    // changed.
    SourceBasis basis;
    const Component* c = by_key(key);
    if (!c) return basis;
    for (const auto& p : c->source_paths) {
        std::error_code ec;
        // A path that is not a regular file stays in the basis without bytes, so a source that
        // disappears or appears later counts as a change just like an edit.
        std::optional<std::string> bytes;
        if (fs::is_regular_file(project_ / p, ec)) bytes = read_text(project_ / p);
        basis.emplace_back(p, std::move(bytes));
    }
    return basis;
}

void MedusaLoops::remember_model_basis(const std::string& key) const {
    // The sources are read before the lock is taken, so disk access does not hold up others
    // waiting for bases_.
    auto basis = source_basis(key);
    std::lock_guard lock(bases_mutex_);
    bases_[key] = std::move(basis);
}

// Compares whole file contents, not times, so saving a file unchanged does not outdate the model.
// A component whose basis this object has not remembered is reported as current.
bool MedusaLoops::model_outdated(const std::string& key) const {
    auto current = source_basis(key);
    std::lock_guard lock(bases_mutex_);
    auto it = bases_.find(key);
    return it != bases_.end() && it->second != current;
}

std::vector<records::ComponentRow> MedusaLoops::components() const {
    std::error_code ec;
    // No rows are shown until a scan has landed, either in this object or earlier, as told by the
    // file in the output folder.
    if (!scan_landed_.load() && (out_.empty() || !fs::exists(out_ / kScanLandedFile, ec))) return {};
    std::vector<records::ComponentRow> rows;
    const auto& table = component_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Component& c = table[i];
        const bool intent = has_landed("intent", c.key);
        records::ComponentRow row;
        row.key = c.key;
        row.name = c.name;
        row.description = c.description;
        auto role = json::from_json<records::Role>(Json(c.role));
        // A role text that cannot be decoded falls back to Central, so the row is still listed.
        row.role = role ? *role : records::Role::Central;
        // The score falls with table order: among six components the first gets 6 and the last
        // gets 1.
        row.score = static_cast<std::uint32_t>(table.size() - i);
        // Operations, headline properties and threats stay empty until the intent loop has landed
        // for this component. Their ids count from 1 in table order, as in "op-1" and "threat-1".
        if (intent) {
            for (std::size_t n = 0; n < c.operations.size(); ++n)
                row.operations.push_back(
                    {"op-" + std::to_string(n + 1), c.operations[n], operation_kind(c.operations[n])});
            row.headline_properties = c.headline_properties;
            for (std::size_t n = 0; n < c.threats.size(); ++n)
                row.adversary_surface.push_back({"threat-" + std::to_string(n + 1), c.threats[n]});
        }
        row.dependencies = c.dependencies;
        row.paths = c.source_paths;
        row.model_outdated = model_outdated(c.key);
        row.intent_extracted = intent;
        if (marked(marker::kCoverageOutdated, c.key)) {
            records::CoverageOutdated outdated;
            // The first source path containing ".test." is named as the changed test. A component
            // without one gets a path built from its key, such as "test/returns.test.ts" for
            // "returns".
            auto test = std::find_if(c.source_paths.begin(), c.source_paths.end(),
                                     [](const std::string& p) { return p.find(".test.") != std::string::npos; });
            outdated.changed_tests.push_back(test != c.source_paths.end() ? *test : "test/" + c.key + ".test.ts");
            row.coverage_outdated = outdated;
        }
        // Fixed numbers stand in for real counts here and in the next line; the markers only
        // decide whether they are shown.
        row.proofs_due = marked(marker::kProofsDue, c.key) ? 2 : 0;
        row.triage_due = untriaged(c.key) ? 1 : 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> MedusaLoops::scan_files() const {
    return demo_scan_files();
}

// ---- scripted runs ------------------------------------------------------------------------

Result<wire::RunResult> MedusaLoops::run(const wire::RunCommand& command, const StepSink& sink,
                                         const StopCheck& stop) const {
    // The factory's setup is played as a scan. Clearing the scope makes the run land under "repo",
    // whatever scope the command carried.
    if (command.name == "factory" && command.pipeline == "setup") {
        wire::RunCommand scan = command;
        scan.name = "scan";
        scan.scope.reset();
        scan.pipeline.reset();
        return run_scripted(scan, sink, stop);
    }
    return run_scripted(command, sink, stop);
}

// Announces the run, plays its beats, writes what the loop produces, records the landing and then
// settles the markers. A scripted failure sends an Ended step and returns a result marked as
// failed. A stop or a failed write returns an error instead, without an Ended step.
Result<wire::RunResult> MedusaLoops::run_scripted(const wire::RunCommand& command, const StepSink& sink,
                                                  const StopCheck& stop) const {
    const std::string& loop = command.name;
    const std::string scope = command.scope.value_or("repo");
    std::string model(kDefaultModel);
    wire::ModelTier tier = wire::ModelTier::Complex;
    // A complex model wins when both are given; the cheap one is used, with its tier, only when no
    // complex model is named.
    if (command.models && command.models->complex) {
        model = *command.models->complex;
    } else if (command.models && command.models->cheap) {
        model = *command.models->cheap;
        tier = wire::ModelTier::Cheap;
    }
    sink(wire::step::Started{loop, scope, model, tier});
    sink(wire::step::Attempt{loop, scope, 1, 3});

    auto failed_run = [&](std::string message, wire::FailureReason reason, wire::CallUsage usage) {
        // The step takes a copy of the message, because the text itself is moved into the result
        // afterwards.
        wire::step::Ended ended{loop, scope, wire::StepOutcome::Failed, usage, {message}, reason, std::nullopt};
        sink(ended);
        return wire::RunResult{.failed = true, .lines = {std::move(message)}};
    };
    // An empty marker fails whichever loop runs next, while one holding a name waits for that
    // loop: with "scan" in it a triage run passes and leaves it armed. It is removed before the
    // failure is reported, so it works once.
    if (auto armed = read_text(project_ / marker::kFailNextRun);
        armed && (trim(*armed).empty() || trim(*armed) == loop)) {
        remove_quietly(project_ / marker::kFailNextRun);
        return failed_run("Demo fixture: Loops could not complete this run", wire::FailureReason::Internal, {});
    }
    std::error_code ec;
    // Only the existence of this marker counts; its content is not read.
    if (loop == "triage" && fs::exists(project_ / marker::kFailNextTriage, ec)) {
        remove_quietly(project_ / marker::kFailNextTriage);
        return failed_run("Demo fixture: setup failed after Check", wire::FailureReason::Internal, {});
    }

    const auto beats = beats_of(loop);
    const auto count = static_cast<std::uint32_t>(beats.size());
    // Beats count from 1, so a draft shows a share from the first beat on and is complete during
    // the last.
    for (std::uint32_t n = 1; n <= count; ++n) {
        if (stop()) {
            // The draft is withdrawn before returning, or the scope would go on looking as if a
            // run were in progress.
            drafted(scope, std::nullopt);
            return fail("request cancelled");
        }
        drafted(scope, LiveBeat{loop, n, count});
        const Beat& beat = beats[n - 1];
        sink(wire::step::Progress{loop, scope, std::string(beat.note),
                                  beat.by ? std::optional<std::string>(std::string(*beat.by)) : std::nullopt});
        // The pause ends early for a stopped run, so a cancel is answered without waiting out a long beat.
        const auto until = std::chrono::steady_clock::now() + run_beat(scope, loop);
        // The sleep is cut to the time left in the beat, so polling does not stretch it. With 4 ms
        // remaining it sleeps 4 ms, not 10.
        while (std::chrono::steady_clock::now() < until && !stop()) {
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(kStopPoll, until - std::chrono::steady_clock::now()));
        }
    }
    drafted(scope, std::nullopt);

    if (loop == "scan") {
        // The flag is set before the file is written, so components appear in this object even if
        // the write fails. The file can be empty because components() tests only that it exists.
        scan_landed_.store(true);
        if (!out_.empty()) {
            if (auto w = write_in_place(out_ / kScanLandedFile, ""); !w) return fail("record demo scan: " + w.error());
        }
    }
    // Usage is reported and stored before the fixture check below, so a modeling run that is
    // rejected there still counts as a call.
    sink(wire::step::Call{loop, scope, model, wire::AuthType::Oauth, true, tier, demo_usage()});
    {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
        // A clock before 1970 would give a negative count, which the unsigned stamp cannot hold,
        // so it becomes 0.
        const std::uint64_t stamp = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
        std::lock_guard lock(usage_mutex_);
        usage_.push_back(
            {"demo-" + std::to_string(stamp), loop, scope, project_.string(), model, stamp, stamp, demo_usage()});
    }
    const checks::Checks* fixture = checks::of(scope);
    // Also guarantees that fixture is not null for the modeling branch below. Other loops may run
    // on scopes with no fixture, such as "repo".
    if (loop == "modeling" && (!by_key(scope) || !fixture))
        return failed_run("the demo has no model fixture for " + scope, wire::FailureReason::ChecksRejected,
                          demo_usage());

    if (loop == "modeling" && !out_.empty()) {
        // The model file is written before the landing is recorded on disk.
        const fs::path file = wire::tavix_dir(out_) / fixture->spec.main;
        fs::create_directories(file.parent_path(), ec);
        if (ec) {
            std::lock_guard lock(ledger_mutex_);
            // The landing is kept in memory although no file was written. spec() can still show
            // the model, because it takes it from the fixture and not from the disk.
            ledger_[scope].insert(loop);
            return fail(fmt::format("create {}: {}", file.parent_path().string(), sys::error_text(ec.value())));
        }
        if (auto w = write_in_place(file, fixture->spec.source); !w) {
            std::lock_guard lock(ledger_mutex_);
            ledger_[scope].insert(loop);
            return fail(fmt::format("commit {}: {}", file.string(), w.error()));
        }
    }
    // The follow-ups below come after this, so a failed ledger write leaves the markers in place
    // for another run.
    if (auto recorded = record_landing(loop, scope); !recorded) return fail(recorded.error());

    if (loop == "modeling") {
        // From here on, model_outdated compares the sources with their contents at this moment.
        remember_model_basis(scope);
    } else if (loop == "fixing") {
        if (auto settled = settle_dispute(scope, command.refix.has_value()); !settled) return fail(settled.error());
    } else if (loop == "triage") {
        // A marker is removed only when it names this scope, so finishing one component leaves
        // another's marker alone. The coverage and proof branches follow the same rule.
        if (untriaged(scope)) remove_quietly(project_ / marker::kUntriaged);
    } else if (loop == "coverage") {
        if (marked(marker::kCoverageOutdated, scope)) remove_quietly(project_ / marker::kCoverageOutdated);
    } else if (loop == "proof") {
        if (marked(marker::kProofsDue, scope)) remove_quietly(project_ / marker::kProofsDue);
    } else if (loop == "testing" && command.transitions) {
        // A testing run without a list of transitions records no requests.
        if (auto kept = remember_asked_tests(scope, *command.transitions); !kept)
            return fail("record the asked tests: " + kept.error());
    }
    // Sent after every record is written, so a client that reloads on this step sees the new
    // state.
    sink(wire::step::Ended{loop, scope, wire::StepOutcome::Done, demo_usage(), {}, std::nullopt, std::nullopt});
    return wire::RunResult{.failed = false, .lines = {loop + " on " + scope, "done"}};
}

// ---- model, findings and fixes ------------------------------------------------------------

std::optional<records::SpecRow<Json>> MedusaLoops::spec(const std::string& key) const {
    // A spec exists only for a key known to both the fixtures and the component table, and only
    // once modeling has landed.
    const checks::Checks* fixture = checks::of(key);
    const Component* row = by_key(key);
    if (!fixture || !row || !has_landed("modeling", key)) return std::nullopt;
    const bool checked = has_landed("checker", key);
    records::SpecRow<Json> spec;
    spec.component = key;
    spec.main = fixture->spec.main;
    spec.paths = {fixture->spec.main};
    Json basis = Json::array();
    for (const auto& p : row->source_paths) basis.push_back(Json::array({p, "mock"}));
    // The basis is JSON text pairing each source path with a fixed word, as in
    // [["src/a.ts","mock"]].
    spec.code_basis = json::to_compact(basis);
    spec.observations = row->observations;
    spec.invariants = row->invariants;
    spec.spec_snapshot = "mock";
    // The checked snapshot and the traces are left unset until the checker lands. After that the
    // checked snapshot equals the spec's own.
    if (checked) {
        spec.checked_snapshot = "mock";
        spec.observation_traces = fixture->spec.observation_traces;
    }
    return spec;
}

std::vector<records::IssueRow> MedusaLoops::issues(const std::string& key) const {
    const checks::Checks* fixture = checks::of(key);
    if (!fixture || !has_landed("modeling", key) || !has_landed("checker", key)) return {};
    // Triage decides how much is shown: after it the fixture's issues appear in full, before it
    // only those without a parent, stripped of their verdicts.
    if (has_landed("triage", key)) return fixture->issues;
    std::vector<records::IssueRow> out;
    for (const auto& issue : fixture->issues) {
        if (issue.parent) continue;
        // Works on a copy because the fixture is shared and its verdicts are needed again once
        // triage lands.
        auto copy = issue;
        copy.verdict.reset();
        out.push_back(std::move(copy));
    }
    return out;
}

std::optional<Json> MedusaLoops::trace_summary(const std::string& key, const records::IssueRow& issue) const {
    // Summaries are looked up by invariant name, so an issue about an observation has none.
    const std::string* name = subject_name(issue, true);
    const checks::Checks* fixture = checks::of(key);
    if (!name || !fixture || !has_landed("modeling", key)) return std::nullopt;
    auto it = fixture->trace_summaries.find(*name);
    if (it == fixture->trace_summaries.end()) return std::nullopt;
    return it->second;
}

records::CoverageView MedusaLoops::coverage(const std::string& key) const {
    const checks::Checks* fixture = checks::of(key);
    if (!fixture || !has_landed("modeling", key) || !has_landed("coverage", key)) return {};
    records::CoverageView view = fixture->coverage;
    // The demo writes no tests: every transition a test-writing run was asked for is answered
    // with the reason, as a real run answers the ones it cannot drive.
    const Json asked = asked_tests();
    // Requests are stored as an object from component key to a list of fingerprints. A missing or
    // malformed entry leaves the fixture's coverage as it is.
    const auto mine = asked.find(key);
    if (mine == asked.end() || !mine->is_array()) return view;
    for (const auto& f : *mine) {
        if (!f.is_string()) continue;
        const std::string fingerprint = f.get<std::string>();
        // A request is shown only for a transition that exists in the fixture and has no tests.
        // Fingerprints that match nothing, or a tested transition, are passed over.
        const bool untested = std::any_of(view.transitions.begin(), view.transitions.end(), [&](const auto& t) {
            return t.rule.fingerprint == fingerprint && t.tests.empty();
        });
        if (!untested) continue;
        records::TestRequest request;
        request.fingerprint = fingerprint;
        request.answer = records::test_answer::Skipped{
            "the demo's model server writes no tests; a real run writes one here or says what stops it", std::nullopt};
        request.changed_since = false;
        view.requests.push_back(std::move(request));
    }
    return view;
}

namespace {

// A missing, unreadable or malformed file counts as no requests, so callers always get an object.
// It takes no lock; callers hold asked_mutex_.
Json read_asked(const fs::path& file) {
    auto text = read_text(file);
    if (!text) return Json::object();
    auto parsed = json::parse(*text);
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

} // namespace

Json MedusaLoops::asked_tests() const {
    std::lock_guard lock(asked_mutex_);
    return read_asked(project_ / marker::kAskedTests);
}

Status MedusaLoops::remember_asked_tests(const std::string& key, const std::vector<std::string>& fingerprints) const {
    std::lock_guard lock(asked_mutex_);
    // Reading, changing and writing happen under one lock, so two testing runs in this object
    // cannot overwrite each other's additions.
    Json asked = read_asked(project_ / marker::kAskedTests);
    // Indexing creates a null entry for a new key, which the next line turns into an array.
    Json& list = asked[key];
    if (!list.is_array()) list = Json::array();
    // A fingerprint asked for again is not added twice: ["a"] with "a" and "b" becomes ["a","b"].
    for (const auto& f : fingerprints)
        if (std::find(list.begin(), list.end(), Json(f)) == list.end()) list.push_back(f);
    return write_in_place(project_ / marker::kAskedTests, json::to_compact(asked));
}

void MedusaLoops::forget_test_requests(const std::string& key) const {
    std::lock_guard lock(asked_mutex_);
    Json asked = read_asked(project_ / marker::kAskedTests);
    // Returning early keeps a key without requests from creating or rewriting the file.
    if (!asked.contains(key)) return;
    asked.erase(key);
    (void)write_in_place(project_ / marker::kAskedTests, json::to_compact(asked));
}

records::FixesView MedusaLoops::fixes(const std::string& key) const {
    const checks::Checks* fixture = checks::of(key);
    if (!fixture || !has_landed("modeling", key) || !has_landed("fixing", key)) return {};
    // A dispute applies only to the component named in the marker; others see the fixture's fixes.
    if (!marked(marker::kDisputed, key)) return fixture->fixes;
    constexpr std::string_view kProblem =
        "Demo fixture: the patch moves the event inside the receive branch but drops the error path a failed "
        "receipt took, so a return whose receipt fails is never announced at all.";
    records::FixesView view;
    view.unfixable = fixture->fixes.unfixable;
    for (const auto& fix : fixture->fixes.fixes) {
        // One entry is made for each covered issue, so a fix covering two issues gives two
        // disputed rows. The unfixable issues stay listed as before.
        for (const auto& id : fix.covers) view.disputed.push_back({id, std::string(kProblem), true});
    }
    return view;
}

// Moves a dispute through two markers. An ordinary fixing run uses up the armed marker and writes
// this key into the disputed one, which makes fixes() report a dispute. A later refix run removes
// that marker, and the fixture's fixes show again.
Status MedusaLoops::settle_dispute(const std::string& key, bool refix) const {
    if (refix) {
        if (marked(marker::kDisputed, key)) remove_quietly(project_ / marker::kDisputed);
        return {};
    }
    std::error_code ec;
    if (!fs::exists(project_ / marker::kDisputeNextFix, ec)) return {};
    // Removed first, so only one fixing run is disputed even if the next write fails.
    remove_quietly(project_ / marker::kDisputeNextFix);
    if (auto w = write_in_place(project_ / marker::kDisputed, key); !w)
        return fail("record the disputed fix: " + w.error());
    return {};
}

std::optional<std::string> MedusaLoops::tavix_file(const std::string& path) const {
    constexpr std::string_view kPatch = "/triage-tests.patch";
    if (path.size() > 18 && path.ends_with(kPatch)) {
        // The key is what precedes the suffix: "returns/triage-tests.patch" gives "returns".
        const std::string key = path.substr(0, path.size() - kPatch.size());
        const checks::Checks* fixture = checks::of(key);
        if (fixture && has_landed("modeling", key) && has_landed("triage", key) && fixture->triage_tests)
            return fixture->triage_tests;
        return std::nullopt;
    }
    // Any other path must match the main file of a fixture's spec. The text comes from the
    // fixture, so edits to the written file are not reflected.
    auto found = checks::by_main(path);
    if (found && has_landed("modeling", found->first)) return found->second->spec.source;
    return std::nullopt;
}

// ---- drafts -------------------------------------------------------------------------------

std::optional<DraftText> MedusaLoops::draft(const std::string& key) const {
    // The beat is copied out and the lock released before the text is built, so a running loop is
    // not held up in drafted().
    std::optional<LiveBeat> beat;
    {
        std::lock_guard lock(beats_mutex_);
        if (auto it = beats_.find(key); it != beats_.end()) beat = it->second;
    }
    if (!beat || std::get<0>(*beat) != "modeling") return std::nullopt;
    const checks::Checks* fixture = checks::of(key);
    if (!fixture) return std::nullopt;
    std::vector<std::string> lines;
    const std::string& src = fixture->spec.source;
    std::size_t start = 0;
    // Splits the source into lines without their line endings. A newline at the end of the source
    // adds no empty last line, while a last line without one is kept.
    while (start < src.size()) {
        auto nl = src.find('\n', start);
        std::string line = src.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    const auto [loop, n, of] = *beat;
    std::string text;
    // A spec of 40 lines at beat 2 of 8 shows its first 10.
    auto part = share(lines, n, of);
    for (std::size_t i = 0; i < part.size(); ++i) text += (i ? "\n" : "") + part[i];
    return DraftText{fixture->spec.main, text};
}

// An empty result means no loop is running for this key. A result that names the loop but has no
// draft means one is running with nothing to show yet.
std::optional<StepDraftOf> MedusaLoops::step_draft(const std::string& key) const {
    std::optional<LiveBeat> beat;
    {
        std::lock_guard lock(beats_mutex_);
        if (auto it = beats_.find(key); it != beats_.end()) beat = it->second;
    }
    if (!beat) return std::nullopt;
    // These names refer into the local copy of the beat, so a run moving on meanwhile does not
    // change them.
    const auto& [loop, n, of] = *beat;
    const Component* row = by_key(key);
    if (loop == "intent") {
        if (!row) return StepDraftOf{loop, std::nullopt};
        std::vector<records::DraftIntentStatement> statements;
        for (std::size_t i = 0; i < row->headline_properties.size(); ++i) {
            records::DraftIntentStatement s;
            // Intent ids count from 0, so the first one for "returns" is "returns:intent:0".
            s.id = key + ":intent:" + std::to_string(i);
            s.statement = row->headline_properties[i];
            s.kind = records::DraftIntentKind::Safety;
            statements.push_back(std::move(s));
        }
        return StepDraftOf{loop, records::LoopDraft{records::loop_draft::Intents{share(statements, n, of)}}};
    }
    const checks::Checks* fixture = checks::of(key);
    if (!fixture) return StepDraftOf{loop, std::nullopt};
    // Points into the fixture instead of copying the issues. Those with a parent are left out
    // here, as they are in issues() before triage.
    std::vector<const records::IssueRow*> top;
    for (const auto& i : fixture->issues) {
        if (!i.parent) top.push_back(&i);
    }
    if (loop == "triage") {
        records::loop_draft::Verdicts d;
        // Every top issue is listed as open from the first beat, and the verdicts catch up beat by
        // beat. With 5 issues and two beats, the first reaches 5 / 2 = 2 of them.
        for (const auto* i : top) d.open.push_back(i->id);
        for (const auto* i : share(top, n, of)) {
            if (!i->verdict) continue;
            records::DraftVerdict v{i->id, i->verdict->verdict, i->verdict->summary, std::nullopt};
            // A proof is attached only when the verdict names a bug that has one, so both levels
            // are tested before use.
            if (i->verdict->bug && i->verdict->bug->proof)
                v.proof = records::DraftProof{i->verdict->bug->proof->path, i->verdict->bug->proof->test};
            d.verdicts.push_back(std::move(v));
        }
        return StepDraftOf{loop, records::LoopDraft{std::move(d)}};
    }
    if (loop == "fixing") {
        records::loop_draft::Fixes d;
        // The set keeps an issue covered by several fixes from being listed more than once, and
        // puts the ids in sorted order.
        std::set<std::string> open;
        for (const auto& f : fixture->fixes.fixes) open.insert(f.covers.begin(), f.covers.end());
        for (const auto& u : fixture->fixes.unfixable) open.insert(u.issue);
        d.open.assign(open.begin(), open.end());
        // Fixes and unfixable issues are revealed at the same rate but rounded separately, so one
        // list can grow in a beat where the other does not.
        for (const auto& f : share(fixture->fixes.fixes, n, of))
            d.fixes.push_back({f.id, f.covers, f.explanation, f.patch, f.verified});
        for (const auto& u : share(fixture->fixes.unfixable, n, of)) d.unfixable.push_back({u.issue, u.reason});
        return StepDraftOf{loop, records::LoopDraft{std::move(d)}};
    }
    if (loop == "checker") {
        if (!row) return StepDraftOf{loop, std::nullopt};
        std::vector<std::pair<std::string, bool>> props; // name, is invariant
        for (const auto& i : row->invariants) props.emplace_back(i, true);
        for (const auto& o : row->observations) props.emplace_back(o, false);
        // Only the count is needed: properties before it have a result and the rest are still
        // being checked. Invariants come first in the list, so they are settled first.
        const std::size_t k = share(props, n, of).size();
        records::loop_draft::Properties d;
        for (std::size_t i = 0; i < props.size(); ++i) {
            const auto& [name, invariant] = props[i];
            records::DraftProperty p;
            p.name = name;
            p.type = invariant ? records::DraftPropertyKind::Invariant : records::DraftPropertyKind::Observation;
            // An issue whose subject has this name and kind means a bad result: a violated
            // invariant or an observation that was not reached. Matching the kind keeps an
            // invariant and an observation with the same name apart.
            const bool named = std::any_of(top.begin(), top.end(), [&](const records::IssueRow* issue) {
                const std::string* s = subject_name(*issue, invariant);
                return s && *s == name;
            });
            if (i >= k)
                p.state = records::DraftPropertyState::Checking;
            else if (invariant)
                p.state = named ? records::DraftPropertyState::Violated : records::DraftPropertyState::Holds;
            else
                p.state = named ? records::DraftPropertyState::Unreached : records::DraftPropertyState::Reached;
            d.properties.push_back(std::move(p));
        }
        return StepDraftOf{loop, records::LoopDraft{std::move(d)}};
    }
    if (loop == "coverage") {
        records::loop_draft::Coverage d;
        for (const auto& t : share(fixture->coverage.transitions, n, of)) {
            // Each claim repeats the fingerprint of its transition, which ties it to the name
            // given here.
            d.named.push_back({t.rule.fingerprint, t.name});
            for (const auto& c : t.tests) d.claims.push_back({t.rule.fingerprint, c.file, c.test, c.reason});
        }
        return StepDraftOf{loop, records::LoopDraft{std::move(d)}};
    }
    // Loops without a step draft, such as "scan", "modeling" and "testing", end here; the spec
    // text of a modeling run comes from draft() instead.
    return StepDraftOf{loop, std::nullopt};
}

// ---- accounts and usage -------------------------------------------------------------------

std::vector<wire::ModelInfo> MedusaLoops::models() const {
    // The list of signed-in providers stays locked while the catalogue reads it, because a login
    // on another thread may add to it.
    std::lock_guard lock(signed_in_mutex_);
    return catalogue::models_of(signed_in_);
}

std::vector<wire::ProviderStatus> MedusaLoops::providers() const {
    std::lock_guard lock(signed_in_mutex_);
    return catalogue::provider_statuses(signed_in_);
}

Result<wire::UsageReport> MedusaLoops::usage_report(std::optional<wire::UsagePeriod> period) const {
    // The lock is held for the whole report, so a run that finishes meanwhile is either counted in
    // full or not at all.
    std::lock_guard lock(usage_mutex_);
    return usage_report_of(period, usage_);
}

// Reports a page address, waits one beat and succeeds without asking the user anything. The wait
// comes before the lock, so other account calls are not held up by it.
Status MedusaLoops::login(const std::string& provider, const PromptFn&, const EventFn& event) const {
    event(wire::auth_event::AuthUrl{"https://sign-in.demo.invalid/" + provider + "/sign-in",
                                    "The demo signs in without opening this page."});
    std::this_thread::sleep_for(demo_beat(std::nullopt));
    std::lock_guard lock(signed_in_mutex_);
    signed_in_.push_back(provider);
    return {};
}

Status MedusaLoops::logout(const std::string& provider) const {
    std::lock_guard lock(signed_in_mutex_);
    // Removes each equal entry, so one logout undoes repeated logins to the same provider. A
    // provider that is not signed in is not an error.
    std::erase(signed_in_, provider);
    return {};
}

} // namespace tavix::studio::tavix_studio_mock::loops
