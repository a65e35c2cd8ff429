/*
 * Learns what kinds of values each variable of a state holds and builds from that the layout that
 * puts them in words. Values are merged into one tree per variable, and the tree is then turned
 * into layout nodes; a breadth-first run of the initial and step expressions can supply the
 * states. When a later value does not fit, the variable's nodes are turned back into such a tree,
 * the value is merged in, and a new layout comes with a map from old word offsets to new ones.
 * Texts and elements are interned in the layout family and element lists are shared by reference,
 * so ids and positions keep their meaning from one layout to the next.
 */
#include "engine/slots/inference.hpp"

#include "engine/evaluator/interpreter.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/hash_feed.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/vector.hpp"

#include <algorithm>
#include <bit>
#include <deque>
#include <unordered_set>

namespace tavix::engine::slots {

// What the values at one place of a variable's tree showed: the narrowest node that holds
// them all. A layout's node is described by one (`describe`) so that a widening learns from it
// and the value that did not fit.
struct Learner::Seen {
    // `Nothing` and `General` are the two ends: a place leaves `Nothing` at its first value, and
    // `General` takes in whatever comes after and is not left again. Between them a place keeps
    // its kind or falls to `General`.
    enum class What : std::uint8_t { Nothing, Int, Bool, Text, Variant, Set, Record, Tuple, Map, List, General };
    What what = What::Nothing;
    // `Variant`: each tag's payload; `Record`: the fields; `Tuple`: the items; `Map`: the value;
    // `List`: the item.
    std::vector<std::shared_ptr<Seen>> parts;
    // `Record`: text ids, in the record's iteration order; `Variant`: the tags, first met first
    std::vector<std::uint32_t> fields;
    ElementListRef list;        // `Set`, `Map`
    std::uint32_t longest = 0;  // `List`: the most items seen
    std::uint32_t largest = 0;  // `Set`: 1 + the largest element id seen
    std::uint32_t capacity = 0; // the capacity of the node it describes (a widening never shrinks one)
    bool absent = false;        // a variable's: seen without a value
};

namespace {

using Seen = Learner::Seen;
using What = Seen::What;
using runtime::Kind;

std::shared_ptr<Seen> fresh() {
    return std::make_shared<Seen>();
}

// How many times what was seen grew (a new kind, element, key or length): the pre-pass stops
// once the states it meets show nothing new for a while.
struct Growth {
    // Read only as zero or not, so one change may be counted more than once on its way up through
    // the calls.
    std::uint64_t n = 0;
};

// Drops all that is known below this place. `absent` stays, since it tells of the variable and not
// of its value, and `Learner::layout` still reads it. Resetting `list` lets go of this reference
// only: a layout that shares the list keeps it.
void to_general(Seen& s) {
    s.what = What::General;
    s.parts.clear();
    s.fields.clear();
    s.list.reset();
}

// Kinds without a node of their own, a lambda for one, come out as `General`.
What what_of(Kind k) {
    switch (k) {
    case Kind::Int:
        return What::Int;
    case Kind::Bool:
        return What::Bool;
    case Kind::Str:
        return What::Text;
    case Kind::Variant:
        return What::Variant;
    case Kind::Set:
        return What::Set;
    case Kind::Record:
        return What::Record;
    case Kind::Tuple:
        return What::Tuple;
    case Kind::Map:
        return What::Map;
    case Kind::List:
        return What::List;
    default:
        return What::General;
    }
}

// Adds an element to a list; false when it cannot be one (no id left, or it collides).
void to_general(Seen& s, Growth& grew) {
    ++grew.n;
    to_general(s);
}

// Interns the element in the family, then gives it a position in this list. False means that the
// caller has to fall back to `General`: no id was to be had, or the list reports a collision. The
// interned id stays in the family even then. An element already in the list succeeds without
// counting as growth.
bool add_element(LayoutFamily& family, ElementList& list, const Value& e, std::uint32_t& id, Growth& grew) {
    const std::optional<std::uint32_t> got = family.elements.intern(e);
    if (!got) return false;
    id = *got;
    const ElementList::Added added = list.add(family.elements, *got);
    if (added == ElementList::Added::New) ++grew.n;
    return added != ElementList::Added::Collides;
}

// Merges one value into what was seen at a place, going down into its parts. The first value sets
// the kind and makes the empty parts, then goes on into the second switch like later ones, so its
// contents are learnt by the same code. A value of another kind turns the place `General`.
void observe(LayoutFamily& family, Seen& s, const Value& v, Growth& grew) {
    if (s.what == What::General) return;
    const What w = what_of(v.kind());
    if (s.what == What::Nothing) {
        ++grew.n;
        s.what = w;
        switch (w) {
        case What::Map:
        case What::List:
            // One part stands for all the values of a map, or all the items of a list. While only
            // empty ones are met it stays `Nothing`, and is built as `Unseen`.
            s.parts = {fresh()};
            break;
        case What::Set:
            break;
        case What::Record: {
            // The fields in the record's iteration order; two names sharing the low 32 bits of
            // their placed hash would iterate in the order they were added.
            std::vector<std::uint32_t> lows;
            bool clash = false;
            v.fields().for_each([&](const runtime::RecordMap::Entry& f) {
                const std::optional<std::uint32_t> t = family.texts.intern(f.name);
                const auto low =
                    static_cast<std::uint32_t>(runtime::collection_hash(runtime::name_hash(f.name.view())));
                if (!t || std::find(lows.begin(), lows.end(), low) != lows.end()) clash = true;
                lows.push_back(low);
                // Without a text id `fields` falls behind `parts`, but `clash` is set then, and
                // `to_general` clears both before an index is used.
                if (t) s.fields.push_back(*t);
                s.parts.push_back(fresh());
            });
            if (clash) return to_general(s, grew);
            break;
        }
        case What::Tuple:
            for (std::size_t i = 0; i < v.items().size(); ++i) s.parts.push_back(fresh());
            break;
        default:
            break;
        }
        if (w == What::Set || w == What::Map) s.list = std::make_shared<ElementList>();
    }
    // For a first value the kinds are equal by now, so this catches only a later value of a
    // different kind, such as an integer where a text was seen.
    if (w != s.what) {
        ++grew.n;
        return to_general(s, grew);
    }
    switch (s.what) {
    case What::Text: {
        // A text that is new to the family counts as growth, though the node stays the same. One
        // interned before, as by `texts_of`, does not.
        const std::uint32_t known = family.texts.size();
        if (!family.texts.intern(v)) to_general(s, grew);
        if (family.texts.size() != known) ++grew.n;
        return;
    }
    case What::Variant: {
        // A region per tag, each of its own payload's shape.
        const runtime::VariantPayload& p = v.variant_payload();
        const std::uint32_t known = family.texts.size();
        const std::optional<std::uint32_t> tag = family.texts.intern(p.tag);
        if (!tag) return to_general(s, grew);
        if (family.texts.size() != known) ++grew.n;
        auto at = std::find(s.fields.begin(), s.fields.end(), *tag);
        if (at == s.fields.end()) {
            ++grew.n;
            s.fields.push_back(*tag);
            s.parts.push_back(fresh());
            // The `push_back` may have moved the vector's storage, so the iterator is taken again
            // before its distance is used as the index into `parts`.
            at = s.fields.end() - 1;
        }
        observe(family, *s.parts[static_cast<std::size_t>(at - s.fields.begin())], p.payload, grew);
        return;
    }
    case What::Set: {
        bool fits = true;
        v.elements().for_each([&](const Value& e) {
            std::uint32_t id = 0;
            // `for_each` goes on to the end, so once an element has failed the rest are passed
            // over by this flag. The change to `General` waits until after the loop because it
            // resets the list the loop is using.
            if (!fits || !add_element(family, *s.list, e, id, grew)) {
                fits = false;
                return;
            }
            s.largest = std::max(s.largest, id + 1);
        });
        if (!fits) {
            ++grew.n;
            to_general(s, grew);
        }
        return;
    }
    case What::Record: {
        const runtime::RecordMap& fields = v.fields();
        // The same number of fields, with each known name found below, means the very same names.
        // A record with a field more, less or renamed makes the place `General`.
        if (fields.size() != s.fields.size()) return to_general(s, grew);
        for (std::size_t i = 0; i < s.fields.size(); ++i) {
            const Value* f = fields.find(family.texts.value(s.fields[i]).text().view());
            if (f == nullptr) return to_general(s, grew);
            observe(family, *s.parts[i], *f, grew);
        }
        return;
    }
    case What::Tuple: {
        const runtime::ValueVector& items = v.items();
        if (items.size() != s.parts.size()) return to_general(s, grew);
        std::size_t i = 0;
        for (const Value& item : items) observe(family, *s.parts[i++], item, grew);
        return;
    }
    case What::Map: {
        bool fits = true;
        v.entries().for_each([&](const runtime::ValueMap::Entry& e) {
            std::uint32_t id = 0;
            // The key comes first: the value is merged only when its key has a position in the
            // list. The values of all keys share `parts[0]`, so values of two kinds under
            // different keys make that part `General`, not the map.
            if (!fits || !add_element(family, *s.list, e.key, id, grew)) {
                fits = false;
                return;
            }
            observe(family, *s.parts[0], e.value, grew);
        });
        if (!fits) {
            ++grew.n;
            to_general(s, grew);
        }
        return;
    }
    case What::List: {
        const runtime::ValueVector& items = v.items();
        if (items.size() > s.longest) {
            ++grew.n;
            s.longest = static_cast<std::uint32_t>(items.size());
        }
        for (const Value& item : items) observe(family, *s.parts[0], item, grew);
        return;
    }
    default:
        return;
    }
}

// At least 2, so a list's first items leave some room: 1 gives 2, 5 gives 8.
std::uint32_t power_of_two_at_least(std::uint32_t n) {
    return std::bit_ceil(std::max<std::uint32_t>(n, 2));
}

// The node of what was seen, appended to `nodes` with its children.
NodeId build(const Seen& s, std::vector<Node>& nodes) {
    // The node is appended before its children, so a parent's id is lower than theirs. The
    // recursion may move `nodes` in memory, which is why the children are gathered apart and
    // stored through `nodes[id]` afterwards, not through a reference.
    Node n;
    switch (s.what) {
    case What::Int:
        n.kind = NodeKind::Int;
        break;
    case What::Bool:
        n.kind = NodeKind::Bool;
        break;
    case What::Text:
        n.kind = NodeKind::Text;
        break;
    case What::Variant:
        n.kind = NodeKind::Variant;
        n.fields = s.fields;
        break;
    // With id 70 the largest seen, `largest` is 71 and the capacity (71 + 63) / 64 * 64 = 128. A
    // set seen only empty still gets 64.
    case What::Set:
        n.kind = NodeKind::Set;
        // Masks by 64 bits: the largest id seen, or the capacity the node had.
        n.capacity = std::max<std::uint32_t>(s.capacity, (std::max<std::uint32_t>(s.largest, 1) + 63) / 64 * 64);
        n.list = s.list;
        break;
    case What::Record:
        n.kind = NodeKind::Record;
        n.fields = s.fields;
        break;
    case What::Tuple:
        n.kind = NodeKind::Tuple;
        break;
    // A map first built takes just the number of its keys: 3 keys with no capacity before give 3.
    // In a widening, a 5th key on a capacity of 4 gives max(5, 8) = 8, so that keys coming one by
    // one do not each make a new layout.
    case What::Map: {
        n.kind = NodeKind::Map;
        const auto keys = static_cast<std::uint32_t>(s.list->ids.size());
        // A key past the capacity the node had doubles it.
        n.capacity = keys <= s.capacity ? s.capacity : std::max(keys, s.capacity * 2);
        n.list = s.list;
        break;
    }
    // Lists seen only empty keep capacity 0. With 5 items the most seen and no capacity before it
    // is 8; a 9th item on that 8 gives max(16, 16) = 16.
    case What::List:
        n.kind = NodeKind::List;
        n.capacity = s.longest <= s.capacity ? s.capacity : std::max(power_of_two_at_least(s.longest), s.capacity * 2);
        break;
    case What::Nothing:
        // No value has reached it: the first one widens it.
        n.kind = NodeKind::Unseen;
        break;
    case What::General:
        n.kind = NodeKind::General;
        break;
    }
    const auto id = static_cast<NodeId>(nodes.size());
    nodes.push_back(std::move(n));
    std::vector<NodeId> children;
    for (const std::shared_ptr<Seen>& p : s.parts) children.push_back(build(*p, nodes));
    nodes[id].children = std::move(children);
    return id;
}

// What a layout's node holds, as seen.
std::shared_ptr<Seen> describe(const Layout& layout, NodeId id) {
    const Node& n = layout.node(id);
    auto s = fresh();
    switch (n.kind) {
    case NodeKind::Int:
        s->what = What::Int;
        break;
    case NodeKind::Bool:
        s->what = What::Bool;
        break;
    case NodeKind::Text:
        s->what = What::Text;
        break;
    case NodeKind::Variant:
        s->what = What::Variant;
        s->fields = n.fields;
        break;
    case NodeKind::Set:
        s->what = What::Set;
        // The list is shared, not copied: an element merged in after this is added to the list of
        // the described layout too. Positions already given stay as they are.
        s->list = n.list;
        s->capacity = n.capacity;
        for (const std::uint32_t e : n.list->ids) s->largest = std::max(s->largest, e + 1);
        break;
    case NodeKind::Record:
        s->what = What::Record;
        s->fields = n.fields;
        break;
    case NodeKind::Tuple:
        s->what = What::Tuple;
        break;
    case NodeKind::Map:
        s->what = What::Map;
        s->list = n.list;
        s->capacity = n.capacity;
        break;
    // `longest` stays 0 here, so `build` keeps the old capacity unless the value merged in is a
    // longer list.
    case NodeKind::List:
        s->what = What::List;
        s->capacity = n.capacity;
        break;
    case NodeKind::General:
        s->what = What::General;
        break;
    // Left as `Nothing`, so the value that did not fit is taken like a first one.
    case NodeKind::Unseen:
        break;
    }
    for (const NodeId c : n.children) s->parts.push_back(describe(layout, c));
    return s;
}

// Whether two nodes (of two layouts) take the same words with the same meaning.
bool same_words(const Layout& a, NodeId x, const Layout& b, NodeId y) {
    const Node& m = a.node(x);
    const Node& n = b.node(y);
    // The element lists are not compared. A key added within the capacity changes no offset, and
    // `widen` counts on nodes that differ by that alone being found the same.
    if (m.kind != n.kind || m.capacity != n.capacity || m.children.size() != n.children.size() || m.fields != n.fields)
        return false;
    for (std::size_t i = 0; i < m.children.size(); ++i)
        if (!same_words(a, m.children[i], b, n.children[i])) return false;
    return true;
}

// Calls `f` on each string literal of an expression, going into arguments, lambda bodies, and both
// the definition and the body of a let. Other expressions hold nothing it looks for.
void walk_texts(const ir::TavixEx& e, const std::function<void(const Name&)>& f) {
    if (const auto* s = e.as<ir::TavixStr>()) {
        f(s->value);
    } else if (const auto* app = e.as<ir::TavixApp>()) {
        for (const ir::TavixEx& a : app->args) walk_texts(a, f);
    } else if (const auto* lambda = e.as<ir::TavixLambda>()) {
        walk_texts(*lambda->expr, f);
    } else if (const auto* let = e.as<ir::TavixLet>()) {
        walk_texts(let->opdef->expr, f);
        walk_texts(*let->expr, f);
    }
}

} // namespace

// Carries an old layout's words to the new one's offsets, node by node.
struct RelayoutBuilder {
    // `moved_` has one entry per word of the old layout: its offset in the new one, or `kGone`
    // where nothing carries it.
    Relayout out;

