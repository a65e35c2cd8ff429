/*
 * Counts, tests membership in, expands and compares set values, many of which are lazy forms
 * (ranges, cross products, power sets, map sets, permutation sets) that stay unexpanded as long as
 * the question allows. Expansion asks for the cardinality of the composite forms, so a count that
 * does not fit comes back as an error. Power sets and permutation sets are built by turning an
 * index into one element, and the index functions at the end use the same numbering, so an element
 * can be picked without expanding. Closure calls also live here: they store arguments in registers
 * the lambda's body reads, then run the body.
 */
#include "engine/runtime/set_ops.hpp"

#include "common/expected.hpp"
#include "engine/ir/value_errors.hpp"
#include "engine/runtime/lambda.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/text.hpp"
#include "engine/runtime/vector.hpp"

#include <fmt/format.h>

#include <optional>

namespace tavix::engine::runtime {
namespace {

// A power set's base or a map set's domain of this size or more is refused by its size alone,
// before any power is computed.
constexpr std::uint64_t k2pow32 = std::uint64_t{1} << 32;

// Meant for the two infinite kinds only: every kind other than InfiniteInt gets the error for
// naturals.
TavixError infinite_error(Kind k) {
    return k == Kind::InfiniteInt ? ir::errors::infinite_int() : ir::errors::infinite_nat();
}

// Quantifiers and filters over a fixed range (`forall(0.to(n - 1), ...)` in a step) ask for
// the same range's elements at every evaluation: the last small range asked for on this
// thread is kept, shared (values belong to their thread).
struct IntervalSetCache {
    // Compared with high - low, so a range of exactly 1024 elements is still kept and one of 1025
    // is not.
    static constexpr std::uint64_t kMaxSize = 1024;
    std::int64_t low = 1;
    std::int64_t high = 0;
    // Unset until the first small non-empty range is expanded; a lookup must check it before
    // trusting the bounds above.
    std::optional<ValueSet> set;
};
thread_local IntervalSetCache t_interval_set;

std::unexpected<TavixError> overflow(TavixError e) {
    return std::unexpected(std::move(e));
}

// Nothing when the product does not fit 64 bits, so callers can name the overflow in their own
// terms.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// Squares the base only while exponent bits remain, so an overflow means the power overflows.
std::optional<std::uint64_t> checked_pow(std::uint64_t base, std::uint64_t exp) {
    // Also keeps the loop from running on a zero exponent, which would never reach its exit at exp
    // == 1. Traced for 3 to the 5th: acc becomes 3, the base goes to 9 and then 81 while exp goes
    // 5, 2, 1, and the last step returns 3 * 81 = 243.
    if (exp == 0) return 1;
    std::uint64_t acc = 1;
    for (;;) {
        if (exp & 1) {
            auto m = checked_mul(acc, base);
            if (!m) return std::nullopt;
            acc = *m;
            if (exp == 1) return acc;
        }
        exp /= 2;
        auto sq = checked_mul(base, base);
        if (!sq) return std::nullopt;
        base = *sq;
    }
}

[[noreturn]] void no_answer(const Value& set) {
    panic("contains not implemented for " + debug_text(set));
}

// For a nested membership question, where "no answer" cannot be passed on as a plain bool: it
// panics and names the inner set. The caller must have returned any error in r first, since r is
// dereferenced unchecked.
bool answer(const Outcome<std::optional<bool>>& r, const Value& set) {
    if (!r->has_value()) no_answer(set);
    return **r;
}

// Fixes the set's traversal order as positions, so that digits and bits of an index can address
// elements. The copies also outlive a temporary set passed in.
std::vector<Value> listed(const ValueSet& s) {
    return std::vector<Value>(s.begin(), s.end());
}

// Bit j of index selects base[j]: index 5 (binary 101) gives the elements at 0 and 2. The loop
// stops at 64 because shifting a 64-bit word by 64 or more is undefined.
Value subset_of(const std::vector<Value>& base, std::uint64_t index) {
    ValueSet out;
    for (std::size_t j = 0; j < base.size() && j < 64; ++j)
        if ((index >> j) & 1) out.insert(base[j]);
    return Value::set(std::move(out));
}

// Each key in turn takes its image from those not yet used, so the result is one to one. For three
// elements a, b, c and index 3: 3 % 3 = 0 sends a to a and leaves index 1; 1 % 2 = 1 sends b to
// the second of {b, c}, which is c; c gets the remaining b.
Value permutation_of(const std::vector<Value>& base, std::uint64_t index) {
    std::vector<Value> remaining = base;
    ValueMap out;
    const std::size_t n = base.size();
    for (std::size_t k = 0; k < n; ++k) {
        // Equals remaining.size() at this step, so the digit is always a valid position and the
        // radix is never zero.
        const std::uint64_t radix = n - k;
        const std::uint64_t d = index % radix;
        index /= radix;
        out.insert(base[k], std::move(remaining[d]));
        // The slot at d was just moved from; removing it keeps the others in order for the next
        // digit.
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(d));
    }
    return Value::map(std::move(out));
}

} // namespace

