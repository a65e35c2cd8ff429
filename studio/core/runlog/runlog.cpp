/*
 * Appends JSON lines about tasks, stages and user actions to two files per project, one raw and
 * one with components named by pseudonym. The recording methods build a record and pass it to
 * write(), which finds or builds the project's state, sees that a header comes first, and has
 * emit() number the record and append it to both files. The table's lock is held while lines are
 * written, so within a process a project's lines stand in the order of their numbers. Failures to
 * write a line are not reported to the caller.
 */
#include "studio/core/runlog/runlog.hpp"

#include "common/sys.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/runlog/idmap.hpp"
#include "studio/core/store/project_keys.hpp"
#include "studio/core/store/project_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <system_error>

namespace tavix::studio::runlog {

namespace fs = std::filesystem;
using json::Json;

namespace {

// Indexed by the nature number a caller passes; the last entry also stands for numbers past the
// end.
constexpr std::array<std::string_view, 3> kNatures{"agent", "tavix", "loops"};

struct Trigger {
    std::string_view trigger;
    std::string_view label;
};
// Indexed by the value of UserAction without a range check, so entries must stay in the enum's
// order, and a new action needs a row here.
constexpr std::array<Trigger, 4> kTriggers{{{"user-remodel", "Update the model"},
                                            {"user-generate", "Set up"},
                                            {"user-start", "Start"},
                                            {"survey", "Scan project"}}};

std::uint64_t now_secs() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives 0; the plain cast would turn a negative count into a huge
    // number.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// An absent text leaves the member out altogether instead of writing null.
void put_opt_str(Json& record, std::string_view member, const std::optional<std::string>& text) {
    if (text) record[std::string(member)] = *text;
}

void put_subject(Json& record, const std::optional<std::string>& component, std::optional<std::uint64_t> attempt) {
    // Without a named component the attempt is dropped as well: a record has an attemptId only
    // together with a subject.
    if (!component || *component == "__new__") return;
    record["subject"] = *component;
    record["subjectKind"] = "component";
    if (attempt) record["attemptId"] = *attempt;
}

void append_line(const fs::path& file, const Json& value) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // The file is opened anew for each line, so a deleted file is created again by the next
    // record. O_APPEND puts the text at the current end of the file.
    auto fd = sys::open(file.string(), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (!fd) return;
    (void)sys::write_all(fd->get(), json::to_compact(value) + "\n");
}

// The copy of a record that names its component by pseudonym.
Json anon(Runlog::State& state, const Json& record) {
    Json copy = record;
    auto subject = copy.find("subject");
    // Records about no component, such as the header, go into the anonymized file unchanged.
    if (subject == copy.end() || !subject->is_string()) return copy;
    // A map that had to be repaired differs from the file, so emit() is told to save it. A newly
    // given pseudonym needs no such mark, since pseudonym() writes the file itself.
    if (idmap::repair(state.idmap)) state.idmap_changed = true;
    *subject = idmap::pseudonym(state.logs, state.idmap, subject->get<std::string>());
    return copy;
}

void emit(Runlog::State& state, Json record) {
    // Looks at the folder above the logs, because append_line creates missing folders and would
    // otherwise bring a removed store back to life. The record at hand is dropped.
    if (!sys::is_dir(state.logs.parent_path())) {
        // The store is gone: write the whole map and a fresh header once it is back.
        state.idmap_changed = true;
        // Makes the next write start with a header again, since the files may have gone with the
        // store.
        state.header_written = false;
        return;
    }
    // Counted after the check above, so dropped records leave no gap in the numbers. The number is
    // set before the copy is made, so both files carry the same one for the same record.
    ++state.lines;
    if (record.is_object()) record["seq"] = state.lines;
    Json anonymised = anon(state, record);
    // The map goes to disk before the lines that use its names.
    if (state.idmap_changed) {
        idmap::save(state.logs, state.idmap);
        state.idmap_changed = false;
    }
    append_line(state.logs / "raw" / (state.stem + ".raw.jsonl"), record);
    append_line(state.logs / "anonymized" / (state.stem + ".anonymized.jsonl"), anonymised);
}

void header_if_needed(Runlog::State& state) {
    if (state.header_written) return;
    // Set before emit(), which clears it again when the store is gone. Setting it afterwards would
    // hide that, and the header would be missing once the store came back.
    state.header_written = true;
    emit(state, Json{{"type", "header"},
                     {"schemaVersion", kSchemaVersion},
                     {"tool", kToolName},
                     {"toolVersion", std::string(build_info::product_version())},
                     {"bootId", state.boot_id},
                     {"startedAt", now_secs()}});
}

} // namespace

// Used when no log base was set; /tmp stands in if the system names no temporary folder.
fs::path fallback_base() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return tmp / "tavix-studio";
}

