#pragma once
// Indexes as the model checker's evidence records keep them: plain fields, big integers as
// little-endian bytes (zero as the single byte 0).
#include "engine/nondet/bounds.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace tavix::engine::nondet {

struct ArchivedIndexes {
    struct Small {
        std::uint64_t position = 0;
        std::uint64_t bound = 0;
        friend bool operator==(const Small&, const Small&) = default;
    };
    struct Big {
        std::vector<std::uint8_t> position; // BigUintAsBytes
        std::vector<std::uint8_t> bound;
        friend bool operator==(const Big&, const Big&) = default;
    };
    struct Composite {
        std::vector<ArchivedIndexes> children;
        friend bool operator==(const Composite&, const Composite&) = default;
    };

    std::variant<Small, Big, Composite> form;

    friend bool operator==(const ArchivedIndexes&, const ArchivedIndexes&) = default;
};

ArchivedIndexes archive(const Indexes& indexes);
// Normalises: a big form whose bound fits 64 bits comes back small.
Indexes unarchive(const ArchivedIndexes& archived);

} // namespace tavix::engine::nondet
