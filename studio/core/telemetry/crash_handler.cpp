/*
 * Prepares a crash report in ordinary code and writes it as one JSON event when a fatal signal or
 * std::terminate strikes. install builds a snapshot of the fixed members and loaded images,
 * publishes it and the file paths through atomics, then hooks the signals and the terminate
 * handler; update swaps only the snapshot. on_signal and on_terminate compete for one claim flag,
 * the winner runs write_report, and control then goes to what was installed before. The functions
 * on file names and pids tell finished, unfinished and claimed reports apart.
 */
#include "studio/core/telemetry/crash_handler.hpp"

#include <cxxabi.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace tavix::studio::telemetry::crash::handler {
namespace fs = std::filesystem;

namespace report {

// The order matters: g_previous is indexed in parallel, so entry i there is the old disposition of
// kSignals[i].
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
// Deep enough for any stack worth reading; the rest of a runaway recursion says nothing more.
constexpr int kMaxFrames = 128;
// The writer and the unwinder need a few KiB; sanitizer builds need more.
constexpr std::size_t kAltStackBytes = 256u << 10;
// install refuses a path that does not fit here together with its terminating zero, so the writer
// can pass the arrays straight to open and rename.
constexpr std::size_t kPathBytes = PATH_MAX + 64;

// One mapped object as the half-open range [start, end) of run-time addresses: an address equal to
// end belongs to no image here.
struct Image {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string path;
    std::string base;
};

// What the writer reads: published whole, never changed or freed afterwards.
struct Snapshot {
    std::string head; // the event object's text up to its closing brace, without it
    std::vector<Image> images;
};

// Fixed arrays of C strings, filled before publication, so the writer builds no path. Both names
// lie in the same folder, which keeps the final rename within one file system.
struct Paths {
    char part[kPathBytes] = {};
    char done[kPathBytes] = {};
};

// Stored with release and loaded with acquire, so a handler that sees a pointer also sees the
// whole object behind it. Either may be null, and then no report is written.
std::atomic<const Snapshot*> g_snapshot{nullptr};
std::atomic<const Paths*> g_paths{nullptr};
// Nothing sets this back to false, so a process writes one report at most, even across uninstall
// and a new install.
std::atomic<bool> g_claimed{false};
// An atomic built on a lock could deadlock when the signal interrupts the thread that holds that
// lock.
static_assert(std::atomic<bool>::is_always_lock_free);
// Filled by install and read by on_signal without the mutex, since a handler must not wait for a
// lock.
struct sigaction g_previous[kSignalCount];
std::terminate_handler g_previous_terminate = nullptr;
// This flag and the event id are read and written under guard() only; the handlers use neither.
bool g_installed = false;
std::string g_event_id;

// Changes in ordinary code, one at a time. Published snapshots and paths stay allocated for
// the process's life: a handler may be reading one on another thread.
std::mutex& guard() {
    static std::mutex mutex;
    return mutex;
}
// Owns what g_snapshot points to. The list only grows, by one entry for each install or update;
// dropping an old entry could free memory that a handler is reading.
std::vector<std::unique_ptr<Snapshot>>& kept_snapshots() {
    static std::vector<std::unique_ptr<Snapshot>> kept;
    return kept;
}
std::vector<std::unique_ptr<Paths>>& kept_paths() {
    static std::vector<std::unique_ptr<Paths>> kept;
    return kept;
}

// ---- ordinary code: preparing ----

std::string hex_of(const unsigned char* bytes, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", bytes[i]);
    return out;
}

// The GNU build id of a loaded object, from its note segments.
std::string build_id(const dl_phdr_info* info) {
    // Walks the notes of each PT_NOTE segment until one is the build id; an object without one
    // gives an empty string, and its image then goes out without ids.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        // dlpi_addr is the load offset and p_vaddr the address in the file, so their sum is where
        // the segment lies in this process.
        const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
        const auto* end = at + ph.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            // Copied out rather than read through a cast pointer, which would assume an alignment
            // that the byte pointer does not promise.
            std::memcpy(&note, at, sizeof note);
            const auto* name = at + sizeof note;
            // Name and descriptor are each padded to four bytes: a name of 5 bytes takes 8, one of
            // 4 takes 4.
            const auto* desc = name + ((note.n_namesz + 3) & ~3u);
            const auto* next = desc + ((note.n_descsz + 3) & ~3u);
            // A note that claims more than its segment holds ends the walk of this segment before
            // its name or descriptor is read; later segments are still tried.
            if (next > end) break;
            // The name size counts the terminating zero, hence 4 for "GNU".
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
                return hex_of(desc, note.n_descsz);
            at = next;
        }
    }
    return "";
}

