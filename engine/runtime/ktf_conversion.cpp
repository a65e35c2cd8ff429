/*
 * Translates runtime values into trace values and back. Going out, a recursion follows the value's
 * nesting and turns set forms, variants and infinite sets into the fewer shapes a trace has.
 * Coming back, a loop with its own stack walks the trace tree, collects converted parts in one
 * shared vector, and assembles a container once its last part is there. The helpers for the way
 * back agree on one numbering of a container's parts, so a change to one of them must be carried
 * into the others.
 */
#include "engine/runtime/ktf_conversion.hpp"

#include "engine/runtime/values.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tavix::engine::runtime {

namespace K = ktf::value;

ktf::value::Value to_ktf(const Value& v) {
    switch (v.kind()) {
    case Kind::Int:
        return K::Value::number(v.int_value());
    case Kind::Bool:
        return K::Value::boolean(v.bool_value());
    case Kind::Str:
        return K::Value::string(v.text().str());
    case Kind::Set:
    case Kind::Interval:
    case Kind::CrossProduct:
    case Kind::PowerSet:
    case Kind::MapSet:
    case Kind::Permutations: {
        auto elements = v.as_set();
        // Enumeration can fail, and there is no error result to hand back, so the failure ends in
        // a panic carrying the error's debug text.
        if (!elements) panic("can't convert value to set for KTF conversion: " + elements.error().debug());
        std::vector<K::Value> converted;
        converted.reserve(elements->size());
        for (const Value& e : *elements) converted.push_back(to_ktf(e));
        return K::Value::set(K::Set::of(std::move(converted)));
    }
    // An infinite set has no element list to write, so only a marker text goes out. try_from_ktf
    // yields nothing for such a marker, so these two do not survive a round trip.
    case Kind::InfiniteInt:
        return K::Value::unserializable("Int");
    case Kind::InfiniteNat:
        return K::Value::unserializable("Nat");
    case Kind::Tuple:
    case Kind::List: {
        std::vector<K::Value> converted;
        converted.reserve(v.items().size());
        for (const Value& e : v.items()) converted.push_back(to_ktf(e));
        return v.is(Kind::Tuple) ? K::Value::tuple(std::move(converted)) : K::Value::list(std::move(converted));
    }
    case Kind::Record: {
        std::vector<K::Record::Field> fields;
        fields.reserve(v.fields().size());
        for (const auto& f : v.fields()) fields.emplace_back(f.name.str(), to_ktf(f.value));
        return K::Value::record(K::Record::of(std::move(fields)));
    }
    case Kind::Map: {
        std::vector<K::Map::Entry> entries;
        entries.reserve(v.entries().size());
        // Different runtime keys can meet here: a variant tagged "A" with payload 1 and a record
        // with tag "A" and value 1 both convert to the same trace record.
        for (const auto& e : v.entries()) entries.emplace_back(to_ktf(e.key), to_ktf(e.value));
        // Of two keys that convert to one trace key, the one met first in map order stays.
        return K::Value::map(K::Map::of(std::move(entries), K::Map::Keep::First));
    }
    case Kind::Variant: {
        const VariantPayload& p = v.variant_payload();
        std::vector<K::Record::Field> fields;
        fields.emplace_back("tag", K::Value::string(p.tag.str()));
        fields.emplace_back("value", to_ktf(p.payload));
        return K::Value::record(K::Record::of(std::move(fields)));
    }
    case Kind::Lambda:
        panic("Cannot convert Lambda to KTF");
    }
    panic("Cannot convert Lambda to KTF"); // no other kind exists
}

