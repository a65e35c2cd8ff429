#pragma once
// The undo log's entries: what an entry puts back into its variable (`Undo`), how its 4 bytes
// name the variable, a position or a code (undo_codes.hpp), and the changes of a map, set or
// list that a level records per key or at the list's ends instead of the whole old value. The
// search (search.inc) pushes and pops them.
#include "engine/checker/search/undo_codes.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/value.hpp"
#include "engine/runtime/vector.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavix::engine::checker::search {

using runtime::Value;

// What an undo entry puts back into its variable (bits 27-30 of the entry), and how many
// words of the undo log it holds: the whole old value, or one key of a map or set whose
// other entries the step left alone, or the end of a list the step appended to or took the
// first element from, so that a level costs the same however large the collection is and
// holds no old version of it. The `At` forms name the key by its position in the collection
// as the step left it (its set order), in the entry itself, so they hold a word less; the
// `Code` forms hold the old value's code (undo_codes.hpp) in the entry and no word at all.
enum class Undo : std::uint32_t {
    Unset,           // the variable had no value (one word, unused)
    Whole,           // the old value
    MapChanged,      // the key's old value: key, value
    MapRemoved,      // a key the step removed: key, value
    KeyAdded,        // a key or element the step added: key
    ElemRemoved,     // an element the step removed: element
    MapChangedAt,    // the old value of the key at the position: value
    KeyAddedAt,      // the key or element at the position was added: no word
    Appended,        // the list's last element was appended: no word
    FrontRemoved,    // the list's first element was removed: element
    WholeCode,       // Whole, the old value by its code: no word
    ChangedAtCode,   // MapChangedAt, the old value by its code: no word
    ElemRemovedCode, // ElemRemoved, the element by its code: no word
    KeyAddedCode,    // KeyAdded, the key by its code: no word
};

// The form an entry with a code stands for, its code read as its word.
constexpr Undo uncoded(Undo u) noexcept {
    switch (u) {
    case Undo::WholeCode:
        return Undo::Whole;
    case Undo::ChangedAtCode:
        return Undo::MapChangedAt;
    case Undo::ElemRemovedCode:
        return Undo::ElemRemoved;
    case Undo::KeyAddedCode:
        return Undo::KeyAdded;
    default:
        return u;
    }
}

constexpr std::size_t undo_words(Undo u) noexcept {
    switch (u) {
    case Undo::MapChanged:
    case Undo::MapRemoved:
        return 2;
    case Undo::KeyAddedAt:
    case Undo::Appended:
    case Undo::WholeCode:
    case Undo::ChangedAtCode:
    case Undo::ElemRemovedCode:
    case Undo::KeyAddedCode:
        return 0;
    default:
        return 1;
    }
}

// An entry's fields: the variable's index, what the entry puts back (`Undo`) and whether it is
// the first of its level.
inline constexpr std::uint32_t kLevelStart = std::uint32_t{1} << 31;
inline constexpr int kUndoShift = 27;
inline constexpr std::uint32_t kVarMask = (std::uint32_t{1} << kUndoShift) - 1;

// The `At` forms keep the variable in bits 0-10 and the position in bits 11-26; the
// `Code` forms the variable in bits 0-10 and the code in bits 11-26, ChangedAtCode the
// position in bits 11-16 and the code in bits 17-26.
inline constexpr int kPositionShift = 11;
inline constexpr std::size_t kPositionedVars = std::size_t{1} << kPositionShift;
inline constexpr std::size_t kPositions = std::size_t{1} << 16;
static_assert(kPositionShift + 16 == kUndoShift);
inline constexpr int kSlotCodeShift = kPositionShift + 6;
inline constexpr std::size_t kCodedPositions = std::size_t{1} << 6;
static_assert(kSlotCodeShift + UndoCodes::kSlotBits == kUndoShift);
static_assert(kPositionShift + UndoCodes::kWideBits == kUndoShift);

