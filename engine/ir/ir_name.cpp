/*
 * Builds, compares and frees the long texts behind Name, each in one allocation: the Buffer
 * header, then the bytes, with a count that starts at 1.
 */
#include "engine/ir/ir_name.hpp"

#include "common/check.hpp"

#include <cstdlib>
#include <limits>
#include <new>

namespace tavix::engine::ir {

Name::Name(std::string_view text) {
    // Equality compares whole words, so unused bytes must be zero.
    clear();
    if (text.size() <= kInlineCapacity) {
        std::memcpy(bytes_, text.data(), text.size());
        bytes_[kTagByte] = static_cast<unsigned char>(text.size());
        return;
    }
    TAVIX_CHECK(text.size() <= std::numeric_limits<std::uint32_t>::max());
    void* raw = ::operator new(sizeof(Buffer) + text.size());
    auto* b = new (raw) Buffer{{1}, static_cast<std::uint32_t>(text.size())};
    std::memcpy(b->text(), text.data(), text.size());
    std::memcpy(bytes_, &b, sizeof b);
    // An inline length is at most 15, so 0xff can't be mistaken for one.
    bytes_[kTagByte] = kSharedTag;
}

bool Name::same_buffer_text(const Name& a, const Name& b) noexcept {
    return a.view() == b.view();
}

void Name::count_overflow() noexcept {
    TAVIX_CHECK_MSG(false, "shared text count overflow");
    std::abort();
}

void Name::release_shared() noexcept {
    Buffer* b = shared();
    // The holder that takes the count from 1 to 0 frees the buffer, after all other holders' use
    // of it.
    if (b->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        b->~Buffer();
        ::operator delete(b);
    }
}

} // namespace tavix::engine::ir