// The crash-report service's debug id of an ELF object: the first 16 bytes of its build id as
// a little-endian GUID.
std::string debug_id_of(const std::string& code_id) {
    // 32 hex digits are 16 bytes. A longer id is cut and a shorter one filled with zeros, so every
    // substr below stays in range.
    std::string bytes = code_id.substr(0, 32);
    bytes.resize(32, '0');
    // `at` counts hex digits and `n` counts bytes. With digits starting 0123456789abcdef, the
    // three swapped groups become 67452301, ab89 and efcd; the last eight bytes keep their order.
    auto swap = [&](std::size_t at, std::size_t n) {
        std::string out;
        for (std::size_t i = n; i > 0; --i) out += bytes.substr(at + (i - 1) * 2, 2);
        return out;
    };
    return swap(0, 4) + "-" + swap(8, 2) + "-" + swap(12, 2) + "-" + bytes.substr(16, 4) + "-" + bytes.substr(20, 12);
}

struct Listed {
    Image image;
    std::string code_id;
};

// Lists each loaded object that has an absolute path and at least one loadable segment. The
// callback returns 0 even for skipped objects, because any other value would stop the iteration.
std::vector<Listed> loaded_images() {
    std::vector<Listed> out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto& list = *static_cast<std::vector<Listed>*>(data);
            std::string path = info->dlpi_name ? info->dlpi_name : "";
            // The main program comes first and with an empty name, so its path is taken from
            // /proc/self/exe. Once an image is listed, a nameless object keeps its empty path and
            // is dropped below.
            if (path.empty() && list.empty()) {
                std::error_code ec;
                path = fs::read_symlink("/proc/self/exe", ec).string();
            }
            if (!path.starts_with('/')) return 0; // the vDSO and other objects without a file
            // The bounds start inverted, so an object without a PT_LOAD segment ends with high
            // below low and is skipped.
            std::uintptr_t low = UINTPTR_MAX, high = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                // The range covers all loadable segments with the gaps between them. Segments at
                // offsets 0 (size 0x1000) and 0x3000 (size 0x500) give a range of 0x3500 bytes
                // from the load address.
                low = std::min<std::uintptr_t>(low, info->dlpi_addr + ph.p_vaddr);
                high = std::max<std::uintptr_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
            }
            if (high <= low) return 0;
            Listed listed;
            listed.image = Image{low, high, path, fs::path(path).filename().string()};
            listed.code_id = build_id(info);
            list.push_back(std::move(listed));
            return 0;
        },
        &out);
    return out;
}

// Does all the allocating and JSON work ahead of the crash. The same image list goes two ways:
// into the event text as debug images, and into the snapshot for matching addresses to images.
std::unique_ptr<Snapshot> snapshot_of(const std::string& event_id, json::Json members) {
    auto snapshot = std::make_unique<Snapshot>();
    json::Json images = json::Json::array();
    for (auto& listed : loaded_images()) {
        json::Json image{{"type", "symbolic"},
                         {"name", listed.image.path},
                         {"image_addr", fmt::format("0x{:x}", listed.image.start)},
                         {"image_size", listed.image.end - listed.image.start}};
        if (!listed.code_id.empty()) {
            image["code_id"] = listed.code_id;
            image["debug_id"] = debug_id_of(listed.code_id);
        }
        images.push_back(std::move(image));
        // Moved only after the JSON object has taken its copies of the path and the bounds.
        snapshot->images.push_back(std::move(listed.image));
    }
    // Anything but an object is replaced by an empty one, so the serialized head is sure to end in
    // a closing brace.
    if (!members.is_object()) members = json::Json::object();
    // Set after the caller's members, so these four win over members of the same name.
    members["event_id"] = event_id;
    members["platform"] = "native";
    members["level"] = "fatal";
    members["debug_meta"] = json::Json{{"images", std::move(images)}};
    snapshot->head = json::to_compact(members);
    // At least four members precede the brace, so the writer may always go on with a comma.
    snapshot->head.pop_back(); // the closing brace: the writer adds the crash's own members
    return snapshot;
}