inline Undo undo_of(std::uint32_t entry) noexcept {
    return static_cast<Undo>((entry >> kUndoShift) & 15);
}
inline std::size_t words_of(std::uint32_t entry) noexcept {
    return undo_words(undo_of(entry));
}
// The variable in bits 0-10 only.
inline bool short_var(std::uint32_t entry) noexcept {
    const Undo u = undo_of(entry);
    return u == Undo::MapChangedAt || u == Undo::KeyAddedAt || u >= Undo::WholeCode;
}
inline std::size_t var_of(std::uint32_t entry) noexcept {
    return short_var(entry) ? entry & (kPositionedVars - 1) : entry & kVarMask;
}
inline std::size_t position_of(std::uint32_t entry) noexcept {
    if (undo_of(entry) == Undo::ChangedAtCode) return (entry >> kPositionShift) & (kCodedPositions - 1);
    return (entry & kVarMask) >> kPositionShift;
}
inline unsigned code_bits(Undo u) noexcept {
    return u == Undo::ChangedAtCode ? UndoCodes::kSlotBits : UndoCodes::kWideBits;
}
inline std::uint32_t code_of(std::uint32_t entry) noexcept {
    const Undo u = undo_of(entry);
    const int shift = u == Undo::ChangedAtCode ? kSlotCodeShift : kPositionShift;
    return (entry >> shift) & ((std::uint32_t{1} << code_bits(u)) - 1);
}
// An entry with a code; `position` for ChangedAtCode only.
inline std::uint32_t coded_entry(std::size_t var, Undo u, std::size_t position, std::uint32_t code) noexcept {
    const std::uint32_t entry = static_cast<std::uint32_t>(var) | (static_cast<std::uint32_t>(u) << kUndoShift);
    if (u == Undo::ChangedAtCode)
        return entry | static_cast<std::uint32_t>(position) << kPositionShift | code << kSlotCodeShift;
    return entry | code << kPositionShift;
}

// Applies one undo entry to a variable's value (an entry with a code: its code read as the
// first word).
void apply_undo(std::optional<Value>& slot, Undo coded, std::size_t position, const Value* words);

// A step that changes more keys than this keeps the whole old value: a few keys are what a
// step of a process usually changes, and the whole value costs no more than that many.
inline constexpr std::size_t kMaxKeyUndos = 8;

struct KeyUndo {
    Undo kind;
    Value key;
    Value old;
    std::size_t position; // of the key in the new collection (added or changed keys)
};

// The keys of `was` that `now` changed, as undo entries, into `out`; false when they are too
// many to be worth it or the tries cannot be walked side by side (keys with equal hashes).
// `equal`, while true, becomes whether `now` is the value `was` is (what the entries show: no
// key added or removed, and every changed value equal to the old one).
bool key_changes(const Value& was, const Value& now, std::vector<KeyUndo>& out, bool& equal);

// How a step changed a list: one element appended, the first one taken, or both (a queue's
// send, receive, or both in one step). Anything else (two elements added, one changed in
// place) keeps the whole old value.
struct ListChange {
    bool removed = false;
    bool appended = false;
};

inline std::optional<ListChange> list_change(const runtime::ValueVector& was, const runtime::ValueVector& now) {
    const std::size_t a = was.size();
    const std::size_t b = now.size();
    ListChange c;
    if (b == a + 1)
        c.appended = true;
    else if (b + 1 == a)
        c.removed = true;
    else if (b == a && a > 0)
        c.removed = c.appended = true;
    else
        return std::nullopt;
    const std::size_t first = c.removed ? 1 : 0;
    if (!was.same_words(first, now, a - first)) return std::nullopt;
    return c;
}

// Positions name keys only where undoing one entry cannot move another's key: every key of
// the level's change is kept (only values changed), or there is one change, an added key.
inline bool by_position(std::vector<KeyUndo>& undos, std::size_t var, std::size_t var_limit,
                        std::size_t position_limit) {
    if (var >= var_limit || undos.empty()) return false;
    const bool one_added = undos.size() == 1 && undos[0].kind == Undo::KeyAdded;
    for (const KeyUndo& k : undos)
        if (k.position >= position_limit || (!one_added && k.kind != Undo::MapChanged)) return false;
    for (KeyUndo& k : undos) k.kind = k.kind == Undo::KeyAdded ? Undo::KeyAddedAt : Undo::MapChangedAt;
    return true;
}

} // namespace tavix::engine::checker::search
