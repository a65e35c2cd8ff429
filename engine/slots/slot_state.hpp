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
#include <memory>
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
    Word* data() noexcept { return words_.data(); }

    // A plain (not general) word.
    void set_word(std::uint32_t offset, Word w) noexcept { words_[offset] = w; }
    Word& word_at(std::uint32_t offset) noexcept { return words_[offset]; }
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
// the step assigned. A write of the word a state holds already is no write (nothing to undo),
// so the entries are the words in which the successor differs from the state the step started
// from, or did at some point (doc/slot-tier.md, "The search over slots").
class Journal {
    enum class What : std::uint8_t { Plain, General, Assigned };
    struct Entry {
        std::uint32_t offset; // the word, or the variable assigned
        What what;
        Word old; // a plain word
    };

public:
    // Where the entries stood, and the first 64 variables' assigned flags then (the flags of
    // later variables are entries of their own).
    struct Mark {
        std::size_t entries = 0;
        std::uint64_t assigned = 0;
    };

    // A new step over `variables` variables: none assigned, no entries.
    [[gnu::always_inline]] void start(std::size_t variables) {
        size_ = 0;
        if (!olds_.empty()) olds_.clear();
        // Every step of a search starts one, over the same variables.
        if (variables <= 64 && assigned_.size() == 1) [[likely]] {
            assigned_[0] = 0;
            return;
        }
        start_far(variables);
    }
    [[gnu::always_inline]] Mark mark() const noexcept { return Mark{size_, assigned_[0]}; }
    // Set by an owner whose cursor's `Emit` answers `Next` for the state again told by this
    // journal alone (no entry, every variable assigned, the picker at no recorded point to
    // replay) with nothing else done: a conjunction that ends so may answer `Next` itself.
    void tell_stutters(bool on) noexcept { stutters_done_ = on; }
    [[gnu::always_inline]] bool stutters_done() const noexcept { return stutters_done_; }
    // Variable `var` was assigned (undone by `rollback` too).
    [[gnu::always_inline]] void assigned(std::uint32_t var) {
        const std::uint64_t bit = std::uint64_t{1} << (var % 64);
        if (var < 64) [[likely]] {
            assigned_[0] |= bit;
            return;
        }
        assigned_far(var);
    }
    // The first 64 variables of `mask` all assigned, where none of them was: true; else false
    // and nothing changed.
    [[gnu::always_inline]] bool assign_unassigned(std::uint64_t mask) noexcept {
        if ((assigned_[0] & mask) != 0) return false;
        assigned_[0] |= mask;
        return true;
    }
    [[gnu::always_inline]] bool is_assigned(std::uint32_t var) const noexcept {
        return (assigned_[var / 64] >> (var % 64) & 1) != 0;
    }
    // The assigned flags, 64 variables a word.
    std::span<const std::uint64_t> assigned_words() const noexcept { return assigned_; }
    // Writes a plain word, keeping the old one (nothing where the state holds it already).
    [[gnu::always_inline]] void write(SlotState& state, std::uint32_t offset, Word w) {
        Word& at = state.word_at(offset);
        if (at == w) return;
        push(Entry{offset, What::Plain, at});
        at = w;
    }
    // Writes `n` plain words from `from` at `offset` on, each as `write` does.
    [[gnu::always_inline]] void write_words(SlotState& state, std::uint32_t offset, const Word* from, std::size_t n) {
        Word* at = &state.word_at(offset);
        for (std::size_t i = 0; i < n; ++i) {
            if (at[i] == from[i]) continue;
            push(Entry{offset + static_cast<std::uint32_t>(i), What::Plain, at[i]});
            at[i] = from[i];
        }
    }
    // Writes `n` plain words of 0 at `offset` on.
    [[gnu::always_inline]] void clear_words(SlotState& state, std::uint32_t offset, std::size_t n) {
        Word* at = &state.word_at(offset);
        for (std::size_t i = 0; i < n; ++i) {
            if (at[i] == 0) continue;
            push(Entry{offset + static_cast<std::uint32_t>(i), What::Plain, at[i]});
            at[i] = 0;
        }
    }
    // Several plain words written as `write` writes each, with room made once for all of them
    // (`begin_writes`, at most that many `put`, then `end_writes`): a writer of a few words in
    // different places (a list's items moved, the places they left emptied, its length).
    class Writes {
    public:
        [[gnu::always_inline]] void put(std::uint32_t offset, Word w) {
            Word& at = words_[offset];
            if (at == w) return;
            entries_[n_++] = Entry{offset, What::Plain, at};
            at = w;
        }

