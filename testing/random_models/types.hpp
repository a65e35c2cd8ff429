#pragma once
// The shapes of the values a generated model holds, with the bounds that keep its state space
// finite and small: the IR has no types, so the generator keeps them to write only well-typed
// expressions (a value of the wrong kind is a panic, not a finding) and to bound every write.
#include "testing/random_models/random.hpp"

#include <string>
#include <vector>

namespace tavix::testing::random_models {

enum class Shape { Int, Bool, Text, Record, Tuple, Variant, Map, Set, List };

struct Type {
    Shape shape = Shape::Int;
    // Int: the values lie in [0, bound) where bound > 0 (any integer where 0); List: the most items.
    int bound = 0;
    bool total = true;              // Map: every key of its domain is present (else keys come and go)
    bool fixed = false;             // List: always `bound` items (a list indexed by process), else a queue
    std::vector<std::string> names; // Text: its texts; Record: the field names; Variant: the tags
    std::vector<Type> parts;        // Record: the fields; Tuple: the items; Variant: the payloads;
                                    // Map: {key, value}; Set, List: {element}
    friend bool operator==(const Type&, const Type&) = default;
};

Type int_type(int bound);
Type bool_type();
Type text_type(std::vector<std::string> texts);
Type record_type(std::vector<std::string> fields, std::vector<Type> types);
Type tuple_type(std::vector<Type> items);
Type variant_type(std::vector<std::string> tags, std::vector<Type> payloads);
Type map_type(Type key, Type value, bool total);
Type set_type(Type element);
Type list_type(Type element, int capacity, bool fixed);
// The payload of a variant without one: the empty tuple.
Type unit_type();

// An upper bound of how many values of the type a model can hold.
double domain_size(const Type& t);

// True where every value of `have` is a value `want` admits (an integer of a smaller bound, a
// subset of the texts, a shorter queue): what may be stored where `want` is held.
bool fits(const Type& have, const Type& want);

// Types whose values can be listed as a set expression (`to`, a set of texts, of Booleans): the
// domains of bindings and of map keys.
bool enumerable(const Type& t);

// A type drawn for a state variable, of at most `budget` values and mostly of more than a tenth
// of it (one always exists: Bool).
Type random_type(Random& rng, double budget);

// A readable form: Int<4>, {Int<3>}, [Rec{st: Text, n: Int<2>}; 2], ...
std::string describe(const Type& t);

} // namespace tavix::testing::random_models
