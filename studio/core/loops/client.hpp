#pragma once
// The client side of one connection to a project's model server: newline-delimited JSON-RPC
// 2.0 on a Unix socket. `LoopsClient` numbers and writes requests, matches replies to calls,
// holds every call to its method's limits, routes the server's notifications and questions
// to the runs and sign-ins that wait for them, and offers the typed calls of the session,
// runs and reads.
//
// Ownership: a client is shared (std::shared_ptr) by whoever uses the connection; dropping
// the last share aborts its reader, which ends the connection. The routing state and the
// writer are shared separately with the reader and the deadline timers, and never hold the
// client, so a timer still logs after the client is gone.
//
// Locks: the routing lock is a plain mutex, always a leaf, held for one table update at a
// time and never across a suspension or a write; calls it closes are reported after it is
// released. The writer's lock is an asynchronous FIFO lock held for one whole message.
#include "common/expected.hpp"
#include "common/guarded.hpp"
#include "common/json/codec.hpp"
#include "common/sys.hpp"
#include "studio/core/loops/rpc/channels.hpp"
#include "studio/core/loops/rpc/method_table.hpp"
#include "studio/core/loops/rpc/rpc_boundary.hpp"
#include "studio/core/rt/task.hpp"
#include "studio/wire/loops_wire/auth_event.hpp"
#include "studio/wire/loops_wire/auth_prompt.hpp"
#include "studio/wire/loops_wire/cancel.hpp"
#include "studio/wire/loops_wire/handshake.hpp"
#include "studio/wire/loops_wire/message.hpp"
#include "studio/wire/loops_wire/model.hpp"
#include "studio/wire/loops_wire/permission.hpp"
#include "studio/wire/loops_wire/run_command.hpp"
#include "studio/wire/loops_wire/run_result.hpp"
#include "studio/wire/loops_wire/scan_scope.hpp"
#include "studio/wire/loops_wire/status.hpp"
#include "studio/wire/loops_wire/step.hpp"
#include "studio/wire/loops_wire/sync.hpp"
#include "studio/wire/loops_wire/usage.hpp"
#include "studio/wire/records/spec_rows.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

// The component rows and a dispute's answer are named here only as an answer and an argument:
// their readers include their records.
namespace tavix::studio::records {
struct ComponentRow;
namespace dispute {
enum class DisputeChoice;
}
using dispute::DisputeChoice;
} // namespace tavix::studio::records

