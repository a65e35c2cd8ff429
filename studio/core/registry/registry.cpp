/*
 * Publishes this process as a small JSON file and finds other instances through theirs. announce
 * builds an entry and swaps it in by rename, and reannounce fills announce's arguments from the
 * context. On the reading side, holder calls list_in, which deletes dead entries as it reads and
 * sorts the rest by time, and then holding, which picks the match from that list. The order
 * counts, because the tie rule in holding favours whatever comes later in the list.
 */
#include "studio/core/registry/registry.hpp"

#include "common/log.hpp"
#include "common/sys.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/studio_state.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

namespace tavix::studio::registry {
namespace fs = std::filesystem;

namespace {

// Two announcements of one process share the temporary file name.
std::mutex& announce_lock() {
    // A function-local static is built on first use, and the language makes that safe when two
    // threads arrive together.
    static std::mutex lock;
    return lock;
}

std::uint64_t now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the cast below would turn into a huge
    // number that sorts as the newest entry.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// A bare TCP connect to 127.0.0.1:port within the limit, closed at once.
bool port_answers(std::uint16_t port) {
    // Non-blocking, so that connect returns at once and the wait can be bounded by poll. The
    // descriptor closes on every return path.
    sys::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd waiting{fd.get(), POLLOUT, 0};
    int ready = 0;
    // A signal can cut the wait short; poll then starts again with the full limit.
    do {
        ready = ::poll(&waiting, 1, static_cast<int>(kProbeLimit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    // A refused connection also makes the socket writable, so poll alone can't tell success from
    // failure. SO_ERROR holds the real result of the connect, with 0 for connected.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
}

// Another process's entry counts only while its process runs and its port takes a
// connection: a port alone could belong to a program that took it over after the instance
// died, and the launcher would then relay an agent's session to that program.
bool live(const InstanceEntry& entry) {
    // The process check comes first and spares the network probe, which can take up to
    // kProbeLimit, for entries of processes that are gone.
    return proc::alive(entry.pid) && port_answers(entry.port);
}

std::optional<std::string> read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file sets the fail bit on `text`, not on `in`, so it comes back as an empty string
    // and not as unreadable.
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    // canonical fails for a path that doesn't exist. The path is then compared as written, so a
    // folder deleted since its announcement can still match.
    return ec ? path : canonical;
}

std::size_t depth(const fs::path& path) {
    std::size_t n = 0;
    // The root counts as a part and a trailing slash adds an empty one that is skipped: "/w/app/"
    // splits into "/", "w", "app" and "", which gives 3.
    for (const auto& part : path)
        if (!part.empty() && part != ".") ++n;
    return n;
}

} // namespace

Status announce(const Ctx& ctx, std::uint16_t port, const std::vector<fs::path>& projects,
                std::optional<std::string> workspace, Gui gui) {
    auto dir = TAVIX_TRY(instances_dir(ctx));
    InstanceEntry entry;
    entry.pid = proc::self_pid();
    entry.port = port;
    for (const auto& p : projects) entry.project_dirs.push_back(p.native());
    entry.workspace = std::move(workspace);
    entry.gui = std::move(gui);

    // Held from the time stamp to the rename. Without it, two threads could write into the same
    // temporary file, or an older stamp could replace a newer one.
    std::lock_guard hold(announce_lock());
    entry.started_at = now_seconds();
    auto text = TAVIX_TRY(write_entry(entry));
    // The extension of this name is ".tmp", so list_in in another process passes over a
    // half-written file instead of deleting it as unreadable.
    const fs::path temporary = dir / fmt::format("{}.json.tmp", entry.pid);
    const fs::path final_name = dir / fmt::format("{}.json", entry.pid);
    // The text can carry the page's token, which is why other users must not be able to read the
    // file.
    TAVIX_TRY_VOID(store::write_private(temporary, text));
    if (::rename(temporary.c_str(), final_name.c_str()) != 0) return fail(sys::error_text(errno));
    return {};
}

void reannounce(const Ctx& ctx) {
    auto port = ctx->operator_port();
    // No port means there is nothing to publish yet, so this is a quiet return and not a failure.
    if (!port) return;
    Gui gui = Window{};
    if (const Page* page = ctx->instance_page()) gui = PageGui{page->address, page->token};
    auto done = announce(ctx, *port, ctx->open_projects(), ctx->open_workspace_name(ctx), std::move(gui));
    if (!done) log_plain("operator registry: {}", done.error());
}

void remove_self(const Ctx& ctx) {
    auto dir = instances_dir(ctx);
    if (!dir) return;
    std::error_code ec;
    fs::remove(*dir / fmt::format("{}.json", proc::self_pid()), ec);
}

std::vector<InstanceEntry> list_in(const fs::path& folder) {
    std::vector<InstanceEntry> kept;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that is missing or can't be opened gives an empty list.
    if (ec) return kept;
    const std::uint32_t self = proc::self_pid();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path file = it->path();
        if (file.extension() != ".json") continue;
        std::error_code ignored;
        auto text = read_whole(file);
        // A file that can't be read and one that doesn't parse take the same path: both become a
        // failed result and are deleted below.
        auto entry = text ? read_entry(*text) : Result<InstanceEntry>(fail("unreadable"));
        if (!entry) {
            fs::remove(file, ignored);
            continue;
        }
        // This process's own entry skips the probe, so it is listed even if its port takes no
        // connection.
        if (entry->pid != self && !live(*entry)) {
            fs::remove(file, ignored);
            continue;
        }
        kept.push_back(std::move(*entry));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const InstanceEntry& a, const InstanceEntry& b) { return a.started_at < b.started_at; });
    return kept;
}

std::optional<Holder> holder(const fs::path& dir) {
    auto data = host_paths::default_data_dir();
    if (!data) return std::nullopt;
    // The path is put together here without instances_dir, so a mere lookup creates no folder.
    auto entries = list_in(*data / "instances");
    std::optional<fs::path> project;
    if (const char* named = std::getenv("TAVIX_STUDIO_PROJECT")) {
        fs::path value(named);
        auto base = host_paths::launch_dir();
        project = base ? *base / value : value; // an absolute value stands by itself
    }
    return holding(entries, dir, project);
}

std::optional<Holder> holding(const std::vector<InstanceEntry>& entries, const fs::path& dir,
                              const std::optional<fs::path>& project) {
    // Both sides are resolved before they are compared, so a folder reached through a symbolic
    // link matches its real path.
    const fs::path wanted = resolved(dir);
    const std::optional<fs::path> named = project ? std::optional(resolved(*project)) : std::nullopt;
    // Points into `entries`, which doesn't change during the loop; the returned Holder takes a
    // copy.
    const InstanceEntry* best = nullptr;
    fs::path best_folder;
    std::size_t best_depth = 0;
    for (const auto& entry : entries) {
        for (const auto& written : entry.project_dirs) {
            fs::path folder = resolved(fs::path(written));
            // With a named project the requested folder plays no part, and no parent of the
            // project counts.
            bool matches = named ? paths::same_path(folder, *named) : paths::starts_with(wanted, folder);
            if (!matches) continue;
            std::size_t d = depth(folder);
            // With /w and /w/app registered, /w/app/src lies under both; their depths are 2 and 3,
            // so /w/app wins. At equal depth >= lets the later entry win, which is the latest
            // announcement when the list comes from list_in.
            if (!best || d >= best_depth) {
                best = &entry;
                best_folder = folder;
                best_depth = d;
            }
        }
    }
    if (!best) return std::nullopt;
    return Holder{*best, best_folder};
}

} // namespace tavix::studio::registry