    // Variables are paired by index, so both layouts must list the same ones in the same order.
    // Words start as gone and the walk fills in those with a new place. A variable that lost a
    // part on the way is put in `rewritten_`, even where other words of it were carried.
    static Relayout make(const LayoutRef& from, const LayoutRef& to) {
        RelayoutBuilder b;
        b.out.from_ = from;
        b.out.to_ = to;
        b.out.moved_.assign(from->words(), Relayout::kGone);
        for (std::uint32_t i = 0; i < from->variables().size(); ++i) {
            const Variable& old_var = from->variables()[i];
            const Variable& new_var = to->variables()[i];
            std::uint32_t at_a = old_var.offset;
            std::uint32_t at_b = new_var.offset;
            // The word before an optional variable's value moves first, and both offsets then step
            // past it. Where only the new layout has that word, it has no old word to come from,
            // and only the new offset steps.
            if (old_var.optional) b.out.moved_[at_a++] = at_b;
            if (new_var.optional) ++at_b;
            bool lost = false;
            b.node(*from, old_var.root, at_a, *to, new_var.root, at_b, lost);
            if (lost) b.out.rewritten_.push_back(i);
        }
        return std::move(b.out);
    }

    void node(const Layout& a, NodeId x, std::uint32_t at_a, const Layout& b, NodeId y, std::uint32_t at_b,
              bool& lost) {
        const Node& m = a.node(x);
        const Node& n = b.node(y);
        // A node that held no value has no words to carry, whatever it became.
        if (m.kind == NodeKind::Unseen) return;
        // As when an integer's place became `General`: the old word does not mean the same there,
        // so it stays gone and the whole variable is marked.
        if (m.kind != n.kind) {
            lost = true;
            return;
        }
        switch (m.kind) {
        case NodeKind::Int:
        case NodeKind::Bool:
        case NodeKind::Text:
        case NodeKind::General:
            out.moved_[at_a] = at_b;
            return;
        case NodeKind::Variant:
            // The tag word, and each tag's region where that tag's is now (tags are only added).
            out.moved_[at_a] = at_b;
            for (std::size_t i = 0; i < m.children.size(); ++i) {
                // The region is looked up by tag, since its offset may have shifted when another
                // tag's payload grew.
                const std::uint32_t j = n.tag_index(m.fields[i]);
                if (j == Node::kNoTag) {
                    lost = true;
                    return;
                }
                node(a, m.children[i], at_a + m.offsets[i], b, n.children[j], at_b + n.offsets[j], lost);
            }
            return;
        case NodeKind::Unseen:
            return;
        case NodeKind::Set:
            // Bit i is element id i in both: the common words move as they are.
            for (std::uint32_t w = 0; w < std::min(m.words, n.words); ++w) out.moved_[at_a + w] = at_b + w;
            return;
        case NodeKind::Record:
        case NodeKind::Tuple:
            for (std::size_t i = 0; i < m.children.size(); ++i)
                node(a, m.children[i], at_a + m.offsets[i], b, n.children[i], at_b + n.offsets[i], lost);
            return;
        case NodeKind::Map: {
            // Presence bit j and value slot j are key position j in both.
            for (std::uint32_t w = 0; w < std::min(m.offsets[0], n.offsets[0]); ++w) out.moved_[at_a + w] = at_b + w;
            repeated(a, m, at_a, b, n, at_b, lost);
            return;
        }
        case NodeKind::List:
            out.moved_[at_a] = at_b;
            repeated(a, m, at_a, b, n, at_b, lost);
            return;
        }
    }

