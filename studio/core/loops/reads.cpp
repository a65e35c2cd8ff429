// Reads whose answers need more than one decode: a component's specification with its
// witness files, a Tavix file held as a git blob, the whole scan scope across its pages (read,
// changed or started), project snapshots; and settling a dispute, with the DisputeChoice
// argument and its schema.
#include "common/text.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/store/text_rules.hpp"
#include "studio/wire/records/disputes.hpp"

#include <cerrno>
#include <set>

namespace tavix::studio::loops {
namespace fs = std::filesystem;

namespace {

constexpr int kSpecAttempts = 3; // a witness the server is rewriting may vanish for a moment

// The row with every witness replaced by what `f` gives, or f's first error.
template <typename F>
auto try_map_traces(records::SpecRow<records::TraceFileRef> row, F f)
    -> std::expected<records::SpecRow<Json>, TraceReadError> {
    // The row is taken by value and consumed. On the first failing witness everything converted so
    // far is dropped, so a caller that wants to retry needs a fresh row.
    records::SpecRow<Json> out;
    for (auto& [name, ref] : row.observation_traces) {
        auto value = f(ref);
        if (!value) return std::unexpected(std::move(value.error()));
        out.observation_traces.emplace(name, std::move(*value));
    }
    // The result is a different type, so each field is moved by hand; a SpecRow field not listed
    // here would stay at its default in the result.
    out.component = std::move(row.component);
    out.main = std::move(row.main);
    out.paths = std::move(row.paths);
    out.code_basis = std::move(row.code_basis);
    out.observations = std::move(row.observations);
    out.invariants = std::move(row.invariants);
    out.spec_snapshot = std::move(row.spec_snapshot);
    out.checked_snapshot = std::move(row.checked_snapshot);
    return out;
}

// Where text stops being UTF-8, in the words of the peers' decoder.
std::string utf8_error(std::string_view bytes) {
    // The index counts bytes, not characters: two one-byte characters followed by a byte that
    // starts no valid sequence give index 2.
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t n = utf8_sequence_length(bytes.substr(i));
        if (n == 0) break;
        i += n;
    }
    return fmt::format("invalid utf-8 sequence from index {}", i);
}

std::string task_failure(const std::exception& e) {
    return e.what();
}

} // namespace

// Only a file that does not exist is marked as missing, which is what lets read_whole_spec try
// again. Other read errors and text that is not JSON are final.
std::expected<Json, TraceReadError> read_trace(const fs::path& file) {
    auto bytes = sys::read_file(file.string());
    if (!bytes)
        return std::unexpected(TraceReadError{bytes.error() == ENOENT, "read the witness " + paths::text(file) + ": " +
                                                                           sys::error_text(bytes.error())});
    auto parsed = json::parse(*bytes);
    if (!parsed)
        return std::unexpected(
            TraceReadError{false, "the witness " + paths::text(file) + " is not JSON: " + parsed.error().to_string()});
    return std::move(*parsed);
}

// Asks for the row, then loads its witness files on the blocking pool. No row is a valid answer
// and ends the loop with an empty optional; a failed request is returned at once and not retried.
rt::Task<Result<std::optional<records::SpecRow<Json>>>>
read_whole_spec(std::function<rt::Task<Result<std::optional<records::SpecRow<records::TraceFileRef>>>>()> issue) {
    for (int attempt = 1;; ++attempt) {
        // The request is issued anew on each attempt: the previous row was moved into the job, and
        // a new answer can name the files that replaced the vanished ones.
        auto row = co_await issue();
        if (!row) co_return fail(std::move(row.error()));
        if (!*row) co_return std::optional<records::SpecRow<Json>>();
        auto job = [r = std::move(**row)]() mutable {
            return try_map_traces(std::move(r), [](const records::TraceFileRef& t) { return read_trace(t.file); });
        };
        std::optional<std::expected<records::SpecRow<Json>, TraceReadError>> mapped;
        std::optional<std::string> broken;
        // An exception from the blocking work is kept apart from a witness error: it ends the read
        // at once, whatever the attempt.
        try {
            mapped = co_await rt::blocking(std::move(job));
        } catch (const std::exception& e) {
            broken = task_failure(e);
        }
        if (broken) co_return fail("read the observation witnesses: " + *broken);
        if (*mapped) co_return std::optional<records::SpecRow<Json>>(std::move(**mapped));
        // With a limit of 3, a missing witness on attempts 1 and 2 leads to another request; on
        // attempt 3 its message is returned.
        if (mapped->error().missing && attempt < kSpecAttempts) continue;
        co_return fail(std::move(mapped->error().message));
    }
}

