/*
 * Turns JSON into trace values with a bottom-up walk: read_tree settles scalars through
 * read_scalar and containers through finish_array and finish_object, which see their children as
 * finished slots. Both read_value overloads end in that walk; a const document is first copied
 * into Content, because the walk empties what it reads. A child that fails does not stop the walk,
 * since its parent may still be readable without it, and outcome() turns a failure left at the
 * root into the error text.
 */
#include "engine/ktf/reader.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tavix::engine::ktf {

using json::Content;
using json::Json;
using json::Number;
using value::BigInt;
using value::Kind;
using value::Value;

namespace {

// The outcome of reading one JSON node as a value. An array of one decimal text reads as a
// BigInt, but a tagged member holding it ({"#tup":["5"]}) wants its elements: `text` keeps the
// element for that case.
struct Slot {
    // ArrayBigInt counts as read, so a list or record takes the slot's BigInt as it stands; code
    // that needs a real list or string tests for Read and so passes it over.
    enum class Outcome : std::uint8_t { Failed, Read, ArrayBigInt };
    Outcome outcome = Outcome::Failed;
    Value value;
    std::string text;

    bool read() const noexcept { return outcome != Outcome::Failed; }
    static Slot of(Value v) {
        Slot s;
        s.outcome = Outcome::Read;
        s.value = std::move(v);
        return s;
    }
};

using Outcome = Slot::Outcome;

bool is_container(const Content& c) noexcept {
    return c.seq() != nullptr || c.map() != nullptr;
}

Slot read_scalar(Content& c) {
    if (auto* b = std::get_if<bool>(&c.v)) return Slot::of(Value::boolean(*b));
    if (auto* n = std::get_if<Number>(&c.v)) {
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // 9223372036854775807 still reads; 9223372036854775808 fits the unsigned type but not the
        // signed one, so it falls through to the failure below.
        if (n->kind == Number::Kind::U64 && n->u <= kMax)
            return Slot::of(Value::number(static_cast<std::int64_t>(n->u)));
        if (n->kind == Number::Kind::I64) return Slot::of(Value::number(n->i));
        return {}; // fractions, exponents, -0, integers beyond 64 bits
    }
    if (auto* s = std::get_if<std::string>(&c.v)) return Slot::of(Value::string(std::move(*s)));
    return {}; // null
}

std::string& string_of(Value& v) {
    return *std::get_if<2>(&v.storage());
}

std::vector<Value>& list_of(Value& v) {
    return *std::get_if<4>(&v.storage());
}

Slot finish_array(std::span<Slot> items) {
    if (items.size() == 1 && items[0].outcome == Outcome::Read && items[0].value.is(Kind::String)) {
        // The text is moved out only after it has parsed. When it does not parse, as in ["abc"],
        // the item is intact and becomes the one element of a list.
        if (auto big = BigInt::parse_decimal(items[0].value.as_string())) {
            Slot s;
            s.outcome = Outcome::ArrayBigInt;
            s.text = std::move(string_of(items[0].value));
            s.value = Value::bigint(std::move(*big));
            return s;
        }
    }
    std::vector<Value> elements;
    elements.reserve(items.size());
    for (Slot& item : items) {
        // One unreadable element, such as the null in [1,null], fails the whole array; an empty
        // array reads as an empty list.
        if (!item.read()) return {};
        elements.push_back(std::move(item.value));
    }
    return Slot::of(Value::list(std::move(elements)));
}

// The elements of a tagged member that holds an array of values.
std::optional<std::vector<Value>> elements_of(Slot& s) {
    if (s.outcome == Outcome::ArrayBigInt) {
        std::vector<Value> one;
        one.push_back(Value::string(std::move(s.text)));
        return one;
    }
    if (s.outcome == Outcome::Read && s.value.is(Kind::List)) return std::move(list_of(s.value));
    return std::nullopt;
}

// Tries the shapes in order and moves from the slots only in a branch that returns, so a tag with
// an unfit value leaves the members whole for the next try: {"#tup":5} ends as a record with a
// member "#tup". The last shape is reached only when some member failed, as in
// {"#unserializable":"x","n":null}.
Slot finish_object(Content::Map& members, std::span<Slot> items) {
    // The member holding a tag, when the tag is given exactly once.
    auto tagged = [&](std::string_view tag) -> Slot* {
        Slot* found = nullptr;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].first != tag) continue;
            // A second match makes the tag count as absent, so the object can still become a
            // record.
            if (found != nullptr) return nullptr;
            found = &items[i];
        }
        return found;
    };
    auto holds_string = [](const Slot* s) {
        return s != nullptr && s->outcome == Outcome::Read && s->value.is(Kind::String);
    };

    if (Slot* s = tagged("#bigint"); holds_string(s)) {
        if (auto big = BigInt::parse_decimal(s->value.as_string())) return Slot::of(Value::bigint(std::move(*big)));
    }
    if (Slot* s = tagged("#tup")) {
        if (auto elements = elements_of(*s)) return Slot::of(Value::tuple(std::move(*elements)));
    }
    if (Slot* s = tagged("#set")) {
        if (auto elements = elements_of(*s)) return Slot::of(Value::set(value::Set::of(std::move(*elements))));
    }
    // {"#map":["5"]} is passed over here, its slot being ArrayBigInt, and becomes a record; an
    // empty array gives an empty map.
    if (Slot* s = tagged("#map"); s != nullptr && s->outcome == Outcome::Read && s->value.is(Kind::List)) {
        // A two-element array always reads as a List of two; nothing else does.
        auto& pairs = list_of(s->value);
        bool all_pairs = true;
        for (const Value& p : pairs) all_pairs = all_pairs && p.is(Kind::List) && p.as_list().size() == 2;
        if (all_pairs) {
            std::vector<value::Map::Entry> entries;
            entries.reserve(pairs.size());
            for (Value& p : pairs) {
                auto& kv = list_of(p);
                entries.emplace_back(std::move(kv[0]), std::move(kv[1]));
            }
            return Slot::of(Value::map(value::Map::of(std::move(entries), value::Map::Keep::Last)));
        }
    }
    bool all_read = true;
    for (const Slot& item : items) all_read = all_read && item.read();
    if (all_read) {
        std::vector<value::Record::Field> fields;
        fields.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            fields.emplace_back(std::move(members[i].first), std::move(items[i].value));
        return Slot::of(Value::record(value::Record::of(std::move(fields))));
    }
    if (Slot* s = tagged("#unserializable"); holds_string(s))
        return Slot::of(Value::unserializable(std::move(string_of(s->value))));
    return {};
}

