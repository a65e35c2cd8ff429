/*
 * Makes random expressions of a wanted type, as syntax trees over the names in a scope. of() sends
 * each shape to its own maker, which weighs literals, reads of the scope and compound forms, and
 * calls back into of() with less depth until a literal or a simple read is left. read() walks the
 * types of the entries for parts that fit, while literal() needs no scope. Operations that can
 * fail, such as head or division, get a test or an adjusted operand unless unsafe() holds. The
 * makers share one source of random draws and fresh names, so an added draw changes what follows.
 */
#include "testing/random_models/expressions.hpp"

#include <algorithm>

namespace tavix::testing::random_models {

namespace {

// A step from a value to one of its parts.
struct Part {
    // Field and Item know their index when the path is found; Get and Nth get a key or index only
    // when read() builds the expression.
    enum class Kind { Field, Item, Get, Nth, Head } kind;
    std::size_t index = 0; // Field, Item
};

// entry points into the scope that was walked, so a path must not outlive that scope. type is the
// type at the end of parts.
struct Path {
    const Entry* entry;
    std::vector<Part> parts;
    Type type;
};

// Every path of at most two parts from the entry's value.
void walk(const Entry& e, const Type& t, std::vector<Part>& parts, std::vector<Path>& out) {
    // parts is one stack shared by the whole walk: go() pops what it pushed, and each Path keeps a
    // copy. A map m to records with two plain fields gives four paths: m, a value of m, and each
    // of that value's fields. Sets and variants are not entered, as no single step here reads a
    // part of them.
    out.push_back(Path{&e, parts, t});
    if (parts.size() >= 2) return;
    auto go = [&](Part p, const Type& into) {
        parts.push_back(p);
        walk(e, into, parts, out);
        parts.pop_back();
    };
    switch (t.shape) {
    case Shape::Record:
        for (std::size_t i = 0; i < t.parts.size(); ++i) go(Part{Part::Kind::Field, i}, t.parts[i]);
        break;
    case Shape::Tuple:
        for (std::size_t i = 0; i < t.parts.size(); ++i) go(Part{Part::Kind::Item, i}, t.parts[i]);
        break;
    case Shape::Map:
        go(Part{Part::Kind::Get}, t.parts[1]);
        break;
    case Shape::List:
        go(Part{t.fixed ? Part::Kind::Nth : Part::Kind::Head}, t.parts[0]);
        break;
    default:
        break;
    }
}

// Lists each distinct type once, so a later draw is even over types however many names share one.
// The parts are visited too, so a map brings in its key and value types.
void collect(const Type& t, std::vector<Type>& out) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    for (const Type& p : t.parts) collect(p, out);
}

bool is_unit(const Type& t) {
    return t.shape == Shape::Tuple && t.parts.empty();
}

// The ite and boolean operators drawn as options get this flag. The ite nodes that guard a failing
// operation or a size limit do not, so the flag tells the two kinds apart.
Node cuttable(Node n) {
    n.value = true;
    return n;
}

} // namespace

// Only the drawn option runs, so the others draw no numbers and take no names. Options that
// dereference an optional rely on this: a weight of 0 keeps them from running when it is empty.
// Each list must hold a positive weight.
Node Exprs::pick(std::vector<Option> options) {
    std::vector<int> weights;
    for (const Option& o : options) weights.push_back(o.weight);
    return options[rng_.weighted(weights)].make();
}

std::vector<Type> Exprs::types_in_play(const Scope& s) const {
    std::vector<Type> out;
    for (const Entry& e : s.entries) {
        collect(e.type, out);
        for (const Type& p : e.params) collect(p, out);
    }
    return out;
}

std::optional<Type> Exprs::some_in_play(const Scope& s, Shape shape) {
    std::vector<Type> of_shape;
    for (const Type& t : types_in_play(s))
        if (t.shape == shape && !is_unit(t)) of_shape.push_back(t);
    if (of_shape.empty()) return std::nullopt;
    return rng_.pick(of_shape);
}

// Works for Int, Bool and Text; another shape would fall to the default and list its names as
// texts. An Int must be bounded: bound 3 gives 0 to 2, while 0 would give the empty range 0 to -1.
Node Exprs::domain(const Type& t) {
    switch (t.shape) {
    case Shape::Int:
        return app("to", {integer(0), integer(t.bound - 1)});
    case Shape::Bool:
        return app("Set", {boolean(false), boolean(true)});
    default: {
        std::vector<Node> texts;
        for (const std::string& s : t.names) texts.push_back(str(s));
        return app("Set", std::move(texts));
    }
    }
}