namespace tavix::studio::loops {

using json::Json;
namespace lw = loops_wire;
using loops_wire::FailureClass;

// ---- replies and close reasons --------------------------------------------------------------

struct ErrorTriple {
    std::int64_t code = lw::error_code::kFailed;
    std::string message;
    Json data; // null when the error had none
    bool operator==(const ErrorTriple&) const = default;
};

// A call's reply: its result, or its error.
using Reply = std::variant<Json, ErrorTriple>;

// Why a connection closed: 0 to 8 the server's cut notice named that FailureClass; then these.
inline constexpr std::uint8_t kCloseMalformed = 9;    // the server sent something that is not a message
inline constexpr std::uint8_t kCloseOversized = 10;   // the server sent something too large
inline constexpr std::uint8_t kCloseOutOfMemory = 12; // the server process ran out of memory
inline constexpr std::uint8_t kCloseLost = 13;        // the connection was lost otherwise

inline constexpr std::string_view kLostText = "Studio lost its connection to its background process.";
inline constexpr std::string_view kInvalidJsonText = "Studio's background process sent invalid JSON";
inline constexpr std::string_view kLineTooLongText = "Studio's background process sent a message over 1 MiB";
// A read's wait that ended because its client went away (rt::Caller).
inline constexpr std::string_view kCallerLeftText = "Studio stopped waiting for this answer: its caller went away.";

struct CloseReason {
    std::string text;
    std::uint8_t code = kCloseLost;
};

// The class that stands for a close code.
FailureClass class_of_close(std::uint8_t code);

// ---- how runs and sign-ins end ----------------------------------------------------------------

namespace run_error {
struct Cancelled {
    std::optional<lw::cancel::CancelledBy> by;
    bool operator==(const Cancelled&) const = default;
};
struct Limited {
    lw::UsageStanding standing;
    bool operator==(const Limited&) const = default;
};
struct Quota {
    std::string message;
    bool operator==(const Quota&) const = default;
};
struct OutOfMemory {
    std::string text;
    bool operator==(const OutOfMemory&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
struct Classed {
    std::string message;
    FailureClass klass;
    bool operator==(const Classed&) const = default;
};
} // namespace run_error

using RunError = std::variant<run_error::Cancelled, run_error::Limited, run_error::Quota, run_error::OutOfMemory,
                              run_error::Failed, run_error::Classed>;

// "Cancelled(Some(Person))", "Classed { message: ..., class: rejected }".
std::string debug_text(const RunError& error);

// A run's final outcome: the result, or how it ended badly.
using RunOutcome = std::variant<Json, RunError>;

namespace run_event {
struct Started {
    std::optional<std::string> run_id;
};
struct Step {
    lw::StepEvent step;
};
struct Permission {
    std::string request_id; // the question's own request id, to answer it by
    lw::PermissionQuestion question;
};
struct Withdrawn {
    std::string request_id;
};
struct Unanswered {
    std::vector<lw::Unanswered> questions;
};
struct Ended {
    RunOutcome outcome;
};
} // namespace run_event

using RunEvent = std::variant<run_event::Started, run_event::Step, run_event::Permission, run_event::Withdrawn,
                              run_event::Unanswered, run_event::Ended>;

namespace login_event {
struct Prompt {
    std::string request_id;
    lw::AuthPrompt prompt;
};
struct Event {
    lw::AuthEvent event;
};
struct Ended {
    std::optional<std::string> failure; // none: the sign-in succeeded
};
} // namespace login_event

using LoginEvent = std::variant<login_event::Prompt, login_event::Event, login_event::Ended>;

// ---- the routing state ------------------------------------------------------------------------

struct Routes {
    explicit Routes(rpc::MethodTable table) : ledger(table) {}
    std::unordered_map<std::string, rpc::OneShot<Reply>::Sender> replies;
    std::unordered_map<std::string, rpc::Unbounded<RunEvent>::Sender> runs;
    std::unordered_map<std::string, rpc::Unbounded<LoginEvent>::Sender> logins;
    std::unordered_map<std::string, std::string> asked; // question's request id -> run's request id
    std::optional<CloseReason> close;
    std::optional<std::uint32_t> server_pid;
    rpc::Ledger ledger;
};

// The routing lock. A holder that left by an exception stops the next one with
// "no route holder panics".
using Routing = Guarded<Routes>;

// What dispatch hands back: a message to write to the server, and calls it closed, to be
// reported once the routing lock is released.
struct Dispatched {
    std::optional<Json> reply;
    std::vector<rpc::Call> calls;
};
Dispatched dispatch(Routing& routing, Json message, std::uint64_t size);

// What the end of a connection closed, to be reported once the routing lock is released.
std::vector<rpc::Call> close_routes(Routing& routing, const CloseReason& reason);

// The class named by the error data's "failureClass"; none for "other", unknown words and
// anything else.
std::optional<FailureClass> named_failure(const Json& data);

// The request object: {"id", "jsonrpc": "2.0", "method", "params"} (params as given, null too).
Json request(std::string_view id, std::string_view method, Json params);

// ---- decoding typed results -------------------------------------------------------------------

template <typename T> struct Decode {
    [[nodiscard]] static Result<T> from(const Json& value) {
        auto read = json::from_json<T>(value);
        if (!read) return fail(read.error().to_string());
        return std::move(*read);
    }
};
template <> struct Decode<Json> {
    [[nodiscard]] static Result<Json> from(const Json& value) { return value; }
};
template <> struct Decode<std::optional<Json>> {
    [[nodiscard]] static Result<std::optional<Json>> from(const Json& value) {
        if (value.is_null()) return std::optional<Json>();
        return std::optional<Json>(value);
    }
};
template <typename T> struct Decode<std::optional<T>> {
    [[nodiscard]] static Result<std::optional<T>> from(const Json& value) {
        if (value.is_null()) return std::optional<T>();
        auto inner = Decode<T>::from(value);
        if (!inner) return std::unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    }
};

// A run's final reply as a RunResult.
std::variant<lw::RunResult, RunError> decode(RunOutcome outcome);

// "path" and "ownerPid"; a path that is not UTF-8 cannot be sent.
[[nodiscard]] std::expected<Json, rpc::LoopsFailure> snapshot_params(const lw::SnapshotParams& params);

// The JSON Schema of a DisputeChoice argument, as the MCP tool catalog shows it.
std::string_view dispute_choice_schema_name();
Json dispute_choice_schema();
// "earlier"/"proposed", or {"earlier": null}; an unknown word is named in the error.
[[nodiscard]] Result<records::DisputeChoice> read_dispute_choice(const Json& value);

// ---- the client -------------------------------------------------------------------------------

struct ClientOptions {
    rpc::MethodTable table = rpc::method_table(); // tests shorten deadlines through their own table
    rpc::hooks::CallHooks hooks;                  // where finished and overdue calls are reported
};

struct Writer; // the socket, its strand and the writer's lock

struct RunHandle {
    std::string id; // the "run" request's id
    rpc::Unbounded<RunEvent>::Receiver events;
};

struct LoginHandle {
    std::string id; // the "auth.login" request's id, which prompts and events name
    rpc::Unbounded<LoginEvent>::Receiver events;
};

// A witness file that could not be read.
struct TraceReadError {
    bool missing = false; // only when the file did not exist: the row is then read again
    std::string message;
};
[[nodiscard]] std::expected<Json, TraceReadError> read_trace(const std::filesystem::path& file);
// A specification draft that was read: the path it is shown under and its text.
struct DraftText {
    std::string path;
    std::string text;
    bool operator==(const DraftText&) const = default;
};

// The running step's draft (step_draft_read.hpp): declared here, defined apart, so that the
// client's readers do not read the agents' draft records.
struct StepDraftRead;

// git -C repo cat-file blob BLOB: the blob's text.
[[nodiscard]] Result<std::string> read_blob(const records::TavixFileRef& ref);

// Connects a Unix stream socket; none when nothing accepts there.
rt::Task<std::optional<sys::Fd>> connect_socket(std::filesystem::path path);

class LoopsClient {
public:
    using Ptr = std::shared_ptr<LoopsClient>;

