/*
 * Writes evidence records to a file through a small buffer, then maps the finished file read-only.
 * A record goes from write straight into buffer_, or through scratch_ and write_payload when it is
 * too large for that, and flush moves the buffer to the file in order. offset_ counts the bytes
 * accepted so far, buffered ones included, and decides the padding; last_choices_ limits what the
 * next record may share. close consumes the writer and returns a Store, which owns its mapping
 * until destroyed.
 */
#include "engine/checker/store/store.hpp"

#include "common/sys.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavix::engine::checker::store {

namespace {

// Call it before another system call can change errno; map therefore builds its error before
// closing the descriptor.
StoreError io_errno() {
    return StoreError::io(sys::error_text(errno));
}

} // namespace

std::expected<StoreMut, StoreError> StoreMut::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(io_errno());
    StoreMut out(fd, path);
    // Neither put nor write fills the buffer past this size and clear keeps the capacity, so it is
    // allocated once.
    out.buffer_.reserve(kWriteBuffer);
    return out;
}

StoreMut::StoreMut(StoreMut&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), buffer_(std::move(other.buffer_)),
      scratch_(std::move(other.scratch_)), offset_(other.offset_), last_choices_(other.last_choices_) {}

StoreMut& StoreMut::operator=(StoreMut&& other) noexcept {
    if (this != &other) {
        // No flush here: bytes still buffered for the old file are dropped when buffer_ is
        // replaced.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        buffer_ = std::move(other.buffer_);
        scratch_ = std::move(other.scratch_);
        offset_ = other.offset_;
        last_choices_ = other.last_choices_;
    }
    return *this;
}

StoreMut::~StoreMut() {
    // A store dropped without close is never read: what is buffered is abandoned.
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, StoreError> StoreMut::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        // write may take fewer bytes than asked, so the loop resumes at done; an interrupted call
        // wrote nothing and is repeated.
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_errno());
        }
        if (n == 0) return std::unexpected(StoreError::io("failed to write whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return {};
}

std::expected<void, StoreError> StoreMut::put(std::span<const std::uint8_t> bytes) {
    // Earlier bytes leave first, so the direct write below cannot overtake them. Exactly 8192
    // bytes with an empty buffer skip the flush, as nothing waits; one byte already buffered makes
    // 8193 and flushes.
    if (buffer_.size() + bytes.size() > kWriteBuffer) TAVIX_TRY_VOID(flush());
    if (bytes.size() >= kWriteBuffer) {
        // Larger than the buffer: straight through.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(io_errno());
            }
            if (n == 0) return std::unexpected(StoreError::io("failed to write whole buffer"));
            done += static_cast<std::size_t>(n);
        }
        return {};
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

std::expected<void, StoreError> StoreMut::write_payload(std::span<const std::uint8_t> payload) {
    if (payload.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(StoreError{StoreError::Kind::EntryTooLarge, {}});
    const auto n = static_cast<std::uint32_t>(payload.size());
    const std::uint64_t pad = padding_for(offset_);
    std::uint8_t head[12] = {};
    for (int i = 0; i < 4; ++i) head[i] = static_cast<std::uint8_t>(n >> (8 * i));
    TAVIX_TRY_VOID(put(std::span<const std::uint8_t>(head, 4 + pad)));
    TAVIX_TRY_VOID(put(payload));
    // A 50-byte payload at offset 0 gets 4 bytes of padding and ends at 58; the next gets 2 and
    // starts at 64.
    offset_ += 4 + pad + n;
    return {};
}

std::expected<void, StoreError> StoreMut::write(const Kind& kind, std::uint32_t trace_len, std::uint32_t shared,
                                                std::span<const Indexes> own) {
    // Added in 64 bits, so the check against the 32-bit count field sees the true total, not a
    // wrapped one.
    const std::uint64_t count = std::uint64_t{shared} + own.size();
    if (shared > last_choices_)
        return std::unexpected(
            StoreError{StoreError::Kind::Serialization,
                       fmt::format("a record shares {} choices with one of {}", shared, last_choices_)});
    if (count > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(StoreError{StoreError::Kind::Serialization, fmt::format("{} choices", count)});
    const std::size_t n = archived_size(kind, own);
    const std::uint64_t pad = padding_for(offset_);
    // Below this limit length, padding and payload fit an empty buffer together. A payload of 8185
    // with padding 4 takes 8193 bytes and goes this way; one too long for the length field is
    // refused by write_payload.
    if (n > std::numeric_limits<std::uint32_t>::max() || 4 + pad + n >= kWriteBuffer) {
        // Refused or written straight through, as any payload.
        archive_evidence(kind, trace_len, shared, own, scratch_);
        TAVIX_TRY_VOID(write_payload(scratch_));
        last_choices_ = count;
        return {};
    }
    // Laid out in the buffer where it goes: its length, the padding, the payload.
    if (buffer_.size() + 4 + pad + n > kWriteBuffer) TAVIX_TRY_VOID(flush());
    const std::size_t at = buffer_.size();
    // resize zeroes the new bytes, which supplies the padding.
    buffer_.resize(at + 4 + pad + n);
    std::uint8_t* p = buffer_.data() + at;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(n >> (8 * i));
    archive_evidence_at(kind, trace_len, shared, own, n, p + 4 + pad);
    offset_ += 4 + pad + n;
    // The whole path's length, not just its own part: 3 shared and 4 own choices let the next
    // record share up to 7.
    last_choices_ = count;
    return {};
}

std::expected<Store, StoreError> StoreMut::close() && {
    TAVIX_TRY_VOID(flush());
    // Given up before the close, so the destructor cannot close the same number again even if
    // close reports an error.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(io_errno());
    return Store::map(path_);
}

std::expected<Store, StoreError> Store::map(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_errno());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        auto e = io_errno();
        ::close(fd);
        return std::unexpected(e);
    }
    Store out;
    // mmap refuses a zero length, so an empty file becomes a Store without bytes, whose walk finds
    // no record.
    if (st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            auto e = io_errno();
            ::close(fd);
            return std::unexpected(e);
        }
        out.data_ = static_cast<const std::uint8_t*>(p);
        out.len_ = static_cast<std::size_t>(st.st_size);
        out.mapped_ = out.len_;
    }
    ::close(fd);
    return out;
}

std::uint64_t Store::release_below(std::uint64_t from, std::uint64_t to) const noexcept {
    static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // The walk passes 0 or an earlier result as from, so it is page-aligned, as madvise requires.
    // to is rounded down because its page may hold the next record: with 4096-byte pages, 10000
    // gives 8192.
    const std::uint64_t end = to / page * page;
    if (end <= from) return from;
    // Advice only: a refusal leaves the pages resident, as before.
    (void)::madvise(const_cast<std::uint8_t*>(data_) + from, end - from, MADV_DONTNEED);
    return end;
}

Store Store::over(std::span<const std::uint8_t> bytes) {
    Store out;
    out.data_ = bytes.data();
    out.len_ = bytes.size();
    return out;
}

Store::Store(Store&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), len_(std::exchange(other.len_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

Store& Store::operator=(Store&& other) noexcept {
    if (this != &other) {
        // Spans into the old mapping end here, including the texts and stream of an
        // ArchivedEvidence read from it.
        if (mapped_ != 0) ::munmap(const_cast<std::uint8_t*>(data_), mapped_);
        data_ = std::exchange(other.data_, nullptr);
        len_ = std::exchange(other.len_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

Store::~Store() {
    if (mapped_ != 0) ::munmap(const_cast<std::uint8_t*>(data_), mapped_);
}

} // namespace tavix::engine::checker::store