rt::Task<Result<std::optional<records::SpecRow<Json>>>> LoopsClient::spec(std::string component) {
    Json params{{"component", std::move(component)}};
    // The parameters are captured by copy and passed on without being moved, so the same request
    // can be issued up to three times.
    auto issue = [this, params] {
        return call<std::optional<records::SpecRow<records::TraceFileRef>>>("read.spec", params);
    };
    co_return co_await read_whole_spec(issue);
}

// Blocks until git exits, so tavix_file runs it off the runtime. Git failing to start, git
// reporting an error and content that is not UTF-8 each give their own message.
Result<std::string> read_blob(const records::TavixFileRef& ref) {
    proc::Command git{.program = "git", .args = {"-C", ref.repo.string(), "cat-file", "blob", ref.blob.text()}};
    auto out = proc::run(git);
    if (!out) return fail("start git: " + out.error());
    // Git's error output may hold any bytes, so it is made valid UTF-8 and trimmed before it joins
    // the message.
    if (!out->success())
        return fail(fmt::format("read blob {} of {}: {}", ref.blob.text(), paths::text(ref.repo),
                                store::trim_space(lossy_utf8(out->err))));
    if (!is_valid_utf8(out->out))
        return fail(fmt::format("blob {} is not UTF-8: {}", ref.blob.text(), utf8_error(out->out)));
    return std::move(out->out);
}

// The server answers with a repository and a blob id rather than the text, and the content is then
// read here from that repository. An empty answer means no file and is not an error.
rt::Task<Result<std::optional<std::string>>> LoopsClient::tavix_file(std::string path) {
    Json params{{"path", std::move(path)}};
    auto ref = co_await call<std::optional<records::TavixFileRef>>("read.tavixFile", std::move(params));
    if (!ref) co_return fail(std::move(ref.error()));
    if (!*ref) co_return std::optional<std::string>();
    auto job = [r = std::move(**ref)] { return read_blob(r); };
    std::optional<Result<std::string>> text;
    std::optional<std::string> broken;
    try {
        text = co_await rt::blocking(std::move(job));
    } catch (const std::exception& e) {
        broken = task_failure(e);
    }
    if (broken) co_return fail("read a Tavix file: " + *broken);
    if (!*text) co_return fail(std::move(text->error()));
    co_return std::optional<std::string>(std::move(**text));
}

// Follows cursors from the first page until one arrives without a cursor, joining as it goes. If a
// later page fails, the pages already held are dropped and only the failure is returned, so a
// caller never takes part of the scope for the whole.
rt::Task<std::expected<lw::ScanScopeSnapshot, rpc::LoopsFailure>>
LoopsClient::rest_of_scope(lw::ScanScopeSnapshot first) {
    lw::ScanScopeSnapshot held = std::move(first);
    // Pages may be many, but a cursor handed out twice would page forever.
    std::set<std::string> followed;
    for (;;) {
        // Taking the cursor out also clears it in the held snapshot, so the finished scope carries
        // none.
        auto cursor = std::exchange(held.next_cursor, std::nullopt);
        if (!cursor) co_return held;
        // Every cursor is remembered, not just the last, so longer cycles are caught too: after
        // "a" and "b", a second "a" ends the loop with a Malformed failure.
        if (!followed.insert(*cursor).second)
            co_return std::unexpected(rpc::LoopsFailure{
                fmt::format("Studio's background process returned an invalid scan.scope.get result: the cursor {} "
                            "came back after it was followed",
                            json::to_compact(Json(*cursor))),
                true, FailureClass::Malformed});
        Json params{{"cursor", *cursor}};
        auto page = co_await call_classed<lw::ScanScopeSnapshot>("scan.scope.get", std::move(params));
        if (!page) co_return std::unexpected(std::move(page.error()));
        held = lw::join_page(std::move(held), std::move(*page));
    }
}

rt::Task<std::expected<lw::ScanScopeSnapshot, rpc::LoopsFailure>> LoopsClient::scan_scope() {
    auto first = co_await call_classed<lw::ScanScopeSnapshot>("scan.scope.get", Json::object());
    if (!first) co_return std::unexpected(std::move(first.error()));
    co_return co_await rest_of_scope(std::move(*first));
}

// Parameters that cannot be written as JSON fail before anything is sent. The reply to the write
// is itself a first page, so it is completed through the same paging as a plain read.
rt::Task<std::expected<lw::ScanScopeSnapshot, rpc::LoopsFailure>>
LoopsClient::set_scan_scope(lw::ScanScopeSetParams params) {
    auto written = json::to_json(params);
    if (!written)
        co_return std::unexpected(rpc::LoopsFailure{std::move(written.error()), false, FailureClass::Malformed});
    auto first = co_await call_classed<lw::ScanScopeSnapshot>("scan.scope.set", std::move(*written));
    if (!first) co_return std::unexpected(std::move(first.error()));
    co_return co_await rest_of_scope(std::move(*first));
}

