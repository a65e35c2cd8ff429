/*
 * Puts the seeded demo project into chosen states on request, such as a failing loop or an older
 * lock. mock_scenario maps a scenario name to one action, runs it and answers the state read back
 * from disk. Several actions write a marker file into the demo folder, which failure_armed and
 * marked_component can look for afterwards; others plant a lock, seed the folder again or stop the
 * background server. Each action first tests that the demo project is the open one and refuses
 * otherwise.
 */
#include "studio/core/commands/demo_scenario.hpp"

#include "common/sys.hpp"
#include "studio/core/commands/app_commands.hpp"
#include "studio/core/commands/demo_seed.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/loops/host_folders.hpp"
#include "studio/core/mcp/runs/store.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/registry/registry.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/workspaces/lock.hpp"
#include "studio/wire/loops_wire/handshake.hpp"
#include "studio/wire/loops_wire/message.hpp"
#include "studio/wire/loops_wire/server_location.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

namespace tavix::studio::commands::demo_scenario {
namespace fs = std::filesystem;
namespace lw = studio::loops_wire;

namespace {

// The only names that "loops-error:" accepts. The array's size has to follow the list: a spare
// entry would be an empty name and let "loops-error:" with nothing after it through.
constexpr std::array<std::string_view, 9> kLoops = {"scan",    "proof",   "triage",   "fixing",  "remodel",
                                                    "checker", "testing", "modeling", "coverage"};
constexpr std::string_view kEarlierLock = "version = 1\n"
                                          "\n"
                                          "[components.return]\n"
                                          "name = \"Order Return (RMA) Lifecycle\"\n"
                                          "spec = \"tavix-specs/return.tvx\"\n"
                                          "\n"
                                          "[components.order]\n"
                                          "name = \"Order\"\n";
constexpr auto kHelloWait = std::chrono::seconds(2);
constexpr auto kConnectPause = std::chrono::milliseconds(25);

// Strips the space and the characters from tab to carriage return at both ends, whatever the
// locale: " order\n" becomes "order", and blank text becomes empty.
std::string trim(std::string s) {
    auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && space(static_cast<unsigned char>(s[b]))) ++b;
    return s.substr(b);
}

// An existing file is cut to nothing before the write, so a failed write can leave it empty or cut
// short. The error text has no path; callers put their own words before it.
[[nodiscard]] Status write_text(const fs::path& file, std::string_view text) {
    auto fd = sys::open(file.string(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd) return fail(sys::error_text(fd.error()));
    if (auto w = sys::write_all(fd->get(), text); !w) return fail(sys::error_text(w.error()));
    return {};
}

std::optional<fs::path> demo_folder(const Ctx& ctx) {
    auto data = ctx->app_data_dir();
    if (!data) return std::nullopt;
    return demo_scenario::demo_project_root(*data);
}

// A connected Unix socket, or none when nobody accepts there.
std::optional<sys::Fd> connect_to(const fs::path& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sys::Fd owned(fd);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string text = socket_path.string();
    // The terminating zero needs a place too: on Linux sun_path has 108 bytes, so 107 characters
    // fit and 108 count as nobody there.
    if (text.size() >= sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
    return owned;
}

// Says hello and reads one answer line within the wait.
[[nodiscard]] Result<lw::HelloResult> hello_over(int fd) {
    const std::string line = lw::frame(lw::request_message(jsonrpc::Id("studio:1"), "hello", nullptr));
    if (!sys::write_all(fd, line)) return fail("Studio's background process did not answer");
    std::string got;
    // One deadline holds for the whole answer: each poll gets only what is left, so an answer
    // coming in pieces cannot stretch the wait much past two seconds.
    const auto until = std::chrono::steady_clock::now() + kHelloWait;
    while (got.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail("Studio's background process did not answer");
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the clock test above, which decides
        // whether to give up.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return fail("Studio's background process did not answer");
        got.append(buf, static_cast<std::size_t>(n));
    }
    // The loop ends only with a newline in hand, so the cut is well defined; whatever follows the
    // first line is ignored. An error answer has no result member and is refused like a foreign
    // process.
    auto message = json::parse(got.substr(0, got.find('\n')));
    if (!message || !message->is_object() || !message->contains("result"))
        return fail("Studio's background process is not the one it published itself as");
    auto hello = json::from_json<lw::HelloResult>((*message)["result"]);
    if (!hello) return fail("Studio's background process is not the one it published itself as");
    return *hello;
}

} // namespace

bool demo_project_open(const Ctx& ctx) {
    auto demo = demo_folder(ctx);
    auto active = ctx->active_project();
    return demo && active && paths::same_path(*active, *demo);
}

Result<fs::path> failure_marker(const Ctx& ctx, std::string_view marker) {
    auto data = ctx->app_data_dir();
    if (!data) return fail(data.error());
    return demo_scenario::demo_project_root(*data) / marker;
}

// Writing replaces the marker, so the last call wins: "loops-error:scan" after "loops-error:proof"
// leaves scan in the one kFailNextRun file.
Status arm_failure(const Ctx& ctx, std::string_view marker, std::string_view content) {
    if (!demo_project_open(ctx)) return fail("the Loops failure fixture only applies to the project the demo seeded");
    auto file = TAVIX_TRY(failure_marker(ctx, marker));
    if (auto w = write_text(file, content); !w) return fail("arm Loops failure fixture: " + w.error());
    return {};
}

bool failure_armed(const Ctx& ctx, std::string_view marker) {
    if (!demo_project_open(ctx)) return false;
    auto file = failure_marker(ctx, marker);
    std::error_code ec;
    // The link itself is looked at, so a dangling link counts as armed. The error code is tested
    // after the call that sets it, and a look that fails counts as not armed.
    return file && fs::symlink_status(*file, ec).type() != fs::file_type::not_found && !ec;
}

// None means that the demo is not open or the marker cannot be read. An empty marker file gives an
// empty key instead.
std::optional<std::string> marked_component(const Ctx& ctx, std::string_view marker) {
    if (!demo_project_open(ctx)) return std::nullopt;
    auto file = failure_marker(ctx, marker);
    if (!file) return std::nullopt;
    auto text = sys::read_file(file->string());
    if (!text) return std::nullopt;
    return trim(*text);
}

Status arm_loops_error(const Ctx& ctx) {
    return arm_failure(ctx, kFailNextRun, "");
}

// The name is matched exactly and before anything is written, so "Scan" is refused and leaves an
// earlier marker as it was.
Status arm_loops_error_for(const Ctx& ctx, const std::string& loop) {
    if (std::find(kLoops.begin(), kLoops.end(), loop) == kLoops.end())
        return fail(fmt::format("no Loops loop is named '{}'", loop));
    return arm_failure(ctx, kFailNextRun, loop);
}

Status arm_loops_late_error(const Ctx& ctx) {
    return arm_failure(ctx, kFailNextTriage, "");
}

Status arm_loops_fix_disputed(const Ctx& ctx) {
    return arm_failure(ctx, kDisputeNextFix, "");
}

Status plant_earlier_studios_lock(const Ctx& ctx) {
    if (!demo_project_open(ctx)) return fail("an earlier Studio's lock only applies to the project the demo seeded");
    auto demo = demo_folder(ctx);
    // Only the lock is planted; the spec files it names are not written here.
    const fs::path lock = *demo / "tavix-specs" / "tavix.lock";
    std::error_code ec;
    fs::create_directories(lock.parent_path(), ec);
    if (ec) return fail(fmt::format("create {}: {}", lock.parent_path().string(), sys::error_text(ec.value())));
    if (auto w = write_text(lock, kEarlierLock); !w) return fail(fmt::format("write {}: {}", lock.string(), w.error()));
    return {};
}

// The values go to the record's fields by position, so the two orders must stay the same. Each
// value is read from disk anew.
catalog::DemoScenarioState state(const Ctx& ctx) {
    return {demo_project_open(ctx),
            failure_armed(ctx, kFailNextRun),
            failure_armed(ctx, kFailNextTriage),
            failure_armed(ctx, kDisputeNextFix),
            marked_component(ctx, kProofsDue),
            marked_component(ctx, kCoverageOutdated)};
}

// Ends the published server of this state folder and answers success once nobody accepts at its
// endpoint. No descriptor, one with another id or a dead endpoint means there is nothing to stop.
Status stop_for_demo(const fs::path& state_folder) {
    auto paths = TAVIX_TRY(lw::server_paths(state_folder));
    auto published = lw::read_descriptor(paths.descriptor);
    if (!published) return fail(published.error());
    if (!*published || (*published)->id != paths.id) return {};
    const lw::ServerDescriptor descriptor = **published;
    {
        auto socket = connect_to(descriptor.endpoint);
        if (!socket) return {};
        auto hello = TAVIX_TRY(hello_over(socket->get()));
        // A published pid may since belong to another process. The signals below go out only when
        // the process at the endpoint gives the same instance, pid and protocol as the descriptor.
        if (hello.instance_id != descriptor.instance_id || hello.pid != descriptor.pid ||
            hello.protocol_version != descriptor.protocol_version)
            return fail("Studio's background process is not the one it published itself as");
        if (hello.protocol_version > lw::kProtocolVersion)
            return fail(fmt::format("Studio's background process speaks protocol {}, and this Studio speaks {}",
                                    hello.protocol_version, lw::kProtocolVersion));
    }
    const std::array<std::pair<int, std::chrono::seconds>, 2> schedule{
        {{SIGTERM, std::chrono::seconds(5)}, {SIGKILL, std::chrono::seconds(1)}}};
    // SIGTERM gets five seconds and SIGKILL one more. With pauses of 25 ms that is at most about
    // 200 looks and then 40; the endpoint, not the pid, decides when the server is gone.
    for (const auto& [sig, patience] : schedule) {
        // Pids below 2 would address a process group or init.
        if (descriptor.pid >= 2) ::kill(static_cast<pid_t>(descriptor.pid), sig);
        const auto until = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < until) {
            if (!connect_to(descriptor.endpoint)) return {};
            std::this_thread::sleep_for(kConnectPause);
        }
    }
    return fail(fmt::format("old Loops server {} kept its endpoint after being killed", descriptor.pid));
}

Status arm_legacy_loops(const Ctx& ctx, bool active) {
    if (!demo_project_open(ctx)) return fail("the legacy Loops fixture only applies to the project the demo seeded");
    auto data = ctx->app_data_dir();
    if (!data) return fail(data.error());
    const fs::path demo = demo_scenario::demo_project_root(*data);
    auto instances = TAVIX_TRY(registry::instances_dir(ctx));
    const fs::path host = loops::host_dir(instances);
    std::error_code ec;
    fs::create_directories(host, ec);
    if (ec) return fail("arm legacy Loops fixture: " + sys::error_text(ec.value()));
    // The marker files are settled before the server is stopped, so they are in place for a server
    // started right afterwards.
    if (auto w = write_text(host / "legacy-protocol-next", "5"); !w)
        return fail("arm legacy Loops fixture: " + w.error());
    if (active) {
        if (auto w = write_text(host / "legacy-protocol-next-active", ""); !w)
            return fail("arm active legacy Loops fixture: " + w.error());
    } else {
        // Takes away what an earlier "loops-legacy-active" left, or the idle scenario would still
        // carry the active marker. A file that is not there is no error.
        fs::remove(host / "legacy-protocol-next-active", ec);
    }
    auto store = store::store_for(ctx->app_data_dir(), demo);
    if (!store) return fail(store.error());
    return stop_for_demo(store->dir);
}

} // namespace tavix::studio::commands::demo_scenario

