#pragma once
// What the expression and action generators share: the names in scope with their types, the
// fresh names they hand out, and the model's style (how often it writes a form that can fail).
#include "testing/random_models/random.hpp"
#include "testing/random_models/types.hpp"

#include <string>
#include <vector>

namespace tavix::testing::random_models {

// A name an expression may use: a state variable, a definition, a bound name, or an operator
// with parameters (`params` their types, `type` its result).
struct Entry {
    std::string name;
    Type type;
    bool reads_state = false; // a state variable or a definition that reads one
    bool bound = false;       // a binding's, a lambda's or a let's name, preferred where it fits
    bool callable = false;
    std::vector<Type> params;
};

struct Scope {
    std::vector<Entry> entries;

    Scope with(Entry e) const {
        Scope out = *this;
        out.entries.push_back(std::move(e));
        return out;
    }
    Scope with_bound(const std::string& name, const Type& type) const {
        Entry e;
        e.name = name;
        e.type = type;
        e.bound = true;
        return with(std::move(e));
    }
};

// Fresh names: a prefix and a number, unique in the model.
class Names {
public:
    std::string fresh(const char* prefix) { return prefix + std::to_string(next_++); }

private:
    int next_ = 0;
};

struct Style {
    // Percent of the places that can fail (an absent key, the head of an empty queue, a zero
    // divisor, an index past the end, a variant without its case) where no guard is written,
    // while `unguarded` such places are left to write.
    int unsafe = 0;
    int unguarded = 0;
    // Percent of the plain actions that leave one kept variable unassigned.
    int unassigned = 0;
    // Whether a set's value may be a range (`to`), which is a value of a kind of its own.
    bool intervals = true;
};

} // namespace tavix::testing::random_models