// Sends the caller's revision along with the start request; unlike the other two scope calls, the
// reply is not a page and is returned as it comes.
rt::Task<std::expected<std::optional<Json>, rpc::LoopsFailure>>
LoopsClient::authorize_scan_scope(std::uint64_t revision) {
    auto written = json::to_json(lw::ScanScopeStartParams{revision});
    if (!written)
        co_return std::unexpected(rpc::LoopsFailure{std::move(written.error()), false, FailureClass::Malformed});
    co_return co_await call_classed<std::optional<Json>>("scan.scope.start", std::move(*written));
}

rt::Task<std::expected<lw::SnapshotResult, rpc::LoopsFailure>> LoopsClient::export_snapshot(Json params) {
    co_return co_await call_classed<lw::SnapshotResult>("snapshot.export", std::move(params));
}

rt::Task<std::expected<lw::SnapshotResult, rpc::LoopsFailure>> LoopsClient::import_snapshot(Json params) {
    co_return co_await call_classed<lw::SnapshotResult>("snapshot.import", std::move(params));
}

// The words sent here must stay the same as those in dispute_choice_schema and
// read_dispute_choice. Any value other than Earlier is sent as "proposed", so a new choice needs
// its own case.
rt::Task<std::expected<std::optional<Json>, rpc::LoopsFailure>>
LoopsClient::settle_dispute(std::string issue, records::DisputeChoice keep) {
    Json params{{"issue", std::move(issue)},
                {"keep", keep == records::DisputeChoice::Earlier ? "earlier" : "proposed"}};
    co_return co_await call_classed<std::optional<Json>>("issue.settleDispute", std::move(params));
}

// A run that already failed passes through unchanged. A JSON result that does not fit RunResult
// becomes a Failed error, so callers have one error type to handle.
std::variant<lw::RunResult, RunError> decode(RunOutcome outcome) {
    if (auto* error = std::get_if<RunError>(&outcome)) return std::move(*error);
    auto read = json::from_json<lw::RunResult>(std::get<Json>(outcome));
    if (!read)
        return RunError(run_error::Failed{"Studio's background process returned an invalid run result: " +
                                          read.error().to_string()});
    return std::move(*read);
}

// Produces the JSON that export_snapshot and import_snapshot take, so a path that cannot be
// written as JSON is reported before a call is made.
std::expected<Json, rpc::LoopsFailure> snapshot_params(const lw::SnapshotParams& params) {
    auto value = json::to_json(params);
    if (!value)
        return std::unexpected(
            rpc::LoopsFailure{"the snapshot path cannot be sent: " + value.error(), false, FailureClass::Malformed});
    return std::move(*value);
}

std::string_view dispute_choice_schema_name() {
    return "DisputeChoice";
}

// Each choice is a constant of its own under "oneOf" rather than an entry in one list, which gives
// each its own description. Only the string form is described, although read_dispute_choice also
// takes an object.
Json dispute_choice_schema() {
    Json variants = Json::array();
    variants.push_back(Json{{"type", "string"},
                            {"const", "earlier"},
                            {"description", "Keep the earlier product bug, with its test and proposed fix."}});
    variants.push_back(Json{{"type", "string"},
                            {"const", "proposed"},
                            {"description", "Accept the verdict triage proposed: the finding is cleared."}});
    Json schema = Json::object();
    schema["oneOf"] = std::move(variants);
    schema["description"] = "How a person settles a verdict triage holds for overturning an earlier report's product\n"
                            "bug, as `issue.settleDispute` names it.";
    return schema;
}

// Accepts "earlier" and also {"earlier": null}, a choice written as an object with one empty
// member. Words are matched exactly, so "Earlier" is refused.
Result<records::DisputeChoice> read_dispute_choice(const Json& value) {
    auto word = [](std::string_view w) -> Result<records::DisputeChoice> {
        if (w == "earlier") return records::DisputeChoice::Earlier;
        if (w == "proposed") return records::DisputeChoice::Proposed;
        return fail(fmt::format("unknown variant `{}`, expected `earlier` or `proposed`", w));
    };
    if (value.is_string()) return word(value.get_ref<const std::string&>());
    if (value.is_object()) {
        // Exactly one member also rules out the empty object, so begin() below points at a real
        // member.
        if (value.size() != 1) return fail("expected an object with exactly one member naming the choice");
        auto it = value.begin();
        // The value is checked before the name, so {"other": 1} is refused for carrying a value
        // and {"other": null} for its unknown name.
        if (!it.value().is_null()) return fail(fmt::format("the choice `{}` takes no value", it.key()));
        return word(it.key());
    }
    return fail("expected the string \"earlier\" or \"proposed\"");
}

} // namespace tavix::studio::loops