    // Starts the reader on a connected socket and greets the server with "hello".
    static rt::Task<std::expected<Ptr, rpc::LoopsFailure>> open(sys::Fd stream, ClientOptions options = {});
    ~LoopsClient();
    LoopsClient(const LoopsClient&) = delete;
    LoopsClient& operator=(const LoopsClient&) = delete;

    const lw::HelloResult& hello() const { return hello_; }

    // ---- the core ----
    std::string new_id();
    // Runs f on the routing state unless the connection is closed (then: the close text).
    template <typename F> auto route(F&& f) -> std::expected<std::invoke_result_t<F, Routes&>, std::string> {
        using R = std::invoke_result_t<F, Routes&>;
        auto access = routes_->lock();
        if (access->close) return std::unexpected(access->close->text);
        if constexpr (std::is_void_v<R>) {
            f(*access);
            return {};
        } else {
            return f(*access);
        }
    }
    // Arms the method's deadline for the call; nothing for a method without one.
    void watch(const std::string& id, const std::string& method);
    rt::Task<std::expected<void, rpc::LoopsFailure>> send_request(std::string id, std::string method, Json params);
    rt::Task<std::pair<std::string, Reply>> answer(std::string method, Json params);
    rt::Task<Reply> answer_to(std::string id, std::string method, Json params);
    void finish(const std::string& id, std::uint8_t outcome);
    rpc::LoopsFailure failure_of(std::string message, const Json& data) const;
    std::optional<std::uint8_t> closed() const;
    bool is_closed() const { return closed().has_value(); }
    std::optional<CloseReason> close_reason() const;

    // ---- classed calls ----
    template <typename T> rt::Task<std::expected<T, rpc::LoopsFailure>> call_classed(std::string method, Json params) {
        auto [id, reply] = co_await answer(method, std::move(params));
        if (auto* error = std::get_if<ErrorTriple>(&reply))
            co_return std::unexpected(failure_of(std::move(error->message), error->data));
        auto decoded = Decode<T>::from(std::get<Json>(reply));
        if (!decoded) {
            finish(id, rpc::outcome_of(FailureClass::Malformed));
            co_return std::unexpected(rpc::LoopsFailure{
                fmt::format("Studio's background process returned an invalid {} result: {}", method, decoded.error()),
                true, FailureClass::Malformed});
        }
        finish(id, rpc::kSucceeded);
        co_return std::move(*decoded);
    }
    template <typename T> rt::Task<Result<T>> call(std::string method, Json params) {
        auto got = co_await call_classed<T>(std::move(method), std::move(params));
        if (!got) co_return fail(std::move(got.error().message));
        co_return std::move(*got);
    }
    rt::Task<std::expected<void, rpc::LoopsFailure>> send_classed(Json message);
    rt::Task<Status> send(Json message);

