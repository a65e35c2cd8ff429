/*
 * Builds the types of generated models, estimates how many values each has, decides when a value
 * of one type may stand where another is wanted, and draws random types. A random type comes from
 * a weighted choice of shapes whose parts are drawn by smaller helpers. Its estimated size is then
 * held against the caller's budget, and unsuitable draws are thrown away and repeated. Composite
 * types keep their component types in one list, so the position of a part carries its meaning.
 */
#include "testing/random_models/types.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavix::testing::random_models {

// A positive bound is the number of values, and 0 stands for an Int without a bound.
Type int_type(int bound) {
    Type t;
    t.shape = Shape::Int;
    t.bound = bound;
    return t;
}
Type bool_type() {
    Type t;
    t.shape = Shape::Bool;
    return t;
}
Type text_type(std::vector<std::string> texts) {
    Type t;
    t.shape = Shape::Text;
    t.names = std::move(texts);
    return t;
}
// The two lists run in parallel: fields[i] has type types[i]. Variants pair tags and payloads the
// same way.
Type record_type(std::vector<std::string> fields, std::vector<Type> types) {
    Type t;
    t.shape = Shape::Record;
    t.names = std::move(fields);
    t.parts = std::move(types);
    return t;
}
Type tuple_type(std::vector<Type> items) {
    Type t;
    t.shape = Shape::Tuple;
    t.parts = std::move(items);
    return t;
}
Type variant_type(std::vector<std::string> tags, std::vector<Type> payloads) {
    Type t;
    t.shape = Shape::Variant;
    t.names = std::move(tags);
    t.parts = std::move(payloads);
    return t;
}
// The key is always part 0 and the value part 1. The size, fitting and printing code below index
// them so.
Type map_type(Type key, Type value, bool total) {
    Type t;
    t.shape = Shape::Map;
    t.total = total;
    t.parts = {std::move(key), std::move(value)};
    return t;
}
Type set_type(Type element) {
    Type t;
    t.shape = Shape::Set;
    t.parts = {std::move(element)};
    return t;
}
// The bound is the greatest length, or the exact length when the list is fixed.
Type list_type(Type element, int capacity, bool fixed) {
    Type t;
    t.shape = Shape::List;
    t.bound = capacity;
    t.fixed = fixed;
    t.parts = {std::move(element)};
    return t;
}
// The empty tuple has exactly one value, so a variant's tag without data adds 1 to its size.
Type unit_type() {
    return tuple_type({});
}

// An estimate in floating point, because the powers below soon pass what an integer can hold.
double domain_size(const Type& t) {
    switch (t.shape) {
    case Shape::Int:
        return t.bound > 0 ? t.bound : 1e12;
    case Shape::Bool:
        return 2;
    case Shape::Text:
        return static_cast<double>(t.names.size());
    case Shape::Record:
    case Shape::Tuple: {
        // A product over the parts, starting at 1: a pair of Bool and Int<3> has 2 * 3 = 6 values.
        double n = 1;
        for (const Type& p : t.parts) n *= domain_size(p);
        return n;
    }
    case Shape::Variant: {
        // A sum, since a value carries one tag at a time: a unit payload and an Int<3> give 1 + 3
        // = 4.
        double n = 0;
        for (const Type& p : t.parts) n += domain_size(p);
        return n;
    }
    case Shape::Map: {
        const double keys = domain_size(t.parts[0]);
        // Each key chooses its value independently, and a partial map adds the choice of being
        // absent. From Int<3> to Bool that is 2^3 = 8 total maps but 3^3 = 27 partial ones.
        return std::pow(domain_size(t.parts[1]) + (t.total ? 0 : 1), keys);
    }
    case Shape::Set:
        // The capped exponent keeps a set of unbounded integers at 2^60 instead of overflowing to
        // infinity.
        return std::pow(2.0, std::min(domain_size(t.parts[0]), 60.0));
    case Shape::List: {
        const double e = domain_size(t.parts[0]);
        if (t.fixed) return std::pow(e, t.bound);
        double n = 0;
        // Adds up each length from empty to full: for Bool up to 2 items, 1 + 2 + 4 = 7. A fixed
        // list of 2 has only the 4.
        for (int i = 0; i <= t.bound; ++i) n += std::pow(e, i);
        return n;
    }
    }
    return 1e12;
}