namespace tavix::studio::commands {
namespace fs = std::filesystem;

// Stops the project's work first, then seeds the folder again, asks for the project lock and tells
// the pages. The test for the demo comes before all of it, because the later steps replace the
// folder's content.
Status reset_demo_project(const Ctx& ctx) {
    auto data = ctx->app_data_dir();
    if (!data) return fail(data.error());
    const fs::path demo = demo_scenario::demo_project_root(*data);
    if (!demo_scenario::demo_project_open(ctx))
        return fail("reset only applies to the project the demo seeded; this demo has a real folder open");
    ctx->pipeline_controller().suspend_workspace(ctx, demo);
    (void)ctx->run_store()->cancel_live(demo, mcp::runs::CancelledBy::Suspended, std::chrono::seconds(5));
    auto again = ctx->app_data_dir();
    if (!again) return fail(again.error());
    // The data folder and the programs are both looked up before the reseed, so when either is
    // missing the files are not replaced.
    auto programs = ctx->demo_programs();
    if (!programs) return fail(std::string(kNoDemoPrograms));
    TAVIX_TRY(demo_scenario::reseed_demo_at(*again, *programs));
    if (auto locked = workspaces::lock::acquire_project_lock(ctx->app_data_dir(), demo); !locked)
        return fail(locked.error().message());
    // When the check reports no change, the event is sent here with an empty key list, so that
    // such a reset does not pass in silence.
    if (!lock_watch::check_workspace_change(ctx, demo)) lock_watch::emit_lock_event(ctx, demo, {});
    return {};
}

Result<catalog::DemoScenarioState> mock_scenario(const Ctx& ctx, const std::string& name) {
    if (!USE_MOCK.load()) return fail("demo scenarios are only available in a demo");
    // Tells no match from nothing after the prefix: "loops-proofs-due:order" gives "order",
    // "loops-proofs-due:" gives an empty text and "loops-proofs-due" gives none.
    auto prefixed = [&](std::string_view prefix) -> std::optional<std::string> {
        if (!name.starts_with(prefix)) return std::nullopt;
        return name.substr(prefix.size());
    };
    namespace ds = demo_scenario;
    // Starts as success, which "get" relies on: it does nothing and goes straight on to the state.
    Status done;
    if (name == "get") {
    } else if (name == "reset") {
        done = reset_demo_project(ctx);
    } else if (name == "loops-error") {
        done = ds::arm_loops_error(ctx);
    } else if (auto loop = prefixed("loops-error:")) {
        done = ds::arm_loops_error_for(ctx, *loop);
    } else if (name == "loops-late-error") {
        done = ds::arm_loops_late_error(ctx);
    } else if (name == "loops-fix-disputed") {
        done = ds::arm_loops_fix_disputed(ctx);
    } else if (auto key = prefixed("loops-untriaged:")) {
        // An empty key is refused before a marker is written; a key that names no component is not
        // noticed here.
        done = key->empty() ? fail("name the component whose findings wait for triage")
                            : ds::arm_failure(ctx, ds::kUntriaged, *key);
    } else if (auto key = prefixed("loops-proofs-due:")) {
        done = key->empty() ? fail("name the component whose bug proofs are due")
                            : ds::arm_failure(ctx, ds::kProofsDue, *key);
    } else if (auto key = prefixed("loops-coverage-outdated:")) {
        done = key->empty() ? fail("name the component whose coverage is outdated")
                            : ds::arm_failure(ctx, ds::kCoverageOutdated, *key);
    } else if (name == "loops-legacy-idle") {
        done = ds::arm_legacy_loops(ctx, false);
    } else if (name == "loops-legacy-active") {
        done = ds::arm_legacy_loops(ctx, true);
    } else if (name == "legacy-project") {
        done = ds::plant_earlier_studios_lock(ctx);
    } else {
        done = fail(fmt::format("unknown demo scenario '{}'", name));
    }
    if (!done) return fail(done.error());
    return ds::state(ctx);
}

} // namespace tavix::studio::commands
