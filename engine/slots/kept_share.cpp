#include "engine/slots/kept_share.hpp"

#include <atomic>
#include <bit>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace tavix::engine::slots {

namespace {

// A shared table's size: its words at most, and its entries at most. Its memory comes zeroed
// from the system, page by page where entries are written; entries spread over every page, so a
// table costs its whole size once a few thousand keys are in it: 1 MB each keeps a model's
// twenty-odd tables within the run's bytes a state (at 8 MB, Paxos on 8 workers took 150 MB more).
constexpr std::size_t kSharedWords = std::size_t{1} << 17;
constexpr std::size_t kSharedEntries = std::size_t{1} << 15;
// The entries looked at from a hash's own, a key's and a free one's.
constexpr std::size_t kProbes = 16;
constexpr Word kEmpty = 0;
constexpr Word kWriting = 1;

Word load(const Word& tag) noexcept {
    return std::atomic_ref<Word>(const_cast<Word&>(tag)).load(std::memory_order_acquire);
}

} // namespace

SharedAnswers::SharedAnswers(std::uint32_t key_words, std::uint32_t answer_words)
    : key_words_(key_words), answer_words_(answer_words), stride_(key_words + answer_words) {
    std::size_t entries = 64;
    while (entries * 2 <= kSharedEntries && entries * 2 * stride_ <= kSharedWords) entries *= 2;
    mask_ = entries - 1;
    shift_ = 64 - static_cast<std::uint32_t>(std::countr_zero(entries));
    bytes_ = (entries + entries * stride_) * sizeof(Word);
    void* at = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    tags_ = static_cast<Word*>(at);
    words_ = tags_ + entries;
}

SharedAnswers::~SharedAnswers() {
    munmap(tags_, bytes_);
}

bool SharedAnswers::find(Word hash, const Word* key, Word* answer) const noexcept {
    const std::size_t start = static_cast<std::size_t>(hash >> shift_);
    for (std::size_t i = 0; i < kProbes; ++i) {
        const std::size_t at = (start + i) & mask_;
        const Word tag = load(tags_[at]);
        if (tag == kEmpty) return false;
        if (tag != hash) continue;
        const Word* entry = words_ + at * stride_;
        if (std::memcmp(entry, key, key_words_ * sizeof(Word)) != 0) continue;
        std::memcpy(answer, entry + key_words_, answer_words_ * sizeof(Word));
        return true;
    }
    return false;
}

void SharedAnswers::add(Word hash, const Word* key, const Word* answer) noexcept {
    const std::size_t start = static_cast<std::size_t>(hash >> shift_);
    for (std::size_t i = 0; i < kProbes; ++i) {
        const std::size_t at = (start + i) & mask_;
        std::atomic_ref<Word> tag(tags_[at]);
        Word seen = tag.load(std::memory_order_acquire);
        if (seen == kEmpty) {
            if (!tag.compare_exchange_strong(seen, kWriting, std::memory_order_acquire)) {
                // Another worker took it first: it may be this very key.
                if (seen == hash && std::memcmp(words_ + at * stride_, key, key_words_ * sizeof(Word)) == 0) return;
                continue;
            }
            Word* entry = words_ + at * stride_;
            std::memcpy(entry, key, key_words_ * sizeof(Word));
            std::memcpy(entry + key_words_, answer, answer_words_ * sizeof(Word));
            tag.store(hash, std::memory_order_release);
            return;
        }
        if (seen == hash && std::memcmp(words_ + at * stride_, key, key_words_ * sizeof(Word)) == 0) return;
    }
}

SharedAnswers* KeptShare::table(std::uint32_t ordinal, std::uint64_t signature, std::uint32_t key_words,
                                std::uint32_t answer_words) {
    std::lock_guard lock(mutex_);
    if (tables_.size() <= ordinal) tables_.resize(ordinal + 1);
    Made& m = tables_[ordinal];
    if (!m.table) {
        m.signature = signature;
        m.table = std::make_unique<SharedAnswers>(key_words, answer_words);
        return m.table.get();
    }
    if (m.signature != signature || m.table->key_words() != key_words || m.table->answer_words() != answer_words)
        return nullptr;
    return m.table.get();
}

} // namespace tavix::engine::slots
