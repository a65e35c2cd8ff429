#include "engine/runtime/cells.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/value.hpp"
#include "engine/runtime/vector.hpp"

namespace tavix::engine::runtime {

bool operator==(const Value& a0, const Value& b0) {
    const Value* a = &a0;
    const Value* b = &b0;
    // The last nested pair of a variant, power set, map set or permutation set continues here
    // rather than one call deeper.
    for (;;) {
        const Kind ka = a->kind();
        // The same word is the same value; only lambdas refuse to be compared at all.
        if (a->identical(*b) && ka != Kind::Lambda) return true;
        const Kind kb = b->kind();
        if (ka == kb) {
            switch (ka) {
            case Kind::Int:
                return a->int_value() == b->int_value();
            case Kind::Bool:
                return a->bool_value() == b->bool_value();
            case Kind::Str:
                return a->text() == b->text();
            case Kind::Set:
                return a->elements() == b->elements();
            case Kind::Tuple:
            case Kind::List:
                return a->items() == b->items();
            case Kind::Record: {
                // Two records that both keep their value hash (`cached_hashes`) and keep
                // different ones are different: a record keeps one only where it holds no lazy
                // set form, whose equal values of other forms hash differently.
                const auto kept = [](const Value* v) {
                    return reinterpret_cast<const detail::RecordPayload*>(v->word() + detail::kPayloadOffset)->hash;
                };
                const std::uint64_t ha = kept(a);
                const std::uint64_t hb = kept(b);
                if (ha != hb && ha != 0 && hb != 0) return false;
                return a->fields() == b->fields();
            }
            case Kind::Map:
                return a->entries() == b->entries();
            case Kind::Lambda:
                panic("Cannot compare lambdas");
            case Kind::Variant:
                if (a->variant_payload().tag != b->variant_payload().tag) return false;
                a = &a->variant_payload().payload;
                b = &b->variant_payload().payload;
                continue;
            case Kind::Interval:
                return a->low() == b->low() && a->high() == b->high();
            case Kind::CrossProduct: {
                const auto& ca = a->components();
                const auto& cb = b->components();
                if (ca.size() != cb.size()) return false;
                for (std::size_t i = 0; i < ca.size(); ++i)
                    if (!(ca[i] == cb[i])) return false;
                return true;
            }
            case Kind::PowerSet:
            case Kind::Permutations:
                a = &a->base();
                b = &b->base();
                continue;
            case Kind::MapSet:
                if (!(a->map_set_payload().domain == b->map_set_payload().domain)) return false;
                a = &a->map_set_payload().codomain;
                b = &b->map_set_payload().codomain;
                continue;
            case Kind::InfiniteInt:
            case Kind::InfiniteNat:
                return true;
            }
            return false;
        }
        if (is_infinite_set(ka) || is_infinite_set(kb)) return false;
        if (!is_finite_set_form(ka) || !is_finite_set_form(kb)) return false;
        // Two finite set forms of different kinds: compare what they denote.
        auto left = a->as_set();
        if (!left) panic("can't enumerate left set for equality check: " + left.error().debug());
        auto right = b->as_set();
        if (!right) panic("can't enumerate right set for equality check: " + right.error().debug());
        return *left == *right;
    }
}

} // namespace tavix::engine::runtime
