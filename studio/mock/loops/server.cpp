/*
 * Runs the demo server on a Unix socket, exchanging JSON messages of one line each, until it is
 * stopped or has been idle too long. serve_demo picks the protocol version, has serve_each bind
 * and publish the server, then polls for a reason to end. An accept thread gives each connection a
 * reader thread, which splits the input into lines and hands them to handle. These detached
 * threads share one Shared object, whose lists each have their own mutex. Ending takes two steps
 * that each take effect once: stop cuts the connections, and withdraw removes the published files.
 */
#include "studio/mock/loops/server.hpp"

#include "common/atomic_file.hpp"
#include "common/sys.hpp"
#include "studio/wire/loops_wire/message.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

namespace tavix::studio::tavix_studio_mock::loops {
namespace fs = std::filesystem;

std::atomic<bool> TERMINATED{false}; // NOLINT(readability-identifier-naming)

// Only sets the flag, because little else is allowed inside a signal handler; serve_demo's loop
// notices it on its next pass.
void on_terminate(int) {
    TERMINATED.store(true);
}

namespace {

// Tells apart servers started by one process: with pid 812 their ids are "mock-812-0",
// "mock-812-1" and so on.
std::atomic<std::uint64_t> next_instance{0};

std::string os_error(int err) {
    return sys::error_text(err);
}

// Nobody joins the thread, so the body must own or share whatever it uses. If no thread can be
// created, the process aborts.
template <typename F> void spawn(F&& body) {
    try {
        std::thread(std::forward<F>(body)).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

// A negative descriptor is ignored, so error paths can pass ones that were never opened.
void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);
}

} // namespace

// ---- messages -----------------------------------------------------------------------------

Writer::~Writer() {
    // The writer owns its descriptor. A run that outlasts its connection's reader still holds the
    // writer, so it cannot end up sending on a number that has been reused.
    close_quietly(fd_);
}

void Writer::write(const Json& message) {
    std::string text = json::to_compact(message);
    // MSG_NOSIGNAL: a client that went away must not end the server with SIGPIPE.
    auto send_all = [this](std::string_view bytes) {
        while (!bytes.empty()) {
            // A send may take only part of the bytes: if 6 of 10 go out, the loop continues with
            // the remaining 4.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    };
    // Held over both the text and its newline, so messages from concurrent runs cannot mix within
    // a line. A failed send is not reported to the caller.
    std::lock_guard lock(mutex_);
    if (send_all(text)) (void)send_all("\n");
}

void write(const WriterRef& writer, const Json& message) {
    // Without a writer the message is dropped.
    if (writer) writer->write(message);
}

void notify(const WriterRef& writer, std::string_view method, Json params) {
    write(writer, wire::notification_message(method, std::move(params)));
}

Json success(const std::string& id, Json result) {
    return wire::success_message(jsonrpc::Id(id), std::move(result));
}

Json failure(const std::string& id, std::int64_t code, std::string_view message) {
    return wire::error_message(jsonrpc::Id(id), code, message);
}

// ---- prompts ------------------------------------------------------------------------------

std::pair<std::string, std::shared_ptr<ConnectionPrompts::Slot>> ConnectionPrompts::open() {
    // fetch_add returns the value before the increment, hence the added one.
    std::string id = "server:" + std::to_string(counter_.fetch_add(1) + 1);
    auto slot = std::make_shared<Slot>();
    std::lock_guard lock(mutex_);
    // The slot is registered before the id is handed out, so a reply always has a place to go.
    waiting_[id] = slot;
    return {id, slot};
}

void ConnectionPrompts::remove(const std::string& id) {
    // Once the entry is gone, a late reply is dropped by deliver. Removing an id that was already
    // delivered does nothing.
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
}

void ConnectionPrompts::deliver(const std::string& id, Result<std::string> reply) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    // This copy keeps the slot alive once the map's own reference is erased. Erasing first also
    // means that a second reply to the same id is ignored.
    auto slot = it->second;
    waiting_.erase(it);
    {
        std::lock_guard slot_lock(slot->mutex);
        slot->reply = std::move(reply);
    }
    // Notified after the slot's lock is released, so the woken waiter need not block on it again.
    slot->cv.notify_all();
}

// Once the reader has ended no reply can arrive. Slots are flagged instead of answered, so a
// waiter can tell a lost connection from a reply.
void ConnectionPrompts::abandon_all() {
    std::lock_guard lock(mutex_);
    for (auto& [_, slot] : waiting_) {
        {
            std::lock_guard slot_lock(slot->mutex);
            slot->abandoned = true;
        }
        slot->cv.notify_all();
    }
    waiting_.clear();
}

// ---- numbers and beats --------------------------------------------------------------------

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    // One leading plus is accepted; "+" alone, "++5", "-1" and " 5" are all refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value cannot overflow. With max 255 and value 25, a 5
        // passes since 250 / 10 is 25, while a 6 is refused since 249 / 10 is 24. max must be at
        // least 9, or the subtraction wraps.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

constexpr std::chrono::milliseconds kDefaultBeat{700};

// The setting's beat for a name: one number for every name, or the named entry; none when
// neither applies.
std::optional<std::chrono::milliseconds> beat_setting(const std::optional<std::string>& name) {
    const char* raw = std::getenv("TAVIX_STUDIO_DEMO_BEAT_MS");
    if (!raw) return std::nullopt;
    const std::string_view value(raw);
    const auto max = std::numeric_limits<std::uint64_t>::max();
    auto as_ms = [](std::uint64_t n) {
        // Beyond what a duration holds there is no difference to the demo.
        constexpr std::uint64_t cap = std::uint64_t{1} << 52;
        // Uncapped, the largest unsigned value would become -1 in the cast.
        return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(n, cap)));
    };
    // A plain number such as "250" applies to everything, even when no name is given.
    if (auto whole = parse_unsigned(value, max)) return as_ms(*whole);
    if (!name) return std::nullopt;
    auto trim = [](std::string_view s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
        return s;
    };
    // Otherwise the value is read as a list: "return=100, modeling=50" gives 50 for "modeling". An
    // entry whose number does not parse is passed over, and a later one with the same name can
    // still apply.
    std::size_t start = 0;
    // After a trailing comma start equals the size; substr then yields an empty entry and the loop
    // ends.
    while (start <= value.size()) {
        auto comma = value.find(',', start);
        auto entry = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (auto eq = entry.find('='); eq != std::string_view::npos) {
            if (trim(entry.substr(0, eq)) == *name) {
                if (auto n = parse_unsigned(trim(entry.substr(eq + 1)), max)) return as_ms(*n);
            }
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return std::nullopt;
}

} // namespace

std::chrono::milliseconds demo_beat(const std::optional<std::string>& name) {
    return beat_setting(name).value_or(kDefaultBeat);
}

// The scope's own entry comes first, then the loop's, then the default.
std::chrono::milliseconds run_beat(const std::string& scope, const std::string& loop) {
    if (auto beat = beat_setting(scope)) return *beat;
    return demo_beat(loop);
}

// ---- connections --------------------------------------------------------------------------

void Shared::touch() {
    std::lock_guard lock(activity_mutex);
    // serve_demo measures idle time from this moment.
    last_activity = std::chrono::steady_clock::now();
}

void Shared::serve_connection(std::uint64_t connection, int fd) {
    // The socket gets three descriptors, each with one owner: fd for this reader, write_fd for the
    // writer, and keep_fd in the connection list for stop. Closing one leaves the others valid,
    // while a shutdown through any of them affects the socket as a whole.
    const int write_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int keep_fd = write_fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    // Nothing is registered yet, so a failed duplicate only needs the descriptors closed.
    if (write_fd < 0 || keep_fd < 0) {
        close_quietly(write_fd);
        close_quietly(keep_fd);
        close_quietly(fd);
        return;
    }
    {
        std::lock_guard lock(connections_mutex);
        if (auto it = connections.find(connection); it != connections.end()) close_quietly(it->second);
        connections[connection] = keep_fd;
    }
    auto writer = std::make_shared<Writer>(write_fd);
    auto prompts = std::make_shared<ConnectionPrompts>();
    ProjectRef project;

    // Holds an unfinished line between reads. If one read ends in the middle of a message, that
    // part waits here until its newline arrives.
    std::string pending;
    char buffer[kReadBuffer];
    bool open = true;
    while (open) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (auto nl = pending.find('\n', start); nl != std::string::npos; nl = pending.find('\n', start)) {
            std::string_view line(pending.data() + start, nl + 1 - start);
            start = nl + 1;
            auto parsed = json::parse(line);
            if (!parsed) {
                // The id is null because none can be read from invalid JSON. The connection stays
                // open for the next line.
                writer->write(wire::error_message(nullptr, jsonrpc::error_code::kParseError, "invalid JSON"));
                continue;
            }
            handle(connection, writer, prompts, project, *parsed);
        }
        // Handled lines are removed only after the inner loop, since the line views point into
        // this string.
        pending.erase(0, start);
    }

