/*
 * Performs one model check under a given configuration and boils its output down to text that can
 * be compared between runs. check sets the fast paths, runs the engine into a folder, then reads
 * back the trace files it left there. Each file yields a finding line, the error text if it has
 * one, and the trace with its creation time blanked, all keyed by file name so that two runs can
 * be matched.
 */
#include "testing/differential/check.hpp"

#include "engine/checker/search/model_check.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "testing/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <type_traits>

namespace tavix::testing::differential {

namespace fs = std::filesystem;
using engine::runtime::FastPaths;

namespace {

// Every switch off, those added later too: all are Booleans, and zero bytes are false.
FastPaths all_off() {
    // Filling an object by memset is defined only for trivially copyable types; the build stops if
    // the struct ceases to be one.
    static_assert(std::is_trivially_copyable_v<FastPaths>);
    FastPaths paths;
    std::memset(static_cast<void*>(&paths), 0, sizeof paths);
    return paths;
}

// The trace with its making's time blanked: "timestamp" 0 and the description's date (what
// follows its last " on ").
std::string without_creation_time(nlohmann::ordered_json trace) {
    if (trace.contains("#meta")) {
        nlohmann::ordered_json& meta = trace["#meta"];
        if (meta.contains("timestamp")) meta["timestamp"] = 0;
        if (meta.contains("description") && meta["description"].is_string()) {
            std::string d = meta["description"].get<std::string>();
            // The last " on " is the one cut at, so "run on host on Monday" becomes "run on host
            // on (date)" and an earlier " on " survives.
            if (const std::size_t on = d.rfind(" on "); on != std::string::npos) d = d.substr(0, on) + " on (date)";
            meta["description"] = d;
        }
    }
    return trace.dump();
}

// Status "violation", invariant 2 and 5 occurrences give "violation invariant 2 occurrences 5"; an
// absent key shows as "-". An error is noted only as present, because its text may rightly vary
// between runs on several workers.
std::string finding_of(const nlohmann::ordered_json& trace) {
    const nlohmann::ordered_json meta = trace.value("#meta", nlohmann::ordered_json::object());
    auto text = [&](const char* key) {
        if (!meta.contains(key)) return std::string("-");
        return meta[key].is_string() ? meta[key].get<std::string>() : meta[key].dump();
    };
    std::string out = text("status") + " invariant " + text("invariant") + " occurrences " + text("occurrences");
    if (meta.contains("error")) out += " with an error";
    return out;
}

} // namespace

// A way named "slot tier on" with 2 workers and a pre-pass of 3 reads "slot tier on, 2 workers,
// pre-pass 3".
std::string describe(const Way& way) {
    std::string out = way.name + ", " + std::to_string(way.workers) + (way.workers == 1 ? " worker" : " workers");
    if (way.pre_pass > 0) out += ", pre-pass " + std::to_string(way.pre_pass);
    if (way.split) out += ", split at every successor";
    return out;
}

Checked check(const engine::io::ParsedTavix& spec, const Way& way, const fs::path& keep) {
    // A named local, so that the setting lasts through the model_check call; an unnamed temporary
    // would end with this statement.
    const engine::runtime::ScopedFastPaths paths(way.fast_paths ? FastPaths{} : all_off());
    TempDir temporary("tavix-differential");
    if (!keep.empty()) fs::create_directories(keep);
    const fs::path out = keep.empty() ? temporary.path() : keep;
    engine::checker::search::ModelCheckConfig c;
    c.source = "model.tvx";
    // The configuration is moved into the engine, while the caller passes the same `spec` to
    // further checks, so a copy goes in.
    c.parsed = spec.deep_copy();
    c.output_dir = out;
    c.workers = way.workers;
    c.split_at_every_successor = way.split;
    c.slot_tier = way.slot_tier;
    // Zero leaves the configuration's own default in place.
    if (way.pre_pass > 0) c.slot_pre_pass = way.pre_pass;
    // A small set: the models are small, and a check reserves its whole address space.
    c.set_bytes = std::uint64_t{1} << 26;
    auto stats = engine::checker::search::model_check(std::move(c));
    Checked r;
    if (!stats.has_value()) {
        r.failure = stats.error().text();
        return r;
    }
    r.stats = *stats;
    const fs::path traces = out / "traces";
    // No folder means no traces to read; the statistics still go back, with the three maps empty.
    if (!fs::exists(traces)) return r;
    for (const auto& e : fs::directory_iterator(traces)) {
        const std::string name = e.path().filename().string();
        const std::string text = read_text(e.path());
        // The last argument turns exceptions off, so bad JSON comes back as a discarded value. Its
        // raw text is kept and can still be compared.
        nlohmann::ordered_json trace = nlohmann::ordered_json::parse(text, nullptr, false);
        if (trace.is_discarded()) {
            r.traces[name] = text;
            r.findings[name] = "unreadable trace";
            continue;
        }
        r.findings[name] = finding_of(trace);
        if (trace.contains("#meta") && trace["#meta"].contains("error")) {
            const auto& e = trace["#meta"]["error"];
            r.errors[name] = e.is_string() ? e.get<std::string>() : e.dump();
        }
        // Moves `trace` away, so the finding and the error have to be taken from it before this.
        r.traces[name] = without_creation_time(std::move(trace));
    }
    return r;
}

} // namespace tavix::testing::differential