    private:
        friend class Journal;
        Writes(Entry* entries, Word* words) : entries_(entries), words_(words) {}
        Entry* entries_;
        Word* words_;
        std::size_t n_ = 0;
    };
    [[gnu::always_inline]] Writes begin_writes(SlotState& state, std::size_t most) {
        return Writes(room(most), state.data());
    }
    [[gnu::always_inline]] void end_writes(const Writes& w) noexcept { size_ += w.n_; }
    // Writes a general word, keeping the old value (nothing where the state holds that value's
    // word already: the same word is the same value).
    void write_general(SlotState& state, std::uint32_t offset, Value v);
    // Puts back every word written since `m`, last first.
    [[gnu::always_inline]] void rollback(SlotState& state, Mark m) {
        // Plain words in place; a general entry or a far variable's flag by `undo`. The count
        // and the words' base are held apart from the members: a word written is a `Word`, as
        // `size_` is, so the stores would otherwise reload both each entry.
        std::size_t n = size_;
        // Nothing written since the mark (a choice's alternative or candidate that failed at its
        // guard): only the flags go back, and the state's words are not looked up.
        if (n <= m.entries) {
            assigned_[0] = m.assigned;
            return;
        }
        const Entry* const e = entries_.data();
        Word* const words = state.data();
        do {
            const Entry& x = e[n - 1];
            if (x.what != What::Plain) [[unlikely]] {
                size_ = n;
                undo(state, m.entries);
                n = size_;
                break;
            }
            words[x.offset] = x.old;
            --n;
        } while (n > m.entries);
        size_ = n;
        assigned_[0] = m.assigned;
    }
    // Forgets the entries (the state keeps what was written): a step's successor is taken.
    [[gnu::always_inline]] void clear() noexcept {
        size_ = 0;
        if (!olds_.empty()) olds_.clear();
    }

    // The entries since the step started, each a word written: their number and offsets.
    std::size_t size() const noexcept { return size_; }
    std::uint32_t offset(std::size_t i) const noexcept { return entries_[i].offset; }
    // Whether entry i is a word's (not a far variable's assigned flag).
    bool is_word(std::size_t i) const noexcept { return entries_[i].what != What::Assigned; }
    // `f(offset)` for each entry that is a word's, in order.
    template <typename F> [[gnu::always_inline]] void for_each_word(F&& f) const {
        const Entry* const e = entries_.data();
        const std::size_t n = size_;
        for (std::size_t i = 0; i < n; ++i)
            if (e[i].what != What::Assigned) f(e[i].offset);
    }

private:
    // Room for `n` more entries: where the next goes.
    [[gnu::always_inline]] Entry* room(std::size_t n) {
        if (size_ + n > entries_.size()) [[unlikely]]
            grow(size_ + n);
        return entries_.data() + size_;
    }
    // Appended in place (the entries' storage only grows), for the closures that write.
    [[gnu::always_inline]] void push(Entry e) {
        if (size_ == entries_.size()) [[unlikely]]
            grow();
        entries_[size_++] = e;
    }
    void grow(std::size_t at_least = 0);
    void assigned_far(std::uint32_t var);
    void start_far(std::size_t variables);
    void undo(SlotState& state, std::size_t to);

    std::vector<Entry> entries_; // the first `size_` are the entries
    std::size_t size_ = 0;
    std::vector<std::uint64_t> assigned_ = std::vector<std::uint64_t>(1, 0);
    std::vector<Value> olds_; // the old values of general entries, in entry order
    bool stutters_done_ = false;
};

} // namespace tavix::engine::slots