// Asks whether any value of `have` may be used where `want` is expected. It is not symmetric, so
// the order of the arguments matters.
bool fits(const Type& have, const Type& want) {
    if (have.shape != want.shape) return false;
    switch (want.shape) {
    case Shape::Int:
        // Int<3> fits Int<5> but not the reverse, and an unbounded Int fits only an unbounded one.
        return want.bound == 0 || (have.bound > 0 && have.bound <= want.bound);
    case Shape::Bool:
        return true;
    case Shape::Text:
        for (const std::string& s : have.names)
            if (std::find(want.names.begin(), want.names.end(), s) == want.names.end()) return false;
        return true;
    case Shape::Record:
    case Shape::Tuple:
    case Shape::Variant:
        // Names must agree in order as well as in content, so a variant with fewer tags does not
        // fit a wider one.
        if (have.names != want.names || have.parts.size() != want.parts.size()) return false;
        for (std::size_t i = 0; i < want.parts.size(); ++i)
            if (!fits(have.parts[i], want.parts[i])) return false;
        return true;
    case Shape::Map:
        // Keys must be the same type, not merely fit. A total map may serve as a partial one, but
        // a partial map may lack a key that a total one promises.
        return have.parts[0] == want.parts[0] && fits(have.parts[1], want.parts[1]) && (have.total || !want.total);
    case Shape::Set:
        return fits(have.parts[0], want.parts[0]);
    case Shape::List:
        // Fixed and growing lists never fit each other, even with equal bounds. Between growing
        // ones, the smaller capacity fits the larger.
        if (want.fixed) return have.fixed && have.bound == want.bound && fits(have.parts[0], want.parts[0]);
        return !have.fixed && have.bound <= want.bound && fits(have.parts[0], want.parts[0]);
    }
    return false;
}

// Composite types are left out even when they have few values.
bool enumerable(const Type& t) {
    return (t.shape == Shape::Int && t.bound > 0) || t.shape == Shape::Text || t.shape == Shape::Bool;
}

