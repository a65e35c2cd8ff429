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
// However low the limit, a few calls may wait.
constexpr std::size_t kMinWaiting = 16;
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

std::size_t waiting_connections_cap(std::uint64_t open_files, std::size_t servers, std::size_t reading_cap) {
    servers = std::max<std::size_t>(servers, 1);
    const std::uint64_t kept = kReserve + static_cast<std::uint64_t>(servers) * reading_cap;
    if (open_files <= kept) return kMinWaiting;
    const std::uint64_t each = (open_files - kept) / 2 / servers;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(each, kMinWaiting, SIZE_MAX));
}

} // namespace tavix::studio::proc