    // Carries the slots both capacities have, each by its own width. If an item grows from 2 words
    // to 3, slot 1 starts 2 words into the old slots and 3 into the new. Slots past the old
    // capacity have no source.
    void repeated(const Layout& a, const Node& m, std::uint32_t at_a, const Layout& b, const Node& n,
                  std::uint32_t at_b, bool& lost) {
        const std::uint32_t wa = a.node(m.children[0]).words;
        const std::uint32_t wb = b.node(n.children[0]).words;
        for (std::uint32_t j = 0; j < std::min(m.capacity, n.capacity); ++j)
            node(a, m.children[0], at_a + m.offsets[0] + j * wa, b, n.children[0], at_b + n.offsets[0] + j * wb, lost);
    }
};

// In the order `storage.vars` iterates, the same order `explore` builds its states in. `Learner`
// matches values to variables by that position alone.
std::vector<VariableName> storage_variables(const evaluator::Storage& storage) {
    std::vector<VariableName> out;
    out.reserve(storage.vars.size());
    for (const auto& [key, reg] : storage.vars) out.push_back(VariableName{reg->name, key});
    return out;
}

Learner::Learner(std::vector<VariableName> variables, LayoutFamilyRef family)
    : variables_(std::move(variables)), family_(std::move(family)) {
    for (std::size_t i = 0; i < variables_.size(); ++i) seen_.push_back(fresh());
}

// Gives the string literals of the parsed expressions and operator definitions their ids ahead of
// the states. The result of `intern` is ignored: a text that gets no id is met again in `observe`,
// which handles it.
void Learner::texts_of(const io::ParsedTavix& parsed) {
    const auto intern = [this](const Name& text) { (void)family_->texts.intern(text); };
    walk_texts(parsed.init, intern);
    walk_texts(parsed.step, intern);
    for (const auto* list : {&parsed.invariants, &parsed.observations, &parsed.state_constraints})
        for (const ir::TavixEx& e : *list) walk_texts(e, intern);
    for (const auto& [id, definition] : parsed.table)
        if (const ir::TavixDeclaration* d = definition.definition())
            if (const auto* op = d->as<ir::OpDef>()) walk_texts(op->expr, intern);
}

bool Learner::observe(std::span<const std::optional<Value>> state) {
    return observe(state, {});
}

// `same[i]` set means that variable i holds a value already observed, so its tree is not walked
// again. The span may be shorter than the state, or empty; variables past its end are observed.
// True when anything new was seen.
bool Learner::observe(std::span<const std::optional<Value>> state, std::span<const std::uint8_t> same) {
    Growth grew;
    for (std::size_t i = 0; i < state.size() && i < seen_.size(); ++i) {
        if (i < same.size() && same[i] != 0) continue;
        if (!state[i]) {
            if (!seen_[i]->absent) ++grew.n;
            seen_[i]->absent = true;
            continue;
        }
        slots::observe(*family_, *seen_[i], *state[i], grew);
    }
    return grew.n != 0;
}

// Builds the nodes afresh at each call, as version 0. The nodes share the element lists with
// `seen_`, so states observed later go on adding to the lists of a layout already given out.
LayoutRef Learner::layout() const {
    std::vector<Node> nodes;
    std::vector<Variable> variables;
    for (std::size_t i = 0; i < variables_.size(); ++i) {
        Variable v;
        v.name = variables_[i].name;
        v.key = variables_[i].key;
        v.root = build(*seen_[i], nodes);
        v.optional = seen_[i]->absent;
        variables.push_back(std::move(v));
    }
    return std::make_shared<const Layout>(family_, 0, std::move(nodes), std::move(variables));
}

namespace {

// A state reached, per variable in storage order, and per variable whether it holds the very
// value (`identical`) of the state it was reached from.
using Reached = std::function<bool(std::span<const std::optional<Value>> state, std::span<const std::uint8_t> same)>;

// The breadth-first exploration of `for_each_reached`, which `each` stops by answering false.
void explore(evaluator::Env& env, const runtime::CompiledExpr& init, const runtime::CompiledExpr& step,
             std::size_t max_states, const Reached& each) {
    evaluator::Storage& storage = *env.storage;
    using State = std::vector<std::optional<Value>>;
    std::vector<evaluator::VariableRegister*> current;
    std::vector<evaluator::VariableRegister*> next;
    evaluator::VarsSnapshot snapshot;
    for (const auto& [key, reg] : storage.vars) {
        current.push_back(reg.get());
        const auto n = storage.next_vars.find(key);
        // Null for a variable without a next-state register; its successor value is then read from
        // the current one.
        next.push_back(n == storage.next_vars.end() ? nullptr : n->second.get());
        evaluator::VariableRegister saved;
        saved.name = reg->name;
        snapshot.emplace_back(key, std::move(saved));
    }
    const auto load = [&](const State& s) {
        for (std::size_t i = 0; i < s.size(); ++i) snapshot[i].second.set_general(s[i]);
        storage.restore_vars(snapshot);
    };
    // Clears what one evaluation leaves behind, the next-state values above all, so that nothing
    // assigned on one branch is seen by the next. The successor has to be read out before this.
    const auto tidy = [&] {
        for (evaluator::VariableRegister* r : next)
            if (r != nullptr) r->set_general(std::nullopt);
        storage.assigned_sites.clear();
        storage.branch_ids.clear();
        storage.soft_guard_outcomes.clear();
        env.pending_diagnostics.clear();
        env.trace.clear();
    };
    // A state's hash for telling states apart here, from its variables' own hashes (a variable
    // that holds the very value it held in the state before is not hashed again).
    using Hashes = std::vector<std::uint64_t>;
    // The name and a 0xff byte go in before the value, so equal values of two variables hash
    // apart. No value gives 0.
    const auto variable_hash = [&](std::size_t i, const std::optional<Value>& v) -> std::uint64_t {
        if (!v) return 0;
        runtime::FingerprintHasher h;
        const std::string_view name = current[i]->name.view();
        h.write_bytes(name.data(), name.size());
        h.write_u8(0xff);
        runtime::hash_feed(*v, h);
        return h.finish();
    };
    const auto fingerprint = [](const Hashes& hashes) {
        std::uint64_t f = 0x9e3779b97f4a7c15ULL;
        for (const std::uint64_t h : hashes) {
            f = (f ^ h) * 0xbf58476d1ce4e5b9ULL;
            f ^= f >> 31;
        }
        return f;
    };

    std::unordered_set<std::uint64_t> seen;
    std::size_t queued = 0;
    bool more = true;
    std::deque<std::pair<State, Hashes>> queue;
    std::vector<std::uint8_t> same(current.size());
    // Every successor of `from` by `action`, each observed; the new ones queued.
    // (`first`: the initial states, from none.)
    const auto expand = [&](const State& from, const Hashes& from_hashes, const runtime::CompiledExpr& action,
                            bool first) {
        // A fresh picker for each state: it holds the choices made so far, and those belong to one
        // expansion only.
        env.picker = evaluator::Picker::backtracking();
        for (;;) {
            // Loaded again for every branch, since each evaluation has to start from the same
            // state.
            load(from);
            bool fired = false;
            try {
                const runtime::EvalResult r = evaluator::call(action, env);
                fired = r && r->is(Kind::Bool) && r->bool_value();
            } catch (const runtime::Panic&) {
                // As an error: the rest of this state's step is not explored.
                fired = false;
            }
            // A false result, like an error or a panic, ends the expansion of this state; branches
            // not yet tried are left.
            if (!fired) break;
            State succ(current.size());
            Hashes hashes(current.size());
            for (std::size_t i = 0; i < current.size(); ++i) {
                succ[i] = next[i] != nullptr ? next[i]->whole() : current[i]->whole();
                same[i] =
                    !first && succ[i].has_value() == from[i].has_value() && (!succ[i] || succ[i]->identical(*from[i]));
                hashes[i] = same[i] != 0 ? from_hashes[i] : variable_hash(i, succ[i]);
            }
            tidy();
            if (more && seen.insert(fingerprint(hashes)).second) {
                // `each` sees a state before it is queued, so any `from` taken off the queue has
                // been observed. That is what lets a learner skip the variables marked `same`.
                more = each(succ, same);
                // Bounds the states ever queued, not the queue's length at one time. With a limit
                // of 2 and 3 initial states, all 3 are given to `each` but only 2 are expanded.
                if (queued < max_states) {
                    ++queued;
                    queue.emplace_back(std::move(succ), std::move(hashes));
                }
            }
            nondet::BacktrackingPicker* bt = env.picker.as_backtracking();
            // Closes the path just run and moves on to the next untried choice; when there is
            // none, all successors have been made.
            bt->step_forward();
            if (!bt->step_back()) break;
        }
        tidy();
    };

    expand(State(current.size()), Hashes(current.size()), init, true);
    while (more && !queue.empty()) {
        const std::pair<State, Hashes> s = std::move(queue.front());
        queue.pop_front();
        expand(s.first, s.second, step, false);
    }
    // Leaves the environment as for a new run: no variable has a value, and the picker holds no
    // choices.
    load(State(current.size()));
    tidy();
    env.picker = evaluator::Picker::backtracking();
}

} // namespace

// Calls `each` once per state told apart by its hash, initial states first. It never asks to stop,
// so only `max_states` or running out of new states ends it.
void for_each_reached(evaluator::Env& env, const runtime::CompiledExpr& init, const runtime::CompiledExpr& step,
                      std::size_t max_states,
                      const std::function<void(std::span<const std::optional<Value>> state)>& each) {
    explore(env, init, step, max_states,
            [&each](std::span<const std::optional<Value>> state, std::span<const std::uint8_t>) {
                each(state);
                return true;
            });
}

void learn_by_exploring(Learner& learner, evaluator::Env& env, const runtime::CompiledExpr& init,
                        const runtime::CompiledExpr& step, std::size_t max_states) {
    std::size_t quiet = 0;
    explore(env, init, step, max_states,
            [&](std::span<const std::optional<Value>> state, std::span<const std::uint8_t> same) {
                // Counts the states in a row that showed nothing new. One that does sets the count
                // back to 0, and the exploration stops when it reaches `kPrePassQuiet`.
                quiet = learner.observe(state, same) ? 0 : quiet + 1;
                return quiet < kPrePassQuiet;
            });
}

// Makes room for one value, or for having none, in the variable that did not fit; the other
// variables keep their nodes. Gives back either a new layout with the map of moved words, or the
// same layout and no map.
Widened widen(const LayoutRef& layout, const Misfit& misfit, const std::optional<Value>& value) {
    const Variable& var = layout->variables()[misfit.variable];
    std::shared_ptr<Seen> seen = describe(*layout, var.root);
    bool optional = var.optional;
    if (value) {
        Growth grew;
        observe(*layout->family(), *seen, *value, grew);
    } else
        optional = true;

    std::vector<Node> nodes;
    // All old nodes are copied at their old ids, as the other variables' roots and children point
    // to them. The new tree is appended, and the variable's old one stays in the vector with no
    // variable leading to it.
    for (std::size_t i = 0; i < layout->node_count(); ++i) nodes.push_back(layout->node(i));
    const NodeId root = build(*seen, nodes);
    std::vector<Variable> variables(layout->variables().begin(), layout->variables().end());
    variables[misfit.variable].root = root;
    variables[misfit.variable].optional = optional;
    auto next =
        std::make_shared<const Layout>(layout->family(), layout->version() + 1, std::move(nodes), std::move(variables));
    // Reached when the value needed only a new text, or a new element or key within the capacity.
    // With 3 keys in a map of capacity 4, a 4th goes into the shared list, which the old layout
    // holds too, so its words can stay where they are.
    if (optional == var.optional && same_words(*layout, var.root, *next, root)) return Widened{layout, std::nullopt};

    return Widened{next, RelayoutBuilder::make(layout, next)};
}

} // namespace tavix::engine::slots
