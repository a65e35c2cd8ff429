#pragma once
// The one value-hash procedure: the kind number as a machine word, then the payload. Any of
// the hashers in hashing.hpp (or another with write_usize/write_i64/write_u8/write_bytes) can
// be fed. Sets, maps and records are fed in their iteration order, which is canonical, so
// equal collections feed the same bytes.
#include "engine/runtime/collections.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/value.hpp"
#include "engine/runtime/vector.hpp"

namespace tavix::engine::runtime {

// A text as the feed writes it: its bytes, then the byte 0xff. A hasher that collects bytes
// may write them itself (`write_text`, the same bytes).
template <typename H> void feed_text(const Name& text, H& h) {
    if constexpr (requires { h.write_text(text); }) {
        h.write_text(text);
    } else {
        const std::string_view bytes = text.view();
        h.write_bytes(bytes.data(), bytes.size());
        h.write_u8(0xff);
    }
}

template <typename H> void hash_feed(const Value& value, H& h) {
    const Value* v = &value;
    // The last nested field of a variant, power set, map set or permutation set continues
    // here rather than one call deeper.
    for (;;) {
        const Kind k = v->kind();
        h.write_usize(kind_number(k));
        switch (k) {
        case Kind::Int:
            h.write_i64(v->int_value());
            return;
        case Kind::Bool:
            h.write_u8(v->bool_value() ? 1 : 0);
            return;
        case Kind::Str:
            feed_text(v->text(), h);
            return;
        case Kind::Set:
            v->elements().for_each([&h](const Value& e) { hash_feed(e, h); });
            return;
        case Kind::Tuple:
        case Kind::List:
            v->items().for_each([&h](const Value& e) { hash_feed(e, h); });
            return;
        case Kind::Record:
            v->fields().for_each([&h](const RecordMap::Entry& f) {
                feed_text(f.name, h);
                hash_feed(f.value, h);
            });
            return;
        case Kind::Map:
            v->entries().for_each([&h](const ValueMap::Entry& e) {
                hash_feed(e.key, h);
                hash_feed(e.value, h);
            });
            return;
        case Kind::Lambda:
            panic("Cannot hash lambda");
        case Kind::Variant: {
            const auto& p = v->variant_payload();
            feed_text(p.tag, h);
            v = &p.payload;
            continue;
        }
        case Kind::Interval:
            h.write_i64(v->low());
            h.write_i64(v->high());
            return;
        case Kind::CrossProduct:
            for (const Value& c : v->components()) hash_feed(c, h);
            return;
        case Kind::PowerSet:
        case Kind::Permutations:
            v = &v->base();
            continue;
        case Kind::MapSet:
            hash_feed(v->map_set_payload().domain, h);
            v = &v->map_set_payload().codomain;
            continue;
        case Kind::InfiniteInt:
        case Kind::InfiniteNat:
            return;
        }
        return;
    }
}

} // namespace tavix::engine::runtime
