#pragma once
// The loop runner: every loop task of an instance runs through it. It holds the live runs,
// what is kept to run a task again, the per-project model-server clients and their epochs,
// the cached loops views with their coalesced refresh, the per-project check records, the
// endings of finished loops, the components being removed, the usage warnings raised, the
// cancel counter and the quitting flag, each behind a lock of its own.
//
// Lock order (doc/loop-runner.md): "proof" or "fixing" (held for a whole start), then "run",
// then "removal"; "proof"/"fixing", then "rerun"; "run" and "rerun" never together; "client"
// before "epoch". While "run" is held the pipeline controller's lock may be taken inside it
// (the question operations) and the setup record's lock (stop); the controller never calls
// into the runner while it holds its own lock. No lock is held across an await.
#include "common/expected.hpp"
#include "common/guarded.hpp"
#include "common/json/json.hpp"
#include "studio/core/loop_runner/async_mutex.hpp"
#include "studio/core/loop_runner/checked.hpp"
#include "studio/core/loop_runner/run_failure.hpp"
#include "studio/core/loop_runner/task_kind.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/rt/caller.hpp"
#include "studio/core/rt/task.hpp"
#include "studio/core/store/pause_cause.hpp"
#include "studio/wire/loops_wire/cancel.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"
#include "studio/wire/loops_wire/model.hpp"
#include "studio/wire/loops_wire/permission.hpp"
#include "studio/wire/loops_wire/run_command.hpp"
#include "studio/wire/loops_wire/usage.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tavix::studio {
class Ctx;
namespace records {
struct ComponentRow;
}
namespace loops {
class LoopsClient;
struct ConnectError;
} // namespace loops
} // namespace tavix::studio

namespace tavix::studio::loop_runner {

// The view's records are read by those who read a view (view.hpp), not by every reader of the
// runner: a member added to a component's row recompiles them alone.
struct LoopsView;
struct ViewCache;

namespace lw = loops_wire;
using lw::cancel::CancelReason;
using store::setup_record::PauseCause;

// Project folders as keys: equal when their components are (a trailing or doubled separator
// makes no difference); nothing is canonicalised.
struct PathLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
        return paths::compare_paths(a, b) < 0;
    }
};

struct LoopTask {
    std::string title;
    std::string link;
    std::optional<std::string> key; // "__new__" for a component that does not exist yet
    TaskKind kind = TaskKind::Survey;
    json::Json result{}; // the task's result from its first update on; null: nothing yet
};

inline constexpr std::string_view kNewComponentKey = "__new__";

struct KeptAs {
    std::string name;
    std::string scope;
    bool operator==(const KeptAs&) const = default;
};

// One open permission question of a run.
struct Asking {
    std::string request_id;
    lw::PermissionQuestion question;
};
json::Json asking_json(const std::vector<Asking>& list);

struct LiveRun {
    std::filesystem::path dir;
    std::vector<std::string> components;
    std::vector<std::optional<KeptAs>> kept;
    std::vector<Asking> asking;
    std::vector<lw::Unanswered> unanswered;
    std::optional<std::string> request;
    std::optional<std::string> setup_key;
    std::optional<std::string> error;
    std::optional<PauseCause> paused;
    std::optional<lw::FailureClass> failure_class;
    std::set<std::string> covered;
    std::uint64_t reached = 0;
    std::optional<CancelReason> stop;
    TaskKind kind = TaskKind::Survey;
};

struct Rerun {
    std::filesystem::path dir;
    std::vector<lw::RunCommand> commands;
    LoopTask task;
};

// Cancel notifications handed to a cancel task and not yet finished.
struct Cancelling {
    std::mutex mutex;
    bool poisoned = false;
    std::uint64_t count = 0;
    std::condition_variable drained;
};

// Held by a cancel task for its whole life; its end lowers the count.
class Sending {
public:
    explicit Sending(std::shared_ptr<Cancelling> counter) : counter_(std::move(counter)) {}
    Sending(Sending&& other) noexcept = default;
    Sending& operator=(Sending&&) = delete;
    ~Sending();

private:
    std::shared_ptr<Cancelling> counter_;
};

