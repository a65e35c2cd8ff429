/*
 * Turns the workers' evidence stores into trace files in two passes: the first walks the stores
 * and folds their records into one map entry per finding, the second replays each entry and writes
 * its file. The states of a trace are computed again by evaluating init and step under a picker
 * fed with the recorded choices. An evaluation error met in the replay goes into the trace's
 * metadata, while a damaged record or a failed conversion or write ends the report with a
 * ReportError. No trace is written before the stores have been walked.
 */
#include "engine/checker/search/report.hpp"

#include "common/sys.hpp"
#include "engine/checker/spec.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/ktf/document_writer.hpp"
#include "engine/ktf/output.hpp"
#include "engine/runtime/ktf_trace.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <map>
#include <optional>
#include <system_error>

namespace tavix::engine::checker::search {

using evaluator::Env;
using evaluator::VarsSnapshot;

namespace {

// Records that compare equal by kind share one map entry whatever their length or choices, so the
// map's key stays the first record met while `Collected::best` may move on to a later one.
struct KindLess {
    bool operator()(const store::ArchivedEvidence& a, const store::ArchivedEvidence& b) const {
        return a.compare_kind(b) < 0;
    }
};

struct Collected {
    store::ArchivedEvidence best;
    store::ChoicePath choices; // the best record's, rebuilt
    std::uint64_t count = 0;
};

// Recurses into composites: one holding index 1 of bound 3 and index 0 of bound 2 gives
// [[1,3],[0,2]], and one without components gives [].
void put_indexes(std::string& out, const runtime::Indexes& ix) {
    switch (ix.shape()) {
    case runtime::Indexes::Shape::Normal:
        out += fmt::format("[{},{}]", ix.normal_index(), ix.normal_bound());
        return;
    case runtime::Indexes::Shape::Large: {
        auto bytes = [&](const std::vector<std::uint8_t>& b) {
            out += '[';
            for (std::size_t i = 0; i < b.size(); ++i) {
                if (i != 0) out += ',';
                // to_string widens the byte to int, so it is written as a decimal number;
                // appending the byte itself would put a raw character into the JSON.
                out += std::to_string(b[i]);
            }
            out += ']';
        };
        out += '[';
        bytes(ix.large_index().le_bytes());
        out += ',';
        bytes(ix.large_bound().le_bytes());
        out += ']';
        return;
    }
    case runtime::Indexes::Shape::Composite:
        out += '[';
        for (std::size_t i = 0; i < ix.components().size(); ++i) {
            if (i != 0) out += ',';
            put_indexes(out, ix.components()[i]);
        }
        out += ']';
        return;
    }
}

// Positional: both snapshots must list the same variables in the same order. A variable unset on
// both sides counts as equal, one unset on a single side does not.
bool same_state(const VarsSnapshot& a, const VarsSnapshot& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i].second.value;
        const auto& y = b[i].second.value;
        if (a[i].first != b[i].first || x.has_value() != y.has_value()) return false;
        if (x && !(*x == *y)) return false;
    }
    return true;
}

// The state checks of the search on the current state, in the search's order: an error is
// what an error finding recorded in a constraint, invariant or observation.
std::optional<ir::TavixError> rerun_state_checks(Env& env, const CompiledSpec& spec) {
    for (const auto& c : spec.state_constraints) {
        auto r = safe_eval_bool(env, c);
        if (!r) return std::move(r).error();
        // A state outside the constraints gets no further checks, so an error that a later check
        // would raise here is not reported.
        if (!*r) return std::nullopt;
    }
    bool violated = false;
    for (const auto& inv : spec.invariants) {
        auto r = safe_eval_bool(env, inv);
        if (!r) return std::move(r).error();
        // Evaluation goes on past a violated invariant, because a later one may still raise the
        // error being looked for; only the observations are skipped after a violation.
        violated = violated || !*r;
    }
    if (violated) return std::nullopt;
    for (const auto& obs : spec.observations) {
        auto r = safe_eval_bool(env, obs);
        if (!r) return std::move(r).error();
    }
    return std::nullopt;
}

struct Replay {
    Env env;
    std::optional<ir::TavixError> error;
};

Replay replay(const store::ArchivedEvidence& best, std::vector<runtime::Indexes> choices,
              const SpecProvider& provider) {
    Replay out{Env::new_with_picker(evaluator::Picker::replaying(std::move(choices)), 3), std::nullopt};
    Env& env = out.env;
    // The provider runs inside the try too, so an exception from copying or compiling the
    // specification becomes the replay's error, and a trace is still written for the finding.
    std::expected<CompiledSpec, ir::TavixError> spec = [&]() -> std::expected<CompiledSpec, ir::TavixError> {
        try {
            return CompiledSpec::compile(env, provider());
        } catch (...) {
            return std::unexpected(cast_panic_to_tavix_error(std::current_exception()));
        }
    }();
    if (!spec) {
        out.error = std::move(spec).error();
        return out;
    }
    // The recorded path has trace_len states: the replay never goes past it, even when the
    // step action makes no pick that would end it.
    VarsSnapshot prev = env.storage->take_vars_snapshot();
    // Init makes the first state and step each later one: for a trace_len of 3, with a state added
    // per pass, init runs once and step twice.
    bool first = true;
    while (env.trace.size() < best.trace_len) {
        auto fired = safe_eval_bool(env, first ? spec->init : spec->step);
        first = false;
        if (!fired) {
            out.error = std::move(fired).error();
            return out;
        }
        if (!*fired) break;
        env.shift();
        VarsSnapshot next = env.storage->take_vars_snapshot();
        if (same_state(next, prev)) break;
        prev = std::move(next);
    }
    // Looks for the error only where the replay reached the recorded length. With a trace_len of 0
    // the loop above does not run, the state checks are skipped and init is evaluated here, as the
    // error arose before there was a state.
    if (best.is_error && env.trace.size() == best.trace_len) {
        // The error arose in the checks of the last state or in the next evaluation of an action.
        if (!env.trace.empty()) out.error = rerun_state_checks(env, *spec);
        if (!out.error) {
            auto fired = safe_eval_bool(env, env.trace.empty() ? spec->init : spec->step);
            if (!fired) out.error = std::move(fired).error();
        }
    }
    return out;
}

