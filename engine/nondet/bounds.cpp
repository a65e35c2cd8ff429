/*
 * Treats the bounds of a domain as a mixed-radix number system: it counts positions, builds the
 * first, steps to the next, and checks a position against bounds or a list's length. The work
 * switches on the shape and recurses through composites, so nested domains need no flattening. No
 * state is kept between calls: the position lives in the Indexes the caller holds, and only the
 * increment changes it. A composite without components has exactly one position, so it counts as 1
 * and wraps on its first increment.
 */
#include "engine/nondet/bounds.hpp"

#include "engine/runtime/panic.hpp"

#include <fmt/format.h>

namespace tavix::engine::nondet {
namespace {

using Shape = Bounds::Shape;

bool has_zero_count(const Bounds& bounds) {
    switch (bounds.shape()) {
    case Shape::Normal:
        return bounds.normal_count() == 0;
    case Shape::Large:
        return bounds.large_count().is_zero();
    case Shape::Composite:
        for (const Bounds& c : bounds.components())
            if (has_zero_count(c)) return true;
        return false;
    }
    return false;
}

// Multiplies component counts, giving up as soon as one count or the running product leaves 64
// bits. A zero that comes after that point is not seen here, so cardinality looks for zeros first.
std::optional<std::uint64_t> count_without_zero_rule(const Bounds& bounds) {
    switch (bounds.shape()) {
    case Shape::Normal:
        return bounds.normal_count();
    case Shape::Large:
        if (bounds.large_count().fits_u64()) return bounds.large_count().low_u64();
        return std::nullopt;
    case Shape::Composite: {
        std::uint64_t product = 1;
        for (const Bounds& c : bounds.components()) {
            const auto n = count_without_zero_rule(c);
            if (!n) return std::nullopt;
            if (__builtin_mul_overflow(product, *n, &product)) return std::nullopt;
        }
        return product;
    }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> cardinality(const Bounds& bounds) {
    // With components 2^40, 2^40 and 0 the product overflows at the second one and would be
    // reported as absent, although the domain is empty. The separate zero search makes the answer
    // 0 whatever the component order.
    if (bounds.shape() == Shape::Composite && has_zero_count(bounds)) return 0;
    return count_without_zero_rule(bounds);
}

Indexes scalar_index(BigUnsigned position, BigUnsigned bound) {
    // Both values must fit, since low_u64 keeps only the low word; a position too wide for 64 bits
    // stays large even under a small bound.
    if (bound.fits_u64() && position.fits_u64()) return Indexes::normal(position.low_u64(), bound.low_u64());
    return Indexes::large(std::move(position), std::move(bound));
}

Indexes zero(const Bounds& bounds) {
    switch (bounds.shape()) {
    case Shape::Normal:
        return Indexes::normal(0, bounds.normal_count());
    case Shape::Large:
        return scalar_index({}, bounds.large_count());
    case Shape::Composite: {
        std::vector<Indexes> parts;
        parts.reserve(bounds.components().size());
        for (const Bounds& c : bounds.components()) parts.push_back(zero(c));
        return Indexes::composite(std::move(parts));
    }
    }
    return Indexes::normal(0, 0);
}

Bounds bounds_of(const Indexes& indexes) {
    switch (indexes.shape()) {
    case Shape::Normal:
        return Bounds::normal(indexes.normal_bound());
    case Shape::Large:
        return Bounds::large(indexes.large_bound());
    case Shape::Composite: {
        std::vector<Bounds> parts;
        parts.reserve(indexes.components().size());
        for (const Indexes& c : indexes.components()) parts.push_back(bounds_of(c));
        return Bounds::composite(std::move(parts));
    }
    }
    return Bounds::normal(0);
}

bool same_bounds(const Indexes& indexes, const Bounds& bounds) {
    // The accessors below read both sides as the same shape, so a mismatch has to end here.
    if (indexes.shape() != bounds.shape()) return false;
    switch (indexes.shape()) {
    case Shape::Normal:
        return indexes.normal_bound() == bounds.normal_count();
    case Shape::Large:
        return indexes.large_bound() == bounds.large_count();
    case Shape::Composite: {
        const auto& is = indexes.components();
        const auto& bs = bounds.components();
        if (is.size() != bs.size()) return false;
        for (std::size_t i = 0; i < is.size(); ++i)
            if (!same_bounds(is[i], bs[i])) return false;
        return true;
    }
    }
    return false;
}

// Works in place as a carry. Under bounds (2, 3), (0, 2) becomes (1, 0) and returns false, while
// (1, 2) becomes (0, 0) and returns true.
bool wrapped_increment(Indexes& indexes) {
    switch (indexes.shape()) {
    case Shape::Normal: {
        const std::uint64_t bound = indexes.normal_bound();
        // A zero or one bound has only position 0: every increment wraps.
        const std::uint64_t next = indexes.normal_index() + 1 >= bound ? 0 : indexes.normal_index() + 1;
        indexes = Indexes::normal(next, bound);
        return next == 0;
    }
    case Shape::Large: {
        BigUnsigned next = indexes.large_index().plus_one();
        if (next >= indexes.large_bound()) next = {};
        // Must be read before next is moved from on the following line.
        const bool wrapped = next.is_zero();
        indexes = Indexes::large(std::move(next), indexes.large_bound());
        return wrapped;
    }
    case Shape::Composite: {
        auto& parts = indexes.components();
        // Moves left only while components wrap; the first that does not wrap absorbs the carry
        // and leaves those before it untouched.
        for (std::size_t i = parts.size(); i-- > 0;)
            if (!wrapped_increment(parts[i])) return false;
        return true;
    }
    }
    return true;
}

bool is_max(const Indexes& indexes) {
    switch (indexes.shape()) {
    case Shape::Normal:
        // The zero test comes first because 0 - 1 would wrap to the largest 64-bit value. For a
        // position within its bounds, true here means the next wrapped_increment returns true.
        return indexes.normal_bound() == 0 || indexes.normal_index() == indexes.normal_bound() - 1;
    case Shape::Large:
        return indexes.large_bound().is_zero() || indexes.large_index() == indexes.large_bound().minus_one();
    case Shape::Composite:
        for (const Indexes& c : indexes.components())
            if (!is_max(c)) return false;
        return true;
    }
    return true;
}

std::size_t list_position(const Indexes& indexes, std::size_t size) {
    if (indexes.shape() != Shape::Normal) runtime::panic("invalid vector index");
    return list_position(indexes.normal_index(), size);
}

// Valid positions run from 0 to size - 1, so a size of 0 rejects every index. The comparison
// precedes the cast, which therefore cannot cut off high bits.
std::size_t list_position(std::uint64_t index, std::size_t size) {
    if (index >= size)
        runtime::panic(fmt::format("index out of bounds: the len is {} but the index is {}", size, index));
    return static_cast<std::size_t>(index);
}

} // namespace tavix::engine::nondet