    {
        std::lock_guard lock(connections_mutex);
        // stop may already have closed and cleared the entry; closing the number again could hit
        // an unrelated descriptor.
        if (auto it = connections.find(connection); it != connections.end()) {
            close_quietly(it->second);
            connections.erase(it);
        }
    }
    // Runs have threads of their own and outlive this reader, so they are told to stop, and their
    // open prompts are released.
    cancel(connection, std::nullopt, wire::cancel::CancelledBy::Disconnected);
    prompts->abandon_all();
    touch();
    // A server with another protocol version ends itself once its last connection is gone and no
    // run is listed. Legacy runs keep it up, as does a run that has not yet finished cancelling.
    if (hello.protocol_version != kCurrentProtocol && legacy_runs.empty()) {
        bool idle;
        {
            std::lock_guard lock(connections_mutex);
            idle = connections.empty();
        }
        if (idle) {
            std::lock_guard lock(runs_mutex);
            idle = runs.empty();
        }
        if (idle) {
            // Withdrawn first, so the descriptor files are gone before serve_demo's loop sees the
            // stop flag.
            withdraw();
            stop();
        }
    }
    close_quietly(fd);
}

void Shared::stop() {
    if (stopped.exchange(true)) return;
    std::lock_guard lock(connections_mutex);
    // Shutdown wakes readers blocked in read, which then leave their loops and clean up after
    // themselves.
    for (auto& [_, fd] : connections) {
        ::shutdown(fd, SHUT_RDWR);
        close_quietly(fd);
    }
    connections.clear();
}

