#pragma once
// The total order of values, used by the symmetry canonicaliser and to keep keys with equal
// hashes canonical. Values of different kinds order by kind rank (kind.hpp) without looking
// inside; sets, maps and records compare their sorted contents, never their hash order.
#include "engine/runtime/value.hpp"

#include <compare>

namespace tavix::engine::runtime {

class OrderedValue {
public:
    explicit OrderedValue(Value v) noexcept : value_(std::move(v)) {}
    const Value& value() const noexcept { return value_; }

    // Panics "Cannot order lambdas" for two lambdas met anywhere in the walk.
    std::strong_ordering cmp(const OrderedValue& other) const { return compare(value_, other.value_) <=> 0; }
    static int compare(const Value& a, const Value& b);

    friend std::strong_ordering operator<=>(const OrderedValue& a, const OrderedValue& b) { return a.cmp(b); }
    friend bool operator==(const OrderedValue& a, const OrderedValue& b) { return compare(a.value_, b.value_) == 0; }

private:
    Value value_;
};

} // namespace tavix::engine::runtime
