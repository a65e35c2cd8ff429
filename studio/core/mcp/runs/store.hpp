#pragma once
// The store of the runs that outside agents start through the operator: one record per run,
// split into scopes (the run as a whole and one per component), each with its status,
// message, latest step and outcome. Everything lives in memory until the process ends.
//
// The store's one lock guards every record. It is held for in-memory work only, never across
// a wait or a model-server request; a holder that leaves by an exception poisons it, and the
// next holder stops the program with "run store lock".
#include "common/json/json.hpp"
#include "studio/core/mcp/run_pages/run_status.hpp"
#include "studio/wire/loops_wire/cancel.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"
#include "studio/wire/loops_wire/permission.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavix::studio::loops {
class LoopsClient;
}

namespace tavix::studio::mcp::runs {

namespace lw = loops_wire;
using json::Json;
using CancelledBy = lw::cancel::CancelledBy;

using run_pages::RunStatus;
using run_pages::ScopeStatus;
using run_pages::StepFailure;
using run_pages::word;

std::string_view word(CancelledBy by);
// Completed, failed and cancelled; a paused scope can still be continued.
bool finished(ScopeStatus status);
// The reason a "$/cancelRequest" carries for a canceller; none for the causes it has no word for.
std::optional<lw::cancel::CancelReason> cancel_reason_of(CancelledBy by);

// What a live scope needs in order to be stopped: the "run" request that carries it and the
// connection that request runs on.
struct RunControl {
    std::string request_id;
    std::shared_ptr<loops::LoopsClient> client;
};

// The acknowledgements one caller waits for (RunStore::cancel_live). Signalling never blocks;
// an acknowledgement nobody waits for any more is dropped.
struct AckState {
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t acks = 0;
};

// The sending end of an acknowledgement: signalled once, by signal() or by being dropped.
class CancelWait {
public:
    explicit CancelWait(std::shared_ptr<AckState> state) : state_(std::move(state)) {}
    CancelWait(CancelWait&& other) noexcept : state_(std::move(other.state_)) {}
    CancelWait& operator=(CancelWait&& other) noexcept {
        if (this != &other) {
            signal();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    CancelWait(const CancelWait&) = delete;
    CancelWait& operator=(const CancelWait&) = delete;
    // Inline, so that whatever holds the store (the context) needs none of its code to drop it.
    ~CancelWait() { signal(); }
    void signal() {
        if (!state_) return;
        {
            std::lock_guard hold(state_->mutex);
            ++state_->acks;
        }
        state_->arrived.notify_all();
        state_.reset();
    }

private:
    std::shared_ptr<AckState> state_;
};

struct ScopeRecord {
    ScopeStatus status = ScopeStatus::Queued;
    std::string message;
    std::optional<std::uint64_t> started_at;
    std::optional<Json> step;
    std::optional<Json> result;
    std::optional<Json> error;
    std::vector<StepFailure> failures;
    std::optional<lw::FailureClass> failure_class;
    std::optional<RunControl> control;
    std::optional<CancelWait> cancel_wait;
    // Set while a driver is starting the scope's run and has not attached to it yet.
    bool task_pending = false;
    bool usage_limit = false;
    // Who asked for a stop while the scope had no live request; its driver stops the run
    // with this reason (the agent when none).
    std::optional<CancelledBy> cancelled_by;
    std::optional<CancelledBy> ended_by;

    static ScopeRecord queued_with(std::string message);

    // `full`: with "result" and "error" (the summary leaves them out).
    Json value(bool full = true) const;
    // Cancelled for a person, an agent or a client, paused for the other causes.
    void halt(CancelledBy by);
    enum class Cancel { Live, HaltedAwaitingTask, Halted, NotQueued };
    // A live scope gives its control (and is not changed); a queued one is halted.
    Cancel cancel(CancelledBy by, std::optional<RunControl>* live = nullptr);
    // ("cancelledBy" | "pausedBy", the word), or none.
    std::optional<std::pair<std::string, Json>> ended_by_key() const;
};

struct RunRecord {
    std::string tool;
    Json args = Json::object();
    std::filesystem::path project;
    std::uint64_t created_at = 0;
    std::optional<ScopeRecord> project_scope;
    std::map<std::string, ScopeRecord> components; // byte order of the keys
    std::vector<lw::Unanswered> unanswered;
    std::optional<std::vector<std::string>> continues;
    std::optional<std::string> retried_by;
    bool retrying = false;

    RunStatus status() const;
    bool finished() const;
    // The run's JSON (`full`) or its summary without results and errors.
    Json value(const std::string& id, bool full = true) const;
    Json summary_value(const std::string& id) const { return value(id, false); }
    std::optional<Json> continue_with() const;
    Json paused_args() const;
    Json retried_args() const;
    std::vector<std::string> paused_components(bool all) const;
    // The scope a key names: the whole scope for none.
    ScopeRecord* scope(const std::optional<std::string>& key);
};

// The closing text of a scope whose run completed; a skipped item also sets the class rejected.
std::string completed_ending(ScopeRecord& scope, const Json& result);
std::optional<std::string> skipped_message(const Json& result);
// "~" in place of $HOME at the start of a path.
std::string home_relative(std::string_view path);
Json unanswered_value(const lw::Unanswered& unanswered);
// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t now_ms();

class RunStore;
using Runs = std::unordered_map<std::string, RunRecord>;

// The run that retried this one with folders, when that retry counts as having settled it.
std::optional<std::string> settled_by(const Runs& runs, const RunRecord& record);
// The run's JSON with "retriedBy" when settled_by names a run.
Json with_retried_by(const Runs& runs, const std::string& id, Json value);

// One scope that is queued or running, as the desktop lists it.
struct LiveAgentRun {
    std::filesystem::path repo_dir;
    std::optional<std::string> component;
    std::optional<std::string> loop;
    Json value() const;
};
// The loop of a step, none for the usage steps and steps that do not read.
std::optional<std::string> step_loop(const Json& step);

class RunStore {
public:
    RunStore() = default;
    RunStore(const RunStore&) = delete;
    RunStore& operator=(const RunStore&) = delete;

    class Held {
    public:
        Held(Held&& other) noexcept;
        Held& operator=(Held&&) = delete;
        ~Held();
        Runs& operator*() const { return store_->runs_; }
        Runs* operator->() const { return &store_->runs_; }

    private:
        friend class RunStore;
        explicit Held(RunStore* store);
        RunStore* store_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // Stops the program with "run store lock" when a holder left by an exception.
    Held lock();
    // None when poisoned (for clean-up that may give up quietly).
    std::optional<Held> lock_unless_poisoned();

    // The next run number: 1 for the first run of the store.
    std::uint64_t next_number() { return next_id_.fetch_add(1) + 1; }

    std::vector<LiveAgentRun> live();
    // Pauses or cancels every live scope of the project (of every project with none): queued
    // scopes at once, live ones through a cancel of their request; waits up to `wait` for
    // the cancels to be written and for starting drivers to let go. The count of scopes
    // acted on. On one of the runtime's own threads the waiting is handed to the blocking
    // pool and the call returns at once, so it never holds a thread that the cancels need.
    std::size_t cancel_live(const std::optional<std::filesystem::path>& project, CancelledBy by,
                            std::chrono::milliseconds wait);

private:
    std::atomic<std::uint64_t> next_id_{0};
    std::mutex mutex_;
    bool poisoned_ = false;
    Runs runs_;
};

// Records a new run: evicts the oldest finished record once 64 are kept, then inserts. The
// caller holds the lock. Returns "run-<n>".
inline constexpr std::size_t kKeptRuns = 64;
std::string insert_run(RunStore& store, Runs& runs, RunRecord record);

// The first target that has queued or running work in another run of the project (not a
// state read), with the newest such run.
std::optional<std::pair<std::string, std::string>>
active_component_run(const Runs& runs, const std::filesystem::path& project, const std::vector<std::string>& targets);

} // namespace tavix::studio::mcp::runs