    // ---- the server's questions ----
    rt::Task<Status> answer_permission(std::string request_id, std::optional<lw::PermissionAnswer> answer);
    // The result text, or an error text answered with -32000.
    rt::Task<Status> answer_prompt(std::string request_id, std::expected<std::string, std::string> answer);

    // ---- session and runs ----
    rt::Task<Status> close_session(std::string session);
    rt::Task<Status> cancel(std::string id, std::optional<lw::cancel::CancelReason> reason);
    rt::Task<Result<RunHandle>> start_run(lw::RunCommand command);
    rt::Task<Result<RunHandle>> start(std::string method, Json params);
    rt::Task<Result<LoginHandle>> login(Json params);
    rt::Task<std::expected<std::vector<records::ComponentRow>, rpc::LoopsFailure>> components();
    rt::Task<Result<std::vector<lw::ModelInfo>>> models();
    rt::Task<std::expected<lw::StatusResult, rpc::LoopsFailure>> status();

    // ---- reads ----
    rt::Task<Result<std::optional<records::SpecRow<Json>>>> spec(std::string component);
    rt::Task<Result<std::optional<std::string>>> tavix_file(std::string path);
    // Every page after `first`, its folders joined in page order; a cursor handed out a second
    // time in one read is a malformed answer.
    rt::Task<std::expected<lw::ScanScopeSnapshot, rpc::LoopsFailure>> rest_of_scope(lw::ScanScopeSnapshot first);
    // "scan.scope.get" {} and "scan.scope.set", each completed across its pages.
    rt::Task<std::expected<lw::ScanScopeSnapshot, rpc::LoopsFailure>> scan_scope();
    rt::Task<std::expected<lw::ScanScopeSnapshot, rpc::LoopsFailure>> set_scan_scope(lw::ScanScopeSetParams params);
    // "scan.scope.start": any result is accepted.
    rt::Task<std::expected<std::optional<Json>, rpc::LoopsFailure>> authorize_scan_scope(std::uint64_t revision);
    // "snapshot.export" and "snapshot.import" with snapshot_params' object.
    rt::Task<std::expected<lw::SnapshotResult, rpc::LoopsFailure>> export_snapshot(Json params);
    rt::Task<std::expected<lw::SnapshotResult, rpc::LoopsFailure>> import_snapshot(Json params);
    rt::Task<std::expected<std::optional<Json>, rpc::LoopsFailure>> settle_dispute(std::string issue,
                                                                                   records::DisputeChoice keep);
    // "read.draft": the draft the component's running loop writes, read from its file.
    rt::Task<Result<std::optional<DraftText>>> draft(std::string component);
    // "read.stepDraft": what the running step has drafted so far.
    rt::Task<Result<std::optional<StepDraftRead>>> step_draft(std::string component);

private:
    LoopsClient(std::shared_ptr<Writer> writer, std::shared_ptr<Routing> routes, rpc::MethodTable table,
                std::shared_ptr<const rpc::hooks::CallHooks> hooks);

    lw::HelloResult hello_;
    std::shared_ptr<Writer> writer_;
    std::shared_ptr<Routing> routes_;
    std::shared_ptr<void> reader_; // the reader's cancellation: fired when the client goes
    std::atomic<std::uint64_t> next_id_{1};
    rpc::MethodTable table_;
    std::shared_ptr<const rpc::hooks::CallHooks> hooks_;
};

// Runs `issue` (one "read.spec" call) and reads the row's witnesses, reading the row again
// while a named witness file is missing, at most three times in all.
rt::Task<Result<std::optional<records::SpecRow<Json>>>>
read_whole_spec(std::function<rt::Task<Result<std::optional<records::SpecRow<records::TraceFileRef>>>>()> issue);

} // namespace tavix::studio::loops