// The ending of one loop of a finished task, in memory only.
struct Ended {
    std::string title;
    std::optional<std::string> error;
    std::uint64_t task = 0;
    std::uint64_t ended_at = 0;
    bool stopped = false;
    std::optional<PauseCause> paused;
    std::optional<lw::FailureClass> failure_class;
};

// A failed loop as the component page shows it (run_failure.hpp).
json::Json to_json(const RunFailure& failure);

// How a run stopped at a limit.
enum class StopKind { Limited, Quota, Memory };
std::string_view stop_kind_word(StopKind kind);

// What the task body receives.
struct Launch {
    std::uint64_t task_id = 0;
    std::filesystem::path project;
    std::string title;
    std::vector<lw::RunCommand> commands;
    std::string kind_name;
    bool coverage_follow_up = false;
    std::vector<std::string> follow_up_keys;
    std::vector<std::string> synced_keys;
    std::optional<std::string> setup_key;
    bool notify = true;
};

using ClientPtr = std::shared_ptr<loops::LoopsClient>;

// The refusal of a command call past the waiting places of the model servers ({} the bound).
inline constexpr std::string_view kBusyText =
    "Studio's background process is busy: {} calls already wait on it. Try again once some have been answered.";
// The refusal of one past the bytes that waiting calls may hold ({} the budget in MiB).
inline constexpr std::string_view kBusyBytesText =
    "Studio's background process is busy: the calls that wait on it hold {} MiB already. Try again once some have "
    "been answered.";
// What the calls waiting on model servers may hold together, counted at the arguments their
// requests' bodies are read into: about 3.6 times the body's bytes.
inline constexpr std::size_t kWaitingBytes = std::size_t{128} << 20;
inline constexpr std::size_t kArgumentBytesPerBodyByte = 4;

class LoopRunner {
public:
    LoopRunner();
    ~LoopRunner();
    LoopRunner(const LoopRunner&) = delete;
    LoopRunner& operator=(const LoopRunner&) = delete;

    // ---- queries over the live runs (state.cpp) ----
    bool works_on(const std::filesystem::path& dir, std::string_view key);
    std::optional<std::uint64_t> phase_task(const std::filesystem::path& dir, std::string_view key, TaskKind kind);
    bool proposing_fixes(const std::filesystem::path& dir, std::string_view key);
    bool covered(std::uint64_t task, std::string_view key);
    std::optional<std::uint64_t> running(const std::filesystem::path& dir, std::string_view loop, std::string_view key);
    bool first_warning(const lw::UsageStanding& warning);
    bool stopped(std::uint64_t task);
    // Whether a live run of the task is held (stopped or not, until its body ends).
    bool holds_run(std::uint64_t task);
    bool quitting() const { return quitting_.load(); }
    void reach(std::uint64_t task, std::uint64_t index);
    void note_ending(std::uint64_t task, std::string message, std::optional<lw::FailureClass> klass,
                     std::optional<PauseCause> paused);
    std::optional<CancelReason> sent(std::uint64_t task, std::string request_id);
    std::optional<LiveRun> take_run(std::uint64_t task);
    // Adds `key` to the run's chained-coverage set; false without a live run.
    bool mark_covered(std::uint64_t task, const std::string& key);
    LoopsView view(const std::filesystem::path& dir);
    // The stored client, without connecting.
    ClientPtr stored_client(const std::filesystem::path& dir);

