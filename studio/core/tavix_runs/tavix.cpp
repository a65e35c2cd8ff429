/*
 * Runs the external checker on a specification and keeps the trace of a violated invariant in a
 * report folder, with a JSON index keyed by invariant and then seed. A capture locks the folder,
 * runs the program into a temporary file, gives the file its final name when its status says
 * "violation", and then updates the index. Readers look entries up by the same two keys and take
 * only those carrying all the flags a capture sets. A plain run that just returns exit code and
 * text is offered beside it.
 */
#include "studio/core/tavix_runs/tavix.hpp"

#include "common/atomic_file.hpp"
#include "common/crypto/crypto.hpp"
#include "common/file_lock.hpp"
#include "common/log.hpp"
#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/caps/caps.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/proc.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/text_rules.hpp"
#include "studio/wire/loops_wire/server_location.hpp"

#include <fmt/format.h>

namespace tavix::studio::tavix_runs::tavix {
namespace fs = std::filesystem;

namespace {

// The "invariants" object has to be there from the start: adding a trace fails on an index without
// it.
json::Json fresh_index() {
    return json::Json{{"invariants", json::Json::object()}, {"version", 1}};
}

// Escapes a name for use as one step of a JSON pointer: "a/b~c" becomes "a~1b~0c". A single pass,
// so the "~" it adds is not escaped again.
std::string pointer_token(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// The index for an update: a fresh one when there is none; one that exists but does not read
// is moved beside, so no entry it holds is lost.
json::Json index_for_update(const fs::path& report_folder) {
    const fs::path path = report_folder / kIndexFile;
    std::error_code ec;
    if (!fs::exists(path, ec)) return fresh_index();
    if (auto value = store::read_json(path)) return std::move(*value);
    // The time in milliseconds keeps files set aside at different moments under different names.
    const fs::path kept =
        report_folder / fmt::format("{}.unreadable-{}", kIndexFile, unix_ms(std::chrono::system_clock::now()));
    if (::rename(path.c_str(), kept.c_str()) == 0)
        log("tavix", "{} did not read; kept it as {} and started a new index", paths::text(path), paths::text(kept));
    else
        log("tavix", "{} did not read and could not be kept aside: {}", paths::text(path), sys::error_text(errno));
    return fresh_index();
}

} // namespace

// A missing value leaves the field's default, and 0 is raised to 1.
InvariantBudget InvariantBudget::make(std::optional<std::uint64_t> samples, std::optional<std::uint64_t> steps) {
    InvariantBudget b;
    if (samples) b.samples = std::max<std::uint64_t>(1, *samples);
    if (steps) b.steps = std::max<std::uint64_t>(1, *steps);
    return b;
}

// Goes from the component's name through its row in the loop runner's view to the main file in the
// project's store. The file has to exist, so a stale row fails here with the path in the message
// and not later in the checker.
Result<fs::path> trace_run_inputs(const Ctx& ctx, const fs::path& project, const std::string& component) {
    const loop_runner::LoopsView view = ctx->loop_runner().view(project);
    auto row = view.specs.find(component);
    if (row == view.specs.end()) return fail(fmt::format("component '{}' has no spec in Studio", component));
    fs::path data_dir = TAVIX_TRY(ctx->host().app_data_dir());
    auto layout = TAVIX_TRY(store::layout(data_dir, project));
    fs::path spec = loops_wire::tavix_dir(layout.dir) / row->second.main;
    std::error_code ec;
    if (!fs::is_regular_file(spec, ec)) return fail(fmt::format("spec not found: {}", paths::text(spec)));
    return spec;
}

std::string trace_file_name(std::string_view invariant, std::string_view seed) {
    std::string both(invariant);
    // Separates the two parts, so that "ab" with "c" and "a" with "bc" give different digests.
    both += '\0';
    both += seed;
    const auto digest = crypto::sha256(both);
    // Slugs alone can collide, as "a b" and "a_b" both become "a_b". The first 4 bytes of the
    // digest over the unchanged names, 8 hex digits, tell such pairs apart, and the same pair
    // gives the same name again.
    return fmt::format("inv-{}-{}-{}.ktf.json", store::slugify(invariant), store::slugify(seed),
                       crypto::hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 4)));
}

