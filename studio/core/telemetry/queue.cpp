/*
 * Keeps telemetry events as JSON lines, in a file or in memory, until a sender takes them. arm
 * records how the process was launched and open_queue creates the one Queue, after which ARMED
 * lets capture append. A sender reads the head with peek and hands the same lines back to
 * drop_sent once they are delivered. Queue and its totals are guarded by g_queue_mutex, which is
 * taken before the file lock wherever both are needed. A change of the consent comes in through
 * apply_consent, which empties the queue or arms it late.
 */
#include "studio/core/telemetry/queue.hpp"

#include "common/file_lock.hpp"
#include "common/log.hpp"
#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/telemetry/envelope.hpp"
#include "studio/core/telemetry/identity.hpp"
#include "studio/core/telemetry/ids.hpp"
#include "studio/core/telemetry/loops_calls.hpp"
#include "studio/core/telemetry/mcp_failures.hpp"
#include "studio/core/telemetry/upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <variant>

namespace tavix::studio::telemetry {
namespace fs = std::filesystem;

std::atomic<bool> ARMED{false};

bool counting() {
    return ARMED.load() && consent::consent() != ConsentState::Off;
}

namespace {

// Remembered from arm so that apply_consent can still open the queue in a process that started
// with the consent off.
std::atomic<bool> g_launch_ok{false};
std::mutex g_keep_mutex;
bool g_keep = false;
std::mutex g_app_data_mutex;
std::optional<fs::path> g_app_data;

struct Queue {
    std::variant<fs::path, std::vector<std::string>> store; // the folder of the file, or the lines
    std::size_t events = 0;
    std::size_t bytes = 0;
    bool warned = false;
};
std::mutex g_queue_mutex;
std::optional<Queue> g_queue;

bool keep() {
    std::lock_guard lock(g_keep_mutex);
    return g_keep;
}

// The lock sits on a file of its own because purge deletes the queue file, and a lock on a deleted
// file would not hold back a process that creates the next one.
std::optional<FileLock> lock_folder_file(const fs::path& folder, std::string_view name) {
    const fs::path path = folder / name;
    auto fd = sys::open(path.string(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (!fd) return std::nullopt;
    return FileLock::hold_fd(std::move(*fd), true);
}

// Gives nothing when the file cannot be opened or read, or when its bytes are not valid UTF-8;
// lines_of turns that into an empty list.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string bytes = text.str();
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

// A final newline adds no empty line, but a blank line in between is kept as an empty string:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Takes no lock itself: callers already hold g_queue_mutex and, for a file, have asked for the
// queue lock.
std::vector<std::string> lines_of(const Queue& queue) {
    if (auto* memory = std::get_if<std::vector<std::string>>(&queue.store)) return *memory;
    const auto& folder = std::get<fs::path>(queue.store);
    auto text = read_text(folder / kQueueFileName);
    return text ? split_lines(*text) : std::vector<std::string>{};
}

void recount(Queue& queue, const std::vector<std::string>& lines) {
    queue.events = lines.size();
    queue.bytes = 0;
    // The extra byte is the newline, so the total agrees with what capture adds per event and with
    // the file size open_queue starts from.
    for (const auto& line : lines) queue.bytes += line.size() + 1;
}

// Rewrites the file in place: other processes keep appending to the same file.
void rewrite(const fs::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    auto fd = sys::open(file.string(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd) (void)sys::write_all(fd->get(), text);
}

// Drops null members first, then adds the ids and the launch values. The launch values are written
// last, so they replace an event's own member of the same name. Properties that are no object come
// back unchanged, without ids.
json::Json completed(json::Json properties) {
    if (!properties.is_object()) return properties;
    for (auto it = properties.begin(); it != properties.end();) {
        if (it->is_null()) {
            it = properties.erase(it);
        } else {
            ++it;
        }
    }
    const Ids current = ids();
    identity::stamp(properties, current.distinct_id);
    properties["$session_id"] = current.session_id;
    const json::Json launch = envelope::launch_envelope();
    for (const auto& [key, value] : launch.items()) properties[key] = value;
    return properties;
}

} // namespace

std::optional<fs::path> app_data() {
    std::lock_guard lock(g_app_data_mutex);
    return g_app_data;
}

// The three launch values must be stored before the consent is looked at, since remove_queue_file
// and open_queue read the folder and the memory choice back through app_data and keep. With the
// consent off, a file left from earlier is deleted and ARMED stays false.
void arm(bool launch_ok, const std::optional<fs::path>& data_dir, bool memory_only) {
    g_launch_ok.store(launch_ok);
    {
        std::lock_guard lock(g_app_data_mutex);
        g_app_data = data_dir;
    }
    {
        std::lock_guard lock(g_keep_mutex);
        g_keep = memory_only;
    }
    if (consent::consent() == ConsentState::Off) {
        remove_queue_file();
        return;
    }
    if (launch_ok) open_queue(data_dir);
}

// Turning off purges but leaves ARMED set; capture is then held back by its own consent check, and
// turning on again needs no second opening. Only a process that was never armed, though its launch
// allowed it, opens the queue here.
void apply_consent(ConsentState before, ConsentState after) {
    if (after == ConsentState::Off) {
        purge();
        return;
    }
    if (before == ConsentState::Off && g_launch_ok.load() && !ARMED.load()) {
        open_queue(app_data());
        // Checked again because open_queue can return without arming, for instance when the folder
        // cannot be created.
        if (ARMED.load() && consent::consent() != ConsentState::Off) start_flush_loop();
    }
}

void open_queue(const std::optional<fs::path>& data_dir) {
    if (!data_dir) {
        log("telemetry", "no app data dir; backend capture stays off");
        return;
    }
    const fs::path folder = *data_dir / kTelemetryFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        log("telemetry", "cannot create {}: {}", folder.string(), ec.message());
        return;
    }
    load_salt(folder);
    const bool memory_only = keep();
    std::lock_guard lock(g_queue_mutex);
    std::optional<Queue> previous = std::move(g_queue);
    Queue next;
    if (memory_only) {
        // Opening again keeps the events already held in memory; a fresh list would lose them.
        if (previous && std::holds_alternative<std::vector<std::string>>(previous->store)) {
            next = std::move(*previous);
        } else {
            next.store = std::vector<std::string>{};
        }
    } else {
        next.store = folder;
        auto guard = lock_folder_file(folder, kQueueLockName);
        // Lines already in the file count towards the limits from the start.
        if (auto text = read_text(folder / kQueueFileName)) {
            next.events = split_lines(*text).size();
            next.bytes = text->size();
        }
    }
    g_queue = std::move(next);
    // Set last and under the mutex, so a capture that sees true finds the queue in place.
    ARMED.store(true);
}

void capture(std::string_view event, json::Json properties) {
    if (!ARMED.load() || consent::consent() == ConsentState::Off) return;
    // Written by hand so the members keep the queue line's own order.
    std::string line = "{\"event\":";
    json::append_quoted(line, event);
    line += ",\"properties\":" + json::to_compact(completed(std::move(properties)));
    line += ",\"timestamp\":";
    json::append_quoted(line, iso_timestamp());
    line += "}";

    std::lock_guard lock(g_queue_mutex);
    if (!g_queue) return;
    Queue& queue = *g_queue;
    // Tests the totals before this line is added, so the last accepted line may end past the byte
    // limit. For a file these are this process's own totals; lines appended by others are counted
    // at the next drop_sent.
    if (queue.events >= kMaxQueuedEvents || queue.bytes >= kMaxQueuedBytes) {
        if (!queue.warned) {
            queue.warned = true;
            log("telemetry", "event queue full; dropping new events");
        }
        return;
    }
    if (auto* memory = std::get_if<std::vector<std::string>>(&queue.store)) {
        memory->push_back(line);
    } else {
        const auto& folder = std::get<fs::path>(queue.store);
        auto guard = lock_folder_file(folder, kQueueLockName);
        auto fd = sys::open((folder / kQueueFileName).string(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (!fd) return;
        if (!sys::write_all(fd->get(), line + "\n")) return;
    }
    queue.events += 1;
    queue.bytes += line.size() + 1;
}

void purge() {
    // The call counters hold sums that are not yet queued lines, so emptying the queue alone would
    // leave them behind.
    loops_calls::clear();
    mcp_failures::clear();
    std::lock_guard lock(g_queue_mutex);
    if (!g_queue) {
        // Runs with g_queue_mutex held, which is not recursive, so remove_queue_file must not take
        // it.
        remove_queue_file();
        return;
    }
    Queue& queue = *g_queue;
    if (auto* memory = std::get_if<std::vector<std::string>>(&queue.store)) {
        memory->clear();
    } else {
        const auto& folder = std::get<fs::path>(queue.store);
        auto guard = lock_folder_file(folder, kQueueLockName);
        std::error_code ec;
        fs::remove(folder / kQueueFileName, ec);
    }
    queue.events = 0;
    queue.bytes = 0;
    queue.warned = false;
}

void remove_queue_file() {
    if (keep()) return;
    auto data_dir = app_data();
    if (!data_dir) return;
    std::error_code ec;
    fs::remove(*data_dir / kTelemetryFolder / kQueueFileName, ec);
}

std::optional<Peeked> peek(std::size_t count) {
    std::lock_guard lock(g_queue_mutex);
    if (!g_queue) return std::nullopt;
    std::vector<std::string> lines;
    if (auto* folder = std::get_if<fs::path>(&g_queue->store)) {
        auto guard = lock_folder_file(*folder, kQueueLockName);
        lines = lines_of(*g_queue);
    } else {
        lines = lines_of(*g_queue);
    }
    Peeked out;
    const std::size_t taken = std::min(count, lines.size());
    out.lines.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(taken));
    out.more = lines.size() > taken;
    // A line that does not parse is left out of events but stays in lines, so drop_sent removes it
    // too and it cannot block the head. With three lines and a count of 2, two are taken and more
    // is true.
    for (const auto& line : out.lines) {
        if (auto parsed = json::parse(line)) out.events.push_back(std::move(*parsed));
    }
    return out;
}

void drop_sent(const std::vector<std::string>& sent) {
    std::lock_guard lock(g_queue_mutex);
    if (!g_queue) return;
    Queue& queue = *g_queue;
    // Counts equal lines from the front: for a queue of a, b, c and sent a, b it removes two; if
    // the queue now starts with x it removes none.
    auto drop_head = [&](std::vector<std::string>& lines) {
        std::size_t n = 0;
        while (n < sent.size() && n < lines.size() && lines[n] == sent[n]) ++n;
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    };
    if (auto* memory = std::get_if<std::vector<std::string>>(&queue.store)) {
        drop_head(*memory);
        recount(queue, *memory);
        return;
    }
    const auto& folder = std::get<fs::path>(queue.store);
    auto guard = lock_folder_file(folder, kQueueLockName);
    auto lines = lines_of(queue);
    if (drop_head(lines) > 0) rewrite(folder / kQueueFileName, lines);
    // Done even when nothing was dropped, as the lines just read include those other processes
    // appended.
    recount(queue, lines);
}

std::vector<std::string> queued_lines() {
    std::lock_guard lock(g_queue_mutex);
    if (!g_queue) return {};
    if (auto* folder = std::get_if<fs::path>(&g_queue->store)) {
        auto guard = lock_folder_file(*folder, kQueueLockName);
        return lines_of(*g_queue);
    }
    return lines_of(*g_queue);
}

std::optional<fs::path> flush_lock_path() {
    std::lock_guard lock(g_queue_mutex);
    if (!g_queue) return std::nullopt;
    // The result is the path of the lock file itself, not of its folder.
    if (auto* folder = std::get_if<fs::path>(&g_queue->store)) return *folder / kFlushLockName;
    return std::nullopt;
}

} // namespace tavix::studio::telemetry