    // ---- clients and epochs (clients.cpp) ----
    // A command call (rt::Caller) that needs a project's model server takes one of the
    // waiting places and a part of the waiting bytes (its request's body times
    // kArgumentBytesPerBodyByte), kept until the call ends; past waiting_bound() calls, or past
    // waiting_bytes(), it is refused at once with kBusyText or kBusyBytesText, which the call
    // notes as a refusal of the class `unavailable`. A call whose client half-closed departs as
    // it takes its place. Calls that are no command's (runs, refreshes of their own) are not
    // counted.
    [[nodiscard]] Status admit(const std::shared_ptr<rt::Caller>& caller, const std::filesystem::path& dir);
    // The waiting places of all model servers together. The served mode makes them fewer than
    // its port may hold connections waiting for their answers (proc::connection_bounds of the
    // open-file limit), so that commands that need no model server find room beside them;
    // unbounded until then.
    void set_waiting_bound(std::size_t places) { waiting_bound_.store(places); }
    std::size_t waiting_bound() const { return waiting_bound_.load(); }
    void set_waiting_bytes(std::size_t bytes) { waiting_bytes_.store(bytes); }
    std::size_t waiting_bytes() const { return waiting_bytes_.load(); }
    std::size_t waiting_calls(const std::filesystem::path& dir);
    rt::Task<std::expected<ClientPtr, loops::ConnectError>> connected(Ctx ctx, std::filesystem::path dir);
    rt::Task<Result<ClientPtr>> client(Ctx ctx, std::filesystem::path dir);
    void keep(const std::filesystem::path& dir, std::uint64_t epoch, ClientPtr client);
    std::uint64_t epoch(const std::filesystem::path& dir);
    void forget(const std::filesystem::path& dir);
    rt::Task<void> close_session(std::filesystem::path dir, std::string session);
    // Tests put a gate in front of the connection (it still connects for real).
    using Connector =
        std::function<rt::Task<std::expected<ClientPtr, loops::ConnectError>>(Ctx, std::filesystem::path)>;
    void set_connector_for_tests(Connector connector) { connector_ = std::move(connector); }
    // Tests of the view's readers put a view in the cache without a server.
    void set_view_for_tests(const std::filesystem::path& dir, LoopsView view);
    // Tests of what starts record the launch instead of driving it: everything of a start but
    // the run itself happens, and the run stays live until the test takes it out.
    using Launcher = std::function<void(const Launch&)>;
    void set_launcher_for_tests(Launcher launcher) { launcher_ = std::move(launcher); }

    // ---- endings and kept failures (endings.cpp) ----
    void keep_ending(const Ctx& ctx, std::uint64_t task, const std::string& title, const LiveRun& run);
    std::map<std::string, RunFailure> failures(const Ctx& ctx, const std::filesystem::path& dir,
                                               const std::string& key);
    void drop_undue(const Ctx& ctx, const std::filesystem::path& dir, const std::vector<records::ComponentRow>& rows,
                    std::uint64_t read_start);
    void forget_endings(const Ctx& ctx, const std::filesystem::path& dir, const std::string& key);

    // ---- stopping, quitting and removal (stopping.cpp) ----
    bool stop(const Ctx& ctx, std::uint64_t task, CancelReason reason);
    static void quit(const Ctx& ctx);
    [[nodiscard]] Result<std::vector<std::uint64_t>> begin_removal(const std::filesystem::path& dir,
                                                                   const std::string& key);
    void end_removal(const std::filesystem::path& dir, const std::string& key);
    // (dir, setup key) of the newest unstopped run of each setup.
    std::vector<std::pair<std::filesystem::path, std::string>> pause_for_quit();
    // Cancel tasks in flight, for shutdown and tests.
    const std::shared_ptr<Cancelling>& cancelling() const { return cancelling_; }

    // ---- reading, the cached view and its refresh (read.cpp, refresh.cpp) ----
    rt::Task<Result<LoopsView>> read_over(Ctx ctx, std::filesystem::path dir, ClientPtr client);
    rt::Task<std::expected<LoopsView, checked::Failure>> read_view(Ctx ctx, std::filesystem::path dir);
    rt::Task<Result<LoopsView>> refresh_view(Ctx ctx, std::filesystem::path dir);
    rt::Task<Result<LoopsView>> refreshed_view(Ctx ctx, std::filesystem::path dir);
    rt::Task<void> show_landed(Ctx ctx, std::filesystem::path dir, std::vector<std::string> names);