Node Exprs::literal(const Type& t) {
    switch (t.shape) {
    case Shape::Int:
        // A bound of 0 stands for an int without limit, drawn here from 0 to 3.
        return integer(rng_.below(t.bound > 0 ? t.bound : 4));
    case Shape::Bool:
        return boolean(rng_.chance(50));
    case Shape::Text:
        return str(rng_.pick(t.names));
    case Shape::Record: {
        std::vector<Node> args;
        for (std::size_t i = 0; i < t.parts.size(); ++i) {
            args.push_back(str(t.names[i]));
            args.push_back(literal(t.parts[i]));
        }
        return app("Rec", std::move(args));
    }
    case Shape::Tuple: {
        std::vector<Node> args;
        for (const Type& p : t.parts) args.push_back(literal(p));
        return app("Tup", std::move(args));
    }
    case Shape::Variant: {
        const std::size_t tag = static_cast<std::size_t>(rng_.below(static_cast<int>(t.names.size())));
        return app("variant", {str(t.names[tag]), literal(t.parts[tag])});
    }
    case Shape::Map: {
        if (t.total && rng_.chance(50)) {
            const std::string k = names_.fresh("e");
            // One literal is drawn for the whole map, so every key gets the same value.
            return app("mapBy", {domain(t.parts[0]), lambda({k}, literal(t.parts[1]))});
        }
        // Every key of the domain (a total map), or some of them.
        std::vector<Node> pairs;
        const int keys = t.parts[0].shape == Shape::Int ? t.parts[0].bound : static_cast<int>(t.parts[0].names.size());
        for (int k = 0; k < keys; ++k) {
            // A partial map keeps each key with a chance of 40 in 100, so it may come out empty.
            if (!t.total && !rng_.chance(40)) continue;
            Node key = t.parts[0].shape == Shape::Int ? integer(k) : str(t.parts[0].names[static_cast<std::size_t>(k)]);
            pairs.push_back(app("Tup", {std::move(key), literal(t.parts[1])}));
        }
        return app("Map", std::move(pairs));
    }
    case Shape::Set: {
        std::vector<Node> items;
        for (int n = rng_.below(3); n > 0; --n) items.push_back(literal(t.parts[0]));
        return app("Set", std::move(items));
    }
    case Shape::List: {
        std::vector<Node> items;
        // A fixed list is filled to its bound. A queue starts with none or one item: bound 3 gives
        // below(2), and bound 0 gives below(1), which leaves it empty.
        const int n = t.fixed ? t.bound : rng_.below(std::min(t.bound, 1) + 1);
        for (int i = 0; i < n; ++i) items.push_back(literal(t.parts[0]));
        return app("List", std::move(items));
    }
    }
    return boolean(false);
}