void Shared::withdraw() {
    if (withdrawn.exchange(true)) return;
    bool ours = false;
    if (auto published = wire::read_descriptor(descriptor_path); published && *published) {
        // The instance id shows whether the file is still this server's. If another server has
        // since published at the same path, its descriptor and socket are left alone.
        ours = (*published)->instance_id == descriptor.instance_id;
    }
    {
        std::lock_guard lock(projects_mutex);
        for (auto& [_, project] : projects) {
            auto there = wire::read_descriptor(project->descriptor_path);
            if (there && *there && (*there)->instance_id == descriptor.instance_id) {
                // The error code keeps remove from throwing, so a file that cannot be deleted does
                // not interrupt the clean-up.
                std::error_code ec;
                fs::remove(project->descriptor_path, ec);
            }
        }
    }
    if (ours) {
        std::error_code ec;
        fs::remove(descriptor_path, ec);
        fs::remove(descriptor.endpoint, ec);
    }
}

// Does no harm after the server has ended by itself, since both calls return at once the second
// time.
Running::~Running() {
    if (!shared_) return;
    shared_->stop();
    shared_->withdraw();
}

// ---- binding and publishing ---------------------------------------------------------------

Result<std::unique_ptr<Running>> serve_each(const fs::path& host, BehaviourFactory behaviour_for,
                                            std::uint32_t protocol_version, std::vector<wire::RunStatus> legacy_runs) {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    auto paths = wire::server_paths(host);
    if (!paths) return fail(paths.error());
    std::error_code ec;
    // Bind fails if a socket file is left at this path; a missing file is no error.
    fs::remove(paths->socket, ec);

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socket_text = paths->socket.string();
    if (listener < 0) return fail(fmt::format("bind {}: {}", socket_text, os_error(errno)));
    // The path needs room for its terminating zero, so a length equal to the array size is already
    // too long. The copy below takes size plus one bytes to include that zero.
    if (socket_text.size() >= sizeof addr.sun_path) {
        close_quietly(listener);
        return fail(fmt::format("bind {}: {}", socket_text, os_error(ENAMETOOLONG)));
    }
    std::memcpy(addr.sun_path, socket_text.c_str(), socket_text.size() + 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 128) != 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        close_quietly(listener);
        return fail(fmt::format("bind {}: {}", socket_text, os_error(err)));
    }

    // Everything is filled in before the accept thread starts, so the connection threads find
    // these fields complete.
    auto shared = std::make_shared<Shared>();
    const std::string instance = fmt::format("mock-{}-{}", pid, next_instance.fetch_add(1));
    shared->hello = {protocol_version, instance, pid};
    shared->descriptor = {protocol_version, paths->id, instance, pid, paths->socket};
    shared->descriptor_path = paths->descriptor;
    shared->legacy_runs = std::move(legacy_runs);
    shared->behaviour_for = std::move(behaviour_for);

    // With a blocking listener the accept thread could sit in accept4 and not notice the stop
    // flag. Without one it checks the flag again about every 5 ms.
    const int flags = ::fcntl(listener, F_GETFL);
    if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) {
        const int err = errno;
        close_quietly(listener);
        return fail(fmt::format("listen on {}: {}", socket_text, os_error(err)));
    }

    spawn([shared, listener] {
        std::uint64_t counter = 0;
        while (!shared->stopped.load()) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // The reader needs blocking reads: on a non-blocking socket an empty read gives
            // EAGAIN, which serve_connection takes for the end of the connection.
            const int fl = ::fcntl(fd, F_GETFL);
            if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
                close_quietly(fd);
                continue;
            }
            // Ids start at 1 and are not reused, so cancelling by connection cannot reach the runs
            // of a later client.
            const std::uint64_t id = ++counter;
            spawn([shared, id, fd] { shared->serve_connection(id, fd); });
        }
        close_quietly(listener);
    });

    // Published last, when the socket is already listening, so a client that finds the descriptor
    // can connect. On failure, stop makes the accept thread end and close the listener.
    if (auto written = wire::write_descriptor(paths->descriptor, shared->descriptor); !written) {
        shared->stop();
        return fail(written.error());
    }
    return std::make_unique<Running>(std::move(shared));
}