    // ---- project checks (checked.cpp) ----
    checked::Checked checked(const std::filesystem::path& dir);
    void check_started(const Ctx& ctx, const std::filesystem::path& dir);
    void connect_waiting(const Ctx& ctx, const std::filesystem::path& dir, std::optional<std::string> note);
    void check_ended(const Ctx& ctx, const std::filesystem::path& dir,
                     const std::expected<LoopsView, checked::Failure>& outcome);
    checked::Checks& checks() { return checks_; }

    // ---- permission questions (permission.cpp) ----
    void asked(const Ctx& ctx, std::uint64_t task, std::string request_id, lw::PermissionQuestion question);
    void withdrawn(const Ctx& ctx, std::uint64_t task, const std::string& request_id);
    void clear_asking(const Ctx& ctx, std::uint64_t task);
    // Takes the open question out: (its project folder, the question and its place); none when
    // no such question is open. Refused, with the question left in place, when its choices do
    // not offer the answer.
    [[nodiscard]] std::expected<std::optional<std::tuple<std::filesystem::path, Asking, std::size_t>>, std::string>
    take_asking(const Ctx& ctx, std::uint64_t task, const std::string& request_id, lw::PermissionAnswer answer);
    void put_back_asking(const Ctx& ctx, std::uint64_t task, Asking asking, std::size_t index);
    rt::Task<Status> answer_permission(Ctx ctx, std::uint64_t task, std::string request_id,
                                       lw::PermissionAnswer answer);
    void note_unanswered(std::uint64_t task, std::vector<lw::Unanswered> list);
    // The task result's "unanswered", or none.
    static std::vector<lw::Unanswered> unanswered_of(const Ctx& ctx, std::uint64_t task);
    void settled_unanswered(std::uint64_t task, const std::string& folder, lw::PermissionAnswer answer);

    // ---- driving a run (drive.cpp) ----
    rt::Task<int> drive(Ctx ctx, std::filesystem::path dir, std::vector<lw::RunCommand> commands, std::string kind_name,
                        std::uint64_t task, bool coverage_follow_up);

    // ---- starting tasks, the task body and phase runs (start.cpp, task_body.cpp, phases.cpp) ----
    [[nodiscard]] Result<std::uint64_t> start(const Ctx& ctx, const std::filesystem::path& dir,
                                              std::vector<lw::RunCommand> commands, LoopTask task);
    [[nodiscard]] Result<std::uint64_t> restart(const Ctx& ctx, std::uint64_t task,
                                                std::optional<std::vector<std::string>> folders);
    rt::Task<void> launch(Ctx ctx, Launch launch);
    [[nodiscard]] Result<std::uint64_t> start_proof(const Ctx& ctx, const std::filesystem::path& dir,
                                                    const std::string& key);
    [[nodiscard]] Result<std::uint64_t> start_fixing_with(const Ctx& ctx, const std::filesystem::path& dir,
                                                          const std::string& key, lw::TriggeredBy by,
                                                          std::optional<std::vector<std::string>> issues);
    [[nodiscard]] Result<std::uint64_t> start_discovery(const Ctx& ctx, const std::filesystem::path& dir,
                                                        lw::RunCommand command, const std::string& key);
    [[nodiscard]] Result<std::uint64_t> remap_coverage(const Ctx& ctx, const std::filesystem::path& dir,
                                                       const std::string& key);
    bool start_coverage(const Ctx& ctx, const std::filesystem::path& dir, const std::string& key,
                        std::optional<std::string> parent_run_id);

    // ---- provider sign-in (login.cpp) ----
    rt::Task<Result<std::string>> login(Ctx ctx, std::filesystem::path dir, std::string provider, std::string type);