// Finds each path in scope whose type fits want, draws one, then builds the expression by
// following its parts. only limits the search to entries of that name. The result is empty when
// nothing fits.
std::optional<Node> Exprs::read(const Type& want, const Scope& s, int depth, const std::string* only) {
    std::vector<Path> paths;
    std::vector<int> weights;
    for (const Entry& e : s.entries) {
        if (only != nullptr && e.name != *only) continue;
        if (e.callable) {
            // Arguments cost a level of depth, so at depth 0 calls are not offered.
            if (depth > 0 && fits(e.type, want)) {
                paths.push_back(Path{&e, {}, e.type});
                weights.push_back(2);
            }
            continue;
        }
        std::vector<Path> from;
        std::vector<Part> parts;
        walk(e, e.type, parts, from);
        for (Path& p : from) {
            if (!fits(p.type, want)) continue;
            // A read through a key or a queue's head (guarded, so long) less often than a plain one.
            int through = 0;
            for (const Part& part : p.parts) through += part.kind == Part::Kind::Get || part.kind == Part::Kind::Head;
            // A bound name starts at 12 and another at 6. One key or head divides by 3 and two by
            // 5, so integer division gives 4 or 2 for a bound name and 2 or 1 for another, never
            // 0.
            weights.push_back((e.bound ? 12 : 6) / (1 + 2 * through));
            paths.push_back(std::move(p));
        }
    }
    if (paths.empty()) return std::nullopt;
    const Path& p = paths[rng_.weighted(weights)];
    const Entry& e = *p.entry;
    if (e.callable) {
        std::vector<Node> args;
        for (const Type& param : e.params) args.push_back(of(param, s, depth - 1));
        return app(e.name, std::move(args));
    }
    Node cur = name(e.name);
    // Follows cur: it is the type of what cur gives so far, so each case must use its names, bound
    // or parts before moving it on.
    const Type* t = &e.type;
    // At depth 0 the operand is a literal. of() at depth 0 may come back to read(), so using it
    // here could recurse without a limit.
    auto sub = [&](const Type& at) { return depth > 0 ? of(at, s, depth - 1) : literal(at); };
    for (const Part& part : p.parts) {
        switch (part.kind) {
        case Part::Kind::Field:
            cur = app("field", {std::move(cur), str(t->names[part.index])});
            t = &t->parts[part.index];
            break;
        case Part::Kind::Item:
            cur = app("item", {std::move(cur), integer(static_cast<std::int64_t>(part.index) + 1)});
            t = &t->parts[part.index];
            break;
        case Part::Kind::Get: {
            Node key = sub(t->parts[0]);
            if (t->total || unsafe()) {
                cur = app("get", {std::move(cur), std::move(key)});
            } else {
                // cur and the key are copied into both the test and the read, so the two look at
                // the same map and key; a missing key gives a literal of the value type instead.
                Node present = app("contains", {app("keys", {cur}), key});
                Node got = app("get", {cur, std::move(key)});
                cur = app("ite", {std::move(present), std::move(got), literal(t->parts[1])});
            }
            t = &t->parts[1];
            break;
        }
        case Part::Kind::Nth:
            // A fixed list has exactly bound items, so an index of this type needs no test.
            cur = app("nth", {std::move(cur), sub(int_type(t->bound))});
            t = &t->parts[0];
            break;
        case Part::Kind::Head:
            if (unsafe()) {
                cur = app("head", {std::move(cur)});
            } else {
                Node some = app("igt", {app("length", {cur}), integer(0)});
                Node head = app("head", {cur});
                cur = app("ite", {std::move(some), std::move(head), literal(t->parts[0])});
            }
            t = &t->parts[0];
            break;
        }
    }
    return cur;
}

Node Exprs::of(const Type& t, const Scope& s, int depth) {
    if (depth <= 0) {
        if (rng_.chance(60))
            if (auto r = read(t, s, 0)) return *r;
        return literal(t);
    }
    switch (t.shape) {
    case Shape::Int:
        return t.bound > 0 ? bounded_int(t, s, depth) : count(s, depth);
    case Shape::Bool:
        return truth(s, depth);
    case Shape::Text:
        return text(t, s, depth);
    case Shape::Record:
        return record(t, s, depth);
    case Shape::Tuple:
        return tuple(t, s, depth);
    case Shape::Variant:
        return variant(t, s, depth);
    case Shape::Map:
        return map(t, s, depth);
    case Shape::Set:
        return set(t, s, depth);
    case Shape::List:
        return list(t, s, depth);
    }
    return literal(t);
}

Node Exprs::with_let(const Type& want, const Scope& s, int depth) {
    std::vector<Type> play = types_in_play(s);
    play.push_back(int_type(0));
    const Type bound = rng_.pick(play);
    const std::string l = names_.fresh("l");
    // Made in the outer scope and in a statement of its own: the value cannot name l, and its
    // draws come before the body's.
    Node value = of(bound, s, depth - 1);
    Node body = of(want, s.with_bound(l, bound), depth - 1);
    return let(l, OpQualifier::Val, std::move(value), std::move(body));
}

