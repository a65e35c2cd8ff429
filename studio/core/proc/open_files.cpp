#include "studio/core/proc/open_files.hpp"

#include "common/sys.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>

namespace tavix::studio::proc {
namespace {

// Descriptors kept apart from the servers' connections.
constexpr std::uint64_t kReserve = 256;
// However low the limit, a few calls may wait, a few streams stay open, and a few places are
// kept for commands that need no model server.
constexpr std::size_t kMinWaiting = 16;
constexpr std::size_t kMinStreams = 8;
constexpr std::size_t kMinCommandRoom = 4;
// Where /proc/sys/fs/nr_open cannot be read: the kernel's default ceiling.
constexpr std::uint64_t kDefaultCeiling = 1u << 20;

// 0 while the process has not raised its limit.
std::atomic<std::uint64_t> g_child_soft{0};

std::uint64_t widen(rlim_t value) {
    return value == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(value);
}

std::uint64_t ceiling() {
    auto text = sys::read_file("/proc/sys/fs/nr_open");
    std::uint64_t value = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc{} || value == 0)
        return kDefaultCeiling;
    return value;
}

} // namespace

OpenFileLimit open_file_limit() {
    rlimit now{};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return {};
    return {widen(now.rlim_cur), widen(now.rlim_max)};
}

Result<OpenFileLimit> raise_open_file_limit() {
    rlimit now{};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return fail(sys::error_text(errno));
    const rlim_t before = now.rlim_cur;
    rlim_t target = now.rlim_max;
    if (target == RLIM_INFINITY) target = static_cast<rlim_t>(ceiling());
    if (target > before) {
        rlimit raised = now;
        raised.rlim_cur = target;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return fail(sys::error_text(errno));
        std::uint64_t unset = 0;
        // The first raise knows the limit the process started with.
        (void)g_child_soft.compare_exchange_strong(unset, widen(before));
    }
    return open_file_limit();
}

std::optional<std::uint64_t> child_open_file_limit() {
    const std::uint64_t soft = g_child_soft.load();
    if (soft == 0 || soft >= open_file_limit().soft) return std::nullopt;
    return soft;
}

ConnectionBounds connection_bounds(std::uint64_t open_files, std::size_t servers, std::size_t reading_cap) {
    servers = std::max<std::size_t>(servers, 1);
    const std::uint64_t kept = kReserve + static_cast<std::uint64_t>(servers) * reading_cap;
    const std::uint64_t share = open_files > kept ? (open_files - kept) / servers : 0;
    const auto clamp = [](std::uint64_t n, std::size_t least) {
        return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, least, SIZE_MAX));
    };
    ConnectionBounds out;
    out.streams = clamp(share / 4, kMinStreams);
    out.waiting = clamp((share - share / 4) / 2, kMinWaiting);
    out.model_server_waiting = out.waiting - std::max(kMinCommandRoom, out.waiting / 4);
    return out;
}

} // namespace tavix::studio::proc