// Each argument is an item of its own, so spaces in a path or an invariant need no quoting.
std::vector<std::string> trace_run_args(const fs::path& spec, const std::string& invariant, const std::string& seed,
                                        std::uint64_t samples, std::uint64_t steps, const fs::path& out) {
    return {"run",
            spec.string(),
            "--max-samples",
            std::to_string(samples),
            "--max-steps",
            std::to_string(steps),
            "--invariants",
            invariant,
            "--seed",
            seed,
            "--mbt",
            "--out-ktf",
            out.string(),
            "--verbosity",
            "3"};
}

// Gives the trace's file name for a violation, none when the run left no violation to keep, and an
// error when the program did not start or failed without leaving a file.
Result<std::optional<std::string>> write_invariant_trace(const fs::path& project, const fs::path& spec,
                                                         const fs::path& report_folder, const std::string& invariant,
                                                         const std::string& seed, std::uint64_t samples,
                                                         std::uint64_t steps) {
    // An argument cannot hold a NUL; cut there it would name another invariant or seed.
    if (invariant.find('\0') != std::string::npos) return fail("the invariant name holds a NUL byte");
    if (seed.find('\0') != std::string::npos) return fail("the seed holds a NUL byte");
    const fs::path traces = report_folder / "traces";
    std::error_code ec;
    fs::create_directories(traces, ec);
    if (ec) return std::optional<std::string>();
    const std::string name = trace_file_name(invariant, seed);
    const fs::path temp = traces / fmt::format(".{}.replay", name);
    // A file left by an earlier run that was cut short would otherwise be taken for the output of
    // this one.
    fs::remove(temp, ec);
    const fs::path program = host_paths::tavix_program();
    proc::Command command = caps::command(program.string());
    for (auto& arg : trace_run_args(spec, invariant, seed, samples, steps, temp))
        command.args.push_back(std::move(arg));
    command.cwd = project;
    auto ran = caps::output(std::move(command));
    if (!ran) return fail(fmt::format("could not start {}: {}", paths::text(program), ran.error()));

    std::error_code missing;
    const bool left_file = fs::exists(temp, missing);
    // A run that ended without an exit code gets -1 and so counts as failed.
    const int code = ran->output.exit_code.value_or(-1);
    // A non-zero code alone is no failure: when a trace file is there, its status decides.
    if (!left_file && code != 0) {
        std::string text = lossy_utf8(ran->output.out);
        std::string err = lossy_utf8(ran->output.err);
        if (!store::trim_space(err).empty()) text += "\n" + err;
        if (ran->memory_kill) text += "\n" + *ran->memory_kill;
        return fail(fmt::format("tavix run failed ({}): {}", code, store::trim_space(text)));
    }

    auto written = store::read_json(temp);
    const json::Json* status = written ? &*written : nullptr;
    if (status) {
        auto at = json::Json::json_pointer("/#meta/status");
        // Asked with contains first, because operator[] on a value that is not const would add the
        // missing member.
        status = written->contains(at) ? &(*written)[at] : nullptr;
    }
    if (status && status->is_string() && status->get_ref<const std::string&>() == "violation") {
        // Both names are in the same folder, so the file appears under its final name complete and
        // replaces an earlier trace of the same pair.
        if (::rename(temp.c_str(), (traces / name).c_str()) == 0) return std::optional<std::string>(name);
        return std::optional<std::string>();
    }
    fs::remove(temp, ec);
    return std::optional<std::string>();
}

// For reading only: an index that does not read counts as empty here and stays where it is, unlike
// in an update.
json::Json read_traces_sidecar(const fs::path& report_folder) {
    auto value = store::read_json(report_folder / kIndexFile);
    return value ? std::move(*value) : fresh_index();
}