// ---- the process --------------------------------------------------------------------------

namespace {

std::string trim_unicode_space(std::string s) {
    // Strips only the ASCII space and the controls from tab to carriage return; bytes of
    // multi-byte characters are kept.
    auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && space(static_cast<unsigned char>(s[b]))) ++b;
    return s.substr(b);
}

// The file in the host folder goes first, then the environment variable, then the current
// protocol.
[[nodiscard]] Result<std::uint32_t> protocol_for(const fs::path& host) {
    const char* once = std::getenv("TAVIX_STUDIO_DEMO_LOOPS_LEGACY_PROTOCOL_ONCE");
    const fs::path next = host / "legacy-protocol-next";
    if (auto text = sys::read_file(next.string())) {
        // Removed before it is parsed, so the file counts for one start even if its content is
        // refused.
        if (::unlink(next.c_str()) != 0 && errno != ENOENT)
            return fail("consume legacy protocol fixture: " + os_error(errno));
        auto n = parse_unsigned(trim_unicode_space(*text), std::numeric_limits<std::uint32_t>::max());
        if (!n) return fail("legacy-protocol-next must contain an unsigned integer");
        return static_cast<std::uint32_t>(*n);
    }
    if (!once) return kCurrentProtocol;
    auto n = parse_unsigned(once, std::numeric_limits<std::uint32_t>::max());
    if (!n) return fail("TAVIX_STUDIO_DEMO_LOOPS_LEGACY_PROTOCOL_ONCE must be an unsigned integer");
    const fs::path consumed = host / "legacy-protocol-fixture-consumed";
    // O_EXCL lets only one start create the marker and use the number; later ones get EEXIST and
    // the current protocol. The number was parsed above, so an invalid one does not use up the
    // marker.
    const int fd = ::open(consumed.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return static_cast<std::uint32_t>(*n);
    }
    if (errno == EEXIST) return kCurrentProtocol;
    return fail("arm legacy protocol fixture: " + os_error(errno));
}

} // namespace

