/*
 * Runs "tavix explain" on a trace file and returns the JSON document it leaves behind, with the
 * built-in operator names added. explain_file does this for a trace that is already on disk;
 * explain_kept first writes a JSON value out through write_temporary_trace, passes that path on
 * and removes the file once the result is in hand. The explanation's path is derived from the
 * trace's, so two runs on the same trace file would share one output, and the numbered temporary
 * names keep kept traces apart.
 */
#include "studio/core/loops_view/property_trace.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/sys.hpp"
#include "common/white_space.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/loops_view/property_definition.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/project_document.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/tavix_runs/tavix.hpp"

#include <fcntl.h>

#include <exception>
#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::loops_view {

namespace fs = std::filesystem;
using json::Json;

std::atomic<std::uint64_t> NEXT_TRACE{1};

fs::path explanation_file(const fs::path& trace_file) {
    fs::path out = trace_file;
    // Only the last extension goes: ".explain-12-3.ktf.json" becomes
    // ".explain-12-3.ktf.explain.json", in the same folder.
    out.replace_extension("explain.json");
    return out;
}

std::vector<std::string> explain_args(const fs::path& spec, const std::string& property, const fs::path& trace_file,
                                      const fs::path& explanation) {
    return {"explain", paths::text(spec),       "--property", property,
            "--trace", paths::text(trace_file), "--out",      paths::text(explanation)};
}

rt::Task<Result<Json>> explain_file(Ctx ctx, fs::path project, std::string key, std::string property,
                                    fs::path trace_file) {
    auto spec_file = tavix_runs::tavix::trace_run_inputs(ctx, project, key);
    if (!spec_file) co_return std::unexpected(std::move(spec_file.error()));
    const fs::path spec = std::move(*spec_file);
    const fs::path explanation = explanation_file(trace_file);
    auto run = [project, program = paths::text(host_paths::tavix_program()),
                args = explain_args(spec, property, trace_file, explanation)]() -> tavix_runs::tavix::RunOutput {
        auto out = tavix_runs::tavix::run_sync(project, program, args);
        // A run that could not be made is turned into an output with code -1 and the error as its
        // text, so it ends in the same failure message as a bad exit.
        if (!out) return tavix_runs::tavix::RunOutput{-1, out.error()};
        return std::move(*out);
    };
    tavix_runs::tavix::RunOutput ran;
    try {
        ran = co_await rt::blocking(std::move(run));
    } catch (const std::exception& e) {
        co_return fail(fmt::format("tavix explain did not finish: {}", e.what()));
    }
    // The file is read and removed before the exit code is looked at, so a failed run leaves no
    // explanation behind either. With the error code given, removing a file that was never written
    // does not throw.
    std::optional<Json> document = store::read_json(explanation);
    std::error_code ignored;
    fs::remove(explanation, ignored);
    if (document && document->is_object()) {
        Json names = Json::array();
        for (const auto& name : library_operators::operator_names()) names.push_back(name);
        (*document)["libraryOperators"] = std::move(names);
    }
    // A zero exit without a readable document also counts as failure; the message then shows code
    // 0.
    if (ran.code != 0 || !document)
        co_return fail(fmt::format("tavix explain failed ({}): {}", ran.code, trim_white_space(ran.text)));
    co_return std::move(*document);
}

rt::Task<Result<std::optional<Json>>> explain_kept(Ctx ctx, fs::path project, std::string key, std::string property,
                                                   std::optional<Json> kept) {
    // No kept trace is a success without a value, so callers can tell it from a failed
    // explanation.
    if (!kept) co_return std::optional<Json>();
    auto folder = store::report_dir_for(ctx->host(), project, key);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto written = write_temporary_trace(*folder, *kept);
    if (!written) co_return std::unexpected(std::move(written.error()));
    const fs::path temporary = std::move(*written);
    auto explained = co_await explain_file(ctx, project, key, property, temporary);
    // The temporary goes before the result is examined, so it is removed on an error as well.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    if (!explained) co_return std::unexpected(std::move(explained.error()));
    co_return std::optional<Json>(std::move(*explained));
}

Result<fs::path> write_temporary_trace(const fs::path& report_folder, const Json& trace) {
    std::error_code ec;
    fs::create_directories(report_folder, ec);
    if (ec) return fail(fmt::format("create {}: {}", paths::text(report_folder), sys::error_text(ec.value())));
    // The process id keeps apart processes that share the folder, and the atomic counter keeps
    // apart calls within one process.
    const fs::path file =
        report_folder / fmt::format(".explain-{}-{}.ktf.json", proc::self_pid(), NEXT_TRACE.fetch_add(1));
    std::string text;
    try {
        // Encoding comes before the file is opened, so a trace that cannot be encoded leaves no
        // file.
        text = json::to_compact(trace);
    } catch (const std::exception& e) {
        return fail(fmt::format("encode the saved trace: {}", e.what()));
    }
    // O_TRUNC clears what an earlier process with the same id may have left under this name.
    auto out = sys::open(file.string(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!out) return fail(fmt::format("write {}: {}", paths::text(file), sys::error_text(out.error())));
    if (auto written = sys::write_all(out->get(), text); !written)
        return fail(fmt::format("write {}: {}", paths::text(file), sys::error_text(written.error())));
    return file;
}

} // namespace tavix::studio::loops_view
