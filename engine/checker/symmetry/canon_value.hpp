#pragma once
// Canonical values: the form of a runtime value in which renamings of symmetric elements can
// be applied, compared and hashed. A symmetric element becomes its (class, number) pair, sets
// and maps become sorted lists, and every part without a symmetric element stays the shared
// runtime value (never copied, never looked inside).
#include "engine/checker/symmetry/group.hpp"
#include "engine/ir/ir_name.hpp"
#include "engine/runtime/hash_feed.hpp"
#include "engine/runtime/value.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tavix::engine::checker::symmetry {

class CanonValue {
public:
    // Declaration order; the numbers are what hashing feeds.
    enum class Kind : std::uint8_t {
        Sym = 0,
        Plain = 1,
        List = 2,
        Tuple = 3,
        Record = 4,
        Set = 5,
        Map = 6,
        Variant = 7
    };

    static CanonValue sym(SymVal v);
    static CanonValue plain(runtime::Value v);

    Kind kind = Kind::Plain;
    SymVal sym_val;
    runtime::Value plain_value;
    ir::Name label;                // Variant
    std::vector<ir::Name> names;   // Record: field names, parallel to `items`
    std::vector<CanonValue> items; // List, Tuple, Set: elements; Record: values;
                                   // Map: key, value, key, value, ...; Variant: the payload

    std::size_t map_size() const noexcept { return items.size() / 2; }

    template <typename H> void hash(H& h) const {
        h.write_usize(static_cast<std::uint64_t>(kind));
        switch (kind) {
        case Kind::Sym:
            h.write_u8(sym_val.cls);
            h.write_u8(sym_val.id);
            return;
        case Kind::Plain:
            runtime::hash_feed(plain_value, h);
            return;
        case Kind::List:
        case Kind::Tuple:
        case Kind::Set:
            h.write_usize(items.size());
            for (const CanonValue& e : items) e.hash(h);
            return;
        case Kind::Record:
            h.write_usize(items.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                feed_text(h, names[i]);
                items[i].hash(h);
            }
            return;
        case Kind::Map:
            h.write_usize(map_size());
            for (const CanonValue& e : items) e.hash(h);
            return;
        case Kind::Variant:
            feed_text(h, label);
            items[0].hash(h);
            return;
        }
    }

private:
    template <typename H> static void feed_text(H& h, const ir::Name& text) {
        h.write_bytes(text.data(), text.size());
        h.write_u8(0xff);
    }
};

// Panics "sym sets are not supported for <form>" for the lazy set forms.
CanonValue from_value(const runtime::Value& value, const SymmetryReducer& reducer);

// The total order: by variant rank (Sym, Plain, Variant, Tuple, List, Record, Set, Map), then
// by content. Negative, zero or positive.
int cmp(const CanonValue& a, const CanonValue& b);
// The order no renaming inside a class can change.
int cmp_stable(const CanonValue& a, const CanonValue& b);

} // namespace tavix::engine::checker::symmetry