// Post-order over the tree: every child's outcome is on `slots` when its parent settles. A
// settled node's children are released at once, so the content is taken apart as it is read.
Slot read_tree(Content& root) {
    if (!is_container(root)) return read_scalar(root);
    struct Frame {
        Content* node;
        std::size_t next;
        // Index in slots of the node's first child outcome. In [7,[1,2]] the inner array starts at
        // base 1, after the 7; its two outcomes are replaced by one list at index 1, leaving the
        // outer array the two it expects.
        std::size_t base;
    };
    std::vector<Frame> frames{{&root, 0, 0}};
    std::vector<Slot> slots;
    for (;;) {
        Frame& f = frames.back();
        Content& node = *f.node;
        auto* seq = node.seq() ? std::get_if<Content::Seq>(&node.v) : nullptr;
        auto* map = seq ? nullptr : std::get_if<Content::Map>(&node.v);
        const std::size_t count = seq ? seq->size() : map->size();
        if (f.next < count) {
            Content& child = seq ? (*seq)[f.next] : (*map)[f.next].second;
            // Counted before the push below, which may move the frames to new storage and leave f
            // dangling.
            ++f.next;
            if (is_container(child))
                frames.push_back({&child, 0, slots.size()});
            else
                slots.push_back(read_scalar(child));
            continue;
        }
        const std::size_t base = f.base;
        // Each child has pushed exactly one outcome by now, so the slots from base to the end are
        // the node's children in order. The span points into slots and must be used before the
        // erase.
        std::span<Slot> items(slots.data() + base, count);
        Slot done = seq ? finish_array(items) : finish_object(*map, items);
        slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(base), slots.end());
        if (seq)
            Content::Seq().swap(*seq);
        else
            Content::Map().swap(*map);
        frames.pop_back();
        if (frames.empty()) return done;
        slots.push_back(std::move(done));
    }
}