std::optional<Node> Exprs::match(const Type& want, const Scope& s, int depth) {
    std::optional<Type> v = some_in_play(s, Shape::Variant);
    if (!v) return std::nullopt;
    Node subject = of(*v, s, depth - 1);
    std::vector<Node> args{std::move(subject)};
    // Every tag, or some of them and a default; an unguarded match may leave a tag out.
    const bool some = rng_.chance(30);
    // Of tags A, B and C, some leaves out C. It is then caught by the default case, or by nothing
    // where unsafe() holds. unsafe() is asked only if some was drawn.
    const bool leaves_out = some && unsafe();
    for (std::size_t i = 0; i < v->names.size(); ++i) {
        if (some && i + 1 == v->names.size()) break;
        const std::string p = names_.fresh("e");
        args.push_back(str(v->names[i]));
        const Scope inner = is_unit(v->parts[i]) ? s : s.with_bound(p, v->parts[i]);
        args.push_back(lambda({p}, of(want, inner, depth - 1)));
    }
    if (some && !leaves_out) {
        args.push_back(str("_"));
        args.push_back(lambda({names_.fresh("e")}, of(want, s, depth - 1)));
    }
    return app("matchVariant", std::move(args));
}

// The read is made before the draw, so its random numbers and fresh names are spent even when
// another option wins. With a read the weights add to 14, so it is taken 6 times in 14.
Node Exprs::bounded_int(const Type& t, const Scope& s, int depth) {
    std::optional<Node> r = read(t, s, depth);
    return pick({
        {3, [&] { return literal(t); }},
        {r ? 6 : 0, [&] { return *r; }},
        {2,
         [&] {
             // The remainder brings the count below the bound: 7 with bound 4 gives 3.
             return app("imod", {count(s, depth - 1), integer(t.bound)});
         }},
        {1,
         [&] {
             return cuttable(app("ite", {truth(s, depth - 1), of(t, s, depth - 1), of(t, s, depth - 1)}));
         }},
        {1, [&] { return match(t, s, depth).value_or(literal(t)); }},
        {1, [&] { return with_let(t, s, depth); }},
    });
}

// Prefers an int found in e, the element bound by the fold, so that the sum depends on it; where e
// holds none, some other count stands in.
Node Exprs::int_of(const std::string& e, const Scope& s, int depth) {
    if (auto r = read(int_type(0), s, depth, &e)) return *r;
    return count(s, depth - 1);
}

// Makes an int without a bound. Subtraction and negation are offered only with either_sign, which
// is passed on through sums and branches but not into products, quotients or remainders.
Node Exprs::count(const Scope& s, int depth, bool either_sign) {
    if (depth <= 0) {
        if (rng_.chance(60))
            if (auto r = read(int_type(0), s, 0)) return *r;
        return integer(rng_.below(4));
    }
    std::optional<Node> r = read(int_type(0), s, depth);
    std::optional<Type> set_t = some_in_play(s, Shape::Set);
    std::optional<Type> list_t = some_in_play(s, Shape::List);
    const int d = depth - 1;
    auto sum_over = [&](const char* fold, Node over, const Type& element) {
        const std::string acc = names_.fresh("e");
        const std::string e = names_.fresh("e");
        // Only the element enters the scope. The accumulator appears once, in the sum, so the step
        // just adds, and a fold over a set does not depend on the order of its elements.
        const Scope inner = s.with_bound(e, element);
        Node step = app("iadd", {name(acc), int_of(e, inner, d)});
        return app(fold, {std::move(over), integer(0), lambda({acc, e}, std::move(step))});
    };
    return pick({
        {2, [&] { return integer(rng_.below(4)); }},
        {r ? 10 : 0, [&] { return *r; }},
        {2,
         [&] {
             return app("iadd", {count(s, d, either_sign), count(s, d, either_sign)});
         }},
        {either_sign ? 2 : 0,
         [&] {
             return app("isub", {count(s, d, true), count(s, d, true)});
         }},
        {either_sign ? 1 : 0, [&] { return app("iuminus", {count(s, d, true)}); }},
        {1,
         [&] {
             return app("imul", {count(s, d), integer(rng_.below(3))});
         }},
        {set_t ? 3 : 1, [&] { return app("size", {set_t ? of(*set_t, s, d) : choice_set(s, d).first}); }},
        {list_t ? 2 : 0, [&] { return app("length", {of(*list_t, s, d)}); }},
        {set_t ? 1 : 0, [&] { return sum_over("fold", of(*set_t, s, d), set_t->parts[0]); }},
        {list_t ? 1 : 0, [&] { return sum_over("foldl", of(*list_t, s, d), list_t->parts[0]); }},
        {1,
         [&] {
             // Adding 1 turns a divisor of 0 into 1.
             Node divisor = unsafe() ? count(s, d) : app("iadd", {count(s, d), integer(1)});
             return app("idiv", {count(s, d), std::move(divisor)});
         }},
        {1,
         [&] {
             // A literal from 1 to 3 cannot be 0.
             Node divisor = unsafe() ? count(s, d) : integer(rng_.between(1, 3));
             return app("imod", {count(s, d), std::move(divisor)});
         }},
        {1,
         [&] {
             return cuttable(app("ite", {truth(s, d), count(s, d, either_sign), count(s, d, either_sign)}));
         }},
        {1, [&] { return match(int_type(0), s, depth).value_or(integer(1)); }},
        {1, [&] { return with_let(int_type(0), s, depth); }},
    });
}