// The number of elements, without expanding lazy forms; records, maps, tuples and lists are
// counted too. Errors of nested sets are passed on, and kinds that have no count panic.
Outcome<std::uint64_t> Value::cardinality() const {
    switch (kind()) {
    case Kind::Set:
        return elements().size();
    case Kind::Record:
        return fields().size();
    case Kind::Map:
        return entries().size();
    case Kind::Tuple:
    case Kind::List:
        return items().size();
    case Kind::Interval: {
        std::int64_t count;
        // Bounds 3 and 2 count as 0, since 2 - 3 + 1 = 0. A high bound further below low makes the
        // count negative and gives the same error as a span too wide for a signed 64-bit integer.
        if (__builtin_sub_overflow(high(), low(), &count) || __builtin_add_overflow(count, 1, &count) || count < 0)
            return overflow(ir::errors::overflow_interval());
        return static_cast<std::uint64_t>(count);
    }
    case Kind::CrossProduct: {
        // Starting from 1 makes a product of no components hold one element, the empty tuple.
        // Components are multiplied in order, so an overflow is reported even if a later component
        // is empty.
        std::uint64_t product = 1;
        for (const Value& c : components()) {
            const std::uint64_t n = TAVIX_TRY(c.cardinality());
            auto next = checked_mul(product, n);
            if (!next) return overflow(ir::errors::overflow_cross_product());
            product = *next;
        }
        return product;
    }
    case Kind::PowerSet: {
        const std::uint64_t n = TAVIX_TRY(base().cardinality());
        if (n >= k2pow32) return overflow(ir::errors::overflow_base_size(n));
        // A shift by 64 or more would be undefined, so 63 base elements is the largest count that
        // can be answered.
        if (n >= 64) return overflow(ir::errors::overflow_powerset(n));
        return std::uint64_t{1} << n;
    }
    case Kind::MapSet: {
        const std::uint64_t r = TAVIX_TRY(map_set_payload().codomain.cardinality());
        const std::uint64_t d = TAVIX_TRY(map_set_payload().domain.cardinality());
        if (d >= k2pow32) return overflow(ir::errors::overflow_domain_size(d));
        // An empty domain has exactly one map, the empty one, even with an empty codomain. The
        // codomain was counted first, so an infinite codomain is still an error here.
        if (d == 0) return 1;
        auto count = checked_pow(r, d);
        if (!count) return overflow(ir::errors::overflow_map_set(r, d));
        return *count;
    }
    case Kind::Permutations: {
        const std::uint64_t n = TAVIX_TRY(base().cardinality());
        std::uint64_t f = 1;
        // Ends early however large n is: 20! fits 64 bits and 21! does not, so the loop never goes
        // past i = 21. For n of 0 or 1 it does not run and the count is 1.
        for (std::uint64_t i = 2; i <= n; ++i) {
            auto next = checked_mul(f, i);
            if (!next) return overflow(ir::errors::overflow_factorial(n));
            f = *next;
        }
        return f;
    }
    case Kind::InfiniteInt:
    case Kind::InfiniteNat:
        return std::unexpected(infinite_error(kind()));
    case Kind::Int:
    case Kind::Bool:
    case Kind::Str:
    case Kind::Lambda:
    case Kind::Variant:
        break;
    }
    panic("Cardinality not implemented for " + debug_text(*this));
}