namespace {

const std::vector<std::string> kTexts = {"idle", "busy", "done", "wait", "ok", "fail"};
const std::vector<std::string> kFields = {"st", "n", "ok", "who", "data", "seq"};
const std::vector<std::string> kTags = {"None", "Some", "Busy", "Done"};

// Picks without replacement, so the names are distinct, and keeps the order drawn. If the pool
// runs out first, the result is shorter than asked.
std::vector<std::string> some_of(Random& rng, const std::vector<std::string>& from, int lo, int hi) {
    std::vector<std::string> pool = from;
    const int n = rng.between(lo, hi);
    std::vector<std::string> out;
    for (int i = 0; i < n && !pool.empty(); ++i) {
        const std::size_t at = static_cast<std::size_t>(rng.below(static_cast<int>(pool.size())));
        out.push_back(pool[at]);
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return out;
}

Type scalar(Random& rng) {
    switch (rng.below(4)) {
    case 0:
    case 1:
        return int_type(rng.between(2, 5));
    case 2:
        return bool_type();
    default:
        return text_type(some_of(rng, kTexts, 2, 3));
    }
}

// A key or a set's element: ids 0..n-1 mostly, else texts.
Type key(Random& rng) {
    if (rng.chance(70)) return int_type(rng.between(2, 4));
    return text_type(some_of(rng, kTexts, 2, 3));
}

Type record(Random& rng, int fields) {
    std::vector<std::string> names = some_of(rng, kFields, fields, fields);
    std::vector<Type> types;
    // Sized by the names actually drawn, so that both lists stay equally long.
    for (std::size_t i = 0; i < names.size(); ++i) types.push_back(scalar(rng));
    return record_type(std::move(names), std::move(types));
}

// A small element of a set or a queue: a scalar, a record or a pair.
Type element(Random& rng) {
    switch (rng.below(4)) {
    case 0:
        return record(rng, 2);
    case 1:
        return tuple_type({key(rng), scalar(rng)});
    default:
        return scalar(rng);
    }
}

Type variant(Random& rng) {
    std::vector<std::string> tags = some_of(rng, kTags, 2, 3);
    std::vector<Type> payloads;
    for (std::size_t i = 0; i < tags.size(); ++i)
        payloads.push_back(rng.chance(40) ? unit_type() : rng.chance(70) ? int_type(rng.between(2, 3)) : scalar(rng));
    return variant_type(std::move(tags), std::move(payloads));
}

Type draw(Random& rng) {
    // Weights match the cases by position, and the ninth falls to default. They add up to 84, so a
    // set, with 12, comes up about once in seven draws.
    switch (rng.weighted({14, 6, 6, 10, 4, 6, 12, 12, 14})) {
    case 0:
        return scalar(rng);
    case 1:
        return int_type(rng.between(3, 6));
    case 2:
        return tuple_type({scalar(rng), scalar(rng)});
    case 3:
        return record(rng, rng.between(2, 3));
    case 4:
        return variant(rng);
    case 5:
        return map_type(key(rng), rng.chance(70) ? scalar(rng) : record(rng, 2), rng.chance(60));
    case 6:
        return map_type(key(rng), scalar(rng), rng.chance(60));
    case 7:
        return set_type(rng.chance(60) ? key(rng) : element(rng));
    default:
        return list_type(element(rng), rng.between(2, 3), rng.chance(25));
    }
}

} // namespace

// Looks for a type that uses at least a tenth of the budget without passing it. With a budget of
// 100, a size of 243 is skipped, 27 is returned, and 8 is usually only remembered. After 30 draws
// the largest remembered type is returned, or Bool if there is none, whatever the budget.
Type random_type(Random& rng, double budget) {
    Type small = bool_type();
    for (int tries = 0; tries < 30; ++tries) {
        Type t = draw(rng);
        const double n = domain_size(t);
        if (n > budget) continue;
        // The occasional early return lets small types through too.
        if (n * 10 >= budget || rng.chance(10)) return t;
        if (domain_size(small) < n) small = std::move(t);
    }
    return small;
}

// Calls itself for the parts, so nested types print in full, as in Rec{n: Int<3>, ok: Bool}.
std::string describe(const Type& t) {
    auto list = [](const std::vector<Type>& parts, const std::vector<std::string>& names) {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) out += ", ";
            // A tuple passes no names, so its parts print without labels.
            if (i < names.size()) out += names[i] + ": ";
            out += describe(parts[i]);
        }
        return out;
    };
    switch (t.shape) {
    case Shape::Int:
        return t.bound > 0 ? "Int<" + std::to_string(t.bound) + ">" : "Int";
    case Shape::Bool:
        return "Bool";
    case Shape::Text: {
        std::string out = "Text<";
        for (std::size_t i = 0; i < t.names.size(); ++i) out += (i ? "|" : "") + t.names[i];
        return out + ">";
    }
    case Shape::Record:
        return "Rec{" + list(t.parts, t.names) + "}";
    case Shape::Tuple:
        return "(" + list(t.parts, {}) + ")";
    case Shape::Variant:
        return "Variant{" + list(t.parts, t.names) + "}";
    case Shape::Map:
        return std::string(t.total ? "Map" : "PartialMap") + "[" + describe(t.parts[0]) + " -> " +
               describe(t.parts[1]) + "]";
    case Shape::Set:
        return "{" + describe(t.parts[0]) + "}";
    case Shape::List:
        return "[" + describe(t.parts[0]) + (t.fixed ? "; exactly " : "; up to ") + std::to_string(t.bound) + "]";
    }
    return "?";
}

} // namespace tavix::testing::random_models