int serve_demo(const fs::path& host, bool watch_stdin) {
    auto version = protocol_for(host);
    if (!version) {
        std::fprintf(stderr, "mock loops: %s\n", version.error().c_str());
        return 1;
    }
    const fs::path active_file = host / "legacy-protocol-next-active";
    std::error_code ec;
    bool active = fs::exists(active_file, ec);
    if (!active) {
        const char* env = std::getenv("TAVIX_STUDIO_DEMO_LOOPS_LEGACY_ACTIVE");
        active = env && std::string_view(env) == "1";
    }
    // The active file also counts for a single start, whatever version was chosen.
    fs::remove(active_file, ec);
    std::vector<wire::RunStatus> legacy_runs;
    // The made-up legacy run appears only with a protocol other than the current one.
    if (active && *version != kCurrentProtocol) legacy_runs.push_back({"modeling", "return", wire::RunState::Running});

    auto running = serve_each(host, demo_project, *version, std::move(legacy_runs));
    if (!running) {
        std::fprintf(stderr, "mock loops: %s\n", running.error().c_str());
        return 1;
    }
    // Shared with the stdin thread, which may still be blocked in read when this function returns.
    auto stdin_closed = std::make_shared<std::atomic<bool>>(false);
    if (watch_stdin) {
        spawn([stdin_closed] {
            char buf[4096];
            for (;;) {
                // The input itself is thrown away; only its end matters, as when the parent
                // process closes the pipe.
                const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
            }
            stdin_closed->store(true);
        });
    }
    // Refers into the Running object, so it must not be used after the reset below.
    const SharedRef& shared = (*running)->shared();
    for (;;) {
        if (stdin_closed->load() || TERMINATED.load() || shared->stopped.load()) break;
        bool busy;
        {
            std::lock_guard lock(shared->connections_mutex);
            busy = !shared->connections.empty();
        }
        if (!busy) {
            std::lock_guard lock(shared->runs_mutex);
            busy = !shared->runs.empty();
        }
        // A connection or a listed run keeps moving the activity time forward, so the idle limit
        // counts from the last busy pass.
        if (busy) shared->touch();
        std::chrono::steady_clock::duration idle;
        {
            std::lock_guard lock(shared->activity_mutex);
            idle = std::chrono::steady_clock::now() - shared->last_activity;
        }
        if (idle >= kIdleLimit) break;
        std::this_thread::sleep_for(kWaitTick);
    }
    // Destroying it stops the server and withdraws its files before the process returns.
    running->reset();
    return 0;
}

} // namespace tavix::studio::tavix_studio_mock::loops
