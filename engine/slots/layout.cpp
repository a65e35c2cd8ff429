/*
 * Turns a tree of nodes into fixed word offsets for a state, keeps the lists of elements that sets
 * and maps have held, and copies a layout from one worker to another. The constructor first sizes
 * nodes from the children up, then walks them again to find the words holding general values.
 * Element lists grow in place behind shared pointers, so layouts of one family see the same
 * growth. A plan is a detached copy of tables, lists and nodes, and rebuilding from it must give
 * every text and element its old id.
 */
#include "engine/slots/layout.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/panic.hpp"

#include <algorithm>
#include <unordered_map>

namespace tavix::engine::slots {
namespace {

constexpr std::uint32_t kNoPosition = UINT32_MAX;

// Rounds up to whole 64-bit words: 0 bits take 0 words, 64 take 1 and 65 take 2.
std::uint32_t mask_words(std::uint32_t bits) {
    return (bits + 63) / 64;
}

} // namespace

// The flag makes later calls do nothing, so ids added after the first call stay above the recorded
// sizes; `share` clears it for a new plan. The layout is const, but its lists are reached through
// shared pointers and can still be written.
void LayoutFamily::fix_plan_words(const Layout& layout) noexcept {
    if (plan_words_) return;
    plan_words_ = true;
    plan_texts_ = texts.size();
    plan_elements_ = elements.size();
    for (std::size_t n = 0; n < layout.node_count(); ++n)
        if (const ElementListRef& list = layout.node(static_cast<NodeId>(n)).list)
            list->plan_size = static_cast<std::uint32_t>(list->ids.size());
}

ElementList::Added ElementList::add(const ElementTable& table, std::uint32_t id) {
    if (position(id)) return Added::Known;
    // Two elements whose placed hashes share their low 32 bits iterate in the order they were
    // added: the list's order would not be every subset's.
    const auto low = static_cast<std::uint32_t>(table.placed_hash(id));
    // This check runs before anything is changed, so a refused element leaves the list as it was.
    for (const std::uint32_t other : ids)
        if (static_cast<std::uint32_t>(table.placed_hash(other)) == low) return Added::Collides;
    // Indexed by element id, not by position: if the first id added is 5, the vector grows to 6
    // entries, 0 to 4 hold `kNoPosition` and entry 5 holds position 0.
    if (position_of.size() <= id) position_of.resize(id + 1, kNoPosition);
    position_of[id] = static_cast<std::uint32_t>(ids.size());
    ids.push_back(id);

    // The set order of the list's elements, as a set of them iterates.
    runtime::ValueSet set;
    // The set hands back values only, so each value's word leads back to its position in `ids`.
    std::unordered_map<std::uint64_t, std::uint32_t> position_by_word;
    for (std::uint32_t p = 0; p < ids.size(); ++p) {
        const Value& v = table.value(ids[p]);
        set.insert(runtime::ValueSet::Entry{table.placed_hash(ids[p]), v});
        position_by_word.emplace(v.word(), p);
    }
    order.clear();
    set.for_each([&](const Value& v) { order.push_back(position_by_word.at(v.word())); });
    rank.assign(ids.size(), 0);
    // `rank` is the inverse of `order`: order {2, 0, 1} gives rank {1, 2, 0}.
    for (std::uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
    return Added::New;
}

std::optional<std::uint32_t> ElementList::position(std::uint32_t id) const noexcept {
    if (id >= position_of.size() || position_of[id] == kNoPosition) return std::nullopt;
    return position_of[id];
}

Layout::Layout(LayoutFamilyRef family, std::uint32_t version, std::vector<Node> nodes, std::vector<Variable> variables)
    : family_(std::move(family)), version_(version), nodes_(std::move(nodes)), variables_(std::move(variables)) {
    // Words and child offsets, children first.
    std::vector<char> done(nodes_.size(), 0);
    // Returns a node's words and fills its offsets on the first visit; `done` lets a node reached
    // again reuse the result.
    const auto size = [&](auto& self, NodeId id) -> std::uint32_t {
        Node& n = nodes_[id];
        if (done[id] != 0) return n.words;
        n.offsets.clear();
        std::uint32_t w = 0;
        switch (n.kind) {
        case NodeKind::Int:
        case NodeKind::Bool:
        case NodeKind::Text:
        case NodeKind::General:
            w = 1;
            break;
        case NodeKind::Unseen:
            break;
        // Regions lie side by side and do not overlap: payloads of 1 and 3 words start at 1 and 2,
        // and the node takes 5 words.
        case NodeKind::Variant:
            // The tag word, then a region per tag: the inactive ones hold empty words.
            w = 1;
            for (const NodeId c : n.children) {
                n.offsets.push_back(w);
                w += self(self, c);
            }
            break;
        case NodeKind::Set:
            w = mask_words(n.capacity);
            break;
        case NodeKind::Record:
        case NodeKind::Tuple:
            for (const NodeId c : n.children) {
                n.offsets.push_back(w);
                w += self(self, c);
            }
            break;
        case NodeKind::Map:
            n.offsets.push_back(mask_words(n.capacity));
            // With capacity 70 and values of 2 words, the slots start at word 2 and the map takes
            // 2 + 140 = 142 words.
            w = mask_words(n.capacity) + n.capacity * self(self, n.children.at(0));
            break;
        case NodeKind::List:
            n.offsets.push_back(1);
            w = 1 + n.capacity * self(self, n.children.at(0));
            break;
        }
        n.words = w;
        done[id] = 1;
        return w;
    };
    std::uint32_t offset = 0;
    for (Variable& v : variables_) {
        v.offset = offset;
        v.words = (v.optional ? 1 : 0) + size(size, v.root);
        offset += v.words;
        std::string image(v.name.view());
        image.push_back(static_cast<char>(0xff));
        name_images_.push_back(std::move(image));
    }
    words_ = offset;

    // The general words, wherever a node repeats (a map's values, a list's items).
    empty_.assign(words_, 0);
    general_index_.assign(words_, kNotGeneral);
    // Needs the offsets and words set by the sizing pass. Variables, children and slots are
    // visited in offset order, which keeps `general_` ascending.
    const auto mark = [&](auto& self, NodeId id, std::uint32_t at) -> void {
        const Node& n = nodes_[id];
        switch (n.kind) {
        case NodeKind::General:
            general_index_[at] = static_cast<std::uint32_t>(general_.size());
            general_.push_back(at);
            empty_[at] = Value().word();
            return;
        case NodeKind::Variant:
        case NodeKind::Record:
        case NodeKind::Tuple:
            for (std::size_t i = 0; i < n.children.size(); ++i) self(self, n.children[i], at + n.offsets[i]);
            return;
        case NodeKind::Map:
        case NodeKind::List: {
            const Node& item = nodes_[n.children[0]];
            // Each slot gets its own entries: a list at word 10 with capacity 3 and one-word
            // general items marks words 11, 12 and 13.
            for (std::uint32_t j = 0; j < n.capacity; ++j)
                self(self, n.children[0], at + n.offsets[0] + j * item.words);
            return;
        }
        default:
            return;
        }
    };
    for (const Variable& v : variables_) mark(mark, v.root, v.offset + (v.optional ? 1 : 0));
}

std::optional<LayoutPlan> plan_of(const Layout& layout) {
    LayoutPlan plan;
    plan.version = layout.version();
    const TextTable& texts = layout.texts();
    plan.texts.reserve(texts.size());
    for (std::uint32_t id = 0; id < texts.size(); ++id) plan.texts.push_back(texts.value(id).text());
    const ElementTable& elements = layout.elements();
    plan.elements.reserve(elements.size());
    for (std::uint32_t id = 0; id < elements.size(); ++id) {
        std::optional<runtime::PortableValue> p = runtime::to_portable(elements.value(id));
        if (!p) return std::nullopt;
        plan.elements.push_back(std::move(*p));
    }
    // Keyed by the list's address, so nodes sharing a list get the same position and the list is
    // copied once.
    std::unordered_map<const ElementList*, std::uint32_t> list_at;
    plan.nodes.reserve(layout.node_count());
    for (NodeId id = 0; id < layout.node_count(); ++id) {
        LayoutPlan::PlannedNode planned{layout.node(id), LayoutPlan::kNoList};
        // Moves the pointer out of the planned copy only; the layout's node keeps its list, while
        // the plan holds no pointer into this family.
        if (const ElementListRef list = std::move(planned.node.list)) {
            const auto [at, added] = list_at.emplace(list.get(), static_cast<std::uint32_t>(plan.lists.size()));
            if (added) plan.lists.push_back(*list);
            planned.list = at->second;
        }
        plan.nodes.push_back(std::move(planned));
    }
    plan.variables.assign(layout.variables().begin(), layout.variables().end());
    return plan;
}

std::optional<LayoutRef> layout_from(const LayoutPlan& plan) {
    auto family = std::make_shared<LayoutFamily>();
    // Ids are stored in words and lists, so a single shifted id would change their meaning; the
    // rebuild stops at the first mismatch.
    for (std::uint32_t id = 0; id < plan.texts.size(); ++id)
        if (family->texts.intern(plan.texts[id]) != id) return std::nullopt;
    for (std::uint32_t id = 0; id < plan.elements.size(); ++id)
        if (family->elements.intern(runtime::from_portable(plan.elements[id])) != id) return std::nullopt;
    std::vector<ElementListRef> lists;
    lists.reserve(plan.lists.size());
    // Fresh copies let this family's lists grow apart from the plan's, and nodes with the same
    // list position share one again below.
    for (const ElementList& list : plan.lists) lists.push_back(std::make_shared<ElementList>(list));
    std::vector<Node> nodes;
    nodes.reserve(plan.nodes.size());
    for (const LayoutPlan::PlannedNode& planned : plan.nodes) {
        nodes.push_back(planned.node);
        if (planned.list != LayoutPlan::kNoList) nodes.back().list = lists[planned.list];
    }
    // The constructor works the offsets out again from the same kinds, capacities and children, so
    // they match those of the planned layout.
    return std::make_shared<const Layout>(std::move(family), plan.version, std::move(nodes), plan.variables);
}

} // namespace tavix::engine::slots