// Has three outcomes: an error, a bool, or nothing when the element's kind does not suit this set
// or this value is no set. At the top level "nothing" is left to the caller; for parts of an
// element it becomes a panic through answer().
Outcome<std::optional<bool>> Value::try_contains(const Value& element) const {
    const Kind ek = element.kind();
    switch (kind()) {
    case Kind::Set:
        return elements().contains(element);
    case Kind::Interval:
        if (ek != Kind::Int) return std::nullopt;
        return low() <= element.int_value() && element.int_value() <= high();
    case Kind::CrossProduct: {
        if (ek != Kind::Tuple) return std::nullopt;
        const ValueVector& items = element.items();
        const std::vector<Value>& comps = components();
        if (items.size() != comps.size()) return false;
        std::size_t i = 0;
        for (const Value& item : items) {
            const Value& component = comps[i++];
            auto r = component.try_contains(item);
            if (!r) return std::unexpected(std::move(r).error());
            // The first item outside its component decides, so later components are not asked and
            // cannot fail or panic.
            if (!answer(r, component)) return false;
        }
        return true;
    }
    case Kind::PowerSet: {
        if (ek != Kind::Set) return std::nullopt;
        // The base is expanded whatever the element is, so an infinite base gives an error even
        // when asked about the empty set.
        const ValueSet expanded = TAVIX_TRY(base().as_set());
        const ValueSet& members = element.elements();
        if (members.size() > expanded.size()) return false;
        for (const Value& m : members)
            if (!expanded.contains(m)) return false;
        return true;
    }
    case Kind::MapSet: {
        if (ek != Kind::Map) return std::nullopt;
        ValueSet keys;
        for (const auto& e : element.entries()) keys.insert(e.key);
        // The map must be defined on exactly the domain: a missing key or an extra one makes it no
        // member.
        if (!(Value::set(std::move(keys)) == map_set_payload().domain)) return false;
        const Value& codomain = map_set_payload().codomain;
        for (const auto& e : element.entries()) {
            auto r = codomain.try_contains(e.value);
            if (!r) return std::unexpected(std::move(r).error());
            if (!answer(r, codomain)) return false;
        }
        return true;
    }
    case Kind::Permutations: {
        if (ek != Kind::Map) return std::nullopt;
        const std::uint64_t n = TAVIX_TRY(base().cardinality());
        // With n distinct keys all in the base, the keys cover the base; n distinct images in the
        // base then make the map one to one and onto. That is why sizes and membership suffice
        // below.
        if (element.entries().size() != n) return false;
        bool holds = true;
        ValueSet images;
        for (const auto& e : element.entries()) {
            // Once one entry has failed, the base is asked nothing more, so later entries cannot
            // turn a false into an error or panic.
            if (holds) {
                auto rk = base().try_contains(e.key);
                if (!rk) return std::unexpected(std::move(rk).error());
                holds = answer(rk, base());
                if (holds) {
                    auto rv = base().try_contains(e.value);
                    if (!rv) return std::unexpected(std::move(rv).error());
                    holds = answer(rv, base());
                }
            }
            images.insert(e.value);
        }
        return holds && images.size() == n;
    }
    case Kind::InfiniteInt:
        return ek == Kind::Int;
    case Kind::InfiniteNat:
        return ek == Kind::Int && element.int_value() >= 0;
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
    return std::nullopt;
}

// Builds the explicit set of elements. Infinite sets and counts that overflow give errors, and a
// value that is no set panics.
Outcome<ValueSet> Value::as_set() const {
    switch (kind()) {
    case Kind::Set:
        return elements();
    case Kind::Interval: {
        IntervalSetCache& cache = t_interval_set;
        if (cache.set && cache.low == low() && cache.high == high()) return *cache.set;
        ValueSet out;
        if (low() <= high()) {
            // Leaves after inserting high and before the increment, so a range ending at the
            // largest 64-bit integer does not overflow i.
            for (std::int64_t i = low();; ++i) {
                out.insert(Value::integer(i));
                if (i == high()) break;
            }
        }
        // The subtraction is unsigned because high - low can exceed the signed range. Empty ranges
        // are not kept, so they do not push out the range stored before.
        if (low() <= high() &&
            static_cast<std::uint64_t>(high()) - static_cast<std::uint64_t>(low()) < IntervalSetCache::kMaxSize) {
            cache.low = low();
            cache.high = high();
            cache.set = out;
        }
        return out;
    }
    case Kind::CrossProduct: {
        const std::uint64_t count = TAVIX_TRY(cardinality());
        // Needed before the enumeration: an empty component has no element at digit 0 to read.
        if (count == 0) return ValueSet();
        std::vector<std::vector<Value>> lists;
        for (const Value& c : components()) lists.push_back(listed(TAVIX_TRY(c.as_set())));
        ValueSet out;
        std::vector<std::size_t> digit(lists.size(), 0);
        for (std::uint64_t k = 0; k < count; ++k) {
            std::vector<Value> tuple;
            tuple.reserve(lists.size());
            for (std::size_t j = 0; j < lists.size(); ++j) tuple.push_back(lists[j][digit[j]]);
            out.insert(Value::tuple_of(std::move(tuple)));
            // Advances the digits like an odometer, the last component fastest: sizes 2 and 3 give
            // (0,0), (0,1), (0,2), (1,0) and so on. A digit that reaches its list's size returns
            // to 0 and carries to the one on its left.
            for (std::size_t j = lists.size(); j-- > 0;) {
                if (++digit[j] < lists[j].size()) break;
                digit[j] = 0;
            }
        }
        return out;
    }
    case Kind::PowerSet: {
        const std::vector<Value> b = listed(TAVIX_TRY(base().as_set()));
        const std::uint64_t count = TAVIX_TRY(cardinality());
        ValueSet out;
        for (std::uint64_t i = 0; i < count; ++i) out.insert(subset_of(b, i));
        return out;
    }
    case Kind::MapSet: {
        const Value& domain = map_set_payload().domain;
        const Value& codomain = map_set_payload().codomain;
        const std::uint64_t d = TAVIX_TRY(domain.cardinality());
        // Tested before the codomain is looked at, so an empty domain gives the set of the empty
        // map even when the codomain is empty or infinite.
        if (d == 0) return ValueSet::of({Value::map(ValueMap())});
        const std::uint64_t c = TAVIX_TRY(codomain.cardinality());
        if (c == 0) return ValueSet();
        const std::vector<Value> dl = listed(TAVIX_TRY(domain.as_set()));
        const std::vector<Value> cl = listed(TAVIX_TRY(codomain.as_set()));
        // Taken from the listed elements, the same sizes the digits below use as radix and length,
        // so each k below the total spells a different map.
        auto total = checked_pow(cl.size(), dl.size());
        if (!total) return overflow(ir::errors::overflow_map_set_enumeration());
        ValueSet out;
        for (std::uint64_t k = 0; k < *total; ++k) {
            ValueMap m;
            // Reads k in base cl.size(), the first key taking the lowest digit. With 2 keys and 3
            // values, k = 5 gives the first key value 5 % 3 = 2 and the second value 5 / 3 = 1,
            // counted from 0.
            std::uint64_t rest = k;
            for (const Value& key : dl) {
                m.insert(key, cl[rest % cl.size()]);
                rest /= cl.size();
            }
            out.insert(Value::map(std::move(m)));
        }
        return out;
    }
    case Kind::Permutations: {
        const std::vector<Value> b = listed(TAVIX_TRY(base().as_set()));
        const std::uint64_t count = TAVIX_TRY(cardinality());
        ValueSet out;
        for (std::uint64_t i = 0; i < count; ++i) out.insert(permutation_of(b, i));
        return out;
    }
    case Kind::InfiniteInt:
    case Kind::InfiniteNat:
        return std::unexpected(infinite_error(kind()));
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
    panic("Expected set");
}

// Tries the cheapest decision first: two sets of one form are compared by their bounds or parts,
// infinite sets by kind, and only what is left is expanded.
Outcome<bool> Value::subseteq(const Value& other) const {
    const Kind ka = kind();
    const Kind kb = other.kind();
    if (ka == kb) {
        switch (ka) {
        case Kind::Set:
            return elements().is_subset_of(other.elements());
        case Kind::Interval:
            return other.low() <= low() && high() <= other.high();
        case Kind::CrossProduct: {
            const auto& ca = components();
            const auto& cb = other.components();
            if (ca.size() != cb.size()) return false;
            for (std::size_t i = 0; i < ca.size(); ++i)
                if (!TAVIX_TRY(ca[i].subseteq(cb[i]))) return false;
            return true;
        }
        case Kind::PowerSet:
        case Kind::Permutations:
            return base().subseteq(other.base());
        case Kind::MapSet:
            // Maps over different domains are never equal, so only equal domains let the codomains
            // decide.
            if (!(map_set_payload().domain == other.map_set_payload().domain)) return false;
            return map_set_payload().codomain.subseteq(other.map_set_payload().codomain);
        default:
            break;
        }
    }
    if (ka == Kind::InfiniteInt) return kb == Kind::InfiniteInt;
    if (ka == Kind::InfiniteNat) return kb == Kind::InfiniteInt || kb == Kind::InfiniteNat;
    // An infinite right side cannot be expanded, so the finite left side is, and each of its
    // elements is tested for membership.
    if (is_finite_set_form(ka) && is_infinite_set(kb)) {
        const ValueSet mine = TAVIX_TRY(as_set());
        for (const Value& e : mine) {
            auto r = other.try_contains(e);
            if (!r) return std::unexpected(std::move(r).error());
            if (!answer(r, other)) return false;
        }
        return true;
    }
    const ValueSet mine = TAVIX_TRY(as_set());
    const ValueSet theirs = TAVIX_TRY(other.as_set());
    return mine.is_subset_of(theirs);
}

// The first two items of a tuple or list; further items are ignored. With fewer than two it
// panics, naming the size as the first missing index.
std::pair<Value, Value> Value::as_tuple2() const {
    const Kind k = kind();
    if (k != Kind::Tuple && k != Kind::List) panic("Expected list, got " + debug_text(*this));
    const ValueVector& v = items();
    if (v.size() < 2) panic(fmt::format("index out of bounds: the len is {} but the index is {}", v.size(), v.size()));
    return {v[0], v[1]};
}

Closure Value::as_closure() const {
    if (kind() != Kind::Lambda) panic("Expected lambda");
    return Closure(lambda_payload());
}

namespace {

// The index is that of the first argument without a register, which equals the number of
// parameters.
[[noreturn]] void too_many_arguments(std::size_t params, std::size_t index) {
    panic(fmt::format("index out of bounds: the len is {} but the index is {}", params, index));
}

} // namespace

// Arguments go to the registers in order and the body then reads them there. Fewer arguments leave
// the remaining registers as an earlier call set them; one too many panics after those before it
// are stored, and the body does not run. Calls of one lambda share its registers, so a call of the
// same lambda from inside its body overwrites them.
EvalResult Closure::call(Env& env, std::vector<Value> args) const {
    const std::vector<ParamRegisterRef>& params = lambda_->params;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i >= params.size()) too_many_arguments(params.size(), i);
        params[i]->slot = std::move(args[i]);
    }
    // Drops the moved-from arguments before the body runs instead of after it returns.
    args.clear();
    return (*lambda_->body)(env);
}

