/*
 * Numbers the members of a set value so that one can be picked without listing a lazy set in full.
 * `bounds` describes the range of the index, and `at_indexes` turns an index of the same shape
 * into a member: normal for a 64-bit count, large for big power sets, composite for products and
 * map sets, with one part per position. `normal_count` and `at_position` are the plain-integer
 * route for sets whose count fits a word. The thresholds in these methods have to agree, or an
 * index made from a bound would arrive with the wrong shape and panic.
 */
#include "common/expected.hpp"
#include "engine/ir/value_errors.hpp"
#include "engine/runtime/bounds.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/set_ops.hpp"
#include "engine/runtime/text.hpp"
#include "engine/runtime/value.hpp"
#include "engine/runtime/vector.hpp"

namespace tavix::engine::runtime {
namespace {

constexpr std::uint64_t kPickBaseLimit = std::uint64_t{1} << 32;

// Picking from a power set of 2^32 or more base elements is refused with the error that
// counting it gives: its bound alone would need gigabytes.
std::unexpected<TavixError> base_too_large(std::uint64_t n) {
    return std::unexpected(ir::errors::overflow_base_size(n));
}

// A wrong shape is the caller's mistake, not a property of the model's value, so it panics rather
// than returning an error.
void expect_shape(const Indexes& i, Indexes::Shape shape, const char* text) {
    if (i.shape() != shape) panic(text);
}

} // namespace

Outcome<Bounds> Value::bounds() const {
    switch (kind()) {
    case Kind::Set:
    case Kind::Interval:
    case Kind::Permutations:
        return Bounds::normal(TAVIX_TRY(cardinality()));
    case Kind::PowerSet: {
        const std::uint64_t n = TAVIX_TRY(base().cardinality());
        // 63 is the last exponent whose power fits the word; shifting by 64 would be undefined. A
        // base of 3 elements gives 8, and an empty base gives 1, for the empty set.
        if (n <= 63) return Bounds::normal(std::uint64_t{1} << n);
        if (n >= kPickBaseLimit) return base_too_large(n);
        return Bounds::large(BigUnsigned::pow2(n));
    }
    case Kind::CrossProduct: {
        std::vector<Bounds> parts;
        for (const Value& c : components()) parts.push_back(TAVIX_TRY(c.bounds()));
        return Bounds::composite(std::move(parts));
    }
    // A map is one free choice from the codomain per domain element. Three domain elements and the
    // codomain 1..4 give three normal bounds of 4, which stand for 4 * 4 * 4 = 64 maps. An empty
    // domain gives a composite with no parts, matching the single empty map.
    case Kind::MapSet: {
        const std::uint64_t d = TAVIX_TRY(map_set_payload().domain.cardinality());
        // One bound per domain element: refuse where counting the map set refuses, rather
        // than build billions of copies.
        if (d >= kPickBaseLimit) return std::unexpected(ir::errors::overflow_domain_size(d));
        std::vector<Bounds> parts;
        for (std::uint64_t j = 0; j < d; ++j) parts.push_back(TAVIX_TRY(map_set_payload().codomain.bounds()));
        return Bounds::composite(std::move(parts));
    }
    case Kind::InfiniteInt:
        // There are 2^64 signed 64-bit integers, one more than the word can hold, so the bound is
        // the largest word.
        return Bounds::normal(UINT64_MAX);
    case Kind::InfiniteNat:
        // The values 0 to 2^63 - 1, the non-negative half of the signed range.
        return Bounds::normal(std::uint64_t{1} << 63);
    case Kind::Int:
    case Kind::Bool:
    case Kind::Str:
    case Kind::Tuple:
    case Kind::Record:
    case Kind::Map:
    case Kind::List:
    case Kind::Lambda:
    case Kind::Variant:
        break;
    }
    panic("bounds not implemented for " + debug_text(*this));
}

// An empty result means that no plain count is available, not that the set is empty, which is
// reported as 0. Counting errors are dropped here; `bounds` passes them on.
std::optional<std::uint64_t> Value::normal_count() const {
    switch (kind()) {
    case Kind::Set:
        return elements().size();
    case Kind::Interval: {
        std::int64_t count;
        // The count is high - low + 1, so 3..7 gives 5 and 5..4 gives 0. Ends further reversed,
        // such as 5..1 with -3, and spans too wide for a signed word give no count.
        if (__builtin_sub_overflow(high(), low(), &count) || __builtin_add_overflow(count, 1, &count) || count < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(count);
    }
    case Kind::Permutations: {
        auto n = cardinality();
        if (!n) return std::nullopt;
        return *n;
    }
    case Kind::PowerSet: {
        auto n = base().cardinality();
        // The same limit of 63 as in `bounds`; a larger base needs a large index, which a plain
        // position can't express.
        if (!n || *n > 63) return std::nullopt;
        return std::uint64_t{1} << *n;
    }
    case Kind::InfiniteInt:
        return UINT64_MAX;
    case Kind::InfiniteNat:
        return std::uint64_t{1} << 63;
    default:
        // Composite bounds, or not a set at all (`bounds` panics on those).
        return std::nullopt;
    }
}

// For kinds whose index is one word. A cross product, a map set or a power set over 64 or more
// elements ends in the shape panic of `at_indexes`.
Outcome<Value> Value::at_position(std::uint64_t position) const {
    switch (kind()) {
    case Kind::Interval:
        // The sum is made on unsigned words, where wrapping is defined: low -3 and position 5 give
        // 2. The position isn't compared with the high end, so the caller must keep it below the
        // count.
        return Value::integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(low()) + position));
    case Kind::Set:
        if (position >= elements().size()) panic("Internal error: index out of bounds for Set");
        return elements().at(position);
    default:
        // The bound does not matter to `at_indexes`, only the position.
        return at_indexes(Indexes::normal(position));
    }
}