namespace {

// How a trace record comes back.
enum class RecordShape { Plain, Unit, Variant };

// Decides by field count, names and the type of the tag. A lone tag "UNIT" is the unit, but a lone
// tag "A" stays a plain record; tag "UNIT" beside a value is a variant named UNIT; a numeric tag
// beside a value is plain. A runtime record that happens to have a text tag and a value therefore
// comes back as a variant.
RecordShape shape_of(const K::Record& r) {
    const auto& fields = r.fields();
    if (fields.size() == 1 && fields[0].first == "tag" && fields[0].second.is(K::Kind::String) &&
        fields[0].second.as_string() == "UNIT")
        return RecordShape::Unit;
    // Fields are in name order: "tag" before "value".
    if (fields.size() == 2 && fields[0].first == "tag" && fields[1].first == "value" &&
        fields[0].second.is(K::Kind::String))
        return RecordShape::Variant;
    return RecordShape::Plain;
}

// The parts of a container that are converted, in order: elements; map keys and values in
// turn; record field values (a variant's payload only, nothing of a unit).
std::size_t part_count(const K::Value& v) {
    // The count bounds the indexes given to part and is also the length of the span build
    // receives. A map of 3 entries counts 6 parts.
    switch (v.kind()) {
    case K::Kind::Map:
        return 2 * v.as_map().size();
    case K::Kind::Record:
        switch (shape_of(v.as_record())) {
        case RecordShape::Unit:
            return 0;
        case RecordShape::Variant:
            return 1;
        case RecordShape::Plain:
            return v.as_record().size();
        }
        return 0;
    default:
        return v.container_size();
    }
}

// Returns a reference into the trace tree, not a copy, because the caller keeps its address while
// it walks the child. For a map, index 5 is the value of entry 2 and index 4 its key.
const K::Value& part(const K::Value& v, std::size_t i) {
    switch (v.kind()) {
    case K::Kind::List:
        return v.as_list()[i];
    case K::Kind::Tuple:
        return v.as_tuple().elements[i];
    case K::Kind::Set:
        return v.as_set().elements()[i];
    case K::Kind::Map: {
        const auto& e = v.as_map().entries()[i / 2];
        return i % 2 == 0 ? e.first : e.second;
    }
    // Records land here. A variant's single part is field 1, since build reads the tag straight
    // from the trace record; a unit has no parts and never gets this far.
    default: {
        const auto& fields = v.as_record().fields();
        return shape_of(v.as_record()) == RecordShape::Variant ? fields[1].second : fields[i].second;
    }
    }
}

// A range test, so it depends on the container kinds lying together between List and Record in the
// trace enumeration.
bool is_container(const K::Value& v) {
    return v.kind() >= K::Kind::List && v.kind() <= K::Kind::Record;
}

std::optional<Value> convert_leaf(const K::Value& v) {
    switch (v.kind()) {
    case K::Kind::Bool:
        return Value::boolean(v.as_bool());
    case K::Kind::Number:
        return Value::integer(v.as_number());
    case K::Kind::String:
        return Value::str(Name(v.as_string()));
    case K::Kind::BigInt: {
        // The runtime integer has 64 bits; a larger number makes the conversion fail instead of
        // being cut down.
        auto n = v.as_bigint().to_i64();
        if (!n) return std::nullopt;
        return Value::integer(*n);
    }
    default:
        return std::nullopt; // Unserializable, whatever its text
    }
}

// Builds a container from its converted parts (moved out).
Value build(const K::Value& v, std::span<Value> parts) {
    switch (v.kind()) {
    case K::Kind::List:
    case K::Kind::Tuple: {
        ValueVector items;
        for (Value& p : parts) items.push_back(std::move(p));
        return v.is(K::Kind::List) ? Value::list(std::move(items)) : Value::tuple(std::move(items));
    }
    case K::Kind::Set: {
        // Parts that became equal merge: a Number 3 and a BigInt 3 both arrive as the integer 3
        // and leave one element.
        ValueSet elements;
        for (Value& p : parts) elements.insert(std::move(p));
        return Value::set(std::move(elements));
    }
    case K::Kind::Map: {
        // In the trace map's key order; a key equal to an earlier one replaces its value.
        ValueMap entries;
        // Keys sit at even positions and their values right after them. Testing i + 1 also copes
        // with an empty span, where size() - 1 would wrap around.
        for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
            entries.insert(std::move(parts[i]), std::move(parts[i + 1]));
        return Value::map(std::move(entries));
    }
    default: {
        const K::Record& r = v.as_record();
        switch (shape_of(r)) {
        case RecordShape::Unit:
            return Value::unit();
        case RecordShape::Variant:
            return Value::variant(Name(r.fields()[0].second.as_string()), std::move(parts[0]));
        case RecordShape::Plain:
            break;
        }
        RecordMap fields;
        // Part i came from field i for a plain record, so the names can be read back from the
        // trace record by the same index.
        for (std::size_t i = 0; i < parts.size(); ++i) fields.insert(Name(r.fields()[i].first), std::move(parts[i]));
        return Value::record(std::move(fields));
    }
    }
}

} // namespace

// The parameter is held by value, which keeps the whole tree alive while the frames point into it.
std::optional<Value> try_from_ktf(ktf::value::Value v) {
    if (!is_container(v)) return convert_leaf(v);
    // Post-order with a heap stack: trace values read from outside may nest deeply.
    struct Frame {
        const K::Value* node;
        // Index of the next part to visit; the frame is complete when it reaches count.
        std::size_t next;
        std::size_t count;
        // Where this container's parts start in done. On completion, done holds exactly count
        // values from here to its end.
        std::size_t base;
    };
    std::vector<Frame> frames{{&v, 0, part_count(v), 0}};
    std::vector<Value> done;
    for (;;) {
        Frame& f = frames.back();
        if (f.next < f.count) {
            // The index advances before the child is entered, so the parent resumes at the
            // following part. The child lies in the trace tree, so it stays valid when the push
            // below reallocates frames; f does not, and is not used after it.
            const K::Value& child = part(*f.node, f.next++);
            if (is_container(child)) {
                frames.push_back({&child, 0, part_count(child), done.size()});
                continue;
            }
            auto leaf = convert_leaf(child);
            // One part without a runtime form gives up the whole conversion, however deep it lies.
            if (!leaf) return std::nullopt;
            done.push_back(std::move(*leaf));
            continue;
        }
        const Frame finished = f;
        // For the list [1, [2, 3]], done grows to 1, 2, 3. The inner list has base 1 and count 2,
        // so it takes the last two and done becomes 1, [2, 3]; the outer list then takes both from
        // base 0. An empty container is built at once from an empty span.
        Value built = build(*finished.node, std::span<Value>(done.data() + finished.base, finished.count));
        // The used parts must go before the result is pushed, so that it lands in the slot its
        // parent expects.
        done.erase(done.begin() + static_cast<std::ptrdiff_t>(finished.base), done.end());
        frames.pop_back();
        if (frames.empty()) return built;
        done.push_back(std::move(built));
    }
}

} // namespace tavix::engine::runtime