// Callers hold guard(), which protects the list of kept snapshots; the atomic store is what the
// handlers rely on.
void publish(std::unique_ptr<Snapshot> snapshot) {
    g_snapshot.store(snapshot.get(), std::memory_order_release);
    kept_snapshots().push_back(std::move(snapshot));
}

// ---- the writer: async-signal-safe calls only ----

class Out {
public:
    // Borrows the descriptor: write_report opens and closes it. There is no flush on destruction,
    // so the caller must end with flush() or lose the buffered tail.
    explicit Out(int fd) : fd_(fd) {}

    // Splits text of any length over the fixed buffer. 5000 bytes put into an empty buffer go out
    // as two writes of 2048 and leave 904 buffered.
    void put(const char* text, std::size_t n) {
        while (n > 0) {
            if (used_ == sizeof buffer_) flush();
            const std::size_t room = sizeof buffer_ - used_;
            const std::size_t take = n < room ? n : room;
            std::memcpy(buffer_ + used_, text, take);
            used_ += take;
            text += take;
            n -= take;
        }
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(const std::string& text) { put(text.data(), text.size()); }

    // Digits are collected lowest first and put out in reverse; 7 with min_digits 3 gives 007. The
    // do-while makes zero one digit, and 24 places hold the 20 digits of the largest 64-bit value.
    void decimal(std::uint64_t value, int min_digits = 1) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 || n < min_digits);
        while (n > 0) put(&digits[--n], 1);
    }
    void hex(std::uintptr_t value) {
        char digits[2 + 2 * sizeof value];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value > 0);
        put("0x");
        while (n > 0) put(&digits[--n], 1);
    }
    // A JSON string: escapes for quotes, backslashes and control characters, and "?" for
    // every byte that is not part of valid UTF-8.
    void quoted(const char* text, std::size_t n) {
        put("\"");
        std::size_t i = 0;
        while (i < n) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '"' || c == '\\') {
                const char escaped[2] = {'\\', static_cast<char>(c)};
                put(escaped, 2);
                ++i;
            } else if (c < 0x20) {
                char escaped[6] = {'\\', 'u', '0', '0', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 0xf]};
                put(escaped, 6);
                ++i;
            } else if (c < 0x80) {
                put(text + i, 1);
                ++i;
            } else {
                const std::size_t length = utf8_length(text + i, n - i);
                // Only one byte is given up, so reading resumes at the next one: the bytes c3 41
                // come out as "?A".
                if (length == 0) {
                    put("?");
                    ++i;
                } else {
                    put(text + i, length);
                    i += length;
                }
            }
        }
        put("\"");
    }
    void quoted(const char* text) { quoted(text, std::strlen(text)); }
    void quoted(const std::string& text) { quoted(text.data(), text.size()); }

    // Writes the whole buffer, going on after short writes and interruptions. Any other failure is
    // remembered for good, so the last call's result speaks for the entire report and put() needs
    // no check.
    bool flush() {
        std::size_t at = 0;
        while (at < used_) {
            const ssize_t wrote = ::write(fd_, buffer_ + at, used_ - at);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                failed_ = true;
                break;
            }
            at += static_cast<std::size_t>(wrote);
        }
        // Emptied even after a failure: with a full buffer there would be no room, and put() would
        // loop forever.
        used_ = 0;
        return !failed_;
    }

