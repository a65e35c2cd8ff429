/*
 * Draws bytes from the kernel's random source, and spells such bytes out as hexadecimal text.
 */
#include "studio/core/rt/random.hpp"

#include "common/sys.hpp"

#include <sys/random.h>

#include <cerrno>

#include <fmt/format.h>

namespace tavix::studio {

Result<std::string> random_bytes(std::size_t n) {
    std::string out(n, '\0');
    std::size_t filled = 0;
    while (filled < n) {
        // One call may give fewer bytes than asked, so each pass requests only the rest, placed
        // behind what is already filled.
        ssize_t got = ::getrandom(out.data() + filled, n - filled, 0);
        if (got < 0) {
            // A signal interrupted the call before it gave anything; ask again.
            if (errno == EINTR) continue;
            return fail(fmt::format("no system randomness: {}", sys::error_text(errno)));
        }
        filled += static_cast<std::size_t>(got);
    }
    return out;
}

Result<std::string> random_hex(std::size_t n) {
    if (n == 0) return std::string();
    auto bytes = TAVIX_TRY(random_bytes(n));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned char b : bytes) {
        // High half first: byte 0x3f becomes "3f".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xf]);
    }
    return out;
}

} // namespace tavix::studio
