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

// The writes of one step into a state's words, undoable back to any mark, and which variables
// the step assigned.
class Journal {
public:
    using Mark = std::size_t;

    // A new step over `variables` variables: none assigned, no entries.
    void start(std::size_t variables);
    Mark mark() const noexcept { return entries_.size(); }
    // Variable `var` was assigned (undone by `rollback` too).
    void assigned(std::uint32_t var);
    bool is_assigned(std::uint32_t var) const noexcept { return (assigned_[var / 64] >> (var % 64) & 1) != 0; }
    // Writes a plain word, keeping the old one.
    void write(SlotState& state, std::uint32_t offset, Word w);
    // Writes a general word, keeping the old value.
    void write_general(SlotState& state, std::uint32_t offset, Value v);
    // Puts back every word written since `m`, last first.
    void rollback(SlotState& state, Mark m);
    // Forgets the entries (the state keeps what was written): a step's successor is taken.
    void clear() noexcept;

private:
    enum class What : std::uint8_t { Plain, General, Assigned };
    struct Entry {
        std::uint32_t offset; // the word, or the variable assigned
        What what;
        Word old; // a plain word
    };
    std::vector<Entry> entries_;
    std::vector<std::uint64_t> assigned_;
    std::vector<Value> olds_; // the old values of general entries, in entry order
};

} // namespace tavix::engine::slots