private:
    // The length of the valid UTF-8 sequence at `text`, or 0.
    static std::size_t utf8_length(const char* text, std::size_t n) {
        const auto lead = static_cast<unsigned char>(text[0]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        // c0 and c1 could only start overlong forms, and leads above f4 only codes past 0x10ffff,
        // so they are refused here at once.
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            code = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            code = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return 0;
        }
        // A sequence cut off by the end of the text is invalid, and the bytes past the end are
        // never read.
        if (length > n) return 0;
        for (std::size_t i = 1; i < length; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if ((c & 0xc0) != 0x80) return 0;
            code = (code << 6) | (c & 0x3f);
        }
        // Refuses longer forms than needed and surrogates: e0 80 80 decodes to 0, below 0x800, and
        // ed a0 80 to 0xd800.
        if ((length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
            (length == 4 && (code < 0x10000 || code > 0x10ffff)))
            return 0;
        return length;
    }

    int fd_;
    char buffer_[2048];
    std::size_t used_ = 0;
    bool failed_ = false;
};

// The pointer leads into the snapshot and stays valid because snapshots are not freed. Null means
// the address lies in no listed image, for example in a library loaded after the last snapshot;
// the frame then carries its address alone.
const Image* image_of(const Snapshot& snapshot, std::uintptr_t address) {
    for (const auto& image : snapshot.images)
        if (address >= image.start && address < image.end) return &image;
    return nullptr;
}

