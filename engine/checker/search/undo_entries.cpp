#include "engine/checker/search/undo_entries.hpp"

#include "engine/runtime/hamt.hpp"

namespace tavix::engine::checker::search {

void apply_undo(std::optional<Value>& slot, Undo coded, std::size_t position, const Value* words) {
    const Undo u = uncoded(coded);
    switch (u) {
    case Undo::WholeCode:
    case Undo::ChangedAtCode:
    case Undo::ElemRemovedCode:
    case Undo::KeyAddedCode:
        return; // not after `uncoded`
    case Undo::Unset:
        slot.reset();
        return;
    case Undo::Whole:
        slot = words[0];
        return;
    case Undo::MapChanged:
    case Undo::MapRemoved:
    case Undo::MapChangedAt: {
        if (slot->is(runtime::Kind::List)) {
            // A flat list's slot, undone in its general form.
            runtime::ValueVector items = slot->items();
            items.set(position, words[0]);
            slot = Value::list(std::move(items));
            return;
        }
        runtime::ValueMap m = slot->entries();
        if (u == Undo::MapChangedAt) {
            Value key = m.at(position).key;
            m.insert(std::move(key), words[0]);
        } else {
            m.insert(words[0], words[1]);
        }
        slot = Value::map(std::move(m));
        return;
    }
    case Undo::KeyAdded:
    case Undo::KeyAddedAt:
        if (slot->is(runtime::Kind::Map)) {
            runtime::ValueMap m = slot->entries();
            const Value key = u == Undo::KeyAdded ? words[0] : m.at(position).key;
            m.erase(key);
            slot = Value::map(std::move(m));
        } else {
            runtime::ValueSet e = slot->elements();
            const Value elem = u == Undo::KeyAdded ? words[0] : e.at(position);
            e.erase(elem);
            slot = Value::set(std::move(e));
        }
        return;
    case Undo::ElemRemoved: {
        runtime::ValueSet e = slot->elements();
        e.insert(words[0]);
        slot = Value::set(std::move(e));
        return;
    }
    case Undo::Appended: {
        const runtime::ValueVector& items = slot->items();
        slot = Value::list(items.slice(0, items.size() - 1));
        return;
    }
    case Undo::FrontRemoved: {
        runtime::ValueVector items = slot->items();
        items.push_front(words[0]);
        slot = Value::list(std::move(items));
        return;
    }
    }
}

namespace {

constexpr std::size_t kNoPosition = ~std::size_t{0};

// The keys of `was` that `now` changed, as undo entries, into `out`; false when they are too
// many to be worth it or the tries cannot be walked side by side (keys with equal hashes).
// Both tries visit their entries in the order of their hashes' traversal keys, and each entry
// holds its hash.
template <typename It, typename Added, typename Removed, typename Changed>
bool walk_changes(It ia, It ea, It ib, It eb, Added added, Removed removed, Changed changed,
                  std::vector<KeyUndo>& out) {
    std::uint64_t ha = ia != ea ? ia->hash : 0;
    std::uint64_t hb = ib != eb ? ib->hash : 0;
    std::size_t position = 0; // of `ib`
    while (ia != ea || ib != eb) {
        // Equal hashes (the entries both share, most of them) step both; different ones are
        // ordered without their traversal keys.
        bool step_a = ib == eb;
        bool step_b = ia == ea;
        if (!step_a && !step_b) {
            step_a = ha == hb || runtime::hamt::traversal_before(ha, hb);
            step_b = ha == hb || !step_a;
        }
        if (step_a && step_b) {
            if (ha != hb || !changed(*ia, *ib, position)) return false;
        } else if (step_a) {
            removed(*ia);
        } else {
            added(*ib, position);
        }
        if (out.size() > kMaxKeyUndos) return false;
        if (step_a && ++ia != ea) ha = ia->hash;
        if (step_b) {
            ++position;
            if (++ib != eb) hb = ib->hash;
        }
    }
    return true;
}

} // namespace

bool key_changes(const Value& was, const Value& now, std::vector<KeyUndo>& out, bool& equal) {
    out.clear();
    if (was.kind() != now.kind()) return false;
    if (was.is(runtime::Kind::Map)) {
        const runtime::ValueMap& a = was.entries();
        const runtime::ValueMap& b = now.entries();
        if (a.size() + kMaxKeyUndos < b.size() || b.size() + kMaxKeyUndos < a.size()) return false;
        using E = runtime::detail::MapTraits::Entry;
        const auto added = [&](const E& e, std::size_t at) {
            out.push_back(KeyUndo{Undo::KeyAdded, e.key, Value(), at});
            equal = false;
        };
        const auto removed = [&](const E& e) {
            out.push_back(KeyUndo{Undo::MapRemoved, e.key, e.value, 0});
            equal = false;
        };
        const auto changed = [&](const E& x, const E& y, std::size_t at) {
            // A step that stored an equal key in another word (another form, say an interval
            // for a set) replaced the entry: undoing puts the old key back, so by key.
            if (!x.key.identical(y.key)) {
                if (!(x.key == y.key)) return false;
                out.push_back(KeyUndo{Undo::MapChanged, x.key, x.value, kNoPosition});
            } else if (!x.value.identical(y.value)) {
                out.push_back(KeyUndo{Undo::MapChanged, x.key, x.value, at});
            } else {
                return true;
            }
            equal = equal && x.value == y.value;
            return true;
        };
        return walk_changes(a.begin(), a.end(), b.begin(), b.end(), added, removed, changed, out);
    }
    if (was.is(runtime::Kind::Set)) {
        const runtime::ValueSet& a = was.elements();
        const runtime::ValueSet& b = now.elements();
        if (a.size() + kMaxKeyUndos < b.size() || b.size() + kMaxKeyUndos < a.size()) return false;
        using E = runtime::ValueSet::Entry;
        const auto added = [&](const E& e, std::size_t at) {
            out.push_back(KeyUndo{Undo::KeyAdded, e.elem, Value(), at});
            equal = false;
        };
        const auto removed = [&](const E& e) {
            out.push_back(KeyUndo{Undo::ElemRemoved, e.elem, Value(), 0});
            equal = false;
        };
        // An equal element stored again in another word (a message sent again, a tuple built
        // anew) is the same element: nothing to undo, and stepping back leaves the equal word,
        // as undoing a changed key gives an equal version, not the same word.
        const auto same = [](const E& x, const E& y, std::size_t) {
            return x.elem.identical(y.elem) || (x.elem.kind() == y.elem.kind() && x.elem == y.elem);
        };
        return walk_changes(a.entries_begin(), a.entries_end(), b.entries_begin(), b.entries_end(), added, removed,
                            same, out);
    }
    return false;
}

} // namespace tavix::engine::checker::search
