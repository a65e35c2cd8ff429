#pragma once
// The shared immutable text of IR names, strings, record field names and variant tags.
//
// Texts of up to 15 bytes live inside the object; longer ones in one heap buffer shared by
// every copy through an atomic count, so copies of IR records and of values made from them
// never duplicate text and may be released on any thread.
//
// The bytes past an inline text and past a buffer's address are zero, and a text of up to 15
// bytes is always inline: so two names with the same 16 bytes hold the same text, and two
// inline names with different bytes hold different texts. Equality compares the two words
// first and reads a buffer only for two long texts in different buffers.
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tavix::engine::ir {

class Name {
public:
    static constexpr std::size_t kInlineCapacity = 15;

    Name() noexcept { clear(); }
    explicit Name(std::string_view text);
    Name(const char* text) : Name(std::string_view(text)) {}

    Name(const Name& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        if (is_shared()) retain_shared();
    }
    Name(Name&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.clear();
    }
    Name& operator=(const Name& other) noexcept {
        Name copy(other);
        swap(copy);
        return *this;
    }
    Name& operator=(Name&& other) noexcept {
        Name moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~Name() {
        if (is_shared()) release_shared();
    }

    void swap(Name& other) noexcept {
        unsigned char tmp[sizeof bytes_];
        std::memcpy(tmp, bytes_, sizeof bytes_);
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        std::memcpy(other.bytes_, tmp, sizeof bytes_);
    }

    std::string_view view() const noexcept {
        if (is_shared()) {
            const Buffer* b = shared();
            return {b->text(), b->size};
        }
        return {reinterpret_cast<const char*>(bytes_), bytes_[kTagByte]};
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const noexcept { return view().data(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size() == 0; }

    // True when this text shares its buffer with other copies (tests, diagnostics).
    bool is_inline() const noexcept { return !is_shared(); }
    // An inline text's 16 bytes: the text, zeros, its length in the last. Writers that copy
    // whole words copy a short text with them.
    void copy_inline(char* out) const noexcept { std::memcpy(out, bytes_, sizeof bytes_); }
    // The number of holders of a shared buffer, 1 for inline texts.
    std::uint32_t share_count() const noexcept {
        return is_shared() ? shared()->count.load(std::memory_order_relaxed) : 1;
    }

    friend bool operator==(const Name& a, const Name& b) noexcept {
        if (a.word(0) == b.word(0) && a.word(1) == b.word(1)) return true;
        // Different inline bytes, or an inline text against a longer one.
        if (!a.is_shared() || !b.is_shared()) return false;
        return same_buffer_text(a, b);
    }
    friend bool operator==(const Name& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const Name& a, const Name& b) noexcept { return a.view() <=> b.view(); }
    friend std::strong_ordering operator<=>(const Name& a, std::string_view b) noexcept { return a.view() <=> b; }
    friend bool operator==(const Name& a, const char* b) noexcept { return a.view() == std::string_view(b); }

private:
    static constexpr std::size_t kTagByte = 15;
    static constexpr unsigned char kSharedTag = 0xff;

    struct Buffer {
        std::atomic<std::uint32_t> count;
        std::uint32_t size;
        const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
        char* text() noexcept { return reinterpret_cast<char*>(this + 1); }
    };

    bool is_shared() const noexcept { return bytes_[kTagByte] == kSharedTag; }
    void clear() noexcept { std::memset(bytes_, 0, sizeof bytes_); }
    std::uint64_t word(std::size_t i) const noexcept {
        std::uint64_t w;
        std::memcpy(&w, bytes_ + 8 * i, 8);
        return w;
    }
    Buffer* shared() const noexcept {
        Buffer* b;
        std::memcpy(&b, bytes_, sizeof b);
        return b;
    }
    void retain_shared() const noexcept {
        // A count that wrapped would free a buffer still in use.
        if (shared()->count.fetch_add(1, std::memory_order_relaxed) == UINT32_MAX) [[unlikely]]
            count_overflow();
    }
    [[noreturn]] static void count_overflow() noexcept;
    // Two long texts in different buffers: the same bytes.
    static bool same_buffer_text(const Name& a, const Name& b) noexcept;
    void release_shared() noexcept;

    alignas(8) unsigned char bytes_[16];
};

} // namespace tavix::engine::ir

template <> struct std::hash<tavix::engine::ir::Name> {
    std::size_t operator()(const tavix::engine::ir::Name& n) const noexcept {
        return std::hash<std::string_view>{}(n.view());
    }
};