// Two paths that compare_paths finds equal count as one key under this order.
bool Runlog::PathLess::operator()(const fs::path& a, const fs::path& b) const {
    return paths::compare_paths(a, b) < 0;
}

// A project's state copies the id when it is built, so a later change reaches only projects that
// have no state yet.
void Runlog::set_boot_id(std::string id) {
    std::lock_guard lock(boot_mutex_);
    boot_id_ = std::move(id);
}

std::string Runlog::boot_id() const {
    std::lock_guard lock(boot_mutex_);
    return boot_id_.value_or("boot");
}

// As with the boot id, projects whose state is already built keep the folder they started with.
void Runlog::set_log_base(fs::path folder) {
    std::lock_guard lock(base_mutex_);
    base_ = std::move(folder);
}

Runlog::State Runlog::new_state(const fs::path& project, const std::string& boot_id) const {
    State state;
    const std::string key = store::project_key(project);
    fs::path base;
    {
        // Held only to copy the base, not during the disk work that follows.
        std::lock_guard lock(base_mutex_);
        base = base_.value_or(fallback_base());
    }
    auto store = store::layout(base, project);
    // If no store layout can be had, the logs go straight under the base. Projects may then share
    // one folder, and the project key in the stem keeps their files apart.
    state.logs = store ? store->dir / "logs" : base / "logs";
    std::error_code ec;
    fs::create_directories(state.logs / "anonymized", ec);
    fs::create_directories(state.logs / "raw", ec);
    // Key "k" and boot id "b1" give raw/k-b1.raw.jsonl and anonymized/k-b1.anonymized.jsonl, so a
    // run with a new id starts new files.
    state.stem = key + "-" + boot_id;
    state.boot_id = boot_id;
    state.idmap = idmap::read(state.logs);
    return state;
}

void Runlog::write(const fs::path& project, Json record, const std::optional<std::string>& component,
                   std::optional<std::uint64_t> attempt) {
    // Read before the table is locked, so the two locks are never held together here.
    const std::string boot = boot_id();
    put_subject(record, component, attempt);
    {
        auto table = table_.lock();
        if (auto it = table->find(project); it != table->end()) {
            // Asked on every write, not just the first, because emit() may have cleared the mark
            // since.
            header_if_needed(it->second);
            emit(it->second, std::move(record));
            return;
        }
    }
    // Building a state touches the disk and may run git: not under the table's lock. Of two
    // built at once the first inserted stays.
    State fresh = new_state(project, boot);
    auto table = table_.lock();
    // If another thread inserted the project meanwhile, its state is used and the fresh one is
    // thrown away. Its line count and header mark must not be replaced, or numbering would start
    // over.
    auto it = table->try_emplace(project, std::move(fresh)).first;
    header_if_needed(it->second);
    emit(it->second, std::move(record));
}

void Runlog::record_task_start(const fs::path& project, const std::optional<std::string>& component,
                               std::optional<std::uint64_t> attempt, std::uint64_t task,
                               const std::optional<std::string>& stage, std::size_t nature, std::uint64_t started_at) {
    // A number out of range falls back to the last name: 7 becomes index 2, "loops".
    const std::string_view name = kNatures[nature < kNatures.size() ? nature : kNatures.size() - 1];
    Json record{{"type", "task-start"}, {"task", task}, {"nature", name}, {"tool", name}, {"startedAt", started_at}};
    put_opt_str(record, "stage", stage);
    write(project, std::move(record), component, attempt);
}

void Runlog::record_task_end(const fs::path& project, const std::optional<std::string>& component,
                             std::optional<std::uint64_t> attempt, std::uint64_t task,
                             const std::optional<std::string>& stage, std::string_view status,
                             std::optional<std::int32_t> exit_code, std::uint64_t started_at) {
    const std::uint64_t ended = now_secs();
    // Only "done" is translated, to the outcome "success"; any other status is repeated as the
    // outcome. The duration is 60 for a task that ran from 100 to 160, and 0 if the clock was set
    // back below the start, where the unsigned subtraction would wrap.
    Json record{{"type", "task-end"},
                {"task", task},
                {"status", status},
                {"outcome", status == "done" ? std::string_view("success") : status},
                {"startedAt", started_at},
                {"endedAt", ended},
                {"durationSecs", ended > started_at ? ended - started_at : 0}};
    put_opt_str(record, "stage", stage);
    // A task without an exit code gets no exitCode member, which keeps it apart from one that
    // ended with 0.
    if (exit_code) record["exitCode"] = *exit_code;
    write(project, std::move(record), component, attempt);
}

