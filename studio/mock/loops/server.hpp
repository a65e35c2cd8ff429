#pragma once
// The mock model server's frame: one listening Unix socket published through a descriptor
// file, one thread per connection reading newline-delimited JSON-RPC, one thread per run and
// per sign-in, and the conditions that end the process. What each method answers is
// dispatch.cpp; runs are runs.cpp; an opened project's state and files are project.cpp.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/mock/loops/behaviour.hpp"
#include "studio/mock/loops/described.hpp"
#include "studio/mock/loops/scan_scope.hpp"
#include "studio/wire/loops_wire/handshake.hpp"
#include "studio/wire/loops_wire/server_location.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::tavix_studio_mock::loops {

// Set by the SIGTERM handler only; the wait loop of serve_demo watches it.
extern std::atomic<bool> TERMINATED; // NOLINT(readability-identifier-naming): set from a signal handler
void on_terminate(int signal_number);

inline constexpr std::uint32_t kCurrentProtocol = 6;
// The wait loop's tick, and how long a server with no client and no run stays up.
inline constexpr std::chrono::milliseconds kWaitTick{100};
inline constexpr std::chrono::seconds kIdleLimit{300};
inline constexpr std::size_t kReadBuffer = 8192;

// Every message to one client goes through its writer, also from run and sign-in threads.
class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Whole messages only; a failed write drops the message.
    void write(const Json& message);

private:
    std::mutex mutex_;
    int fd_;
};
using WriterRef = std::shared_ptr<Writer>;

void write(const WriterRef& writer, const Json& message);
void notify(const WriterRef& writer, std::string_view method, Json params);
Json success(const std::string& id, Json result);
Json failure(const std::string& id, std::int64_t code, std::string_view message);

// The questions the server asked on one connection and still awaits.
class ConnectionPrompts {
public:
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<Result<std::string>> reply;
        bool abandoned = false; // the connection is gone: nobody will answer
    };
    // "server:" and the connection's next number; the slot is registered under it.
    std::pair<std::string, std::shared_ptr<Slot>> open();
    void remove(const std::string& id);
    // Hands the client's reply to the waiting side; an id nobody waits for is dropped.
    void deliver(const std::string& id, Result<std::string> reply);
    // The connection ended: every waiting side hears "Loops client disconnected".
    void abandon_all();

private:
    std::atomic<std::uint64_t> counter_{0};
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Slot>> waiting_;
};
using PromptsRef = std::shared_ptr<ConnectionPrompts>;

struct Project {
    std::filesystem::path tavix_dir;
    std::filesystem::path descriptor_path;
    std::shared_ptr<const Behaviour> behaviour;
    DemoScanScope scan_scope;
    DemoDescribed described;
    DemoDiscarded discarded;
};
using ProjectRef = std::shared_ptr<Project>;

struct Run {
    wire::RunCommand command;
    std::string request_id;
    ProjectRef project;
    WriterRef writer;
    PromptsRef prompts;
    std::uint64_t connection = 0;
    std::mutex cancel_mutex;
    std::optional<wire::cancel::CancelledBy> cancelled;
};
using RunRef = std::shared_ptr<Run>;

using BehaviourFactory = std::function<std::shared_ptr<const Behaviour>(const wire::ProjectOpenParams&)>;

class Shared : public std::enable_shared_from_this<Shared> {
public:
    wire::HelloResult hello;
    wire::ServerDescriptor descriptor;
    std::filesystem::path descriptor_path;
    std::vector<wire::RunStatus> legacy_runs;
    BehaviourFactory behaviour_for;

    std::mutex projects_mutex;
    std::map<std::string, ProjectRef> projects;
    std::mutex runs_mutex;
    std::vector<RunRef> runs;
    std::mutex connections_mutex;
    std::map<std::uint64_t, int> connections;
    std::mutex activity_mutex;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    std::atomic<bool> withdrawn{false};
    std::atomic<bool> stopped{false};

    void serve_connection(std::uint64_t connection, int fd);
    void stop();
    void withdraw();
    void touch();

    // dispatch.cpp
    void handle(std::uint64_t connection, const WriterRef& writer, const PromptsRef& prompts, ProjectRef& project,
                const Json& message);

    // project.cpp
    [[nodiscard]] Result<std::pair<std::string, ProjectRef>> open_project(const wire::ProjectOpenParams& params);

    // runs.cpp
    void start(RunRef run);
    void execute(const RunRef& run);
    void cancel(std::uint64_t connection, const std::optional<std::string>& request_id,
                wire::cancel::CancelledBy reason);
    void cancel_scoped(const ProjectRef& project);
    std::vector<wire::RunStatus> status(const ProjectRef& project);

private:
    void handle_request(std::uint64_t connection, const WriterRef& writer, const PromptsRef& prompts,
                        ProjectRef& project, const std::string& id, const std::string& method, const Json& params);
    std::optional<Json> handle_component_method(const ProjectRef& project, const std::string& id,
                                                const std::string& method, const Json& params);
};
using SharedRef = std::shared_ptr<Shared>;

// Owns a server: destroying it stops the server and withdraws what it published.
class Running {
public:
    explicit Running(SharedRef shared) : shared_(std::move(shared)) {}
    ~Running();
    Running(Running&&) = default;
    const SharedRef& shared() const { return shared_; }

private:
    SharedRef shared_;
};

[[nodiscard]] Result<std::unique_ptr<Running>> serve_each(const std::filesystem::path& host,
                                                          BehaviourFactory behaviour_for,
                                                          std::uint32_t protocol_version,
                                                          std::vector<wire::RunStatus> legacy_runs);

// Runs the demo server for the host folder until it ends: 0 after an orderly end, 1 when it
// could not start. With `watch_stdin` it also ends when standard input reaches its end.
int serve_demo(const std::filesystem::path& host, bool watch_stdin);

// The pause between two demo steps of a beat name (TAVIX_STUDIO_DEMO_BEAT_MS).
std::chrono::milliseconds demo_beat(const std::optional<std::string>& name);

// The pause between two steps of a run: the beat named by its scope, else by its loop (a
// discovery run's scope is the key it is about to choose, which no setting can name).
std::chrono::milliseconds run_beat(const std::string& scope, const std::string& loop);

// Unsigned decimal with an optional "+", no trimming, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

// Files the server writes for its client (project.cpp).
[[nodiscard]] Result<std::filesystem::path> written_beside(const std::filesystem::path& base, std::string_view side,
                                                           const std::string& file_name, std::string_view contents);
[[nodiscard]] Result<records::SpecRow<records::TraceFileRef>>
traced(const std::filesystem::path& tavix_dir, const std::string& key, const records::SpecRow<Json>& row);
[[nodiscard]] Result<records::TavixFileRef> stored_blob(const std::filesystem::path& folder, std::string_view contents);

// The demo's behaviour factory.
std::shared_ptr<const Behaviour> demo_project(const wire::ProjectOpenParams& params);

} // namespace tavix::studio::tavix_studio_mock::loops
