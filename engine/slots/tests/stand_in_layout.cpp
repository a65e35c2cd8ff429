// A stand-in for the layout, its tables, the slot state, the journal, `encode` and the learner,
// for the slot compiler's tests while those are being built beside it: the smallest bodies the
// headers' contracts allow (no widening, no decode, no feed). Deleted the day they land.
#include "engine/slots/codec.hpp"
#include "engine/slots/inference.hpp"
#include "engine/slots/layout.hpp"
#include "engine/slots/slot_state.hpp"
#include "engine/slots/tables.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/vector.hpp"

#include <algorithm>
#include <functional>
#include <map>

namespace tavix::engine::slots {

using runtime::Kind;

// ---- tables ----

std::optional<std::uint32_t> TextTable::intern(const Value& text) {
    // The text's id is its index in values_. The lookup comes before the size check, so a text
    // already known keeps its id even when the table is full; nullopt means a new text met a full
    // table.
    std::string key = text.text().str();
    if (auto it = ids_.find(key); it != ids_.end()) return it->second;
    if (values_.size() >= kMaxTexts) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(values_.size());
    values_.push_back(text);
    std::string image(8, '\0');
    image[0] = 2;
    image += key;
    image += '\xff';
    // The image is eight bytes, the text, then 0xff. It is pushed once per new text, so images_
    // and values_ stay parallel and one id indexes both. The key is moved into ids_ last, since
    // the image still reads it.
    images_.push_back(std::move(image));
    ids_.emplace(std::move(key), id);
    return id;
}

std::optional<std::uint32_t> TextTable::find(std::string_view bytes) const {
    auto it = ids_.find(std::string(bytes));
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

// Ids are dense and follow the order of first interning. Nullopt means the element has no id yet
// and cannot get one: it is a lambda, or the table is full.
std::optional<std::uint32_t> ElementTable::intern(const Value& element) {
    if (auto it = ids_.find(element); it != ids_.end()) return it->second;
    if (element.is(Kind::Lambda) || values_.size() >= kMaxElements) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(values_.size());
    values_.push_back(element);
    // An empty image holds this id's place, so values_, images_ and hashes_ can be indexed by the
    // same id.
    images_.emplace_back();
    hashes_.push_back(runtime::collection_hash(runtime::value_hash(element)));
    ids_.emplace(element, id);
    return id;
}

// Looks up without interning, so asking about an unknown element leaves the table as it was.
std::optional<std::uint32_t> ElementTable::find(const Value& element) const {
    auto it = ids_.find(element);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

// Appends an id and rebuilds both orderings from scratch. Positions already handed out do not
// move, because ids grows at its end. Known and Collides return before anything is changed.
ElementList::Added ElementList::add(const ElementTable& table, std::uint32_t id) {
    if (position(id)) return Added::Known;
    // Two different elements whose hashes agree in the low 32 bits may not share a list, even if
    // their upper halves differ. The learner answers Collides by using a general node instead.
    const auto low = static_cast<std::uint32_t>(table.placed_hash(id));
    for (std::uint32_t other : ids)
        if (static_cast<std::uint32_t>(table.placed_hash(other)) == low) return Added::Collides;
    ids.push_back(id);
    // Iterating a real ValueSet yields the runtime's own element order, so order[k] is the
    // position in ids of the k-th element of that iteration.
    runtime::ValueSet set;
    for (std::uint32_t i : ids) set.insert(table.value(i));
    order.clear();
    for (const Value& v : set)
        for (std::uint32_t p = 0; p < ids.size(); ++p)
            if (table.value(ids[p]) == v) {
                order.push_back(p);
                break;
            }
    // rank is the inverse of order. If the set iterates positions 2, 0, 1, then order is {2, 0, 1}
    // and rank is {1, 2, 0}: position 0 comes second, position 1 third, position 2 first.
    rank.assign(ids.size(), 0);
    for (std::uint32_t k = 0; k < order.size(); ++k) rank[order[k]] = k;
    return Added::New;
}

// Linear search from id to position. A map's presence bits and value slots are numbered by this
// position, while a set's bits are numbered by the id itself.
std::optional<std::uint32_t> ElementList::position(std::uint32_t id) const noexcept {
    for (std::uint32_t p = 0; p < ids.size(); ++p)
        if (ids[p] == id) return p;
    return std::nullopt;
}

// ---- layout and state ----

namespace {

// Walks the node tree with `at` as the word offset where node `id` begins, and collects the
// offsets that hold a general value. The offset steps here must agree with those of Encoder::node,
// or a general value would be stored at a word not listed as general.
void general_words_of(const std::vector<Node>& nodes, NodeId id, std::uint32_t at, std::vector<std::uint32_t>& out) {
    const Node& n = nodes[id];
    switch (n.kind) {
    case NodeKind::General:
        out.push_back(at);
        return;
    case NodeKind::Record:
    case NodeKind::Tuple:
        for (NodeId c : n.children) {
            // `at` moves on by the child's width after the visit, so siblings lie end to end.
            // Children of widths 1, 3 and 2 at offset 10 begin at 10, 11 and 14.
            general_words_of(nodes, c, at, out);
            at += nodes[c].words;
        }
        return;
    case NodeKind::List:
        // One child node describes all the items, so it is visited once per unit of capacity, each
        // time at another offset. The 1 skips the length word.
        for (std::uint32_t i = 0; i < n.capacity; ++i)
            general_words_of(nodes, n.children[0], at + 1 + i * nodes[n.children[0]].words, out);
        return;
    case NodeKind::Map:
        for (std::uint32_t i = 0; i < n.capacity; ++i)
            general_words_of(nodes, n.children[0], at + (n.capacity + 63) / 64 + i * nodes[n.children[0]].words, out);
        return;
    case NodeKind::Variant:
        general_words_of(nodes, n.children[0], at + 1, out);
        return;
    default:
        return;
    }
}

} // namespace

// Derives the total width, the general offsets and the blank word image from the variables. The
// nodes must be complete by now, since widths are read from them and not computed here.
Layout::Layout(LayoutFamilyRef family, std::uint32_t version, std::vector<Node> nodes, std::vector<Variable> variables)
    : family_(std::move(family)), version_(version), nodes_(std::move(nodes)), variables_(std::move(variables)) {
    for (const Variable& v : variables_) {
        words_ = std::max(words_, v.offset + v.words);
        // An optional variable spends its first word on presence, so its value begins one word
        // later.
        general_words_of(nodes_, v.root, v.offset + (v.optional ? 1 : 0), general_);
        name_images_.push_back(v.name.str() + '\xff');
    }
    // Sorted order is relied on by the binary searches in general_index and encode, and by the
    // single pass in the equality operator.
    std::sort(general_.begin(), general_.end());
    empty_.assign(words_, 0);
    // A general word starts as the word of a default Value rather than 0, which agrees with the
    // default Values that a new SlotState puts in generals_.
    for (std::uint32_t g : general_) empty_[g] = Value().word();
}

SlotState::SlotState(LayoutRef layout) : layout_(std::move(layout)) {
    // Starts from the blank image. generals_ runs parallel to the layout's general_words(): the
    // k-th Value belongs to the k-th general offset.
    words_.assign(layout_->empty_words().begin(), layout_->empty_words().end());
    generals_.resize(layout_->general_words().size());
}

namespace {
std::size_t general_index(const Layout& layout, std::uint32_t offset) {
    // The offset must be one of the general words. For another offset, lower_bound would still
    // give an index, but that of the next general word or the end.
    const auto g = layout.general_words();
    return static_cast<std::size_t>(std::lower_bound(g.begin(), g.end(), offset) - g.begin());
}
} // namespace

const Value& SlotState::general(std::uint32_t offset) const noexcept {
    return generals_[general_index(*layout_, offset)];
}

void SlotState::set_general(std::uint32_t offset, Value v) noexcept {
    // The word and the Value change together, and the word is taken first because v is moved from
    // on the next line.
    words_[offset] = v.word();
    generals_[general_index(*layout_, offset)] = std::move(v);
}

bool operator==(const SlotState& a, const SlotState& b) {
    // The general offsets are taken from `a` alone, so both states are expected to share a layout;
    // equal widths are the one thing compared here.
    if (a.words_.size() != b.words_.size()) return false;
    const auto g = a.layout().general_words();
    std::size_t k = 0;
    for (std::uint32_t i = 0; i < a.words_.size(); ++i) {
        // k walks the sorted general offsets alongside i. At a general offset the Values are
        // compared and the raw words are skipped, so two equal Values with different words still
        // count as equal.
        if (k < g.size() && g[k] == i) {
            if (!(a.generals_[k] == b.generals_[k])) return false;
            ++k;
            continue;
        }
        if (a.words_[i] != b.words_[i]) return false;
    }
    return true;
}

void Journal::write(SlotState& state, std::uint32_t offset, Word w) {
    // The old word is recorded before it is overwritten. Changes made directly on the state,
    // without the journal, are not undone by rollback.
    entries_.push_back(Entry{offset, false, state.words()[offset]});
    state.set_word(offset, w);
}

void Journal::write_general(SlotState& state, std::uint32_t offset, Value v) {
    entries_.push_back(Entry{offset, true, 0});
    // The old Value goes on a stack of its own, and the entry's flag says that one belongs to it.
    // Pushes to olds_ thus match general entries one for one, in the same order.
    olds_.push_back(state.general(offset));
    state.set_general(offset, std::move(v));
}

void Journal::rollback(SlotState& state, Mark m) {
    // Undoes the newest entry first until m entries remain. The order matters when one offset is
    // written twice: for 5, then 7, then 9, the entries hold 5 and 7, so undoing restores 7 and
    // then 5. Oldest first would leave 7.
    while (entries_.size() > m) {
        const Entry e = entries_.back();
        entries_.pop_back();
        if (e.general) {
            state.set_general(e.offset, std::move(olds_.back()));
            olds_.pop_back();
        } else {
            state.set_word(e.offset, e.old);
        }
    }
}

void Journal::clear() noexcept {
    // Forgets the history and leaves the state as it stands; marks taken earlier no longer refer
    // to anything.
    entries_.clear();
    olds_.clear();
}

// ---- encode ----

namespace {

// Writes one variable's value into its words by walking the node tree and the value together. It
// expects those words to be blank, as `encode` leaves them.
struct Encoder {
    SlotState& state;
    const Layout& layout;
    std::uint32_t var;
    std::optional<Misfit> misfit;

    bool refuse(NodeId n, MisfitWhy why) {
        // Returns false so that a caller can record and leave in one statement. Enclosing nodes
        // pass the false on without calling this again, so the misfit names the innermost node
        // that refused.
        misfit = Misfit{var, n, why, 0};
        return false;
    }
    // `at` is the offset where this node begins. On false, the words written before the refusal
    // stay in the state, so a caller must not use it as a finished encoding.
    bool node(NodeId id, const Value& v, std::uint32_t at) {
        const Node& n = layout.node(id);
        switch (n.kind) {
        case NodeKind::Int:
            if (!v.is(Kind::Int)) return refuse(id, MisfitWhy::Kind);
            state.set_word(at, static_cast<Word>(v.int_value()));
            return true;
        case NodeKind::Bool:
            if (!v.is(Kind::Bool)) return refuse(id, MisfitWhy::Kind);
            state.set_word(at, v.bool_value() ? 1 : 0);
            return true;
        case NodeKind::Text: {
            if (!v.is(Kind::Str)) return refuse(id, MisfitWhy::Kind);
            // Encoding may add a text to the table: an unseen string is no misfit until the table
            // is full. An unseen set element or map key, by contrast, is refused.
            std::optional<std::uint32_t> t = layout.texts().intern(v);
            if (!t) return refuse(id, MisfitWhy::TableFull);
            state.set_word(at, *t);
            return true;
        }
        case NodeKind::Record: {
            if (!v.is(Kind::Record) || v.fields().size() != n.fields.size()) return refuse(id, MisfitWhy::Shape);
            std::uint32_t into = at;
            for (std::size_t i = 0; i < n.fields.size(); ++i) {
                // Fields are found by name and laid out in the node's order. With the counts
                // already equal, finding each of the node's names shows that the value has no
                // extra field.
                const Value* f = v.fields().find(layout.texts().value(n.fields[i]).text().view());
                if (f == nullptr) return refuse(id, MisfitWhy::Shape);
                if (!node(n.children[i], *f, into)) return false;
                into += layout.node(n.children[i]).words;
            }
            return true;
        }
        case NodeKind::Tuple: {
            if (!v.is(Kind::Tuple) || v.items().size() != n.children.size()) return refuse(id, MisfitWhy::Shape);
            std::uint32_t into = at;
            for (std::size_t i = 0; i < n.children.size(); ++i) {
                if (!node(n.children[i], v.items()[i], into)) return false;
                into += layout.node(n.children[i]).words;
            }
            return true;
        }
        case NodeKind::List: {
            if (!v.is(Kind::List)) return refuse(id, MisfitWhy::Kind);
            if (v.items().size() > n.capacity) return refuse(id, MisfitWhy::Capacity);
            // The length goes first and the items follow at a fixed stride. Slots past the length
            // keep their blank words, so equal lists give equal words whatever was held before.
            // With capacity 4 at offset 10, a list of two integers fills words 10 to 12 and leaves
            // 13 and 14 blank.
            state.set_word(at, v.items().size());
            const std::uint32_t words = layout.node(n.children[0]).words;
            for (std::size_t i = 0; i < v.items().size(); ++i)
                if (!node(n.children[0], v.items()[i], at + 1 + static_cast<std::uint32_t>(i) * words)) return false;
            return true;
        }
        case NodeKind::Set: {
            if (!v.is(Kind::Set)) return refuse(id, MisfitWhy::Kind);
            for (const Value& e : v.elements()) {
                std::optional<std::uint32_t> eid = layout.elements().find(e);
                // An id in the shared table is not enough: the element must also be in this node's
                // own list, since other nodes intern into the same table.
                if (!eid || !n.list->position(*eid)) return refuse(id, MisfitWhy::NewElement);
                if (*eid >= n.capacity) return refuse(id, MisfitWhy::Capacity);
                // The bit is the element's id: id 70 sets bit 6 of the second word. Bits are added
                // by OR, which is why the words must start at 0.
                state.set_word(at + *eid / 64, state.words()[at + *eid / 64] | (Word{1} << (*eid % 64)));
            }
            return true;
        }
        case NodeKind::Map: {
            if (!v.is(Kind::Map)) return refuse(id, MisfitWhy::Kind);
            const std::uint32_t presence = (n.capacity + 63) / 64;
            const std::uint32_t words = layout.node(n.children[0]).words;
            bool ok = true;
            v.entries().for_each([&](const auto& e) {
                // After the first refusal the remaining entries are passed over, which keeps the
                // first misfit from being replaced.
                if (!ok) return;
                std::optional<std::uint32_t> kid = layout.elements().find(e.key);
                std::optional<std::uint32_t> j = kid ? n.list->position(*kid) : std::nullopt;
                if (!j || *j >= n.capacity) {
                    ok = refuse(id, MisfitWhy::NewElement);
                    return;
                }
                state.set_word(at + *j / 64, state.words()[at + *j / 64] | (Word{1} << (*j % 64)));
                // Values sit at the key's position, after all presence words. With 70 keys and
                // values two words wide, position 3 begins at at + 2 + 6. An absent key's value
                // words stay blank.
                ok = node(n.children[0], e.value, at + presence + *j * words);
            });
            return ok;
        }
        case NodeKind::Variant:
            return refuse(id, MisfitWhy::Kind);
        case NodeKind::General:
            if (v.is(Kind::Lambda)) return refuse(id, MisfitWhy::NotStorable);
            state.set_general(at, v);
            return true;
        }
        return false;
    }
};

} // namespace

std::optional<Misfit> encode(SlotState& state, std::uint32_t var, const std::optional<Value>& value) {
    const Layout& layout = state.layout();
    const Variable& v = layout.variables()[var];
    // Blanks the variable's words first, because sets and maps only add bits and short lists leave
    // their tail unwritten. General words go through set_general so that the old Value is dropped
    // along with its word.
    for (std::uint32_t i = 0; i < v.words; ++i) {
        const std::uint32_t at = v.offset + i;
        if (std::binary_search(layout.general_words().begin(), layout.general_words().end(), at))
            state.set_general(at, Value());
        else
            state.set_word(at, 0);
    }
    if (!value) {
        // A variable learnt as present in all observed states has no presence word, so absence
        // cannot be written and is reported at its root.
        if (!v.optional) return Misfit{var, v.root, MisfitWhy::Absent, 0};
        return std::nullopt;
    }
    // The presence word tells an absent variable from one that holds a zero: an optional integer
    // is {0, 0} when absent and {1, 0} when it holds 0.
    if (v.optional) state.set_word(v.offset, 1);
    Encoder e{state, layout, var, std::nullopt};
    if (!e.node(v.root, *value, v.offset + (v.optional ? 1 : 0))) return e.misfit;
    return std::nullopt;
}

std::optional<Misfit> encode_all(SlotState& state, std::span<const std::optional<Value>> values) {
    // Stops at the first misfit, with earlier variables already encoded and later ones untouched.
    // values[i] belongs to variable i, so there must be no more values than variables.
    for (std::uint32_t i = 0; i < values.size(); ++i)
        if (std::optional<Misfit> m = encode(state, i, values[i])) return m;
    return std::nullopt;
}

// ---- the learner ----

struct Learner::Seen {
    enum class K : std::uint8_t { Unset, Int, Bool, Text, Record, Tuple, Set, Map, List, General };
    // The kind moves one way: from Unset to a specific kind, and from there to General on any
    // disagreement. General is final, since `see` returns at once on it.
    K kind = K::Unset;
    bool absent = false;
    std::vector<Name> fields;
    // Records and tuples keep one child per field or item; lists and maps merge all their items or
    // values into child 0.
    std::vector<std::shared_ptr<Seen>> children;
    std::vector<std::uint32_t> elements; // Set, Map: ids first met
    // The greatest length seen for a list, but the exact number of items for a tuple.
    std::size_t longest = 0;

    Seen* child(std::size_t i) {
        while (children.size() <= i) children.push_back(std::make_shared<Seen>());
        return children[i].get();
    }
    void general() {
        kind = K::General;
        children.clear();
    }
    void see(const Value& v, ElementTable& table, TextTable& texts) {
        if (kind == K::General) return;
        // Claims kind k if nothing was seen yet, and falls back to General if another kind was.
        // After an integer, a Boolean finds Int, turns the node General and gets false.
        auto is = [&](K k) {
            if (kind == K::Unset) kind = k;
            if (kind != k) general();
            return kind == k;
        };
        switch (v.kind()) {
        case Kind::Int:
            is(K::Int);
            return;
        case Kind::Bool:
            is(K::Bool);
            return;
        case Kind::Str:
            if (is(K::Text)) texts.intern(v);
            return;
        case Kind::Record: {
            // Must be read before `is`, which replaces Unset and would hide that this is the first
            // record.
            const bool fresh = kind == K::Unset;
            if (!is(K::Record)) return;
            std::vector<Name> names;
            for (const auto& e : v.fields()) names.push_back(e.name);
            if (fresh) fields = names;
            // Names are compared in iteration order; a record with other fields makes the whole
            // node general rather than marking single fields as missing.
            if (names != fields) {
                general();
                return;
            }
            std::size_t i = 0;
            for (const auto& e : v.fields()) child(i++)->see(e.value, table, texts);
            return;
        }
        case Kind::Tuple: {
            const bool fresh = kind == K::Unset;
            if (!is(K::Tuple)) return;
            if (fresh) longest = v.items().size();
            // Tuples of different lengths share no fixed layout, so the node turns general. Lists
            // differ here: they merely raise `longest`.
            if (v.items().size() != longest) {
                general();
                return;
            }
            for (std::size_t i = 0; i < v.items().size(); ++i) child(i)->see(v.items()[i], table, texts);
            return;
        }
        case Kind::List:
            if (!is(K::List)) return;
            longest = std::max(longest, v.items().size());
            for (std::size_t i = 0; i < v.items().size(); ++i) child(0)->see(v.items()[i], table, texts);
            return;
        case Kind::Set:
            if (!is(K::Set)) return;
            for (const Value& e : v.elements()) add(e, table);
            return;
        case Kind::Map:
            if (!is(K::Map)) return;
            v.entries().for_each([&](const auto& e) {
                add(e.key, table);
                child(0)->see(e.value, table, texts);
            });
            return;
        default:
            general();
            return;
        }
    }
    void add(const Value& e, ElementTable& table) {
        std::optional<std::uint32_t> id = table.intern(e);
        if (!id) {
            general();
            return;
        }
        // Keeps the order of first meeting and drops duplicates. `layout` adds the ids in this
        // order, so it fixes the positions of a map's keys.
        if (std::find(elements.begin(), elements.end(), *id) == elements.end()) elements.push_back(*id);
    }
};

Learner::Learner(std::vector<VariableName> variables, LayoutFamilyRef family)
    : variables_(std::move(variables)), family_(std::move(family)) {
    for (std::size_t i = 0; i < variables_.size(); ++i) seen_.push_back(std::make_shared<Seen>());
}

void Learner::texts_of(const io::ParsedTavix&) {}

void Learner::observe(std::span<const std::optional<Value>> state) {
    // Values beyond the known variables are ignored, and a variable beyond the end of a short row
    // is left as it was, not marked absent.
    for (std::size_t i = 0; i < seen_.size() && i < state.size(); ++i) {
        if (!state[i])
            seen_[i]->absent = true;
        else
            seen_[i]->see(*state[i], family_->elements, family_->texts);
    }
}

namespace {

NodeId push(std::vector<Node>& nodes, Node n) {
    nodes.push_back(std::move(n));
    return static_cast<NodeId>(nodes.size() - 1);
}

} // namespace

LayoutRef Learner::layout() const {
    std::vector<Node> nodes;
    // Builds nodes bottom up: children are pushed before their parent, so their widths are known
    // when the parent's is summed. The parent stays a local `n` meanwhile, as pushing may
    // reallocate the vector and would invalidate a reference into it.
    std::function<NodeId(const Seen&)> make = [&](const Seen& s) -> NodeId {
        using K = Seen::K;
        Node n;
        switch (s.kind) {
        case K::Int:
        // A place where no value was met, such as the items of a list that was always empty, is
        // given an integer's one word. A later value of another kind is then refused by `encode`.
        case K::Unset:
            n.kind = NodeKind::Int;
            return push(nodes, n);
        case K::Bool:
            n.kind = NodeKind::Bool;
            return push(nodes, n);
        case K::Text:
            n.kind = NodeKind::Text;
            return push(nodes, n);
        case K::General:
            return push(nodes, n);
        case K::Record:
        case K::Tuple: {
            n.kind = s.kind == K::Record ? NodeKind::Record : NodeKind::Tuple;
            n.words = 0;
            for (const auto& c : s.children) {
                const NodeId child = make(*c);
                n.children.push_back(child);
                n.words += nodes[child].words;
            }
            for (const Name& f : s.fields) n.fields.push_back(*family_->texts.intern(Value::str(f)));
            return push(nodes, n);
        }
        case K::Set:
        case K::Map: {
            auto list = std::make_shared<ElementList>();
            for (std::uint32_t id : s.elements)
                if (list->add(family_->elements, id) == ElementList::Added::Collides) return push(nodes, Node{});
            n.list = list;
            if (s.kind == K::Set) {
                n.kind = NodeKind::Set;
                std::uint32_t top = 0;
                for (std::uint32_t id : s.elements) top = std::max(top, id + 1);
                // Bits are numbered by id, so the capacity follows the largest id and not the
                // number of elements. Ids 3 and 70 give top = 71, a capacity of 128 and two words;
                // an empty set still gets 64 bits.
                n.capacity = std::max<std::uint32_t>(64, (top + 63) / 64 * 64);
                n.words = n.capacity / 64;
                return push(nodes, n);
            }
            n.kind = NodeKind::Map;
            // Here the capacity counts keys, as their slots go by position. Three keys with
            // integer values take 1 presence word and 3 value words; a map seen only empty keeps
            // room for one key.
            n.capacity = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(s.elements.size()));
            const NodeId child =
                s.children.empty() ? push(nodes, Node{NodeKind::Int, 1, 0, {}, {}, nullptr}) : make(*s.children[0]);
            n.children.push_back(child);
            n.words = (n.capacity + 63) / 64 + n.capacity * nodes[child].words;
            return push(nodes, n);
        }
        case K::List: {
            n.kind = NodeKind::List;
            // Capacity doubles from 2 until the longest list fits: a longest of 5 gives 8, and a
            // longest of 0 gives 2.
            n.capacity = 2;
            while (n.capacity < s.longest) n.capacity *= 2;
            const NodeId child =
                s.children.empty() ? push(nodes, Node{NodeKind::Int, 1, 0, {}, {}, nullptr}) : make(*s.children[0]);
            n.children.push_back(child);
            n.words = 1 + n.capacity * nodes[child].words;
            return push(nodes, n);
        }
        }
        return push(nodes, n);
    };
    std::vector<Variable> vars;
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < variables_.size(); ++i) {
        Variable v;
        v.name = variables_[i].name;
        v.key = variables_[i].key;
        v.root = make(*seen_[i]);
        v.optional = seen_[i]->absent;
        // Variables lie end to end in the order they were named. One seen absent is a word wider
        // than its root node, for the presence word that `encode` writes at its offset.
        v.offset = at;
        v.words = nodes[v.root].words + (v.optional ? 1 : 0);
        at += v.words;
        vars.push_back(std::move(v));
    }
    return std::make_shared<const Layout>(family_, 0, std::move(nodes), std::move(vars));
}

} // namespace tavix::engine::slots
