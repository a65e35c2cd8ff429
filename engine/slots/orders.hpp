#pragma once
// The set order of masks that no node's list orders: a `Set` built of computed elements, a
// union of two masks of different lists. Such a mask's bits are element ids; the elements it has
// held are kept in a list of their own, grown as they come, which orders every subset as its set
// iterates while no two of them share the low 32 bits of their placed hash (see doc/slot-tier.md,
// "The orders"). Where two do, the order is not known here and the construct leaves.
#include "engine/slots/code.hpp"

#include <bit>
#include <memory>

namespace tavix::engine::slots::detail {

struct MaskOrder {
    ElementListRef list = std::make_shared<ElementList>();

    // Brings the mask's elements into the list; false where one collides.
    bool learn(const ElementTable& table, const Word* mask, std::uint32_t words) {
        for (std::uint32_t w = 0; w < words; ++w)
            for (Word bits = mask[w]; bits != 0; bits &= bits - 1) {
                const auto id = static_cast<std::uint32_t>(w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits)));
                if (list->position(id)) continue;
                if (list->add(table, id) == ElementList::Added::Collides) return false;
            }
        return true;
    }
};

} // namespace tavix::engine::slots::detail