bool index_invariant_trace(json::Json& index, const std::string& invariant, const std::string& seed,
                           const std::string& file, std::uint64_t recorded) {
    if (!index.is_object()) return false;
    auto invariants = index.find("invariants");
    if (invariants == index.end() || !invariants->is_object()) return false;
    // Adds a null for an invariant not seen before, which the next line turns into an object. For
    // a known one the traces of other seeds stay, and the same seed is overwritten.
    auto& entry = (*invariants)[invariant];
    if (entry.is_null()) entry = json::Json::object();
    if (!entry.is_object()) return false;
    entry[seed] = json::Json{
        {"file", file}, {"mbt", true}, {"minimized", true}, {"recordedAt", recorded}, {"transitionRules", true}};
    return true;
}

Status write_traces_sidecar(const fs::path& report_folder, const json::Json& index) {
    const fs::path path = report_folder / kIndexFile;
    auto written = replace_through(path, atomic_temp_path(path), store::pretty_text(index));
    if (!written)
        return fail(fmt::format("could not write {}: {}", paths::text(path), sys::error_text(written.error().error)));
    return {};
}

std::optional<json::Json> minimized_trace_entry(const json::Json& index, const std::string& invariant,
                                                const std::string& seed) {
    // Without the escaping, an invariant named "a/b" would be looked up as two steps and not be
    // found.
    auto at = json::Json::json_pointer("/invariants/" + pointer_token(invariant) + "/" + pointer_token(seed));
    if (!index.contains(at)) return std::nullopt;
    const auto& entry = index[at];
    auto is_true = [&](const char* key) { return entry.is_object() && entry.contains(key) && entry[key] == true; };
    // An entry lacking one of these flags is treated as if there were no trace.
    if (!is_true("minimized") || !is_true("mbt") || !is_true("transitionRules")) return std::nullopt;
    return entry;
}

std::uint64_t unix_ms(std::chrono::system_clock::time_point at) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // A time before 1970 becomes 0; the bare cast would turn it into a huge number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// True means that a trace was stored and indexed, false that there was none to store; in that case
// the index is not touched.
Result<bool> capture(const fs::path& project, const fs::path& spec, const fs::path& report_folder,
                     const std::string& invariant, const std::string& seed, std::uint64_t samples,
                     std::uint64_t steps) {
    std::error_code ec;
    // The folder has to exist before it can be locked. The lock object then lives to the end of
    // the function, covering the run and the index update.
    fs::create_directories(report_folder, ec);
    // One capture per report folder at a time, in this process and others: the runs share the
    // temporary and trace names, and the index is read, changed and written.
    auto lock = FileLock::hold(report_folder);
    if (!lock) return fail(fmt::format("could not lock {}", paths::text(report_folder)));
    auto name = TAVIX_TRY(write_invariant_trace(project, spec, report_folder, invariant, seed, samples, steps));
    if (!name) return false;
    json::Json index = index_for_update(report_folder);
    if (!index_invariant_trace(index, invariant, seed, *name, unix_ms(std::chrono::system_clock::now())))
        return fail(fmt::format("{} in {} has no `invariants` table", kIndexFile, paths::text(report_folder)));
    // Written last, when the trace already has its final name, so the index does not name a file
    // still to come. If this fails, a later capture of the same pair writes to the same name.
    TAVIX_TRY_VOID(write_traces_sidecar(report_folder, index));
    return true;
}

// Only a program that could not be run is an error. A non-zero exit is an ordinary result in
// `code`, with -1 when there was no exit code.
Result<RunOutput> run_sync(const fs::path& folder, const std::string& program, const std::vector<std::string>& args) {
    proc::Command command = caps::command(program);
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.cwd = folder;
    auto out = caps::output(std::move(command));
    if (!out) return fail(fmt::format("failed to run {}: {}", program, out.error()));
    RunOutput result;
    result.code = out->output.exit_code.value_or(-1);
    result.text = lossy_utf8(out->output.out);
    std::string err = lossy_utf8(out->output.err);
    // Error output follows the normal output on a new line, and is left out when it is only white
    // space.
    if (!store::trim_space(err).empty()) result.text += "\n" + err;
    if (out->memory_kill) result.text += "\n" + *out->memory_kill;
    return result;
}

} // namespace tavix::studio::tavix_runs::tavix
