#pragma once
// Evidence store files: a sequence of records, each a 4-byte little-endian payload length,
// zero padding so that the payload starts at a multiple of 8, and the archived payload. No
// header, no trailer, no count. One writer per file (its worker); read back only after the
// file is closed, through a read-only shared map.
#include "engine/checker/error.hpp"
#include "engine/checker/store/archive.hpp"
#include "engine/checker/store/evidence.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavix::engine::checker::store {

inline constexpr std::size_t kWriteBuffer = 8192;

// Padding before the payload of a record whose length field is at offset o: (4 - o) mod 8,
// the mathematical modulo (never negative).
constexpr std::uint64_t padding_for(std::uint64_t o) noexcept {
    return (4 + 8 - (o % 8)) % 8;
}

class Store;

class StoreMut {
public:
    // Creates or truncates the file (0666 before the umask).
    [[nodiscard]] static std::expected<StoreMut, StoreError> create(const std::filesystem::path& path);

    StoreMut(StoreMut&& other) noexcept;
    StoreMut& operator=(StoreMut&& other) noexcept;
    StoreMut(const StoreMut&) = delete;
    StoreMut& operator=(const StoreMut&) = delete;
    ~StoreMut();

    // One finding whose choices are the first `shared` choices of the previous record written
    // here (none for the first), then `own`. Sharing more than that record has is refused.
    [[nodiscard]] std::expected<void, StoreError> write(const Kind& kind, std::uint32_t trace_len, std::uint32_t shared,
                                                        std::span<const Indexes> own);
    // One payload as given; refused when it is 2^32 bytes or more, nothing written then.
    [[nodiscard]] std::expected<void, StoreError> write_payload(std::span<const std::uint8_t> payload);

    // Flushes, closes, reopens read-only by path and maps the whole file.
    [[nodiscard]] std::expected<Store, StoreError> close() &&;

    std::uint64_t offset() const noexcept { return offset_; }

private:
    StoreMut(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    [[nodiscard]] std::expected<void, StoreError> put(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::expected<void, StoreError> flush();

    int fd_ = -1;
    std::filesystem::path path_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> scratch_;
    std::uint64_t offset_ = 0;
    std::uint64_t last_choices_ = 0; // of the previous record
};

class Store {
public:
    [[nodiscard]] static std::expected<Store, StoreError> map(const std::filesystem::path& path);
    // Over bytes the caller keeps alive (tests of damaged files).
    static Store over(std::span<const std::uint8_t> bytes);

    Store(Store&& other) noexcept;
    Store& operator=(Store&& other) noexcept;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    std::span<const std::uint8_t> bytes() const noexcept { return {data_, len_}; }

    // Calls `f(payload)` for each record in file order. Stops at a zero length or when fewer
    // than 4 bytes remain; a payload that would run past the end is an error. A mapped file's
    // pages are given back as the walk leaves them behind (a later read of a payload maps them
    // again from the file): a run that counts millions of findings walks tens of megabytes once,
    // and kept them all resident till the end.
    template <typename F> [[nodiscard]] std::expected<void, std::string> for_each_payload(F&& f) const {
        std::uint64_t o = 0;
        std::uint64_t released = 0;
        while (len_ - o >= 4) {
            if (mapped_ != 0 && o - released >= kReleaseStep) released = release_below(released, o);
            std::uint32_t n = 0;
            for (int i = 0; i < 4; ++i) n |= std::uint32_t{data_[o + i]} << (8 * i);
            if (n == 0) break;
            const std::uint64_t s = o + 4 + padding_for(o);
            if (s > len_ || n > len_ - s)
                return std::unexpected("record at offset " + std::to_string(o) + " runs past the end of the file");
            f(std::span<const std::uint8_t>(data_ + s, n));
            o = s + n;
        }
        return {};
    }

private:
    static constexpr std::uint64_t kReleaseStep = std::uint64_t{4} << 20;
    Store() = default;
    // Gives back the whole pages of [from, to) of the mapping; returns where the next one starts.
    std::uint64_t release_below(std::uint64_t from, std::uint64_t to) const noexcept;
    const std::uint8_t* data_ = nullptr;
    std::size_t len_ = 0;
    std::size_t mapped_ = 0; // 0 when not owned
};

} // namespace tavix::engine::checker::store