Node Exprs::truth(const Scope& s, int depth) {
    if (depth <= 0) {
        if (rng_.chance(50))
            if (auto r = read(bool_type(), s, 0)) return *r;
        return app(rng_.pick(std::vector<std::string>{"ilt", "ilte", "eq", "neq"}), {count(s, 0), count(s, 0)});
    }
    const int d = depth - 1;
    std::optional<Node> r = read(bool_type(), s, depth);
    std::vector<Type> play = types_in_play(s);
    std::optional<Type> set_t = some_in_play(s, Shape::Set);
    std::optional<Type> text_t = some_in_play(s, Shape::Text);
    static const std::vector<std::string> kCompare = {"ilt", "ilte", "igt", "igte", "eq", "neq"};
    return pick({
        {1, [&] { return boolean(rng_.chance(50)); }},
        {r ? 5 : 0, [&] { return *r; }},
        {4,
         [&] {
             // Negative operands are allowed because only the truth value leaves the comparison.
             return app(rng_.pick(kCompare), {count(s, d, true), count(s, d, true)});
         }},
        {play.empty() ? 0 : 3,
         [&] {
             const Type t = rng_.pick(play);
             // Both sides are made for the same type, so the comparison is well typed whatever was
             // picked.
             return app(rng_.chance(70) ? "eq" : "neq", {of(t, s, d), of(t, s, d)});
         }},
        {1, [&] { return cuttable(app("not", {truth(s, d)})); }},
        {2,
         [&] {
             return cuttable(app(rng_.chance(50) ? "and" : "or", {truth(s, d), truth(s, d)}));
         }},
        {1,
         [&] {
             return cuttable(app(rng_.chance(50) ? "implies" : "iff", {truth(s, d), truth(s, d)}));
         }},
        {set_t ? 3 : 1,
         [&] {
             // With no set in play, a set of small ints is made up: a draw of 3 gives elements 0
             // to 2.
             const Type t = set_t ? *set_t : set_type(int_type(rng_.between(2, 4)));
             Node over = of(t, s, d);
             Node element = of(t.parts[0], s, d);
             if (rng_.chance(50)) return app("contains", {std::move(over), std::move(element)});
             return app("in", {std::move(element), std::move(over)});
         }},
        {set_t ? 1 : 0,
         [&] {
             return app("subseteq", {of(*set_t, s, d), of(*set_t, s, d)});
         }},
        {2,
         [&] {
             // choice_set() gives the element type with the set, which lets the body bind e at the
             // right type.
             auto [over, element] = choice_set(s, d);
             const std::string e = names_.fresh("e");
             return app(rng_.chance(50) ? "forall" : "exists",
                        {std::move(over), lambda({e}, truth(s.with_bound(e, element), d))});
         }},
        {text_t ? 2 : 0,
         [&] {
             return app(rng_.chance(75) ? "eq" : "neq", {of(*text_t, s, d), str(rng_.pick(text_t->names))});
         }},
        {1,
         [&] {
             return cuttable(app("ite", {truth(s, d), truth(s, d), truth(s, d)}));
         }},
        {1, [&] { return match(bool_type(), s, depth).value_or(boolean(true)); }},
        {1, [&] { return with_let(bool_type(), s, depth); }},
    });
}

Node Exprs::text(const Type& t, const Scope& s, int depth) {
    std::optional<Node> r = read(t, s, depth);
    return pick({
        {3, [&] { return literal(t); }},
        {r ? 6 : 0, [&] { return *r; }},
        {1,
         [&] {
             return cuttable(app("ite", {truth(s, depth - 1), of(t, s, depth - 1), of(t, s, depth - 1)}));
         }},
        {1, [&] { return match(t, s, depth).value_or(literal(t)); }},
    });
}

