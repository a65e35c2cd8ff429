/*
 * Copies a value into a plain tree of kinds, numbers, text and parts, and builds an equal value
 * from such a tree. `to_portable` and `from_portable` mirror each other case by case: the order in
 * which one writes parts, names and numbers is the order in which the other reads them, so a
 * change to a layout has to be made in both. A lambda has no such form, and one found at any depth
 * makes the whole conversion give nothing.
 */
#include "engine/runtime/portable.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/vector.hpp"

namespace tavix::engine::runtime {

namespace {

// Appends only after the part has converted in full. On false the caller gives up its own
// half-filled node too, so no partial tree gets out.
bool add_part(PortableValue& into, const Value& v) {
    std::optional<PortableValue> p = to_portable(v);
    if (!p) return false;
    into.parts.push_back(std::move(*p));
    return true;
}

std::vector<Value> rebuilt(const std::vector<PortableValue>& parts) {
    std::vector<Value> out;
    out.reserve(parts.size());
    for (const PortableValue& p : parts) out.push_back(from_portable(p));
    return out;
}

} // namespace

std::optional<PortableValue> to_portable(const Value& v) {
    PortableValue out;
    out.kind = v.kind();
    // An inline value is its word, so the word is copied whole and no other field is filled.
    // `from_portable` takes a nonzero word as the sign of this case.
    if (v.is_inline()) {
        out.word = v.word();
        return out;
    }
    switch (out.kind) {
    // Integers held in a cell rather than in the word; they travel in `numbers`, and `word` isn't
    // set.
    case Kind::Int:
        out.numbers[0] = v.int_value();
        return out;
    case Kind::Str:
        out.text = v.text();
        return out;
    case Kind::Set:
        out.parts.reserve(v.elements().size());
        for (const Value& e : v.elements())
            if (!add_part(out, e)) return std::nullopt;
        return out;
    case Kind::Tuple:
    case Kind::List:
        out.parts.reserve(v.items().size());
        for (const Value& e : v.items())
            if (!add_part(out, e)) return std::nullopt;
        return out;
    case Kind::Record:
        out.parts.reserve(v.fields().size());
        for (const auto& f : v.fields()) {
            // `names[i]` goes with `parts[i]`; the two lists must grow in step, as the rebuild
            // pairs them by index.
            out.names.push_back(f.name);
            if (!add_part(out, f.value)) return std::nullopt;
        }
        return out;
    case Kind::Map:
        // Entries are flattened to key, value, key, value: {1: 5, 2: 6} becomes the parts 1, 5, 2,
        // 6, hence twice the size.
        out.parts.reserve(2 * v.entries().size());
        for (const auto& e : v.entries())
            if (!add_part(out, e.key) || !add_part(out, e.value)) return std::nullopt;
        return out;
    case Kind::Variant:
        out.text = v.variant_payload().tag;
        if (!add_part(out, v.variant_payload().payload)) return std::nullopt;
        return out;
    case Kind::Interval:
        out.numbers[0] = v.low();
        out.numbers[1] = v.high();
        return out;
    case Kind::CrossProduct:
        for (const Value& c : v.components())
            if (!add_part(out, c)) return std::nullopt;
        return out;
    case Kind::PowerSet:
    case Kind::Permutations:
        if (!add_part(out, v.base())) return std::nullopt;
        return out;
    case Kind::MapSet:
        // The domain is part 0 and the codomain part 1. Swapping them would still rebuild without
        // an error, but as a different map set.
        if (!add_part(out, v.map_set_payload().domain) || !add_part(out, v.map_set_payload().codomain))
            return std::nullopt;
        return out;
    case Kind::Lambda:
    case Kind::Bool:
    case Kind::InfiniteInt:
    case Kind::InfiniteNat:
        return std::nullopt; // lambdas; the others are always inline
    }
    return std::nullopt;
}

// Builds parts before the value that holds them, through the ordinary constructors, so the result
// gets cells of its own instead of sharing those of the source.
Value from_portable(const PortableValue& p) {
    if (p.word != 0) {
        switch (p.kind) {
        case Kind::Int:
            // The number sits above the three lowest bits of the word. The shift is done on the
            // signed type so that the sign is kept: for 5 the word is 40 plus the low bits, which
            // gives 5 again, and a negative number stays negative.
            return Value::integer(static_cast<std::int64_t>(p.word) >> 3);
        case Kind::Bool:
            return Value::boolean(p.word == Value::kTrueWord);
        case Kind::InfiniteInt:
            return Value::infinite_int();
        case Kind::InfiniteNat:
            return Value::infinite_nat();
        default:
            break;
        }
    }
    switch (p.kind) {
    case Kind::Int:
        return Value::integer(p.numbers[0]);
    case Kind::Str:
        return Value::str(p.text);
    case Kind::Set:
        return Value::set(ValueSet::of(rebuilt(p.parts)));
    case Kind::Tuple:
        return Value::tuple(ValueVector::of(rebuilt(p.parts)));
    case Kind::List:
        return Value::list(ValueVector::of(rebuilt(p.parts)));
    case Kind::Record: {
        std::vector<std::pair<Name, Value>> fields;
        fields.reserve(p.parts.size());
        // Needs at least as many names as parts, since `names[i]` isn't checked.
        for (std::size_t i = 0; i < p.parts.size(); ++i) fields.emplace_back(p.names[i], from_portable(p.parts[i]));
        return Value::record(RecordMap::of(std::move(fields)));
    }
    case Kind::Map: {
        std::vector<std::pair<Value, Value>> entries;
        entries.reserve(p.parts.size() / 2);
        // Steps over key and value together; testing `i + 1` keeps the read of the value within
        // the list.
        for (std::size_t i = 0; i + 1 < p.parts.size(); i += 2)
            entries.emplace_back(from_portable(p.parts[i]), from_portable(p.parts[i + 1]));
        return Value::map(ValueMap::of(std::move(entries)));
    }
    case Kind::Variant:
        // `at` throws std::out_of_range on a tree that lacks the part, where plain indexing would
        // be undefined.
        return Value::variant(p.text, from_portable(p.parts.at(0)));
    case Kind::Interval:
        return Value::interval(p.numbers[0], p.numbers[1]);
    case Kind::CrossProduct:
        return Value::cross_product(rebuilt(p.parts));
    case Kind::PowerSet:
        return Value::power_set(from_portable(p.parts.at(0)));
    case Kind::Permutations:
        return Value::permutations(from_portable(p.parts.at(0)));
    case Kind::MapSet:
        return Value::map_set(from_portable(p.parts.at(0)), from_portable(p.parts.at(1)));
    // Kinds with no form outside the word, such as lambdas, end here as a default value rather
    // than a panic.
    default:
        return Value();
    }
}

} // namespace tavix::engine::runtime
