/*
 * Moves JSON text to a file descriptor, piece by piece or gathered in a string first.
 * BufferedOutput holds the Output behind it by reference, and its destructor may still write
 * there, so that one must outlive it.
 */
#include "engine/ktf/output.hpp"

#include "common/log.hpp"
#include "common/sys.hpp"

#include <unistd.h>

#include <cerrno>

namespace tavix::engine::ktf {

Status FdOutput::write(std::string_view piece) {
    while (!piece.empty()) {
        ssize_t n = ::write(fd_, piece.data(), piece.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(sys::error_text(errno));
        }
        if (n == 0) return fail("failed to write whole buffer");
        piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

BufferedOutput::~BufferedOutput() {
    if (buffer_.empty()) return;
    if (auto done = drain(); !done) log("ktf", "buffered output lost at release: {}", done.error());
}

Status BufferedOutput::drain() {
    if (buffer_.empty()) return {};
    // Whatever happens, the buffered text is handed on once: after a failure writing has ended.
    Status done = inner_.write(buffer_);
    buffer_.clear();
    return done;
}

Status BufferedOutput::write(std::string_view piece) {
    // Draining first keeps the text in order: with 8000 bytes held, a 300-byte piece sends the
    // 8000 on and is then held itself. A piece of 8192 or more finds the buffer empty below.
    if (buffer_.size() + piece.size() > kCapacity) TAVIX_TRY_VOID(drain());
    if (piece.size() >= kCapacity) return inner_.write(piece);
    buffer_.append(piece);
    return {};
}

Status BufferedOutput::flush() {
    TAVIX_TRY_VOID(drain());
    return inner_.flush();
}

} // namespace tavix::engine::ktf