Node Exprs::record(const Type& t, const Scope& s, int depth) {
    std::optional<Node> r = read(t, s, depth);
    const int d = depth - 1;
    return pick({
        {2,
         [&] {
             std::vector<Node> args;
             for (std::size_t i = 0; i < t.parts.size(); ++i) {
                 args.push_back(str(t.names[i]));
                 args.push_back(of(t.parts[i], s, d));
             }
             return app("Rec", std::move(args));
         }},
        {r ? 6 : 0, [&] { return *r; }},
        {3,
         [&] {
             const std::size_t f = static_cast<std::size_t>(rng_.below(static_cast<int>(t.parts.size())));
             return app("with", {of(t, s, d), str(t.names[f]), of(t.parts[f], s, d)});
         }},
        {1,
         [&] {
             return cuttable(app("ite", {truth(s, d), of(t, s, d), of(t, s, d)}));
         }},
    });
}

Node Exprs::tuple(const Type& t, const Scope& s, int depth) {
    std::optional<Node> r = read(t, s, depth);
    const int d = depth - 1;
    return pick({
        {2,
         [&] {
             std::vector<Node> args;
             for (const Type& p : t.parts) args.push_back(of(p, s, d));
             return app("Tup", std::move(args));
         }},
        {r ? 6 : 0, [&] { return *r; }},
        {1,
         [&] {
             return cuttable(app("ite", {truth(s, d), of(t, s, d), of(t, s, d)}));
         }},
    });
}

Node Exprs::variant(const Type& t, const Scope& s, int depth) {
    std::optional<Node> r = read(t, s, depth);
    const int d = depth - 1;
    return pick({
        {3,
         [&] {
             // The tag is drawn first, since it decides which type the payload must have.
             const std::size_t tag = static_cast<std::size_t>(rng_.below(static_cast<int>(t.names.size())));
             return app("variant", {str(t.names[tag]), of(t.parts[tag], s, d)});
         }},
        {r ? 6 : 0, [&] { return *r; }},
        {1,
         [&] {
             return cuttable(app("ite", {truth(s, d), of(t, s, d), of(t, s, d)}));
         }},
        {1, [&] { return match(t, s, depth).value_or(literal(t)); }},
    });
}

Node Exprs::map(const Type& t, const Scope& s, int depth) {
    std::optional<Node> r = read(t, s, depth);
    const int d = depth - 1;
    const Type& key = t.parts[0];
    const Type& value = t.parts[1];
    // The map read again as the rebuilt map's entries: mapBy(keys, k -> get(m, k)).
    auto rebuilt = [&](Node m, Node keys) {
        // The lambda reads m again, so both callers make the map once and derive the keys from
        // that same tree. Keys from elsewhere could be missing in m, and get would fail.
        const std::string k = names_.fresh("e");
        return app("mapBy", {std::move(keys), lambda({k}, app("get", {std::move(m), name(k)}))});
    };
    return pick({
        {t.total ? 2 : 1,
         [&] {
             if (!t.total) return literal(t);
             // A total map covers its whole domain, with each value free to depend on its key k.
             const std::string k = names_.fresh("e");
             return app("mapBy", {domain(key), lambda({k}, of(value, s.with_bound(k, key), d))});
         }},
        {r ? 6 : 0, [&] { return *r; }},
        {t.total ? 3 : 0,
         [&] {
             return app("set", {of(t, s, d), of(key, s, d), of(value, s, d)});
         }},
        {t.total ? 2 : 0,
         [&] {
             const std::string old = names_.fresh("e");
             return app("setBy", {of(t, s, d), of(key, s, d), lambda({old}, of(value, s.with_bound(old, value), d))});
         }},
        {t.total ? 1 : 3,
         [&] {
             // put may add a key, which is how a partial map grows; in a total map it replaces a
             // value.
             return app("put", {of(t, s, d), of(key, s, d), of(value, s, d)});
         }},
        {t.total ? 0 : 2,
         [&] {
             Node m = of(t, s, d);
             Node keys = app("exclude", {app("keys", {m}), app("Set", {of(key, s, d)})});
             return rebuilt(m, std::move(keys));
         }},
        {t.total ? 0 : 1,
         [&] {
             Node m = of(t, s, d);
             const std::string k = names_.fresh("e");
             Node keys = app("filter", {app("keys", {m}), lambda({k}, truth(s.with_bound(k, key), d))});
             return rebuilt(m, std::move(keys));
         }},
        {t.total ? 0 : 1,
         [&] {
             Node m = of(t, s, d);
             Node k = of(key, s, d);
             Node changed = app("set", {m, k, of(value, s, d)});
             if (unsafe()) return changed;
             // A missing key gives back m, the same tree the set would have changed.
             return app("ite", {app("contains", {app("keys", {m}), k}), std::move(changed), m});
         }},
        {1,
         [&] {
             return cuttable(app("ite", {truth(s, d), of(t, s, d), of(t, s, d)}));
         }},
    });
}

