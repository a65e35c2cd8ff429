/*
 * Turns a value into its normal form, in which lazy sets such as intervals and power sets are
 * spelled out as explicit sets at any depth. `Value::normalize` first lets inline values through,
 * then, if the `normal_values` switch is on, asks a read-only walk whether there is anything to
 * change and gives back the same value if not. Otherwise it rebuilds the value from the inside out
 * by calling itself on the parts. An error from expanding a set ends the rebuild and is returned,
 * while a lambda ends it with a panic.
 */
#include "common/expected.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/fast_path_counts.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/value.hpp"
#include "engine/runtime/vector.hpp"

#include <span>

namespace tavix::engine::runtime {
namespace {

// Whether the value holds no lazy set form and no lambda at any depth: its normal form is then
// an equal value of the same shape, so the value itself is given (the same cell). With `Runs`
// (`word_run_keys`), a tuple's or list's one leaf is walked as a run of words, whose inline
// ones (integers, Booleans, the infinite sets) are normal without a call.
template <bool Runs> bool normal(const Value& v) {
    if (v.is_inline()) return true;
    switch (v.kind()) {
    case Kind::Int:
    case Kind::Bool:
    case Kind::Str:
    case Kind::InfiniteInt:
    case Kind::InfiniteNat:
        return true;
    case Kind::Set: {
        bool all = true;
        // The callback returns nothing, so it can't end the walk; once `all` is false the
        // remaining elements are visited but not descended into.
        v.elements().for_each([&all](const Value& e) { all = all && normal<Runs>(e); });
        return all;
    }
    case Kind::Tuple:
    case Kind::List: {
        if constexpr (Runs) {
            // An empty run gives no answer about the contents, so that case goes on to the general
            // walk below.
            if (const std::span<const Value> run = v.items().leaf(); !run.empty()) {
                for (const Value& e : run)
                    if (!e.is_inline() && !normal<Runs>(e)) return false;
                return true;
            }
        }
        bool all = true;
        v.items().for_each([&all](const Value& e) { all = all && normal<Runs>(e); });
        return all;
    }
    case Kind::Record: {
        bool all = true;
        v.fields().for_each([&all](const RecordMap::Entry& f) { all = all && normal<Runs>(f.value); });
        return all;
    }
    case Kind::Map: {
        bool all = true;
        v.entries().for_each(
            [&all](const ValueMap::Entry& e) { all = all && normal<Runs>(e.key) && normal<Runs>(e.value); });
        return all;
    }
    case Kind::Variant:
        return normal<Runs>(v.variant_payload().payload);
    // A lazy form counts as not normal whatever it holds: the interval 1..3 has to become {1, 2,
    // 3}. A lambda also answers false, which sends its holder to the rebuild, where the panic is
    // raised.
    case Kind::Interval:
    case Kind::CrossProduct:
    case Kind::PowerSet:
    case Kind::MapSet:
    case Kind::Permutations:
    case Kind::Lambda:
        break;
    }
    return false;
}

// `normal<true>`, with the walk of a tuple's or list's one leaf here rather than in a call.
[[gnu::always_inline]] inline bool normal_by_runs(const Value& v) {
    if (v.is_inline()) return true;
    const Kind k = v.kind();
    if (k == Kind::Tuple || k == Kind::List) {
        if (const std::span<const Value> run = v.items().leaf(); !run.empty()) {
            for (const Value& e : run)
                if (!e.is_inline() && !normal<true>(e)) return false;
            return true;
        }
    }
    return normal<true>(v);
}

[[nodiscard]] Outcome<ValueVector> normalize_items(const ValueVector& items) {
    ValueVector out;
    for (const Value& v : items) out.push_back(TAVIX_TRY(Value::normalize(v)));
    return out;
}

} // namespace

Outcome<Value> Value::normalize(Value value) {
    if (value.is_inline()) return value;
    const FastPaths& paths = fast_paths();
    if (paths.normal_values) {
        if (paths.word_run_keys ? normal_by_runs(value) : normal<false>(value)) {
            TAVIX_PATH_SERVED(normal_values);
            return value;
        }
        TAVIX_PATH_FELL_BACK(normal_values);
    }
    switch (value.kind()) {
    case Kind::Int:
    case Kind::Bool:
    case Kind::Str:
    case Kind::InfiniteInt:
    case Kind::InfiniteNat:
        return value;
    case Kind::Set:
    case Kind::Interval:
    case Kind::CrossProduct:
    case Kind::PowerSet:
    case Kind::MapSet:
    case Kind::Permutations: {
        // `elements` holds the expansion by itself, so the source can be let go before the second
        // set is built. Nothing after the reset may read `value`.
        const ValueSet elements = TAVIX_TRY(value.as_set());
        value = Value();
        ValueSet out;
        // Elements with different forms can meet here: the interval 1..2 and the set {1, 2} both
        // normalize to {1, 2}, which `out` then holds once.
        for (const Value& e : elements) out.insert(TAVIX_TRY(normalize(e)));
        return Value::set(std::move(out));
    }
    case Kind::Tuple:
        return Value::tuple(TAVIX_TRY(normalize_items(value.items())));
    case Kind::List:
        return Value::list(TAVIX_TRY(normalize_items(value.items())));
    case Kind::Record: {
        RecordMap out;
        for (const auto& f : value.fields()) out.insert(f.name, TAVIX_TRY(normalize(f.value)));
        return Value::record(std::move(out));
    }
    case Kind::Map: {
        ValueMap out;
        for (const auto& e : value.entries()) {
            // Keys are normalized as well as values, so a key written as the interval 1..2 is
            // stored as the set {1, 2}.
            Value key = TAVIX_TRY(normalize(e.key));
            Value val = TAVIX_TRY(normalize(e.value));
            out.insert(std::move(key), std::move(val));
        }
        return Value::map(std::move(out));
    }
    case Kind::Variant: {
        // `p` refers into `value`, so `value` must stay as it is until the new variant is made,
        // unlike the set case, which drops it early.
        const auto& p = value.variant_payload();
        return Value::variant(p.tag, TAVIX_TRY(normalize(p.payload)));
    }
    case Kind::Lambda:
        break;
    }
    panic("Cannot normalize lambda");
}

} // namespace tavix::engine::runtime