EvalResult Closure::call_one(Env& env, Value arg) const {
    const std::vector<ParamRegisterRef>& params = lambda_->params;
    if (params.empty()) too_many_arguments(0, 0);
    params[0]->slot = std::move(arg);
    return (*lambda_->body)(env);
}

EvalResult Closure::call_two(Env& env, Value first, Value second) const {
    const std::vector<ParamRegisterRef>& params = lambda_->params;
    if (params.empty()) too_many_arguments(0, 0);
    params[0]->slot = std::move(first);
    // Checked only after the first argument is stored, so a one-parameter lambda is left in the
    // state call() would leave it in.
    if (params.size() < 2) too_many_arguments(params.size(), 1);
    params[1]->slot = std::move(second);
    return (*lambda_->body)(env);
}

// Walks the base instead of listing it, with the same bit order as subset_of, so index i gives the
// i-th subset the full expansion builds.
Value powerset_at_index(const ValueSet& base, std::uint64_t index) {
    ValueSet out;
    std::size_t j = 0;
    for (const Value& e : base) {
        if (j >= 64) break;
        if ((index >> j) & 1) out.insert(e);
        ++j;
    }
    return Value::set(std::move(out));
}

// Element j is ruled by bit j % 64 of word j / 64: element 70 by bit 6 of word 1. With no words
// the result is the empty set.
Value powerset_at_index_large(const ValueSet& base, std::span<const std::uint64_t> words) {
    ValueSet out;
    std::size_t j = 0;
    for (const Value& e : base) {
        const std::size_t w = j / 64;
        if (w >= words.size()) break;
        if ((words[w] >> (j % 64)) & 1) out.insert(e);
        ++j;
    }
    return Value::set(std::move(out));
}

Value permutation_at_index(const ValueSet& base, std::uint64_t index) {
    return permutation_of(listed(base), index);
}

} // namespace tavix::engine::runtime