Node Exprs::set(const Type& t, const Scope& s, int depth) {
    std::optional<Node> r = read(t, s, depth);
    const int d = depth - 1;
    const Type& element = t.parts[0];
    std::optional<Type> other = some_in_play(s, Shape::Set);
    std::optional<Type> list_t = some_in_play(s, Shape::List);
    // A map in play whose keys are elements of this set.
    std::optional<Type> keyed;
    // The loop runs to the end, so of several maps that fit the last one is used.
    for (const Type& p : types_in_play(s))
        if (p.shape == Shape::Map && fits(p.parts[0], element)) keyed = p;
    return pick({
        {2, [&] { return literal(t); }},
        {r ? 6 : 0, [&] { return *r; }},
        {3,
         [&] {
             return app("union", {of(t, s, d), app("Set", {of(element, s, d)})});
         }},
        {2,
         [&] {
             return app("exclude", {of(t, s, d), app("Set", {of(element, s, d)})});
         }},
        {2,
         [&] {
             const std::string e = names_.fresh("e");
             return app("filter", {of(t, s, d), lambda({e}, truth(s.with_bound(e, element), d))});
         }},
        {1,
         [&] {
             return app(rng_.chance(50) ? "union" : "intersect", {of(t, s, d), of(t, s, d)});
         }},
        {other ? 1 : 0,
         [&] {
             const std::string x = names_.fresh("e");
             // Elements of another set are turned into elements of this type; equal results merge,
             // so the image may be smaller.
             return app("map", {of(*other, s, d), lambda({x}, of(element, s.with_bound(x, other->parts[0]), d))});
         }},
        {keyed ? 1 : 0, [&] { return app("keys", {of(*keyed, s, d)}); }},
        {style_.intervals && element.shape == Shape::Int && element.bound > 0 ? 1 : 0, [&] { return domain(element); }},
        {list_t ? 1 : 0,
         [&] {
             const std::string acc = names_.fresh("e");
             const std::string e = names_.fresh("e");
             const Scope inner = s.with_bound(e, list_t->parts[0]);
             // acc stays out of the scope, so the element cannot read the set built so far; the
             // step only adds to it.
             Node add = app("union", {name(acc), app("Set", {of(element, inner, d)})});
             return app("foldl", {of(*list_t, s, d), app("Set", {}), lambda({acc, e}, std::move(add))});
         }},
        {1,
         [&] {
             return cuttable(app("ite", {truth(s, d), of(t, s, d), of(t, s, d)}));
         }},
    });
}