Outcome<Value> Value::at_indexes(const Indexes& index) const {
    using Shape = Indexes::Shape;
    switch (kind()) {
    case Kind::Set: {
        expect_shape(index, Shape::Normal, "Internal error: expected normal index for Set");
        if (index.normal_index() >= elements().size()) panic("Internal error: index out of bounds for Set");
        return elements().at(index.normal_index());
    }
    case Kind::Interval:
        expect_shape(index, Shape::Normal, "Internal error: expected normal index for Interval");
        return Value::integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(low()) + index.normal_index()));
    // Each component is picked with the part at the same place: for 1..3 and 0..1, the parts 2 and
    // 0 give (3, 0).
    case Kind::CrossProduct: {
        expect_shape(index, Shape::Composite, "Internal error: expected composite index for CrossProduct");
        const auto& comps = components();
        const auto& subs = index.components();
        std::vector<Value> tuple;
        for (std::size_t j = 0; j < comps.size() && j < subs.size(); ++j)
            tuple.push_back(TAVIX_TRY(comps[j].at_indexes(subs[j])));
        return Value::tuple_of(std::move(tuple));
    }
    case Kind::PowerSet: {
        auto count = base().cardinality();
        // From 64 base elements on the index is large, the counterpart of the `n <= 63` test in
        // `bounds`. The upper limit is tested before `as_set`, so a refused base isn't expanded
        // first.
        if (count && *count >= 64) {
            expect_shape(index, Shape::Large, "Internal error: expected large index for large PowerSet");
            if (*count >= kPickBaseLimit) return base_too_large(*count);
            const ValueSet b = TAVIX_TRY(base().as_set());
            return powerset_at_index_large(b, index.large_index().words());
        }
        // Also when counting failed: expanding the base then reports the error.
        expect_shape(index, Shape::Normal, "Internal error: expected normal index for small PowerSet");
        const ValueSet b = TAVIX_TRY(base().as_set());
        return powerset_at_index(b, index.normal_index());
    }
    case Kind::MapSet: {
        expect_shape(index, Shape::Composite, "Internal error: expected composite index for MapSet");
        const ValueSet domain = TAVIX_TRY(map_set_payload().domain.as_set());
        const Value& codomain = map_set_payload().codomain;
        const auto& subs = index.components();
        ValueMap out;
        std::size_t j = 0;
        // Part j belongs to the j-th key in the iteration order of the expanded domain, so that
        // order decides which map an index stands for. With the codomain 5..6 and the parts 1 and
        // 0, the first key gets 6 and the second gets 5.
        for (const Value& key : domain) {
            if (j >= subs.size()) break;
            out.insert(key, TAVIX_TRY(codomain.at_indexes(subs[j])));
            ++j;
        }
        return Value::map(std::move(out));
    }
    case Kind::Permutations: {
        expect_shape(index, Shape::Normal, "Internal error: expected normal index for Permutations");
        const ValueSet b = TAVIX_TRY(base().as_set());
        return permutation_at_index(b, index.normal_index());
    }
    case Kind::InfiniteInt:
        expect_shape(index, Shape::Normal, "Internal error: expected normal index for InfiniteInt");
        // Flipping the top bit spreads the index over the whole signed range in ascending order: 0
        // gives the smallest integer, 2^63 gives 0 and 2^63 + 1 gives 1.
        return Value::integer(static_cast<std::int64_t>(index.normal_index() ^ (std::uint64_t{1} << 63)));
    case Kind::InfiniteNat:
        expect_shape(index, Shape::Normal, "Internal error: expected normal index for InfiniteNat");
        // An index below 2^63, the bound for this kind, stays non-negative in the cast.
        return Value::integer(static_cast<std::int64_t>(index.normal_index()));
    case Kind::Int:
    case Kind::Bool:
    case Kind::Str:
    case Kind::Tuple:
    case Kind::Record:
    case Kind::Map:
    case Kind::List:
    case Kind::Lambda:
    case Kind::Variant:
        break;
    }
    panic("pick not implemented for " + debug_text(*this));
}

} // namespace tavix::engine::runtime