[[nodiscard]] std::expected<void, ReportError> write_trace(const std::filesystem::path& path,
                                                           const ktf::trace::Trace& trace) {
    auto fd = sys::open(path.string(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!fd) return std::unexpected(ReportError{ReportError::Kind::Io, sys::error_text(fd.error())});
    ktf::FdOutput file(fd->get());
    ktf::BufferedOutput buffered(file);
    ktf::JsonWriter out(buffered);
    if (auto w = ktf::write_trace(out, trace); !w)
        return std::unexpected(ReportError{ReportError::Kind::Serialization, w.error()});
    // The document's last bytes may still sit in the buffer, so a write error can first show here;
    // flushing explicitly lets it be returned.
    if (auto f = buffered.flush(); !f) return std::unexpected(ReportError{ReportError::Kind::Io, f.error()});
    return {};
}

} // namespace

std::string choices_json(const std::vector<runtime::Indexes>& choices) {
    std::string out = "[";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i != 0) out += ',';
        put_indexes(out, choices[i]);
    }
    out += ']';
    return out;
}

std::expected<void, ReportError> report(const std::string& source, const std::vector<store::Store>& stores,
                                        const std::filesystem::path& output_dir, const SpecProvider& provider) {
    std::map<store::ArchivedEvidence, Collected, KindLess> findings;
    // The callback returns nothing, so the first failure is carried out here. Later payloads of
    // that store are then skipped, since their choices build on a path that is no longer right.
    std::optional<std::string> damaged;
    for (const store::Store& s : stores) {
        // Each record takes its first choices from the one before it in its file.
        store::ChoicePath path;
        path.reserve(s.bytes().size());
        auto walked = s.for_each_payload([&](std::span<const std::uint8_t> payload) {
            if (damaged) return;
            auto root = store::read_root(payload);
            if (!root) {
                damaged = root.error();
                return;
            }
            // Done for every record, including those that will not be the best, because the next
            // record needs this one's path.
            if (auto f = path.follow(*root); !f) {
                damaged = f.error();
                return;
            }
            auto [it, fresh] = findings.try_emplace(*root);
            Collected& found = it->second;
            ++found.count;
            // The best: the smallest trace_len, then the first choices; the first met among equals.
            if (fresh || root->trace_len < found.best.trace_len ||
                (root->trace_len == found.best.trace_len && path.compare(found.choices) < 0)) {
                found.best = *root;
                // A copy, as `path` goes on to change with the next record.
                found.choices = path;
            }
        });
        if (!walked) return std::unexpected(ReportError{ReportError::Kind::Deserialization, walked.error()});
        if (damaged) return std::unexpected(ReportError{ReportError::Kind::Deserialization, *damaged});
    }

    const std::filesystem::path traces = output_dir / "traces";
    std::error_code ec;
    // A directory that already exists is no error, and it is made even when there are no findings.
    std::filesystem::create_directories(traces, ec);
    if (ec) return std::unexpected(ReportError{ReportError::Kind::Io, ec.message()});

    std::size_t position = 0;
    // The map's order fixes the numbering, so files are numbered by kind and not by the order in
    // which workers met the findings.
    for (const auto& [kind, found] : findings) {
        ++position;
        auto choices = found.choices.decode();
        if (!choices) return std::unexpected(ReportError{ReportError::Kind::Deserialization, choices.error()});
        // Taken before the replay, which moves the choices away.
        const std::string choices_text = choices_json(*choices);

        Replay r = replay(found.best, std::move(*choices), provider);
        ktf::trace::Trace doc;
        try {
            runtime::Trace run{std::move(r.env.trace), 0, !found.best.is_error};
            doc = std::move(run).to_ktf_with_pending_diagnostics(source, std::move(r.env.pending_diagnostics));
        } catch (const std::exception& e) {
            return std::unexpected(ReportError{ReportError::Kind::Serialization, e.what()});
        }
        doc.meta.extra["occurrences"] = std::to_string(found.count);
        doc.meta.extra["choices"] = choices_text;
        if (!found.best.is_error) doc.meta.extra["invariant"] = std::to_string(found.best.invariant);
        // This is the error the replay met, not one read from the record, so a violation's trace
        // carries it too if its replay fails.
        if (r.error) doc.meta.extra["error"] = r.error->json();

        TAVIX_TRY_VOID(write_trace(traces / fmt::format("{:05}.ktf.json", position), doc));
    }
    return {};
}

} // namespace tavix::engine::checker::search