void Runlog::record_attempt_end(const fs::path& project, const std::optional<std::string>& component,
                                std::optional<std::uint64_t> attempt, bool stopped) {
    write(project, Json{{"type", "attempt-end"}, {"outcome", stopped ? "stopped" : "completed"}, {"ts", now_secs()}},
          component, attempt);
}

void Runlog::record_stage_change(const fs::path& project, const std::optional<std::string>& component,
                                 std::optional<std::uint64_t> attempt, std::uint64_t task,
                                 const std::optional<std::string>& from, const std::string& to) {
    Json record{{"type", "stage-change"}, {"task", task}, {"to", to}, {"ts", now_secs()}};
    // Left out when there was no earlier stage.
    put_opt_str(record, "from", from);
    write(project, std::move(record), component, attempt);
}

void Runlog::record_user_action(const fs::path& project, const std::optional<std::string>& component,
                                std::optional<std::uint64_t> attempt, UserAction action) {
    const Trigger& t = kTriggers[static_cast<std::size_t>(action)];
    write(project, Json{{"type", "user-action"}, {"trigger", t.trigger}, {"triggerLabel", t.label}, {"ts", now_secs()}},
          component, attempt);
}

// Skips projects whose header is not in place, since a shutdown line would then stand in a file
// without its header. The lock is held through the whole loop, so no other record slips in
// between.
void Runlog::record_shutdown() {
    auto table = table_.lock();
    for (auto& [project, state] : *table)
        if (state.header_written) emit(state, Json{{"type", "shutdown"}, {"ts", now_secs()}});
}

// Empty until a first record was written for the project, as only write() builds a state. The path
// is returned as a copy, so it stays valid after the lock is let go.
std::optional<fs::path> Runlog::logs_folder(const fs::path& project) {
    auto table = table_.lock();
    auto it = table->find(project);
    if (it == table->end()) return std::nullopt;
    return it->second.logs;
}

Runlog& process_log() {
    // Never destroyed: the controller's exit thread may still record a task's end while the
    // process exits, after static objects are gone.
    static Runlog& log = *new Runlog;
    return log;
}

// The free functions from here on pass their arguments unchanged to the one process-wide log, so
// they share its table, boot id and base folder.
void set_boot_id(std::string id) {
    process_log().set_boot_id(std::move(id));
}
std::string boot_id() {
    return process_log().boot_id();
}
void set_log_base(fs::path folder) {
    process_log().set_log_base(std::move(folder));
}
void record_task_start(const fs::path& project, const std::optional<std::string>& component,
                       std::optional<std::uint64_t> attempt, std::uint64_t task,
                       const std::optional<std::string>& stage, std::size_t nature, std::uint64_t started_at) {
    process_log().record_task_start(project, component, attempt, task, stage, nature, started_at);
}
void record_task_end(const fs::path& project, const std::optional<std::string>& component,
                     std::optional<std::uint64_t> attempt, std::uint64_t task, const std::optional<std::string>& stage,
                     std::string_view status, std::optional<std::int32_t> exit_code, std::uint64_t started_at) {
    process_log().record_task_end(project, component, attempt, task, stage, status, exit_code, started_at);
}
void record_attempt_end(const fs::path& project, const std::optional<std::string>& component,
                        std::optional<std::uint64_t> attempt, bool stopped) {
    process_log().record_attempt_end(project, component, attempt, stopped);
}
void record_stage_change(const fs::path& project, const std::optional<std::string>& component,
                         std::optional<std::uint64_t> attempt, std::uint64_t task,
                         const std::optional<std::string>& from, const std::string& to) {
    process_log().record_stage_change(project, component, attempt, task, from, to);
}
void record_user_action(const fs::path& project, const std::optional<std::string>& component,
                        std::optional<std::uint64_t> attempt, UserAction action) {
    process_log().record_user_action(project, component, attempt, action);
}
void record_shutdown() {
    process_log().record_shutdown();
}

} // namespace tavix::studio::runlog