// A switch over literals, since strsignal is not async-signal-safe. The result also serves as the
// exception type of a signal report.
const char* signal_name(int signo) {
    switch (signo) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

const char* signal_text(int signo) {
    switch (signo) {
    case SIGSEGV:
        return "Segmentation fault";
    case SIGBUS:
        return "Bus error";
    case SIGILL:
        return "Illegal instruction";
    case SIGFPE:
        return "Floating-point exception";
    case SIGABRT:
        return "Aborted";
    default:
        return "Fatal signal";
    }
}

// The address at which the signal struck, or 0 where it is unknown; write_report then leaves the
// stack uncut.
std::uintptr_t pc_of(void* context) {
    if (!context) return 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

// The whole report, under the temporary name, then renamed into place: the next launch never
// reads half an event.
void write_report(const char* type, const char* value, const char* mechanism, int signo, std::uintptr_t pc) {
    // Loaded once, so the head and the image lookups come from the same snapshot even if update
    // publishes another meanwhile.
    const Snapshot* snapshot = g_snapshot.load(std::memory_order_acquire);
    const Paths* paths = g_paths.load(std::memory_order_acquire);
    if (!snapshot || !paths) return;
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    // The frames of the handler itself go: the stack starts where the signal struck.
    int first = 0;
    // Frames are listed innermost first. If the interrupted address is at index 2, frames 0 and 1
    // belong to the handler and are left out. If it is 0 or not found, first stays 0 and the whole
    // stack is kept.
    for (int i = 0; pc != 0 && i < count; ++i) {
        if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc) {
            first = i;
            break;
        }
    }
    // Creates the file readable by its owner alone, and empties one left under the same name.
    const int fd = ::open(paths->part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    Out out(fd);
    // The head is an object still open, so each part below begins with a comma and the last put
    // closes it.
    out.put(snapshot->head);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    out.put(",\"timestamp\":");
    out.decimal(static_cast<std::uint64_t>(now.tv_sec));
    out.put(".");
    // Padded to three digits: 7 ms must read .007, as .7 would mean 700 ms.
    out.decimal(static_cast<std::uint64_t>(now.tv_nsec / 1'000'000), 3);
    out.put(",\"exception\":{\"values\":[{\"type\":");
    out.quoted(type);
    // Null for a thrown object that is not a std::exception; the member is then left out.
    if (value) {
        out.put(",\"value\":");
        out.quoted(value);
    }
    out.put(",\"mechanism\":{\"type\":");
    out.quoted(mechanism);
    out.put(",\"handled\":false");
    // Zero marks a report from on_terminate, where no signal is involved.
    if (signo != 0) {
        out.put(",\"meta\":{\"signal\":{\"number\":");
        out.decimal(static_cast<std::uint64_t>(signo));
        out.put(",\"name\":");
        out.quoted(signal_name(signo));
        out.put("}}");
    }
    out.put("},\"stacktrace\":{\"frames\":[");
    // Oldest call first, the crashing frame last.
    for (int i = count - 1; i >= first; --i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        out.put(i == count - 1 ? "{\"instruction_addr\":\"" : ",{\"instruction_addr\":\"");
        out.hex(address);
        out.put("\"");
        if (const Image* image = image_of(*snapshot, address)) {
            out.put(",\"image_addr\":\"");
            out.hex(image->start);
            out.put("\",\"abs_path\":");
            out.quoted(image->path);
            out.put(",\"filename\":");
            out.quoted(image->base);
        }
        out.put("}");
    }
    // Closes, in order, the frames, the stack trace, the exception entry, the values, the
    // exception and the event.
    out.put("]}}]}}");
    bool complete = out.flush();
    // fsync stands first in the condition so that it runs in any case. The data must be on disk
    // before the rename, or a power loss could leave the final name on an incomplete file.
    complete = ::fsync(fd) == 0 && complete;
    ::close(fd);
    if (complete) {
        ::rename(paths->part, paths->done);
    } else {
        ::unlink(paths->part);
    }
}

// Returns kSignalCount, one past the last valid index, for a signal that is not in the list.
std::size_t index_of(int signo) {
    for (std::size_t i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == signo) return i;
    return kSignalCount;
}

// Writes the report if no other crash has claimed it, puts back the earlier disposition and raises
// the signal again, so an earlier handler or the default action still gets its turn.
void on_signal(int signo, siginfo_t*, void* context) {
    const int saved_errno = errno;
    // The first crash writes; a terminate handler's abort, or a crash inside the writer, does not.
    if (!g_claimed.exchange(true))
        write_report(signal_name(signo), signal_text(signo), "signalhandler", signo, pc_of(context));
    const std::size_t at = index_of(signo);
    struct sigaction before {};
    if (at < kSignalCount) before = g_previous[at];
    // A restored SIG_IGN would swallow the raise below and let the process run on after a fatal
    // signal, so the default action takes its place. The flag is tested first because sa_handler
    // is meaningful only without SA_SIGINFO.
    if (at == kSignalCount || (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN)) {
        sigemptyset(&before.sa_mask);
        before.sa_flags = 0;
        before.sa_handler = SIG_DFL;
    }
    ::sigaction(signo, &before, nullptr);
    errno = saved_errno;
    // Pending until this handler returns; it then meets the disposition put back above.
    ::raise(signo);
}

// The abort at the end raises SIGABRT, which reaches on_signal; the claim is taken by then, so
// that only restores and raises again.
[[noreturn]] void on_terminate() {
    if (!g_claimed.exchange(true)) {
        // Checked before the rethrow, because a bare throw without an active exception would call
        // std::terminate once more.
        if (abi::__cxa_current_exception_type() != nullptr) {
            // The name is the mangled one: std::runtime_error appears as St13runtime_error.
            const char* type = abi::__cxa_current_exception_type()->name();
            try {
                // Rethrown only to reach what(); both handlers below catch it, so nothing leaves
                // this function.
                throw;
            } catch (const std::exception& e) {
                write_report(type, e.what(), "terminate", 0, 0);
            } catch (...) {
                write_report(type, nullptr, "terminate", 0, 0);
            }
        } else {
            write_report("std::terminate", "terminate called without an active exception", "terminate", 0, 0);
        }
    }
    if (g_previous_terminate) g_previous_terminate();
    ::abort();
}

// Accepts exactly 32 lower-case hex digits and returns them; an empty result means the text is no
// event id.
std::string hex32(std::string_view text) {
    if (text.size() != 32) return "";
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
    return std::string(text);
}

} // namespace report

// A name that starts with a dot fails the id check, so unfinished and claimed reports are not
// taken for complete ones.
std::optional<std::string> report_id(std::string_view file_name) {
    constexpr std::string_view kSuffix = ".json";
    if (!file_name.ends_with(kSuffix)) return std::nullopt;
    std::string id = report::hex32(file_name.substr(0, file_name.size() - kSuffix.size()));
    if (id.empty()) return std::nullopt;
    return id;
}

namespace {

// Decimal digits of at most `max` characters, none for anything else.
std::optional<std::uint64_t> decimal(std::string_view digits, std::size_t max) {
    // Callers allow 19 digits at most, and the largest such number is below 2^64, so the sum
    // cannot overflow.
    if (digits.empty() || digits.size() > max) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// ".<event id>.<pid>[.<launch>]<suffix>": the report, process and launch of a file that one
// process holds; the launch only where `with_launch` allows it.
std::optional<Held> held_name(std::string_view file_name, std::string_view suffix, bool with_launch) {
    // The shortest valid name has a dot, 32 digits, a dot, one pid digit and the suffix: 40
    // characters with ".part". The fixed offsets below rely on this check.
    if (!file_name.starts_with('.') || !file_name.ends_with(suffix) ||
        file_name.size() < 1 + 32 + 1 + 1 + suffix.size())
        return std::nullopt;
    std::string id = report::hex32(file_name.substr(1, 32));
    if (id.empty() || file_name[33] != '.') return std::nullopt;
    // What lies between the id and the suffix. "4711.98765" splits at its first dot into pid 4711
    // and launch 98765; a further dot would land in the launch and fail as a non-digit.
    std::string_view rest = file_name.substr(34, file_name.size() - 34 - suffix.size());
    std::optional<std::uint64_t> launch;
    if (const auto dot = rest.find('.'); dot != std::string_view::npos) {
        if (!with_launch) return std::nullopt;
        launch = decimal(rest.substr(dot + 1), 19);
        if (!launch) return std::nullopt;
        rest = rest.substr(0, dot);
    }
    auto pid = decimal(rest, 10);
    if (!pid) return std::nullopt;
    return Held{std::move(id), static_cast<unsigned long>(*pid), launch};
}

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kClaimSuffix = ".sending";

} // namespace

// Reads the process's stat line and picks out the start time; text that does not have the expected
// form gives EINVAL.
std::expected<std::uint64_t, int> launch_of(unsigned long pid) {
    const std::string file = fmt::format("/proc/{}/stat", pid);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    // Saved at once, since close may change errno.
    const int read_errno = errno;
    ::close(fd);
    // A process that ends between open and read gives ESRCH; it is reported as ENOENT so callers
    // see one code for a process that is gone.
    if (n < 0) return std::unexpected(read_errno == ESRCH ? ENOENT : read_errno);
    // "pid (name) state ppid ...": the name may hold blanks and parentheses; the start time is
    // the 20th field after it.
    const std::string_view text(buf, static_cast<std::size_t>(n));
    // The last parenthesis is sought because the name may contain some: in "7 (a) b) S 1" the
    // state is S, not b.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::unexpected(EINVAL);
    std::string_view rest = text.substr(close + 1);
    // Counts fields as the whole line does: pid is 1, the name 2, so the state after the
    // parenthesis is 3 and the start time 22. On a line that is too short, rest runs empty and
    // decimal refuses it.
    for (int field = 3; field <= 22; ++field) {
        while (rest.starts_with(' ')) rest.remove_prefix(1);
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == 22) {
            auto start = decimal(rest.substr(0, end), 19);
            if (!start) return std::unexpected(EINVAL);
            return *start;
        }
        rest.remove_prefix(end);
    }
    return std::unexpected(EINVAL);
}

std::optional<unsigned long> unfinished_writer(std::string_view file_name) {
    auto held = held_name(file_name, kPartSuffix, false);
    if (!held) return std::nullopt;
    return held->pid;
}

std::string report_name(std::string_view event_id) {
    return std::string(event_id) + ".json";
}

// claim() reads this form back, so a change here has to be matched in held_name.
std::string claim_name(std::string_view event_id, unsigned long pid, std::uint64_t launch) {
    return fmt::format(".{}.{}.{}{}", event_id, pid, launch, kClaimSuffix);
}

std::optional<Held> claim(std::string_view file_name) {
    return held_name(file_name, kClaimSuffix, true);
}

// Prepares and publishes the data first and hooks the handlers last, so a crash right after the
// first hook already finds a complete snapshot and paths.
Status install(const fs::path& folder, const std::string& event_id, json::Json members) {
    std::lock_guard lock(report::guard());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("create {}: {}", folder.string(), ec.message()));
    auto paths = std::make_unique<report::Paths>();
    // These two names must keep the forms that report_id and unfinished_writer recognize.
    const std::string done = (folder / (event_id + ".json")).string();
    const std::string part = (folder / fmt::format(".{}.{}.part", event_id, ::getpid())).string();
    if (done.size() >= report::kPathBytes || part.size() >= report::kPathBytes)
        return fail(fmt::format("the crash-report folder's path is too long: {}", folder.string()));
    std::memcpy(paths->done, done.c_str(), done.size() + 1);
    std::memcpy(paths->part, part.c_str(), part.size() + 1);
    report::g_event_id = event_id;
    report::publish(report::snapshot_of(event_id, std::move(members)));
    report::g_paths.store(paths.get(), std::memory_order_release);
    report::kept_paths().push_back(std::move(paths));
    // Handlers already in place pick up the new data through the atomics. Hooking again would save
    // on_signal as its own predecessor, and the re-raised signal would come back to it.
    if (report::g_installed) return {};

    // The unwinder loads its library on first use: that must not happen inside a handler.
    void* warm[2];
    (void)::backtrace(warm, 2);
    stack_t current{};
    // A stack overflow leaves no room to run a handler on the normal stack. A thread that already
    // has an alternate stack keeps it. A failure is not reported, as the other crashes can do
    // without one.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        // Static because the kernel keeps using this memory after install has returned.
        static std::unique_ptr<char[]> alt_stack(new char[report::kAltStackBytes]);
        stack_t stack{};
        stack.ss_sp = alt_stack.get();
        stack.ss_size = report::kAltStackBytes;
        (void)::sigaltstack(&stack, nullptr);
    }
    for (std::size_t i = 0; i < report::kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = report::on_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (::sigaction(report::kSignals[i], &action, &report::g_previous[i]) != 0) {
            // Undoes the signals hooked so far: if SIGILL at index 2 fails, SIGSEGV and SIGBUS get
            // their old dispositions back.
            for (std::size_t j = 0; j < i; ++j) ::sigaction(report::kSignals[j], &report::g_previous[j], nullptr);
            return fail(fmt::format("install the handler of {}: {}", report::signal_name(report::kSignals[i]),
                                    std::strerror(errno)));
        }
    }
    // Comes after the loop, so a failed install leaves the terminate handler untouched.
    report::g_previous_terminate = std::set_terminate(report::on_terminate);
    report::g_installed = true;
    return {};
}

// Does nothing before install or after uninstall. An "event_id" among the new members is
// overwritten by the stored one.
void update(json::Json members) {
    std::lock_guard lock(report::guard());
    if (!report::g_installed) return;
    // The event id stays: it names the report file.
    report::publish(report::snapshot_of(report::g_event_id, std::move(members)));
}

void uninstall() {
    std::lock_guard lock(report::guard());
    if (!report::g_installed) return;
    // Overwrites whatever is set now, including a handler that other code put in place after
    // install.
    for (std::size_t i = 0; i < report::kSignalCount; ++i)
        ::sigaction(report::kSignals[i], &report::g_previous[i], nullptr);
    std::set_terminate(report::g_previous_terminate);
    // A handler already running that has not yet loaded the paths finds null and writes nothing.
    // The objects stay allocated for one that has.
    report::g_paths.store(nullptr);
    report::g_installed = false;
}

bool installed() {
    std::lock_guard lock(report::guard());
    return report::g_installed;
}

} // namespace tavix::studio::telemetry::crash::handler
