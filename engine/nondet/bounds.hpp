#pragma once
// Index-space arithmetic over the bounds of a choice domain: counting, the zero position,
// mixed-radix increment (first component most significant), and what a domain must offer to
// be picked from. Positions that fit 64 bits never allocate.
#include "common/expected.hpp"
#include "engine/runtime/bounds.hpp"
#include "engine/runtime/value.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavix::engine::nondet {

using runtime::BigUnsigned;
using runtime::Bounds;
using runtime::Indexes;
using runtime::Outcome;
using runtime::TavixError;

// Absent when the count does not fit 64 bits; a zero count anywhere makes the whole 0.
std::optional<std::uint64_t> cardinality(const Bounds& bounds);

// The all-zero position of that shape, in normal form.
Indexes zero(const Bounds& bounds);
// The bounds an index was drawn from.
Bounds bounds_of(const Indexes& indexes);
bool same_bounds(const Indexes& indexes, const Bounds& bounds);
// Adds one, the last component varying fastest; true when the number went back to all zeros.
bool wrapped_increment(Indexes& indexes);
bool is_max(const Indexes& indexes);

// A scalar position in normal form: small when its bound fits 64 bits.
Indexes scalar_index(BigUnsigned position, BigUnsigned bound);

// The domains a picker can answer: a value (a set of any form), a list of alternatives, or
// bounds known beforehand.
[[nodiscard]] inline Outcome<Bounds> domain_bounds(const runtime::Value& value) {
    return value.bounds();
}
[[nodiscard]] inline Outcome<Bounds> domain_bounds(const Bounds& bounds) {
    return bounds;
}
template <typename T> [[nodiscard]] Outcome<Bounds> domain_bounds(const std::vector<T>& list) {
    return Bounds::normal(list.size());
}
template <typename T> [[nodiscard]] Outcome<Bounds> domain_bounds(std::span<const T> list) {
    return Bounds::normal(list.size());
}

template <typename D>
concept Bounded = requires(const D& d) {
    { domain_bounds(d) } -> std::same_as<Outcome<Bounds>>;
};

// The count of a domain whose bounds are one normal count, when it can be told without
// building the `Bounds` and without an error; absent otherwise (then `domain_bounds` answers,
// with the same count or the error). A pick from a set or a list of alternatives asks this.
[[nodiscard]] inline std::optional<std::uint64_t> domain_normal_count(const runtime::Value& value) {
    // An integer range (`to`), the commonest domain, is counted in place.
    if (value.is(runtime::Kind::Interval)) {
        std::int64_t count;
        if (__builtin_sub_overflow(value.high(), value.low(), &count) || __builtin_add_overflow(count, 1, &count) ||
            count < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(count);
    }
    return value.normal_count();
}
[[nodiscard]] inline std::optional<std::uint64_t> domain_normal_count(const Bounds& bounds) {
    if (bounds.shape() != Bounds::Shape::Normal) return std::nullopt;
    return bounds.normal_count();
}
template <typename T> [[nodiscard]] std::optional<std::uint64_t> domain_normal_count(const std::vector<T>& list) {
    return list.size();
}
template <typename T> [[nodiscard]] std::optional<std::uint64_t> domain_normal_count(std::span<const T> list) {
    return list.size();
}
template <typename D> [[nodiscard]] std::optional<std::uint64_t> domain_normal_count(const D&) {
    return std::nullopt;
}

// A borrowed domain, asked for its bounds only when a picker needs them (a recorded choice
// point is answered without asking). Must not outlive the domain it refers to.
class Domain {
public:
    template <Bounded D>
    requires(!std::same_as<D, Domain>) Domain(const D& domain)
    noexcept // NOLINT(google-explicit-constructor): any domain reads as one
        : object_(&domain), ops_(&kOps<D>) {}

    [[nodiscard]] Outcome<Bounds> bounds() const { return ops_->bounds(object_); }
    // `domain_normal_count` of the domain.
    [[nodiscard]] std::optional<std::uint64_t> normal_count() const { return ops_->count(object_); }

private:
    // One table per domain type, so that a domain stays two words (passed in registers).
    struct Ops {
        Outcome<Bounds> (*bounds)(const void*);
        std::optional<std::uint64_t> (*count)(const void*);
    };
    template <typename D> [[nodiscard]] static Outcome<Bounds> bounds_of_object(const void* object) {
        return domain_bounds(*static_cast<const D*>(object));
    }
    template <typename D> [[nodiscard]] static std::optional<std::uint64_t> count_of_object(const void* object) {
        return domain_normal_count(*static_cast<const D*>(object));
    }
    template <typename D> static constexpr Ops kOps{&bounds_of_object<D>, &count_of_object<D>};

    const void* object_;
    const Ops* ops_;
};

// The element of a list at a position drawn from its bounds. Panics "invalid vector index"
// for a position that is not a small scalar, and on one past the end.
std::size_t list_position(const Indexes& indexes, std::size_t size);
// The same for a plain position.
std::size_t list_position(std::uint64_t index, std::size_t size);

template <typename T> const T& at_indexes(const std::vector<T>& list, const Indexes& indexes) {
    return list[list_position(indexes, list.size())];
}
template <typename T> const T& at_indexes(std::span<const T> list, const Indexes& indexes) {
    return list[list_position(indexes, list.size())];
}
[[nodiscard]] inline Outcome<runtime::Value> at_indexes(const runtime::Value& value, const Indexes& indexes) {
    return value.at_indexes(indexes);
}

} // namespace tavix::engine::nondet