    // ---- the locks: reached only by the runner's own files ----
    using Runs = std::map<std::uint64_t, LiveRun>;
    Guarded<Runs>& runs() { return runs_; }

private:
    struct RemovalLess {
        bool operator()(const std::pair<std::filesystem::path, std::string>& a,
                        const std::pair<std::filesystem::path, std::string>& b) const;
    };
    struct EndingKey {
        std::filesystem::path dir;
        std::string component;
        std::string loop;
    };
    struct EndingLess {
        bool operator()(const EndingKey& a, const EndingKey& b) const;
    };

    Guarded<Runs> runs_{"run", PoisonPolicy::Abort};
    Guarded<std::map<std::uint64_t, Rerun>> reruns_{"rerun", PoisonPolicy::Abort};
    Guarded<std::set<std::pair<std::filesystem::path, std::string>, RemovalLess>> removing_{"removal",
                                                                                            PoisonPolicy::Abort};
    Guarded<std::map<std::filesystem::path, ClientPtr, PathLess>> clients_{"client", PoisonPolicy::Abort};
    Guarded<std::map<std::filesystem::path, std::uint64_t, PathLess>> epochs_{"epoch", PoisonPolicy::Abort};
    struct Waiting {
        std::map<std::filesystem::path, std::size_t, PathLess> by_server;
        std::size_t calls = 0;
        std::size_t bytes = 0;
    };
    Guarded<Waiting> waiting_calls_{"waiting", PoisonPolicy::Abort};
    std::unique_ptr<ViewCache> views_; // the "view" lock (view_cache.hpp)
    checked::Checks checks_;
    Guarded<std::map<EndingKey, Ended, EndingLess>> endings_{"ending", PoisonPolicy::Abort};
    Guarded<std::set<std::string>> warned_{"warning", PoisonPolicy::Abort};
    Guarded<std::monostate> fixing_{"fixing", PoisonPolicy::Abort};
    Guarded<std::monostate> proof_{"proof", PoisonPolicy::Abort};
    std::shared_ptr<Cancelling> cancelling_ = std::make_shared<Cancelling>();
    std::atomic<bool> quitting_{false};
    std::atomic<std::size_t> waiting_bound_{SIZE_MAX};
    std::atomic<std::size_t> waiting_bytes_{kWaitingBytes};
    Connector connector_;
    Launcher launcher_;
};

// The folder a command names ("repoDir"), else the active project.
[[nodiscard]] Result<std::filesystem::path> project_dir(const Ctx& ctx, const std::optional<std::string>& folder);
std::optional<std::filesystem::path> open_project(const Ctx& ctx, const std::optional<std::string>& folder);
// The component a command works on; "scan" works on none.
std::optional<std::string> component_of(const lw::RunCommand& command);
// The device id kept in settings.json, made on first use under one hold of the data-folder lock.
[[nodiscard]] Result<std::string> device_id(const Ctx& ctx);
std::optional<std::string> credential_store_in(const std::filesystem::path& data_dir);
std::optional<std::string> credential_store(const Ctx& ctx);
// Each command's "transitions" entries once, in first-seen order.
std::vector<std::string> asked_transitions(const std::vector<lw::RunCommand>& commands);

// The "loopModels" setting; both tiers unset when it is missing or does not read (models.cpp).
lw::TierModels tier_models(const Ctx& ctx);
// Per tier the first model of the program's preference list that the list offers.
lw::TierModels recommended_models(const std::vector<lw::ModelInfo>& offered);
// Per tier the setting where set, else the recommendation; the setting is not checked
// against the list.
lw::TierModels effective_models(const lw::TierModels& setting, const std::vector<lw::ModelInfo>& offered);
// The pair a run uses, with the list asked of the model server (an empty list when that fails).
rt::Task<lw::TierModels> run_models(Ctx ctx, ClientPtr client);

int settle_stopped(const Ctx& ctx, std::uint64_t task, const std::string& message, StopKind kind);
void notify_ended(const Ctx& ctx, const std::string& title, int code, std::string_view outcome, std::string_view body);
// The end notification's outcome word and body for an exit code.
std::pair<std::string_view, std::string_view> end_texts(int code);

} // namespace tavix::studio::loop_runner
