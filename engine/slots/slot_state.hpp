#pragma once
// A state held in slots: the words of one layout version, each general word standing for a
// `runtime::Value` that the state owns. Two states are equal when their words are, but for
// general words, which compare as values.
//
// The next state a step builds is written through a `Journal`, which keeps each overwritten
// word so that a false alternative, a false conjunction, a state that leaves the tier and the
// cursor's next value can put back what was written since a mark (doc/slot-tier.md, "The
// cursor").
#include "engine/slots/layout.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavix::engine::slots {

class SlotState {
public:
    // Every variable absent or empty (`Layout::empty_words`).
    explicit SlotState(LayoutRef layout);
    SlotState(const SlotState&) = default;
    SlotState& operator=(const SlotState&) = default;
    SlotState(SlotState&&) noexcept = default;
    SlotState& operator=(SlotState&&) noexcept = default;

    const Layout& layout() const noexcept { return *layout_; }
    const LayoutRef& layout_ref() const noexcept { return layout_; }
    std::span<const Word> words() const noexcept { return words_; }
    const Word* data() const noexcept { return words_.data(); }

    // A plain (not general) word.
    void set_word(std::uint32_t offset, Word w) noexcept { words_[offset] = w; }
    // The value of a general word, and writing one (the old value released).
    const Value& general(std::uint32_t offset) const noexcept;
    void set_general(std::uint32_t offset, Value v) noexcept;

    // The same words, general words by value.
    friend bool operator==(const SlotState& a, const SlotState& b);

private:
    LayoutRef layout_;
    // A general word holds its value's word (the same word: the same value), and `generals_`
    // the value itself, one per `Layout::general_words` entry in their order.
    std::vector<Word> words_;
    std::vector<Value> generals_;
};

// The writes of one step into a state's words, undoable back to any mark.
class Journal {
public:
    using Mark = std::size_t;

    Mark mark() const noexcept { return entries_.size(); }
    // Writes a plain word, keeping the old one.
    void write(SlotState& state, std::uint32_t offset, Word w);
    // Writes a general word, keeping the old value.
    void write_general(SlotState& state, std::uint32_t offset, Value v);
    // Puts back every word written since `m`, last first.
    void rollback(SlotState& state, Mark m);
    // Forgets the entries (the state keeps what was written): a step's successor is taken.
    void clear() noexcept;

private:
    struct Entry {
        std::uint32_t offset;
        bool general;
        Word old; // a plain word
    };
    std::vector<Entry> entries_;
    std::vector<Value> olds_; // the old values of general entries, in entry order
};

} // namespace tavix::engine::slots
