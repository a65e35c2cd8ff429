// The per-project check records, "loops-checked", the analytics event of a new read failure
// and the two check commands.
#include "studio/core/loop_runner/checked.hpp"

#include "common/check.hpp"
#include "common/json/codec.hpp"

#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/shared_reads.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/telemetry/ids.hpp"
#include "studio/core/telemetry/queue.hpp"

#include <array>

namespace tavix::studio::loop_runner {

namespace fs = std::filesystem;
using json::Json;

namespace checked {

Json to_json(const Checked& record) {
    auto written = json::to_json(record);
    // Texts, numbers and a flag: nothing the writer refuses.
    TAVIX_CHECK(written.has_value());
    return std::move(*written);
}

// An unknown folder gets a default record first. The change runs while the table is locked, so it
// should stay short and not call back into this object. The result is a copy, which lets callers
// emit it after the lock is gone.
Checked Checks::update(const fs::path& dir, const std::function<void(Checked&)>& change) {
    auto entries = entries_.lock();
    Checked& record = (*entries)[dir].record;
    change(record);
    return record;
}

// Created on first demand, then the same object for every caller of that folder; shared ownership
// lets it be used after the table lock is released.
std::shared_ptr<Reads> Checks::reads(const fs::path& dir) {
    auto entries = entries_.lock();
    std::shared_ptr<Reads>& reads = (*entries)[dir].reads;
    if (!reads) reads = std::make_shared<Reads>();
    return reads;
}

// Looking adds no entry: an unknown folder reads as a default record.
Checked Checks::get(const fs::path& dir) {
    auto entries = entries_.lock();
    auto it = entries->find(dir);
    return it == entries->end() ? Checked{} : it->second.record;
}

void emit(const Ctx& ctx, const fs::path& dir, const Checked& record) {
    ctx->emit(events::kLoopsChecked, {paths::text(dir), record});
}

namespace {

// Indexed by the connect failure's kind, so the order matters: kind 1 reads "older_server". The
// last word, at index 14, also stands for any kind of 15 or more.
constexpr std::array<std::string_view, 15> kConnectWords = {
    "held_by_other_studio", "older_server", "server_finishing",    "did_not_start",   "open_refused",
    "git_missing",          "git_failed",   "sqlite_too_old",      "database_failed", "protocol",
    "no_greeting",          "bad_greeting", "unreadable_greeting", "store",           "other"};

// A version text the event may carry: 1 to 64 of ASCII letters, digits, "+", "-", "." or "_".
bool plain_version(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

} // namespace

// Builds the event from fixed words, a hash in place of the folder, and version texts that pass
// plain_version. The failure's message is left out.
Json read_failed_properties(const fs::path& dir, const Failure& failure) {
    Json properties{{"project_id", telemetry::short_hash({telemetry::salt(), telemetry::project_key_for(dir)})}};
    if (const auto* connect = std::get_if<stage::Connect>(&failure.stage)) {
        properties["stage"] = "connect";
        properties["reason"] = std::string(kConnectWords[connect->kind < kConnectWords.size() ? connect->kind : 14]);
        if (connect->klass) properties["failure_class"] = std::string(loops_wire::word(*connect->klass));
        if (connect->open_failure) {
            if (const auto* git = std::get_if<loops_wire::open_failure::GitFailed>(&*connect->open_failure)) {
                // A version text that does not pass is dropped, and the rest of the event is still
                // sent.
                if (plain_version(git->git_version)) properties["git_version"] = git->git_version;
            } else if (const auto* sqlite =
                           std::get_if<loops_wire::open_failure::SqliteTooOld>(&*connect->open_failure)) {
                if (plain_version(sqlite->sqlite_version)) properties["sqlite_version"] = sqlite->sqlite_version;
            }
        }
        return properties;
    }
    // Connect has returned above; std::get would throw if the stage held anything but a Read here.
    const auto& read = std::get<stage::Read>(failure.stage);
    properties["stage"] = "read";
    if (!read.closed) {
        properties["reason"] = "request";
    } else if (*read.closed == loops::kCloseMalformed) {
        properties["reason"] = "garbled";
        properties["failure_class"] = "malformed";
    } else if (*read.closed == loops::kCloseOversized) {
        properties["reason"] = "garbled";
        properties["failure_class"] = "oversized";
    } else if (*read.closed <= static_cast<std::uint8_t>(loops_wire::FailureClass::Other)) {
        properties["reason"] = "refused";
        properties["failure_class"] =
            std::string(loops_wire::word(static_cast<loops_wire::FailureClass>(*read.closed)));
    } else if (*read.closed == loops::kCloseOutOfMemory) {
        properties["reason"] = "out_of_memory";
        properties["failure_class"] = "tool_failed";
    } else {
        properties["reason"] = "disconnected";
        properties["failure_class"] = "unavailable";
    }
    return properties;
}

void report_read_failed(const fs::path& dir, const Failure& failure) {
    telemetry::capture("project_read_failed", read_failed_properties(dir, failure));
}

Result<Checked> loops_checked(const Ctx& ctx, const std::string& repo_dir) {
    const fs::path dir = TAVIX_TRY(commands::require_dir(repo_dir));
    return ctx->loop_runner().checked(dir);
}

// Context and folder text are taken by value because the coroutine uses them after suspending,
// when a caller's references might be gone.
rt::Task<Result<Checked>> loops_check_now(Ctx ctx, std::string repo_dir) {
    auto dir = commands::require_dir(repo_dir);
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    // A failed read is no failure of the command: it shows in the record's "error".
    auto refreshed = co_await ctx->loop_runner().refreshed_view(ctx, *dir);
    // Only a successful read announces the project as changed. After a failed one the recorded
    // lock fingerprint is left alone too, so a later look can still notice the difference.
    if (refreshed) lock_watch::refresh_project(ctx, *dir);
    // Read after the wait, so the answer is the record as it stands then, not as it was when the
    // command began.
    co_return ctx->loop_runner().checked(*dir);
}

} // namespace checked

checked::Checked LoopRunner::checked(const fs::path& dir) {
    return checks_.get(dir);
}

// Only the flag changes: the time and error of the previous check stay in the record while the new
// one runs.
void LoopRunner::check_started(const Ctx& ctx, const fs::path& dir) {
    auto record = checks_.update(dir, [](checked::Checked& r) { r.checking = true; });
    checked::emit(ctx, dir, record);
}

// Passing no note clears the waiting text; either way the updated record is emitted.
void LoopRunner::connect_waiting(const Ctx& ctx, const fs::path& dir, std::optional<std::string> note) {
    auto record = checks_.update(dir, [&](checked::Checked& r) { r.waiting = std::move(note); });
    checked::emit(ctx, dir, record);
}

// Success stamps the time and clears the error. Failure replaces the error but keeps the time of
// the last good check, so a record can carry both.
void LoopRunner::check_ended(const Ctx& ctx, const fs::path& dir,
                             const std::expected<LoopsView, checked::Failure>& outcome) {
    bool fresh_failure = false;
    auto record = checks_.update(dir, [&](checked::Checked& r) {
        r.checking = false;
        if (outcome) {
            r.checked_at = store::now_ms();
            r.error.reset();
        } else {
            // Must be taken before the error is overwritten. Only the first failure in a row
            // counts as fresh: for the outcomes good, failed, failed, good, failed, the second and
            // the fifth are reported.
            fresh_failure = !r.error.has_value();
            r.error = outcome.error().message;
        }
    });
    checked::emit(ctx, dir, record);
    // The record is emitted even while quitting, but no failure is reported then.
    if (!outcome && fresh_failure && !quitting()) checked::report_read_failed(dir, outcome.error());
}

} // namespace tavix::studio::loop_runner