// A document node as parsed content, without recursion.
Content content_of(const Json& document) {
    struct Job {
        const Json* from;
        Content* to;
    };
    Content root;
    std::vector<Job> jobs{{&document, &root}};
    while (!jobs.empty()) {
        Job job = jobs.back();
        jobs.pop_back();
        const Json& j = *job.from;
        Content& c = *job.to;
        switch (j.type()) {
        case Json::value_t::boolean:
            c.v = j.get<bool>();
            break;
        case Json::value_t::number_unsigned:
            c.v = Number::of_u64(j.get<std::uint64_t>());
            break;
        case Json::value_t::number_integer:
            c.v = Number::of_i64(j.get<std::int64_t>());
            break;
        case Json::value_t::number_float:
            c.v = Number::of_f64(j.get<double>());
            break;
        case Json::value_t::string:
            c.v = j.get_ref<const std::string&>();
            break;
        case Json::value_t::array: {
            // The elements exist at full size before their addresses go into jobs, so the
            // addresses stay valid. Jobs are taken last first, but each has its own target, so the
            // order of elements is kept.
            auto& seq = c.v.emplace<Content::Seq>(j.size());
            for (std::size_t i = 0; i < j.size(); ++i) jobs.push_back({&j[i], &seq[i]});
            break;
        }
        case Json::value_t::object: {
            auto& map = c.v.emplace<Content::Map>();
            // Needed for correctness: jobs keep pointers to members already added, and growth
            // during the loop would leave them dangling.
            map.reserve(j.size());
            for (auto it = j.begin(); it != j.end(); ++it) {
                map.emplace_back(it.key(), Content{});
                jobs.push_back({&it.value(), &map.back().second});
            }
            break;
        }
        default:
            break; // null
        }
    }
    return root;
}

[[nodiscard]] Result<Value> outcome(Slot s) {
    if (!s.read()) return fail(std::string(kNoMatchingShape));
    return std::move(s.value);
}

} // namespace

// Nested containers are moved out to pending before their parent is freed, so a destructor meets
// just one level. For [[1],[2]] the outer list goes first, then the inner ones, last pushed first.
void release_content(Content& content) noexcept {
    std::vector<Content> pending;
    auto take = [&pending](Content& node) {
        if (auto* seq = std::get_if<Content::Seq>(&node.v)) {
            for (Content& e : *seq)
                if (is_container(e)) pending.push_back(std::move(e));
            Content::Seq().swap(*seq);
        } else if (auto* map = std::get_if<Content::Map>(&node.v)) {
            for (auto& member : *map)
                if (is_container(member.second)) pending.push_back(std::move(member.second));
            Content::Map().swap(*map);
        }
    };
    take(content);
    while (!pending.empty()) {
        Content node = std::move(pending.back());
        pending.pop_back();
        take(node);
    }
}

// On return the content holds no nested containers, failed read or not, so its own destructor does
// not recurse.
Result<Value> read_value(Content content) {
    return outcome(read_tree(content));
}

Result<Value> read_value(const Json& document) {
    Content content = content_of(document);
    return outcome(read_tree(content));
}

// Looks at one member and ignores the rest, so {"#unserializable":"x","n":1} gives x here, while
// read_value makes it a record.
Result<value::Unserializable> read_unserializable(const Json& document) {
    const Json* text = nullptr;
    if (document.is_object()) {
        auto it = document.find("#unserializable");
        if (it != document.end()) text = &*it;
    } else if (document.is_array() && document.size() == 1) {
        text = &document[0];
    }
    if (text == nullptr || !text->is_string()) return fail(std::string(kNoMatchingShape));
    return value::Unserializable{text->get<std::string>()};
}

} // namespace tavix::engine::ktf