Node Exprs::list(const Type& t, const Scope& s, int depth) {
    std::optional<Node> r = read(t, s, depth);
    const int d = depth - 1;
    const Type& element = t.parts[0];
    // The forms that change the length are left out for a fixed list; replacing an item keeps it
    // at bound.
    if (t.fixed) {
        return pick({
            {2, [&] { return literal(t); }},
            {r ? 6 : 0, [&] { return *r; }},
            {3,
             [&] {
                 return app("replaceAt", {of(t, s, d), of(int_type(t.bound), s, d), of(element, s, d)});
             }},
            {1,
             [&] {
                 return cuttable(app("ite", {truth(s, d), of(t, s, d), of(t, s, d)}));
             }},
        });
    }
    auto length = [](const Node& q) { return app("length", {q}); };
    return pick({
        {2, [&] { return literal(t); }},
        {r ? 6 : 0, [&] { return *r; }},
        {3,
         [&] {
             Node q = of(t, s, d);
             // q is made once and used three times, so the test measures the same queue that
             // grows. With bound 2, a queue of two comes back unchanged.
             return app("ite", {app("ilt", {length(q), integer(t.bound)}), app("append", {q, of(element, s, d)}), q});
         }},
        {2,
         [&] {
             Node q = of(t, s, d);
             if (unsafe()) return app("tail", {std::move(q)});
             return app("ite", {app("igt", {length(q), integer(0)}), app("tail", {q}), q});
         }},
        {1,
         [&] {
             const std::string e = names_.fresh("e");
             return app("select", {of(t, s, d), lambda({e}, truth(s.with_bound(e, element), d))});
         }},
        {1,
         [&] {
             // The queue without its newest item.
             Node q = of(t, s, d);
             // For three items the slice runs from 0 to 2 and drops the third; for an empty queue
             // the end would be -1, hence the test below.
             Node last = app("isub", {length(q), integer(1)});
             if (unsafe()) return app("slice", {q, integer(0), std::move(last)});
             return app("ite",
                        {app("igt", {length(q), integer(0)}), app("slice", {q, integer(0), std::move(last)}), q});
         }},
        {1,
         [&] {
             Node q = of(t, s, d);
             Node more = of(t, s, d);
             // Two queues within the bound can exceed it together: with bound 3, lengths 2 and 2
             // add to 4, so q alone is given.
             Node fits_in = app("ilte", {app("iadd", {length(q), length(more)}), integer(t.bound)});
             return app("ite", {std::move(fits_in), app("concat", {q, more}), q});
         }},
        {1,
         [&] {
             return cuttable(app("ite", {truth(s, d), of(t, s, d), of(t, s, d)}));
         }},
    });
}

// Gives a set to choose from, with the type of its elements, for quantifiers and nondeterministic
// choices. The set may be empty, as a filter or a set from the state can be.
std::pair<Node, Type> Exprs::choice_set(const Scope& s, int depth) {
    std::optional<Type> set_t = some_in_play(s, Shape::Set);
    std::optional<Type> map_t = some_in_play(s, Shape::Map);
    std::optional<Type> list_t = some_in_play(s, Shape::List);
    std::pair<Node, Type> out{boolean(false), bool_type()};
    const int d = std::max(depth - 1, 0);
    switch (rng_.weighted({4, 1, set_t ? 4 : 0, map_t ? 2 : 0, list_t ? 1 : 0, 1})) {
    case 0: {
        // Mostly the ids the state is indexed by: a map's keys, a set's elements, a list's places.
        std::vector<Type> ids;
        for (const Type& p : types_in_play(s)) {
            // A type goes in once for each use, so an id range that indexes both a map and a set
            // is twice as likely.
            if (p.shape == Shape::Map && p.parts[0].shape == Shape::Int) ids.push_back(p.parts[0]);
            if (p.shape == Shape::Set && p.parts[0].shape == Shape::Int) ids.push_back(p.parts[0]);
            if (p.shape == Shape::List && p.fixed) ids.push_back(int_type(p.bound));
        }
        // An id type is taken 80 times in 100 where one exists; otherwise a new range of 2 to 4
        // ints is used.
        const Type t = !ids.empty() && rng_.chance(80) ? rng_.pick(ids) : int_type(rng_.between(2, 4));
        out = {domain(t), t};
        break;
    }
    case 1: {
        const Type t = text_type({"idle", "busy", "done"});
        out = {domain(t), t};
        break;
    }
    case 2:
        out = {of(*set_t, s, d), set_t->parts[0]};
        break;
    case 3:
        out = {app("keys", {of(*map_t, s, d)}), map_t->parts[0]};
        break;
    case 4:
        // A bound of 0 would read as an int without limit, so the type gets at least 1.
        out = {app("indices", {of(*list_t, s, d)}), int_type(std::max(list_t->bound, 1))};
        break;
    default: {
        const Type t = int_type(rng_.between(2, 4));
        const std::string e = names_.fresh("e");
        // The filter may read names in the scope, so the set can differ from state to state and
        // may be empty.
        out = {app("filter", {domain(t), lambda({e}, truth(s.with_bound(e, t), d))}), t};
        break;
    }
    }
    return out;
}

} // namespace tavix::testing::random_models
